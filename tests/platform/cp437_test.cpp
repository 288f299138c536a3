/*
 * Checks the conversions between code page 437 bytes, Unicode characters and plain ASCII. Tables
 * pin chosen values, and loops over the byte range catch gaps between them. The tests share no
 * state and need no order.
 */
#include "platform/pc/cp437.h"

#include <gtest/gtest.h>

namespace {

struct GlyphCase {
    uint8_t byte;
    char32_t glyph;
};

TEST(Cp437, GlyphsOfChosenBytes) {
    // clang-format off
    const GlyphCase cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x07, U'•'},
        {0x0D, U'♪'}, {0x10, U'►'}, {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '},
        {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'},
        {0xA9, U'⌐'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xC9, U'╔'},
        {0xCD, U'═'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xFB, U'√'},
        {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    // clang-format on
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(pc::cp437_to_unicode(c.byte), c.glyph) << "byte " << int{c.byte};
    }
}

TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
    // Starts at 1 because byte 0 shows as a blank, and a blank leads back to 0x20, not to 0.
    for (int byte = 1; byte < 256; ++byte) {
        char32_t glyph = pc::cp437_to_unicode(static_cast<uint8_t>(byte));
        int expected = byte;
        if (byte < 0x20 || byte == 0x7F) {
            // The pictures of the control codes lead back to the codes themselves.
            EXPECT_EQ(pc::unicode_to_cp437(glyph), expected) << "byte " << byte;
            // So two characters reach one byte: both U'♪' and U'\r' give 0x0D.
            EXPECT_EQ(pc::unicode_to_cp437(static_cast<char32_t>(byte)), expected);
        } else {
            EXPECT_EQ(pc::unicode_to_cp437(glyph), expected) << "byte " << byte;
        }
    }
}

// The way to bytes takes more characters than the glyph table gives out: U'β' lands on 0xE1, whose
// own glyph is U'ß'. A character with no byte gives -1.
TEST(Cp437, UnicodeWithoutAPcGlyph) {
    const struct {
        char32_t character;
        int byte;
        // clang-format off
    } cases[] = {
        {U'\0', 0}, {U'\r', 13}, {U'z', 'z'}, {U'β', 0xE1}, {U'Ω', 0xEA},
        {U'€', -1}, {U'中', -1}, {U'😀', -1}, {U'\u00C0', -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(pc::unicode_to_cp437(c.character), c.byte)
            << "U+" << std::hex << uint32_t{c.character};
    }
}

TEST(Cp437, AsciiStandIns) {
    const struct {
        uint8_t byte;
        char ascii;
        // clang-format off
    } cases[] = {
        {'A', 'A'}, {' ', ' '}, {'~', '~'}, {0x00, ' '}, {0xFF, ' '}, {0xB3, '|'},
        {0xBA, '|'}, {0xC4, '-'}, {0xCD, '-'}, {0xC9, '+'}, {0xDA, '+'}, {0xC5, '+'},
        {0xB1, '#'}, {0xDB, '#'}, {0x01, '?'}, {0x82, '?'}, {0xE3, '?'},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(pc::cp437_to_ascii(c.byte), c.ascii) << "byte " << int{c.byte};
    }
    // Whatever the byte, the result must be printable: 0x01 becomes '?', not a control code.
    for (int byte = 0; byte < 256; ++byte) {
        char ascii = pc::cp437_to_ascii(static_cast<uint8_t>(byte));
        EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "byte " << byte;
    }
}

}  // namespace
