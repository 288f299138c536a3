// A headless PC ready for a transfer: drive A is a fresh temporary directory, the port is
// installed from the built-in settings, and a recorder notes the message line at every empty
// key poll (the receiver and the sender poll for the abort key before every wait for a block
// start and every send of a block; notice_wait polls while it waits), so a test can read the
// sequence of notices afterwards; the scripted peers note it too whenever the program sends. Also:
// block builders and the two scripted peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/config_block.h"
#include "console/console.h"
#include "fresh_program.h"
#include "host_files.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "temp_dir.h"
#include "transfer/protocol_setting.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/xmodem_send.h"

namespace transfer_test {

inline std::vector<std::string>& notices() {
    static std::vector<std::string> list;
    return list;
}

inline std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

inline void record_notice() {
    // Cheap when nothing changed: the recorder runs at every empty key poll.
    static uint8_t last_cells[pc::SCREEN_COLS * 2];
    const uint8_t* cells = pc::video_memory(pc::COLOUR_SEGMENT) + 22 * pc::SCREEN_COLS * 2;
    if (!notices().empty() && std::memcmp(cells, last_cells, sizeof last_cells) == 0) return;
    std::memcpy(last_cells, cells, sizeof last_cells);
    std::string now = trimmed(headless::row_text(22));
    if (now.empty()) return;
    if (notices().empty() || notices().back() != now) notices().push_back(now);
}

inline bool noticed(const std::string& text) {
    const std::string wanted = trimmed(text);  // the recorder drops trailing blanks
    for (const std::string& n : notices())
        if (n.find(wanted) != std::string::npos) return true;
    return false;
}

inline std::string all_notices() {
    std::string text;
    for (const std::string& n : notices()) text += "[" + n + "]\n";
    return text;
}

// A block on the line: SOH, number, complement, data (filled with fill to 128), checksum.
inline std::string block(int number, const std::string& data, char fill = 0x1A) {
    std::string b;
    b.push_back(static_cast<char>(xmodem::SOH));
    b.push_back(static_cast<char>(number & 0xFF));
    b.push_back(static_cast<char>(255 - (number & 0xFF)));
    std::string payload = data.substr(0, xmodem::BLOCK_SIZE);
    payload.resize(xmodem::BLOCK_SIZE, fill);
    uint8_t sum = 0;
    for (char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    b += payload;
    b.push_back(static_cast<char>(sum));
    return b;
}

// Deterministic test data: n bytes of a simple sequence that covers every byte value.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string data(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 16);
    }
    return data;
}

// A block that ends with the CRC-16 of its data: SOH and 128 bytes, or STX and 1024 bytes.
inline std::string crc_block(int number, const std::string& data, bool long_block = false,
                             char fill = 0x1A) {
    const size_t size = long_block ? xmodem::LONG_BLOCK_SIZE : xmodem::BLOCK_SIZE;
    std::string b;
    b.push_back(static_cast<char>(long_block ? xmodem::STX : xmodem::SOH));
    b.push_back(static_cast<char>(number & 0xFF));
    b.push_back(static_cast<char>(255 - (number & 0xFF)));
    std::string payload = data.substr(0, size);
    payload.resize(size, fill);
    uint16_t crc = 0;
    for (char c : payload) crc = xmodem::crc16_update(crc, static_cast<uint8_t>(c));
    b += payload;
    b.push_back(static_cast<char>(crc >> 8));
    b.push_back(static_cast<char>(crc & 0xFF));
    return b;
}

inline std::string eot() { return std::string(1, static_cast<char>(xmodem::EOT)); }

// The remote sender of the receive tests: each NAK or ACK from the program is answered with
// the next reply of the script, if any; so is each 'C' when it hears CRC requests (a sender
// that knows only the checksum ignores them). A reply comes delay_ms after its request (the
// line itself takes no simulated time).
struct ScriptedSender {
    std::deque<std::string> replies;
    bool hears_crc_requests = false;
    int64_t delay_ms = 0;
    void attach(headless::Remote& remote) {
        remote.on_byte = [this, &remote](uint8_t byte, int64_t at) {
            record_notice();
            const bool request = byte == xmodem::NAK || byte == xmodem::ACK ||
                                 (hears_crc_requests && byte == xmodem::WANT_CRC);
            if (request && !replies.empty()) {
                remote.send_at(at + delay_ms, replies.front());
                replies.pop_front();
            }
        };
    }
};

// The remote receiver of the send tests: collects the blocks and EOTs the program sends and
// answers each with the next answer of the script (-1: no answer), then with ACK. Blocks end
// with check_bytes bytes: 1 for the sum, 2 for a CRC. An answer comes delay_ms after its unit.
struct ScriptedReceiver {
    static constexpr int CANCEL = 0x1818;  // an answer of two CANs: the receiver gives up
    int check_bytes = 1;
    int64_t delay_ms = 0;
    struct Unit {
        int64_t at_ms;      // time of the unit's last byte
        std::string bytes;  // a whole block, or one EOT
    };
    std::vector<int> answers;
    size_t next_answer = 0;
    std::vector<Unit> units;
    std::string stray;  // bytes that began no block
    std::string pending;

    bool is_eot(size_t i) const { return units[i].bytes.size() == 1; }

    void attach(headless::Remote& remote) {
        remote.on_byte = [this, &remote](uint8_t byte, int64_t at) {
            record_notice();
            if (pending.empty() && byte != xmodem::SOH && byte != xmodem::EOT &&
                byte != xmodem::STX) {
                stray.push_back(static_cast<char>(byte));
                return;
            }
            pending.push_back(static_cast<char>(byte));
            const size_t size = pending[0] == static_cast<char>(xmodem::STX)
                                    ? xmodem::LONG_BLOCK_SIZE
                                    : xmodem::BLOCK_SIZE;
            if (pending[0] == static_cast<char>(xmodem::EOT) ||
                pending.size() == size + 3 + static_cast<size_t>(check_bytes)) {
                units.push_back({at, pending});
                pending.clear();
                int answer = next_answer < answers.size() ? answers[next_answer++] : xmodem::ACK;
                if (answer == CANCEL)
                    remote.send_at(at + delay_ms, std::string(2, static_cast<char>(xmodem::CAN)));
                else if (answer >= 0)
                    remote.send_at(at + delay_ms, std::string(1, static_cast<char>(answer)));
            }
        };
    }
};

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        drive_.emplace("transfer_test");  // a fresh drive each time, for tests that start again
        dir_ = drive_->str();
        headless::set_drive_directory('A', dir_);
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
        apply_settings();
        notices().clear();
        con_idle_hook = record_notice;
    }
    void TearDown() override {
        con_idle_hook = nullptr;
        remote().on_byte = nullptr;
        uclose_all();
        transfer_file = -1;
        transfer_protocol = protocol_of(xmodem::Mode::checksum);
        drive_.reset();
    }

    static headless::Remote& remote() { return headless::remote(1); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    std::string read_file(const std::string& name) const { return read_host(path(name)); }
    void write_file(const std::string& name, const std::string& data) const {
        std::ofstream out(path(name), std::ios::binary);
        out << data;
    }

    // Keys that fill in a transfer screen: past the disk field, the name, F1. The Enter that
    // ends the closing notice comes at enter_at, after the transfer must have ended (if it has
    // not, the abort test takes the Enter and the test fails at the next wait for a key).
    static void type_name(const std::string& name, int64_t enter_at = 3 * 3600 * 1000) {
        headless::type("\r" + name + headless::extended(59));
        headless::type_at(enter_at, "\r");
    }

    // Sent bytes of the program as a string of protocol bytes, for comparisons.
    static std::string sent() { return remote().sent_bytes(); }

    std::optional<TempDir> drive_;
    std::string dir_;
};

inline std::string bytes(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

}  // namespace transfer_test
