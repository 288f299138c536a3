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

}  // namespace xmodem::steps
