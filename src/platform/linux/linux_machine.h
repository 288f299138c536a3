// The Linux machine: the virtual PC in a terminal (ncursesw), on the real clock, with real
// files, real serial devices or the virtual modem behind the ports.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace pc::linux_pc {

// Answers --help and --version, checks the terminal and every VIRURI_ setting (a problem ends
// the process with one line on standard error and exit status 1, the terminal untouched),
// then creates the machine, puts the terminal in raw mode (restored on every way out) and
// installs it. Call once at the start of main.
Machine& start_machine(int argc, char** argv);

// A machine on the terminal in_fd/out_fd (TERM type `type`, nullptr: TERM), in raw mode until
// it goes, with the signal handlers installed and the lines that VIRURI_COM1 and VIRURI_COM2
// name; not installed. nullptr when the terminal cannot be taken over. For running the
// machine on a pseudo-terminal.
std::unique_ptr<Machine> make_machine(int in_fd, int out_fd, const char* type);

}  // namespace pc::linux_pc
