#include "transfer/ymodem_header.h"

#include <cstring>

namespace ymodem {
namespace {

constexpr size_t SHORT_BLOCK = 128;
constexpr size_t LONG_BLOCK = 1024;

// A number of `base` (8 or 10) at `at` up to a blank, NUL or the end; -1 when there are no
// digits, a byte is not a digit, or the number passes LENGTH_LIMIT. `at` moves past it.
int64_t read_number(const uint8_t* data, size_t size, size_t& at, int base) {
    int64_t value = 0;
    size_t digits = 0;
    bool good = true;
    for (; at < size && data[at] != ' ' && data[at] != '\0'; ++at) {
        const int digit = data[at] - '0';
        if (digit < 0 || digit >= base || value > LENGTH_LIMIT) {
            good = false;
            continue;
        }
        value = value * base + digit;
        ++digits;
    }
    if (at < size && data[at] == ' ') ++at;
    return good && digits > 0 && value <= LENGTH_LIMIT ? value : -1;
}

// Writes `value` in `base` at `out`; returns the count of digits written.
size_t put_number(char* out, uint64_t value, unsigned base) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % base);
        value /= base;
    } while (value != 0 && count < sizeof digits);
    for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

}  // namespace

FileHeader decode_header(const uint8_t* data, size_t size) {
    FileHeader header;
    const void* nul = std::memchr(data, 0, size);
    header.name = data;
    header.name_length =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    if (header.name_length == 0 || nul == nullptr) return header;
    size_t at = header.name_length + 1;
    // Some senders put blanks before the length.
    while (at < size && data[at] == ' ') ++at;
    if (at >= size || data[at] == '\0') return header;
    header.length = read_number(data, size, at, 10);
    if (at < size && data[at] != '\0') header.time = read_number(data, size, at, 8);
    return header;
}

size_t encode_header(const char* name, int64_t length, int64_t time, uint8_t* block,
                     size_t capacity) {
    char fields[56] = {};
    size_t fields_length = 0;
    if (name[0] != '\0' && length >= 0) {
        fields_length = put_number(fields, static_cast<uint64_t>(length), 10);
        if (time >= 0) {
            fields[fields_length++] = ' ';
            fields_length += put_number(fields + fields_length, static_cast<uint64_t>(time), 8);
        }
    }
    size_t name_length = strnlen(name, NAME_LIMIT);
    // The name, its NUL, the fields and their NUL.
    const size_t needed_room = name_length + fields_length + 2;
    const size_t needed = needed_room <= SHORT_BLOCK ? SHORT_BLOCK : LONG_BLOCK;
    if (capacity < needed) return 0;
    if (needed_room > needed) name_length = needed - fields_length - 2;
    std::memset(block, 0, needed);
    std::memcpy(block, name, name_length);
    std::memcpy(block + name_length + 1, fields, fields_length);
    return needed;
}

}  // namespace ymodem
