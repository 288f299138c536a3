/*
 * Drives the terminal in its plain and ANSI forms and checks what reaches the modem, the screen
 * and the capture file. Most tests queue line data, then call run(), which queues the keys and a
 * closing Ctrl-X and blocks in terminal_mode() until that key is taken. The plain form shows seven
 * bits and sends scan codes; the ANSI form, chosen by VIRURI_TERMINAL, interprets escape
 * sequences, answers cursor reports and keeps its screen in call_screen between visits. Rows and
 * columns read from the screen count from 0, those inside escape sequences from 1.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "call_fixture.h"
#include "calls/call_screen.h"
#include "calls/calls.h"
#include "calls/terminal_keys.h"
#include "host_files.h"
#include "platform/line/line_record.h"
#include "temp_dir.h"

namespace {

using calls_test::CallFixture;
using calls_test::trimmed;

class Terminal : public CallFixture {
protected:
    // Types keys at once, leaves with Ctrl-X once the line has been quiet for a while.
    void run(const std::string& keys, int64_t leave_at_ms = 5000) {
        // leave_at_ms is a time on the headless clock, not a delay. A second run in one test has
        // to add now_ms(), and line data must have had time to arrive by then.
        headless::type(keys);
        headless::type_at(leave_at_ms, "\x18");
        terminal_mode();
    }
};

// Expected bytes are a std::string because an extended key starts with a NUL, which would end a C
// string; such cases need an explicit length.
struct KeyCase {
    const char* name;
    std::string keys;
    bool echo;
    std::string sent;
    std::string row1;  // what the screen shows below the header
};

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
        SetUp();
        // Set after SetUp, which installs fresh settings.
        line_params.echo_on = c.echo ? 1 : 0;
        run(c.keys);
        EXPECT_EQ(sent_bytes(), c.sent) << c.name;
        // In "hi\rx" the x lands on the next row, so row 1 holds just "hi". The echo of 0xC1 loses
        // its top bit, 0xC1 - 0x80 = 0x41, while the line still gets all eight.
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

    // On 80 columns the 200 characters fill rows 1 and 2 and 40 cells of row 3. They contain no
    // blanks, so trimming loses none of them.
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
    // These bytes include 0x18, the code of Ctrl-X. Coming from the line it must not leave the
    // terminal; if it did, the typed Ctrl-X would still be queued and keys_left() would not be 0.
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    modem().send(every_byte);
    run("", 30000);
    EXPECT_EQ(trimmed(headless::row_text(0)), "Press Ctrl-X to Return to menu");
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
        unsetenv("VIRURI_TERMINAL");
        // A test may have opened a capture, which is state outside the fixture.
        pc::line_record::reset();
        Terminal::TearDown();
    }
};

TEST_F(AnsiTerminal, FarEndDrawsColoursAndPcCharactersAnywhere) {
    line_params.echo_on = 0;
    // ESC[2J also homes the cursor, so the text replaces the header on row 0. Bold red is PC
    // colour 4 plus 8 for bright, 0x0C; after the reset, column 8 is back at 0x07.
    modem().send("\x1B[2J\x1B[1;31mRED BBS\x1B[0m \xB0\xB1\xB2\xDB\xC9\xCD\xBB");
    run("", 30000);
    EXPECT_EQ(trimmed(headless::row_text(0)), "RED BBS \xB0\xB1\xB2\xDB\xC9\xCD\xBB");
    EXPECT_EQ(headless::attr_at(0, 0), 0x0C);
    EXPECT_EQ(headless::attr_at(0, 8), 0x07);
    EXPECT_EQ(sent_bytes(), "");
}

TEST_F(AnsiTerminal, CursorReportGoesBackOnTheLine) {
    line_params.echo_on = 0;
    // "hi" moves the cursor from column 20 to 22, and the answer gives the position after it.
    modem().send("\x1B[10;20Hhi\x1B[6n");
    run("", 30000);
    EXPECT_EQ(sent_bytes(), "\x1B[10;22R");
}

TEST_F(AnsiTerminal, FloodOfReportRequestsIsAnsweredFarLessThanItCosts) {
    line_params.echo_on = 0;
    std::string flood;
    // A request has 4 bytes and the shortest answer 6, so replying to all 5000 would send at least
    // 30000 bytes for 20000 received. The limit checked below is 5000.
    for (int i = 0; i < 5000; ++i) flood += "\x1B[6n";
    modem().send(flood);
    run("", 600000);
    const std::string answers = sent_bytes();
    EXPECT_FALSE(answers.empty());
    EXPECT_LE(answers.size() * 4, flood.size());
}

TEST_F(AnsiTerminal, FirstReportAfterAFloodAndAPauseIsAnswered) {
    line_params.echo_on = 0;
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += "\x1B[6n";
    modem().send(flood);
    modem().send_at(3000, "\x1B[9;9H\x1B[6n");  // a question after the line was quiet
    run("", 6000);
    const std::string answers = sent_bytes();
    EXPECT_LE(answers.size() * 4, flood.size() + 64);
    // The last six bytes must be the answer to the late request: the limit on answers has to
    // recover once the line is quiet, or a real question after a flood would go unanswered.
    EXPECT_EQ(answers.substr(answers.size() - 6), "\x1B[9;9R");
}

TEST_F(AnsiTerminal, ReportsNeverSendMoreThanTheRequestsBrought) {
    line_params.echo_on = 0;
    // One request per read, as a slow line brings them: each is shorter than its answer.
    constexpr int REQUESTS = 500;
    // The requests come 10 ms apart over five seconds, so a limit applied within a single read
    // would not hold them back. Answering all would take 3000 bytes; the bound is 500 * 4 + 64 =
    // 2064.
    for (int i = 0; i < REQUESTS; ++i) modem().send_at(10 * i, "\x1B[6n");
    run("", 30000);
    const std::string answers = sent_bytes();
    EXPECT_GT(answers.size(), 100u);
    EXPECT_LE(answers.size(), REQUESTS * 4u + 64u);
    EXPECT_EQ(answers.substr(0, 6), "\x1B[2;1R");
}

TEST_F(AnsiTerminal, LocalEchoGoesThroughTheScreen) {
    line_params.echo_on = 1;
    // The escape sequences are typed here, not received. They go out unchanged and also style the
    // echo: bold on the default colour 0x07 gives 0x0F for the D.
    run("ab\rc\x1B[1mD\x1B[6n");
    EXPECT_EQ(sent_bytes(), "ab\r\nc\x1B[1mD\x1B[6n");  // a typed report request is not answered
    EXPECT_EQ(trimmed(headless::row_text(1)), "ab");
    EXPECT_EQ(trimmed(headless::row_text(2)), "cD");
    EXPECT_EQ(headless::attr_at(2, 1), 0x0F);
}

TEST_F(AnsiTerminal, ScreenAndCutSequenceSurviveTheCallMenu) {
    line_params.echo_on = 0;
    // Leaves three things pending: bright yellow as the colour, a cursor saved just after "kept",
    // and ESC[44 without its final letter.
    modem().send("\x1B[5;1H\x1B[1;33mkept\x1B[s\x1B[10;10H\x1B[44");
    run("", 5000);
    con_clear_screen();  // the call menu draws over the text screen
    con_puts("the call menu");
    // The m completes ESC[44m, so " text" is drawn on blue from column 10; ESC[u then returns to
    // the saved place for the X. Blue background 0x10 plus bright yellow 0x0E gives 0x1E.
    modem().send("m text\x1B[uX");  // arrived while away: drawn after the kept screen
    headless::type_at(headless::now_ms() + 5000, "\x18");
    terminal_mode();
    EXPECT_EQ(trimmed(headless::row_text(0)), "Press Ctrl-X to Return to menu");
    EXPECT_EQ(trimmed(headless::row_text(4)), "keptX");
    EXPECT_EQ(headless::attr_at(4, 4), 0x1E);  // the saved cursor and the colours kept
    EXPECT_EQ(trimmed(headless::row_text(9)), "          text");
    EXPECT_EQ(headless::attr_at(9, 10), 0x1E);  // the cut ESC[44 finished after the return
    reset_call_screen();                        // a new call starts afresh
    run("", headless::now_ms() + 5000);
    EXPECT_EQ(trimmed(headless::row_text(4)), "");
}

TEST_F(AnsiTerminal, KeysGoOutAsTheBbsSequences) {
    line_params.echo_on = 1;
    struct BbsKeyCase {
        uint8_t scan_code;
        std::string sent;
    };
    // clang-format off
    const BbsKeyCase cases[] = {
        {72, "\x1B[A"}, {80, "\x1B[B"}, {77, "\x1B[C"}, {75, "\x1B[D"}, {71, "\x1B[H"},
        {79, "\x1B[K"}, {73, "\x1B[V"}, {81, "\x1B[U"}, {82, "\x1B[@"}, {83, "\x7F"},
        {59, "\x1BOP"}, {63, "\x1BOt"}, {68, "\x1B[21~"}, {134, "\x1B[24~"}, {15, "\x1B[Z"},
        {32, "\x1B" "d"}, {45, "\x1B" "x"}, {119, ""},
    };
    // clang-format on
    for (const BbsKeyCase& c : cases) {
        SetUp();
        setenv("VIRURI_TERMINAL", "ansi", 1);
        line_params.echo_on = 1;
        // The backspace after each key marks the end of its output, so missing or surplus bytes
        // show up even for a key that sends nothing.
        run(headless::extended(c.scan_code) + "\b");
        EXPECT_EQ(sent_bytes(), c.sent + "\b") << int(c.scan_code);
        EXPECT_EQ(trimmed(headless::row_text(1)), "") << "keys are not echoed";
    }
}

TEST_F(AnsiTerminal, HostThatEchoesTurnsLocalEchoOffAndEnterIsCrAlone) {
    line_params.echo_on = 1;
    modem().echoes = true;
    headless::type("ab\r");
    headless::type_at(2000, "");
    modem().send_at(1000, "ab\r\n");  // the host's own echo
    static bool* echoes;
    echoes = &modem().echoes;
    con_idle_hook = [] {
        // Switches at 3 seconds, between the two typed lines: "ab" goes out with a bare CR and is
        // drawn by the host's copy, "c" gets CR LF and a local echo. Had both sides echoed "ab",
        // it would appear twice and push "c" further down.
        if (headless::now_ms() > 3000) *echoes = false;  // the host stops echoing (WONT ECHO)
    };
    headless::type_at(4000, "c\r");
    headless::type_at(6000, "\x18");
    terminal_mode();
    con_idle_hook = nullptr;
    EXPECT_EQ(sent_bytes(), "ab\rc\r\n");
    EXPECT_EQ(trimmed(headless::row_text(1)), "ab");
    EXPECT_EQ(trimmed(headless::row_text(2)), "c");
}

TEST_F(Terminal, PlainTerminalIgnoresTheHostsEchoAndSendsScanCodes) {
    line_params.echo_on = 1;
    modem().echoes = true;
    run("a\r" + headless::extended(72));
    EXPECT_EQ(sent_bytes(), std::string("a\r\n\0H", 5));
    EXPECT_EQ(trimmed(headless::row_text(1)), "a");
}

TEST_F(AnsiTerminal, EveryReportOfOneReadIsAnsweredInOrder) {
    line_params.echo_on = 0;
    // Each answer must hold the cursor as it was when its request was met, not where the read
    // ended. The three answers take 20 bytes for 12 bytes of requests, so the limit on answers has
    // to leave room for a short burst.
    modem().send("\x1B[3;4H\x1B[6nab\x1B[6n\x1B[25;80H\x1B[6n");
    run("", 30000);
    EXPECT_EQ(sent_bytes(), "\x1B[3;4R\x1B[3;6R\x1B[25;80R");
}

TEST_F(AnsiTerminal, ScrollbackViewShowsWhatScrolledOffWhileTheHostGoesOn) {
    line_params.echo_on = 0;
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
    modem().send(lines);
    static std::string seen_top;
    seen_top.clear();
    headless::type_at(5000, headless::extended(SCAN_ALT_B));  // open: one page back
    headless::type_at(6000, headless::extended(73));          // PgUp
    modem().send_at(6500, "more 1\r\nmore 2\r\n");            // while the view is open
    con_idle_hook = [] {
        // Taken between the new lines at 6500 and the Esc at 8000, while the view is still open.
        if (headless::now_ms() > 7000 && seen_top.empty()) seen_top = headless::row_text(0);
    };
    headless::type_at(8000, "\x1B");  // Esc leaves the view
    headless::type_at(9000, "\x18");
    terminal_mode();
    con_idle_hook = nullptr;
    // The header, 300 lines and the empty row after them: 277 rows scrolled off, the live top
    // "line 276"; two pages back shows "line 228" on top, and the two rows that scrolled
    // meanwhile keep the view where it was.
    EXPECT_EQ(trimmed(seen_top), "line 228");
    EXPECT_EQ(trimmed(headless::row_text(22)), "more 1");
    EXPECT_EQ(trimmed(headless::row_text(23)), "more 2");
    // The 277 rows that had scrolled off plus the two pushed out while the view was open.
    EXPECT_EQ(call_screen.history.count, 279);
}

TEST_F(AnsiTerminal, SequenceCutByTheEndOfTheCallLeavesNoCarrierReadable) {
    line_params.echo_on = 0;
    // The sequence stops before its final letter. If it stayed open across the line break, the N
    // of "NO CARRIER" would be taken as that letter and vanish from the screen.
    modem().send("\x1B[1;3");
    modem().send_at(2000, "\r\nNO CARRIER\r\n");  // what the modem says as the call ends
    run("", 30000);
    EXPECT_EQ(trimmed(headless::row_text(2)), "NO CARRIER");
}

TEST_F(AnsiTerminal, CaptureHoldsEveryByteAsReceived) {
    TempDir dir("capture");
    const std::string path = (dir.path() / "call.cap").string();
    // Existing content shows that the capture appends instead of truncating.
    write_host(path, "earlier\n");
    std::string reason;
    ASSERT_TRUE(pc::line_record::open_capture(path.c_str(), reason)) << reason;
    line_params.echo_on = 1;
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    modem().send(every_byte + every_byte);
    // The typed keys are echoed on the screen but must stay out of the capture, which holds
    // received bytes alone.
    run("typed", 30000);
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
    // Done before reading the file back, and needed here because the plain fixture's TearDown does
    // not reset the line record.
    pc::line_record::reset();
    EXPECT_EQ(read_host(path), "\xC1\x1B[2Jplain");
    EXPECT_EQ(trimmed(headless::row_text(1)), "A [2Jplain");  // seven bits, no emulation
}

}  // namespace
