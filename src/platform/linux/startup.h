// What the Linux machine settles before it takes the terminal: the arguments (--help,
// --version, nothing else: exit status 2 for any other), that standard input and output are a
// terminal it can draw on, and that every VIRURI_ setting can be used. A program that cannot
// start says why in one line on standard error and ends with exit status 1, with the terminal
// untouched; so does a setting it cannot use, rather than failing later behind a countdown (a
// device that cannot be opened, a listen address that is not one, a phonebook that cannot be
// read, a value it does not know, a VIRURI_ name it does not read).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/line/line.h"

namespace pc::linux_pc {

enum class Arguments { run, answered, refused };

// --help and -h print the usage, --version the version, on `out`: answered (exit status 0).
// Any other argument is refused with one line saying why and the usage on `err` (exit
// status 2); one that names a device is told the setting that takes it.
Arguments take_arguments(int argc, char** argv, std::FILE* out, std::FILE* err);

// The serial devices that VIRURI_COM1 and VIRURI_COM2 name, opened by the check.
struct CheckedLines {
    std::unique_ptr<Line> device[2];  // COM1, COM2; nullptr for the virtual modem
};

// Checks every VIRURI_ setting of the environment; false with one line (no newline) in
// `message` naming the setting, its value and why it cannot be used, or a VIRURI_ name the
// program does not know with the nearest one it does.
bool check_settings(CheckedLines& lines, char* message, size_t size);

// Why the terminal could not be taken over, in one line (no newline): too few descriptors
// when the few that taking it needs cannot be opened now, else its type (TERM).
void takeover_failure(char* reason, size_t size);
// Whether the process has room left to take the terminal: false with one line (no newline)
// in `reason` when an address-space limit leaves too little (the terminal library does not
// survive an allocation that fails while it reads the terminal's description).
bool memory_room(char* reason, size_t size);
// Shows control characters (an environment value may hold escape sequences) as "?", in place.
void show_control_characters_safely(char* text);

}  // namespace pc::linux_pc
