// The Modem Type field's check: a whole profile name, in any case, installs the profile's
// four command strings; any other text leaves the user's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text.h"
#include "settings/modem_profiles.h"
#include "settings/settings_fixture.h"
#include "settings/settings_screen.h"

namespace {

// Puts known text into the command strings, so that a test can tell a string the check replaced
// from one it left alone.
class CheckModemType : public settings_test::SettingsFixture {
protected:
    // Twenty x's and a terminator fill a string's 21 bytes, so a shorter string copied over them
    // leaves visible x's unless the rest is cleared.
    void fill_own_commands() {
        for (char* field : {settings_record.dial_prefix, settings_record.dial_suffix,
                            settings_record.hangup_sequence, settings_record.answer_sequence}) {
            std::memset(field, 'x', 20);
            field[20] = '\0';
        }
    }
};

struct TypeCase {
    const char* modem_type;
    int profile;  // index into MODEM_PROFILES, -1: the user's own strings stay
};

TEST_F(CheckModemType, InstallsAProfileOnlyForItsWholeName) {
    // clang-format off
    const TypeCase cases[] = {
        {"Hayes Smartmodem", 0}, {"HAYES SMARTMODEM", 0}, {"hayes smartmodem", 0},
        {"Hayes", -1},           {"Hayes Smartmodem 2400", -1},
        {"Novation", 1},         {"nOVATION", 1},
        {"", -1},                {"Other modem", -1},
    };
    // clang-format on
    for (const TypeCase& c : cases) {
        // Filled again for each case: the strings installed for "hayes smartmodem" would otherwise
        // still be there when "Hayes" expects the x's.
        fill_own_commands();
        copy_bounded(settings_record.modem_type, c.modem_type, sizeof(settings_record.modem_type));
        // An unknown or empty name is accepted too; the result is 1 whether or not a profile is
        // installed.
        EXPECT_EQ(check_modem_type(), 1);
        if (c.profile < 0) {
            EXPECT_EQ(std::string(settings_record.dial_prefix), std::string(20, 'x'))
                << c.modem_type;
            EXPECT_EQ(std::string(settings_record.answer_sequence), std::string(20, 'x'));
            continue;
        }
        const ModemProfile& p = MODEM_PROFILES[c.profile];
        EXPECT_STREQ(settings_record.dial_prefix, p.dial_prefix) << c.modem_type;
        EXPECT_STREQ(settings_record.dial_suffix, p.dial_suffix);
        EXPECT_STREQ(settings_record.hangup_sequence, p.hangup_sequence);
        EXPECT_STREQ(settings_record.answer_sequence, p.answer_sequence);
    }
}

TEST_F(CheckModemType, NovationSuffixIsFollowedOnlyByZeroBytes) {
    fill_own_commands();
    copy_bounded(settings_record.modem_type, "Novation", sizeof(settings_record.modem_type));
    check_modem_type();
    // The initializer gives five characters and sets the other 16 bytes to zero. Comparing all 21
    // bytes catches an x left behind the terminator, which a string comparison would miss.
    char expected[21] = ",U 0|";
    EXPECT_EQ(std::memcmp(settings_record.dial_suffix, expected, sizeof(expected)), 0);
    EXPECT_STREQ(settings_record.dial_prefix, "%D I~");
    EXPECT_STREQ(settings_record.hangup_sequence, "%C 0,H|");
    EXPECT_STREQ(settings_record.answer_sequence, "%C 1,U 0|");
}

TEST_F(CheckModemType, ModemTypeWithoutTerminatorIsReadOnlyWithinItsField) {
    // The field holds no zero byte at all, so the check has to stop at the field's size and then
    // find no matching profile.
    std::memset(settings_record.modem_type, 'H', sizeof(settings_record.modem_type));
    fill_own_commands();
    EXPECT_EQ(check_modem_type(), 1);
    EXPECT_EQ(std::string(settings_record.dial_prefix), std::string(20, 'x'));
}

}  // namespace
