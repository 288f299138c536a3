// The Linux console's own Shift and Ctrl keys, for the BIOS shift status (the command-shell hot
// key is Ctrl with both Shift keys). Terminal emulators cannot report them; the console can.
#pragma once

#include <cstdint>

namespace pc::linux_pc {

// The console's shift state (its keymap's modifier bits), or -1 when fd is not a Linux console.
int console_shift_state(int fd);

// The keymap's modifier bits as the BIOS reports them (bit 0 right Shift, bit 1 left Shift,
// bit 2 Ctrl). A keymap that tells left and right Shift apart gives both; one that has only
// "Shift" counts as the left key alone, so that a single Shift key never looks like two.
uint8_t bios_bits_of_console(uint8_t state);

}  // namespace pc::linux_pc
