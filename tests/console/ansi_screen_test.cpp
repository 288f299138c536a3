// The far end's ANSI screen: every sequence it knows, with what it draws and where it leaves
// the cursor; the bounds on parameters and positions; sequences cut between two writes; and
// the cursor-position report.
#include "console/ansi_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/spine_fixture.h"
#include "platform/headless/headless.h"

namespace {

// Each test feeds raw bytes to one AnsiScreen, which starts at the top left of a cleared screen.
// Loops call SetUp() again so that attributes, a saved position or a half-read sequence do not
// pass from one case to the next.
class Ansi : public SpineTest {
protected:
    AnsiScreen screen;

    void SetUp() override {
        SpineTest::SetUp();
        con_clear_screen();
        ansi_start(screen, 0, 0);
    }
    void write(const std::string& bytes) {
        // The explicit length lets zero bytes through, which the tests with all byte values need.
        ansi_write(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // This is the reply to the latest write; the next write replaces it, so read it before writing
    // again.
    std::string answer() const { return std::string(screen.answer, screen.answer_length); }
};

// Rows and columns count from 0 here, while the sequences count from 1: "\x1B[3;4H" is cell 2,3.
struct Cell {
    int row, col;
    uint8_t ch, attr;
};

struct Case {
    const char* name;
    std::string bytes;
    int row, col;  // the cursor afterwards
    Cell cells[3];
};

// Fills the unused places in a case's three cells; the negative row makes the check loop skip it.
constexpr Cell NONE = {-1, 0, 0, 0};

// Attributes hold the background in the high digit and the letter in the low one, in PC colour
// order: SGR 31 gives 4 and 44 gives 1, so bright red on blue is 0x1C. Reversing bright yellow on
// red, 0x4E, swaps 6 and 4 but leaves the bright bit on the letter: 0x6C. In the BS case the
// cursor goes from column 2 back to 1, and the still open "3C" then moves it to 4. Literals such
// as "\x1B" "7" are split because the hex escape would otherwise take in the digit.
TEST_F(Ansi, EverySequenceDrawsAndMovesAsThePcDriverDid) {
    // clang-format off
    const Case cases[] = {
        {"text and PC characters", "A\xB0\xDB", 0, 3, {{0, 0, 'A', 0x07}, {0, 1, 0xB0, 0x07}, {0, 2, 0xDB, 0x07}}},
        {"CR LF BS TAB", "ab\r\nc\bd\te", 1, 9, {{1, 0, 'd', 0x07}, {1, 8, 'e', 0x07}, NONE}},
        {"LF keeps the column", "abc\nd", 1, 4, {{1, 3, 'd', 0x07}, NONE, NONE}},
        {"other controls draw nothing", "a\x01\x0C\x1B\x1B[Cb", 0, 3, {{0, 1, ' ', 0x07}, {0, 2, 'b', 0x07}, NONE}},
        {"cursor up down forward back", "\x1B[10;10H\x1B[2A\x1B[3B\x1B[4C\x1B[5DX", 10, 9, {{10, 8, 'X', 0x07}, NONE, NONE}},
        {"moves of 0 or none move one", "\x1B[5;5H\x1B[0A\x1B[B\x1B[C\x1B[0DX", 4, 5, {{4, 4, 'X', 0x07}, NONE, NONE}},
        {"moves stop at the edges", "\x1B[99A\x1B[99D\x1B[999B\x1B[999C", 24, 79, {NONE, NONE, NONE}},
        {"position H and f, 1-based", "\x1B[3;4HX\x1B[5;6fY\x1B[HZ", 0, 1, {{2, 3, 'X', 0x07}, {4, 5, 'Y', 0x07}, {0, 0, 'Z', 0x07}}},
        {"position clamped far outside", "\x1B[0;0HA\x1B[1000;1000HB", 24, 79, {{0, 0, 'A', 0x07}, {24, 79, 'B', 0x07}, NONE}},
        {"SGR colours and bright", "\x1B[1;31;44mR\x1B[0;32mG\x1B[33;1mY", 0, 3, {{0, 0, 'R', 0x1C}, {0, 1, 'G', 0x02}, {0, 2, 'Y', 0x0E}}},
        {"SGR blink is the PC's blink bit", "\x1B[5;36mB\x1B[25mN", 0, 2, {{0, 0, 'B', 0x83}, {0, 1, 'N', 0x03}, NONE}},
        {"SGR reverse keeps bright on the letter", "\x1B[1;33;41;7mR\x1B[27mN", 0, 2, {{0, 0, 'R', 0x6C}, {0, 1, 'N', 0x4E}, NONE}},
        {"SGR 8 conceals, 22 unbolds", "\x1B[1;37;42;8mC\x1B[0;1;35m\x1B[22mD", 0, 2, {{0, 0, 'C', 0x22}, {0, 1, 'D', 0x05}, NONE}},
        {"ESC 7 and 8 keep the attributes", "\x1B[1;33;44m\x1B" "7\x1B[0;31m\x1B[5;5HA\x1B" "8B", 0, 1, {{4, 4, 'A', 0x04}, {0, 0, 'B', 0x1E}, NONE}},
        {"SGR 39 and 49, empty SGR resets", "\x1B[31;46m\x1B[39mA\x1B[49mB\x1B[1;31m\x1B[mC", 0, 3, {{0, 0, 'A', 0x37}, {0, 1, 'B', 0x07}, {0, 2, 'C', 0x07}}},
        {"unknown SGR codes change nothing", "\x1B[31;4;3;9mA", 0, 1, {{0, 0, 'A', 0x04}, NONE, NONE}},
        {"extended colours are passed over", "\x1B[38;5;1;48;2;1;5;7;32mA", 0, 1, {{0, 0, 'A', 0x02}, NONE, NONE}},
        {"save and restore, CSI and ESC", "\x1B[5;5H\x1B[s\x1B[HA\x1B[uB\x1B[9;9H\x1B" "7\x1B[HC\x1B" "8D", 8, 9, {{4, 4, 'B', 0x07}, {8, 8, 'D', 0x07}, {0, 0, 'C', 0x07}}},
        {"private and intermediate sequences do nothing", "\x1B[?25lA\x1B[1 qB\x1B[>5HC", 0, 3, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}, {0, 2, 'C', 0x07}}},
        {"unknown final bytes do nothing", "\x1B[5ZA\x1B[2LB", 0, 2, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}, NONE}},
        {"CAN cancels a sequence", "\x1B[31\x18X", 0, 1, {{0, 0, 'X', 0x07}, NONE, NONE}},
        {"BS inside a sequence acts", "ab\x1B[3\bC", 0, 4, {{0, 0, 'a', 0x07}, {0, 2, ' ', 0x07}, NONE}},
        {"a line end ends a sequence", "ab\x1B[3\r\nNO\x1B\rX", 1, 1, {{1, 0, 'X', 0x07}, {1, 1, 'O', 0x07}, NONE}},
        {"last column leaves a wrap pending", std::string(80, 'x') + "y", 1, 1, {{0, 79, 'x', 0x07}, {1, 0, 'y', 0x07}, NONE}},
        {"CR cancels the pending wrap", std::string(80, 'x') + "\ry", 0, 1, {{0, 0, 'y', 0x07}, {1, 0, ' ', 0x07}, NONE}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SetUp();
        write(c.bytes);
        EXPECT_EQ(screen.row, c.row) << c.name;
        // After a character in the last column, screen.col is 80 to mark the pending wrap, while
        // the visible cursor stays at 79. The clamped position case ends this way.
        EXPECT_EQ(std::min(screen.col, 79), c.col) << c.name;
        EXPECT_EQ(headless::cursor_row(), c.row) << c.name;
        EXPECT_EQ(headless::cursor_col(), c.col) << c.name;
        for (const Cell& cell : c.cells) {
            if (cell.row < 0) continue;
            EXPECT_EQ(headless::char_at(cell.row, cell.col), cell.ch)
                << c.name << " at " << cell.row << "," << cell.col;
            EXPECT_EQ(headless::attr_at(cell.row, cell.col), cell.attr)
                << c.name << " at " << cell.row << "," << cell.col;
        }
    }
}

// The cursor stands at row 10, column 40, cell 840. That cell is blanked by erasing in either
// direction, so both ranges include it. The range 1 to 0 for "\x1B[3J" is empty: nothing may
// change.
TEST_F(Ansi, EraseInDisplayAndLineUseTheCurrentAttribute) {
    struct EraseCase {
        const char* sequence;
        int first_blank, last_blank;  // cells, row * 80 + column, inclusive
        bool homes;
    };
    // clang-format off
    const EraseCase cases[] = {
        {"\x1B[J",  10 * 80 + 40, 25 * 80 - 1, false}, {"\x1B[0J", 10 * 80 + 40, 25 * 80 - 1, false},
        {"\x1B[1J", 0, 10 * 80 + 40, false},           {"\x1B[2J", 0, 25 * 80 - 1, true},
        {"\x1B[K",  10 * 80 + 40, 10 * 80 + 79, false}, {"\x1B[1K", 10 * 80, 10 * 80 + 40, false},
        {"\x1B[2K", 10 * 80, 10 * 80 + 79, false},     {"\x1B[3J", 1, 0, false},
    };
    // clang-format on
    for (const EraseCase& c : cases) {
        SetUp();
        write(std::string(25 * 80, '#'));  // wraps pending at the very end: nothing scrolls
        write(std::string("\x1B[11;41H\x1B[44m") + c.sequence);
        for (int cell = 0; cell < 25 * 80; ++cell) {
            const bool blank = cell >= c.first_blank && cell <= c.last_blank;
            const int row = cell / 80, col = cell % 80;
            ASSERT_EQ(headless::char_at(row, col), blank ? ' ' : '#') << c.sequence << " " << cell;
            // Blanked cells take the blue background set just before, 0x17; the others keep the
            // 0x07 they were filled with.
            ASSERT_EQ(headless::attr_at(row, col), blank ? 0x17 : 0x07)
                << c.sequence << " " << cell;
        }
        EXPECT_EQ(screen.row, c.homes ? 0 : 10) << c.sequence;
        EXPECT_EQ(screen.col, c.homes ? 0 : 40) << c.sequence;
    }
}

TEST_F(Ansi, BottomRowScrollsWithABlankNormalRow) {
    write("\x1B[1;1Htop\x1B[2;1Hsecond\x1B[25;1H\x1B[41mlast\n!");
    EXPECT_EQ(text_at(0), "second");
    EXPECT_EQ(text_at(23), "last");
    // The line feed keeps column 4, so the "!" lands after four blanks. Those blanks are 0x07
    // although red is in force, since a scrolled-in row ignores the current background; the "!"
    // itself is 0x47.
    EXPECT_EQ(text_at(24), "    !");
    EXPECT_EQ(headless::attr_at(24, 0), 0x07);
    EXPECT_EQ(headless::attr_at(24, 4), 0x47);
    // Writing the very last cell does not scroll; the next character does.
    write("\x1B[25;80HZ");
    EXPECT_EQ(text_at(0), "second");
    write("z");
    // The second scroll pushes "second" off the top, and the empty row below it becomes row 0.
    EXPECT_EQ(text_at(0), "");
    EXPECT_EQ(headless::char_at(23, 79), 'Z');
    EXPECT_EQ(headless::char_at(24, 0), 'z');
}

TEST_F(Ansi, SequencesCutBetweenWritesGoOn) {
    const std::string whole = "\x1B[1;33;44mAB\x1B[3;7HC\x1B[6n";
    // The cut reaches each place inside the string, including between ESC and "[" and in the
    // middle of a number, so parser state has to survive from one write to the next.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SetUp();
        write(whole.substr(0, cut));
        const std::string first = answer();
        write(whole.substr(cut));
        EXPECT_EQ(headless::char_at(0, 1), 'B') << cut;
        EXPECT_EQ(headless::attr_at(0, 1), 0x1E) << cut;
        EXPECT_EQ(headless::char_at(2, 6), 'C') << cut;
        // The final "n" is in the second part at every cut, so the first answer should be empty;
        // joining the two would expose an early or doubled reply. "C" at column 7 leaves the
        // cursor at 8.
        EXPECT_EQ(first + answer(), "\x1B[3;8R") << cut;
    }
}

TEST_F(Ansi, HugeParametersAndListsAreBounded) {
    std::string many = "\x1B[";
    for (int i = 0; i < 10000; ++i) many += "1;";
    many += "31mR";
    write(many);  // the first 16 kept: bright, and the colour lost with the rest
    EXPECT_EQ(headless::attr_at(0, 0), 0x0F);
    // These numbers fit no integer type, so they must be capped while being read, and the position
    // is then clamped to the last cell.
    write("\x1B[1000000000000000000000000000000;1000000000000000000000000000000HX");
    EXPECT_EQ(headless::char_at(24, 79), 'X');
    write("\x1B[0m\x1B[1000000000000000000000000000000AY");
    // "X" left a wrap pending in the last column. The move up cancels it, so "Y" lands in column
    // 79 of row 0 and not on a new row.
    EXPECT_EQ(headless::char_at(0, 79), 'Y');
    std::string digits = "\x1B[" + std::string(100000, '9') + "D";
    write(digits + "W");
    EXPECT_EQ(headless::char_at(0, 0), 'W');
}

TEST_F(Ansi, CursorReportAnswersTheFirstQueryOfAWrite) {
    write("\x1B[6n");
    EXPECT_EQ(answer(), "\x1B[1;1R");
    write("\x1B[12;34H\x1B[6n\x1B[H\x1B[6n");
    // The second query, made from the home position, gets no reply of its own.
    EXPECT_EQ(answer(), "\x1B[12;34R");
    write(std::string(80, 'x'));  // a wrap pending reports the last column
    write("\x1B[6n");
    // The column is held to 80 while the wrap is pending, not given as 81 or as the start of the
    // next row.
    EXPECT_EQ(answer(), "\x1B[1;80R");
    write("plain text");
    EXPECT_EQ(answer(), "");
    write("\x1B[5n\x1B[?6n\x1B[6;1n");  // other reports are not given
    EXPECT_EQ(answer(), "");
    std::string flood;
    for (int i = 0; i < 20; ++i) flood += "\x1B[6n";
    write(flood);
    // The pending wrap put "plain text" on the second row, and its ten letters leave the cursor at
    // column 11. Twenty queries in one write still yield a single reply.
    EXPECT_EQ(answer(), "\x1B[2;11R");
}

TEST_F(Ansi, EveryByteValueKeepsTheCursorOnTheScreen) {
    std::string every;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // As 97 does not divide 256, the pieces begin at different byte values from round to round.
    for (size_t cut = 0; cut < every.size(); cut += 97) {
        write(every.substr(cut, 97));
        ASSERT_GE(screen.row, 0);
        ASSERT_LT(screen.row, 25);
        ASSERT_GE(screen.col, 0);
        // Column 80 is allowed because it stands for the pending wrap; a row has no such extra
        // value.
        ASSERT_LE(screen.col, 80);
    }
}

}  // namespace
