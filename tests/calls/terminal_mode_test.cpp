/*
 * Drives terminal_mode() on a headless console against a simulated modem, then checks the bytes
 * sent, the screen and the capture file. The call runs until a Ctrl-X key arrives, so keys,
 * incoming bytes and that Ctrl-X are queued on the simulated clock beforehand and results are read
 * after it returns. Echo, the VIRURI_TERMINAL variable and the line recorder live outside the test
 * objects: tests set echo before the call, and the ANSI fixture clears the other two afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "call_fixture.h"
#include "calls/calls.h"
#include "host_files.h"
#include "platform/line_record.h"
#include "temp_dir.h"

namespace {

using calls_test::CallFixture;
using calls_test::trimmed;

class Terminal : public CallFixture {
protected:
    // Types keys at once, leaves with Ctrl-X once the line has been quiet for a while.
    void run(const std::string& keys, int64_t leave_at_ms = 5000) {
        headless::type(keys);
        // leave_at_ms is a time on the headless clock, not a delay after the keys, so a second
        // session in one test has to add now_ms() itself.
        headless::type_at(leave_at_ms, "\x18");
        terminal_mode();
    }
};

struct KeyCase {
    const char* name;
    std::string keys;
    bool echo;
    std::string sent;
    std::string row1;  // what the screen shows below the header
};

// In the last row 0xC1 goes out whole, while its echo is masked to 0x41, 'A'. The extended key is
// a zero byte and then scan code 72, 'H', so its expected string needs an explicit length to hold
// the leading zero.
TEST_F(Terminal, KeysGoOutAndEchoOnlyWhenAsked) {
    // clang-format off
    const KeyCase cases[] = {
        {"echo off, letters", "ab", false, "ab", ""},
        {"echo off, Enter", "a\r", false, "a\r", ""},
        {"echo on, letters", "hi", true, "hi", "hi"},
        {"echo on, Enter adds a line feed", "hi\rx", true, "hi\r\nx", "hi"},
        {"Ctrl-C is sent like any key", "\x03z", false, "\x03z", ""},
        {"extended key goes out as two bytes", headless::extended(72), false,
         std::string("\0H", 2), ""},
        {"eighth bit cleared in the echo", "\xC1", true, "\xC1", "A"},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        // A fresh fixture for each row keeps the sent bytes and screen of one case out of the next
        // comparison.
        SetUp();
        line_params.echo_on = c.echo ? 1 : 0;
        run(c.keys);
        EXPECT_EQ(sent_bytes(), c.sent) << c.name;
        EXPECT_EQ(trimmed(headless::row_text(1)), c.row1) << c.name;
        TearDown();
    }
}

TEST_F(Terminal, HeaderCtrlXAndCursor) {
    line_params.echo_on = 1;
    run("a\rb");
    EXPECT_EQ(trimmed(headless::row_text(0)), "Press Ctrl-X to Return to menu");
    EXPECT_EQ(headless::attr_at(0, 0), console.bright_attr);
    EXPECT_EQ(trimmed(headless::row_text(2)), "b");  // Enter moved to the next line
    EXPECT_EQ(sent_bytes(), "a\r\nb");               // Ctrl-X itself is not sent
    EXPECT_FALSE(headless::cursor_visible());
    EXPECT_EQ(headless::keys_left(), 0u);
}

TEST_F(Terminal, ReceivedBytesAreShownInOrderWithSevenBits) {
    line_params.echo_on = 0;
    std::string incoming;
    for (int i = 0; i < 200; ++i) incoming += static_cast<char>('a' + i % 26);
    incoming[0] = static_cast<char>(0xC1);  // shown as 'A'
    modem().send(incoming);
    run("", 30000);

    // From row 1 on, 200 letters fill two rows of 80 and 40 cells of a third. None is a space, so
    // trimming the rows loses nothing.
    std::string shown = trimmed(headless::row_text(1)) + trimmed(headless::row_text(2)) +
                        trimmed(headless::row_text(3));
    std::string expected = incoming;
    expected[0] = 'A';
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(sent_bytes(), "");
}

TEST_F(Terminal, AnyLineByteIsShownWithoutHarm) {
    line_params.echo_on = 1;
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    modem().send(every_byte);
    run("", 30000);
    EXPECT_EQ(trimmed(headless::row_text(0)), "Press Ctrl-X to Return to menu");
    // The received bytes include 0x18. Had that ended the session, the Ctrl-X typed at 30000 would
    // still be queued here.
    EXPECT_EQ(headless::keys_left(), 0u);
}

// VIRURI_TERMINAL=ansi for one test.
class AnsiTerminal : public Terminal {
protected:
    void SetUp() override {
        Terminal::SetUp();
        setenv("VIRURI_TERMINAL", "ansi", 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; left set, it would reach the plain
        // Terminal tests that run later.
        unsetenv("VIRURI_TERMINAL");
        pc::line_record::reset();
        Terminal::TearDown();
    }
};

TEST_F(AnsiTerminal, FarEndDrawsColoursAndPcCharactersAnywhere) {
    line_params.echo_on = 0;
    modem().send("\x1B[2J\x1B[1;31mRED BBS\x1B[0m \xB0\xB1\xB2\xDB\xC9\xCD\xBB");
    run("", 30000);
    // Clearing the screen also homes the cursor, so the text replaces the header on row 0. "RED
    // BBS " takes columns 0 to 7, which puts the first character after the colour reset at column
    // 8.
    EXPECT_EQ(trimmed(headless::row_text(0)), "RED BBS \xB0\xB1\xB2\xDB\xC9\xCD\xBB");
    EXPECT_EQ(headless::attr_at(0, 0), 0x0C);
    EXPECT_EQ(headless::attr_at(0, 8), 0x07);
    EXPECT_EQ(sent_bytes(), "");
}

TEST_F(AnsiTerminal, CursorReportGoesBackOnTheLine) {
    line_params.echo_on = 0;
    modem().send("\x1B[10;20Hhi\x1B[6n");
    run("", 30000);
    // Column 20 plus the two letters of "hi" gives 22, counted from 1 as in the request.
    EXPECT_EQ(sent_bytes(), "\x1B[10;22R");
}

TEST_F(AnsiTerminal, FloodOfReportRequestsIsAnsweredFarLessThanItCosts) {
    line_params.echo_on = 0;
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += "\x1B[6n";
    modem().send(flood);
    run("", 600000);
    const std::string answers = sent_bytes();
    EXPECT_FALSE(answers.empty());
    // The flood is 20000 bytes, so at most 5000 may go back; requests that arrive together must
    // share an answer.
    EXPECT_LE(answers.size() * 4, flood.size());
}

TEST_F(AnsiTerminal, ReportsNeverSendMoreThanTheRequestsBrought) {
    line_params.echo_on = 0;
    // One request per read, as a slow line brings them: each is shorter than its answer.
    constexpr int REQUESTS = 500;
    for (int i = 0; i < REQUESTS; ++i) modem().send_at(10 * i, "\x1B[6n");
    run("", 30000);
    const std::string answers = sent_bytes();
    EXPECT_GT(answers.size(), 100u);
    // Answering all 500 four-byte requests with six bytes each would send 3000 bytes. The limit is
    // 2064, so some must go unanswered even when each is read alone.
    EXPECT_LE(answers.size(), REQUESTS * 4u + 64u);
    EXPECT_EQ(answers.substr(0, 6), "\x1B[2;1R");
}

TEST_F(AnsiTerminal, LocalEchoGoesThroughTheScreen) {
    line_params.echo_on = 1;
    run("ab\rc\x1B[1mD\x1B[6n");
    EXPECT_EQ(sent_bytes(), "ab\r\nc\x1B[1mD\x1B[6n");  // a typed report request is not answered
    EXPECT_EQ(trimmed(headless::row_text(1)), "ab");
    EXPECT_EQ(trimmed(headless::row_text(2)), "cD");
    EXPECT_EQ(headless::attr_at(2, 1), 0x0F);
}

TEST_F(AnsiTerminal, SequenceCutByCtrlXLeavesNothingBehind) {
    line_params.echo_on = 0;
    modem().send("\x1B[5;1H\x1B[44");
    run("", 5000);
    modem().send("m text");
    headless::type_at(headless::now_ms() + 5000, "\x18");
    terminal_mode();
    EXPECT_EQ(trimmed(headless::row_text(0)), "Press Ctrl-X to Return to menu");
    // Had the unfinished "44" survived into the second session, the "m" would complete it as a
    // blue background and vanish from the row. The row and attribute also show that the earlier
    // cursor move is gone.
    EXPECT_EQ(trimmed(headless::row_text(1)), "m text");
    EXPECT_EQ(headless::attr_at(1, 0), 0x07);
}

TEST_F(AnsiTerminal, SequenceCutByTheEndOfTheCallLeavesNoCarrierReadable) {
    line_params.echo_on = 0;
    modem().send("\x1B[1;3");
    modem().send_at(2000, "\r\nNO CARRIER\r\n");  // what the modem says as the call ends
    run("", 30000);
    // The CR has to end the cut sequence; otherwise the "N" would be taken as its final byte and
    // the row would read "O CARRIER".
    EXPECT_EQ(trimmed(headless::row_text(2)), "NO CARRIER");
}

TEST_F(AnsiTerminal, CaptureHoldsEveryByteAsReceived) {
    TempDir dir("capture");
    const std::string path = (dir.path() / "call.cap").string();
    write_host(path, "earlier\n");
    std::string reason;
    ASSERT_TRUE(pc::line_record::open_capture(path.c_str(), reason)) << reason;
    line_params.echo_on = 1;
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    modem().send(every_byte + every_byte);
    run("typed", 30000);
    // The file is appended to, and the echoed "typed" is absent: the capture holds what the line
    // brought, not what the screen showed.
    EXPECT_EQ(read_host(path), "earlier\n" + every_byte + every_byte);
}

TEST_F(Terminal, PlainTerminalCapturesAllEightBits) {
    TempDir dir("capture");
    const std::string path = (dir.path() / "plain.cap").string();
    std::string reason;
    ASSERT_TRUE(pc::line_record::open_capture(path.c_str(), reason)) << reason;
    line_params.echo_on = 0;
    modem().send("\xC1\x1B[2Jplain");
    run("", 30000);
    pc::line_record::reset();
    EXPECT_EQ(read_host(path), "\xC1\x1B[2Jplain");
    EXPECT_EQ(trimmed(headless::row_text(1)), "A [2Jplain");  // seven bits, no emulation
}

}  // namespace
