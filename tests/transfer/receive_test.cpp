// The XMODEM receiver against a scripted remote sender on the headless machine.
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "platform/dos/dos_files.h"
#include "settings/settings.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::ACK;
using xmodem::CAN;
using xmodem::NAK;

class Receive : public TransferFixture {
protected:
    // Runs "Receive File" into name with the scripted sender.
    void receive(const std::string& name) {
        sender.attach(remote());
        type_name(name);
        receive_file();
    }
    ScriptedSender sender;
};

std::string block_data(int i) { return pattern(128, static_cast<unsigned>(i)); }

TEST_F(Receive, EotAtOnceGivesAnEmptyFileAndCountZero) {
    sender.replies = {eot()};
    receive("EMPTY");
    EXPECT_EQ(sent(), bytes({NAK, ACK}));
    EXPECT_TRUE(exists("EMPTY.vrd"));
    EXPECT_EQ(read_file("EMPTY.vrd"), "");
    EXPECT_TRUE(noticed("Receive Complete.  0 Blocks Received.")) << all_notices();
}

TEST_F(Receive, ThreeHundredBlocksWrapFrom255To0) {
    std::string expected;
    for (int i = 1; i <= 300; ++i) {
        sender.replies.push_back(block(i, block_data(i)));  // block 256 carries number 0
        expected += block_data(i);
    }
    sender.replies.push_back(eot());
    receive("BIG");
    EXPECT_EQ(read_file("BIG.vrd"), expected);
    EXPECT_EQ(sent(), std::string(1, NAK) + std::string(301, ACK));
    EXPECT_TRUE(noticed("Receive Complete.  300 Blocks Received.")) << all_notices();
}

TEST_F(Receive, RepeatedBlockIsAcknowledgedAndWrittenOnce) {
    sender.replies = {block(1, "one"), block(1, "one"), block(2, "two"), eot()};
    receive("DUP");
    EXPECT_EQ(sent(), bytes({NAK, ACK, ACK, ACK, ACK}));
    EXPECT_EQ(read_file("DUP.vrd"),
              block(1, "one").substr(3, 128) + block(2, "two").substr(3, 128));
    EXPECT_TRUE(noticed("Receive Complete.  2 Blocks Received.")) << all_notices();
    // The repeated block is acknowledged only after a second of quiet.
    const auto& s = remote().sent();
    EXPECT_GE(s[2].at_ms - s[1].at_ms, 1000);
}

// A damaged copy of block 1, answered with NAK after a second of quiet, then the good copy.
struct DamagedCase {
    const char* what;
    int position;  // byte of the block changed
    const char* notice;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.what; }
class ReceiveDamaged : public Receive, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(ReceiveDamaged, NakThenGoodCopyAccepted) {
    std::string bad = block(1, "data");
    bad[GetParam().position] = static_cast<char>(bad[GetParam().position] ^ 0x40);
    sender.replies = {bad, block(1, "data"), eot()};
    receive("DAMAGED");
    EXPECT_EQ(sent(), bytes({NAK, NAK, ACK, ACK}));
    EXPECT_TRUE(noticed(GetParam().notice)) << all_notices();
    EXPECT_EQ(read_file("DAMAGED.vrd"), block(1, "data").substr(3, 128));
    const auto& s = remote().sent();
    EXPECT_GE(s[1].at_ms - s[0].at_ms, 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveDamaged,
                         ::testing::Values(DamagedCase{"complement", 2,
                                                       "Header Sector Number Error. "},
                                           DamagedCase{"number", 1, "Header Sector Number Error. "},
                                           DamagedCase{"data", 40, "Checksum Error. "},
                                           DamagedCase{"checksum", 131, "Checksum Error. "}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Receive, BlockTwoAheadIsAPhaseErrorWithCanThenNak) {
    sender.replies = {block(1, "one"), block(3, "three")};
    receive("PHASE");
    EXPECT_EQ(sent(), bytes({NAK, ACK, CAN, NAK}));
    EXPECT_TRUE(noticed("Phase Error. ")) << all_notices();
    EXPECT_TRUE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
    EXPECT_EQ(read_file("PHASE.vrd"), block(1, "one").substr(3, 128));
}

TEST_F(Receive, NineFailuresThenAGoodBlockResetTheCount) {
    std::string bad1 = block(1, "one");
    bad1[131] ^= 1;
    std::string bad2 = block(2, "two");
    bad2[131] ^= 1;
    for (int i = 0; i < 9; ++i) sender.replies.push_back(bad1);
    sender.replies.push_back(block(1, "one"));
    for (int i = 0; i < 9; ++i) sender.replies.push_back(bad2);
    sender.replies.push_back(block(2, "two"));
    sender.replies.push_back(eot());
    receive("NINE");
    EXPECT_TRUE(noticed("Receive Complete.  2 Blocks Received.")) << all_notices();
    EXPECT_EQ(sent(), std::string(10, NAK) + std::string(1, ACK) + std::string(9, NAK) +
                          std::string(2, ACK));
}

TEST_F(Receive, TenthFailureIsAnsweredWithNakThenGivesUp) {
    std::string bad = block(1, "one");
    bad[131] ^= 1;
    for (int i = 0; i < 10; ++i) sender.replies.push_back(bad);
    sender.replies.push_back(block(1, "one"));  // never asked for
    receive("TEN");
    EXPECT_EQ(sent(), std::string(11, NAK));
    EXPECT_TRUE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
    EXPECT_EQ(read_file("TEN.vrd"), "");
}

TEST_F(Receive, SilentLineTimesOutTenTimesElevenSecondsApart) {
    receive("QUIET");
    const auto& s = remote().sent();
    ASSERT_EQ(sent(), std::string(11, NAK));
    for (size_t i = 1; i < s.size(); ++i) {
        EXPECT_GE(s[i].at_ms - s[i - 1].at_ms, 11000) << i;
        EXPECT_LE(s[i].at_ms - s[i - 1].at_ms, 11200) << i;
    }
    EXPECT_TRUE(noticed("Timeout on Sector 0")) << all_notices();
    EXPECT_TRUE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
}

TEST_F(Receive, NoiseBeforeABlockIsIgnored) {
    sender.replies = {"xyz\r\n" + block(1, "one"), eot()};
    receive("NOISE");
    EXPECT_EQ(sent(), bytes({NAK, ACK, ACK}));
    EXPECT_EQ(read_file("NOISE.vrd"), block(1, "one").substr(3, 128));
}

// A block whose SOH was lost: its other bytes are line noise to the receiver until a byte
// 0x04 looks like EOT. That is no end: it is answered with NAK, and the sender's resend of the
// block goes through, then its EOT. The file is complete and exact.
struct LostSohCase {
    const char* what;
    int number;  // of the block whose SOH is lost
    std::string data;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const LostSohCase& c, std::ostream* os) { *os << c.what; }
class ReceiveLostSoh : public Receive, public ::testing::WithParamInterface<LostSohCase> {};

TEST_P(ReceiveLostSoh, DataByteEotIsNoEnd) {
    const int n = GetParam().number;
    std::string expected;
    for (int i = 1; i < n; ++i) {
        sender.replies.push_back(block(i, block_data(i)));
        expected += block(i, block_data(i)).substr(3, 128);
    }
    sender.replies.push_back(block(n, GetParam().data).substr(1));  // its SOH lost
    sender.replies.push_back(block(n, GetParam().data));
    sender.replies.push_back(eot());
    expected += block(n, GetParam().data).substr(3, 128);
    receive("CUT");
    EXPECT_EQ(read_file("CUT.vrd"), expected);
    EXPECT_EQ(sent(), std::string(1, NAK) + std::string(n - 1, ACK) + bytes({NAK, ACK, ACK}));
    EXPECT_TRUE(noticed("Receive Complete.  " + std::to_string(n) + " Blocks Received."))
        << all_notices();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveLostSoh,
    ::testing::Values(
        // Number and complement are skipped as noise, then the first data byte is 0x04.
        LostSohCase{"eot_early_in_the_data", 2,
                    std::string("\x04"
                                "after the false end",
                                20)},
        // The block number itself is 0x04: nothing is skipped before it, but its complement
        // follows at once.
        LostSohCase{"block_number_four", 4, "plain data"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Receive, EotAfterNoiseIsAnsweredWithNakAndTakenOnTheResend) {
    sender.replies = {block(1, "one"), "\x7f\x15noise" + eot(), eot()};
    receive("NOISY");
    EXPECT_EQ(sent(), bytes({NAK, ACK, NAK, ACK}));
    EXPECT_EQ(read_file("NOISY.vrd"), block(1, "one").substr(3, 128));
    EXPECT_TRUE(noticed("Receive Complete.  1 Blocks Received.")) << all_notices();
    // The noise counts as an error, like a damaged block: answered after a second of quiet.
    const auto& s = remote().sent();
    EXPECT_GE(s[2].at_ms - s[1].at_ms, 1000);
}

// An EOT followed by a byte within the quiet window (eight characters at the line speed, at
// least a tenth of a second) is line noise; one that stands alone for it is the end.
struct QuietCase {
    const char* what;
    const char* speed;
    int64_t byte_after_ms;  // a stray byte this long after the EOT
    bool taken_at_once;     // the first EOT ends the transfer
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.what; }
class ReceiveQuietWindow : public Receive, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(ReceiveQuietWindow, EotStandsAloneForTheWindow) {
    copy_bounded(settings_record.baud_rate, GetParam().speed, sizeof settings_record.baud_rate);
    apply_settings();
    int acks = 0;
    remote().on_byte = [&](uint8_t byte, int64_t at) {
        record_notice();
        if (byte == NAK && acks == 0) {
            remote().send(block(1, "one"));
        } else if (byte == ACK && ++acks == 1) {
            remote().send(eot());
            remote().send_at(at + GetParam().byte_after_ms, "x");
        } else if (byte == NAK) {
            remote().send(eot());
        }
    };
    type_name("QUIET");
    receive_file();
    EXPECT_EQ(sent(),
              GetParam().taken_at_once ? bytes({NAK, ACK, ACK}) : bytes({NAK, ACK, NAK, ACK}));
    EXPECT_TRUE(noticed("Receive Complete.  1 Blocks Received.")) << all_notices();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveQuietWindow,
                         ::testing::Values(QuietCase{"byte_after_200ms_at_300", "300", 200, false},
                                           QuietCase{"byte_after_300ms_at_300", "300", 300, true},
                                           QuietCase{"byte_after_50ms_at_1200", "1200", 50, false},
                                           QuietCase{"byte_after_200ms_at_1200", "1200", 200, true},
                                           QuietCase{"byte_after_50ms_at_9600", "9600", 50, false}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// A sender that sends every EOT twice in a row: a run of EOTs followed by quiet is one end,
// answered with one ACK; anything else after the EOTs within the window keeps them noise, and
// the sender's next pair after the NAK ends the transfer.
struct EotRunCase {
    const char* what;
    std::string after_block;  // what the sender sends after the block's ACK
    std::string expected;     // what the receiver sends in all
};
class ReceiveEotRun : public Receive, public ::testing::WithParamInterface<EotRunCase> {};

TEST_P(ReceiveEotRun, EotsAloneAreOneEnd) {
    sender.replies = {block(1, "one"), GetParam().after_block, eot() + eot()};
    receive("TWICE");
    EXPECT_EQ(sent(), GetParam().expected);
    EXPECT_EQ(read_file("TWICE.vrd"), block(1, "one").substr(3, 128));
    EXPECT_TRUE(noticed("Receive Complete.  1 Blocks Received.")) << all_notices();
    EXPECT_FALSE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveEotRun,
    ::testing::Values(EotRunCase{"two_eots", eot() + eot(), bytes({NAK, ACK, ACK})},
                      EotRunCase{"three_eots", eot() + eot() + eot(), bytes({NAK, ACK, ACK})},
                      EotRunCase{"eots_then_a_byte", eot() + eot() + "x",
                                 bytes({NAK, ACK, NAK, ACK})},
                      EotRunCase{"a_run_too_long_to_be_an_end", std::string(17, xmodem::EOT),
                                 bytes({NAK, ACK, NAK, ACK})}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Receive, MissingDataBytesFailTheChecksum) {
    sender.replies = {block(1, "one").substr(0, 100), block(1, "one"), eot()};
    receive("SHORT");
    EXPECT_TRUE(noticed("Checksum Error. ")) << all_notices();
    EXPECT_EQ(read_file("SHORT.vrd"), block(1, "one").substr(3, 128));
}

// A block whose data stall for longer than a byte's wait is a failed block: the bytes that
// come late would land one place early. Its data are chosen so that, taken with a stand-in
// byte for the missing one, the late bytes would still match the sum; it must be answered with
// NAK and never written, and the good copy that follows is the file.
TEST_F(Receive, StallMidBlockFailsTheBlockEvenWhenTheSumWouldMatch) {
    constexpr size_t STALL_AT = 100;
    std::string data = pattern(128, 7);
    uint8_t shifted = 0xFF;  // what a stand-in for the missing byte would have added
    for (size_t i = 0; i < 127; ++i) shifted = static_cast<uint8_t>(shifted + data[i]);
    data[127] = static_cast<char>(shifted);  // read as the sum, one place early
    const std::string good = block(1, data);
    int requests = 0;
    remote().on_byte = [&](uint8_t byte, int64_t) {
        record_notice();
        if (byte != NAK && byte != ACK) return;
        ++requests;
        if (requests == 1) {  // the first copy stalls for 1.5 s after 100 data bytes
            remote().send(good.substr(0, 3 + STALL_AT));
            remote().send_at(headless::now_ms() + 1500, good.substr(3 + STALL_AT));
        } else if (requests == 2) {
            remote().send(good);
        } else if (requests == 3) {
            remote().send(eot());
        }
    };
    type_name("STALL");
    receive_file();
    EXPECT_TRUE(noticed("Checksum Error. ")) << all_notices();
    EXPECT_EQ(sent(), bytes({NAK, NAK, ACK, ACK}));
    EXPECT_EQ(read_file("STALL.vrd"), data);
}

// Two CANs where a block start is expected end the receive at once, with the blocks so far.
TEST_F(Receive, FarEndCancelEndsTheReceiveAtOnce) {
    sender.replies = {block(1, "one"), std::string(2, static_cast<char>(CAN))};
    receive("GIVENUP");
    EXPECT_EQ(sent(), bytes({NAK, ACK}));
    EXPECT_TRUE(noticed("Transfer cancelled by the far end. ")) << all_notices();
    EXPECT_FALSE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
    EXPECT_EQ(read_file("GIVENUP.vrd"), block(1, "one").substr(3, 128));
}

// The carrier drops in the middle of block 2: the receive ends with the call, the first block
// kept, nothing more sent and the file never reported complete.
TEST_F(Receive, CarrierLostMidBlockEndsTheReceive) {
    remote().set_carrier(true);
    sender.replies = {block(1, "one"), block(2, "two").substr(0, 60)};
    remote().set_carrier(false, 500);
    receive("CUT");
    EXPECT_EQ(sent(), bytes({NAK, ACK}));
    EXPECT_TRUE(noticed("Transfer stopped: the call ended. ")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
    EXPECT_EQ(read_file("CUT.vrd"), block(1, "one").substr(3, 128));
}

TEST_F(Receive, AbortKeyEndsWithoutTellingTheSender) {
    sender.replies = {block(1, "one")};  // then silence
    headless::type_at(5000, "\x03");     // Ctrl-C: the abort key
    receive("ABORT");
    // The key is seen inside the wait for the next block start, before its time-out's NAK.
    EXPECT_EQ(sent(), bytes({NAK, ACK}));
    EXPECT_TRUE(noticed("File transfer aborted by user. ")) << all_notices();
    EXPECT_EQ(read_file("ABORT.vrd"), block(1, "one").substr(3, 128));
    EXPECT_GE(transfer_file, 0);  // left open until the next check or the shutdown
}

// A write that fails, or that stores fewer than 128 bytes (a full disk), ends the receive
// with "Transfer failed. "; nothing more goes to the sender and completion is never announced.
TEST_F(Receive, FailedWriteEndsWithTransferFailed) {
    sender.replies = {block(1, "one"), block(2, "two"), eot()};
    pc::hw::inject_file_fault(pc::hw::FileOp::Write, ENOSPC);
    receive("FAIL");
    EXPECT_TRUE(noticed("Transfer failed. ")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
    EXPECT_EQ(sent(), bytes({NAK}));
}

// The name passed its check (the file could be made then) but the file cannot be made when
// the receive starts: the library says so, and the first block's write fails the transfer.
TEST_F(Receive, FileThatCannotBeMadeAfterItsCheckFailsTheTransfer) {
    sender.replies = {block(1, "one"), eot()};
    pc::hw::inject_file_fault(pc::hw::FileOp::Create, EACCES, 1, 1);  // the check's passes
    for (int n = 1; n <= 2; ++n) headless::type_at(3 * 3600 * 1000 + n * 10000, "\r");
    receive("LATE");
    EXPECT_TRUE(noticed("Error: Permission denied, file: A:LATE.vrd (ucreat)")) << all_notices();
    EXPECT_TRUE(noticed("Transfer failed. ")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
    EXPECT_FALSE(exists("LATE.vrd"));
}

TEST_F(Receive, ShortWriteEndsWithTransferFailed) {
    sender.replies = {block(1, "one"), block(2, "two"), eot()};
    // The file may grow to a block and a half: the second write stores 64 bytes.
    struct FileSizeLimit {
        rlimit saved{};
        void (*saved_handler)(int) = nullptr;
        FileSizeLimit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &saved);
            saved_handler = signal(SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            limit.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, saved_handler);
        }
    } limit(192);
    receive("FULL");
    EXPECT_TRUE(noticed("Transfer failed. ")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
    EXPECT_EQ(sent(), bytes({NAK, ACK}));
    EXPECT_EQ(read_file("FULL.vrd").size(), 192u);
}

TEST_F(Receive, RandomLineInputNeverWritesBeyondAcceptedBlocks) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        TearDown();
        SetUp();
        std::mt19937 random(seed);
        int64_t at = 0;
        std::string noise;
        // Random bytes, a few of them whole good blocks, at random times for a while.
        for (int i = 0; i < 400; ++i) {
            at += random() % 700;
            std::string piece;
            if (random() % 20 == 0) {
                piece = block(static_cast<int>(random() % 4), pattern(128, seed + i));
            } else {
                piece.push_back(static_cast<char>(random() % 256));
            }
            remote().send_at(at, piece);
        }
        type_name("FUZZ", at + 200 * 1000);  // the ten time-outs after the noise fit
        receive_file();
        const std::string data = read_file("FUZZ.vrd");
        EXPECT_EQ(data.size() % 128, 0u);
        size_t acks = 0;
        for (char c : sent()) acks += c == static_cast<char>(ACK);
        EXPECT_LE(data.size() / 128, acks);
    }
}

}  // namespace
}  // namespace transfer_test
