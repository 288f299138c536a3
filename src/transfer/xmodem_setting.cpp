/*
 * Turns one environment variable into the global transfer mode by looking its value up, ignoring
 * case, in a small table of names.
 */
#include "transfer/xmodem_setting.h"

#include "platform/pc.h"
#include "services/text.h"

xmodem::Mode xmodem_mode = xmodem::Mode::checksum;

namespace {

struct ModeName {
    const char* name;
    xmodem::Mode mode;
};
constexpr ModeName MODE_NAMES[] = {
    {"checksum", xmodem::Mode::checksum},
    {"crc", xmodem::Mode::crc},
    {"1k", xmodem::Mode::one_k},
};

}  // namespace

const char* read_xmodem_setting() {
    const char* value = pc::env_get("VIRURI_XMODEM");
    // Both cases store the default explicitly, so a repeated call does not keep a mode chosen
    // earlier.
    if (value == nullptr || value[0] == '\0') {
        xmodem_mode = xmodem::Mode::checksum;
        return nullptr;
    }
    for (const ModeName& entry : MODE_NAMES) {
        if (compare_nocase(value, entry.name) == 0) {
            xmodem_mode = entry.mode;
            return nullptr;
        }
    }
    return "viruri: VIRURI_XMODEM must be checksum, crc or 1k";
}
