// What the far end's bytes show of the protocol it speaks, while a transfer of another
// protocol waits for it: the start of a ZMODEM header ("*", a second "*" or not, ZDLE, then
// "A", "B" or "C") among the bytes that are no block start, block 0 of a YMODEM batch as the
// first block, 1024-byte block starts twice before any block was taken in the checksum
// mode, or an XMODEM block 1 where YMODEM's block 0 was asked for. Each is plain enough to
// end the transfer with a hint that names the protocol to choose.
//
// While we send and wait for the receiver's first request, a ZMODEM receiver shows itself by
// its greeting: a whole ZRINIT header whose CRC is right. Text that only looks like the start
// of one is no greeting.
#pragma once

#include <cstdint>

#include "transfer/link_runs.h"
#include "transfer/protocol_setting.h"
#include "transfer/zmodem_frames.h"

namespace far_protocol {

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr int LONG_STARTS = 2;

struct Lookout {
    bool heard = false;
    Protocol protocol = Protocol::checksum;
    int zmodem_step = 0;  // 0: nothing; 1: "*" seen; 2: "*" and ZDLE seen
    int long_starts = 0;

    void hear(Protocol spoken) {
        if (heard) return;
        heard = true;
        protocol = spoken;
    }
    void noise(uint8_t byte) {
        if (byte == ZPAD) {
            zmodem_step = 1;
        } else if (byte == ZDLE && zmodem_step == 1) {
            zmodem_step = 2;
        } else if (zmodem_step == 2 && byte >= 'A' && byte <= 'C') {
            hear(Protocol::zmodem);
        } else {
            zmodem_step = 0;
        }
    }
    void block_zero() { hear(Protocol::ymodem); }
    void long_start() {
        if (++long_starts >= LONG_STARTS) hear(Protocol::one_k);
    }
    void block_one(bool long_block) { hear(long_block ? Protocol::one_k : Protocol::crc); }

    // One byte before the receiver's first request (-1: a wait that ended without one, which
    // breaks off a header begun before it).
    xmodem::steps::Heard before_request(int byte) {
        using xmodem::steps::Heard;
        if (byte < 0) {
            headers.expect_header();
            return Heard::nothing;
        }
        const auto c = static_cast<uint8_t>(byte);
        int taken = 0;
        if (headers.feed(&c, 1, taken) == zmodem::Event::header &&
            headers.header.type == zmodem::ZRINIT) {
            hear(Protocol::zmodem);
            return Heard::other_protocol;
        }
        return headers.in_header() ? Heard::partial : Heard::nothing;
    }
    zmodem::Reader headers;
};

}  // namespace far_protocol
