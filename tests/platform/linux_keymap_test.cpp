// The Linux machine's plain tables: keys and cell looks.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/cell_look.h"
#include "platform/linux/keymap.h"

namespace pc::linux_pc {
namespace {

TEST(LinuxKeymap, NamedKeysGiveTheirPcScanCodes) {
    struct Case {
        TermKey key;
        int scan;
        // clang-format off
    } cases[] = {
        {TermKey::F1, 59},       {TermKey::F10, 68},      {TermKey::Up, 72},
        {TermKey::Down, 80},     {TermKey::Left, 75},     {TermKey::Right, 77},
        {TermKey::Home, 71},     {TermKey::End, 79},      {TermKey::PageUp, 73},
        {TermKey::PageDown, 81}, {TermKey::Insert, 82},   {TermKey::Delete, 83},
        {TermKey::ShiftTab, 15}, {TermKey::CtrlHome, 119}, {TermKey::CtrlEnd, 117},
        {TermKey::CtrlLeft, 115}, {TermKey::CtrlRight, 116}, {TermKey::F11, 133},
        {TermKey::F12, 134},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(key_scan_code(c.key), c.scan) << static_cast<int>(c.key);
        // These keys have no byte of their own. The -1 tells a caller to use the scan code
        // instead, which goes into the queue behind a 0 byte.
        EXPECT_EQ(key_byte(c.key), -1) << static_cast<int>(c.key);
    }
    EXPECT_EQ(key_byte(TermKey::Backspace), 8);
    EXPECT_EQ(key_byte(TermKey::Enter), 13);
}

// Scan codes run on without a gap along each row of letters, so a letter's code is the first of
// its row plus its place: Q is 16, W is 17 and P is 25.
TEST(LinuxKeymap, AltLettersFollowTheKeyboardRows) {
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int first_scan[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i] != '\0'; ++i) {
            char32_t upper = static_cast<char32_t>(rows[row][i]);
            EXPECT_EQ(alt_letter_scan_code(upper), first_scan[row] + i) << rows[row][i];
            // Adding 32 turns an ASCII capital into its small letter; both cases must give the
            // same key.
            EXPECT_EQ(alt_letter_scan_code(upper + 32), first_scan[row] + i) << rows[row][i];
        }
    }
    EXPECT_EQ(alt_letter_scan_code(U'1'), 0);
    // The bracket comes right after Z in ASCII, so it catches a range check that runs one too far.
    // 0 means that there is no Alt code.
    EXPECT_EQ(alt_letter_scan_code(U'['), 0);
}

// With the UTF-8 flag a character is looked up in code page 437: é gives 0x82, and the euro sign,
// which the page lacks, gives -1. Without the flag the value is already a byte, and 0xE9 passes
// unchanged. DEL (0x7F) becomes the PC's backspace, 8.
TEST(LinuxKeymap, CharactersBecomePcBytes) {
    struct Case {
        char32_t character;
        bool utf8;
        int byte;
        // clang-format off
    } cases[] = {
        {U'a', true, 'a'},   {U'\r', true, 13},    {U'\t', true, 9},  {0x7F, true, 8},
        {8, true, 8},        {3, true, 3},         {27, true, 27},    {U'é', true, 0x82},
        {U'╔', true, 0xC9},  {U'€', true, -1},     {0xE9, false, 0xE9},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(character_byte(c.character, c.utf8), c.byte)
            << static_cast<uint32_t>(c.character);
    }
}

// Each sequence is taught to ncurses as one key: a sequence listed twice would give its key
// to whichever entry came first.
TEST(LinuxKeymap, RawSequencesAreDistinctEscapeSequences) {
    std::span<const RawKeySequence> sequences = raw_key_sequences();
    for (size_t i = 0; i < sequences.size(); ++i) {
        const char* sequence = sequences[i].sequence;
        EXPECT_EQ(sequence[0], '\033') << i;
        // ESC with a single letter after it is how Alt and that letter arrive, so a key sequence
        // needs at least two bytes after its ESC.
        EXPECT_GE(std::strlen(sequence), 3u) << i;
        // Comparing with the earlier entries alone is enough to meet each pair once.
        for (size_t j = 0; j < i; ++j) EXPECT_STRNE(sequences[j].sequence, sequence) << i;
    }
    for (const ExtendedKeyName& name : extended_key_names()) EXPECT_EQ(name.name[0], 'k');
}

TEST(LinuxKeymap, QueueKeepsOrderAndStaysBounded) {
    KeyQueue queue;
    // An empty queue gives -1 and not 0, because 0 is a real entry: the lead byte of an extended
    // key.
    EXPECT_EQ(queue.pop(), -1);
    // One extended key takes two places, 0 and then its scan code, and both must come out ahead of
    // the x pushed after it.
    queue.push_extended(72);
    queue.push('x');
    EXPECT_EQ(queue.pop(), 0);
    EXPECT_EQ(queue.pop(), 72);
    EXPECT_EQ(queue.pop(), 'x');
    EXPECT_TRUE(queue.empty());
    int accepted = 0;
    for (int i = 0; i < 100; ++i) accepted += queue.push(static_cast<uint8_t>(i)) ? 1 : 0;
    EXPECT_LT(accepted, 100);
    // When the queue is full, push refuses the new byte and returns false. The oldest byte, 0, is
    // therefore still at the front and was not overwritten.
    EXPECT_EQ(queue.pop(), 0);
}

// The PC and the terminal number colours with the red and blue bits swapped, so PC blue 1 is
// terminal 4 and PC brown 6 is terminal 3. Attribute 0x1E has foreground 14, which is 6 plus the
// bright bit: with 8 colours that is 3 in bold, with more it is 3 + 8 = 11. The top bit of the
// attribute means blink or a bright background, as blink_enabled says.
TEST(LinuxCellLook, ColourAttributes) {
    struct Case {
        uint8_t attribute;
        int colours;
        int fg, bg;
        bool bold;
        bool blink_enabled, blink;
        // clang-format off
    } cases[] = {
        {0x07, 8, 7, 0, false, true, false},    // grey on black
        {0x1E, 8, 3, 4, true, true, false},     // yellow (bright brown) on blue, bright as bold
        {0x1E, 256, 11, 4, false, true, false}, // ... as a colour of its own
        {0x4F, 16, 15, 1, false, true, false},  // white on red
        {0xF1, 8, 4, 7, false, true, true},     // blink bit: blue on grey, blinking
        {0xF1, 256, 4, 15, false, false, false},// blinking off: on a bright grey (iCE colours)
        {0xF1, 8, 4, 7, false, false, false},   // ... where the terminal has no bright backgrounds
    };
    // clang-format on
    for (const Case& c : cases) {
        // The last field says whether bright backgrounds can be shown. In this table only the
        // 256-colour cases have them, so 0xF1 without blink gives background 15 there and falls
        // back to 7 with 8 colours.
        TermCaps caps{true, true, c.colours, c.colours >= 256};
        CellLook look = cell_look('A', c.attribute, caps, c.blink_enabled);
        EXPECT_EQ(look.fg, c.fg) << std::hex << int(c.attribute);
        EXPECT_EQ(look.bg, c.bg) << std::hex << int(c.attribute);
        EXPECT_EQ(look.bold, c.bold) << std::hex << int(c.attribute);
        EXPECT_EQ(look.blink, c.blink) << std::hex << int(c.attribute);
        EXPECT_FALSE(look.reverse);
    }
    // Every pair of the bright backgrounds is one of its own, and pair 0 stays grey on black.
    bool seen[256] = {};
    for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 16; ++bg) {
            const int pair = colour_pair(static_cast<uint8_t>(fg), static_cast<uint8_t>(bg));
            // The pair is used as an index into seen just below, so a value too large has to end
            // the test here.
            ASSERT_LT(pair, 256);
            EXPECT_FALSE(seen[pair]) << fg << " on " << bg;
            seen[pair] = true;
        }
    EXPECT_EQ(colour_pair(7, 0), 0);
}

// Without colour the attribute is read as on a monochrome adapter: foreground 1 means underline,
// the bright bit means bold, and 0x70 means reverse. 0x09 is bright plus 1 and so gives both bold
// and underline.
TEST(LinuxCellLook, MonochromeAttributes) {
    struct Case {
        uint8_t attribute;
        bool bold, reverse, underline;
    } cases[] = {
        {0x07, false, false, false}, {0x0F, true, false, false}, {0x70, false, true, false},
        {0x01, false, false, true},  {0x09, true, false, true},
    };
    for (const Case& c : cases) {
        CellLook look = cell_look('A', c.attribute, TermCaps{true, false, 0});
        EXPECT_EQ(look.bold, c.bold) << std::hex << int(c.attribute);
        EXPECT_EQ(look.reverse, c.reverse) << std::hex << int(c.attribute);
        EXPECT_EQ(look.underline, c.underline) << std::hex << int(c.attribute);
    }
}

TEST(LinuxCellLook, ControlCodesShowAsGlyphsOrAsciiStandIns) {
    TermCaps unicode{true, true, 8};
    TermCaps ascii{false, true, 8};
    EXPECT_EQ(cell_look(0x01, 7, unicode).glyph, U'☺');
    EXPECT_EQ(cell_look(0x07, 7, unicode).glyph, U'•');
    EXPECT_EQ(cell_look(0x00, 7, unicode).glyph, U' ');
    EXPECT_EQ(cell_look(0xC9, 7, unicode).glyph, U'╔');
    EXPECT_EQ(cell_look(0xC9, 7, ascii).glyph, U'+');
    for (int byte = 0; byte < 256; ++byte) {
        char32_t glyph = cell_look(static_cast<uint8_t>(byte), 7, ascii).glyph;
        EXPECT_TRUE(glyph >= 0x20 && glyph < 0x7F) << byte;
        EXPECT_GE(cell_look(static_cast<uint8_t>(byte), 7, unicode).glyph, U' ') << byte;
    }
}

TEST(LinuxCellLook, PalettePairsAreDistinctAndNormalIsPairZero) {
    TermCaps caps{true, true, 16};
    // 16 foregrounds times 8 backgrounds give 128 pairs, one flag for each.
    bool used[128] = {};
    for (int fg = 0; fg < 16; ++fg) {
        for (int bg = 0; bg < 8; ++bg) {
            int pair = colour_pair(static_cast<uint8_t>(fg), static_cast<uint8_t>(bg));
            ASSERT_GE(pair, 0);
            ASSERT_LT(pair, colour_pairs_needed(caps));
            EXPECT_FALSE(used[pair]) << fg << "," << bg;
            used[pair] = true;
        }
    }
    // Curses keeps pair 0 for its default colours, so the normal grey on black has to be the
    // combination that lands there.
    EXPECT_EQ(colour_pair(7, 0), 0);
    EXPECT_EQ(colour_pairs_needed(TermCaps{true, true, 8}), 64);
}

}  // namespace
}  // namespace pc::linux_pc
