// The first block of each file of a YMODEM batch, block 0: the file's name, ended by NUL, then
// its length in decimal, a space and its modification time in octal seconds since 1970
// (further fields may follow; a receiver takes what it knows), the rest of the block zero.
// Block 0 with an empty name ends the batch. The block holds 128 bytes, or 1024 when the name
// and its fields do not fit.
//
// Both directions are pure functions over the block's data bytes: encode_header fills a
// block, decode_header reads one from any bytes a sender may send (no NUL at all, digits that
// do not end, a number too long for a file) without reading past the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ymodem {

constexpr size_t NAME_LIMIT = 1023;  // the longest name a 1024-byte block 0 can hold
// The largest length taken as a number; a longer run of digits is no length at all.
constexpr int64_t LENGTH_LIMIT = int64_t{1} << 47;

struct FileHeader {
    const uint8_t* name = nullptr;  // into the block's data; not NUL-terminated
    size_t name_length = 0;         // 0: the empty block 0 that ends the batch
    int64_t length = -1;            // -1: not given, or not a number
    int64_t time = -1;              // seconds since 1970; -1: not given
};

// Reads block 0's `size` data bytes. The name runs to the first NUL, or to the end of the
// block when there is none.
FileHeader decode_header(const uint8_t* data, size_t size);

// Fills `block` (its `capacity` bytes, 128 or 1024) with block 0 for a file: the name (cut
// to NAME_LIMIT, and to what the capacity allows), the length when not negative, and then
// the time when not negative. Returns the size of the block needed, 128 or 1024; 0 when capacity is
// too small for it. An empty name gives the block that ends the batch.
size_t encode_header(const char* name, int64_t length, int64_t time, uint8_t* block,
                     size_t capacity);

}  // namespace ymodem
