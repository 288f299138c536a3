// The settings record (161 bytes, the exact content of the settings file), the line
// parameters derived from it, and loading, saving and applying them.
#pragma once

#include <cstdint>

struct SettingsRecord {
    char port[2];
    char baud_rate[6];
    char local_echo[2];
    char dial_prefix[21];
    char dial_suffix[21];
    char hangup_sequence[21];
    char answer_sequence[21];
    char phone_number[31];
    char modem_type[36];
};
static_assert(sizeof(SettingsRecord) == 161, "the settings file is the record's image");

struct LineParams {
    int16_t call_active;
    int16_t port_number;
    int16_t speed_index;
    int16_t echo_on;
    int16_t line_control;
};

extern SettingsRecord settings_record;
extern LineParams line_params;
extern const char SETTINGS_FILE[];

// The built-in record and the start values of LineParams, as the program starts.
void reset_settings();
void load_settings();
void save_settings();
void apply_settings();
