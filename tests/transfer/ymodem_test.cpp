// YMODEM: block 0 both ways as pure functions, and the program's batch receive and send over
// the headless line against scripted far ends, hostile block 0s included.
#include "transfer/ymodem.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/line/line_status.h"
#include "transfer/safe_names.h"
#include "transfer/ymodem_header.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::ACK;
using xmodem::WANT_CRC;

std::string header_text(const ymodem::FileHeader& h) {
    return std::string(reinterpret_cast<const char*>(h.name), h.name_length);
}

ymodem::FileHeader decoded(const std::string& data) {
    return ymodem::decode_header(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// clang-format off
struct DecodeCase {
    std::string data;
    std::string name;
    int64_t length;
    int64_t time;
};
const DecodeCase DECODE_CASES[] = {
    {std::string("foo.txt\0" "1234 13761234567 100644\0", 32), "foo.txt", 1234, 013761234567},
    {std::string("a\0" "77\0", 5),                   "a",      77,  -1},
    {std::string("a\0" "   12 17\0", 10),            "a",      12,  15},   // blanks before
    {std::string("a\0" "12x 17\0", 8),               "a",      -1,  15},   // not a number
    {std::string("a\0" "\0", 3),                     "a",      -1,  -1},   // no length
    {std::string("a\0" "99999999999999999999\0", 23), "a",     -1,  -1},   // too long a number
    {std::string("\0" "1234\0", 6),                  "",       -1,  -1},   // the batch's end
    {std::string("no-nul-at-all"),                   "no-nul-at-all", -1, -1},
};
// clang-format on

TEST(YmodemHeader, DecodesNameLengthAndTime) {
    for (const DecodeCase& c : DECODE_CASES) {
        const ymodem::FileHeader h = decoded(c.data);
        EXPECT_EQ(header_text(h), c.name) << c.name;
        EXPECT_EQ(h.length, c.length) << c.name;
        EXPECT_EQ(h.time, c.time) << c.name;
    }
}

TEST(YmodemHeader, EncodesWhatDecodesBack) {
    uint8_t block[xmodem::LONG_BLOCK_SIZE];
    ASSERT_EQ(ymodem::encode_header("REPORT.TXT", 40077, 01234567, block, sizeof block), 128u);
    const std::string expected(
        "REPORT.TXT\0"
        "40077 1234567",
        24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), expected.size()), expected);
    EXPECT_EQ(block[expected.size()], 0);
    const ymodem::FileHeader h = ymodem::decode_header(block, 128);
    EXPECT_EQ(header_text(h), "REPORT.TXT");
    EXPECT_EQ(h.length, 40077);
    EXPECT_EQ(h.time, 01234567);

    // No time: the length alone. A name too long for 128 bytes takes the 1024-byte block, one
    // too long for that is cut; the empty name is the batch's end, all zeros.
    ASSERT_EQ(ymodem::encode_header("A", 5, -1, block, sizeof block), 128u);
    EXPECT_EQ(ymodem::decode_header(block, 128).time, -1);
    const std::string long_name(300, 'n');
    ASSERT_EQ(ymodem::encode_header(long_name.c_str(), 9, -1, block, sizeof block), 1024u);
    EXPECT_EQ(header_text(ymodem::decode_header(block, 1024)), long_name);
    const std::string too_long(1500, 'n');
    ASSERT_EQ(ymodem::encode_header(too_long.c_str(), 9, -1, block, sizeof block), 1024u);
    const ymodem::FileHeader cut = ymodem::decode_header(block, 1024);
    EXPECT_EQ(cut.length, 9);
    EXPECT_LT(cut.name_length, 1024u);
    EXPECT_EQ(ymodem::encode_header(long_name.c_str(), 9, -1, block, 128), 0u);
    ASSERT_EQ(ymodem::encode_header("", 0, -1, block, sizeof block), 128u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(block[i], 0);
}

// Block 0 on the line for a name and the fields after its NUL.
std::string header_block(const std::string& name, const std::string& fields) {
    std::string data = name + std::string(1, '\0') + fields;
    return crc_block(0, data, data.size() > 128, 0);
}

// The data blocks of a file as a sender sends them: 1024 bytes while more than 896 are left,
// 128 for the tail, filled with ^Z.
std::vector<std::string> data_blocks(const std::string& data) {
    std::vector<std::string> blocks;
    int number = 1;
    for (size_t at = 0; at < data.size(); ++number) {
        const bool long_block = data.size() - at > 7 * 128;
        blocks.push_back(crc_block(number, data.substr(at), long_block));
        at += long_block ? 1024 : 128;
    }
    return blocks;
}

struct BatchFile {
    std::string name;
    std::string fields;  // after the name's NUL
    std::string data;
};

// The sender's replies to the program's requests: block 0 on 'C', nothing on its ACK, the
// data on the next 'C' and each ACK, EOT, then nothing on EOT's ACK; the empty block 0 last.
std::deque<std::string> batch_script(const std::vector<BatchFile>& files) {
    std::deque<std::string> script;
    for (const BatchFile& file : files) {
        script.push_back(header_block(file.name, file.fields));
        script.push_back("");
        for (const std::string& block : data_blocks(file.data)) script.push_back(block);
        script.push_back(eot());
        script.push_back("");
    }
    script.push_back(crc_block(0, "", false, 0));
    return script;
}

class YmodemReceive : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        transfer_protocol = Protocol::ymodem;
        sender.hears_crc_requests = true;
    }
    void receive(const std::vector<BatchFile>& files, const std::string& typed = "IN.BIN") {
        sender.replies = batch_script(files);
        sender.attach(remote());
        type_name(typed);
        receive_file();
    }
    std::set<std::string> drive_files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.insert(entry.path().filename().string());
        return names;
    }
    ScriptedSender sender;
};

TEST_F(YmodemReceive, BatchOfTwoWithExactSizes) {
    const std::string first = pattern(1357, 1);
    const std::string second = pattern(200, 2);
    receive({{"first.bin", "1357 14000000000", first}, {"dir/second.dat", "200", second}});
    EXPECT_EQ(read_file("IN.BIN"), first);
    EXPECT_EQ(read_file("SECOND.DAT"), second);
    EXPECT_TRUE(noticed("Receive Complete.  2 Files Received.")) << all_notices();
    EXPECT_EQ(sent().substr(0, 2), bytes({WANT_CRC, ACK}));
}

TEST_F(YmodemReceive, EmptyFileOfABatchIsKept) {
    receive({{"first", "3", "abc"}, {"empty.txt", "0", ""}, {"last", "2", "yz"}});
    EXPECT_EQ(drive_files(), (std::set<std::string>{"IN.BIN", "EMPTY.TXT", "LAST"}));
    EXPECT_EQ(read_file("EMPTY.TXT"), "");
    EXPECT_EQ(read_file("LAST"), "yz");
    EXPECT_TRUE(noticed("Receive Complete.  3 Files Received.")) << all_notices();
}

TEST_F(YmodemReceive, HostileNamesStayInTheDrive) {
    const std::string data = pattern(300, 3);
    const std::string fields = "300";
    receive({{"ok", fields, data},
             {std::string(300, 'x') + ".txt", fields, data},
             {"../../etc/passwd", fields, data},
             {"/abs/path/x.txt", fields, data},
             {"a\x01\x1b[2Jb.t\x7fxt", fields, data},
             {"CON", fields, data}});
    const std::set<std::string> expected = {"IN.BIN", "XXXXXXXX.TXT", "PASSWD",
                                            "X.TXT",  "A___2JB.T_X",  "_CON"};
    EXPECT_EQ(drive_files(), expected) << all_notices();
    for (const std::string& name : expected) EXPECT_EQ(read_file(name), data) << name;
}

TEST_F(YmodemReceive, LengthsThatLieAreReportedHonestly) {
    const std::string data = pattern(1357, 4);
    receive({{"first", "1357", data},
             {"longer.bin", "5000", data},  // announces more than comes
             {"shorter.bin", "100", data},  // announces less
             {"nonum.bin", "12ab", data}});
    EXPECT_EQ(read_file("LONGER.BIN").size(), 1408u);  // what came, blocks and all
    EXPECT_TRUE(noticed("LONGER.BIN: 1408 bytes of the 5000 announced; incomplete."))
        << all_notices();
    EXPECT_EQ(read_file("SHORTER.BIN"), data.substr(0, 100));
    EXPECT_TRUE(noticed("SHORTER.BIN: cut to the 100 bytes announced.")) << all_notices();
    EXPECT_EQ(read_file("NONUM.BIN").substr(0, data.size()), data);
    EXPECT_EQ(read_file("NONUM.BIN").size(), 1408u);
}

TEST_F(YmodemReceive, HundredFilesOfOneNameAreNumbered) {
    std::vector<BatchFile> files(101, BatchFile{"same.txt", "3", "abc"});
    receive(files);
    const std::set<std::string> names = drive_files();
    EXPECT_EQ(names.size(), 101u);
    EXPECT_TRUE(names.count("SAME.TXT") && names.count("SAME~1.TXT") && names.count("SAME~99.TXT"));
    EXPECT_EQ(read_file("SAME~99.TXT"), "abc");
    EXPECT_TRUE(noticed("Receive Complete.  101 Files Received.")) << all_notices();
}

TEST_F(YmodemReceive, EmptyBatchLeavesNoFile) {
    receive({});
    EXPECT_TRUE(drive_files().empty());
    EXPECT_TRUE(noticed("Receive Complete.  0 Files Received.")) << all_notices();
}

TEST_F(YmodemReceive, PlainXmodemSenderGetsTheHintAndNoFile) {
    sender.replies = {crc_block(1, pattern(128, 5)), crc_block(1, pattern(128, 5))};
    sender.attach(remote());
    type_name("IN.BIN");
    receive_file();
    EXPECT_TRUE(drive_files().empty());
    EXPECT_TRUE(noticed("The far end speaks XMODEM-CRC")) << all_notices();
}

TEST_F(YmodemReceive, AbortKeySendsTheCancelAndKeepsThePartialFile) {
    const std::string data = pattern(3000, 7);
    std::deque<std::string> script = batch_script({{"big.bin", "3000", data}});
    script.resize(3);  // block 0, its ACK, the first data block; then silence
    sender.replies = script;
    sender.attach(remote());
    headless::type_at(5000, "\x03");  // Ctrl-C: the abort key
    type_name("IN.BIN");
    receive_file();
    const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
    EXPECT_EQ(sent().substr(sent().size() - cancel.size()), cancel);
    EXPECT_TRUE(noticed("File transfer aborted by user. ")) << all_notices();
    EXPECT_EQ(read_file("IN.BIN"), data.substr(0, 1024));  // kept, never reported complete
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
}

// The sender goes on past a block that never came (it took a doubled ACK as that block's):
// the batch is cancelled, and the closing notice says why and which file is incomplete.
TEST_F(YmodemReceive, BlockOutOfOrderEndsTheBatchSayingWhy) {
    const std::string data = pattern(3000, 9);
    std::deque<std::string> script = batch_script({{"big.bin", "3000", data}});
    script.erase(script.begin() + 3);  // block 2 never comes: block 3 follows block 1
    sender.replies = script;
    sender.attach(remote());
    type_name("IN.BIN");
    receive_file();
    EXPECT_TRUE(noticed("Phase Error.  IN.BIN is incomplete.  Press <Enter>")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
    EXPECT_EQ(read_file("IN.BIN"), data.substr(0, 1024));
    EXPECT_NE(sent().find(std::string(8, '\x18')), std::string::npos);
}

TEST_F(YmodemReceive, FarEndCancelEndsTheBatch) {
    std::deque<std::string> script = batch_script({{"big.bin", "3000", pattern(3000, 8)}});
    script.resize(3);
    script.push_back(std::string(5, '\x18'));  // the sender's cancel after the first block
    sender.replies = script;
    sender.attach(remote());
    type_name("IN.BIN");
    receive_file();
    EXPECT_TRUE(noticed("Cancelled by the far end.")) << all_notices();
    EXPECT_FALSE(noticed("Receive Complete.")) << all_notices();
}

// An XMODEM receive meeting a far end of another protocol: cancelled at once with the hint,
// and the file made for it removed.
struct ForeignCase {
    Protocol chosen;
    std::string first_reply;  // the far end's answer to the first request
    const char* hint;
};
const ForeignCase FOREIGN_CASES[] = {
    {Protocol::checksum,
     "rz\r**\x18"
     "B00000000000000\r\x8a\x11",
     "speaks ZMODEM"},
    {Protocol::crc,
     crc_block(0,
               std::string("a.txt\0"
                           "5",
                           7),
               false, 0),
     "speaks YMODEM"},
};

TEST_F(YmodemReceive, ForeignProtocolGetsTheHintAndNoFile) {
    int64_t enter_at = 0;
    for (const ForeignCase& c : FOREIGN_CASES) {
        SCOPED_TRACE(c.hint);
        enter_at += 600 * 1000;  // each closing notice its own Enter
        remote().clear_sent();
        notices().clear();
        transfer_protocol = c.chosen;
        sender.replies = {c.first_reply};
        sender.attach(remote());
        type_name("IN.BIN", enter_at);
        receive_file();
        EXPECT_FALSE(exists("IN.BIN"));
        EXPECT_TRUE(noticed(c.hint)) << all_notices();
        EXPECT_NE(sent().find(std::string(8, '\x18')), std::string::npos);
    }
}

// The receiver of the send test: ACK for every block and EOT, and 'C' first and after
// block 0 and EOT, as a YMODEM receiver asks.
struct YmodemPeer {
    ScriptedReceiver units;
    void attach(headless::Remote& remote) {
        units.check_bytes = 2;
        units.attach(remote);
        auto collect = remote.on_byte;
        remote.on_byte = [this, collect, &remote](uint8_t byte, int64_t at) {
            const size_t before = units.units.size();
            collect(byte, at);
            if (units.units.size() == before) return;
            const std::string& unit = units.units.back().bytes;
            if (unit.size() == 1 || static_cast<uint8_t>(unit[1]) == 0)
                remote.send(std::string(1, static_cast<char>(WANT_CRC)));
        };
        // After the program's reset of the line input as it starts.
        remote.send_at(1000, std::string(1, static_cast<char>(WANT_CRC)));
    }
};

TEST_F(YmodemReceive, SendsHeaderExactLengthAndTheBatchEnd) {
    const std::string data = pattern(2000 + 77, 6);
    write_file("OUT.BIN", data);
    transfer_protocol = Protocol::ymodem;
    YmodemPeer peer;
    peer.attach(remote());
    type_name("OUT.BIN");
    send_file();
    const auto& units = peer.units.units;
    ASSERT_GE(units.size(), 4u);
    const std::string& first = units[0].bytes;
    const ymodem::FileHeader h =
        ymodem::decode_header(reinterpret_cast<const uint8_t*>(first.data()) + 3, 128);
    EXPECT_EQ(header_text(h), "OUT.BIN");
    EXPECT_EQ(h.length, 2077);
    struct stat info {};
    ASSERT_EQ(::stat(path("OUT.BIN").c_str(), &info), 0);
    EXPECT_EQ(h.time, static_cast<int64_t>(info.st_mtime));
    std::string got;
    size_t i = 1;
    for (; i < units.size() && units[i].bytes.size() > 1; ++i)
        got += units[i].bytes.substr(3, units[i].bytes.size() - 5);
    EXPECT_EQ(got.substr(0, data.size()), data);
    EXPECT_EQ(units[1].bytes[0], static_cast<char>(xmodem::STX));  // 1K blocks
    ASSERT_LT(i + 1, units.size());
    EXPECT_EQ(units[i].bytes, eot());
    EXPECT_EQ(units[i + 1].bytes, crc_block(0, "", false, 0));  // the batch's end
    EXPECT_TRUE(noticed("Send Complete.")) << all_notices();
}

TEST_F(YmodemReceive, SendAbortKeySendsTheCancel) {
    write_file("OUT.BIN", pattern(5000, 9));
    transfer_protocol = Protocol::ymodem;
    YmodemPeer peer;
    peer.units.answers = {ACK, -1};  // block 0 taken, then no answer to the first data block
    peer.attach(remote());
    headless::type_at(4000, "\x03");  // Ctrl-C: the abort key
    type_name("OUT.BIN");
    send_file();
    const std::string cancel = std::string(8, '\x18') + std::string(8, '\b');
    const std::string& stray = peer.units.stray;
    ASSERT_GE(stray.size(), cancel.size()) << all_notices() << peer.units.units.size();
    EXPECT_EQ(stray.substr(stray.size() - cancel.size()), cancel);
    EXPECT_TRUE(noticed("File transfer aborted by user. ")) << all_notices();
}

TEST_F(YmodemReceive, SendEndsAtTheReceiversCancel) {
    write_file("OUT.BIN", pattern(5000, 10));
    transfer_protocol = Protocol::ymodem;
    YmodemPeer peer;
    peer.units.answers = {ACK, xmodem::CAN};  // the first data block answered with CAN CAN
    peer.attach(remote());
    auto collect = remote().on_byte;
    remote().on_byte = [&peer, collect](uint8_t byte, int64_t at) {
        const size_t before = peer.units.units.size();
        collect(byte, at);
        if (before == 1 && peer.units.units.size() == 2)
            remote().send(std::string(1, static_cast<char>(xmodem::CAN)));
    };
    type_name("OUT.BIN");
    send_file();
    EXPECT_TRUE(noticed("Cancelled by the far end.")) << all_notices();
    EXPECT_FALSE(noticed("Send Complete.")) << all_notices();
    EXPECT_EQ(peer.units.units.size(), 2u);                       // nothing sent after the cancel
    EXPECT_EQ(peer.units.stray.find('\x18'), std::string::npos);  // and no cancel back
}

// F3 on the Receive File screen, then F2 to leave it: the protocol in force afterwards.
class ProtocolKey : public TransferFixture {
protected:
    void TearDown() override {
        unsetenv("VIRURI_TERMINAL");
        TransferFixture::TearDown();
    }
    // Each key a second after the one before, so the message line is seen between them.
    void press_f3(int times) {
        headless::type("\r");
        int64_t at = 1000;
        for (int i = 0; i < times; ++i, at += 1000) headless::type_at(at, headless::extended(61));
        headless::type_at(at, headless::extended(60));
        receive_file();
    }
};

TEST_F(ProtocolKey, DoesNothingUntilTheUserOptsIn) {
    unsetenv("VIRURI_PROTOCOL");
    unsetenv("VIRURI_XMODEM");
    unsetenv("VIRURI_TERMINAL");
    press_f3(3);
    EXPECT_EQ(transfer_protocol, Protocol::checksum);
    EXPECT_FALSE(noticed("Protocol:")) << all_notices();
    EXPECT_EQ(headless::row_text(23).find("PROTOCOL"), std::string::npos);
}

TEST_F(ProtocolKey, StepsThroughEveryProtocolOnceOptedIn) {
    setenv("VIRURI_TERMINAL", "ansi", 1);
    pc::line_status::post_line(1, "TCP");
    press_f3(3);
    EXPECT_EQ(transfer_protocol, Protocol::ymodem);
    EXPECT_TRUE(noticed("Protocol: XMODEM-CRC") && noticed("Protocol: XMODEM-1K") &&
                noticed("Protocol: YMODEM"))
        << all_notices();
    char row[160];
    pc::line_status::format_row(row, sizeof row);
    EXPECT_NE(std::string(row).find("YMODEM"), std::string::npos) << row;
    press_f3(2);  // ZMODEM, then round to the start
    EXPECT_EQ(transfer_protocol, Protocol::checksum);
}

}  // namespace
}  // namespace transfer_test
