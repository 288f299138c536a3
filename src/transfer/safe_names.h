// Names for files a sender names: whatever bytes the far end sends as a file's name, the file
// is made in the receive directory under a name the receive screen would accept, never
// anywhere else and never over a file that is already there.
//
// The name is the last path component only ("/" "\" and ":" separate, so no directory and no
// drive is ever named), in upper case; a character a DOS name cannot hold becomes "_"; the part
// before the last dot is cut to 8 characters and the part after it to 3; leading dots, and
// the dots of the first part, are dropped or replaced, so "." and ".." are never the result.
// A device name (CON, NUL, PRN, AUX, CLOCK$, COM1-COM9, LPT1-LPT9), with or without an
// extension, gets a "_" in front. A name left empty becomes "FILE".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace safe_names {

constexpr size_t NAME_SIZE = 13;  // 8 + "." + 3 + NUL
constexpr int UNIQUE_TRIES = 9999;

// The safe name of a sender's name of `length` bytes (any bytes, NUL included).
void safe_name(const uint8_t* name, size_t length, char (&out)[NAME_SIZE]);

// Numbered variant `number` (1 and up) of a safe name: the first part cut so that "~number"
// fits in its 8 characters ("REPORT~1.TXT", "REPOR~12.TXT").
void numbered_name(const char* name, int number, char (&out)[NAME_SIZE]);

// Makes `name` one that `exists` (a callable taking const char*) says is not there yet: the
// name itself, else its numbered variants in turn. False when every try exists.
template <class Exists>
bool make_unique(char (&name)[NAME_SIZE], Exists exists) {
    if (!exists(name)) return true;
    for (int number = 1; number <= UNIQUE_TRIES; ++number) {
        char candidate[NAME_SIZE];
        numbered_name(name, number, candidate);
        if (!exists(candidate)) {
            for (size_t i = 0; i < NAME_SIZE; ++i) name[i] = candidate[i];
            return true;
        }
    }
    return false;
}

}  // namespace safe_names
