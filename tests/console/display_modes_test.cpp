// Display modes 1 and 2. Mode 2 is checked by the bytes that reach DOS console output:
// addressing from the configured template, row-first order and offsets, the handling of each
// control byte, attribute and cursor strings sent only as configured, full-row writes, start
// and end strings, and that no written text can put a control sequence of its own on the
// terminal. Mode 1 is checked on the cell buffer and the hardware cursor. A patched block with
// arbitrary bytes in the mode-2 fields must never crash or read outside its fields.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "console/config_block.h"
#include "console/console.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"

namespace {

const std::string ESC = "\x1b";

// The sequence of the delivered template for a screen position.
std::string go(int row, int column) {
    return ESC + "[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Whether an addressing sequence of the delivered template, ESC [ digits ; digits H, starts at.
bool addressing_at(const std::string& bytes, size_t at) {
    size_t i = at;
    auto digits = [&] {
        size_t first = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
        return i > first;
    };
    auto take = [&](char c) { return i < bytes.size() && bytes[i++] == c; };
    return take('\x1b') && take('[') && digits() && take(';') && digits() && take('H');
}

template <unsigned N>
void set_field(char (&field)[N], const std::string& bytes) {
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), bytes.size() < N ? bytes.size() : N);
}

class AnsiMode : public SpineTest {
protected:
    void SetUp() override {
        SpineTest::SetUp();
        start_mode(2);
    }

    void start_mode(uint8_t mode) {
        config().display_mode = mode;
        start();
        headless::clear_console_output();
    }

    static std::string output() { return headless::console_output(); }

    // The output of one action, starting from a known cursor position.
    template <typename Action>
    static std::string output_of(int row, int column, Action action) {
        con_goto(row, column);
        headless::clear_console_output();
        action();
        return output();
    }
};

using BiosMode = AnsiMode;

// ---- Mode 2 ------------------------------------------------------------------------------------

TEST_F(AnsiMode, GotoFormatsTheTemplateWithoutScrolling) {
    struct Case {
        const char* name;
        uint8_t row_first, row_offset, col_offset;
        int row, column;
        std::string sent;
        int at_row, at_column;
    } cases[] = {
        {"top left", 1, 1, 1, 0, 0, ESC + "[1;1H", 0, 0},
        {"below the screen: row 24, no scroll", 1, 1, 1, 30, 5, ESC + "[25;6H", 24, 5},
        {"past the last column: next row", 1, 1, 1, 3, 85, ESC + "[5;1H", 4, 0},
        {"column first, no offsets", 0, 0, 0, 3, 10, ESC + "[10;3H", 3, 10},
        {"other offsets", 1, 0, 32, 2, 1, ESC + "[2;33H", 2, 1},
    };
    for (const Case& c : cases) {
        config().ansi_row_first = c.row_first;
        config().ansi_row_offset = c.row_offset;
        config().ansi_col_offset = c.col_offset;
        headless::clear_console_output();
        con_goto(c.row, c.column);
        EXPECT_EQ(output(), c.sent) << c.name;
        EXPECT_EQ(console.cursor_row, c.at_row) << c.name;
        EXPECT_EQ(console.cursor_col, c.at_column) << c.name;
    }
}

TEST_F(AnsiMode, EachByteAsTheModeShowsIt) {
    struct Case {
        const char* name;
        uint8_t character;
        std::string sent;
        int at_row, at_column;
    } cases[] = {
        {"letter", 'A', "A", 5, 8},
        {"tilde", '~', "~", 5, 8},
        {"BEL and the beep's own BEL", 7, "\a\a", 5, 7},
        {"BS", 8, "\b", 5, 6},
        {"TAB by addressing the next stop", 9, go(5, 8), 5, 8},
        {"LF then CR", 10, "\n\r", 6, 0},
        {"CR", 13, "\r", 5, 0},
        {"ESC moves one column", 27, go(5, 8), 5, 8},
        {"other control", 1, go(5, 8), 5, 8},
        {"DEL", 127, go(5, 8), 5, 8},
        {"eighth bit", 0xC8, go(5, 8), 5, 8},
        {"CSI byte", 0x9B, go(5, 8), 5, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_of(5, 7, [&] { con_putc(c.character); }), c.sent) << c.name;
        EXPECT_EQ(console.cursor_row, c.at_row) << c.name;
        EXPECT_EQ(console.cursor_col, c.at_column) << c.name;
    }
}

TEST_F(AnsiMode, LineBytesNeverDriveTheTerminal) {
    // A remote system's clear-screen and colour request arrive as text: the ESC becomes a
    // one-column move and the rest is shown as it is.
    std::string sent = output_of(0, 0, [] {
        for (char c : std::string("a\x1b[2J\x1b]0;x\x07z")) con_putc(static_cast<uint8_t>(c));
    });
    EXPECT_EQ(sent, "a" + go(0, 2) + "[2J" + go(0, 6) + "]0;x\a\az");

    // Whatever the text, every ESC that goes out begins an addressing sequence.
    std::mt19937 random(8);
    for (int round = 0; round < 50; ++round) {
        char text[200];
        for (char& c : text) c = static_cast<char>(1 + random() % 255);
        text[sizeof text - 1] = '\0';
        std::string out = output_of(3, 0, [&] { con_puts(text); });
        for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1))
            ASSERT_TRUE(addressing_at(out, at)) << round << " at " << at;
        for (unsigned char c : out) {
            bool allowed =
                (c >= 32 && c <= 126) || c == 7 || c == 8 || c == 10 || c == 13 || c == 27;
            ASSERT_TRUE(allowed) << "byte " << int(c) << " in round " << round;
        }
        EXPECT_GE(console.cursor_row, 0);
        EXPECT_LE(console.cursor_row, 24);
        EXPECT_LE(console.cursor_col, 80);
    }
}

TEST_F(AnsiMode, PrintableTextKeepsTheRecordWithTheTerminalsWrap) {
    // Past the last column the next character goes to the start of the row below, so a move
    // made from the record lands where the terminal's cursor stands.
    std::string sent = output_of(4, 78, [] { con_puts("abc\x1b"); });
    EXPECT_EQ(sent, "abc" + go(5, 2));
    // At the bottom the terminal scrolls and the record stays on row 24.
    output_of(24, 79, [] { con_puts("xy\n"); });
    EXPECT_EQ(console.cursor_row, 24);
    EXPECT_EQ(console.cursor_col, 0);
}

TEST_F(AnsiMode, AttributeStringsOnlyOnChange) {
    // As delivered the strings are empty: nothing is sent, the state still changes.
    std::string sent = output_of(0, 0, [] { attr_bright(); });
    EXPECT_EQ(sent, "");
    EXPECT_EQ(console.ansi_attr_state, 2);

    // Storing ESC in the first byte of each string turns the text after the NUL into its
    // sequence.
    config().ansi_normal[0] = 27;
    config().ansi_reverse[0] = 27;
    config().ansi_bright[0] = 27;
    struct Step {
        void (*select)();
        std::string sent;
        int state;
        // clang-format off
    } steps[] = {
        {attr_normal, ESC + "[0m", 0},    {attr_normal, "", 0},
        {attr_bright, ESC + "[0;1m", 2},  {attr_bright, "", 2},
        {attr_reverse, ESC + "[0;7m", 1}, {attr_special, ESC + "[0m", 0},
        {attr_special, "", 0},
    };
    // clang-format on
    for (const Step& s : steps) {
        headless::clear_console_output();
        s.select();
        EXPECT_EQ(output(), s.sent);
        EXPECT_EQ(console.ansi_attr_state, s.state);
    }
}

TEST_F(AnsiMode, WriteWidths) {
    struct Case {
        const char* text;
        int width;
        std::string sent;
    } cases[] = {
        {"abc", 80, "abc" + ESC + "[K"},
        {"abc", 20, "abc" + std::string(17, ' ')},
        {"abcdef", 3, "abc"},
        {"abc", 0, "abc"},
        {"a\tb", 4, "a" + go(2, 8) + "b "},  // a TAB counts as one character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_of(2, 0, [&] { con_write(c.text, c.width); }), c.sent) << c.text;
    }
}

TEST_F(AnsiMode, ClearingSendsTheConfiguredStrings) {
    config().ansi_normal[0] = 27;
    attr_reverse();
    std::string sent = output_of(7, 3, [] { con_clear_screen(); });
    EXPECT_EQ(sent, ESC + "[0m" + ESC + "[2J" + go(0, 0));
    EXPECT_EQ(output_of(7, 3, [] { con_clear_eol(); }), ESC + "[K");
    EXPECT_EQ(output_of(0, 0, [] { con_clear_line(9); }), go(9, 0) + ESC + "[K");
}

TEST_F(AnsiMode, CursorStartAndEndStrings) {
    set_field(config().ansi_cursor_overwrite, "<o>");
    set_field(config().ansi_cursor_insert, "<i>");
    set_field(config().ansi_cursor_off, "<f>");
    set_field(config().ansi_start, ESC + "[?1049h");
    set_field(config().ansi_end, ESC + "[?1049l");

    console.shell_hotkey_armed = 1;
    headless::clear_console_output();
    con_start();
    EXPECT_EQ(output(), ESC + "[?1049h");
    EXPECT_EQ(console.shell_hotkey_armed, 0);

    EXPECT_EQ(output_of(0, 0, [] { con_cursor(true); }), "<o>");
    console.insert_mode = 1;
    EXPECT_EQ(output_of(0, 0, [] { con_cursor(true); }), "<i>");
    EXPECT_EQ(output_of(0, 0, [] { con_cursor(false); }), "<f>");

    EXPECT_EQ(output_of(3, 3, [] { con_stop(); }),
              ESC + "[?1049l" + "<o>" + ESC + "[2J" + go(0, 0));
    EXPECT_EQ(console.insert_mode, 0);
}

TEST_F(AnsiMode, ModesAboveTwoActAsTwo) {
    for (uint8_t mode : {3, 200, 255}) {
        start_mode(mode);
        EXPECT_EQ(console.display_mode, 2);
        EXPECT_EQ(output_of(0, 0, [] { con_putc('Q'); }), "Q");
        EXPECT_EQ(headless::char_at(0, 0), ' ');  // the cell buffer is not used
    }
}

TEST_F(AnsiMode, PatchedFieldsStayWithinTheirBounds) {
    // Fields full to the last byte (no NUL), directives that ask for strings, for stores and
    // for huge widths, and any bytes at all: the console must neither crash nor read or write
    // outside the fields (the sanitizers watch).
    const std::string pieces[] = {"%s", "%n",  "%99999d", "%*d",     "%.*s", "%-*.*ld", "%c",
                                  "%",  "%lx", "%0*o",    ESC + "[", "\t",   "\n",      "%%"};
    std::mt19937 random(1);
    auto fill = [&](auto& field) {
        std::string bytes;
        while (bytes.size() < sizeof field) {
            if (random() % 2 == 0)
                bytes += pieces[random() % std::size(pieces)];
            else
                bytes += static_cast<char>(1 + random() % 255);
        }
        std::memcpy(field, bytes.data(), sizeof field);
    };
    for (int round = 0; round < 200; ++round) {
        ConfigBlock& block = config();
        fill(block.ansi_goto);
        fill(block.ansi_start);
        fill(block.ansi_end);
        fill(block.ansi_normal);
        fill(block.ansi_reverse);
        fill(block.ansi_bright);
        fill(block.ansi_clear_screen);
        fill(block.ansi_clear_eol);
        fill(block.ansi_cursor_overwrite);
        fill(block.ansi_cursor_insert);
        fill(block.ansi_cursor_off);
        block.ansi_row_first = static_cast<uint8_t>(random());
        block.ansi_row_offset = static_cast<uint8_t>(random());
        block.ansi_col_offset = static_cast<uint8_t>(random());
        start_mode(static_cast<uint8_t>(2 + random() % 254));

        con_clear_screen();
        con_goto(static_cast<int>(random() % 40), static_cast<int>(random() % 120));
        con_puts("Text\twith\ttabs\nand a line feed\x1b[0m");
        attr_reverse();
        con_write("Cut", 80);
        attr_bright();
        con_cursor(true);
        con_stop();
        ASSERT_LE(console.cursor_row, 24);
        ASSERT_LE(console.cursor_col, 80);
        // One addressing sequence is bounded by the template's directives and their widths.
        ASSERT_LT(output().size(), 200000u);
    }
}

// ---- Mode 1 ------------------------------------------------------------------------------------

TEST_F(BiosMode, LetterIsOneCellAndACursorPlacement) {
    start_mode(1);
    EXPECT_EQ(console.display_mode, 1);
    con_clear_screen();
    attr_reverse();
    con_goto(3, 4);
    con_putc('A');
    EXPECT_EQ(headless::char_at(3, 4), 'A');
    EXPECT_EQ(headless::attr_at(3, 4), console.reverse_attr);
    EXPECT_EQ(headless::char_at(3, 5), ' ');
    EXPECT_EQ(headless::attr_at(3, 5), console.normal_attr);
    expect_cursor(3, 5);
    EXPECT_EQ(output(), "");  // nothing through DOS output
}

TEST_F(BiosMode, WritesRunsControlsAndTheBeep) {
    start_mode(1);
    con_clear_screen();
    con_goto(2, 0);
    con_puts("xxxxxxxxxxxxxxxx");
    con_goto(2, 0);
    con_write("ab\tc", 6);  // TAB moves to column 8 and counts as one; two spaces fill the rest
    EXPECT_EQ(text_at(2), "abxxxxxxc  xxxxx");
    expect_cursor(2, 11);

    con_goto(5, 7);
    con_putc(27);  // a control character writes nothing, moves one column
    EXPECT_EQ(headless::char_at(5, 7), ' ');
    expect_cursor(5, 8);
    con_putc(10);
    expect_cursor(6, 0);

    con_goto(7, 76);
    con_repeat('=', 6);  // one write over the row end, cursor with the single wrap
    EXPECT_EQ(text_at(7, 76), "====");
    EXPECT_EQ(text_at(8), "==");
    expect_cursor(8, 0);

    con_goto(1, 0);
    con_puts("marker");
    con_goto(24, 79);
    con_putc('Z');  // the last cell scrolls the screen
    EXPECT_EQ(text_at(0), "marker");
    EXPECT_EQ(headless::char_at(23, 79), 'Z');
    expect_cursor(24, 0);

    int beeps = headless::beep_count();
    con_beep();
    EXPECT_EQ(headless::beep_count(), beeps + 1);
    EXPECT_EQ(console.shell_hotkey_armed, 1);
}

}  // namespace
