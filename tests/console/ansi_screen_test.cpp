// The far end's ANSI screen: every sequence it knows, with what it draws and where it leaves
// the cursor; the bounds on parameters and positions; sequences cut between two writes; and
// the cursor-position report.
#include "console/ansi_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "platform/pc/video.h"

namespace {

// Each test feeds bytes to one AnsiScreen, through write as the host's bytes or through echo as
// typed ones, and then compares two things: the position kept in the screen and the cells and
// cursor of the headless display. SetUp blanks the display before it starts the screen at the top
// left, and the tests that loop over cases call it again for each one. Reports are read back with
// answer before the next write, because a write starts a new list of them. Rows and columns are
// 0-based in the checks but 1-based inside the sequences.
class Ansi : public SpineTest {
protected:
    AnsiScreen screen;

    void SetUp() override {
        SpineTest::SetUp();
        con_clear_screen();
        ansi_start(screen, 0, 0);
    }
    // Passes the string's own size, so a NUL byte in the middle reaches the parser instead of
    // ending the text.
    void write(const std::string& bytes) {
        ansi_write(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Draws on the same screen, cursor and attribute as write, but an unfinished sequence here is
    // kept apart from one the host has begun.
    void echo(const std::string& bytes) {
        ansi_echo(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Every report of the last write, in order.
    std::string answer() const {
        std::string all;
        for (int a = 0; a < screen.answer_count; ++a)
            all.append(screen.answers[a], screen.answer_lengths[a]);
        return all;
    }
};

struct Cell {
    int row, col;
    // The attribute is the PC's byte: letter colour in the low four bits, background in the next
    // three, blink on top. ANSI numbers red 1 and blue 4 where the PC has 4 and 1, so ESC[1;31;44m
    // gives 0x1C: blue 1 behind, red 4 plus 8 for bright.
    uint8_t ch, attr;
};

struct Case {
    const char* name;
    std::string bytes;
    int row, col;  // the cursor afterwards
    Cell cells[3];
};

// Fills the unused places of the three cells. A place left out would be zeroed and so demand a NUL
// with attribute 0 at the top left; the row of -1 makes the loop pass over it.
constexpr Cell NONE = {-1, 0, 0, 0};

// Some literals are split, as in "\x1B" "7", because a hex escape would otherwise swallow the
// digit or the letters a to f that follow. In the reverse case 1;33;41 is 0x4E; code 7 swaps the
// colours 6 and 4 but leaves the bright bit with the letter, giving 0x6C. In the extended colour
// case 38;5 takes one value and 48;2 takes three, so their 1, 5 and 7 must not act as bright,
// blink or reverse, and only the 32 counts.
TEST_F(Ansi, EverySequenceDrawsAndMovesAsThePcDriverDid) {
    // clang-format off
    const Case cases[] = {
        {"text and PC characters", "A\xB0\xDB", 0, 3, {{0, 0, 'A', 0x07}, {0, 1, 0xB0, 0x07}, {0, 2, 0xDB, 0x07}}},
        {"CR LF BS TAB", "ab\r\nc\bd\te", 1, 9, {{1, 0, 'd', 0x07}, {1, 8, 'e', 0x07}, NONE}},
        {"LF keeps the column", "abc\nd", 1, 4, {{1, 3, 'd', 0x07}, NONE, NONE}},
        {"NUL CAN SUB draw nothing", std::string("a\0\x18\x1A\x1B\x1B[Cb", 9), 0, 3, {{0, 1, ' ', 0x07}, {0, 2, 'b', 0x07}, NONE}},
        {"art's control bytes are glyphs", "\x01\x06\x0B\x0E\x17\x19\x1C\x1F", 0, 8, {{0, 0, 0x01, 0x07}, {0, 2, 0x0B, 0x07}, {0, 7, 0x1F, 0x07}}},
        {"form feed clears and homes", "\x1B[10;10H\x1B[44mab\x0C" "c", 0, 1, {{0, 0, 'c', 0x17}, {9, 9, ' ', 0x17}, {24, 79, ' ', 0x17}}},
        {"charset escapes are consumed whole", "\x1B(BA\x1B)0B\x1B=C\x1B>D\x1B#8E", 0, 5, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}, {0, 4, 'E', 0x07}}},
        {"OSC DCS APC PM strings are dropped", "\x1B]0;title\x07" "A\x1BPq#1\x1B\\B\x1B_apc\x1B\\C\x1B^pm\x1B\\D", 0, 4, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}, {0, 3, 'D', 0x07}}},
        {"wrap off overwrites the last column", "\x1B[?7l\x1B[1;79Habc\x1B[=7hde", 1, 1, {{0, 78, 'a', 0x07}, {0, 79, 'd', 0x07}, {1, 0, 'e', 0x07}}},
        {"wrap off with =7l, back with ?7h", "\x1B[=7l\x1B[1;80Hxy\x1B[?7hz!", 1, 1, {{0, 79, 'z', 0x07}, {1, 0, '!', 0x07}, NONE}},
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
        // Starts each case on a blank screen with attribute 0x07, so colours, a pending wrap or
        // half a sequence from the case before cannot leak in.
        SetUp();
        write(c.bytes);
        EXPECT_EQ(screen.row, c.row) << c.name;
        // The column may stand at 80 while a wrap is pending, as after the B written in the last
        // cell, whereas the display's cursor stays on column 79.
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

TEST_F(Ansi, EraseInDisplayAndLineUseTheCurrentAttribute) {
    struct EraseCase {
        const char* sequence;
        // A first cell above the last is an empty range: for ESC[3J, with 1 and 0, no cell may
        // change.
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
        // Row 11, column 41 is cell 10 * 80 + 40 = 840, and the move also drops the pending wrap.
        // The blue background is set after the filling, so an erased cell shows 0x17 and an
        // untouched one keeps 0x07. The cursor's own cell belongs to both the forward and the
        // backward erase.
        write(std::string("\x1B[11;41H\x1B[44m") + c.sequence);
        for (int cell = 0; cell < 25 * 80; ++cell) {
            const bool blank = cell >= c.first_blank && cell <= c.last_blank;
            const int row = cell / 80, col = cell % 80;
            ASSERT_EQ(headless::char_at(row, col), blank ? ' ' : '#') << c.sequence << " " << cell;
            ASSERT_EQ(headless::attr_at(row, col), blank ? 0x17 : 0x07)
                << c.sequence << " " << cell;
        }
        EXPECT_EQ(screen.row, c.homes ? 0 : 10) << c.sequence;
        EXPECT_EQ(screen.col, c.homes ? 0 : 40) << c.sequence;
    }
}

TEST_F(Ansi, BottomRowScrollsWithABlankNormalRow) {
    // The LF on the bottom row scrolls but keeps column 4, which is why the exclamation mark
    // stands after four blanks.
    write("\x1B[1;1Htop\x1B[2;1Hsecond\x1B[25;1H\x1B[41mlast\n!");
    EXPECT_EQ(text_at(0), "second");
    EXPECT_EQ(text_at(23), "last");
    EXPECT_EQ(text_at(24), "    !");
    // The row scrolled in is blank in 0x07 although red is the current background; only the
    // character written afterwards takes 0x47.
    EXPECT_EQ(headless::attr_at(24, 0), 0x07);
    EXPECT_EQ(headless::attr_at(24, 4), 0x47);
    // Writing the very last cell does not scroll; the next character does.
    write("\x1B[25;80HZ");
    EXPECT_EQ(text_at(0), "second");
    // The pending wrap is taken before the letter is drawn: the screen scrolls, Z moves up to row
    // 23 and z starts the new bottom row.
    write("z");
    EXPECT_EQ(text_at(0), "");
    EXPECT_EQ(headless::char_at(23, 79), 'Z');
    EXPECT_EQ(headless::char_at(24, 0), 'z');
}

TEST_F(Ansi, SequencesCutBetweenWritesGoOn) {
    const std::string whole = "\x1B[1;33;44mAB\x1B[3;7HC\x1B[6n";
    // Every cut from after the first byte to before the last is tried, so the parser must carry
    // its state over from any point, even from between two digits.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SetUp();
        write(whole.substr(0, cut));
        // Taken now because the next write replaces the answers. The closing n is always in the
        // second part, so anything found here is a report given too early and fails the comparison
        // below.
        const std::string first = answer();
        write(whole.substr(cut));
        EXPECT_EQ(headless::char_at(0, 1), 'B') << cut;
        EXPECT_EQ(headless::attr_at(0, 1), 0x1E) << cut;
        EXPECT_EQ(headless::char_at(2, 6), 'C') << cut;
        // C is drawn at 0-based column 6 and leaves the cursor at 7, which is reported as 8.
        EXPECT_EQ(first + answer(), "\x1B[3;8R") << cut;
    }
}

TEST_F(Ansi, HugeParametersAndListsAreBounded) {
    std::string many = "\x1B[";
    for (int i = 0; i < 10000; ++i) many += "1;";
    many += "31mR";
    write(many);  // the first 16 kept: bright, and the colour lost with the rest
    EXPECT_EQ(headless::attr_at(0, 0), 0x0F);
    // Numbers too long for an integer must still count as very large, so that the position is held
    // to the last cell rather than wrapping round to a small or negative one.
    write("\x1B[1000000000000000000000000000000;1000000000000000000000000000000HX");
    EXPECT_EQ(headless::char_at(24, 79), 'X');
    // The X left a wrap pending in the last column; moving up must not take it, so Y lands in
    // column 79 of the top row.
    write("\x1B[0m\x1B[1000000000000000000000000000000AY");
    EXPECT_EQ(headless::char_at(0, 79), 'Y');
    std::string digits = "\x1B[" + std::string(100000, '9') + "D";
    write(digits + "W");
    EXPECT_EQ(headless::char_at(0, 0), 'W');
}

TEST_F(Ansi, CursorReportsAnswerEveryQueryAtItsPlace) {
    write("\x1B[6n");
    EXPECT_EQ(answer(), "\x1B[1;1R");
    // Each query is answered with the cursor as it stands when the query is reached, not as it is
    // at the end of the write.
    write("\x1B[12;34H\x1B[6n\x1B[H\x1B[6nab\x1B[6n");
    EXPECT_EQ(answer(), "\x1B[12;34R\x1B[1;1R\x1B[1;3R");
    write("\x1B[H");
    write(std::string(80, 'x'));  // a wrap pending reports the last column
    write("\x1B[6n");
    EXPECT_EQ(answer(), "\x1B[1;80R");
    write("plain text");
    EXPECT_EQ(answer(), "");
    write("\x1B[5n\x1B[?6n\x1B[6;1n");  // other reports are not given
    EXPECT_EQ(answer(), "");
    std::string flood;
    for (int i = 0; i < 20; ++i) flood += "\x1B[6n";
    write(flood);
    std::string twenty;
    // The ten characters of "plain text" took the pending wrap to the second row, which leaves the
    // cursor at column 11.
    for (int i = 0; i < 20; ++i) twenty += "\x1B[2;11R";
    EXPECT_EQ(answer(), twenty);
    // Forty queries in one write; the twenty before were all kept.
    write(flood + flood);  // more than are kept: the first ANSI_MAX_ANSWERS
    EXPECT_EQ(screen.answer_count, ANSI_MAX_ANSWERS);
}

TEST_F(Ansi, TypedBytesNeverCutTheHostsSequence) {
    write("\x1B[5;5Hx\x1B[3");
    echo("1");  // typed while the host's ESC[3 waits for the rest: drawn as text
    // Completes the host's ESC[3 to ESC[31m: red, not the 1 typed in between.
    write("1mR");
    EXPECT_EQ(headless::char_at(4, 5), '1');
    EXPECT_EQ(headless::char_at(4, 6), 'R');
    EXPECT_EQ(headless::attr_at(4, 6), 0x04);
    echo("\x1B[");  // a typed sequence cut short waits on its own
    // If both sides shared one parser, this A would finish the typed ESC[ as a cursor-up and
    // nothing would be drawn.
    write("A");
    EXPECT_EQ(headless::char_at(4, 7), 'A');
    echo("1mB");
    EXPECT_EQ(headless::char_at(4, 8), 'B');
    // The typed ESC[1m adds bright to the red the host had set, 0x04 to 0x0C, since the attribute
    // is shared even though the parsing is not.
    EXPECT_EQ(headless::attr_at(4, 8), 0x0C);
}

TEST_F(Ansi, StringThatNeverEndsIsDroppedAtItsBound) {
    write("\x1B]" + std::string(ANSI_STRING_LIMIT - 2, 'o') + "X");
    EXPECT_EQ(headless::char_at(0, 0), ' ');  // still inside the string
    write(std::string(10, 'o') + "Y");
    // The bound falls within the ten extra letters, so the rest of them and the Y are drawn as
    // text from the top left.
    EXPECT_EQ(headless::char_at(0, 0), 'o');  // dropped at the bound: text again
    EXPECT_EQ(screen.host.parse, AnsiParser::Parse::text);
    write("\x1BPq" + std::string(100000, '#'));  // a DCS of any length costs nothing
    EXPECT_LT(screen.row, 25);
}

TEST_F(Ansi, IceColoursSwitchTheBlinkBit) {
    EXPECT_TRUE(pc::video::state().blink_enabled);
    write("\x1B[?33h\x1B[5;44mX");
    // Blink 0x80, blue background 0x10 and letter 7. The byte is the same in either mode; the
    // adapter's switch decides whether its top bit blinks or brightens the background.
    EXPECT_EQ(headless::attr_at(0, 0), 0x97);
    EXPECT_FALSE(pc::video::state().blink_enabled);
    // The switch holds for the whole display, so hiding the screen must give blinking back to
    // whatever is shown next, and showing it must bring its own choice back.
    ansi_hide(screen);
    EXPECT_TRUE(pc::video::state().blink_enabled);
    ansi_show(screen);
    EXPECT_FALSE(pc::video::state().blink_enabled);
    write("\x1B[?33l");
    EXPECT_TRUE(pc::video::state().blink_enabled);
}

TEST_F(Ansi, RowsScrolledOffTheTopGoToTheScrollback) {
    // Static, so that it outlives the fixture's screen, which keeps a pointer to it; it is cleared
    // because static storage also keeps its contents.
    static Scrollback history;
    scrollback_clear(history);
    screen.scrollback = &history;
    // Each LF on the bottom row pushes one row off the top, so the history fills up and must then
    // drop its oldest rows.
    for (int i = 0; i < SCROLLBACK_LINES + 30; ++i)
        write("\x1B[25;1Hline " + std::to_string(i) + "\n");
    EXPECT_EQ(scrollback_limit(history), SCROLLBACK_LINES);
    const uint8_t* newest = scrollback_row(history, 1);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(newest), 1), "l");
    // A cell takes two bytes, character then attribute, so byte 10 is the character of cell 5, the
    // first digit after "line ".
    EXPECT_EQ(newest[10], '2');  // "line 2029" spread over cells: l i n e _ 2 0 2 9
    EXPECT_EQ(scrollback_row(history, SCROLLBACK_LINES + 1), nullptr);
}

TEST_F(Ansi, EveryByteValueKeepsTheCursorOnTheScreen) {
    std::string every;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // 256 is not a multiple of 97, so the cuts fall on different byte values in each round and
    // split different sequences.
    for (size_t cut = 0; cut < every.size(); cut += 97) {
        write(every.substr(cut, 97));
        ASSERT_GE(screen.row, 0);
        ASSERT_LT(screen.row, 25);
        ASSERT_GE(screen.col, 0);
        // 80 is allowed: it is the last column with a wrap pending.
        ASSERT_LE(screen.col, 80);
    }
}

}  // namespace
