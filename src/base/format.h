// The program's text formatter: a fixed subset of percent directives ("-", "0", width,
// precision, "*", "l"; c d o s u x), with the 16-bit and 32-bit argument semantics of the
// program (%d of 0xFFFF is -1, %u of it 65535). Every argument carries its kind, so a format
// that asks for more or other arguments than it is given (a patched template, say) reads
// nothing that is not there: a missing number is 0, a missing or numeric string is empty.
// format_string writes into a bounded buffer; con_format (console/con_format.h) writes the same
// onto the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct FmtArg {
    int64_t value = 0;
    const char* text = nullptr;  // set only for string arguments

    FmtArg() = default;
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    FmtArg(T v) : value(static_cast<int64_t>(v)) {}
    FmtArg(const char* s) : text(s) {}
    FmtArg(char* s) : text(s) {}
};

using FmtEmit = void (*)(void* context, char character);

// The shared engine: parses format and hands every output character to emit, in order.
void format_core(FmtEmit emit, void* context, const char* format, const FmtArg* args,
                 size_t arg_count);

// Formats into buffer (at most size - 1 characters and a NUL); returns the count stored.
int format_into(char* buffer, size_t size, const char* format, const FmtArg* args,
                size_t arg_count);

template <size_t N, typename... Args>
int format_string(char (&buffer)[N], const char* format, Args... args) {
    const FmtArg list[] = {FmtArg(), FmtArg(args)...};
    return format_into(buffer, N, format, list + 1, sizeof...(Args));
}
