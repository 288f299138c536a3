// The settings record, its file and its application to the serial port.
//
// The record is kept exactly as the user typed it: nine NUL-terminated text fields in 161
// bytes, which are also the whole content of the settings file. apply_settings turns the few
// fields the serial driver needs into numbers in LineParams and programs the port.
#include "settings/settings.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "console/config_block.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/modem_profiles.h"

namespace {

constexpr unsigned RECORD_SIZE = sizeof(SettingsRecord);  // 161

// The record as the program starts: COM1, 1200 bit/s, local echo, the Hayes profile.
// Every byte not named here is zero.
SettingsRecord built_in_settings() {
    const ModemProfile& hayes = MODEM_PROFILES[0];
    SettingsRecord record{};
    copy_bounded(record.port, "1", sizeof(record.port));
    copy_bounded(record.baud_rate, DEFAULT_SPEED.text, sizeof(record.baud_rate));
    copy_bounded(record.local_echo, "Y", sizeof(record.local_echo));
    copy_bounded(record.dial_prefix, hayes.dial_prefix, sizeof(record.dial_prefix));
    copy_bounded(record.dial_suffix, hayes.dial_suffix, sizeof(record.dial_suffix));
    copy_bounded(record.hangup_sequence, hayes.hangup_sequence, sizeof(record.hangup_sequence));
    copy_bounded(record.answer_sequence, hayes.answer_sequence, sizeof(record.answer_sequence));
    copy_bounded(record.modem_type, hayes.modem_type, sizeof(record.modem_type));
    return record;
}

// A settings file is taken as it stands, so a field may lack its terminator within its
// width; a NUL in each field's last byte keeps every text inside its own field.
template <size_t N>
void terminate_field(char (&field)[N]) {
    field[N - 1] = '\0';
}

void terminate_fields(SettingsRecord& record) {
    terminate_field(record.port);
    terminate_field(record.baud_rate);
    terminate_field(record.local_echo);
    terminate_field(record.dial_prefix);
    terminate_field(record.dial_suffix);
    terminate_field(record.hangup_sequence);
    terminate_field(record.answer_sequence);
    terminate_field(record.phone_number);
    terminate_field(record.modem_type);
}

// The settings directory of the configuration block, bounded even in a patched block.
const char* settings_directory() {
    static char directory[sizeof(ConfigBlock::settings_dir) + 1];
    return config_text(config().settings_dir, directory);
}

// Whether an offered speed's text is the rate its divisor gives the line, and fits the field.
constexpr bool speed_choice_is_sound(const SpeedChoice& choice) {
    long rate = 0;
    int length = 0;
    for (const char* c = choice.text; *c; ++c, ++length) {
        if (*c < '0' || *c > '9') return false;
        rate = rate * 10 + (*c - '0');
    }
    return length > 0 && length < static_cast<int>(sizeof(SettingsRecord::baud_rate)) &&
           rate == speed_index_rate(choice.speed_index);
}
constexpr bool speed_choices_are_sound() {
    for (const SpeedChoice& choice : SPEED_CHOICES)
        if (!speed_choice_is_sound(choice)) return false;
    return true;
}
static_assert(speed_choices_are_sound(), "each offered speed is the rate of its divisor");

// Puts the first bytes of the settings file back as they were before a save that stopped
// short: the bytes read before it (length -1: unknown, nothing to put back), and the file's
// old length when it was shorter than the record (a write of 0 bytes ends the file there).
void put_back(int file, const uint8_t* previous, int length) {
    if (length < 0 || useek(file, 0, 0) < 0) return;
    if (length > 0 && uwrite(file, previous, static_cast<unsigned>(length)) != length) return;
    if (length < static_cast<int>(RECORD_SIZE)) uwrite(file, previous, 0);
}

// COM1, 1200 bit/s, echo on, 8 data bits, no parity, 1 stop bit; no call.
constexpr LineParams START_LINE_PARAMS = {0, 1, DEFAULT_SPEED.speed_index, 1, 3};

}  // namespace

SettingsRecord settings_record = built_in_settings();
LineParams line_params = START_LINE_PARAMS;
const char SETTINGS_FILE[] = "vrdset.dat";

void reset_settings() {
    settings_record = built_in_settings();
    line_params = START_LINE_PARAMS;
}

void load_settings() {
    {
        const FileDirInForce dir(settings_directory());
        const int file = uopen(SETTINGS_FILE, UF_QUIET | UF_READ_WRITE);
        if (file >= 0) {
            // The bytes that arrive replace the record's first bytes; a short file leaves the
            // rest at the values it had.
            uread(file, &settings_record, RECORD_SIZE);
            uclose(file);
        }
    }
    terminate_fields(settings_record);
}

// The settings file is overwritten in place, so a write that stops short (a full disk, the
// file-size limit) would leave it half new: what was there is read first and put back, a file
// created for this save is removed, and only then is the failure reported. A short write is
// thus never left behind in place of good settings.
void save_settings() {
    int file;
    {
        const FileDirInForce dir(settings_directory());
        file = uopen(SETTINGS_FILE, UF_QUIET | UF_READ_WRITE);
    }
    bool created = false;
    if (file < 0) {
        if (file_not_found == 0) return;  // refused for another reason, already reported
        {
            const FileDirInForce dir(settings_directory());
            file = ucreat(SETTINGS_FILE, UF_READ_WRITE);
        }
        if (file < 0) return;  // reported by the file library
        created = true;
    }
    uint8_t previous[RECORD_SIZE];
    int previous_length = 0;
    if (!created) {
        previous_length = uread(file, previous, RECORD_SIZE);
        if (previous_length > 0 && useek(file, 0, 0) < 0) {  // reported by the file library
            uclose(file);
            return;
        }
    }
    const int written = uwrite(file, &settings_record, RECORD_SIZE);
    if (written == static_cast<int>(RECORD_SIZE)) {
        uclose(file);
        return;
    }
    const int error = ufile_errno();
    char path[sizeof(FileSlot::path)];
    {
        const FileDirInForce dir(settings_directory());
        copy_bounded(path, ufile_path(SETTINGS_FILE), sizeof path);
    }
    if (created) {
        uclose(file);
        {
            const FileDirInForce dir(settings_directory());
            udelete(SETTINGS_FILE);
        }
    } else {
        put_back(file, previous, previous_length);
        uclose(file);
    }
    ureport(path, "uwrite", error);
}

void apply_settings() {
    line_params.port_number = settings_record.port[0] == '2' ? 2 : 1;

    line_params.speed_index = DEFAULT_SPEED.speed_index;
    for (const SpeedChoice& choice : SPEED_CHOICES) {
        if (std::strncmp(settings_record.baud_rate, choice.text,
                         sizeof(settings_record.baud_rate)) == 0) {
            line_params.speed_index = choice.speed_index;
            break;
        }
    }

    line_params.echo_on = settings_record.local_echo[0] == 'N' ? 0 : 1;

    tx_pacing = 0;
    com_select_port(static_cast<uint8_t>(line_params.port_number));
    com_set_line(static_cast<uint8_t>(line_params.line_control));
    com_set_speed(static_cast<uint8_t>(line_params.speed_index));
}
