// The names of the program's own settings in the environment, and the nearest of them to a
// name that is not one, so that a misspelt setting (VIRURI_XMODM) is refused at start with
// what was meant instead of being silently ignored.
#pragma once

#include <cstddef>

namespace pc::linux_pc {

// A known name; `letter_follows`: the name is a stem that takes one letter A..Z
// (VIRURI_DRIVE_ + the drive letter).
struct SettingName {
    const char* name;
    bool letter_follows;
};

// Every VIRURI_ name the program reads, one table for all of them.
const SettingName* known_setting_names(size_t& count);

// True when `name` (the part before "=") is one the program reads.
bool setting_name_known(const char* name);

// The known name closest to `name` (by edit distance, a swap of neighbours counting as one
// edit) into out, at most size - 1 characters.
void nearest_setting_name(const char* name, char* out, size_t size);

}  // namespace pc::linux_pc
