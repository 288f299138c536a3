// Modem command strings ("~" waits a second, "|" is a carriage return, "^" shifts the next
// character down by 32, small letters go out as capitals) and the two built-in modem profiles.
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

void modem_send(const char* text);
void clear_modem_commands();
int check_modem_type();  // field check of "Modem Type:"; always accepts
