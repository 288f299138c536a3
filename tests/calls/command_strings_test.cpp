#include "calls/command_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call_fixture.h"
#include "serial/line_io.h"

namespace {

using calls_test::CallFixture;

class ModemSend : public CallFixture {};

struct SendCase {
    const char* text;
    std::string bytes;  // what reaches the modem
};

TEST_F(ModemSend, EscapesAndCapitalsBecomeTheseBytes) {
    const SendCase cases[] = {
        {"~+++~ATD", "+++ATD"},
        {"atdt 555-1234", "ATDT 555-1234"},
        {"ATH|ATS0=0|", "ATH\rATS0=0\r"},
        {"^a", "A"},
        {"^~", "^"},
        {"^|", "\\"},
        {"^^", ">"},
        {"AT^", "AT"},  // a caret at the end is ignored
        {"^", ""},
        {"", ""},
        {"%C 0,H|", "%C 0,H\r"},
        {"\x80\xE9{}", "\x80\xE9{}"},  // codes from 128 and non-letters unchanged
    };
    for (const SendCase& c : cases) {
        modem().clear_sent();
        modem_send(c.text);
        EXPECT_EQ(sent_bytes(), c.bytes) << "command \"" << c.text << "\"";
    }
}

TEST_F(ModemSend, HayesDialPrefixWaitsASecondAroundTheEscape) {
    const int64_t start = headless::now_ms();
    modem_send("~+++~ATD");
    const auto& bytes = sent();
    ASSERT_EQ(bytes.size(), 6u);
    // A second of silence, "+++", a second of silence, "ATD".
    EXPECT_EQ(sent_bytes(), "+++ATD");
    EXPECT_GE(bytes[0].at_ms - start, 900);
    EXPECT_LE(bytes[0].at_ms - start, 1100);
    EXPECT_LE(bytes[2].at_ms - bytes[0].at_ms, 100);
    EXPECT_GE(bytes[3].at_ms - bytes[2].at_ms, 900);
    EXPECT_LE(bytes[3].at_ms - bytes[2].at_ms, 1100);
    EXPECT_LE(bytes[5].at_ms - bytes[3].at_ms, 100);
}

TEST_F(ModemSend, ShiftedTildeMakesNoPause) {
    const int64_t start = headless::now_ms();
    modem_send("^~^~");
    ASSERT_EQ(sent_bytes(), "^^");
    EXPECT_LT(sent().back().at_ms - start, 100);
}

struct EchoCase {
    const char* text;
    int waiting_before;
    int left_after;
};

TEST_F(ModemSend, EachStepSwallowsUpToTenWaitingBytes) {
    // clang-format off
    const EchoCase cases[] = {
        {"", 15, 15},    // nothing sent, nothing read
        {"A", 15, 5},
        {"AB", 15, 0},
        {"~", 12, 2},    // the pause is a step too
        {"^a", 12, 2},   // a shifted character is one step
    };
    // clang-format on
    for (const EchoCase& c : cases) {
        com_reset_input();
        modem().send(std::string(static_cast<size_t>(c.waiting_before), 'e'));
        // Let the bytes arrive before the command is sent.
        for (int i = 0; i < 5 && ring_buffer.count.load() < c.waiting_before; ++i) wait_seconds(1);
        ASSERT_EQ(ring_buffer.count.load(), c.waiting_before);
        modem_send(c.text);
        uint8_t rest[64];
        EXPECT_EQ(com_read(rest, sizeof(rest)), c.left_after) << "command \"" << c.text << "\"";
    }
}

}  // namespace
