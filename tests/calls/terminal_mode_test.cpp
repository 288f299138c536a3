#include <gtest/gtest.h>

#include <string>

#include "call_fixture.h"
#include "calls/calls.h"

namespace {

using calls_test::CallFixture;
using calls_test::trimmed;

class Terminal : public CallFixture {
protected:
    // Types keys at once, leaves with Ctrl-X once the line has been quiet for a while.
    void run(const std::string& keys, int64_t leave_at_ms = 5000) {
        headless::type(keys);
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
    EXPECT_EQ(headless::keys_left(), 0u);
}

}  // namespace
