// Any keys, as raw keyboard bytes, into the line editor on a small field with guard bytes on
// both sides: the guards stay intact, the cursor waits only on the field's positions, and each
// time an exit key ends the editing the field is terminated within its length.
//
// The first input byte sets the field's length (1 to 80), the second how many of the following
// bytes are its text to begin with; the rest are the keys. The field starts at column 10, or
// further left when it is too long for that, so that it always lies within the 80-column
// screen, as every field of a form does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "fuzz_keys.h"
#include "platform/headless/headless.h"
#include "screens/line_editor.h"
#include "shell/program.h"

namespace {

constexpr int FIELD_ROW = 4;
constexpr int FIELD_COL = 10;
constexpr int SCREEN_COLUMNS = 80;
constexpr int MAX_LENGTH = 80;
constexpr int GUARD = 32;
constexpr char GUARD_BYTE = '\x5A';
constexpr int EXIT_KEYS[] = {KEY_ENTER, KEY_QUIT, KEY_ACCEPT, KEY_UP, KEY_DOWN, KEY_PREV_FIELD, 0};

char storage[GUARD + MAX_LENGTH + GUARD];
int field_length = 0;
std::vector<fuzz_keys::FieldSpan> spans;

void watch_cursor() {
    if (headless::cursor_visible() && !fuzz_keys::cursor_on_a_field(spans)) __builtin_trap();
}

bool guards_intact() {
    for (int i = 0; i < GUARD; ++i)
        if (storage[i] != GUARD_BYTE) return false;
    for (size_t i = GUARD + static_cast<size_t>(field_length); i < sizeof storage; ++i)
        if (storage[i] != GUARD_BYTE) return false;
    return true;
}

bool is_exit_key(int key) {
    for (const int* k = EXIT_KEYS; *k != 0; ++k)
        if (*k == key) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    field_length = 1 + data[0] % MAX_LENGTH;
    const int column = std::min(FIELD_COL, SCREEN_COLUMNS - field_length);
    const size_t text_length = std::min<size_t>(data[1] % field_length, size - 2);
    char* field = storage + GUARD;
    std::memset(storage, GUARD_BYTE, sizeof storage);
    std::memset(field, 0, static_cast<size_t>(field_length));
    std::memcpy(field, data + 2, text_length);
    const std::vector<std::string> keys =
        fuzz_keys::keystrokes(data + 2 + text_length, size - 2 - text_length);

    headless::Options options;
    options.time_limit_ms = static_cast<int64_t>(keys.size() + 50) * fuzz_keys::SPACING_MS + 60000;
    headless::reset(options);
    program_reset();
    con_start();
    spans.assign(1, {FIELD_ROW, column, field_length});
    con_goto(FIELD_ROW, column);
    attr_normal();
    con_write(field, field_length);
    con_goto(FIELD_ROW, column);
    fuzz_keys::type_spaced(keys);

    const int* saved_exit_keys = exit_keys;
    const IdleHook saved_hook = con_idle_hook;
    exit_keys = EXIT_KEYS;
    con_idle_hook = watch_cursor;
    try {
        for (;;) {
            const int key = edit_field(field, field_length);
            if (!is_exit_key(key)) __builtin_trap();
            if (strnlen(field, static_cast<size_t>(field_length)) >=
                static_cast<size_t>(field_length))
                __builtin_trap();
            if (!guards_intact()) __builtin_trap();
            con_goto(FIELD_ROW, column);  // the next edit starts where a form would put it
        }
    } catch (const headless::ScriptExhausted&) {
    } catch (const headless::TimeLimitExceeded&) {
    } catch (const headless::ProcessExit&) {
    }
    exit_keys = saved_exit_keys;
    con_idle_hook = saved_hook;
    if (!guards_intact()) __builtin_trap();
    return 0;
}
