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
    int sender_wrong = 0;  // "Send Complete." while the receiver failed
    int wrong() const { return eot_blind + checksum_blind + defects + sender_wrong; }
};

// The answers' direction carries about one byte a block: at the data's rates it rarely
// damages an answer to a block that came through. A quieter data direction (one fault in
// 1000 to 4000 bytes, so that most long blocks get through at their first or second send),
// longer files and the answers at about one fault in 150 bytes do, often.
constexpr double NOISY_ANSWERS = 1.0 / 150;

// The line of one seeded run: random fault rates, the same both ways, or, when answer_rate
// is above 0, the data quieter and the answers at answer_rate per byte (the four kinds
// together).
fault_relay::Line seeded_line(std::mt19937& random, double answer_rate) {
    const double rate = 0.0005 + (random() % 40) * 0.0001;  // per byte and fault kind
    const int max_delay_ms = 1 + static_cast<int>(random() % 3000);
    if (answer_rate <= 0) return fault_relay::Faults{rate, rate, rate, rate, max_delay_ms};
    const double data = (1.0 / 4000 + (random() % 31) * (1.0 / 1000 - 1.0 / 4000) / 30) / 4;
    const double each = answer_rate / 4;
    return {fault_relay::Faults{data, data, data, data, max_delay_ms},
            fault_relay::Faults{each, each, each, each, max_delay_ms}};
}

// Runs seeds first..last with these modes: random files of up to 64 blocks (data bytes 0x04
// come at their natural rate) over lines of random fault rates. Each run must end, each side
// with one of its own endings on the message line, the receiver's file in whole blocks.
Tally run_seeds(unsigned first, unsigned last, const Modes& modes, const char* title,
                double answer_rate = 0) {
    Tally t;
    for (unsigned seed = first; seed <= last; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const std::string data = random_data(random, random() % (answer_rate > 0 ? 32768 : 8192));
        const fault_relay::Line line = seeded_line(random, answer_rate);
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
        case ReceiveEnd::cancelled_by_far_end:  // line noise made two CANs in a row
            EXPECT_TRUE(shown(run, TEXT_CANCELLED_BY_FAR_END));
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
        case SendEnd::cancelled_by_far_end:
            EXPECT_TRUE(shown(run, TEXT_CANCELLED_BY_FAR_END));
            break;
        default:
            ADD_FAILURE() << "sender ended otherwise";
            break;
        }
        EXPECT_EQ(run.received.size() % 128, 0u);

        if (run.sender == SendEnd::complete && run.receiver != ReceiveEnd::complete) {
            ++t.sender_wrong;
            std::printf("%s seed %u: the sender reported complete, the receiver failed\n", title,
                        seed);
        }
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
        "wrong completions: %d EOT blind spot, %d checksum blind spot, %d other; "
        "%d sender completions with the receiver failed\n",
        title, first, last, t.faults, t.exact, t.failed, t.stalled, t.eot_blind, t.checksum_blind,
        t.defects, t.sender_wrong);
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
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }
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

// Both sides in CRC modes, the answers noisy (about one fault in 150 bytes) and the data
// quieter: two answers to one long block lost or damaged happen here. No run ends wrong on
// either side, none stalls. (A receiver in the 1k mode receives as in the crc mode, so these
// two pairs are every pair of CRC modes; each runs its 400 seeds in two halves.)
struct NoisyAnswersCase {
    const char* what;
    Modes modes;
    unsigned first, last;
};
class FaultRelayNoisyAnswers : public ::testing::TestWithParam<NoisyAnswersCase> {};

TEST_P(FaultRelayNoisyAnswers, SeededRunsNeverEndWrong) {
    const Tally t = run_seeds(GetParam().first, GetParam().last, GetParam().modes, GetParam().what,
                              NOISY_ANSWERS);
    record(t);
    EXPECT_EQ(t.stalled, 0);
    EXPECT_EQ(t.wrong(), 0);
    EXPECT_GE(t.exact, static_cast<int>(GetParam().last - GetParam().first) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultRelayNoisyAnswers,
    ::testing::Values(NoisyAnswersCase{"crc_1", {Mode::crc, Mode::crc}, 1, 200},
                      NoisyAnswersCase{"crc_2", {Mode::crc, Mode::crc}, 201, 400},
                      NoisyAnswersCase{"one_k_1", {Mode::one_k, Mode::one_k}, 1, 200},
                      NoisyAnswersCase{"one_k_2", {Mode::one_k, Mode::one_k}, 201, 400}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// Whole frames of the sender with the same number, in a row, are the same block: a resend
// carries the same size and data as the first send.
void expect_resends_identical(const fault_relay::Run& run) {
    for (size_t i = 1; i < run.frames.size(); ++i) {
        const auto& before = run.frames[i - 1];
        const auto& now = run.frames[i];
        if (now.number != before.number) continue;
        EXPECT_EQ(now.data.size(), before.data.size()) << "frame " << i << " block " << now.number;
        EXPECT_EQ(now.data, before.data) << "frame " << i << " block " << now.number;
    }
}

// The answers to the first long block garbled on the line, on a line that is clean otherwise:
// the block goes again as it was until an ACK comes through, and the file arrives exact.
struct GarbleCase {
    const char* what;
    int count;     // answers of the receiver garbled, from its first ACK
    uint8_t into;  // what each arrives as
    Modes modes;
};
class GarbledAcks : public ::testing::TestWithParam<GarbleCase> {};

TEST_P(GarbledAcks, ResendTheSameBlockAndDeliverTheFileExactly) {
    std::mt19937 random(21);
    const std::string data = random_data(random, 16421);
    fault_relay::Faults answers;
    answers.rewrite_count = GetParam().count;
    answers.rewrite_from = xmodem::ACK;
    answers.rewrite_to = GetParam().into;
    const auto run = fault_relay::run(data, 4, {fault_relay::Faults{}, answers}, GetParam().modes);
    EXPECT_EQ(run.faults, GetParam().count);
    EXPECT_EQ(run.sender, SendEnd::complete);
    EXPECT_EQ(run.receiver, ReceiveEnd::complete);
    EXPECT_EQ(fault_relay::judge(data, run), Verdict::exact)
        << run.received.size() << " bytes received of " << data.size();
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0].number, run.frames[1].number);  // the first block went again
    expect_resends_identical(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarbledAcks,
    ::testing::Values(GarbleCase{"two_into_0e", 2, 0x0E, {Mode::one_k, Mode::one_k}},
                      GarbleCase{"two_into_0e_crc_receiver", 2, 0x0E, {Mode::one_k, Mode::crc}},
                      GarbleCase{"three_into_nak", 3, xmodem::NAK, {Mode::one_k, Mode::one_k}},
                      GarbleCase{"one_into_c", 1, xmodem::WANT_CRC, {Mode::one_k, Mode::one_k}},
                      GarbleCase{"nine_into_0e", 9, 0x0E, {Mode::one_k, Mode::one_k}}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// Faults of one kind on the answers only, at a high rate, the sender's bytes clean: a lost,
// garbled, doubled or held answer (held past the sender's ten-second wait too) never makes
// either side report a wrong file complete, and a resend is always the block as first sent.
struct AnswerFaultCase {
    const char* what;
    fault_relay::Faults faults;
};
class AnswerFaults : public ::testing::TestWithParam<AnswerFaultCase> {};

TEST_P(AnswerFaults, NeverEndWrongOnEitherSide) {
    for (const Modes modes : {Modes{Mode::one_k, Mode::one_k}, Modes{Mode::crc, Mode::crc},
                              Modes{Mode::checksum, Mode::checksum}}) {
        Tally t;
        for (unsigned seed = 1; seed <= 100; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            const std::string data = random_data(random, random() % 12000);
            const auto run =
                fault_relay::run(data, seed, {fault_relay::Faults{}, GetParam().faults}, modes);
            t.faults += run.faults;
            EXPECT_FALSE(run.stalled);
            expect_resends_identical(run);
            const bool exact = run.receiver == ReceiveEnd::complete &&
                               fault_relay::judge(data, run) == Verdict::exact;
            if (run.receiver == ReceiveEnd::complete && !exact) ++t.defects;
            if (run.sender == SendEnd::complete && !exact) ++t.sender_wrong;
            if (exact) ++t.exact;
            EXPECT_TRUE(exact || run.receiver != ReceiveEnd::complete) << "wrong file taken";
            EXPECT_TRUE(exact || run.sender != SendEnd::complete) << "sender completed wrongly";
        }
        std::printf(
            "answers %s, modes %d/%d: %d faults, %d exact, %d wrong files taken, %d "
            "sender completions without the exact file\n",
            GetParam().what, static_cast<int>(modes.sender), static_cast<int>(modes.receiver),
            t.faults, t.exact, t.defects, t.sender_wrong);
        EXPECT_GT(t.faults, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerFaults,
                         ::testing::Values(AnswerFaultCase{"lost", {0.05, 0, 0, 0, 3000}},
                                           AnswerFaultCase{"garbled", {0, 0.05, 0, 0, 3000}},
                                           AnswerFaultCase{"duplicated", {0, 0, 0.05, 0, 3000}},
                                           AnswerFaultCase{"delayed_past_the_wait",
                                                           {0, 0, 0, 0.05, 25000}}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
