// The file access library on the headless PC, with real files in a temporary directory as
// drive A. Reports are read off the message line while the library waits for Enter.
#include "services/ufile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "fresh_program.h"
#include "host_files.h"
#include "platform/dos/dos_files.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "screens/notice.h"
#include "services/critical_error.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using pc::hw::FileOp;

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Every text the message line shows while the program polls for a key.
std::vector<std::string> shown;

// Runs at each poll for a key. Blank rows are skipped and a repeat of the last text is dropped, so
// two identical reports in a row count as one entry.
void record_notice() {
    std::string now = trimmed(headless::row_text(22));
    if (!now.empty() && (shown.empty() || shown.back() != now)) shown.push_back(now);
}

// The library hands its text to the notice wait, which adds this ending.
std::string report(const std::string& text) { return text + " Press <Enter>"; }

// Each test starts with drive A mapped to its own temporary directory, the library initialised and
// "A:" as prefix. Reports block until Enter, so a test queues the key first and compares the texts
// in shown afterwards.
class UFile : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        headless::set_drive_directory('A', root.string());
        set_notice_line(22, attr_bright);
        con_start();
        ufile_init(FILE_SLOTS);
        // Setting a prefix saves the one before it. Two calls therefore leave both known: "A:" in
        // use and "" saved.
        set_file_dir("");
        set_file_dir("A:");
        shown.clear();
        con_idle_hook = record_notice;
    }
    void TearDown() override {
        con_idle_hook = nullptr;
        uclose_all();
    }
    // Enter for each report the next call will wait for, a little after the wait begins.
    static void enter_later(int reports = 1) {
        // One Enter per expected report, 50 ms apart; 0 queues nothing.
        for (int i = 1; i <= reports; ++i) headless::type_at(headless::now_ms() + 50 * i, "\r");
    }
    TempDir drive_{"ufile"};
    fs::path root = drive_.path();
};

TEST_F(UFile, PathsJoinThePrefixAndTheName) {
    // The prefix is put in front as it stands, with no separator added: "A:DATA" and "x.vrd" give
    // "A:DATAx.vrd". A name that starts with a backslash or has a colon anywhere is used without
    // the prefix.
    struct Case {
        const char* prefix;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"A:", "vrdset.dat", "A:vrdset.dat"},
        {"A:", "B:x.vrd", "B:x.vrd"},
        {"A:", "\\x.vrd", "\\x.vrd"},
        {"A:", "dir:x", "dir:x"},
        {"", "x.vrd", "x.vrd"},
        {"A:DATA", "x.vrd", "A:DATAx.vrd"},
        {"A:DATA\\", "x.vrd", "A:DATA\\x.vrd"},
    };
    for (const Case& c : cases) {
        set_file_dir(c.prefix);
        EXPECT_STREQ(ufile_path(c.name), c.path) << c.prefix << " + " << c.name;
        // Only one earlier prefix is kept, so each case restores before the next one sets its own.
        restore_file_dir();
    }
}

TEST_F(UFile, OpensUnderThePrefix) {
    // The directory exists, yet the open below must reach DATAx.vrd beside it, since the prefix is
    // only text.
    fs::create_directory(root / "DATA");
    write_host(root / "vrdset.dat", "settings");
    write_host(root / "DATAx.vrd", "joined");
    char buffer[16] = {};
    int file = uopen("vrdset.dat", UF_QUIET | UF_READ_WRITE);
    ASSERT_EQ(file, 0);
    EXPECT_EQ(uread(file, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "settings");
    uclose(file);
    set_file_dir("A:DATA");
    file = uopen("x.vrd", 0);
    restore_file_dir();
    ASSERT_EQ(file, 0);
    uclose(file);
    EXPECT_TRUE(shown.empty());
}

TEST_F(UFile, PrefixSavedAndRestoredOneLevel) {
    set_file_dir("A:");
    set_file_dir("B:");
    EXPECT_STREQ(ufile_path("x"), "B:x");
    restore_file_dir();
    EXPECT_STREQ(ufile_path("x"), "A:x");
    // Restoring does not use up the saved prefix: the second call gives "A:" again, not something
    // older.
    restore_file_dir();
    EXPECT_STREQ(ufile_path("x"), "A:x");
}

TEST_F(UFile, AFifthFileIsRefusedWithTheCallersName) {
    // Slots are handed out from 0 upwards, and this takes them all.
    for (int i = 0; i < FILE_SLOTS; ++i) EXPECT_EQ(ucreat(("f" + std::to_string(i)).c_str(), 2), i);
    // Set beforehand to show that a refusal for want of a slot does not touch the flag. The report
    // carries the bare name, without the prefix.
    file_not_found = 1;
    enter_later();
    EXPECT_EQ(uopen("x.vrd", 0), -1);
    EXPECT_EQ(shown,
              std::vector<std::string>{report("Error: Too many files open, file: x.vrd (uopen)")});
    EXPECT_EQ(file_not_found, 1);  // left as it was
}

TEST_F(UFile, MissingFilesAndQuietOpens) {
    write_host(root / "locked.vrd", "x");
    // UF_QUIET silences only a missing file or directory. Permission denied is still reported, and
    // so are the invalid access bits in flags 3. file_not_found ends as 1 just for the missing
    // ones.
    struct Case {
        const char* name;
        int flags;
        int fault;  // injected into the open, 0 for none
        int16_t not_found;
        std::vector<std::string> reports;
    };
    // clang-format off
    const Case cases[] = {
        {"x.vrd", UF_QUIET | UF_READ_WRITE, 0, 1, {}},
        {"x.vrd", UF_QUIET + 0, 0, 1, {}},
        {"x.vrd", 2, 0, 1, {report("Error: No such file or directory, file: A:x.vrd (uopen)")}},
        {"nodir\\x.vrd", UF_QUIET | UF_READ_WRITE, 0, 1, {}},
        {"locked.vrd", UF_QUIET | UF_READ_WRITE, EACCES, 0,
         {report("Error: Permission denied, file: A:locked.vrd (uopen)")}},
        {"locked.vrd", 3, 0, 0, {report("Error: Invalid argument, file: A:locked.vrd (uopen)")}},
    };
    // clang-format on
    for (const Case& c : cases) {
        shown.clear();
        // Preset to the opposite of the expected value, so the open has to set it in some cases
        // and clear it in others.
        file_not_found = c.not_found ? 0 : 1;
        if (c.fault != 0) pc::hw::inject_file_fault(FileOp::Open, c.fault);
        enter_later(static_cast<int>(c.reports.size()));
        EXPECT_EQ(uopen(c.name, c.flags), -1) << c.name;
        EXPECT_EQ(file_not_found, c.not_found) << c.name;
        EXPECT_EQ(shown, c.reports) << c.name;
    }
}

TEST_F(UFile, BadFileNumbersAreReportedAsUnknown) {
    // Takes slot 0, so 1 and 3 below are within range but free, while -1 and FILE_SLOTS lie just
    // outside it. All of them must give the same report.
    int open_file = ucreat("open.vrd", 2);
    ASSERT_EQ(open_file, 0);
    char buffer[4];
    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    // clang-format off
    const Case cases[] = {
        {"uread", [&] { return uread(7, buffer, 1); }},
        {"uread", [&] { return uread(1, buffer, 1); }},  // a free slot
        {"uwrite", [&] { return uwrite(-1, buffer, 1); }},
        {"useek", [&] { return static_cast<int>(useek(FILE_SLOTS, 0, 0)); }},
        {"uclose", [&] { uclose(3); return -1; }},
    };
    // clang-format on
    for (const Case& c : cases) {
        shown.clear();
        enter_later();
        EXPECT_EQ(c.call(), -1) << c.operation;
        EXPECT_EQ(shown, std::vector<std::string>{
                             report(std::string("Error: Bad file number, file: *UNKNOWN* (") +
                                    c.operation + ")")});
    }
    // Slot 0 was open throughout and must still take both bytes.
    EXPECT_EQ(uwrite(open_file, "ok", 2), 2);  // the open file was not disturbed
}

TEST_F(UFile, CreateEmptiesAnExistingFileAndLeavesItOpen) {
    // The host name differs in case from the name passed to ucreat; the existing file must be
    // found and emptied, not joined by a second one.
    write_host(root / "Old.VRD", "previous contents");
    int file = ucreat("old.vrd", 2);
    ASSERT_EQ(file, 0);
    EXPECT_EQ(read_host(root / "Old.VRD"), "");
    EXPECT_EQ(uwrite(file, "new", 3), 3);
    // After the write the position is 3, so reading the text back needs a seek to the start.
    EXPECT_EQ(useek(file, 0, 0), 0);
    char buffer[8] = {};
    EXPECT_EQ(uread(file, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "new");
    uclose(file);
    EXPECT_EQ(read_host(root / "Old.VRD"), "new");
    EXPECT_TRUE(shown.empty());
}

TEST_F(UFile, CreateFailuresAreReportedEvenWhenQuiet) {
    pc::hw::inject_file_fault(FileOp::Create, EACCES);
    enter_later();
    // Quiet does not cover creation, where a failure is never just a missing file to be expected.
    EXPECT_EQ(ucreat("x.vrd", UF_QUIET | UF_READ_WRITE), -1);
    EXPECT_EQ(shown,
              std::vector<std::string>{report("Error: Permission denied, file: A:x.vrd (ucreat)")});
    EXPECT_FALSE(fs::exists(root / "x.vrd"));
}

TEST_F(UFile, CloseFreesTheSlotEvenWhenItFails) {
    int file = ucreat("x.vrd", 2);
    ASSERT_EQ(file, 0);
    pc::hw::inject_file_fault(FileOp::Close, ENOSPC);
    enter_later();
    uclose(file);
    EXPECT_EQ(shown, std::vector<std::string>{
                         report("Error: No space left on device, file: A:x.vrd (uclose)")});
    shown.clear();
    enter_later();
    // The slot was freed although the close failed, so the number is now unknown. It is refused
    // before the null buffer could matter.
    EXPECT_EQ(uread(file, nullptr, 0), -1);
    EXPECT_EQ(shown,
              std::vector<std::string>{report("Error: Bad file number, file: *UNKNOWN* (uread)")});
    EXPECT_EQ(ucreat("y.vrd", 2), 0);  // the slot is in use again
}

TEST_F(UFile, ReadAndWriteFailuresComeBackUnreported) {
    int file = ucreat("x.vrd", 2);
    char buffer[4];
    // Plain failures such as this one come back as -1 for the caller to handle; none of them is
    // reported on the message line.
    pc::hw::inject_file_fault(FileOp::Read, EINVAL);
    EXPECT_EQ(uread(file, buffer, 4), -1);
    pc::hw::inject_file_fault(FileOp::Write, EBADF);
    EXPECT_EQ(uwrite(file, buffer, 4), -1);
    pc::hw::inject_file_fault(FileOp::Write, ENOSPC);
    // Callers must compare the count with what they asked for: testing for -1 alone would miss a
    // full disk.
    EXPECT_EQ(uwrite(file, buffer, 4), 0);  // a full disk is a short count
    EXPECT_TRUE(shown.empty());
    // Seeking differs from reading and writing: its failure is reported by the library as well as
    // returned.
    pc::hw::inject_file_fault(FileOp::Seek, EINVAL);
    enter_later();
    EXPECT_EQ(useek(file, 0, 0), -1);
    EXPECT_EQ(shown,
              std::vector<std::string>{report("Error: Invalid argument, file: A:x.vrd (useek)")});
    uclose(file);
}

TEST_F(UFile, PathsLongerThanASlotAreRefused) {
    std::string directory(59, 'd');
    fs::create_directory(root / directory);
    // Two characters for the drive, 59 for the directory and one backslash make 62. Adding "x"
    // gives 63, the longest path accepted; "xy" makes 64 and is refused.
    std::string prefix = "A:" + directory + "\\";  // 62 characters
    set_file_dir(prefix.c_str());
    EXPECT_EQ(ucreat("x", 2), 0);  // 63: fits
    enter_later();
    EXPECT_EQ(ucreat("xy", 2), -1);
    // The report shows the caller's name, because no joined path was made.
    EXPECT_EQ(shown, std::vector<std::string>{report("Error: Path too long, file: xy (ucreat)")});
    EXPECT_FALSE(fs::exists(root / directory / "xy"));

    // A name longer than anything the library joins is refused the same way, never copied.
    std::string huge(1000, 'n');
    shown.clear();
    enter_later();
    EXPECT_EQ(uopen(huge.c_str(), 0), -1);
    // Stops the test here if nothing was reported, since the next line indexes the first entry.
    ASSERT_EQ(shown.size(), 1u);
    // Only the start is compared, because the notice line cuts long texts. rfind with position 0
    // tests for a prefix.
    EXPECT_EQ(shown[0].rfind("Error: Path too long, file: nnnn", 0), 0u);
    // No Enter is queued for this call: deletion has to refuse the long name without a report.
    EXPECT_EQ(udelete(huge.c_str()), -1);
    restore_file_dir();
}

TEST_F(UFile, DeleteRemovesSilently) {
    write_host(root / "Gone.vrd", "x");
    // Names match host files whatever their case, so this removes Gone.vrd.
    EXPECT_EQ(udelete("GONE.VRD"), 0);
    EXPECT_FALSE(fs::exists(root / "Gone.vrd"));
    EXPECT_EQ(udelete("GONE.VRD"), -1);
    EXPECT_TRUE(shown.empty());
}

TEST_F(UFile, RecordFilesKeepTheirHeader) {
    // The third argument is the record length. A new record file gets a header three records long,
    // here 24 bytes, holding two numbers that start at 0.
    int file = ucreat("r.dat", UF_RECORD + 2, 8);
    ASSERT_EQ(file, 0);
    uclose(file);
    EXPECT_EQ(read_host(root / "r.dat"), " 0         0            ");  // three 8-byte records
    // Values other than 0 would show whether opening an existing file resets the header.
    write_host(root / "r.dat", " 12        3            ");
    file = uopen("r.dat", UF_RECORD + 2, 8);
    ASSERT_EQ(file, 0);
    uclose(file);
    EXPECT_EQ(read_host(root / "r.dat"), " 12        3            ");  // unchanged: not rewritten
    // Two bytes cannot hold the 24-byte header, so the record open fails, and it does so without a
    // report.
    write_host(root / "short.dat", " 1");
    EXPECT_EQ(uopen("short.dat", UF_RECORD + 2, 8), -1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(uopen("short.dat", 0), 0);  // the short file's slot was given back
}

TEST_F(UFile, InitInstallsAndCloseAllRemovesTheHandlers) {
    // SetUp has already installed the handlers; they must go before the reset so that the next
    // ufile_init starts from empty vectors.
    uclose_all();
    headless::reset();
    // Drive A is mapped again because the machine was reset.
    headless::set_drive_directory('A', root.string());
    pc::set_break_checking(1);
    ufile_init(FILE_SLOTS);
    EXPECT_EQ(pc::get_critical_error_vector(), critical_error_dialog);
    EXPECT_EQ(pc::get_break_vector(), break_handler);
    EXPECT_EQ(pc::get_break_checking(), 0);
    uclose_all();  // nothing open: only the handlers go
    // Null is what the vectors held before ufile_init, so this is the old value restored.
    EXPECT_EQ(pc::get_critical_error_vector(), nullptr);
    EXPECT_EQ(pc::get_break_vector(), nullptr);
    EXPECT_EQ(pc::get_break_checking(), 1);
    // Puts the library back in the state that TearDown expects to close down.
    ufile_init(FILE_SLOTS);
}

TEST_F(UFile, CloseAllClosesEveryOpenFile) {
    for (int i = 0; i < 3; ++i) ucreat(("f" + std::to_string(i)).c_str(), 2);
    uclose_all();
    // Getting 0, 1, 2 and so on again shows that each slot was freed; one left open would shift
    // the numbers or refuse the last file.
    for (int i = 0; i < FILE_SLOTS; ++i) EXPECT_EQ(ucreat(("g" + std::to_string(i)).c_str(), 2), i);
}

}  // namespace

namespace {

// Whatever the user types as a name gives a file on drive A or a report; nothing lands outside
// the drive's directory.
TEST(UFileNames, AnyTypedNameGivesAFileOrAReport) {
    // The drive is a subdirectory of this one, so a name that climbs out with ".." leaves its file
    // here, where the end of the test looks.
    TempDir outer("ufile-names");
    fs::path drive = outer / "drive";
    fs::create_directory(drive);
    headless::reset();
    // Every letter leads to the same directory, so names typed with another drive, such as "?:x"
    // or "C:\..\c.vrd", are held to the same rule wherever they resolve.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        headless::set_drive_directory(letter, drive.string());
    set_notice_line(22, attr_bright);
    con_start();
    ufile_init(FILE_SLOTS);
    set_file_dir("A:");
    // clang-format off
    const std::string names[] = {
        "..", "A:", "\\", "..\\..\\x.vrd", "A:..\\..\\..\\up.vrd", "\\\\\\", "?:x", "a:b:c",
        " ", "...", "x.vrd\\", ".\\.\\dot.vrd", "/slash/", "C:\\..\\c.vrd", "~!@#$%^&()_+{}",
        std::string(80, 'n'), std::string(40, '\\') + "x", "\x01\x7f\xff.vrd",
    };
    // clang-format on
    for (const std::string& name : names) {
        // The create pass comes first and its file is deleted, so the open pass usually looks for
        // a missing file, which quiet mode lets go unreported.
        for (bool create : {true, false}) {
            headless::type_at(headless::now_ms() + 50, "\r");  // for a report, if any
            int file = create ? ucreat(name.c_str(), UF_READ_WRITE)
                              : uopen(name.c_str(), UF_QUIET | UF_READ_WRITE);
            // Either outcome is accepted; a name that does give a file must also give one that can
            // be written.
            if (file >= 0) {
                EXPECT_EQ(uwrite(file, "x", 1), 1) << name;
                uclose(file);
            }
            // The result is ignored, as many of these names never produced a file.
            udelete(name.c_str());
        }
    }
    uclose_all();
    std::vector<std::string> outside;
    // Lists the outer directory itself without descending; the drive is the one entry that belongs
    // there.
    for (const auto& entry : fs::directory_iterator(outer.path()))
        if (entry.path() != drive) outside.push_back(entry.path().string());
    EXPECT_TRUE(outside.empty());
}

}  // namespace
