// The settings screen: one form over every field of the settings record, edited in place. The
// speed, the echo letter, the modem type and the port sit in nested label-and-field tables that
// carry field checks; the same checks run once more when the form ends, and a rejection starts
// the form again. F1 saves the record, F2 does not; the record is applied either way.
#include "settings/settings_screen.h"

#include <cstddef>
#include <cstring>

#include "base/text.h"
#include "console/console.h"
#include "console/keys.h"
#include "screens/form.h"
#include "screens/layout.h"
#include "screens/notice.h"
#include "settings/modem_profiles.h"
#include "settings/settings.h"
#include "shell/messages.h"

namespace {

constexpr int FIELD_COLUMN = 35;
constexpr int MESSAGE_ROW = 22;

// Whole-text comparison of a record field with a fixed text, never reading past the field.
template <size_t WIDTH>
bool field_is(const char (&field)[WIDTH], const char* text) {
    return std::strncmp(field, text, WIDTH) == 0;
}

// Copies a text into a record field, bounded by the field.
template <size_t WIDTH>
void copy_field(char (&field)[WIDTH], const char* text) {
    copy_bounded(field, text, WIDTH);
}

// A field of the record at the fields' column, as wide as the field.
template <size_t WIDTH>
LayoutEntry record_field(uint8_t row, char (&field)[WIDTH]) {
    static_assert(WIDTH < 256, "a field's width fits its layout entry");
    return layout_field(row, FIELD_COLUMN, field, static_cast<uint8_t>(WIDTH));
}

}  // namespace

const LayoutEntry BAUD_RATE_GROUP[] = {
    layout_text(0, 24, "Baud Rate:"),
    record_field(0, settings_record.baud_rate),
    layout_end(),
};

const LayoutEntry LOCAL_ECHO_GROUP[] = {
    layout_text(0, 23, "Local Echo:"),
    record_field(0, settings_record.local_echo),
    layout_end(),
};

const LayoutEntry MODEM_TYPE_GROUP[] = {
    layout_text(0, 23, "Modem Type:"),
    record_field(0, settings_record.modem_type),
    layout_end(),
};

const LayoutEntry SERIAL_PORT_GROUP[] = {
    layout_text(0, 22, "Serial Port:"),
    record_field(0, settings_record.port),
    layout_end(),
};

const LayoutEntry SETTINGS_LAYOUT[] = {
    layout_rule(0, 22, "-", 35),
    layout_text(1, 22, "VIEW/CHANGE COMMUNICATIONS SETTINGS"),
    layout_rule(2, 22, "-", 35),
    layout_text(3, 32, "    IBM PC    "),
    layout_group(5, 0, BAUD_RATE_GROUP),
    layout_text(6, 21, "Phone Number:"),
    record_field(6, settings_record.phone_number),
    layout_group(7, 0, LOCAL_ECHO_GROUP),
    layout_group(8, 0, MODEM_TYPE_GROUP),
    layout_group(9, 0, SERIAL_PORT_GROUP),
    layout_text(12, 16, "Modem Dial Prefix:"),
    record_field(12, settings_record.dial_prefix),
    layout_text(13, 16, "Modem Dial Suffix:"),
    record_field(13, settings_record.dial_suffix),
    layout_text(14, 11, "Modem Hang Up Sequence:"),
    record_field(14, settings_record.hangup_sequence),
    layout_text(15, 12, "Modem Answer Sequence:"),
    record_field(15, settings_record.answer_sequence),
    layout_end(),
};

int check_baud_rate() {
    for (const SpeedChoice& choice : SPEED_CHOICES) {
        if (field_is(settings_record.baud_rate, choice.text)) {
            con_clear_line(MESSAGE_ROW);
            return 1;
        }
    }
    show_message(TEXT_BAUD_RATE_MUST_BE, MSG_NOTICE);
    con_beep();
    return 0;
}

int check_local_echo() {
    char& letter = settings_record.local_echo[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    draw_layout(0, 0, SETTINGS_LAYOUT, 0);  // shows the capital
    if (letter == 'Y' || letter == 'N') {
        con_clear_line(MESSAGE_ROW);
        return 1;
    }
    show_message(TEXT_LOCAL_ECHO_MUST_BE, MSG_NOTICE);
    con_beep();
    return 0;
}

int check_modem_type() {
    for (const ModemProfile& profile : MODEM_PROFILES) {
        // The comparison ends at the profile name's terminator at the latest, so a modem type
        // field without one is never read past its width.
        if (compare_nocase(settings_record.modem_type, profile.modem_type) == 0) {
            clear_modem_commands();
            copy_field(settings_record.dial_prefix, profile.dial_prefix);
            copy_field(settings_record.dial_suffix, profile.dial_suffix);
            copy_field(settings_record.hangup_sequence, profile.hangup_sequence);
            copy_field(settings_record.answer_sequence, profile.answer_sequence);
            break;
        }
    }
    draw_layout(0, 0, SETTINGS_LAYOUT, 0);
    return 1;
}

int check_serial_port() {
    const char first = settings_record.port[0];
    if (first == '1' || first == '2') {
        con_clear_line(MESSAGE_ROW);
        return 1;
    }
    show_message(TEXT_SERIAL_PORT_MUST_BE, MSG_NOTICE);
    con_beep();
    return 0;
}

// clang-format off
const FieldCheck SETTINGS_CHECKS[] = {
    {BAUD_RATE_GROUP,   check_baud_rate},
    {LOCAL_ECHO_GROUP,  check_local_echo},
    {MODEM_TYPE_GROUP,  check_modem_type},
    {SERIAL_PORT_GROUP, check_serial_port},
    {nullptr,           nullptr},
};
// clang-format on

void settings_screen() {
    con_clear_screen();
    draw_layout(0, 0, SETTINGS_LAYOUT, 0);
    show_save_quit_line();
    int key;
    // The same checks once more when the form ends, however it ended: a rejection starts it
    // again.
    do {
        key = edit_form(0, 0, SETTINGS_LAYOUT, SETTINGS_CHECKS);
    } while (!layout_checks_accept(SETTINGS_LAYOUT, SETTINGS_CHECKS));
    if (key == KEY_ACCEPT) save_settings();
    apply_settings();
}
