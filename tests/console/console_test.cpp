// The console in display mode 0: cursor movement, wrapping and scrolling, control characters,
// runs and widths, clearing, attributes, cursor shapes, key translation and the tick clock.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/config_block.h"
#include "console/keys.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "platform/pc/video.h"

namespace {

using Console = SpineTest;

TEST_F(Console, PrintableAtLastCellScrollsTheScreenOnce) {
    con_clear_screen();
    con_goto(0, 0);
    con_puts("top row");
    con_goto(1, 0);
    con_puts("second row");
    attr_reverse();
    con_goto(24, 79);
    con_putc('X');
    expect_cursor(24, 0);
    EXPECT_EQ(text_at(0), "second row");
    EXPECT_EQ(headless::char_at(23, 79), 'X');
    EXPECT_EQ(text_at(24), "");
    EXPECT_EQ(headless::attr_at(24, 0), 0x70);  // the new row is blank in the current attribute
}

TEST_F(Console, GotoWrapsOnceAndScrollsOnce) {
    struct Case {
        int row, column;
        int expected_row, expected_column;
        bool scrolls;
        // clang-format off
    } cases[] = {
        {3, 85, 4, 0, false},
        {3, 200, 4, 0, false},
        {30, 5, 24, 5, true},
        {24, 80, 24, 0, true},
        {10, 79, 10, 79, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        start();
        con_clear_screen();
        con_goto(1, 0);
        con_puts("marker");
        con_goto(c.row, c.column);
        expect_cursor(c.expected_row, c.expected_column);
        EXPECT_EQ(text_at(c.scrolls ? 0 : 1), "marker") << c.row << "," << c.column;
    }
}

TEST_F(Console, ControlCharactersMoveTheCursor) {
    struct Case {
        int row, column;
        uint8_t character;
        int expected_row, expected_column;
        int beeps;
        // clang-format off
    } cases[] = {
        {5, 75, 9, 6, 0, 0},   // TAB past the last stop: next row
        {5, 3, 9, 5, 8, 0},
        {5, 8, 9, 5, 16, 0},
        {5, 0, 8, 5, 0, 0},    // BS never leaves the row
        {5, 4, 8, 5, 3, 0},
        {5, 7, 10, 6, 0, 0},   // LF alone returns to column 0
        {5, 7, 13, 5, 0, 0},
        {5, 7, 27, 5, 8, 0},   // ESC writes nothing, moves one column
        {5, 7, 1, 5, 8, 0},
        {5, 7, 7, 5, 7, 1},    // BEL beeps and stays
    };
    // clang-format on
    for (const Case& c : cases) {
        start();
        con_clear_screen();
        con_goto(c.row, c.column);
        con_putc(c.character);
        expect_cursor(c.expected_row, c.expected_column);
        EXPECT_EQ(text_at(c.row), "") << int(c.character);
        EXPECT_EQ(headless::beep_count(), c.beeps) << int(c.character);
    }
}

TEST_F(Console, PutcStoresBytesAboveTheAsciiRange) {
    con_goto(2, 2);
    attr_bright();
    con_putc(0xC4);
    EXPECT_EQ(headless::char_at(2, 2), 0xC4);
    EXPECT_EQ(headless::attr_at(2, 2), 0x0F);
    expect_cursor(2, 3);
}

// A line drawn again over itself: cells whose character or attribute changed take the new
// one, the others stay as they were (the redraw of a count stores only what differs).
TEST_F(Console, DrawingOverEqualCellsChangesOnlyWhatDiffers) {
    attr_normal();
    con_goto(5, 0);
    con_puts("9 Blocks Sent");
    con_goto(5, 0);
    con_puts("10 Blocks Sent");
    EXPECT_EQ(text_at(5), "10 Blocks Sent");
    con_goto(5, 0);
    attr_bright();
    con_puts("10 Blocks");
    EXPECT_EQ(text_at(5), "10 Blocks Sent");
    EXPECT_EQ(headless::attr_at(5, 0), 0x0F);
    EXPECT_EQ(headless::attr_at(5, 8), 0x0F);
    EXPECT_EQ(headless::attr_at(5, 9), 0x07);
    EXPECT_EQ(headless::char_at(5, 9), ' ');
}

TEST_F(Console, RepeatOfZeroDoesNothingAndRunsCrossRowEnds) {
    con_goto(5, 5);
    pc::bios_set_cursor_position(0, 0);
    con_repeat('x', 0);
    EXPECT_EQ(headless::cursor_row(), 0);
    EXPECT_EQ(headless::cursor_col(), 0);
    EXPECT_EQ(headless::char_at(5, 5), ' ');

    con_goto(5, 78);
    con_repeat(7, 4);  // control characters are stored as they are
    EXPECT_EQ(headless::char_at(5, 78), 7);
    EXPECT_EQ(headless::char_at(6, 1), 7);
    EXPECT_EQ(headless::char_at(6, 2), ' ');
    expect_cursor(6, 0);  // the single wrap of con_goto
    EXPECT_EQ(headless::beep_count(), 0);
}

TEST_F(Console, WriteCutsFillsAndExpandsTabs) {
    struct Case {
        const char* text;
        int width;
        const char* shown;
        int cursor_col;
        int beeps;
        // clang-format off
    } cases[] = {
        {"abc", 5, "abc  |", 13, 0},
        {"abcdef", 3, "abc|", 13, 0},
        {"abc", 0, "abc|", 13, 0},
        {"\aXY", 0, "XY|", 12, 1},
        {"a\tb", 0, "a     b|", 17, 0},   // from column 10, the tab stop is 16
        {"a\tb", 4, "a   |", 14, 0},      // the budget ends inside the tab's spaces
        {"a\x1b" "b", 0, "a\x1b" "b|", 13, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        start();
        con_clear_screen();
        con_goto(3, 75);
        con_puts("|||||");
        con_goto(4, 0);
        con_repeat('|', 80);
        con_goto(4, 10);
        con_write(c.text, c.width);
        std::string shown = c.shown;
        EXPECT_EQ(headless::row_text(4).substr(10, shown.size()), shown) << c.text;
        expect_cursor(4, c.cursor_col);
        EXPECT_EQ(headless::beep_count(), c.beeps) << c.text;
    }
}

TEST_F(Console, WriteContinuesOnTheNextRow) {
    con_clear_screen();
    con_goto(2, 76);
    con_puts("abcdefgh");
    EXPECT_EQ(text_at(2, 76), "abcd");
    EXPECT_EQ(text_at(3), "efgh");
    expect_cursor(3, 0);  // column 84 wraps once
}

TEST_F(Console, ClearingLinesAndScreen) {
    con_goto(23, 0);
    con_puts("old notice");
    attr_reverse();
    con_clear_line(23);
    EXPECT_EQ(text_at(23), "");
    EXPECT_EQ(headless::attr_at(23, 5), 0x70);
    expect_cursor(24, 0);

    con_goto(0, 0);
    con_puts("first");
    con_goto(24, 10);
    con_clear_eol();  // the last cell of row 24 scrolls the screen
    EXPECT_EQ(text_at(0), "");
    expect_cursor(24, 0);

    con_puts("x");
    attr_bright();
    con_clear_screen();
    EXPECT_EQ(console.current_attr, 0x07);
    EXPECT_EQ(headless::attr_at(12, 40), 0x07);
    EXPECT_EQ(text_at(24), "");
    expect_cursor(0, 0);
}

TEST_F(Console, StartChoosesAttributesByAdapter) {
    config().colour_pairs[0] = 14;  // normal yellow on blue
    config().colour_pairs[1] = 1;
    config().colour_pairs[6] = 4;  // special red on cyan
    config().colour_pairs[7] = 3;
    start();
    EXPECT_EQ(console.screen_segment, pc::COLOUR_SEGMENT);
    EXPECT_EQ(console.normal_attr, 0x1E);
    EXPECT_EQ(console.bright_attr, 0x0F);
    EXPECT_EQ(console.reverse_attr, 0x70);
    EXPECT_EQ(console.special_attr, 0x34);
    EXPECT_EQ(console.current_attr, 0x1E);
    EXPECT_EQ(console.shell_hotkey_armed, 1);

    headless::Options mono;
    mono.colour = false;
    start(mono);
    EXPECT_EQ(console.screen_segment, pc::MONO_SEGMENT);
    EXPECT_EQ(console.normal_attr, 0x07);
    attr_special();
    EXPECT_EQ(console.current_attr, 0x20);  // whatever the colour pairs say
}

TEST_F(Console, DisplayModeAboveTwoActsAsTwo) {
    for (uint8_t mode : {0, 1, 2, 3, 255}) {
        config().display_mode = mode;
        start();
        EXPECT_EQ(console.display_mode, mode > 2 ? 2 : mode);
    }
}

TEST_F(Console, CursorShapes) {
    struct Case {
        bool colour, visible, insert;
        int start_line, end_line;
        // clang-format off
    } cases[] = {
        {true, true, true, 0, 7},   {true, true, false, 6, 7},   {true, false, false, 15, 0},
        {false, true, true, 2, 12}, {false, true, false, 11, 12}, {false, false, true, 15, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        headless::Options options;
        options.colour = c.colour;
        start(options);
        console.insert_mode = c.insert;
        con_cursor(c.visible);
        EXPECT_EQ(pc::video::state().cursor_start, c.start_line);
        EXPECT_EQ(pc::video::state().cursor_end, c.end_line);
    }
    con_stop();  // back to the overwrite shape, screen cleared
    EXPECT_EQ(console.insert_mode, 0);
    EXPECT_EQ(pc::video::state().cursor_start, 11);
    EXPECT_EQ(pc::video::state().cursor_end, 12);
}

TEST_F(Console, KeyTranslation) {
    struct Case {
        std::string bytes;
        int key;
        // clang-format off
    } cases[] = {
        {"a", 'a'},
        {"~", '~'},
        {"\r", KEY_ENTER},
        {"\x1b", KEY_UNDO},
        {"\t", KEY_UP},
        {"\b", KEY_BACKSPACE},
        {"\n", KEY_LEFT},
        {"\x03", KEY_ABORT},
        {"\x7f", KEY_RUBOUT},
        {"\x05", 0},
        {"\x1d", 0},
        {std::string("\xc8"), 'H'},                       // keypad 200: top bit removed
        {std::string("\x8d"), KEY_ENTER},                 // 141 arrives as 13
        {headless::extended(59), KEY_ACCEPT},
        {headless::extended(60), KEY_QUIT},
        {headless::extended(72), KEY_UP},
        {headless::extended(119), KEY_FIRST_FIELD},
        {headless::extended(15), KEY_WORD_LEFT},
        {headless::extended(63), 0},                      // F5 has no function
        {headless::extended(200), KEY_UP},                // scan codes keep their low 7 bits
    };
    // clang-format on
    for (const Case& c : cases) {
        start();
        headless::type(c.bytes);
        EXPECT_EQ(con_getkey(), c.key) << "bytes " << int(static_cast<uint8_t>(c.bytes[0]));
        EXPECT_FALSE(headless::cursor_visible());
    }
}

TEST_F(Console, PatchedKeyMapAndPrefix) {
    config().key_map[128 + 63] = KEY_ACCEPT;  // F5 accepts
    config().key_map[static_cast<uint8_t>('q')] = 0;
    headless::type(headless::extended(63) + "q");
    EXPECT_EQ(con_getkey(), KEY_ACCEPT);
    EXPECT_EQ(con_getkey(), 0);

    config().ext_key_prefix = 0x1F;               // a different announcing byte
    headless::type(std::string("\x1f;") + '\0');  // ';' is scan code 59; 0 is now a plain byte
    EXPECT_EQ(con_getkey(), KEY_ACCEPT);
    EXPECT_EQ(con_getkey(), 0);
}

TEST_F(Console, UpperCaseAndPolling) {
    headless::type("aZ{");
    EXPECT_EQ(con_getkey_upper(), 'A');
    EXPECT_EQ(con_getkey_upper(), 'Z');
    EXPECT_EQ(con_getkey_upper(), '{');

    EXPECT_EQ(con_pollkey(), -1);
    headless::type("x\x03");
    EXPECT_FALSE(abort_requested());  // the x is taken and lost
    EXPECT_TRUE(abort_requested());
    EXPECT_EQ(headless::keys_left(), 0u);
    EXPECT_FALSE(abort_requested());
}

int idle_runs = 0;
void count_idle() { ++idle_runs; }

TEST_F(Console, EmptyPollRunsTheIdleHook) {
    idle_runs = 0;
    con_idle_hook = count_idle;
    EXPECT_EQ(con_rawkey(), -1);
    EXPECT_EQ(idle_runs, 1);
    headless::type_at(headless::now_ms() + 500, "k");
    EXPECT_EQ(con_getkey(), 'k');  // the waiting read idles until the key comes
    EXPECT_GT(idle_runs, 2);
    headless::type("\xe9");
    EXPECT_EQ(con_rawkey(), 0xE9);  // raw bytes keep their top bit
}

TEST_F(Console, SaveAndRestoreScreen) {
    con_goto(3, 4);
    attr_bright();
    con_puts("saved");
    con_save_screen();
    con_clear_screen();
    attr_reverse();
    con_restore_screen();
    EXPECT_EQ(text_at(3), "    saved");
    EXPECT_EQ(headless::attr_at(3, 4), 0x0F);
    EXPECT_EQ(console.current_attr, 0x0F);
    expect_cursor(3, 9);
}

TEST_F(Console, BeepSoundsOnceAndTakesAtLeastATick) {
    int64_t before = headless::now_ms();
    con_beep();
    EXPECT_EQ(headless::beep_count(), 1);
    EXPECT_GE(headless::now_ms() - before, 55);
    EXPECT_LE(headless::now_ms() - before, 170);
}

// A stream of BEL characters (from the line) joins the beep still heard: it costs about one
// beep per beep time, not a full beep each; a beep after a quiet spell sounds in full, and a
// warning beep (con_beep) always does.
TEST_F(Console, BeepsAskedWhileOneIsHeardJoinIt) {
    int64_t before = headless::now_ms();
    for (int i = 0; i < 100; ++i) con_putc(7);
    int64_t spent = headless::now_ms() - before;
    int rung = headless::beep_count();
    EXPECT_GE(rung, 1);
    EXPECT_LT(rung, 50) << "the beeps did not join the one heard";
    EXPECT_LE(rung, 1 + spent / 55) << "more than one beep per beep time";

    tick_delay(100);
    int64_t later = headless::now_ms();
    con_putc(7);
    EXPECT_EQ(headless::beep_count(), rung + 1);
    EXPECT_GE(headless::now_ms() - later, 55) << "a beep after a pause waits as a single one";
    con_beep();
    EXPECT_EQ(headless::beep_count(), rung + 2) << "a warning beep sounds whatever is heard";
    con_putc(7);
    con_putc(7);
    EXPECT_EQ(headless::beep_count(), rung + 3) << "the second BEL joins the first";
    headless::type("y");
    EXPECT_EQ(con_rawkey(), 'y');
    con_putc(7);
    EXPECT_EQ(headless::beep_count(), rung + 4) << "a BEL after a key is a new warning";
}

TEST_F(Console, TickDelayAcrossMidnight) {
    headless::Options late;
    late.start_time = {23, 59, 59, 50};
    for (uint32_t earlier_days : {0u, 1u, 2u}) {
        start(late);
        console.ticks_day_offset = earlier_days * 0x1800B0;
        uint32_t before = read_ticks();
        int64_t started = headless::now_ms();
        tick_delay(200);  // 36 ticks, about two seconds
        EXPECT_GE(read_ticks(), before + 36);
        EXPECT_LT(headless::now_ms() - started, 2200);
        EXPECT_EQ(console.ticks_day_offset, (earlier_days + 1) * 0x1800B0);
    }
}

}  // namespace
