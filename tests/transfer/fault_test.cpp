// Our sender against our receiver over the seeded faulty line of the relay, on its simulated
// clock: every run ends, with the exact file or with a failure message, except for the two
// known blind spots of plain-checksum XMODEM, which are counted and shown to be those.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "fault_relay.h"
#include "shell/messages.h"

namespace {

using fault_relay::Verdict;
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

TEST(FaultRelay, TwoHundredSeededRunsEndRightOrInAKnownBlindSpot) {
    int exact = 0, eot_blind = 0, checksum_blind = 0, failed = 0, defects = 0, faults = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Files up to 64 blocks; data bytes 0x04 (EOT) come at their natural rate.
        const std::string data = random_data(random, random() % 8192);
        const double rate = 0.0005 + (random() % 40) * 0.0001;  // per byte and fault kind
        const fault_relay::Faults line{rate, rate, rate, rate, 1 + static_cast<int>(random() % 3000)};
        const auto run = fault_relay::run(data, seed, line);
        faults += run.faults;
        ASSERT_FALSE(run.stalled);

        // Each side ends with one of its own endings, on the message line.
        switch (run.receiver) {
            case ReceiveEnd::complete: break;
            case ReceiveEnd::too_many_errors: EXPECT_TRUE(shown(run, MSG_TOO_MANY_ERRORS)); break;
            default: ADD_FAILURE() << "receiver ended otherwise"; break;
        }
        switch (run.sender) {
            case SendEnd::complete: EXPECT_TRUE(shown(run, MSG_SEND_COMPLETE)); break;
            case SendEnd::not_responding: EXPECT_TRUE(shown(run, MSG_NOT_RESPONDING)); break;
            case SendEnd::not_responding_at_end: EXPECT_TRUE(shown(run, MSG_NOT_RESPONDING_ON_COMPLETION)); break;
            default: ADD_FAILURE() << "sender ended otherwise"; break;
        }
        // The receiver writes whole blocks only.
        EXPECT_EQ(run.received.size() % 128, 0u);

        if (run.receiver != ReceiveEnd::complete) {
            ++failed;
            continue;
        }
        const Verdict v = fault_relay::judge(data, run);
        switch (v) {
            case Verdict::exact: ++exact; break;
            case Verdict::eot_blind_spot: ++eot_blind; break;
            case Verdict::checksum_blind_spot: ++checksum_blind; break;
            case Verdict::defect: ++defects; break;
        }
        if (v != Verdict::exact) {
            std::printf("seed %u: %s (%zu of %zu bytes received, %d faults)\n", seed,
                        fault_relay::verdict_name(v), run.received.size(), data.size(),
                        run.faults);
        }
        EXPECT_NE(v, Verdict::defect);
    }
    std::printf("200 runs, %d faults: %d exact, %d failed with a message, wrong completions: "
                "%d EOT blind spot, %d checksum blind spot, %d other\n",
                faults, exact, failed, eot_blind, checksum_blind, defects);
    ::testing::Test::RecordProperty("exact", exact);
    ::testing::Test::RecordProperty("failed", failed);
    ::testing::Test::RecordProperty("eot_blind_spot", eot_blind);
    ::testing::Test::RecordProperty("checksum_blind_spot", checksum_blind);
    EXPECT_EQ(defects, 0);
}

}  // namespace
