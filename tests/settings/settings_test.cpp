/*
 * Checks how the settings record, its file vrdset.dat and the serial line agree with one another.
 * The first group of tests changes the global settings_record, calls save_settings or
 * load_settings, and compares the file's bytes with the record's image, including files that are
 * too short, too long, unterminated or refused. Failed saves are watched through con_idle_hook,
 * which collects the reports while save_settings waits for a key. The second group writes texts
 * into the record and calls apply_settings, then looks for the result in line_params, in
 * serial_port and at the far end of the line.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/dos/dos_files.h"
#include "serial/com.h"
#include "settings_fixture.h"

namespace {

using settings_test::SettingsFixture;

// Gives the built-in record without losing the current one: reset_settings works on the global
// itself, so its content is set aside first and put back afterwards. A test may therefore call
// this in the middle of a comparison with settings_record.
SettingsRecord built_in() {
    const SettingsRecord kept = settings_record;
    reset_settings();
    const SettingsRecord record = settings_record;
    settings_record = kept;
    return record;
}

class SettingsFile : public SettingsFixture {};

// The 161 bytes are the field widths added up: 2 + 6 + 2 + four times 21 + 31 + 36. The file is
// the plain image of the record, so a change to one width changes the file format.
TEST_F(SettingsFile, FirstRunKeepsTheBuiltInsAndTheFirstSaveWrites161Bytes) {
    load_settings();
    apply_settings();
    EXPECT_EQ(image(settings_record), image(built_in()));
    EXPECT_STREQ(settings_record.port, "1");
    EXPECT_STREQ(settings_record.baud_rate, "1200");
    EXPECT_STREQ(settings_record.local_echo, "Y");
    EXPECT_STREQ(settings_record.dial_prefix, "~+++~ATD");
    EXPECT_STREQ(settings_record.dial_suffix, "|");
    EXPECT_STREQ(settings_record.hangup_sequence, "~+++~ATH|ATS0=0|");
    EXPECT_STREQ(settings_record.answer_sequence, "~+++~ATS0=1|");
    EXPECT_STREQ(settings_record.phone_number, "");
    EXPECT_STREQ(settings_record.modem_type, "Hayes Smartmodem");
    EXPECT_EQ(line_params.port_number, 1);
    EXPECT_EQ(line_params.speed_index, 8);
    EXPECT_EQ(line_params.echo_on, 1);
    EXPECT_EQ(line_params.line_control, 3);
    // Loading and applying must not create the file; the first save does.
    EXPECT_FALSE(std::filesystem::exists(settings_path()));

    save_settings();
    EXPECT_EQ(read_settings_file(), image(settings_record));
    EXPECT_EQ(std::filesystem::file_size(settings_path()), 161u);
}

TEST_F(SettingsFile, SavedSettingsComeBackAndEverySaveReleasesItsFile) {
    // The last number is 555-0005, so i ends at 5 and FILE_SLOTS is 4. Two rounds more than there
    // are slots means that a save which kept its slot would leave none for the later ones.
    for (int i = 0; i < FILE_SLOTS + 2; ++i) {
        const std::string number = "555-000" + std::to_string(i);
        copy_bounded(settings_record.phone_number, number.c_str(),
                     sizeof(settings_record.phone_number));
        save_settings();
    }
    // Copied before reset_settings overwrites the global, so that the loaded values can come from
    // the file alone.
    const SettingsRecord saved = settings_record;
    reset_settings();
    load_settings();
    EXPECT_EQ(image(settings_record), image(saved));
    EXPECT_STREQ(settings_record.phone_number, "555-0005");
}

TEST_F(SettingsFile, AShortFileGivesOnlyTheRecordsFirstBytes) {
    // The modem type stays empty here, so "Hayes Smartmodem" after the load can come only from the
    // built-ins.
    SettingsRecord from_file{};
    copy_bounded(from_file.port, "2", sizeof(from_file.port));
    copy_bounded(from_file.baud_rate, "300", sizeof(from_file.baud_rate));
    copy_bounded(from_file.local_echo, "N", sizeof(from_file.local_echo));
    copy_bounded(from_file.dial_prefix, "ATDT", sizeof(from_file.dial_prefix));
    copy_bounded(from_file.dial_suffix, "^M", sizeof(from_file.dial_suffix));
    copy_bounded(from_file.hangup_sequence, "ATH0|", sizeof(from_file.hangup_sequence));
    copy_bounded(from_file.answer_sequence, "ATA|", sizeof(from_file.answer_sequence));
    copy_bounded(from_file.phone_number, "5551234", sizeof(from_file.phone_number));
    // The fields before phone_number take 94 bytes, so a cut at 100 leaves bytes 94 to 99,
    // "555123". The final 4 is lost, and the built-in zero at byte 100 ends the text.
    write_settings_file(image(from_file).substr(0, 100));

    load_settings();

    std::string expected = image(built_in());
    expected.replace(0, 100, image(from_file).substr(0, 100));
    EXPECT_EQ(image(settings_record), expected);
    EXPECT_STREQ(settings_record.phone_number, "555123");  // 6 of its bytes were in the file
    EXPECT_STREQ(settings_record.modem_type, "Hayes Smartmodem");
}

// The file has 161 + 39 = 200 bytes. A save must write over the start of it without emptying it
// first, or the tail would be gone.
TEST_F(SettingsFile, ALongerFileIsReadAndOverwrittenOnlyInItsFirst161Bytes) {
    const std::string tail(39, 'T');
    std::string bytes = image(built_in());
    // Only four characters are replaced; the terminator after them is already in the built-in
    // record, whose phone number is empty.
    bytes.replace(offsetof(SettingsRecord, phone_number), 4, "4321");
    write_settings_file(bytes + tail);

    load_settings();
    EXPECT_STREQ(settings_record.phone_number, "4321");

    copy_bounded(settings_record.phone_number, "99", sizeof(settings_record.phone_number));
    save_settings();
    EXPECT_EQ(read_settings_file(), image(settings_record) + tail);
}

// The file holds no zero byte at all, so every terminator found afterwards was put there by the
// load. Without them a text would run on into the next field.
TEST_F(SettingsFile, FieldsWithoutTerminatorsAreCutToTheirWidth) {
    write_settings_file(std::string(161, 'X'));
    load_settings();
    struct Field {
        const char* text;
        // The width counts the terminator: a port of width 2 keeps one X, a modem type of width 36
        // keeps 35.
        size_t width;
    };
    // clang-format off
    const Field fields[] = {
        {settings_record.port, 2},             {settings_record.baud_rate, 6},
        {settings_record.local_echo, 2},       {settings_record.dial_prefix, 21},
        {settings_record.dial_suffix, 21},     {settings_record.hangup_sequence, 21},
        {settings_record.answer_sequence, 21}, {settings_record.phone_number, 31},
        {settings_record.modem_type, 36},
    };
    // clang-format on
    for (const Field& f : fields) {
        EXPECT_EQ(f.text[f.width - 1], '\0');
        EXPECT_EQ(std::strlen(f.text), f.width - 1);
    }
}

// The file library's reports are seen from the idle hook while they wait for Enter.
std::vector<std::string>& reports() {
    static std::vector<std::string> list;
    return list;
}
void record_report() {
    const std::string row = headless::row_text(22);
    // With a start position of 0, rfind can match only at the beginning of the row. The hook runs
    // many times while one report stands, so a row equal to the last one is not added again.
    if (row.rfind("Error: ", 0) == 0 && (reports().empty() || reports().back() != row))
        reports().push_back(row);
}

struct RefusalCase {
    const char* name;
    // Both the state set up before the save and the state expected after it.
    bool file_exists;
    pc::hw::FileOp refused;
};

TEST_F(SettingsFile, ARefusedFileGivesOneReportAndWritesNothing) {
    const RefusalCase cases[] = {
        {"existing file refused for writing", true, pc::hw::FileOp::Open},
        {"new file refused", false, pc::hw::FileOp::Create},
    };
    for (const RefusalCase& c : cases) {
        std::filesystem::remove(settings_path());
        pc::hw::clear_file_faults();
        if (c.file_exists) write_settings_file("hello");
        reports().clear();
        con_idle_hook = record_report;
        // Set after the file has been prepared, so that the refusal falls on the save.
        pc::hw::inject_file_fault(c.refused, EACCES);
        headless::type_at(headless::now_ms() + 1000, "\r");  // after the report is up
        copy_bounded(settings_record.phone_number, "777", sizeof(settings_record.phone_number));

        save_settings();

        con_idle_hook = nullptr;
        ASSERT_EQ(reports().size(), 1u) << c.name;
        EXPECT_NE(reports()[0].find("vrdset.dat"), std::string::npos) << reports()[0];
        // The scheduled Enter was used up, which shows that the save waited for it at the report.
        EXPECT_EQ(headless::keys_left(), 0u) << c.name;
        EXPECT_EQ(std::filesystem::exists(settings_path()), c.file_exists) << c.name;
        if (c.file_exists) {
            EXPECT_EQ(read_settings_file(), "hello") << "not emptied by a create";
        }
        EXPECT_STREQ(settings_record.phone_number, "777") << "the settings stay in force";
    }
}

// A save that cannot write the whole record leaves the previous file byte for byte as it was
// (a new file is removed) and then says so with the file library's report. The file-size
// limit cuts the write after 100 bytes, half old and half new but for the mend; a full disk
// writes nothing at all.
struct ShortSaveCase {
    const char* name;
    bool file_exists;
    std::string previous;  // the file's content before the save
    bool size_limit;       // RLIMIT_FSIZE 100, else a full disk
    const char* text;      // in the report
};

TEST_F(SettingsFile, AShortSaveLeavesThePreviousFileAndIsReported) {
    const std::string old_record = image(built_in());
    // The previous contents are 161, 50 and 165 bytes long, or there is no file. With a limit of
    // 100, the 50-byte file grows before the write fails, so putting it back also means cutting it
    // to its old length; the 165-byte file must keep its tail as well.
    const ShortSaveCase cases[] = {
        {"existing file, size limit", true, old_record, true, "File too large"},
        {"short existing file, size limit", true, std::string(50, 'o'), true, "File too large"},
        {"longer existing file, size limit", true, old_record + "tail", true, "File too large"},
        {"new file, size limit", false, "", true, "File too large"},
        {"existing file, full disk", true, old_record, false, "No space left on device"},
        {"new file, full disk", false, "", false, "No space left on device"},
    };
    struct sigaction quiet {
    }, previous_action{};
    // The default action of SIGXFSZ ends the process. With a handler that does nothing, the write
    // fails with EFBIG instead, and the save can report it.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(::sigaction(SIGXFSZ, &quiet, &previous_action), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const ShortSaveCase& c : cases) {
        std::filesystem::remove(settings_path());
        pc::hw::clear_file_faults();
        if (c.file_exists) write_settings_file(c.previous);
        reports().clear();
        con_idle_hook = record_report;
        copy_bounded(settings_record.phone_number, "5551234", sizeof(settings_record.phone_number));
        headless::type_at(headless::now_ms() + 1000, "\r");
        rlimit limited = saved;
        // Only the soft limit goes down, so the process may raise it again. It is set after the
        // previous file is written, since 161 bytes would not fit under it, and lifted straight
        // after the save because it holds for the whole process.
        limited.rlim_cur = 100;
        if (c.size_limit) {
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        } else {
            pc::hw::inject_file_fault(pc::hw::FileOp::Write, ENOSPC);
        }

        save_settings();

        ::setrlimit(RLIMIT_FSIZE, &saved);
        con_idle_hook = nullptr;
        ASSERT_EQ(reports().size(), 1u) << c.name;
        EXPECT_EQ(reports()[0].rfind(
                      std::string("Error: ") + c.text + ", file: A:vrdset.dat (uwrite)", 0),
                  0u)
            << c.name << ": " << reports()[0];
        EXPECT_EQ(std::filesystem::exists(settings_path()), c.file_exists) << c.name;
        if (c.file_exists) {
            EXPECT_EQ(read_settings_file(), c.previous) << c.name;
        }
        EXPECT_STREQ(settings_record.phone_number, "5551234") << "the settings stay in force";
    }
    ::sigaction(SIGXFSZ, &previous_action, nullptr);
    // The last case injects a write fault and has no file, so this save needs the fault cleared
    // and must create the file anew.
    pc::hw::clear_file_faults();
    save_settings();
    EXPECT_EQ(read_settings_file(), image(settings_record)) << "a later save writes them";
}

class ApplySettings : public SettingsFixture {};

// The three texts go into the record; the numbers are what apply_settings must make of them.
struct ApplyCase {
    const char* port;
    const char* baud_rate;
    const char* local_echo;
    int16_t port_number;
    int16_t speed_index;
    int16_t echo_on;
    unsigned bits_per_second;
};

// Texts that match nothing fall back: port "3" or "" gives port 1, and "19200", "300 " with its
// trailing space or "2400x" gives index 8, 1200 bits per second. Echo goes off only for a capital
// "N"; "n" and "" leave it on.
TEST_F(ApplySettings, TextsBecomeLineParameters) {
    const ApplyCase cases[] = {
        {"1", "1200", "Y", 1, 8, 1, 1200},  {"2", "300", "N", 2, 6, 0, 300},
        {"1", "9600", "n", 1, 15, 1, 9600}, {"3", "2400", "Y", 1, 11, 1, 2400},
        {"", "19200", "", 1, 8, 1, 1200},   {"1", "", "N", 1, 8, 0, 1200},
        {"2", "300 ", "Y", 2, 8, 1, 1200},  {"1", "2400x", "y", 1, 8, 1, 1200},
    };
    for (const ApplyCase& c : cases) {
        copy_bounded(settings_record.port, c.port, sizeof(settings_record.port));
        copy_bounded(settings_record.baud_rate, c.baud_rate, sizeof(settings_record.baud_rate));
        copy_bounded(settings_record.local_echo, c.local_echo, sizeof(settings_record.local_echo));
        // A value other than 0, so that the check below proves apply_settings clears it.
        tx_pacing = 15000;

        apply_settings();

        const std::string name = std::string("port \"") + c.port + "\" speed \"" + c.baud_rate +
                                 "\" echo \"" + c.local_echo + "\"";
        EXPECT_EQ(line_params.port_number, c.port_number) << name;
        EXPECT_EQ(line_params.speed_index, c.speed_index) << name;
        EXPECT_EQ(line_params.echo_on, c.echo_on) << name;
        EXPECT_EQ(line_params.line_control, 3) << name;
        EXPECT_EQ(tx_pacing, 0) << name;
        EXPECT_EQ(serial_port.port_number, c.port_number) << name;
        EXPECT_EQ(serial_port.installed, 1) << name;
        EXPECT_EQ(headless::remote(c.port_number).bits_per_second(), c.bits_per_second) << name;
    }
}

// Each speed the settings offer reaches the line at the rate its text names.
TEST_F(ApplySettings, EveryOfferedSpeedReachesTheLineAtItsRate) {
    // Driven by the table itself, so a speed added there is tested too. Its text must be the plain
    // decimal number, since it is compared with the rate seen at the far end.
    for (const SpeedChoice& choice : SPEED_CHOICES) {
        copy_bounded(settings_record.baud_rate, choice.text, sizeof(settings_record.baud_rate));
        apply_settings();
        EXPECT_EQ(line_params.speed_index, choice.speed_index) << choice.text;
        EXPECT_EQ(std::to_string(headless::remote(1).bits_per_second()), choice.text);
    }
}

}  // namespace
