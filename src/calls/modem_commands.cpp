// Modem command strings and the two built-in modem profiles.
//
// A command string is sent character by character: "~" waits a second, "|" is a carriage
// return, "^" sends the next character shifted down by 32, small letters go out as capitals
// and everything else unchanged. After every step the modem's echo that has already arrived
// (up to 10 bytes) is taken and thrown away, without waiting for it.
#include "calls/modem_commands.h"

#include <cstring>

#include "screens/layout.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "services/text.h"
#include "settings/settings.h"
#include "settings/settings_screen.h"

const ModemProfile MODEM_PROFILES[MODEM_PROFILE_COUNT] = {
    {"Hayes Smartmodem", "~+++~ATD", "|", "~+++~ATH|ATS0=0|", "~+++~ATS0=1|"},
    {"Novation", "%D I~", ",U 0|", "%C 0,H|", "%C 1,U 0|"},
};

namespace {

constexpr char CARET = '^';
constexpr char BAR = '|';
constexpr char TILDE = '~';
constexpr int ECHO_SCRATCH = 10;

void discard_echo() {
    uint8_t scratch[ECHO_SCRATCH];
    com_read(scratch, ECHO_SCRATCH);
}

template <size_t N>
void install_command(char (&field)[N], const char* text) {
    copy_bounded(field, text, N);
}

}  // namespace

void modem_send(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const uint8_t c = static_cast<uint8_t>(*p);
        if (c == CARET) {
            if (p[1] == '\0') break;  // a caret with nothing after it is ignored
            ++p;
            com_putc(static_cast<uint8_t>(static_cast<uint8_t>(*p) - 32));
        } else if (c == BAR) {
            com_putc(13);
        } else if (c == TILDE) {
            wait_seconds(1);
        } else if (c >= 'a' && c <= 'z') {
            com_putc(static_cast<uint8_t>(c - 32));
        } else {
            com_putc(c);
        }
        discard_echo();
    }
}

void clear_modem_commands() {
    std::memset(settings_record.dial_prefix, 0, sizeof(settings_record.dial_prefix));
    std::memset(settings_record.dial_suffix, 0, sizeof(settings_record.dial_suffix));
    std::memset(settings_record.hangup_sequence, 0, sizeof(settings_record.hangup_sequence));
    std::memset(settings_record.answer_sequence, 0, sizeof(settings_record.answer_sequence));
}

int check_modem_type() {
    for (const ModemProfile& profile : MODEM_PROFILES) {
        // The comparison ends at the profile name's terminator at the latest, so a modem type
        // field without one is never read past its width.
        if (compare_nocase(settings_record.modem_type, profile.modem_type) == 0) {
            clear_modem_commands();
            install_command(settings_record.dial_prefix, profile.dial_prefix);
            install_command(settings_record.dial_suffix, profile.dial_suffix);
            install_command(settings_record.hangup_sequence, profile.hangup_sequence);
            install_command(settings_record.answer_sequence, profile.answer_sequence);
            break;
        }
    }
    draw_layout(0, 0, SETTINGS_LAYOUT, 0);
    return 1;
}
