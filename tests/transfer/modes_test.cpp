// The CRC modes of VIRURI_XMODEM against scripted peers on the headless machine: the receiver
// that asks with 'C' and falls back to NAK, CRC-16 blocks of both sizes, the 1k sender's choice
// of block size, and the setting itself.
#include <cctype>
#include <cstdlib>

#include "platform/line/line_status.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::ACK;
using xmodem::CAN;
using xmodem::Mode;
using xmodem::NAK;
using xmodem::WANT_CRC;

TEST(Crc16, MatchesTheXmodemCheckValue) {
    uint16_t crc = 0;
    for (char c : std::string("123456789"))
        crc = xmodem::crc16_update(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x31C3);
}

// The run form, eight bytes a step, against the byte-at-a-time form: every length from none to
// past a long block (so every remainder after the steps), from several starting values.
TEST(Crc16, RunMatchesByteAtATime) {
    uint8_t data[1100];
    uint32_t seed = 12345;
    for (uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    for (uint16_t start : {0x0000, 0x1D0F, 0xFFFF, 0x8001}) {
        uint16_t expected = start;
        for (size_t length = 0; length <= sizeof data; ++length) {
            ASSERT_EQ(xmodem::crc16_run(start, data, length), expected)
                << "length " << length << " from " << start;
            if (length < sizeof data) expected = xmodem::crc16_update(expected, data[length]);
        }
    }
}

class CrcReceive : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        transfer_protocol = protocol_of(Mode::crc);
        sender.hears_crc_requests = true;
    }
    void receive(const std::string& name) {
        sender.attach(remote());
        type_name(name);
        receive_file();
    }
    ScriptedSender sender;
};

TEST_F(CrcReceive, AsksWithCAndTakesShortAndLongBlocksInAnyOrder) {
    const std::string a = pattern(128, 1), b = pattern(1024, 2), c = pattern(128, 3);
    sender.replies = {crc_block(1, a), crc_block(2, b, true), crc_block(3, c),
                      crc_block(4, b, true), eot()};
    receive("MIXED");
    EXPECT_EQ(sent(), bytes({WANT_CRC, ACK, ACK, ACK, ACK, ACK}));
    EXPECT_EQ(read_file("MIXED.vrd"), a + b + c + b);
    // A long block counts as one block, as it came.
    EXPECT_TRUE(noticed("Receive Complete.  4 Blocks Received.")) << all_notices();
}

TEST_F(CrcReceive, ImmediateEotGivesAnEmptyFile) {
    sender.replies = {eot()};
    receive("EMPTY");
    EXPECT_EQ(sent(), bytes({WANT_CRC, ACK}));
    EXPECT_EQ(read_file("EMPTY.vrd"), "");
    EXPECT_TRUE(noticed("Receive Complete.  0 Blocks Received.")) << all_notices();
}

TEST_F(CrcReceive, SenderThatIgnoresCGetsNakAndTheChecksumAfterThreeTries) {
    sender.hears_crc_requests = false;
    sender.replies = {block(1, "one"), block(2, "two"), eot()};
    receive("OLD");
    EXPECT_EQ(sent(), bytes({WANT_CRC, WANT_CRC, WANT_CRC, NAK, ACK, ACK, ACK}));
    EXPECT_EQ(read_file("OLD.vrd"),
              block(1, "one").substr(3, 128) + block(2, "two").substr(3, 128));
    // A few seconds apart: each 3-second wait, then a second of quiet.
    const auto& s = remote().sent();
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_GE(s[i].at_ms - s[i - 1].at_ms, 4000) << i;
        EXPECT_LE(s[i].at_ms - s[i - 1].at_ms, 4200) << i;
    }
}

TEST_F(CrcReceive, SilentLineStillGetsTenTimeoutsAfterTheRequests) {
    sender.hears_crc_requests = false;
    receive("QUIET");
    EXPECT_EQ(sent(), std::string(3, WANT_CRC) + std::string(11, NAK));
    EXPECT_TRUE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
}

// Bad blocks in CRC mode: each is answered with NAK (after a second of quiet) and the good
// copy that follows is taken.
struct BadCrcCase {
    const char* what;
    std::string bad;
    const char* notice;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const BadCrcCase& c, std::ostream* os) { *os << c.what; }
class CrcReceiveBad : public CrcReceive, public ::testing::WithParamInterface<BadCrcCase> {};

std::string damaged(std::string b, size_t at) {
    b[at] = static_cast<char>(b[at] ^ 0x10);
    return b;
}

TEST_P(CrcReceiveBad, NakThenGoodCopy) {
    const std::string data = pattern(1024, 4);
    sender.replies = {GetParam().bad, crc_block(1, data, true), eot()};
    receive("BAD");
    EXPECT_EQ(sent(), bytes({WANT_CRC, NAK, ACK, ACK}));
    EXPECT_EQ(read_file("BAD.vrd"), data);
    EXPECT_TRUE(noticed(GetParam().notice)) << all_notices();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrcReceiveBad,
    ::testing::Values(
        BadCrcCase{"data", damaged(crc_block(1, pattern(1024, 4), true), 500), "Checksum Error. "},
        BadCrcCase{"crc_low_byte", damaged(crc_block(1, pattern(1024, 4), true), 1028),
                   "Checksum Error. "},
        // Cut short: the block fails at the first byte that does not come, not 1024 s later.
        BadCrcCase{"cut_short", crc_block(1, pattern(1024, 4), true).substr(0, 600),
                   "Checksum Error. "},
        // The sum of a checksum block is no CRC: the missing second byte fails it.
        BadCrcCase{"checksum_block", block(1, pattern(128, 4)), "Checksum Error. "},
        BadCrcCase{"complement", damaged(crc_block(1, pattern(1024, 4), true), 2),
                   "Header Sector Number Error. "}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// A long block cut short fails at the first byte that does not come, a second after it, not
// after 1024 one-second waits; then a second of quiet and NAK.
TEST_F(CrcReceive, CutShortLongBlockFailsAtOnce) {
    sender.replies = {crc_block(1, pattern(1024, 4), true).substr(0, 600)};
    receive("CUT");
    const auto& s = remote().sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[1].byte, NAK);
    EXPECT_LE(s[1].at_ms - s[0].at_ms, 2500);
    EXPECT_EQ(read_file("CUT.vrd"), "");
}

TEST_F(CrcReceive, RightCrcOnAWrongBlockNumberIsAPhaseError) {
    sender.replies = {crc_block(1, "one"), crc_block(3, "three", true)};
    receive("PHASE");
    EXPECT_EQ(sent(), bytes({WANT_CRC, ACK, CAN, NAK}));
    EXPECT_TRUE(noticed("Phase Error. ")) << all_notices();
    EXPECT_TRUE(noticed("TIMEOUT -- Too Many Errors. ")) << all_notices();
    EXPECT_EQ(read_file("PHASE.vrd"), crc_block(1, "one").substr(3, 128));
}

// In the checksum mode a long block is line noise, as in the original protocol: it is never
// taken, and the transfer goes on with the short block that follows.
class ChecksumReceive : public CrcReceive {
protected:
    void SetUp() override {
        CrcReceive::SetUp();
        transfer_protocol = protocol_of(Mode::checksum);
        sender.hears_crc_requests = false;
    }
};

// The far end's problem told where the line's state is shown, the protocol unchanged.
std::string line_problem() {
    char problem[200];
    return pc::line_status::last_problem(problem, sizeof problem) ? problem : "";
}
const char CRC_HINT[] = "COM1: the far end speaks XMODEM-CRC/1K: set VIRURI_XMODEM=crc";

TEST_F(ChecksumReceive, LongBlockIsNoise) {
    pc::line_status::reset();
    sender.replies = {crc_block(1, std::string(1024, 'L'), true), block(1, "short"), eot()};
    receive("LONG");
    EXPECT_EQ(read_file("LONG.vrd"), block(1, "short").substr(3, 128));
    EXPECT_TRUE(noticed("Receive Complete.  1 Blocks Received.")) << all_notices();
    EXPECT_EQ(sent().front(), static_cast<char>(NAK));
    EXPECT_EQ(line_problem(), CRC_HINT);
    pc::line_status::reset();
}

class CrcSend : public TransferFixture {
protected:
    // Runs "Send File" of name with this mode, the receiver's first request two seconds in.
    void send(const std::string& name, Mode mode, uint8_t request) {
        transfer_protocol = protocol_of(mode);
        receiver.check_bytes = request == WANT_CRC ? 2 : 1;
        receiver.attach(remote());
        type_name(name);
        remote().send_at(headless::now_ms() + 2000, std::string(1, static_cast<char>(request)));
        send_file();
    }
    // The sizes of the blocks that went out, in order: 128 or 1024.
    std::vector<size_t> sizes() const {
        std::vector<size_t> list;
        for (const auto& u : receiver.units)
            if (u.bytes.size() > 1) list.push_back(u.bytes[0] == xmodem::STX ? 1024 : 128);
        return list;
    }
    ScriptedReceiver receiver;
};

// Which blocks carry a file: the form the receiver asked for, and in the 1k mode long blocks
// while more than seven short blocks' worth is left.
struct SendFormCase {
    const char* what;
    Mode mode;
    uint8_t request;
    size_t size;
    std::vector<size_t> blocks;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const SendFormCase& c, std::ostream* os) { *os << c.what; }
class CrcSendForms : public CrcSend, public ::testing::WithParamInterface<SendFormCase> {};

TEST_P(CrcSendForms, BlocksInTheFormAskedFor) {
    pc::line_status::reset();
    const std::string data = pattern(GetParam().size, 8);
    write_file("DATA.vrd", data);
    send("DATA", GetParam().mode, GetParam().request);
    EXPECT_EQ(sizes(), GetParam().blocks);
    std::string padded = data;
    size_t at = 0, number = 1;
    for (const auto& u : receiver.units) {
        if (u.bytes.size() == 1) continue;
        const bool long_block = u.bytes[0] == xmodem::STX;
        const size_t size = long_block ? 1024 : 128;
        std::string part = at < data.size() ? data.substr(at, size) : std::string();
        const std::string expected = GetParam().request == WANT_CRC
                                         ? crc_block(static_cast<int>(number), part, long_block, 0)
                                         : block(static_cast<int>(number), part, 0);
        EXPECT_EQ(u.bytes, expected) << number;
        at += size;
        ++number;
    }
    EXPECT_TRUE(receiver.is_eot(receiver.units.size() - 1));
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
    // The CRC modes show the bytes sent in place of the block count; the last line always.
    const std::string size = std::to_string(GetParam().size);
    EXPECT_TRUE(noticed(size + " of " + size + " bytes (100%)") || GetParam().blocks.empty())
        << all_notices();
    EXPECT_EQ(line_problem(), "") << "a mode that speaks the far end's variant needs no hint";
}

const std::vector<size_t> S1{128}, S2{128, 128}, S7(7, 128), L1{1024}, L3{1024, 1024, 1024};
INSTANTIATE_TEST_SUITE_P(
    Cases, CrcSendForms,
    ::testing::Values(SendFormCase{"crc_answers_c_with_crc", Mode::crc, WANT_CRC, 200, S2},
                      SendFormCase{"crc_answers_nak_with_checksum", Mode::crc, NAK, 200, S2},
                      SendFormCase{"crc_sends_no_long_blocks", Mode::crc, WANT_CRC, 1024,
                                   std::vector<size_t>(8, 128)},
                      SendFormCase{"one_k_answers_nak_with_short_checksum", Mode::one_k, NAK, 1024,
                                   std::vector<size_t>(8, 128)},
                      SendFormCase{"one_k_whole_long_blocks", Mode::one_k, WANT_CRC, 3072, L3},
                      SendFormCase{"one_k_long_tail_over_seven_short", Mode::one_k, WANT_CRC,
                                   2048 + 897, L3},
                      SendFormCase{"one_k_short_tail",
                                   Mode::one_k,
                                   WANT_CRC,
                                   1024 + 896,
                                   {1024, 128, 128, 128, 128, 128, 128, 128}},
                      SendFormCase{"one_k_one_long", Mode::one_k, WANT_CRC, 1000, L1},
                      SendFormCase{"one_k_small_file", Mode::one_k, WANT_CRC, 100, S1},
                      SendFormCase{"one_k_seven_short", Mode::one_k, WANT_CRC, 896, S7},
                      SendFormCase{"one_k_empty", Mode::one_k, WANT_CRC, 0, {}}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(CrcSend, ChecksumModeStillTreatsCAsAFailedWait) {
    pc::line_status::reset();
    write_file("OLD.vrd", "data");
    transfer_protocol = protocol_of(Mode::checksum);
    receiver.attach(remote());
    type_name("OLD");
    for (int i = 0; i < 3; ++i) remote().send_at(1000 + i * 4000, "C");
    remote().send_at(13000, std::string(1, static_cast<char>(NAK)));
    send_file();
    EXPECT_EQ(sizes(), S1);
    EXPECT_EQ(receiver.units[0].bytes, block(1, "data", 0));
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
    EXPECT_EQ(line_problem(), CRC_HINT);
    pc::line_status::reset();
}

// A 'C' in answer to the first block means its first 'C' came damaged (as a NAK): the block
// goes again with a CRC.
TEST_F(CrcSend, CAnswerToTheFirstBlockSwitchesToCrc) {
    write_file("LATE.vrd", "data");
    receiver.answers = {WANT_CRC};
    transfer_protocol = protocol_of(Mode::crc);
    receiver.attach(remote());
    type_name("LATE");
    remote().send_at(2000, std::string(1, static_cast<char>(NAK)));
    send_file();
    // The scripted receiver reads 132 bytes a block: the CRC block spills one byte.
    const std::string all = sent();
    EXPECT_EQ(all.substr(0, 132), block(1, "data", 0));
    EXPECT_EQ(all.substr(132, 133), crc_block(1, "data", false, 0));
}

// A long block that fails twice sends the sender back to short blocks from the next block on:
// the failing block itself goes again as it was, long, since the receiver may hold it already
// (only its ACK lost). After eight short blocks through at their first send it tries long
// ones again.
TEST_F(CrcSend, NoisyLineSendsTheOneKSenderBackToShortBlocks) {
    write_file("NOISY.vrd", pattern(4096, 6));
    receiver.answers = {NAK, NAK};
    send("NOISY", Mode::one_k, WANT_CRC);
    // Block 1 three times long, eight short blocks, then the 2048 bytes left as two long ones.
    std::vector<size_t> expected{1024, 1024, 1024};
    for (int i = 0; i < 8; ++i) expected.push_back(128);
    expected.insert(expected.end(), {1024, 1024});
    EXPECT_EQ(sizes(), expected);
    // Every send of block 1 is the same frame, byte for byte.
    ASSERT_GE(receiver.units.size(), 3u);
    EXPECT_EQ(receiver.units[1].bytes, receiver.units[0].bytes);
    EXPECT_EQ(receiver.units[2].bytes, receiver.units[0].bytes);
    EXPECT_TRUE(noticed("Send Complete. ")) << all_notices();
    EXPECT_TRUE(noticed("4096 of 4096 bytes (100%)")) << all_notices();
}

// VIRURI_XMODEM: three values, any case; unset or empty is the checksum mode; anything else is
// refused with one line.
struct SettingCase {
    const char* value;  // nullptr: unset
    bool accepted;
    Mode mode;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << (c.value != nullptr ? c.value : "unset");
}
class XmodemSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(XmodemSetting, ReadsTheThreeModes) {
    unsetenv("VIRURI_PROTOCOL");
    if (GetParam().value == nullptr) {
        unsetenv("VIRURI_XMODEM");
    } else {
        setenv("VIRURI_XMODEM", GetParam().value, 1);
    }
    transfer_protocol = protocol_of(Mode::crc);
    const char* problem = read_protocol_setting();
    unsetenv("VIRURI_XMODEM");
    if (GetParam().accepted) {
        EXPECT_EQ(problem, nullptr);
        EXPECT_EQ(transfer_protocol, protocol_of(GetParam().mode));
    } else {
        ASSERT_NE(problem, nullptr);
        EXPECT_NE(std::string(problem).find("VIRURI_XMODEM"), std::string::npos);
        EXPECT_EQ(std::string(problem).find('\n'), std::string::npos);
    }
    transfer_protocol = protocol_of(Mode::checksum);
}

INSTANTIATE_TEST_SUITE_P(Cases, XmodemSetting,
                         ::testing::Values(SettingCase{nullptr, true, Mode::checksum},
                                           SettingCase{"", true, Mode::checksum},
                                           SettingCase{"checksum", true, Mode::checksum},
                                           SettingCase{"crc", true, Mode::crc},
                                           SettingCase{"CRC", true, Mode::crc},
                                           SettingCase{"1k", true, Mode::one_k},
                                           SettingCase{"1K", true, Mode::one_k},
                                           SettingCase{"crc16", false, Mode::checksum},
                                           SettingCase{"crc ", false, Mode::checksum},
                                           SettingCase{"1", false, Mode::checksum}),
                         [](const auto& param_info) {
                             const char* value = param_info.param.value;
                             if (value == nullptr) return std::string("unset");
                             if (value[0] == '\0') return std::string("empty");
                             std::string name = value;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace transfer_test
