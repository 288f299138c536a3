// The built-in modem profiles and the emptying of the record's command fields before one is
// installed (so that a profile's strings are followed only by zero bytes).
#include "settings/modem_profiles.h"

#include <cstring>

#include "settings/settings.h"

// clang-format off
const ModemProfile MODEM_PROFILES[MODEM_PROFILE_COUNT] = {
    {"Hayes Smartmodem", "~+++~ATD", "|",     "~+++~ATH|ATS0=0|", "~+++~ATS0=1|"},
    {"Novation",         "%D I~",    ",U 0|", "%C 0,H|",          "%C 1,U 0|"},
};
// clang-format on

void clear_modem_commands() {
    std::memset(settings_record.dial_prefix, 0, sizeof(settings_record.dial_prefix));
    std::memset(settings_record.dial_suffix, 0, sizeof(settings_record.dial_suffix));
    std::memset(settings_record.hangup_sequence, 0, sizeof(settings_record.hangup_sequence));
    std::memset(settings_record.answer_sequence, 0, sizeof(settings_record.answer_sequence));
}
