// The Linux machine: the virtual PC in a terminal (ncursesw), on the real clock, with real
// files, real serial devices or the virtual modem behind the ports.
#pragma once

#include "platform/machine.h"

namespace pc::linux_pc {

// Answers --help and --version, checks the terminal and every VIRURI_ setting (a problem ends
// the process with one line on standard error and exit status 1, the terminal untouched),
// then creates the machine, puts the terminal in raw mode (restored on every way out) and
// installs it. Call once at the start of main.
Machine& start_machine(int argc, char** argv);

}  // namespace pc::linux_pc
