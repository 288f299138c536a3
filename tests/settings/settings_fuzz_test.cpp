// Settings files of random content and length: loading and applying them never fails, and
// afterwards every field ends within its own width, so no reader runs into the next field.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calls/command_strings.h"
#include "serial/com.h"
#include "settings/settings.h"
#include "settings/settings_screen.h"
#include "settings_fixture.h"

namespace {

using settings_test::SettingsFixture;

class SettingsFuzz : public SettingsFixture {};

// Takes the array by reference so that N is the field's declared width, which a pointer would
// lose. The last byte itself must be zero; a terminator somewhere earlier is not enough for the
// first check.
template <size_t N>
void expect_within(const char (&field)[N], const char* name, int round) {
    EXPECT_EQ(field[N - 1], '\0') << name << " in round " << round;
    EXPECT_LT(strnlen(field, N), N) << name << " in round " << round;
}

TEST_F(SettingsFuzz, RandomFilesLoadAndApplyWithinEveryField) {
    // A fixed seed repeats the same sequence on each run, so the round number in a failure message
    // leads back to the same file.
    std::mt19937 random(20240611);
    // Lengths from 0 to 400 cover the empty file, files cut off in the middle of a field and files
    // longer than the 161 bytes the settings screen saves.
    std::uniform_int_distribution<int> length(0, 400);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> flavour(0, 3);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(static_cast<size_t>(length(random)), '\0');
        const int kind = flavour(random);
        for (char& b : bytes) {
            int value = byte(random);
            // The remainder is 0 to 94, so the bytes are 32 to 126; 255, for example, becomes 32 +
            // 65 = 97.
            if (kind == 1) value = 32 + value % 95;     // printable, no terminators at all
            // Values from 200 up stay as they are, so this kind has no zero byte either. Kinds 0
            // and 3 keep the raw bytes, zeros included.
            if (kind == 2 && value < 200) value = 'X';  // long runs of one letter
            b = static_cast<char>(value);
        }
        // Starts each round from the built-in settings, so that no value of the round before can
        // hide or cause a failure.
        reset_settings();
        write_settings_file(bytes);

        load_settings();
        apply_settings();

        expect_within(settings_record.port, "port", round);
        expect_within(settings_record.baud_rate, "baud_rate", round);
        expect_within(settings_record.local_echo, "local_echo", round);
        expect_within(settings_record.dial_prefix, "dial_prefix", round);
        expect_within(settings_record.dial_suffix, "dial_suffix", round);
        expect_within(settings_record.hangup_sequence, "hangup_sequence", round);
        expect_within(settings_record.answer_sequence, "answer_sequence", round);
        expect_within(settings_record.phone_number, "phone_number", round);
        expect_within(settings_record.modem_type, "modem_type", round);
        // Whatever text the file held for port and speed, applying it must end at one of the two
        // ports and one of four speed indexes.
        EXPECT_TRUE(line_params.port_number == 1 || line_params.port_number == 2);
        EXPECT_TRUE(line_params.speed_index == 6 || line_params.speed_index == 8 ||
                    line_params.speed_index == 11 || line_params.speed_index == 15);
        EXPECT_EQ(serial_port.installed, 1);
        // Loading never changes the file.
        EXPECT_EQ(read_settings_file(), bytes) << "round " << round;
    }
}

TEST_F(SettingsFuzz, RandomCommandStringsSendWithoutReadingPastTheirField) {
    std::mt19937 random(7);
    // Starts at 1, so the file brings no terminator of its own: the ends that modem_send relies
    // on, given a bare pointer, must come from loading.
    std::uniform_int_distribution<int> byte(1, 255);
    for (int round = 0; round < 50; ++round) {
        std::string bytes(161, '\0');
        for (char& b : bytes) {
            const int value = byte(random);
            b = static_cast<char>(value == '~' ? '^' : value);  // keep the run short: no pauses
        }
        write_settings_file(bytes);
        reset_settings();
        load_settings();
        apply_settings();
        modem_send(settings_record.dial_prefix);
        modem_send(settings_record.hangup_sequence);
        // A random modem type is accepted like any other text, and the suffix must still end at
        // its last byte afterwards.
        EXPECT_EQ(check_modem_type(), 1);
        EXPECT_EQ(settings_record.dial_suffix[20], '\0');
    }
}

}  // namespace
