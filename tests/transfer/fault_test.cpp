// Our sender against our receiver over the seeded faulty line of the relay, on its simulated
// clock: every run ends, with the exact file or with a failure message. In the checksum mode a
// wrong completion can only be a damaged block whose 8-bit sum still matched, shown to be one
// from the run's fault log; a byte 0x04 taken as the end of a cut file (the other blind spot of
// plain-checksum XMODEM) never ends a run. In the CRC modes no run ends wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "fault_relay.h"
#include "shell/messages.h"

namespace {

using fault_relay::Modes;
using fault_relay::Verdict;
using xmodem::Mode;
using xmodem::ReceiveEnd;
using xmodem::SendEnd;

std::string random_data(std::mt19937& random, size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random() % 256);
    return data;
}

bool shown(const fault_relay::Run& run, int number) {
    return std::find(run.messages.begin(), run.messages.end(), number) != run.messages.end();
}

TEST(FaultRelay, CleanLineDeliversTheFileExactly) {
    std::mt19937 random(5);
    for (size_t size : {0u, 1u, 128u, 129u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string data = random_data(random, size);
        const auto run = fault_relay::run(data, 1, {});
        EXPECT_EQ(run.sender, SendEnd::complete);
        EXPECT_EQ(run.receiver, ReceiveEnd::complete);
        EXPECT_EQ(fault_relay::judge(data, run), Verdict::exact);
        EXPECT_EQ(run.end_byte, fault_relay::EndByte::sender_eot);
        EXPECT_EQ(run.faults, 0);
    }
}

TEST(FaultRelay, SameSeedSameRun) {
    std::mt19937 random(9);
    const std::string data = random_data(random, 3000);
    const fault_relay::Faults faults{0.003, 0.003, 0.003, 0.003, 3000};
    const auto a = fault_relay::run(data, 77, faults);
    const auto b = fault_relay::run(data, 77, faults);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.received, b.received);
    EXPECT_EQ(a.end_ms, b.end_ms);
    EXPECT_GT(a.faults, 0);
}

// How a series of seeded runs ended.
struct Tally {
    int exact = 0, failed = 0, eot_blind = 0, checksum_blind = 0, defects = 0, stalled = 0;
    int faults = 0;
    int wrong() const { return eot_blind + checksum_blind + defects; }
};

// Runs seeds first..last with these modes: random files of up to 64 blocks (data bytes 0x04
// come at their natural rate) over lines of random fault rates. Each run must end, each side
// with one of its own endings on the message line, the receiver's file in whole blocks.
Tally run_seeds(unsigned first, unsigned last, const Modes& modes, const char* title) {
    Tally t;
    for (unsigned seed = first; seed <= last; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const std::string data = random_data(random, random() % 8192);
        const double rate = 0.0005 + (random() % 40) * 0.0001;  // per byte and fault kind
        const fault_relay::Faults line{rate, rate, rate, rate,
                                       1 + static_cast<int>(random() % 3000)};
        const auto run = fault_relay::run(data, seed, line, modes);
        t.faults += run.faults;
        if (run.stalled) {
            ++t.stalled;
            ADD_FAILURE() << "stalled";
            continue;
        }
        switch (run.receiver) {
        case ReceiveEnd::complete:
            break;
        case ReceiveEnd::too_many_errors:
            EXPECT_TRUE(shown(run, TEXT_TOO_MANY_ERRORS));
            break;
        default:
            ADD_FAILURE() << "receiver ended otherwise";
            break;
        }
        switch (run.sender) {
        case SendEnd::complete:
            EXPECT_TRUE(shown(run, TEXT_SEND_COMPLETE));
            break;
        case SendEnd::not_responding:
            EXPECT_TRUE(shown(run, TEXT_NOT_RESPONDING));
            break;
        case SendEnd::not_responding_at_end:
            EXPECT_TRUE(shown(run, TEXT_NOT_RESPONDING_ON_COMPLETION));
            break;
        default:
            ADD_FAILURE() << "sender ended otherwise";
            break;
        }
        EXPECT_EQ(run.received.size() % 128, 0u);

        if (run.receiver != ReceiveEnd::complete) {
            ++t.failed;
            continue;
        }
        const Verdict v = fault_relay::judge(data, run);
        switch (v) {
        case Verdict::exact:
            ++t.exact;
            break;
        case Verdict::eot_blind_spot:
            ++t.eot_blind;
            break;
        case Verdict::checksum_blind_spot:
            ++t.checksum_blind;
            break;
        case Verdict::defect:
            ++t.defects;
            break;
        }
        if (v != Verdict::exact) {
            std::printf("%s seed %u: %s (%zu of %zu bytes received, %d faults)\n", title, seed,
                        fault_relay::verdict_name(v), run.received.size(), data.size(), run.faults);
        }
    }
    std::printf(
        "%s, seeds %u-%u, %d faults: %d exact, %d failed with a message, %d stalled; "
        "wrong completions: %d EOT blind spot, %d checksum blind spot, %d other\n",
        title, first, last, t.faults, t.exact, t.failed, t.stalled, t.eot_blind, t.checksum_blind,
        t.defects);
    return t;
}

void record(const Tally& t) {
    ::testing::Test::RecordProperty("exact", t.exact);
    ::testing::Test::RecordProperty("failed", t.failed);
    ::testing::Test::RecordProperty("eot_blind_spot", t.eot_blind);
    ::testing::Test::RecordProperty("checksum_blind_spot", t.checksum_blind);
}

// The checksum mode: the only wrong completions are 8-bit-sum collisions, each explained by a
// damaged frame of that block in the fault log; none is a file cut short by a false EOT.
TEST(FaultRelay, TwoHundredSeededRunsEndRightOrInAKnownBlindSpot) {
    const Tally t = run_seeds(1, 200, {}, "checksum");
    record(t);
    EXPECT_EQ(t.eot_blind, 0);
    EXPECT_EQ(t.defects, 0);
}

TEST(FaultRelay, SecondTwoHundredSeededRunsHaveNoFalseEnd) {
    const Tally t = run_seeds(201, 400, {}, "checksum");
    record(t);
    EXPECT_EQ(t.eot_blind, 0);
    EXPECT_EQ(t.defects, 0);
}

struct ModeCase {
    const char* what;
    Modes modes;
};
class FaultRelayModes : public ::testing::TestWithParam<ModeCase> {};

// Both sides in a CRC mode, or one of them falling back to the other's checksum: no wrong
// completion at all in 400 runs, none stalled.
TEST_P(FaultRelayModes, FourHundredSeededRunsNeverEndWrong) {
    const Tally t = run_seeds(1, 400, GetParam().modes, GetParam().what);
    record(t);
    EXPECT_EQ(t.stalled, 0);
    if (GetParam().modes.sender != Mode::checksum && GetParam().modes.receiver != Mode::checksum) {
        EXPECT_EQ(t.wrong(), 0);
    } else {
        EXPECT_EQ(t.eot_blind, 0);
        EXPECT_EQ(t.defects, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultRelayModes,
                         ::testing::Values(ModeCase{"crc", {Mode::crc, Mode::crc}},
                                           ModeCase{"one_k", {Mode::one_k, Mode::one_k}},
                                           ModeCase{"checksum_to_crc", {Mode::checksum, Mode::crc}},
                                           ModeCase{"one_k_to_checksum",
                                                    {Mode::one_k, Mode::checksum}}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// The sides agree on the form of the blocks on a clean line, whichever modes they are in.
TEST(FaultRelay, CleanLineDeliversTheFileExactlyInEveryPairOfModes) {
    std::mt19937 random(11);
    const std::string data = random_data(random, 20000);
    for (Mode sender : {Mode::checksum, Mode::crc, Mode::one_k}) {
        for (Mode receiver : {Mode::checksum, Mode::crc, Mode::one_k}) {
            SCOPED_TRACE(static_cast<int>(sender) * 10 + static_cast<int>(receiver));
            const auto run = fault_relay::run(data, 3, {}, {sender, receiver});
            EXPECT_EQ(run.sender, SendEnd::complete);
            EXPECT_EQ(run.receiver, ReceiveEnd::complete);
            EXPECT_EQ(fault_relay::judge(data, run), Verdict::exact);
            // Long blocks only when the sender may send them and the receiver asked for CRC.
            bool long_blocks = false;
            for (const auto& f : run.frames) long_blocks |= f.data.size() == 1024;
            EXPECT_EQ(long_blocks, sender == Mode::one_k && receiver != Mode::checksum);
        }
    }
}

}  // namespace
