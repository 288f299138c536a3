// The headless machine: keyboard script, simulated clock, speaker, console output, programs,
// the environment and the process end.
#include "platform/headless/headless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/pc.h"

namespace {

// The machine is reached through free functions and its state outlasts a test, so each test starts
// from reset().
class Headless : public ::testing::Test {
protected:
    void SetUp() override { headless::reset(); }

    // Polls until a key comes, at most `limit` polls; -1 when none came.
    static int poll_until_key(int limit = 100000) {
        // An empty poll moves the simulated clock, so keys timed for later are reached too. The
        // bound turns a key that never comes into -1 instead of a hang.
        for (int i = 0; i < limit; ++i) {
            int key = pc::dos_direct_input();
            // Zero counts as a key, because DOS delivers an extended key as a zero byte followed
            // by its code.
            if (key >= 0) return key;
        }
        return -1;
    }

    // Writes only the character byte of each two-byte cell and leaves the attribute as it was. Row
    // 3, column 5 is byte (3 * 80 + 5) * 2 = 490. Text longer than 80 characters runs on into the
    // next row.
    static void write_text(int row, const char* text) {
        uint8_t* cells = pc::video_memory(pc::COLOUR_SEGMENT);
        for (int i = 0; text[i] != '\0'; ++i) {
            cells[(row * 80 + i) * 2] = static_cast<uint8_t>(text[i]);
        }
    }
};

// The timed "c" is scripted first but comes last, since untimed keys are ready at once. Five reads
// are needed for four keys: the extended one takes two.
TEST_F(Headless, KeysComeInScriptOrder) {
    headless::type_at(1000, "c");
    headless::type("ab");
    headless::type_extended(59);
    std::string got;
    for (int i = 0; i < 5; ++i) got.push_back(static_cast<char>(poll_until_key()));
    EXPECT_EQ(got, std::string("ab") + headless::extended(59) + "c");
    EXPECT_EQ(headless::keys_left(), 0u);
    EXPECT_EQ(pc::dos_direct_input(), -1);
}

TEST_F(Headless, TimedKeyArrivesWhenItsTimeComes) {
    headless::type_at(5000, "x");
    EXPECT_EQ(pc::dos_direct_input(), -1);
    int polls = 0;
    int key = -1;
    while (key < 0 && polls < 100000) {
        key = pc::dos_direct_input();
        ++polls;
    }
    EXPECT_EQ(key, 'x');
    EXPECT_EQ(headless::now_ms(), 5000);
    EXPECT_LT(polls, 1000);  // the clock jumps; nobody waits five seconds
}

// key_wait(true) announces a read that blocks until a key comes. With no key left it could never
// end, so it throws, and the message carries the screen text to show where the program stood.
TEST_F(Headless, WaitingReadWithScriptUsedUpFailsWithTheScreen) {
    write_text(3, "Main menu here");
    headless::type("q");
    pc::key_wait(true);  // a key is left: fine
    EXPECT_EQ(poll_until_key(), 'q');
    pc::key_wait(false);
    try {
        pc::key_wait(true);
        FAIL() << "no ScriptExhausted";
    } catch (const headless::ScriptExhausted& failure) {
        EXPECT_NE(std::strstr(failure.what(), "Main menu here"), nullptr) << failure.what();
    }
}

// A key that is still to come keeps the script from being used up, so the wait is allowed and the
// polls then carry the clock to the key's time.
TEST_F(Headless, WaitingReadWithOnlyATimedKeyLeftWaitsForIt) {
    headless::type_at(60000, "z");
    EXPECT_NO_THROW(pc::key_wait(true));
    EXPECT_EQ(poll_until_key(), 'z');
    EXPECT_EQ(headless::now_ms(), 60000);
}

TEST_F(Headless, ClockStandsStillWhileSomethingHappens) {
    pc::bios_tick_count();  // a fresh machine reads its start time first
    EXPECT_EQ(headless::now_ms(), 0);
    headless::type("ab");
    EXPECT_EQ(poll_until_key(), 'a');
    pc::bios_tick_count();  // a key was taken since the previous idle point
    EXPECT_EQ(headless::now_ms(), 0);
    pc::bios_tick_count();  // nothing since: the clock moves one idle step
    EXPECT_EQ(headless::now_ms(), 10);
    // Asking for the time of day is an idle point like reading the tick count, so it costs another
    // 10 ms.
    pc::dos_get_time();
    EXPECT_EQ(headless::now_ms(), 20);
}

TEST_F(Headless, ClockJumpsToTheNextRemoteEvent) {
    constexpr uint16_t COM1_LINE_STATUS = 0x3FD;
    constexpr uint16_t COM1_MODEM_CONTROL = 0x3FC;
    headless::remote(1).send_at(7000, "x");
    pc::outp(COM1_MODEM_CONTROL, 0x01);  // the first use of the port opens its line
    int polls = 0;
    // Bit 0 of the line status register says that a received byte is waiting. The keyboard poll in
    // the loop is the idle call that lets the clock move on to the remote's byte.
    while ((pc::inp(COM1_LINE_STATUS) & 0x01) == 0 && polls < 100000) {
        pc::dos_direct_input();
        ++polls;
    }
    EXPECT_EQ(pc::inp(COM1_LINE_STATUS) & 0x01, 0x01);
    EXPECT_EQ(headless::now_ms(), 7000);
    EXPECT_LT(polls, 1000);
}

TEST_F(Headless, PauseAdvancesByItsLength) {
    pc::timed_pause(250);
    EXPECT_EQ(headless::now_ms(), 250);
    pc::timed_pause(0);
    EXPECT_EQ(headless::now_ms(), 250);
}

TEST_F(Headless, CountdownOfThirtyFiveSecondsIsQuick) {
    uint32_t start = pc::bios_tick_count();
    // The timer ticks 18.2 times a second, so 35 seconds are 35 * 182 / 10 = 637 ticks;
    // multiplying first keeps the integer division exact. At 10 ms a read the loop takes about
    // 3,500 reads.
    uint32_t target = start + 35 * 182 / 10;
    int reads = 0;
    while (pc::bios_tick_count() <= target && reads < 100000) ++reads;
    EXPECT_GE(headless::now_ms(), 35000);
    EXPECT_LT(headless::now_ms(), 35200);
    EXPECT_LT(reads, 5000);
}

// A day has 0x1800B0 ticks, so noon is half of that. A pause of 61,230 ms adds 1114.78 ticks, of
// which 1114 are complete. Half a second past midnight gives 9.
TEST_F(Headless, TimeOfDayAndTicksFollowTheStartTime) {
    const struct {
        pc::TimeOfDay start;
        unsigned pause_ms;
        pc::TimeOfDay expected;
        uint32_t ticks;
        // clang-format off
    } cases[] = {
        {{0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0},
        {{12, 0, 0, 0}, 0, {12, 0, 0, 0}, 0x1800B0 / 2},
        {{12, 0, 0, 0}, 61230, {12, 1, 1, 23}, 0x1800B0 / 2 + 1114},
        {{23, 59, 59, 50}, 1000, {0, 0, 0, 50}, 9},   // past midnight: the count restarts
        {{23, 59, 59, 99}, 0, {23, 59, 59, 99}, 0x1800B0 - 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        headless::Options options;
        options.start_time = c.start;
        headless::reset(options);
        pc::timed_pause(c.pause_ms);
        // The first read after a pause finds the clock where the pause left it.
        uint32_t ticks = pc::bios_tick_count();
        int64_t read_at = headless::now_ms();
        EXPECT_EQ(ticks, c.ticks) << "start " << int{c.start.hour} << ":" << int{c.start.minute}
                                  << " at " << read_at;
        // The tick read above makes the next read an idle one, which would add 10 ms and turn 23
        // hundredths into 24. A second fresh start keeps the time of day exact.
        headless::reset(options);
        pc::timed_pause(c.pause_ms);
        pc::TimeOfDay time = pc::dos_get_time();
        EXPECT_EQ(time.hour, c.expected.hour);
        EXPECT_EQ(time.minute, c.expected.minute);
        EXPECT_EQ(time.second, c.expected.second);
        EXPECT_EQ(time.hundredths, c.expected.hundredths);
    }
}

TEST_F(Headless, TimeLimitEndsAWaitThatNeverEnds) {
    headless::Options options;
    options.time_limit_ms = 30000;
    headless::reset(options);
    write_text(22, "Waiting for carrier");
    int polls = 0;
    try {
        while (polls < 1000000) {
            pc::dos_direct_input();
            ++polls;
        }
        FAIL() << "no TimeLimitExceeded";
    } catch (const headless::TimeLimitExceeded& failure) {
        EXPECT_NE(std::strstr(failure.what(), "Waiting for carrier"), nullptr) << failure.what();
    }
    // At 10 ms a poll, 30,000 ms take 3,000 polls; one more is allowed for a first poll that does
    // not move the clock.
    EXPECT_LE(polls, 3001);
}

TEST_F(Headless, ShiftStatusFollowsItsScriptAndTheClockStopsAtEachChange) {
    headless::set_shift_status(0x07, 100);
    // 205 is no multiple of the 10 ms idle step, so reading exactly 205 below shows that the clock
    // stops at the change instead of stepping over it to 210.
    headless::set_shift_status(0x00, 205);
    EXPECT_EQ(pc::bios_shift_status(), 0);
    uint8_t seen = 0;
    while (seen == 0 && headless::now_ms() < 1000) {
        pc::dos_direct_input();
        seen = pc::bios_shift_status();
    }
    EXPECT_EQ(seen, 0x07);
    EXPECT_EQ(headless::now_ms(), 100);
    while (pc::bios_shift_status() != 0 && headless::now_ms() < 1000) pc::dos_direct_input();
    EXPECT_EQ(headless::now_ms(), 205);
}

// The bell is counted on the change to both bits set, not on each write that has them set.
// Clearing them first is what makes the last write ring again.
TEST_F(Headless, SpeakerRingsTheBellWhenGateAndDataBitsBecomeSet) {
    pc::outp(0x43, 0xB6);
    // The timer takes its divisor low byte first: 917 is 0x395, sent as 0x95 and then 0x03.
    pc::outp(0x42, 917 & 0xFF);
    pc::outp(0x42, 917 >> 8);
    uint8_t gate = pc::inp(0x61);
    pc::outp(0x61, gate | 0x03);
    EXPECT_EQ(headless::beep_count(), 1);
    EXPECT_EQ(pc::inp(0x61) & 0x03, 0x03);  // the port keeps what was written
    pc::outp(0x61, gate | 0x03);            // still sounding: no new bell
    pc::outp(0x61, gate | 0x01);            // gate alone: silent
    EXPECT_EQ(headless::beep_count(), 1);
    pc::outp(0x61, gate & ~0x03);
    pc::outp(0x61, gate | 0x03);
    EXPECT_EQ(headless::beep_count(), 2);
}

TEST_F(Headless, UnknownPortsReadOpenBus) {
    const uint16_t ports[] = {0x0000, 0x0060, 0x0378, 0x03B4, 0xFFFF};
    for (uint16_t port : ports) {
        // The write comes first to show that these ports keep nothing, unlike port 0x61.
        pc::outp(port, 0x12);
        EXPECT_EQ(pc::inp(port), 0xFF) << std::hex << port;
    }
}

TEST_F(Headless, ConsoleOutputIsCollected) {
    for (char byte : std::string("\x1b[2Jhi\a")) pc::dos_direct_output(static_cast<uint8_t>(byte));
    EXPECT_EQ(headless::console_output(), "\x1b[2Jhi\a");
    headless::clear_console_output();
    EXPECT_EQ(headless::console_output(), "");
}

TEST_F(Headless, SpawnRecordsTheCallWithThePromptOfTheTime) {
    // The environment refers to this buffer instead of copying it, so it has to be static to
    // outlive the test.
    static char prompt[] = "PROMPT=Type EXIT$G";
    pc::env_put(prompt);
    int during_calls = 0;
    // The callback runs inside spawn_wait, after the call has been recorded: on the first call it
    // already finds one entry, on the second two.
    headless::set_spawn_result(3, [&] {
        ++during_calls;
        EXPECT_EQ(headless::spawns().size(), static_cast<size_t>(during_calls));
    });
    char program[] = "/bin/sh";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(pc::spawn_wait(program, argv), 3);
    ASSERT_EQ(headless::spawns().size(), 1u);
    EXPECT_EQ(headless::spawns()[0].program, "/bin/sh");
    EXPECT_EQ(headless::spawns()[0].argv, std::vector<std::string>{"/bin/sh"});
    EXPECT_EQ(headless::spawns()[0].prompt, "Type EXIT$G");
    EXPECT_EQ(during_calls, 1);
    // The prompt is looked up at each spawn, so emptying the variable shows in the second record.
    pc::env_put("PROMPT=");
    EXPECT_EQ(pc::spawn_wait(program, argv), 3);
    EXPECT_EQ(headless::spawns()[1].prompt, "");
    EXPECT_EQ(during_calls, 2);
}

TEST_F(Headless, EnvironmentEntriesSetAndRemove) {
    static char entry[] = "VIRURI_HEADLESS_TEST=first";
    pc::env_put(entry);
    ASSERT_NE(pc::env_get("VIRURI_HEADLESS_TEST"), nullptr);
    EXPECT_STREQ(pc::env_get("VIRURI_HEADLESS_TEST"), "first");
    // "again" is as long as "first", so the five bytes fit and the terminator stays. The new value
    // shows without another env_put.
    std::memcpy(entry + std::strlen("VIRURI_HEADLESS_TEST="), "again", 5);  // referenced
    EXPECT_STREQ(pc::env_get("VIRURI_HEADLESS_TEST"), "again");
    // An empty value removes the variable, so the lookup gives null and not an empty string.
    pc::env_put("VIRURI_HEADLESS_TEST=");
    EXPECT_EQ(pc::env_get("VIRURI_HEADLESS_TEST"), nullptr);
    pc::env_put("=nothing");  // no name: ignored
    pc::env_put("NO_EQUALS_SIGN");
    EXPECT_EQ(pc::env_get("NO_EQUALS_SIGN"), nullptr);
}

TEST_F(Headless, DosExitEndsWithProcessExit) {
    try {
        pc::dos_exit(0);
    } catch (const headless::ProcessExit& exit) {
        EXPECT_EQ(exit.code, 0);
        // Returning here keeps the FAIL below for the case where dos_exit comes back without
        // throwing.
        return;
    }
    FAIL() << "dos_exit returned";
}

// Each kind of state is dirtied before the reset: keys, bell, console output, spawn records, clock
// and screen. State added to the machine later needs a line in both halves.
TEST_F(Headless, ResetGivesAFreshMachine) {
    headless::type("abc");
    pc::bios_teletype(7, 0);
    pc::dos_direct_output('x');
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    pc::spawn_wait(program, argv);
    pc::timed_pause(500);
    write_text(0, "old");
    headless::reset();
    EXPECT_EQ(headless::keys_left(), 0u);
    EXPECT_EQ(headless::beep_count(), 0);
    EXPECT_EQ(headless::console_output(), "");
    EXPECT_TRUE(headless::spawns().empty());
    EXPECT_EQ(headless::now_ms(), 0);
    EXPECT_EQ(headless::row_text(0), std::string(80, ' '));
}

TEST_F(Headless, ScreenDumpShowsEveryRowAsUnicode) {
    uint8_t* cells = pc::video_memory(pc::COLOUR_SEGMENT);
    // Row 24 is the last of the 25 rows. The bytes are code page 437, where even control codes
    // such as 0x01 have a glyph, and the dump turns them into Unicode.
    cells[(24 * 80) * 2] = 0xC9;
    cells[(24 * 80 + 1) * 2] = 0x01;
    std::string dump = headless::screen_dump();
    EXPECT_NE(dump.find(" 0|" + std::string(80, ' ') + "|"), std::string::npos);
    EXPECT_NE(dump.find("24|╔☺"), std::string::npos) << dump;
}

}  // namespace
