// The BIOS video service, video memory, the CGA status port and the equipment word, as every
// machine shares them (run on the headless machine).
#include "platform/pc/video.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/headless/headless.h"
#include "platform/pc.h"

namespace {

// Each test starts from a reset headless machine, acts through the BIOS-style calls or video
// memory, and reads the result back as cells and cursor position through the headless helpers.
class Video : public ::testing::Test {
protected:
    void SetUp() override { headless::reset(); }

    // Every row filled with its own letter, 'a' for row 0, in attribute 0x10 + row.
    static void fill_rows() {
        // A cell is two bytes, character then attribute, in rows of 80. Row 2 thus holds 'c' in
        // 0x12, and row 24 holds 'y' in 0x28, which lets a test tell from any cell which row it
        // came from.
        uint8_t* cells = pc::video_memory(pc::COLOUR_SEGMENT);
        for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
            for (int column = 0; column < pc::SCREEN_COLS; ++column) {
                cells[(row * 80 + column) * 2] = static_cast<uint8_t>('a' + row);
                cells[(row * 80 + column) * 2 + 1] = static_cast<uint8_t>(0x10 + row);
            }
        }
    }
};

TEST_F(Video, PowerOnScreenIsBlankWithOverwriteCursor) {
    for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
        EXPECT_EQ(headless::row_text(row), std::string(80, ' '));
        EXPECT_EQ(headless::attr_at(row, 79), 0x07);
    }
    EXPECT_EQ(headless::cursor_row(), 0);
    EXPECT_EQ(headless::cursor_col(), 0);
    EXPECT_TRUE(pc::video::cursor_visible());
    EXPECT_FALSE(pc::video::cursor_is_block());
}

TEST_F(Video, BothSegmentsAreTheOneBuffer) {
    // Writes through one segment and reads back elsewhere: row 3, column 4 is cell 244, so its
    // character is at byte 488.
    pc::video_memory(pc::MONO_SEGMENT)[(3 * 80 + 4) * 2] = 'M';
    EXPECT_EQ(pc::video_memory(pc::COLOUR_SEGMENT), pc::video_memory(pc::MONO_SEGMENT));
    EXPECT_EQ(headless::char_at(3, 4), 'M');
}

TEST_F(Video, CursorShapes) {
    // Start and end are the cursor's scan lines. A shape starting near the top of the cell (0 or
    // 2) counts as a block, one starting low (6 or 11) as an underline, and 15 to 0 hides it.
    const struct {
        uint8_t start, end;
        bool visible, block;
        // clang-format off
    } cases[] = {
        {6, 7, true, false},   // colour overwrite
        {0, 7, true, true},    // colour insert
        {11, 12, true, false}, // monochrome overwrite
        {2, 12, true, true},   // monochrome insert
        {15, 0, false, false}, // off
    };
    // clang-format on
    for (const auto& c : cases) {
        pc::bios_set_cursor_type(c.start, c.end);
        EXPECT_EQ(pc::video::cursor_visible(), c.visible) << int{c.start} << "-" << int{c.end};
        EXPECT_EQ(pc::video::cursor_is_block(), c.block) << int{c.start} << "-" << int{c.end};
    }
}

TEST_F(Video, ScrollWholeScreenBringsBlankRowInAttribute) {
    fill_rows();
    // Row 1 moves to row 0 with its attribute 0x11 and 'y' from row 24 moves to row 23. Only the
    // row that comes in at the bottom takes the attribute passed, 0x1E.
    pc::bios_scroll_up(1, 0x1E, 0, 0, 24, 79);
    EXPECT_EQ(headless::row_text(0), std::string(80, 'b'));
    EXPECT_EQ(headless::attr_at(0, 0), 0x11);
    EXPECT_EQ(headless::row_text(23), std::string(80, 'y'));
    EXPECT_EQ(headless::row_text(24), std::string(80, ' '));
    for (int column = 0; column < 80; ++column) EXPECT_EQ(headless::attr_at(24, column), 0x1E);
}

TEST_F(Video, ScrollWindowTouchesOnlyTheWindow) {
    fill_rows();
    // Arguments are line count, attribute, then top, left, bottom and right, both ends included.
    // Rows 7 to 10 move up to 5 to 8 within columns 10 to 20, and rows 9 and 10 become blank.
    pc::bios_scroll_up(2, 0x70, 5, 10, 10, 20);
    EXPECT_EQ(headless::char_at(5, 10), 'a' + 7);
    EXPECT_EQ(headless::char_at(8, 20), 'a' + 10);
    EXPECT_EQ(headless::char_at(9, 15), ' ');
    EXPECT_EQ(headless::attr_at(10, 20), 0x70);
    // Outside the window nothing moved.
    EXPECT_EQ(headless::char_at(5, 9), 'a' + 5);
    // Column 21 is the first one right of the window, so it keeps row 5's own letter.
    EXPECT_EQ(headless::char_at(5, 21), 'a' + 5);
    EXPECT_EQ(headless::char_at(4, 10), 'a' + 4);
    EXPECT_EQ(headless::char_at(11, 10), 'a' + 11);
}

TEST_F(Video, ScrollByZeroOrMoreThanTheWindowBlanksIt) {
    // The window is six rows high. Zero is the BIOS request to blank it all, 6 moves every row
    // out, and 200 must not be taken as a distance to copy from.
    const uint8_t line_counts[] = {0, 6, 200};
    for (uint8_t lines : line_counts) {
        // Filled again on each pass, because the previous one left rows 5 to 10 blank and would
        // hide a scroll that did nothing.
        fill_rows();
        pc::bios_scroll_up(lines, 0x4F, 5, 0, 10, 79);
        for (int row = 5; row <= 10; ++row) {
            EXPECT_EQ(headless::row_text(row), std::string(80, ' ')) << "lines " << int{lines};
            EXPECT_EQ(headless::attr_at(row, 40), 0x4F);
        }
        // The rows directly above and below the window must survive even a count far larger than
        // its height.
        EXPECT_EQ(headless::char_at(4, 0), 'a' + 4);
        EXPECT_EQ(headless::char_at(11, 0), 'a' + 11);
    }
}

TEST_F(Video, ScrollWindowBeyondTheScreenIsCut) {
    fill_rows();
    // Bottom 200 and right 250 are cut to 24 and 79. Row 21 then moves up to row 20 from column 70
    // on, and row 24 comes in blank instead of taking bytes from beyond the screen.
    pc::bios_scroll_up(1, 0x07, 20, 70, 200, 250);
    EXPECT_EQ(headless::char_at(20, 70), 'a' + 21);
    EXPECT_EQ(headless::char_at(24, 79), ' ');
    EXPECT_EQ(headless::char_at(20, 69), 'a' + 20);
}

TEST_F(Video, WriteCharAttrRunsOverRowEndsWithoutMovingTheCursor) {
    pc::bios_set_cursor_position(3, 78);
    // Two of the five characters fit in columns 78 and 79 of row 3; the other three go on in
    // columns 0 to 2 of row 4.
    pc::bios_write_char_attr('*', 0x2F, 5);
    EXPECT_EQ(headless::row_text(3).substr(76), "  **");
    EXPECT_EQ(headless::row_text(4).substr(0, 4), "*** ");
    EXPECT_EQ(headless::attr_at(4, 2), 0x2F);
    EXPECT_EQ(headless::attr_at(4, 3), 0x07);
    EXPECT_EQ(headless::cursor_row(), 3);
    EXPECT_EQ(headless::cursor_col(), 78);
}

TEST_F(Video, WriteCharAttrStopsAtTheEndOfTheScreen) {
    pc::bios_set_cursor_position(24, 77);
    // Only three cells remain from column 77 of the last row, so the rest of the 60000 is dropped.
    // The check of cell (0, 0) shows that the run does not wrap to the top.
    pc::bios_write_char_attr('#', 0x31, 60000);
    EXPECT_EQ(headless::row_text(24).substr(76), " ###");
    EXPECT_EQ(headless::char_at(0, 0), ' ');
    pc::bios_set_cursor_position(25, 0);  // off the screen: nothing is written
    pc::bios_write_char_attr('!', 0x31, 10);
    EXPECT_EQ(headless::char_at(0, 0), ' ');
}

TEST_F(Video, TeletypeMovesAndScrollsAsTheBiosDoes) {
    // Each case gives the starting cell, the character, the expected cursor and whether the screen
    // scrolled. A letter in the last cell ends on row 24, column 0, because the row wrap and the
    // scroll both happen.
    const struct {
        const char* name;
        uint8_t row, column, character;
        uint8_t end_row, end_column;
        bool scrolled;
    } cases[] = {
        {"letter", 5, 10, 'x', 5, 11, false},
        {"letter in the last column", 5, 79, 'x', 6, 0, false},
        {"letter in the last cell", 24, 79, 'x', 24, 0, true},
        {"carriage return", 5, 40, 13, 5, 0, false},
        {"line feed keeps the column", 5, 40, 10, 6, 40, false},
        {"line feed on the last row", 24, 40, 10, 24, 40, true},
        {"backspace", 5, 40, 8, 5, 39, false},
        {"backspace in column 0", 5, 0, 8, 5, 0, false},
    };
    for (const auto& c : cases) {
        fill_rows();
        pc::bios_set_cursor_position(c.row, c.column);
        pc::bios_teletype(c.character, 0x4E);
        EXPECT_EQ(headless::cursor_row(), c.end_row) << c.name;
        EXPECT_EQ(headless::cursor_col(), c.end_column) << c.name;
        // Row 0 starts as 'a', so finding 'b' there means that exactly one line scrolled.
        EXPECT_EQ(headless::char_at(0, 0), c.scrolled ? 'b' : 'a') << c.name;
        if (c.scrolled) {
            EXPECT_EQ(headless::row_text(24), std::string(80, ' ')) << c.name;
            // The blank row keeps 0x28, the attribute row 24 had before, and not the 0x4E passed
            // to the call.
            EXPECT_EQ(headless::attr_at(24, 0), 0x10 + 24) << c.name;  // the cell's own
        }
    }
}

TEST_F(Video, TeletypeWritesTheCharacterAndKeepsTheAttribute) {
    fill_rows();
    pc::bios_set_cursor_position(2, 3);
    pc::bios_teletype('Z', 0x4E);
    EXPECT_EQ(headless::char_at(2, 3), 'Z');
    // Row 2 was filled in 0x12, and that stays: in this text mode the attribute argument does not
    // colour the character.
    EXPECT_EQ(headless::attr_at(2, 3), 0x12);
}

TEST_F(Video, TeletypeBellRingsWithoutWritingOrMoving) {
    pc::bios_set_cursor_position(7, 7);
    pc::bios_teletype(7, 0x07);
    // Code 7 is a control character here; the count is 1 because the reset in SetUp starts it
    // afresh.
    EXPECT_EQ(headless::beep_count(), 1);
    EXPECT_EQ(headless::char_at(7, 7), ' ');
    EXPECT_EQ(headless::cursor_col(), 7);
}

TEST_F(Video, RetraceWaitsEndAtOnce) {
    for (int i = 0; i < 4; ++i) {
        // Bit 0 is the display-enable status and bit 3 the vertical retrace. Both must differ
        // between two reads in a row, so a loop waiting for either state ends without real time
        // passing.
        uint8_t first = pc::inp(0x3DA);
        uint8_t second = pc::inp(0x3DA);
        EXPECT_NE(first & 0x01, second & 0x01);
        EXPECT_NE(first & 0x08, second & 0x08);
    }
    // The console's wait: while bit 0 is 1, then while it is 0; each ends within two reads.
    int reads = 0;
    while ((pc::inp(0x3DA) & 1) != 0 && reads < 10) ++reads;
    while ((pc::inp(0x3DA) & 1) == 0 && reads < 10) ++reads;
    EXPECT_LE(reads, 2);
}

// Uses no fixture, because each reset here needs its own options. Bits 4 and 5 of the equipment
// word give the initial video mode: 0x20 is 80-column colour, 0x30 is monochrome.
TEST(VideoAdapter, EquipmentWordFollowsTheMachinesColours) {
    headless::Options options;
    options.colour = true;
    headless::reset(options);
    EXPECT_EQ(pc::equipment_word() & 0x30, 0x20);
    options.colour = false;
    headless::reset(options);
    EXPECT_EQ(pc::equipment_word() & 0x30, 0x30);
    // Goes back to the default machine, so that the monochrome setting does not outlast this test.
    headless::reset();
}

}  // namespace
