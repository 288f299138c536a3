/*
 * Runs dialing, answering, hanging up and the call menu against a simulated modem and checks the
 * bytes sent, the notices shown and the call state left behind. The operations block until a key
 * ends them, so a test first queues its keys and line events with their times, then calls the
 * operation, then reads the results. Notices come from the fixture's recorder through seen(),
 * while line_params.call_active and tx_pacing are program globals read directly. A test that
 * installs its own idle hook gives up the recorder.
 */
#include "calls/calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "call_fixture.h"

namespace {

using calls_test::CallFixture;
using calls_test::Seen;
using calls_test::seen;

constexpr int64_t LATE_ENTER_MS = 120000;  // well after any countdown has ended

// The seconds shown by the countdown notices that begin with prefix, in order.
std::vector<int> countdown_values(const std::string& prefix) {
    std::vector<int> values;
    for (const Seen& s : seen()) {
        // A notice equal to the bare prefix is skipped as well, so rest has at least one character
        // and atoi below gets digits.
        if (s.notice.size() <= prefix.size() || s.notice.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = s.notice.substr(prefix.size());
        if (rest.find_first_not_of("0123456789") != std::string::npos) continue;
        const int value = std::atoi(rest.c_str());
        // The recorder also adds an entry when the pacing, the call state or the menu changes
        // under the same notice, so repeats of one number are folded into one value.
        if (values.empty() || values.back() != value) values.push_back(value);
    }
    return values;
}

// Both ends are included: last = 33 gives 35, 34, 33, and a last above 35 gives an empty list.
std::vector<int> from_35_down_to(int last) {
    std::vector<int> values;
    for (int v = 35; v >= last; --v) values.push_back(v);
    return values;
}

bool notice_seen(const std::string& text) {
    for (const Seen& s : seen())
        if (s.notice == text) return true;
    return false;
}

// When DTR first went down, -1 when it never did.
int64_t first_dtr_drop() {
    // Each change pairs a time in milliseconds with the new DTR level, so the first false is the
    // first drop.
    for (const auto& change : headless::remote(1).dtr_changes())
        if (!change.second) return change.first;
    return -1;
}

class Countdown : public CallFixture {};

constexpr int64_t ABORT_KEY_MS = 10000;  // a few seconds into the countdown

struct CountdownCase {
    const char* name;
    void (*operation)();
    bool abort_key;
    const char* prefix;        // the countdown notice before its number
    const char* final_notice;  // the catalogue message with the Enter prompt
    const char* sent;          // everything the modem received
};

// The idle hook sees each countdown notice at the abort-key test that follows it; the last
// one ("0") is followed by the message instead, one second later.
TEST_F(Countdown, EndsWithItsMessageAndThePacingOff) {
    // An aborted dial sends one more carriage return to the modem than an unanswered one; an
    // aborted answer sends nothing extra.
    const CountdownCase cases[] = {
        {"dial, no answer", dial_number, false, "Dialing.5551234...",
         "Remote phone did not answer.  Press <Enter>", "+++ATD5551234\r"},
        {"dial, abort key", dial_number, true, "Dialing.5551234...",
         "Dialing aborted.  Press <Enter>", "+++ATD5551234\r\r"},
        {"answer, no call", answer_call, false, "Waiting for modem to answer phone....",
         "Could not answer phone.  Press <Enter>", "+++ATS0=1\r"},
        {"answer, abort key", answer_call, true, "Waiting for modem to answer phone....",
         "Answering aborted.  Press <Enter>", "+++ATS0=1\r"},
    };
    for (const CountdownCase& c : cases) {
        // The test framework has already called SetUp once. Calling it again gives every case a
        // fresh program and an empty list of notices, and puts back the idle hook that TearDown
        // removed.
        SetUp();
        if (c.abort_key) headless::type_at(ABORT_KEY_MS, "\x03");  // Ctrl-C
        headless::type_at(LATE_ENTER_MS, "\r");
        c.operation();

        const std::vector<int> shown = countdown_values(c.prefix);
        // This has to stop the test, since back() on an empty vector below is undefined.
        ASSERT_FALSE(shown.empty()) << c.name;
        if (c.abort_key) {
            EXPECT_EQ(shown, from_35_down_to(shown.back())) << c.name;
            // Ten seconds in, at about one step a second, the number is still around 25, so 20
            // leaves some slack.
            EXPECT_GT(shown.back(), 20) << c.name << ": the key is taken at the next second";
        } else {
            EXPECT_EQ(shown, from_35_down_to(1)) << c.name;
        }
        EXPECT_TRUE(notice_seen(c.final_notice)) << c.name << "\n" << headless::screen_dump();
        EXPECT_EQ(sent_bytes(), c.sent) << c.name;
        EXPECT_EQ(tx_pacing, 0) << c.name;
        EXPECT_EQ(line_params.call_active, 0) << c.name;
        // The Enter queued for 120 seconds has to be used up by the final message, and so has the
        // Ctrl-C where there is one.
        EXPECT_EQ(headless::keys_left(), 0u) << c.name;
        for (const Seen& s : seen()) {
            if (s.notice.compare(0, std::string(c.prefix).size(), c.prefix) == 0) {
                EXPECT_EQ(s.pacing, 15000) << c.name << ": pacing during the countdown";
            }
        }
        TearDown();
    }
}

TEST_F(Countdown, StepsOncePerSecondDownToZero) {
    headless::type_at(LATE_ENTER_MS, "\r");
    dial_number();
    const std::string prefix = "Dialing.5551234...";
    std::vector<int64_t> times;  // when each second's notice was first seen, then the message
    // -1 is no countdown value, so the first notice always counts as a change.
    int last = -1;
    for (const Seen& s : seen()) {
        if (s.notice.size() > prefix.size() && s.notice.compare(0, prefix.size(), prefix) == 0) {
            const int value = std::atoi(s.notice.c_str() + prefix.size());
            if (value != last) times.push_back(s.at_ms);
            last = value;
        } else if (s.notice == "Remote phone did not answer.  Press <Enter>") {
            times.push_back(s.at_ms);
            break;
        }
    }
    // The loop below needs at least two times; the exact count also proves that no second was
    // skipped.
    ASSERT_EQ(times.size(), 36u);  // 35 to 1, then one more second (0) before the message
    for (size_t i = 1; i < times.size(); ++i) {
        // The margins allow for the clock's granularity and for the work done between two polls.
        EXPECT_GE(times[i] - times[i - 1], 900) << "step " << i;
        EXPECT_LE(times[i] - times[i - 1], 1200) << "step " << i;
    }
}

TEST_F(Countdown, NumberIsSentExactlyAsTyped) {
    // The number holds characters that modem_send treats as escapes. Sent that way, "9,|~^abc"
    // would become "9,", a carriage return, a pause and "ABC"; the dialed number must bypass that
    // translation.
    copy_bounded(settings_record.phone_number, "9,|~^abc", sizeof(settings_record.phone_number));
    headless::type_at(LATE_ENTER_MS, "\r");
    dial_number();
    EXPECT_EQ(sent_bytes(), "+++ATD9,|~^abc\r");
}

TEST_F(Countdown, LongestNumberFitsTheNotice) {
    // With 30 digits the notice is 8 + 30 + 3 + 2 = 43 characters. If the number or the notice
    // were cut, the prefix would not match and the list would be empty.
    const std::string number(30, '7');
    copy_bounded(settings_record.phone_number, number.c_str(),
                 sizeof(settings_record.phone_number));
    headless::type_at(ABORT_KEY_MS, "\x03");
    headless::type_at(LATE_ENTER_MS, "\r");
    dial_number();
    const std::vector<int> shown = countdown_values("Dialing." + number + "...");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 35);
}

class Connect : public CallFixture {};

TEST_F(Connect, CarrierAlreadyPresentOpensTheCallMenuAtOnce) {
    modem().set_carrier(true);
    headless::type_at(30000, "0\r");  // "Return to VIRURI Main Menu"
    dial_number();

    // One recorded moment must show all three together: the call has to be marked active and the
    // pacing switched off before the menu waits for a key, not after it returns.
    EXPECT_TRUE(calls_test::any_seen(
        [](const Seen& s) { return s.call_menu_shown && s.call_active == 1 && s.pacing == 0; }));
    EXPECT_EQ(countdown_values("Dialing.5551234..."), std::vector<int>{});
    EXPECT_EQ(line_params.call_active, 1);
    EXPECT_EQ(tx_pacing, 0);
    EXPECT_EQ(sent_bytes(), "+++ATD5551234\r");
}

TEST_F(Connect, DialWithACallUpHangsUpFirst) {
    line_params.call_active = 1;
    modem().set_carrier(true);
    headless::type_at(30000, "0\r");
    dial_number();

    // The hang-up clears call_active and the new connection sets it again, which is why it ends as
    // 1 here.
    EXPECT_EQ(sent_bytes(), "+++ATH\rATS0=0\r+++ATD5551234\r");
    const int64_t drop = first_dtr_drop();
    ASSERT_GE(drop, 0) << "DTR never dropped";
    // DTR has to fall no later than the first "+" of the hang-up sequence.
    EXPECT_LE(drop, sent().front().at_ms);
    EXPECT_EQ(line_params.call_active, 1);
}

TEST_F(Connect, AnsweringLeavesCallActiveAsItWas) {
    // The braces keep both values int16_t, as the list needs a single element type.
    for (int16_t before : {int16_t{0}, int16_t{1}}) {
        SetUp();
        line_params.call_active = before;
        modem().set_carrier(true);
        headless::type_at(30000, "0\r");
        answer_call();
        EXPECT_EQ(line_params.call_active, before);
        EXPECT_EQ(sent_bytes(), "+++ATS0=1\r") << "no hang-up before answering";
        EXPECT_LT(first_dtr_drop(), 0);
        EXPECT_TRUE(calls_test::any_seen([](const Seen& s) { return s.call_menu_shown; }));
        EXPECT_EQ(tx_pacing, 0);
        TearDown();
    }
}

TEST_F(Connect, BbsSessionGoesStraightIntoTheTerminalAndKeepsTheGreeting) {
    setenv("VIRURI_TERMINAL", "ansi", 1);
    modem().send_at(1200, "noise before carrier");
    modem().set_carrier(true, 3500);
    modem().send_at(3500, "\x1B[6nWelcome to the board");  // asked at the instant of connection
    // The idle hook is a plain function pointer, so its lambda cannot capture and has to use a
    // static. Statics outlive a test run, hence the clear.
    static std::string greeting;
    greeting.clear();
    con_idle_hook = [] {
        // Copied once, after the greeting at 3500 and before the menu opened at 8000 draws over
        // the screen.
        if (headless::now_ms() > 6000 && greeting.empty()) greeting = headless::row_text(1);
    };
    headless::type_at(8000, "\x18");  // Ctrl-X: the call menu
    headless::type_at(9000, "0\r");   // Return to VIRURI Main Menu
    dial_number();
    con_idle_hook = nullptr;
    // The environment belongs to the whole process and would switch later tests to the ANSI
    // terminal.
    unsetenv("VIRURI_TERMINAL");

    EXPECT_EQ(calls_test::trimmed(greeting), "Welcome to the board");
    const std::string sent = sent_bytes();
    // The request arrives while the cursor stands at the start of the row below the header, so the
    // answer is row 2, column 1. Input from before the carrier has to be dropped without losing
    // this request.
    ASSERT_EQ(sent, "+++ATD5551234\r\x1B[2;1R");
    EXPECT_LE(modem().sent().back().at_ms, 3500 + 1000);
    EXPECT_EQ(line_params.call_active, 1);
}

TEST_F(Connect, AnsweredBbsCallOpensTheTerminalToo) {
    setenv("VIRURI_TERMINAL", "ansi", 1);
    modem().send_at(500, "RING\r\n");  // the modem's own words before carrier: dropped
    modem().set_carrier(true, 2500);
    modem().send_at(2500, "\x1B[6nhello caller");
    headless::type_at(6000, "\x18");
    headless::type_at(7000, "0\r");
    answer_call();
    unsetenv("VIRURI_TERMINAL");
    EXPECT_EQ(sent_bytes(), "+++ATS0=1\r\x1B[2;1R");
    EXPECT_EQ(line_params.call_active, 0);  // an answered call is not this program's to hang up
}

class HangUp : public CallFixture {};

TEST_F(HangUp, DropsDtrSendsTheSequencePacedAndClearsTheCall) {
    std::vector<uint16_t> pacing;
    static std::vector<uint16_t>* pacing_out;
    // The callback cannot capture the local vector, so it goes through a static pointer. It has to
    // be removed before the vector goes out of scope at the end of the test.
    pacing_out = &pacing;
    modem().on_byte = [](uint8_t, int64_t) { pacing_out->push_back(tx_pacing); };
    line_params.call_active = 1;

    hang_up();

    EXPECT_EQ(sent_bytes(), "+++ATH\rATS0=0\r");
    // The expected list takes the recorded length, so this checks the pacing at every byte without
    // fixing how many there are.
    EXPECT_EQ(pacing, std::vector<uint16_t>(pacing.size(), 15000));
    EXPECT_GE(first_dtr_drop(), 0) << "DTR never dropped";
    EXPECT_TRUE(modem().dtr()) << "and raised again";
    EXPECT_EQ(line_params.call_active, 0);
    EXPECT_EQ(tx_pacing, 0);
    EXPECT_EQ(calls_test::trimmed(headless::row_text(22)), "Hanging up....");
    modem().on_byte = nullptr;
}

class CallMenu : public CallFixture {};

TEST_F(CallMenu, ShowsFourItemsAndReturnsFromTerminal) {
    static std::string rows;
    rows.clear();
    con_idle_hook = [] {
        // The first poll takes the menu rows; later ones would see the terminal's screen instead.
        // Trimming removes trailing blanks only, so the 25-column indent is compared too.
        if (!rows.empty()) return;
        for (int r = 8; r <= 11; ++r) rows += calls_test::trimmed(headless::row_text(r)) + "\n";
    };
    headless::type_at(1000, "1\r");   // Terminal
    headless::type_at(2000, "\x18");  // Ctrl-X back to the call menu
    headless::type_at(3000, "0\r");   // Return to VIRURI Main Menu
    call_menu();

    const std::string column(25, ' ');
    EXPECT_EQ(rows, column + "1. Terminal\n" + column + "2. Send File\n" + column +
                        "3. Receive File\n" + column + "0. Return to VIRURI Main Menu\n");
    EXPECT_EQ(headless::keys_left(), 0u);
    EXPECT_EQ(sent_bytes(), "");
}

}  // namespace
