// The PC's text screen as the machines see it: the 4000-byte cell buffer (character, then
// attribute, row by row), the hardware cursor's position and shape. The console writes the
// cells through pc::video_memory and moves the cursor through the BIOS video services; the
// Linux machine's renderer and the headless machine's screen dump read this state.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pc::video {

struct VideoState {
    uint8_t cells[SCREEN_BYTES];
    uint8_t cursor_row;
    uint8_t cursor_col;
    uint8_t cursor_start;  // scan lines of the cursor shape; start > end (15, 0) hides it
    uint8_t cursor_end;
    bool blink_enabled;  // bit 7 of an attribute blinks; false: it brightens the background
};

VideoState& state();
void reset();  // blank cells (space, 0x07), cursor at 0,0 in the colour overwrite shape, blink on
bool cursor_visible();   // start line <= end line
bool cursor_is_block();  // visible and covering more than the two bottom lines (insert shape)

}  // namespace pc::video
