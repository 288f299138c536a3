// Any bytes from the far end into the ANSI screen, cut into reads of a size the input chooses:
// the cursor stays on the screen, the parameters within their bounds, and a cursor report,
// when one is asked for, is a well-formed report of a position on the screen.
//
// The first input byte sets the size of each read (1 to 256); the rest are the far end's bytes,
// every fourth read taken as typed bytes of the local echo instead. A scrollback is attached.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/ansi_screen.h"
#include "console/console.h"
#include "platform/headless/headless.h"

namespace {

void check(const AnsiScreen& s) {
    if (s.row < 0 || s.row >= pc::SCREEN_ROWS) __builtin_trap();
    if (s.col < 0 || s.col > pc::SCREEN_COLS) __builtin_trap();  // SCREEN_COLS: a wrap pending
    if (s.saved_row < 0 || s.saved_row >= pc::SCREEN_ROWS) __builtin_trap();
    if (s.saved_col < 0 || s.saved_col > pc::SCREEN_COLS) __builtin_trap();
    for (const AnsiParser* p : {&s.host, &s.typed}) {
        if (p->param_count < 0 || p->param_count > ANSI_MAX_PARAMS) __builtin_trap();
        for (int i = 0; i < p->param_count; ++i)
            if (p->params[i] > ANSI_PARAM_LIMIT) __builtin_trap();
        if (p->string_length > ANSI_STRING_LIMIT) __builtin_trap();
    }
    if (headless::cursor_row() != s.row) __builtin_trap();
    if (headless::cursor_col() != (s.col < pc::SCREEN_COLS ? s.col : pc::SCREEN_COLS - 1))
        __builtin_trap();
    if (s.answer_count < 0 || s.answer_count > ANSI_MAX_ANSWERS) __builtin_trap();
    for (int a = 0; a < s.answer_count; ++a) {
        const size_t length = s.answer_lengths[a];
        if (length == 0 || length >= ANSI_ANSWER_SIZE) __builtin_trap();
        int row = 0, col = 0, used = 0;
        if (std::sscanf(s.answers[a], "\x1B[%d;%dR%n", &row, &col, &used) != 2) __builtin_trap();
        if (static_cast<size_t>(used) != length) __builtin_trap();
        if (row < 1 || row > pc::SCREEN_ROWS || col < 1 || col > pc::SCREEN_COLS) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const size_t read_size = 1 + data[0];
    headless::reset();
    con_idle_hook = nullptr;
    con_start();
    static Scrollback history;
    scrollback_clear(history);
    AnsiScreen screen;
    ansi_start(screen, 1, 0);
    screen.scrollback = &history;
    for (size_t at = 1, read = 0; at < size; at += read_size, ++read) {
        const size_t n = size - at < read_size ? size - at : read_size;
        if (read % 4 == 3)
            ansi_echo(screen, data + at, n);  // a key typed now and then
        else
            ansi_write(screen, data + at, n);
        check(screen);
        if (history.count < 0 || history.count > SCROLLBACK_LINES) __builtin_trap();
    }
    return 0;
}
