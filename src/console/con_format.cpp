#include "console/con_format.h"

#include <cstdint>

#include "console/console.h"

namespace {

void screen_char(void*, char character) { con_putc(static_cast<uint8_t>(character)); }

}  // namespace

void con_format_list(const char* format, const FmtArg* args, size_t arg_count) {
    format_core(screen_char, nullptr, format, args, arg_count);
}
