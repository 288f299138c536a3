// What the message line shows while the data moves: the progress line of the CRC modes (bytes
// done, and for a send the total, its percent and the time left; the bytes per second) at
// most four times a second, and the block counts of the checksum mode, on both sides of a
// transfer against scripted peers.
#include <cstdio>

#include "transfer_fixture.h"

namespace transfer_test {
namespace {

using xmodem::Mode;

constexpr int BLOCKS = 128;
constexpr int64_t ANSWER_MS = 50;  // the peer's time to answer: twenty blocks a second
constexpr size_t SEND_SIZE = BLOCKS * xmodem::BLOCK_SIZE - 100;

struct ProgressCase {
    const char* what;
    Mode mode;
    bool send;
    // The pattern of every progress line, shown in place of the block counts; nullptr: the
    // block counts show, and no progress line.
    const char* line;
    const char* shown;  // a line that must show while the data moves
    const char* end;    // the closing message
};
// A case is shown by its name in the test output.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.what; }

// The shapes, as sscanf reads them (%n: the whole text was read).
const char RECEIVE_LINE[] = "%*ld bytes, %*ld bytes/s%n";
const char SEND_LINE[] = "%*ld of 16284 bytes (%*d%%), %*ld bytes/s, %*ld:%*2d left%n";
const char* const COUNTS[] = {"%*ld Blocks Received%n", "%*ld Blocks Sent%n"};

// True when the whole of `text` has the shape `format`.
bool shaped(const std::string& text, const char* format) {
    int read = -1;
    std::sscanf(text.c_str(), format, &read);
    return read == static_cast<int>(text.size());
}

// The bytes per second a progress line tells, or -1.
double rate_of(const std::string& text) {
    const size_t end = text.find(" bytes/s");
    const size_t start = end == std::string::npos ? end : text.rfind(' ', end - 1);
    if (start == std::string::npos) return -1;
    return std::stod(text.substr(start + 1, end - start - 1));
}

const char RECEIVE_END[] = "Receive Complete.  128 Blocks Received.";
const char SEND_END[] = "Send Complete.  Press <Enter>";

class Progress : public TransferFixture, public ::testing::WithParamInterface<ProgressCase> {
protected:
    void run(const ProgressCase& c) {
        transfer_protocol = protocol_of(c.mode);
        const bool crc = c.mode != Mode::checksum;
        if (c.send) {
            write_file("OUT.vrd", pattern(SEND_SIZE, 5));
            receiver.check_bytes = crc ? 2 : 1;
            receiver.delay_ms = ANSWER_MS;
            receiver.attach(remote());
            type_name("OUT");
            const uint8_t request = crc ? xmodem::WANT_CRC : xmodem::NAK;
            remote().send_at(headless::now_ms() + 2000, std::string(1, static_cast<char>(request)));
            send_file();
        } else {
            const std::string data = pattern(BLOCKS * xmodem::BLOCK_SIZE, 6);
            for (int i = 0; i < BLOCKS; ++i) {
                const std::string part = data.substr(static_cast<size_t>(i) * 128, 128);
                sender.replies.push_back(crc ? crc_block(i + 1, part) : block(i + 1, part));
            }
            sender.replies.push_back(eot());
            sender.hears_crc_requests = crc;
            sender.delay_ms = ANSWER_MS;
            sender.attach(remote());
            type_name("IN");
            receive_file();
            EXPECT_EQ(read_file("IN.vrd"), data);
        }
    }
    ScriptedSender sender;
    ScriptedReceiver receiver;
};

TEST_P(Progress, ShowsTheLineOfItsMode) {
    const ProgressCase& c = GetParam();
    run(c);
    int lines = 0;
    for (const std::string& n : notices()) {
        if (n.find("bytes/s") != std::string::npos) {
            ++lines;
            EXPECT_TRUE(c.line != nullptr && shaped(n, c.line)) << n;
        }
        if (c.line != nullptr) {
            for (const char* count : COUNTS) EXPECT_FALSE(shaped(n, count)) << n;
        }
    }
    EXPECT_TRUE(noticed(c.shown)) << all_notices();
    EXPECT_TRUE(noticed(c.end)) << all_notices();
    if (c.line == nullptr) return;
    // At most four lines a second over the time the data took on the line, besides the first
    // (at once) and the last of a send (whenever it comes); and more than one.
    const auto& on_line = remote().sent();
    ASSERT_FALSE(on_line.empty());
    const int64_t span_ms = on_line.back().at_ms - on_line.front().at_ms;
    EXPECT_GE(lines, 2) << all_notices();
    EXPECT_LE(lines, span_ms * 4 / 1000 + 2) << all_notices();
    if (!c.send) return;
    // The rate counts from the receiver's request, not from the screen two seconds before it:
    // the last line's is the whole file over the time its blocks took, give or take a tick.
    std::string last;
    for (const std::string& n : notices())
        if (n.find("(100%)") != std::string::npos) last = n;
    const double rate = rate_of(last);
    ASSERT_GE(rate, 0) << all_notices();
    const double expected = static_cast<double>(SEND_SIZE) * 1000.0 / static_cast<double>(span_ms);
    EXPECT_NEAR(rate, expected, expected * 0.2) << last;
}

INSTANTIATE_TEST_SUITE_P(Cases, Progress,
                         ::testing::Values(ProgressCase{"checksum_receive", Mode::checksum, false,
                                                        nullptr, "64 Blocks Received", RECEIVE_END},
                                           ProgressCase{"crc_receive", Mode::crc, false,
                                                        RECEIVE_LINE, "bytes/s", RECEIVE_END},
                                           ProgressCase{"one_k_receive", Mode::one_k, false,
                                                        RECEIVE_LINE, "bytes/s", RECEIVE_END},
                                           ProgressCase{"checksum_send", Mode::checksum, true,
                                                        nullptr, "96 Blocks Sent", SEND_END},
                                           // The last line of a send always shows: the whole file,
                                           // however soon after the one before.
                                           ProgressCase{"crc_send", Mode::crc, true, SEND_LINE,
                                                        "16284 of 16284 bytes (100%)", SEND_END},
                                           ProgressCase{"one_k_send", Mode::one_k, true, SEND_LINE,
                                                        "16284 of 16284 bytes (100%)", SEND_END}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
}  // namespace transfer_test
