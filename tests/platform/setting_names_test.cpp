// The program's setting names: which are known, and the nearest one to a misspelling.
#include "platform/linux/setting_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pc::linux_pc {
namespace {

// The drive settings are sampled at both ends of the letter range, A and Z.
TEST(SettingNames, EveryNameTheProgramReadsIsKnown) {
    for (const char* name :
         {"VIRURI_COM1", "VIRURI_COM2", "VIRURI_LISTEN", "VIRURI_PHONEBOOK", "VIRURI_PACE",
          "VIRURI_XMODEM", "VIRURI_DRIVE_A", "VIRURI_DRIVE_Z", "VIRURI_TITLE", "VIRURI_TERMINAL",
          "VIRURI_CAPTURE", "VIRURI_TRACE", "VIRURI_TRACE_MAX"})
        EXPECT_TRUE(setting_name_known(name)) << name;
}

// Names match whole and in exact case, and a drive takes exactly one capital letter: none, a small
// one, two, or a digit is refused.
TEST(SettingNames, NearMissesAreNotKnown) {
    for (const char* name : {"VIRURI_XMODM", "VIRURI_COM3", "VIRURI_DRIVE_", "VIRURI_DRIVE_a",
                             "VIRURI_DRIVE_AB", "VIRURI_DRIVE_1", "VIRURI_", "VIRURI_BIN",
                             "VIRURI_WERROR", "viruri_xmodem", "VIRURI_XMODEMX"})
        EXPECT_FALSE(setting_name_known(name)) << name;
}

// VIRURI_COM3 is one changed character away from both COM1 and COM2, and COM1 is the answer
// expected. VIRURI_DRIVEB lacks only the underscore of VIRURI_DRIVE_B.
TEST(SettingNames, TheNearestKnownNameIsSuggested) {
    struct Case {
        const char* name;
        const char* nearest;
        // clang-format off
    } cases[] = {
        {"VIRURI_XMODM", "VIRURI_XMODEM"},     {"VIRURI_XMDOEM", "VIRURI_XMODEM"},
        {"VIRURI_COM3", "VIRURI_COM1"},        {"VIRURI_DRIVEB", "VIRURI_DRIVE_B"},
        {"VIRURI_DRIVE_Q2", "VIRURI_DRIVE_A"}, {"VIRURI_PHONEBOK", "VIRURI_PHONEBOOK"},
        {"VIRURI_TITEL", "VIRURI_TITLE"},      {"VIRURI_TERM", "VIRURI_TERMINAL"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Larger than any name expected here, so no suggestion is cut.
        char nearest[64];
        nearest_setting_name(c.name, nearest, sizeof nearest);
        EXPECT_STREQ(nearest, c.nearest) << c.name;
    }
}

// A name of 5007 characters against a buffer of 8 bytes: the suggestion is cut to 7 characters,
// leaving one byte for the terminator that the std::string conversion relies on.
TEST(SettingNames, AVeryLongNameIsComparedWithinBounds) {
    const std::string name = "VIRURI_" + std::string(5000, 'X');
    char nearest[8];
    nearest_setting_name(name.c_str(), nearest, sizeof nearest);
    EXPECT_EQ(std::string(nearest).size(), 7u);  // cut to the room given
}

}  // namespace
}  // namespace pc::linux_pc
