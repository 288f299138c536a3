// Runs of bytes over an exchange's link: a link that can take the bytes already waiting at
// once (take) or put a run on the line at once (put) is used so; any other link goes byte by
// byte. The bytes on the line and in the block are the same either way.
#pragma once

#include <cstdint>

namespace xmodem::steps {

// Takes the bytes already waiting, up to `maximum`, in one step where the link can (take);
// 0 when it cannot, and the caller waits for each byte as usual. Either way the same bytes.
template <class Link>
int take_waiting(Link& link, uint8_t* buffer, int maximum) {
    if constexpr (requires { link.take(buffer, maximum); }) {
        return link.take(buffer, maximum);
    } else {
        return 0;
    }
}

// Puts bytes on the line: as one run where the link can (put), else byte by byte.
template <class Link>
void put_bytes(Link& link, const uint8_t* bytes, int count) {
    if constexpr (requires { link.put(bytes, count); }) {
        link.put(bytes, count);
    } else {
        for (int i = 0; i < count; ++i) link.putc(bytes[i]);
    }
}

// What the far end's bytes show of the protocol it speaks, told to a link that listens for
// it (heard_noise, heard_block_zero, heard_long_start, heard_block_one) and asked of it
// (far_protocol_heard: true once the far end plainly speaks another protocol). A link without
// them hears nothing.
template <class Link>
void heard_noise(Link& link, uint8_t byte) {
    if constexpr (requires { link.heard_noise(byte); }) link.heard_noise(byte);
}
template <class Link>
void heard_block_zero(Link& link) {
    if constexpr (requires { link.heard_block_zero(); }) link.heard_block_zero();
}
template <class Link>
void heard_long_start(Link& link) {
    if constexpr (requires { link.heard_long_start(); }) link.heard_long_start();
}
template <class Link>
void heard_block_one(Link& link, bool long_block) {
    if constexpr (requires { link.heard_block_one(long_block); }) link.heard_block_one(long_block);
}
// While a sender waits for the receiver's first request, each byte that came (-1: a wait
// that ended without one), told to a link that looks for a receiver of another protocol
// (heard_before_request), with what the bytes so far show: nothing, the start of what may
// still be that receiver's greeting, or the whole greeting. A link without it hears nothing.
enum class Heard { nothing, partial, other_protocol };
template <class Link>
Heard heard_before_request(Link& link, int byte) {
    if constexpr (requires { link.heard_before_request(byte); }) {
        return link.heard_before_request(byte);
    } else {
        return Heard::nothing;
    }
}
template <class Link>
bool far_protocol_heard(Link& link) {
    if constexpr (requires { link.far_protocol_heard(); }) {
        return link.far_protocol_heard();
    } else {
        return false;
    }
}

}  // namespace xmodem::steps
