// Shared pieces of the fuzz targets: a temporary drive directory for the whole fuzzing
// process, and the check that every field of the settings record ends within its width.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "settings/settings.h"

// One temporary directory per fuzzing process, removed at exit. It lives in static storage
// that is never destroyed, so the clean-up at exit can still read it.
inline const char* fuzz_drive_directory() {
    static char directory[] = "/tmp/viruri_fuzz_XXXXXX";
    static const bool made = [] {
        if (mkdtemp(directory) == nullptr) __builtin_trap();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
        return true;
    }();
    (void)made;
    return directory;
}

template <size_t N>
void require_within(const char (&field)[N]) {
    if (strnlen(field, N) >= N) __builtin_trap();
}

inline void require_record_terminated() {
    const SettingsRecord& r = settings_record;
    require_within(r.port);
    require_within(r.baud_rate);
    require_within(r.local_echo);
    require_within(r.dial_prefix);
    require_within(r.dial_suffix);
    require_within(r.hangup_sequence);
    require_within(r.answer_sequence);
    require_within(r.phone_number);
    require_within(r.modem_type);
}
