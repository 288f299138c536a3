/*
 * Plays scripted keys into the settings screen on the headless console and checks the display, the
 * settings record, the saved file and the line parameters. A script may run out while the screen
 * still waits, which lets a test look at the screen in mid-use; otherwise it ends with an accept
 * or quit key. Some tests skip the screen and call the form editor or a single field check
 * directly. Others use the console's idle hook to change the record while the form waits. The
 * record is shared by everything here, so loops over cases reset it before each one.
 */
#include "settings/settings_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "platform/headless/headless.h"
#include "screens/form.h"
#include "screens/key_script.h"
#include "screens/layout.h"
#include "settings/settings.h"
#include "settings/settings_fixture.h"

namespace {

using key_script::strokes;
using namespace std::string_literals;

// The same row that the fixture passes to set_notice_line; the two have to agree, or message_line
// reads the wrong row.
constexpr int MESSAGE_ROW = 22;
const char BAUD_RATE_MESSAGE[] = "Baud Rate must be 300, 1200, 2400 or 9600";
const char LOCAL_ECHO_MESSAGE[] = "Local Echo must be 'Y' or 'N'";
const char SERIAL_PORT_MESSAGE[] = "Serial Port must be 1 or 2";

class SettingsScreen : public settings_test::SettingsFixture {
protected:
    // Runs the screen with the keys; when the keys run out before the screen is left, the
    // screen is as the user sees it while the program waits for the next key.
    static bool run_screen(const std::vector<int>& keys) {
        // Keys are added to the script, so keys a test has already queued or timed are played as
        // well; such tests pass an empty list here.
        headless::type(strokes(keys));
        try {
            settings_screen();
        } catch (const headless::ScriptExhausted&) {
            return false;
        }
        // Reached only when the screen returned by itself. Keys left over mean that it ended
        // earlier than the script intended.
        EXPECT_EQ(headless::keys_left(), 0u) << "the screen ended before the last key";
        return true;
    }

    static std::string row_from(int row, int column, size_t width) {
        return headless::row_text(row).substr(static_cast<size_t>(column), width);
    }
    static std::string message_line() {
        // Trailing blanks are cut off. On a blank row find_last_not_of gives npos, and adding 1
        // wraps it to 0, so the result is an empty string.
        std::string text = headless::row_text(MESSAGE_ROW);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    static void expect_cursor(int row, int column) {
        EXPECT_EQ(headless::cursor_row(), row);
        EXPECT_EQ(headless::cursor_col(), column);
    }
    // Clears the whole field before copying at most width - 1 characters, so the text is always
    // terminated and no old characters remain behind it. With width 6, "19200" just fits.
    static void set(char* field, size_t width, const char* text) {
        std::memset(field, 0, width);
        std::memcpy(field, text, strnlen(text, width - 1));
    }
    // Takes the width from the array type. A field known only by a char pointer, as in CheckCase,
    // needs the form with an explicit width.
    template <size_t WIDTH>
    static void set(char (&field)[WIDTH], const char* text) {
        set(field, WIDTH, text);
    }
};

struct ScreenText {
    int row;
    int column;
    const char* text;
};

TEST_F(SettingsScreen, TextsAndFieldsStandAtTheirPlaces) {
    set(settings_record.phone_number, "5551234");
    // With no keys the screen is drawn and waits in its first field, so the run reports false.
    EXPECT_FALSE(run_screen({}));
    const ScreenText texts[] = {
        {0, 22, "-----------------------------------"},
        {1, 22, "VIEW/CHANGE COMMUNICATIONS SETTINGS"},
        {2, 22, "-----------------------------------"},
        {3, 32, "    IBM PC    "},
        {5, 24, "Baud Rate: 1200 "},
        {6, 21, "Phone Number: 5551234 "},
        {7, 23, "Local Echo: Y "},
        {8, 23, "Modem Type: Hayes Smartmodem                    "},
        {9, 22, "Serial Port: 1 "},
        {12, 16, "Modem Dial Prefix: ~+++~ATD "},
        {13, 16, "Modem Dial Suffix: | "},
        {14, 11, "Modem Hang Up Sequence: ~+++~ATH|ATS0=0| "},
        {15, 12, "Modem Answer Sequence: ~+++~ATS0=1| "},
        {23, 0, "F1 SAVE CHANGES AND EXIT     F2 QUIT WITHOUT SAVING CHANGES"},
    };
    // The compared width is the length of the expected text, so its trailing spaces count: they
    // show that the rest of a field is blank.
    for (const ScreenText& t : texts)
        EXPECT_EQ(row_from(t.row, t.column, std::strlen(t.text)), t.text) << "row " << t.row;
    // Labels in the normal attribute, fields bright; the form starts at "Baud Rate:".
    EXPECT_NE(headless::attr_at(5, 24), headless::attr_at(5, 35));
    EXPECT_EQ(headless::attr_at(5, 35), headless::attr_at(8, 70));  // Modem Type to column 70
    // The field starts at column 35 and is 36 columns wide, so 71 is the first column behind it
    // and has the label's attribute again.
    EXPECT_EQ(headless::attr_at(5, 24), headless::attr_at(8, 71));
    expect_cursor(5, 35);
}

struct StopCase {
    std::vector<int> keys;
    char* field;  // the field that receives the marker
};

// Finds out where the keys lead by typing a '#' there and then looking at which field of the
// record begins with it.
TEST_F(SettingsScreen, NineStopsAtColumn35) {
    SettingsRecord& r = settings_record;
    // clang-format off
    const StopCase cases[] = {
        {{}, r.baud_rate},
        {{KEY_ENTER}, r.phone_number},
        {{KEY_ENTER, KEY_ENTER}, r.local_echo},
        {{KEY_ENTER, KEY_ENTER, KEY_ENTER}, r.modem_type},
        {{KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER}, r.port},
        {{KEY_LAST_FIELD, KEY_UP, KEY_UP, KEY_UP}, r.dial_prefix},
        {{KEY_LAST_FIELD, KEY_UP, KEY_UP}, r.dial_suffix},
        {{KEY_LAST_FIELD, KEY_UP}, r.hangup_sequence},
        {{KEY_LAST_FIELD}, r.answer_sequence},
        {{KEY_LAST_FIELD, KEY_ENTER}, r.baud_rate},          // Enter on row 15 goes to row 5
        {{KEY_PREV_FIELD}, r.answer_sequence},               // and back
        {{KEY_LAST_FIELD, KEY_DOWN}, r.baud_rate},
        {{KEY_UP}, r.answer_sequence},
        {{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, r.dial_prefix},  // row 9 to row 12
    };
    // clang-format on
    const std::vector<char*> all = {
        r.port,        r.baud_rate,       r.local_echo,      r.dial_prefix,
        r.dial_suffix, r.hangup_sequence, r.answer_sequence, r.phone_number,
        r.modem_type};
    for (const StopCase& c : cases) {
        // The marker of the previous case stays in the record after quitting, so each case needs
        // fresh settings.
        reset_settings();
        set(settings_record.port, "2");  // every field starts with a letter other than the marker
        set(settings_record.local_echo, "N");
        set(settings_record.phone_number, "555");
        draw_layout(0, 0, SETTINGS_LAYOUT, 0);
        std::vector<int> keys = c.keys;
        keys.push_back('#');
        keys.push_back(KEY_QUIT);
        headless::type(strokes(keys));
        // Moving freely, without the checks.
        EXPECT_EQ(edit_form(0, 0, SETTINGS_LAYOUT, nullptr), KEY_QUIT);
        // Comparing the two conditions tests both directions: the expected field has the marker
        // and the other eight do not.
        for (char* field : all)
            EXPECT_EQ(field[0] == '#', field == c.field) << "field at offset " << field - r.port;
    }
}

struct CheckCase {
    int (*check)();
    char* field;
    size_t width;
    const char* value;
    int result;
    const char* message;  // "" when the message line is cleared
    // Expected contents after the check, which may differ from the value even on rejection: 'x' is
    // turned into 'X' and then refused.
    const char* stored;
};

TEST_F(SettingsScreen, ChecksAcceptOnlyValidValues) {
    SettingsRecord& r = settings_record;
    const CheckCase cases[] = {
        {check_baud_rate, r.baud_rate, 6, "1200", 1, "", "1200"},
        {check_baud_rate, r.baud_rate, 6, "300", 1, "", "300"},
        {check_baud_rate, r.baud_rate, 6, "2400", 1, "", "2400"},
        {check_baud_rate, r.baud_rate, 6, "9600", 1, "", "9600"},
        {check_baud_rate, r.baud_rate, 6, " 1200", 0, BAUD_RATE_MESSAGE, " 1200"},
        {check_baud_rate, r.baud_rate, 6, "1200x", 0, BAUD_RATE_MESSAGE, "1200x"},
        {check_baud_rate, r.baud_rate, 6, "19200", 0, BAUD_RATE_MESSAGE, "19200"},
        {check_baud_rate, r.baud_rate, 6, "", 0, BAUD_RATE_MESSAGE, ""},
        {check_local_echo, r.local_echo, 2, "Y", 1, "", "Y"},
        {check_local_echo, r.local_echo, 2, "N", 1, "", "N"},
        {check_local_echo, r.local_echo, 2, "y", 1, "", "Y"},
        {check_local_echo, r.local_echo, 2, "n", 1, "", "N"},
        {check_local_echo, r.local_echo, 2, "x", 0, LOCAL_ECHO_MESSAGE, "X"},
        {check_local_echo, r.local_echo, 2, "", 0, LOCAL_ECHO_MESSAGE, ""},
        {check_serial_port, r.port, 2, "1", 1, "", "1"},
        {check_serial_port, r.port, 2, "2", 1, "", "2"},
        {check_serial_port, r.port, 2, "3", 0, SERIAL_PORT_MESSAGE, "3"},
        {check_serial_port, r.port, 2, "", 0, SERIAL_PORT_MESSAGE, ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.value);
        reset_settings();
        set(c.field, c.width, c.value);
        // Old text is put on the message line first, so that an accepted value passes only if the
        // check really clears the line.
        con_goto(MESSAGE_ROW, 0);
        con_puts("an earlier message");
        const int beeps = headless::beep_count();
        EXPECT_EQ(c.check(), c.result);
        EXPECT_STREQ(c.field, c.stored);
        EXPECT_EQ(message_line(), c.message);
        // The counter keeps running across cases, so the difference is tested: one beep for a
        // rejected value, none for an accepted one.
        EXPECT_EQ(headless::beep_count() - beeps, c.result ? 0 : 1);
    }
}

TEST_F(SettingsScreen, LocalEchoCheckShowsTheCapital) {
    set(settings_record.local_echo, "y");
    // Called without the form running, so the capital at row 7, column 35 can only have been drawn
    // by the check itself.
    EXPECT_EQ(check_local_echo(), 1);
    EXPECT_EQ(headless::char_at(7, 35), 'Y');
}

TEST_F(SettingsScreen, ARejectedBaudRateKeepsTheCursorInItsField) {
    // '1300' and Enter: message, beep, and the cursor back at the start of "Baud Rate:".
    const int beeps = headless::beep_count();
    EXPECT_FALSE(run_screen({'1', '3', '0', '0', KEY_ENTER}));
    EXPECT_EQ(message_line(), BAUD_RATE_MESSAGE);
    EXPECT_EQ(headless::beep_count() - beeps, 1);
    expect_cursor(5, 35);
    // Five characters are compared by count, because a string comparison would depend on a
    // terminator that is not there yet.
    EXPECT_EQ(std::string(settings_record.baud_rate, 5), "1300 ");  // in the editor: no NUL yet
}

TEST_F(SettingsScreen, AcceptedBaudRateClearsTheMessageAndMovesOn) {
    // After the rejection the cursor is back on the first digit and typing overwrites: '2' and '4'
    // turn "1300" into "2400", which the second Enter accepts.
    EXPECT_FALSE(run_screen({'1', '3', '0', '0', KEY_ENTER, '2', '4', KEY_ENTER}));
    EXPECT_STREQ(settings_record.baud_rate, "2400");
    EXPECT_EQ(message_line(), "");
    expect_cursor(6, 35);
}

TEST_F(SettingsScreen, AcceptWithAnInvalidBaudRateKeepsTheCursorThere) {
    // The accept key does not get past the field's check: the form stays open and, as tested
    // below, no file is written.
    EXPECT_FALSE(run_screen({'1', '9', '2', '0', '0', KEY_ACCEPT}));
    EXPECT_EQ(message_line(), BAUD_RATE_MESSAGE);
    expect_cursor(5, 35);
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// While the cursor waits in "Phone Number:" the speed becomes invalid behind the form's back;
// moving on to "Local Echo:" must not check it.
bool spoiled = false;
// Called repeatedly while the program waits; the flag limits it to one change. Row 6 is the phone
// number, so the speed has already passed its check when it is spoiled.
void spoil_baud_rate_in_phone_number() {
    if (!spoiled && headless::cursor_row() == 6) {
        std::strcpy(settings_record.baud_rate, "1300");
        spoiled = true;
    }
}

TEST_F(SettingsScreen, MovingBetweenUncheckedFieldsRunsNoBaudRateCheck) {
    const IdleHook saved_hook = con_idle_hook;
    spoiled = false;
    con_idle_hook = spoil_baud_rate_in_phone_number;
    headless::type(strokes({KEY_ENTER}));
    // The second key comes a second later, so the program has to wait in the phone number and the
    // hook gets its chance to run. Queued together, both keys could be taken without that wait.
    headless::type_at(headless::now_ms() + 1000, strokes({KEY_DOWN}));
    const int beeps = headless::beep_count();
    EXPECT_FALSE(run_screen({}));
    // Put back before the expectations, as the fixture does not restore the hook and later tests
    // would still run it.
    con_idle_hook = saved_hook;
    EXPECT_TRUE(spoiled);
    expect_cursor(7, 35);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(headless::beep_count(), beeps);
}

TEST_F(SettingsScreen, TypedSmallEchoLetterIsShownAsCapital) {
    // The echo field is two rows below the start. The last key leaves it, which runs the check
    // that makes the letter a capital.
    EXPECT_FALSE(run_screen({KEY_DOWN, KEY_DOWN, 'y', KEY_DOWN}));
    EXPECT_STREQ(settings_record.local_echo, "Y");
    EXPECT_EQ(headless::char_at(7, 35), 'Y');
    expect_cursor(8, 35);
}

TEST_F(SettingsScreen, QuitWithAnInvalidEchoLetterStartsTheFormAgain) {
    const int beeps = headless::beep_count();
    // Quitting is no way around the checks: the bad letter is refused, the form begins anew and
    // the screen is not left.
    EXPECT_FALSE(run_screen({KEY_DOWN, KEY_DOWN, 'x', KEY_QUIT}));
    EXPECT_EQ(message_line(), LOCAL_ECHO_MESSAGE);
    EXPECT_EQ(headless::beep_count() - beeps, 1);
    EXPECT_STREQ(settings_record.local_echo, "X");
    expect_cursor(5, 35);  // back at "Baud Rate:"
}

// The form that starts again still runs the field checks: leaving Local Echo with the 'X'
// rejects it again and keeps the cursor there.
TEST_F(SettingsScreen, TheFormStartedAgainKeepsItsChecks) {
    const int beeps = headless::beep_count();
    EXPECT_FALSE(run_screen({KEY_DOWN, KEY_DOWN, 'x', KEY_QUIT, KEY_DOWN, KEY_DOWN, KEY_ENTER}));
    EXPECT_EQ(message_line(), LOCAL_ECHO_MESSAGE);
    // One beep for the attempt to quit and one for the attempt to leave the field in the restarted
    // form.
    EXPECT_EQ(headless::beep_count() - beeps, 2);
    expect_cursor(7, 35);  // still in "Local Echo:"
}

TEST_F(SettingsScreen, AcceptFromPhoneNumberSavesAndApplies) {
    EXPECT_TRUE(
        run_screen({'2', '4', '0', '0', KEY_ENTER, '5', '5', '5', '0', '1', '9', '9', KEY_ACCEPT}));
    const std::string file = read_settings_file();
    ASSERT_EQ(file.size(), 161u);
    // The phone number follows the port (2 bytes), speed (6), echo (2) and four command strings of
    // 21: 2 + 6 + 2 + 84 = 94. The s suffix keeps the literal's zero byte, so the saved terminator
    // is compared too.
    EXPECT_EQ(file.substr(94, 8), "5550199\0"s);
    EXPECT_EQ(file.substr(2, 5), "2400\0"s);
    EXPECT_EQ(line_params.speed_index, 11);
}

TEST_F(SettingsScreen, QuitKeepsTheEditsInForceWithoutSaving) {
    // Quitting skips only the file. The edited record stays in memory and the new speed still
    // reaches the line parameters.
    EXPECT_TRUE(
        run_screen({'9', '6', '0', '0', KEY_DOWN, '5', '5', '5', '0', '1', '9', '9', KEY_QUIT}));
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    EXPECT_STREQ(settings_record.phone_number, "5550199");
    EXPECT_EQ(line_params.speed_index, 15);
}

TEST_F(SettingsScreen, ModemProfileReplacesCustomCommandStringsOnLeaving) {
    struct Case {
        const char* modem_type;
        const char* saved_prefix;
    } cases[] = {
        {"Hayes Smartmodem", "~+++~ATD"},
        {"novation", "%D I~"},
        {"My Modem", "ATDT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modem_type);
        // Without this, a file saved by the previous case could stand in for one that this case
        // failed to write.
        std::filesystem::remove(settings_path());
        reset_settings();
        set(settings_record.modem_type, c.modem_type);
        // To "Modem Dial Prefix:", type a custom prefix, accept.
        EXPECT_TRUE(run_screen({KEY_LAST_FIELD, KEY_UP, KEY_UP, KEY_UP, KEY_CLEAR_TO_END, 'A', 'T',
                                'D', 'T', KEY_ACCEPT}));
        // The modem type is not visited here, yet a known name still overwrites the typed "ATDT"
        // when the form ends. "My Modem" matches no profile and keeps it.
        EXPECT_STREQ(settings_record.dial_prefix, c.saved_prefix);
        const std::string file = read_settings_file();
        ASSERT_EQ(file.size(), 161u);
        // The dial prefix starts at byte 10, behind port, speed and echo; the string built from
        // there ends at the prefix's zero byte.
        EXPECT_EQ(std::string(file.c_str() + 10), c.saved_prefix);
    }
}

// Every check runs once more when the form ends. Each case makes one field invalid behind the
// form's back while the cursor waits in "Modem Answer Sequence:", a field of no checked table,
// and accepts there: only the final checks can see it.
struct FinalCase {
    char* field;
    size_t width;
    const char* value;
    const char* message;  // nullptr: accepted
};
// Both the data for the hook and its switch: the hook acts while this is set and clears it when
// done, so a case is applied once.
const FinalCase* final_case = nullptr;
void spoil_in_answer_sequence() {
    if (final_case != nullptr && headless::cursor_row() == 15) {
        // The zeros also supply the terminator, since the copy below leaves it out.
        std::memset(final_case->field, 0, final_case->width);
        std::memcpy(final_case->field, final_case->value, std::strlen(final_case->value));
        final_case = nullptr;
    }
}

TEST_F(SettingsScreen, EveryCheckRunsAgainWhenTheFormEnds) {
    SettingsRecord& r = settings_record;
    const FinalCase cases[] = {
        {r.baud_rate, sizeof r.baud_rate, "1300", BAUD_RATE_MESSAGE},
        {r.local_echo, sizeof r.local_echo, "x", LOCAL_ECHO_MESSAGE},
        {r.modem_type, sizeof r.modem_type, "novation", nullptr},
        {r.port, sizeof r.port, "3", SERIAL_PORT_MESSAGE},
    };
    const IdleHook saved_hook = con_idle_hook;
    con_idle_hook = spoil_in_answer_sequence;
    for (const FinalCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::filesystem::remove(settings_path());
        reset_settings();
        final_case = &c;
        headless::type(strokes({KEY_LAST_FIELD}));
        // Accepting is delayed so that the form waits on row 15 first and the hook can spoil the
        // field before the final checks.
        headless::type_at(headless::now_ms() + 1000, strokes({KEY_ACCEPT}));
        const bool ended = run_screen({});
        // Guards against an empty success: if the hook never ran, the case would have tested
        // unchanged, valid settings.
        EXPECT_EQ(final_case, nullptr) << "the field was not spoiled";
        if (c.message != nullptr) {
            EXPECT_FALSE(ended);  // the form started again
            EXPECT_EQ(message_line(), c.message);
            // A failed final check starts at the first field again, even when the bad value is in
            // another one, such as the port.
            expect_cursor(5, 35);
            EXPECT_FALSE(std::filesystem::exists(settings_path()));
        } else {
            EXPECT_TRUE(ended);
            // The default prefix is "~+++~ATD", so this one shows that the final check also
            // installs strings and does not merely judge the name.
            EXPECT_STREQ(settings_record.dial_prefix, "%D I~");  // the profile installed
        }
    }
    con_idle_hook = saved_hook;
}

}  // namespace
