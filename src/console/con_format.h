// Formatted text onto the screen: the text formatter's directives (base/format.h), each
// character written with con_putc at the cursor.
#pragma once

#include <cstddef>

#include "base/format.h"

void con_format_list(const char* format, const FmtArg* args, size_t arg_count);

template <typename... Args>
void con_format(const char* format, Args... args) {
    const FmtArg list[] = {FmtArg(), FmtArg(args)...};
    con_format_list(format, list + 1, sizeof...(Args));
}
