// Any format template with any arguments: the formatter stays inside its buffer and reads only
// the arguments it was given. The first bytes choose the arguments, the rest is the template.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* strings[] = {"", "abc", "0123456789012345678901234567890123456789"};
    FmtArg args[4];
    size_t count = data[0] % 5;
    for (size_t i = 0; i < count && i < 4; ++i) {
        uint8_t pick = data[1] >> (2 * i);
        if ((pick & 3) == 3)
            args[i] = FmtArg(strings[(data[1] + i) % 3]);
        else
            args[i] = FmtArg(static_cast<int32_t>(0x7FFF8000u * (pick & 3) + data[1] * 257u));
    }
    std::string format(reinterpret_cast<const char*>(data + 2), size - 2);
    char small[17];
    format_into(small, sizeof small, format.c_str(), args, count);
    if (std::strlen(small) >= sizeof small) __builtin_trap();
    char large[300];
    format_into(large, sizeof large, format.c_str(), args, count);
    return 0;
}
