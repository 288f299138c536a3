// The program's setting names and the nearest one to a misspelling.
#include "platform/linux/setting_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pc::linux_pc {
namespace {

constexpr size_t NAME_LIMIT = 64;  // longer names are compared by their first 63 characters

// clang-format off
constexpr SettingName KNOWN_NAMES[] = {
    {"VIRURI_COM1", false},      {"VIRURI_COM2", false},     {"VIRURI_LISTEN", false},
    {"VIRURI_PHONEBOOK", false}, {"VIRURI_PACE", false},     {"VIRURI_XMODEM", false},
    {"VIRURI_DRIVE_", true},     {"VIRURI_TITLE", false},    {"VIRURI_TERMINAL", false},
    {"VIRURI_CAPTURE", false},   {"VIRURI_TRACE", false},    {"VIRURI_TRACE_MAX", false},
    {"VIRURI_PROTOCOL", false},
};
// clang-format on

bool drive_letter(char c) { return c >= 'A' && c <= 'Z'; }

// The optimal-string-alignment distance: insertions, deletions, substitutions and swaps of
// two neighbours each count one.
size_t distance(const char* a, const char* b) {
    const size_t n = std::min(std::strlen(a), NAME_LIMIT - 1);
    const size_t m = std::min(std::strlen(b), NAME_LIMIT - 1);
    size_t rows[3][NAME_LIMIT];  // rows i-2, i-1, i (by i % 3)
    for (size_t j = 0; j <= m; ++j) rows[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        size_t* row = rows[i % 3];
        const size_t* above = rows[(i + 2) % 3];
        const size_t* two_above = rows[(i + 1) % 3];
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], two_above[j - 2] + 1);
        }
    }
    return rows[n % 3][m];
}

}  // namespace

const SettingName* known_setting_names(size_t& count) {
    count = sizeof KNOWN_NAMES / sizeof KNOWN_NAMES[0];
    return KNOWN_NAMES;
}

bool setting_name_known(const char* name) {
    size_t count = 0;
    const SettingName* names = known_setting_names(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t length = std::strlen(names[i].name);
        if (!names[i].letter_follows) {
            if (std::strcmp(name, names[i].name) == 0) return true;
        } else if (std::strncmp(name, names[i].name, length) == 0 && drive_letter(name[length]) &&
                   name[length + 1] == '\0') {
            return true;
        }
    }
    return false;
}

void nearest_setting_name(const char* name, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    size_t count = 0;
    const SettingName* names = known_setting_names(count);
    size_t best = ~size_t{0};
    for (size_t i = 0; i < count; ++i) {
        char candidate[NAME_LIMIT];
        std::snprintf(candidate, sizeof candidate, "%s", names[i].name);
        if (names[i].letter_follows) {
            // The letter the name ends with, when it is one a drive can have.
            const size_t length = std::strlen(name);
            const char letter =
                length > 0 && drive_letter(name[length - 1]) ? name[length - 1] : 'A';
            std::snprintf(candidate, sizeof candidate, "%s%c", names[i].name, letter);
        }
        // Fewest edits first; of equals, the longest shared beginning (VIRURI_TERM is more
        // likely VIRURI_TERMINAL cut short than VIRURI_TRACE).
        size_t shared = 0;
        while (shared < NAME_LIMIT && name[shared] != '\0' && name[shared] == candidate[shared])
            ++shared;
        const size_t d = distance(name, candidate) * NAME_LIMIT + (NAME_LIMIT - shared);
        if (d < best) {
            best = d;
            std::snprintf(out, size, "%s", candidate);
        }
    }
}

}  // namespace pc::linux_pc
