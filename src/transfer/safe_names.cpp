/*
 * Turns arbitrary name bytes into a DOS 8.3 name by picking the last path component, splitting it
 * at its last dot and mapping each kept byte to an allowed character. The numbering then builds on
 * such a finished name, relying on its single dot and short first part.
 */
#include "transfer/safe_names.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace safe_names {
namespace {

constexpr size_t BASE_LIMIT = 8;
constexpr size_t EXTENSION_LIMIT = 3;

// clang-format off
constexpr const char* DEVICE_NAMES[] = {
    "CON", "NUL", "PRN", "AUX", "CLOCK$",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};
// clang-format on
constexpr const char* EXTRA_NAME_CHARACTERS = "!#$%&'()-@^_`{}~";

bool separator(uint8_t c) { return c == '/' || c == '\\' || c == ':'; }

// The character a DOS name holds for `c`: letters in upper case, digits and the few marks a
// name may hold as they are, anything else "_".
char name_character(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    // The test for 0 is needed because strchr also finds the string's terminator: a NUL byte would
    // otherwise be kept and end the name early.
    if (c != 0 && c < 128 && std::strchr(EXTRA_NAME_CHARACTERS, c) != nullptr)
        return static_cast<char>(c);
    return '_';
}

bool device_name(const char* base) {
    for (const char* device : DEVICE_NAMES)
        if (std::strcmp(base, device) == 0) return true;
    return false;
}

}  // namespace

void safe_name(const uint8_t* name, size_t length, char (&out)[NAME_SIZE]) {
    // The last path component, without leading dots (".." and ".profile" alike).
    size_t start = 0;
    for (size_t i = 0; i < length; ++i)
        if (separator(name[i])) start = i + 1;
    while (start < length && name[start] == '.') ++start;
    // Without a dot this stays at `length`, so the first part runs to the end and the extension
    // loop does not start. For "my.report.text" the last dot splits it, giving "MY_REPOR.TEX".
    size_t dot = length;
    for (size_t i = start; i < length; ++i)
        if (name[i] == '.') dot = i;

    char base[BASE_LIMIT + 2] = {};  // room for a leading "_"
    char extension[EXTENSION_LIMIT + 1] = {};
    size_t base_length = 0;
    for (size_t i = start; i < dot && base_length < BASE_LIMIT; ++i)
        base[base_length++] = name_character(name[i]);
    size_t extension_length = 0;
    for (size_t i = dot + 1; i < length && extension_length < EXTENSION_LIMIT; ++i)
        extension[extension_length++] = name_character(name[i]);

    if (base_length == 0) std::strcpy(base, "FILE");
    // Tested after the mapping to upper case and without the extension, so "con.txt" is caught and
    // becomes "_CON.TXT". The longest device name has six characters, so the shift by one loses
    // nothing.
    if (device_name(base)) {
        std::memmove(base + 1, base, BASE_LIMIT);
        base[0] = '_';
        base[BASE_LIMIT] = '\0';
    }
    if (extension_length == 0)
        format_string(out, "%s", base);
    else
        format_string(out, "%s.%s", base, extension);
}

void numbered_name(const char* name, int number, char (&out)[NAME_SIZE]) {
    char suffix[8];
    const int suffix_length = format_string(suffix, "~%d", number);
    const char* dot = std::strchr(name, '.');
    const size_t base_length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    // The longest suffix make_unique asks for, "~9999", takes five characters and leaves three for
    // the name, so the unsigned subtraction cannot wrap. A short name is kept whole: "AB.TXT" with
    // 12 gives "AB~12.TXT".
    const size_t kept = std::min(base_length, BASE_LIMIT - static_cast<size_t>(suffix_length));
    char base[BASE_LIMIT + 1] = {};
    std::memcpy(base, name, kept);
    format_string(out, "%s%s%s", base, suffix, dot != nullptr ? dot : "");
}

}  // namespace safe_names
