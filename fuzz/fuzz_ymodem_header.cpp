// Any bytes as a YMODEM block 0: the name stays inside the block, a length or time is either
// absent or a number in range, the name made safe is one the receive screen accepts, and what
// encode_header writes for the header read decodes back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transfer/safe_names.h"
#include "transfer/ymodem_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) size = 1024;
    const ymodem::FileHeader header = ymodem::decode_header(data, size);
    if (header.name_length > size || (size > 0 && header.name != data)) std::abort();
    if (header.length < -1 || header.length > ymodem::LENGTH_LIMIT) std::abort();
    if (header.time < -1 || header.time > ymodem::LENGTH_LIMIT) std::abort();

    char safe[safe_names::NAME_SIZE];
    safe_names::safe_name(header.name, header.name_length, safe);
    if (safe[0] == '\0' || std::strchr(safe, '/') != nullptr || std::strchr(safe, '\\') != nullptr)
        std::abort();

    // Round trip: a name without NUL (it has none by its making), the length and time read.
    if (header.name_length == 0 || header.length < 0) return 0;
    char name[1025];
    std::memcpy(name, header.name, header.name_length);
    name[header.name_length] = '\0';
    uint8_t block[1024];
    const size_t used =
        ymodem::encode_header(name, header.length, header.time, block, sizeof block);
    if (used == 0) return 0;  // a name too long for any block: cut, not compared
    const ymodem::FileHeader again = ymodem::decode_header(block, used);
    if (again.name_length > header.name_length) std::abort();
    if (again.name_length == header.name_length &&
        (std::memcmp(again.name, header.name, header.name_length) != 0 ||
         again.length != header.length || again.time != header.time))
        std::abort();
    return 0;
}
