// The critical-error dialog and the break handling on the headless PC. The question is read
// off the message line while the dialog waits for its answer.
#include "services/critical_error.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "fresh_program.h"
#include "platform/dos/dos_files.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "screens/notice.h"
#include "services/shell_escape.h"
#include "services/ufile.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One moment of the open dialog: the message line together with the hot-key flag at that same idle
// point.
struct Seen {
    std::string row;  // row 22 as the screen shows it, all 80 columns
    uint8_t hotkey_armed;
};
// Filled by the idle hook and read by the tests afterwards. Consecutive equal rows are kept once,
// so it lists changes of the row, not polls.
std::vector<Seen> seen;
// An extra action for the idle point. It is a plain function pointer, so what it needs must be in
// globals.
void (*while_asked)() = nullptr;

// The snapshot comes before while_asked runs, so the first entry shows the question as it was
// before the action could change anything.
void record_screen() {
    Seen now{headless::row_text(22), console.shell_hotkey_armed};
    if (seen.empty() || seen.back().row != now.row) seen.push_back(now);
    if (while_asked != nullptr) while_asked();
}

// The 80 columns of the message line holding `text` and nothing else.
std::string line_of(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// Bit 15 of the attribute word marks a character device, which the dialog names instead of a
// drive. The name is padded to eight characters, hence the five blanks after PRN in the expected
// question.
const pc::DeviceHeader PRN = {0x8000, {'P', 'R', 'N', ' ', ' ', ' ', ' ', ' '}};
// With bit 15 clear this is a block device; the drive letter then comes from the low byte of the
// second value in the error info.
const pc::DeviceHeader BLOCK = {0x0000, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

// Calls to the dialog block until a key comes, so its screen can be seen only from the idle hook,
// and the answers must be queued before the call.
class CriticalError : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        set_notice_line(22, attr_bright);
        con_start();
        seen.clear();
        while_asked = nullptr;
        con_idle_hook = record_screen;
    }
    void TearDown() override { while_asked = nullptr; }
    // Keys typed a little after the question is up, one by one.
    static void answer_later(const std::string& keys) {
        // Keys fall due 50 ms apart, counted from this call: "ra\r" arrives at 50, 100 and 150 ms.
        // The gap lets the hook record the bare question before a letter is echoed.
        for (size_t i = 0; i < keys.size(); ++i)
            headless::type_at(headless::now_ms() + 50 * static_cast<int64_t>(i + 1),
                              keys.substr(i, 1));
    }
};

TEST_F(CriticalError, TheQuestionNamesTheFailure) {
    // In the second value the low byte is the drive (0 is A) and bit 0x0100 means writing, so
    // 0x0101 is a write on B. Bit 0x8000 on a block device selects the FAT text. The third value
    // is the error code, and 200, beyond the table, becomes "General failure".
    struct Case {
        pc::CriticalErrorInfo info;
        const char* question;
    };
    // clang-format off
    const Case cases[] = {
        {{&BLOCK, 0x0000, 2}, "Drive not ready while reading on drive A.  Abort or Retry? "},
        {{&BLOCK, 0x0101, 0}, "Write-protected diskette while writing on drive B.  Abort or Retry? "},
        {{&BLOCK, 0x0001, 11}, "Read fault while reading on drive B.  Abort or Retry? "},
        {{&PRN, 0x8100, 9}, "Printer out of paper on device PRN     .  Abort or Retry? "},
        {{&BLOCK, 0x8000, 2}, "Bad memory image of FAT.  Abort or Retry? "},
        {{&BLOCK, 0x0002, 200}, "General failure while reading on drive C.  Abort or Retry? "},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Only the first recorded row is compared, so rows left by the previous case must go.
        seen.clear();
        answer_later("\r");
        EXPECT_EQ(critical_error_dialog(c.info), 1) << c.question;
        ASSERT_FALSE(seen.empty()) << c.question;
        // All 80 columns are compared, so text left over from a longer message would fail here
        // too.
        EXPECT_EQ(seen.front().row, line_of(c.question));
    }
}

// Retry is the default: Enter alone, Esc, Ctrl-C and F1 all give it. The last valid letter wins,
// so "ar" retries and "ra" aborts, while any other letter beeps and leaves the answer as it was.
TEST_F(CriticalError, AnswersAbortOrRetry) {
    struct Case {
        std::string keys;
        bool abort;
        int beeps;
    };
    // clang-format off
    const Case cases[] = {
        {"\r", false, 0},
        {"\x1b", false, 0},             // Esc
        {"\x03", false, 0},             // Ctrl-C
        {headless::extended(59), false, 0},  // F1
        {"a\r", true, 0},
        {"A\r", true, 0},
        {"r\r", false, 0},
        {"ar\r", false, 0},
        {"ra\r", true, 0},
        {"x\r", false, 1},
        {"ax\r", true, 1},
    };
    // clang-format on
    const pc::CriticalErrorInfo info{&BLOCK, 0x0000, 2};
    for (const Case& c : cases) {
        // The beep counter runs on across the cases, so each one compares the difference.
        int beeps = headless::beep_count();
        answer_later(c.keys);
        if (c.abort) {
            // Abort never returns to the caller; it throws RecoveryUnwind with the value -1.
            // Reaching the line after the call is therefore the failure.
            try {
                critical_error_dialog(info);
                ADD_FAILURE() << "no Abort for " << c.keys;
            } catch (const pc::RecoveryUnwind& unwind) {
                EXPECT_EQ(unwind.value, -1);
            }
        } else {
            EXPECT_EQ(critical_error_dialog(info), 1) << c.keys;
        }
        EXPECT_EQ(headless::beep_count() - beeps, c.beeps) << c.keys;
        // Esc, Ctrl-C and F1 must end the dialog without an Enter, and the other cases must use up
        // theirs.
        EXPECT_EQ(headless::keys_left(), 0u) << c.keys;
    }
}

TEST_F(CriticalError, TheShellHotKeyIsOffWhileTheQuestionIsOpen) {
    const pc::CriticalErrorInfo info{&BLOCK, 0x0000, 2};
    // Enter leaves the dialog by returning and "a" with Enter leaves it by unwinding; the flag has
    // to be put back on both paths.
    for (const std::string keys : {"\r", "a\r"}) {
        seen.clear();
        console.shell_hotkey_armed = 1;
        headless::set_shift_status(0x07);
        // Runs the hot-key check at each idle point of the dialog, so an armed flag would have its
        // chance to spawn a shell.
        while_asked = shell_hotkey_check;
        answer_later(keys);
        try {
            critical_error_dialog(info);
        } catch (const pc::RecoveryUnwind&) {
        }
        ASSERT_FALSE(seen.empty());
        for (const Seen& s : seen) EXPECT_EQ(s.hotkey_armed, 0);
        EXPECT_TRUE(headless::spawns().empty());
        EXPECT_EQ(console.shell_hotkey_armed, 1);  // restored, on both ways out
    }
}

TEST_F(CriticalError, HandlersAreInstalledAndRemovedWithWhatWasThere) {
    // Lambdas without captures convert to plain function pointers; the unary plus in the
    // comparisons below forces that conversion.
    const auto other_vector = [](const pc::CriticalErrorInfo&) { return 0; };
    const auto other_break = [] {};
    pc::set_critical_error_vector(other_vector);
    pc::set_break_vector(other_break);
    // Starts at 1 so that both the switch to 0 and the return to the old value can be seen.
    pc::set_break_checking(1);
    install_error_handlers();
    EXPECT_EQ(pc::get_critical_error_vector(), critical_error_dialog);
    EXPECT_EQ(pc::get_break_vector(), break_handler);
    EXPECT_EQ(pc::get_break_checking(), 0);
    // Saving again here would store the program's own handlers as the old ones, and removal would
    // then put those back.
    install_error_handlers();  // once installed, a second install saves nothing new
    remove_error_handlers();
    EXPECT_EQ(pc::get_critical_error_vector(), +other_vector);
    EXPECT_EQ(pc::get_break_vector(), +other_break);
    EXPECT_EQ(pc::get_break_checking(), 1);
}

TEST_F(CriticalError, TableCoversCodesZeroToTwelve) {
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[0], "Write-protected diskette");
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[2], "Drive not ready");
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[9], "Printer out of paper");
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[10], "Write fault");
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[11], "Read fault");
    // Entry 12 is also the text shown for codes beyond the table.
    EXPECT_STREQ(CRITICAL_ERROR_TEXTS[12], "General failure");
}

// Through the file library: real files, a drive whose directory appears between two tries.
class CriticalFile : public CriticalError {
protected:
    // Files here go through the library, and ufile_init installs the critical-error handler that
    // turns their failures into the dialog.
    void SetUp() override {
        CriticalError::SetUp();
        headless::set_drive_directory('A', root.string());
        // This directory does not exist yet, which makes drive B "not ready" until something
        // creates it.
        headless::set_drive_directory('B', (root / "drive-b").string());
        ufile_init(FILE_SLOTS);
    }
    // Runs before the members are destroyed, so the files are closed while the temporary directory
    // still exists.
    void TearDown() override {
        CriticalError::TearDown();
        uclose_all();
    }
    // Must stay declared before root, which is initialised from it.
    TempDir drive_{"critical"};
    fs::path root = drive_.path();
};

// Global because create_drive_b runs through a plain function pointer and cannot reach the
// fixture.
fs::path drive_b;
// Called at every idle point while the question is open, so the check keeps it from creating the
// drive twice.
void create_drive_b() {
    if (fs::exists(drive_b)) return;
    fs::create_directory(drive_b);
    std::ofstream(drive_b / "X.VRD") << "data";
}

TEST_F(CriticalFile, RetrySucceedsOnceTheDrivesDirectoryExists) {
    drive_b = root / "drive-b";
    // The first try finds no directory and asks; the hook records the question and then creates
    // the drive; Enter, 50 ms later, retries and the open succeeds.
    while_asked = create_drive_b;
    answer_later("\r");
    int file = uopen("B:x.vrd", UF_QUIET | UF_READ_WRITE);
    EXPECT_EQ(file, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().row,
              line_of("Drive not ready while reading on drive B.  Abort or Retry? "));
    char buffer[8] = {};
    EXPECT_EQ(uread(file, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "data");
}

TEST_F(CriticalFile, RepeatedFailuresAskAgain) {
    answer_later("\r\r\r");
    // Three failures in a row, so the create succeeds on the fourth try. Each failure has to ask
    // its own question and take one Enter.
    pc::hw::inject_file_fault(pc::hw::FileOp::Create, EROFS, 3);
    EXPECT_EQ(ucreat("A:new.vrd", 2), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().row,
              line_of("Write-protected diskette while writing on drive A.  Abort or Retry? "));
    EXPECT_EQ(headless::keys_left(), 0u);  // all three Enters were taken: three questions
    EXPECT_TRUE(fs::exists(root / "new.vrd"));
}

TEST_F(CriticalFile, AbortInTheMiddleOfAReadUnwinds) {
    std::ofstream(root / "f.vrd") << "0123456789";
    int file = uopen("A:f.vrd", 0);
    ASSERT_EQ(file, 0);
    char buffer[4];
    // A first read that succeeds puts the failure in the middle of the file, after normal use of
    // the slot.
    ASSERT_EQ(uread(file, buffer, 4), 4);
    pc::hw::inject_file_fault(pc::hw::FileOp::Read, EIO);
    answer_later("a\r");
    // The unwind passes straight through uread, so the caller gets no -1 to test.
    EXPECT_THROW(uread(file, buffer, 4), pc::RecoveryUnwind);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().row, line_of("Read fault while reading on drive A.  Abort or Retry? "));
}

}  // namespace
