// The Linux machine: the virtual PC in a terminal (ncursesw), on the real clock, with real
// files, real serial devices or the virtual modem behind the ports.
#pragma once

#include "platform/machine.h"

namespace pc::linux_pc {

// Creates the machine, puts the terminal in raw mode (restored on every way out) and installs
// it. Call once at the start of main.
Machine& start_machine();

}  // namespace pc::linux_pc
