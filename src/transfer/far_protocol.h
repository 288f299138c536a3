// What the far end's bytes show of the protocol it speaks, while a transfer of another
// protocol waits for it: the start of a ZMODEM header ("*", a second "*" or not, ZDLE, then
// "A", "B" or "C") among the bytes that are no block start, block 0 of a YMODEM batch as the
// first block, 1024-byte block starts twice before any block was taken in the checksum
// mode, or an XMODEM block 1 where YMODEM's block 0 was asked for. Each is plain enough to
// end the transfer with a hint that names the protocol to choose.
#pragma once

#include <cstdint>

#include "transfer/protocol_setting.h"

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
};

}  // namespace far_protocol
