// The two built-in modem profiles: the modem type that names each and the four command
// strings it installs into the settings record. The Hayes profile also gives the built-in
// settings; the Modem Type check installs the profile that the field names.
#pragma once

// The four command strings a modem type installs, in the settings record's order.
struct ModemProfile {
    const char* modem_type;
    const char* dial_prefix;
    const char* dial_suffix;
    const char* hangup_sequence;
    const char* answer_sequence;
};
constexpr int MODEM_PROFILE_COUNT = 2;
// "Hayes Smartmodem" (also the built-in settings) and "Novation".
extern const ModemProfile MODEM_PROFILES[MODEM_PROFILE_COUNT];

void clear_modem_commands();  // the record's four command fields to zero bytes
