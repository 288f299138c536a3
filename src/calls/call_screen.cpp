// The BBS session of a call.
#include "calls/call_screen.h"

#include <cstring>

#include "console/console.h"
#include "serial/com.h"

CallScreen call_screen;

bool bbs_session() {
    const char* value = pc::env_get("VIRURI_TERMINAL");
    return value != nullptr && std::strcmp(value, "ansi") == 0 &&
           console.display_mode != DISPLAY_ANSI;
}

void reset_call_screen() {
    call_screen.kept = false;
    call_screen.screen = AnsiScreen{};
    scrollback_clear(call_screen.history);
}

bool call_is_gone() { return bbs_session() && com_carrier() == 0; }
