// The BBS session of a call.
#include "calls/call_screen.h"

#include <cstring>

#include "base/format.h"
#include "console/console.h"
#include "serial/com.h"

namespace {

constexpr int SESSION_TEXT_SIZE = 64;

}  // namespace

CallScreen call_screen;

bool bbs_session() {
    const char* value = pc::env_get("VIRURI_TERMINAL");
    // The null test must come first, since strcmp cannot take null; the match is exact, so "ANSI"
    // does not count.
    return value != nullptr && std::strcmp(value, "ansi") == 0 &&
           console.display_mode != DISPLAY_ANSI;
}

void reset_call_screen() {
    call_screen.kept = false;
    call_screen.screen = AnsiScreen{};
    scrollback_clear(call_screen.history);
    pc::line_session("");
}

void start_call_screen() {
    // Must run before the new text is set, because it blanks the session line.
    reset_call_screen();
    const pc::TimeOfDay now = pc::dos_get_time();
    char text[SESSION_TEXT_SIZE];
    // At 9:05 this gives "since 09:05", 42 characters in all, within the 64-byte buffer.
    format_string(text, "ANSI on line since %02d:%02d  Alt-B scrollback", now.hour, now.minute);
    pc::line_session(text);
}

bool call_is_gone() { return bbs_session() && com_carrier() == 0; }
