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

// The line speeds the settings offer, slowest first: the Baud Rate text and the index of the
// serial driver's divisor table that it selects. The Baud Rate check accepts exactly these
// texts and its message lists them in this order; apply_settings selects DEFAULT_SPEED for
// any other text, and the built-in record holds DEFAULT_SPEED's text. A new speed is one row.
struct SpeedChoice {
    const char* text;
    uint8_t speed_index;
};
// clang-format off
inline constexpr SpeedChoice SPEED_CHOICES[] = {
    {"300",  6},
    {"1200", 8},
    {"2400", 11},
    {"9600", 15},
};
// clang-format on
constexpr int SPEED_CHOICE_COUNT = sizeof SPEED_CHOICES / sizeof SPEED_CHOICES[0];
inline constexpr const SpeedChoice& DEFAULT_SPEED = SPEED_CHOICES[1];

// The Baud Rate check's message: "Baud Rate must be " and the texts of SPEED_CHOICES in order,
// separated by ", " and the last two by " or ".
struct SpeedMessage {
    char text[64];
};
constexpr SpeedMessage speed_message() {
    SpeedMessage message{};
    int length = 0;
    auto append = [&](const char* part) {
        while (*part && length < static_cast<int>(sizeof message.text) - 1)
            message.text[length++] = *part++;
    };
    append("Baud Rate must be ");
    for (int i = 0; i < SPEED_CHOICE_COUNT; ++i) {
        if (i > 0) append(i == SPEED_CHOICE_COUNT - 1 ? " or " : ", ");
        append(SPEED_CHOICES[i].text);
    }
    return message;
}

extern SettingsRecord settings_record;
extern LineParams line_params;
extern const char SETTINGS_FILE[];

// The built-in record and the start values of LineParams, as the program starts.
void reset_settings();
void load_settings();
void save_settings();
void apply_settings();
