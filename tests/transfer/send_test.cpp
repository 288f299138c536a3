// The XMODEM sender against a scripted remote receiver on the headless machine.
#include <cerrno>
#include <random>

#include "platform/dos/dos_files.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::ACK;
using xmodem::NAK;

class Send : public TransferFixture {
protected:
    // Runs "Send File" of name, with the receiver's first NAK two seconds in.
    void send(const std::string& name, const std::string& start = std::string(1, NAK)) {
        receiver.attach(remote());
        type_name(name);
        remote().send_at(headless::now_ms() + 2000, start);
        send_file();
    }
    // The data of every block that went out, in order (repeats included).
    std::vector<std::string> blocks() const {
        std::vector<std::string> list;
        for (const auto& u : receiver.units)
            if (u.bytes.size() > 1) list.push_back(u.bytes);
        return list;
    }
    ScriptedReceiver receiver;
};

// Blocks of a file and the EOT after them, for files around the block size.
struct SizeCase {
    const char* what;
    size_t size;
    size_t blocks;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }
class SendSizes : public Send, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SendSizes, FileGoesOutInZeroFilledBlocksThenEot) {
    const std::string data = pattern(GetParam().size, 7);
    write_file("DATA.vrd", data);
    send("DATA");
    const auto list = blocks();
    ASSERT_EQ(list.size(), GetParam().blocks);
    std::string padded = data;
    padded.resize(GetParam().blocks * 128, '\0');
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], block(static_cast<int>(i + 1), padded.substr(i * 128, 128))) << i;
    ASSERT_FALSE(receiver.units.empty());
    EXPECT_TRUE(receiver.is_eot(receiver.units.size() - 1));
    EXPECT_EQ(receiver.units.size(), GetParam().blocks + 1);
    EXPECT_TRUE(receiver.stray.empty());
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
}

INSTANTIATE_TEST_SUITE_P(Cases, SendSizes,
                         ::testing::Values(SizeCase{"empty", 0, 0}, SizeCase{"one_byte", 1, 1},
                                           SizeCase{"one_block", 128, 1},
                                           SizeCase{"block_and_a_byte", 129, 2},
                                           SizeCase{"two_blocks", 256, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Send, Block256IsNumberedZero) {
    write_file("LONG.vrd", pattern(257 * 128, 3));
    send("LONG");
    const auto list = blocks();
    ASSERT_EQ(list.size(), 257u);
    EXPECT_EQ(static_cast<uint8_t>(list[254][1]), 255);
    EXPECT_EQ(static_cast<uint8_t>(list[255][1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(list[255][2]), 255);
    EXPECT_EQ(static_cast<uint8_t>(list[256][1]), 1);
    EXPECT_TRUE(noticed("257 Blocks Sent")) << all_notices();
}

TEST_F(Send, NakGetsTheSameBlockAfterASecondOfQuiet) {
    write_file("NAKED.vrd", pattern(200, 5));
    receiver.answers = {NAK};
    send("NAKED");
    const auto list = blocks();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], list[1]);
    // The first byte of the repeat comes a second after the NAK (sent with the block's last).
    const auto& s = remote().sent();
    const int64_t nak_at = receiver.units[0].at_ms;
    size_t repeat = 132;  // index of the repeat's SOH in everything sent
    EXPECT_GE(s[repeat].at_ms - nak_at, 1000);
    EXPECT_LE(s[repeat].at_ms - nak_at, 1200);
    EXPECT_TRUE(noticed("Non-ACK Received. ")) << all_notices();
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
}

// A block is sent at most ten times: an ACK to the tenth goes on, no ACK ends the transfer.
struct TriesCase {
    const char* what;
    int failures;  // NAKs (or silences) before the first ACK
    int answer;    // NAK, or -1 for no answer
    bool completes;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const TriesCase& c, std::ostream* os) { *os << c.what; }
class SendTries : public Send, public ::testing::WithParamInterface<TriesCase> {};

TEST_P(SendTries, TenSendsOfABlock) {
    write_file("TRIES.vrd", pattern(100, 9));
    receiver.answers.assign(GetParam().failures, GetParam().answer);
    send("TRIES");
    const auto list = blocks();
    ASSERT_EQ(list.size(), static_cast<size_t>(std::min(GetParam().failures + 1, 10)));
    for (const auto& b : list) EXPECT_EQ(b, list[0]);
    EXPECT_EQ(noticed("Send Complete. "), GetParam().completes) << all_notices();
    EXPECT_EQ(noticed("Remote System Not Responding. "), !GetParam().completes) << all_notices();
    if (GetParam().answer < 0) {
        EXPECT_TRUE(noticed("Timeout on Sector 1")) << all_notices();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SendTries,
                         ::testing::Values(TriesCase{"ack_on_tenth_send", 9, NAK, true},
                                           TriesCase{"ten_naks", 10, NAK, false},
                                           TriesCase{"ack_after_nine_silences", 9, -1, true},
                                           TriesCase{"ten_silences", 10, -1, false}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// EOT goes out at most eleven times; an ACK to the eleventh still completes.
struct EotCase {
    const char* what;
    int silences;
    const char* message;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const EotCase& c, std::ostream* os) { *os << c.what; }
class SendEot : public Send, public ::testing::WithParamInterface<EotCase> {};

TEST_P(SendEot, ElevenEots) {
    write_file("END.vrd", "x");
    receiver.answers = {ACK};
    for (int i = 0; i < GetParam().silences; ++i) receiver.answers.push_back(-1);
    send("END");
    size_t eots = 0;
    for (size_t i = 0; i < receiver.units.size(); ++i) eots += receiver.is_eot(i);
    EXPECT_EQ(eots, static_cast<size_t>(std::min(GetParam().silences + 1, 11)));
    EXPECT_TRUE(noticed(GetParam().message)) << all_notices();
}

INSTANTIATE_TEST_SUITE_P(Cases, SendEot,
                         ::testing::Values(EotCase{"ack_to_eleventh", 10, "Send Complete. "},
                                           EotCase{"no_ack", 11,
                                                   "Remote System Not Responding on Completion. "}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Send, CrcRequestsCountAsFailedWaits) {
    write_file("CRC.vrd", "data");
    receiver.attach(remote());
    type_name("CRC");
    for (int i = 0; i < 12; ++i) remote().send_at(1000 + i * 3000, "C");
    send_file();
    EXPECT_TRUE(receiver.units.empty());
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(noticed("Remote System Not Responding. ")) << all_notices();
}

// The file was there for its check but cannot be opened when the send starts: the first
// read fails, and the send ends without a block.
TEST_F(Send, FileThatCannotBeOpenedAfterItsCheckSendsNothing) {
    write_file("GONE.vrd", pattern(300, 1));
    pc::hw::inject_file_fault(pc::hw::FileOp::Open, EACCES, 1, 1);  // the check's passes
    headless::type_at(3 * 3600 * 1000 + 300000, "\r");              // after the send has given up
    send("GONE");
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(transfer_file, -1);
    EXPECT_TRUE(noticed("Error: Permission denied, file: A:GONE.vrd (uopen)")) << all_notices();
}

TEST_F(Send, NoReceiverGivesUpAfterElevenWaits) {
    write_file("ALONE.vrd", "data");
    receiver.attach(remote());
    type_name("ALONE");
    send_file();
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(noticed("Remote System Not Responding. ")) << all_notices();
}

TEST_F(Send, AbortKeyBeforeABlockStopsSending) {
    write_file("STOP.vrd", pattern(128 * 5, 2));
    receiver.answers = {ACK, -1};  // block 2 goes unanswered
    headless::type_at(2000 + 5000, "\x03");
    send("STOP");
    EXPECT_TRUE(noticed("File transfer aborted by user. ")) << all_notices();
    EXPECT_EQ(blocks().size(), 2u);
    EXPECT_GE(transfer_file, 0);
}

// Two CANs from the receiver, as its request, as the answer to a block or to EOT, end the
// send at once with its own message: nothing more goes out.
TEST_F(Send, FarEndCancelEndsTheSendAtOnce) {
    struct Case {
        const char* what;
        std::string start;
        std::vector<int> answers;
        size_t units;  // blocks and EOTs sent
    };
    const int cancel = ScriptedReceiver::CANCEL;
    const Case cases[] = {{"as_the_request", "\x18\x18", {}, 0},
                          {"to_a_block", "\x15", {ACK, cancel}, 2},
                          {"to_eot", "\x15", {ACK, ACK, cancel}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_file("GIVEN.vrd", pattern(200, 3));
        receiver = ScriptedReceiver{};
        receiver.answers = c.answers;
        send("GIVEN", c.start);
        EXPECT_TRUE(noticed("Transfer cancelled by the far end. ")) << all_notices();
        EXPECT_EQ(receiver.units.size(), c.units);
        TearDown();
    }
}

// A carrier that drops while the sender waits for an answer ends the send at once: no resend.
TEST_F(Send, CarrierLostEndsTheSend) {
    write_file("CUT.vrd", pattern(128 * 5, 4));
    remote().set_carrier(true);
    receiver.answers = {ACK, -1};  // block 2 goes unanswered, and the call ends 3 s in
    remote().set_carrier(false, 2000 + 3000);
    send("CUT");
    EXPECT_TRUE(noticed("Transfer stopped: the call ended. ")) << all_notices();
    EXPECT_EQ(blocks().size(), 2u);
}

TEST_F(Send, RandomAnswersEndWithinTheLimits) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        TearDown();
        SetUp();
        write_file("RAND.vrd", pattern(128 * 6 + 17, seed));
        std::mt19937 random(seed);
        int64_t at = 0;
        for (int i = 0; i < 300; ++i) {
            at += random() % 1500;
            uint8_t b = static_cast<uint8_t>(random() % 4 == 0 ? NAK : random() % 256);
            remote().send_at(at, std::string(1, static_cast<char>(b)));
        }
        type_name("RAND", at + 200 * 1000);
        send_file();
        EXPECT_TRUE(noticed("Send Complete. ") || noticed("Not Responding")) << all_notices();
    }
}

}  // namespace
}  // namespace transfer_test
