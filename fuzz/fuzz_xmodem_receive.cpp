// Any line traffic from the remote sender while the program receives a file: the receive ends
// (complete, aborted or failed), and the file it leaves holds whole blocks only, never more
// data than the block starts the line carried could hold (128 bytes per SOH, 1024 per STX).
// The input's length modulo 3 picks the mode (checksum, crc, 1k), so that every input of the
// corpus keeps its meaning.
//
// The input is a run of chunks: a timing byte, a length byte, then that many line bytes. The
// low seven bits of the timing byte are a delay in tenths of a second (up to 12.7 s, past the
// receiver's 10-second wait); with the high bit clear the chunk answers the program's next byte
// (its NAK, ACK or CAN), with it set the chunk follows the chunk before it after the delay.
// Everything runs under the simulated clock, so the longest run takes milliseconds.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/config_block.h"
#include "console/console.h"
#include "fuzz_support.h"
#include "platform/headless/headless.h"
#include "screens/form.h"
#include "screens/notice.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "shell/program.h"
#include "transfer/protocol_setting.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"

namespace {

constexpr uint8_t SCAN_F1 = 59;
constexpr int64_t TENTH_MS = 100;

struct Chunk {
    int64_t delay_ms;
    bool follows;  // scheduled after the chunk before it, not on the program's next byte
    std::string bytes;
};

// The chunks of the input; capacity: the bytes the block starts among them could carry.
std::vector<Chunk> split(const uint8_t* data, size_t size, size_t& capacity) {
    std::vector<Chunk> chunks;
    capacity = 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t timing = data[pos++];
        size_t length = pos < size ? data[pos++] : 0;
        if (length > size - pos) length = size - pos;
        Chunk chunk{(timing & 0x7F) * TENTH_MS, (timing & 0x80) != 0,
                    std::string(reinterpret_cast<const char*>(data + pos), length)};
        for (char byte : chunk.bytes) {
            if (static_cast<uint8_t>(byte) == xmodem::SOH) capacity += xmodem::BLOCK_SIZE;
            if (static_cast<uint8_t>(byte) == xmodem::STX) capacity += xmodem::LONG_BLOCK_SIZE;
        }
        chunks.push_back(std::move(chunk));
        pos += length;
    }
    return chunks;
}

// The remote sender: on each byte from the program, the next chunk and those that follow it.
struct FuzzSender {
    std::vector<Chunk> chunks;
    size_t next = 0;

    void attach(headless::Remote& remote) {
        remote.on_byte = [this, &remote](uint8_t, int64_t at_ms) {
            if (next >= chunks.size()) return;
            int64_t at = at_ms;
            do {
                at += chunks[next].delay_ms;
                remote.send_at(at, chunks[next].bytes);
                ++next;
            } while (next < chunks.size() && chunks[next].follows);
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string file_path = std::string(fuzz_drive_directory()) + "/RX.vrd";
    std::remove(file_path.c_str());

    headless::Options options;
    options.time_limit_ms = 30 * 60 * 1000;
    headless::reset(options);
    program_reset();
    headless::set_drive_directory('A', fuzz_drive_directory());
    set_notice_line(22, attr_bright);
    con_start();
    ufile_init(FILE_SLOTS);
    reset_settings();
    apply_settings();
    copy_bounded(config().transfer_dir, "A:", sizeof config().transfer_dir);
    transfer_file = -1;

    size_t capacity = 0;
    FuzzSender sender;
    sender.chunks = split(data, size, capacity);
    constexpr xmodem::Mode MODES[] = {xmodem::Mode::checksum, xmodem::Mode::crc,
                                      xmodem::Mode::one_k};
    transfer_protocol = protocol_of(MODES[size % 3]);
    headless::Remote& remote = headless::remote(1);
    sender.attach(remote);

    // Past the disk field, the name, F1. The closing notice then waits for a key that never
    // comes, which ends the run.
    headless::type("\rRX" + headless::extended(SCAN_F1));
    try {
        receive_file();
    } catch (const headless::ScriptExhausted&) {
    } catch (const headless::TimeLimitExceeded&) {
    } catch (const headless::ProcessExit&) {
    }
    remote.on_byte = nullptr;
    uclose_all();
    transfer_file = -1;

    struct stat status;
    if (stat(file_path.c_str(), &status) == 0) {
        const size_t length = static_cast<size_t>(status.st_size);
        if (length % xmodem::BLOCK_SIZE != 0) __builtin_trap();
        if (length > capacity) __builtin_trap();
    }
    return 0;
}
