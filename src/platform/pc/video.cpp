// The PC's text screen state: one cell buffer and the hardware cursor, shared by every machine.
#include "platform/pc/video.h"

namespace pc::video {

namespace {

constexpr uint8_t BLANK_CHARACTER = ' ';
constexpr uint8_t BLANK_ATTRIBUTE = 0x07;
// The colour adapter's overwrite cursor: scan lines 6 to 7 of 8.
constexpr uint8_t POWER_ON_CURSOR_START = 6;
constexpr uint8_t POWER_ON_CURSOR_END = 7;

VideoState screen;

}  // namespace

VideoState& state() { return screen; }

void reset() {
    for (int offset = 0; offset < SCREEN_BYTES; offset += 2) {
        screen.cells[offset] = BLANK_CHARACTER;
        screen.cells[offset + 1] = BLANK_ATTRIBUTE;
    }
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    screen.cursor_start = POWER_ON_CURSOR_START;
    screen.cursor_end = POWER_ON_CURSOR_END;
    screen.blink_enabled = true;
}

bool cursor_visible() { return screen.cursor_start <= screen.cursor_end; }

// The overwrite shapes cover the two bottom scan lines; the insert shapes cover more.
bool cursor_is_block() { return cursor_visible() && screen.cursor_end - screen.cursor_start >= 2; }

}  // namespace pc::video
