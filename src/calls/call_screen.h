// The BBS session of a call (VIRURI_TERMINAL=ansi): the far end's screen with its parser
// state, its cells while terminal mode is not shown, and its scrollback. They belong to the
// call, not to terminal mode: leaving for the call menu (a transfer included) and coming back
// shows the host's screen as it was, and the bytes that arrived meanwhile are drawn after it.
// A new call, or a hang-up, starts them afresh.
#pragma once

#include <cstdint>

#include "console/ansi_screen.h"
#include "console/scrollback.h"
#include "platform/pc.h"

struct CallScreen {
    AnsiScreen screen;
    uint8_t cells[pc::SCREEN_BYTES] = {};  // the screen's cells while it is not shown
    Scrollback history;
    bool kept = false;  // terminal mode has shown this call's screen and left it here
};

extern CallScreen call_screen;

// True when terminal mode is a BBS session: VIRURI_TERMINAL=ansi in a display mode that draws
// into the text cells.
bool bbs_session();
// Nothing kept: a new call, a hang-up, the program's reset. The session leaves the status row.
void reset_call_screen();
// A new BBS call: nothing kept, and the status row and title tell the emulation, the time the
// call came on line and the scrollback key.
void start_call_screen();
// In a BBS session, true when the far end has hung up (carrier gone): there is no call left
// to ask about hanging up. Always false otherwise.
bool call_is_gone();
