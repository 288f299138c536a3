// The send and receive screens and their file-name checks.
#include "screens/form.h"
#include "services/ufile.h"
#include "transfer_fixture.h"

namespace transfer_test {
namespace {

// Tests both transfer screens and their file-name checks against real files in a temporary
// directory. Some tests fill file_name_field and call a check directly, while others queue keys
// first and then let transfer_screen run the form. Either way the outcome is read from shared
// program state: the return value, transfer_name, the message on row 22, the beep count and
// transfer_file, which must be back at -1 after each direct check. The directory comes from
// config().transfer_dir, so tests that change it set it before each run.
class Names : public TransferFixture {
protected:
    static void set_name(const char* name) {
        // Clears the whole field, so nothing of a longer earlier name remains when, say, abc
        // follows ABCDEFGH.
        std::memset(file_name_field, 0, sizeof file_name_field);
        copy_bounded(file_name_field, name, sizeof file_name_field);
    }
    // Only trailing blanks go, so leading spaces still prove the column, and an empty result means
    // a blank row.
    static std::string row(int r) { return trimmed(headless::row_text(r)); }
};

TEST_F(Names, ScreensShowTheirLayouts) {
    struct Case {
        const LayoutEntry* layout;
        int title_column;
        const char* title;
        int rule;
        int label_column;
        const char* label;
    };
    const Case cases[] = {{SEND_LAYOUT, 34, "SEND FILE", 9, 13, "File to send:"},
                          {RECEIVE_LAYOUT, 33, "RECEIVE FILE", 12, 7, "File to receive to:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        headless::type(headless::extended(60));  // F2: quit at once
        EXPECT_EQ(transfer_screen(c.layout), 0);
        const std::string rule(static_cast<size_t>(c.rule), '-');
        EXPECT_EQ(row(5), std::string(static_cast<size_t>(c.title_column), ' ') + rule);
        EXPECT_EQ(row(6), std::string(static_cast<size_t>(c.title_column), ' ') + c.title);
        EXPECT_EQ(row(7), std::string(static_cast<size_t>(c.title_column), ' ') + rule);
        EXPECT_EQ(row(13), std::string(12, ' ') + "Disk for file: A:");
        EXPECT_EQ(row(15), std::string(static_cast<size_t>(c.label_column), ' ') + c.label);
        EXPECT_EQ(headless::row_text(15).find(c.label), static_cast<size_t>(c.label_column));
        EXPECT_EQ(row(23), "F1 CONTINUE     F2 QUIT");
    }
}

// The full name built from the typed one, by both checks alike.
struct NameCase {
    const char* typed;
    const char* full;  // nullptr: rejected with the message
    const char* message;
};
const NameCase NAME_CASES[] = {
    {"ABCDEFGH", "ABCDEFGH.vrd", nullptr},
    {"abc", "abc.vrd", nullptr},
    {"ABCDEFGHI", nullptr, "File name is too long."},
    {"NAME.", "NAME.", nullptr},
    {"A.LONGEXTENS", "A.LONGEXTENS", nullptr},
    {"LONGERNAME.X", "LONGERNAME.X", nullptr},
    {"", nullptr, "A file name must be entered before continuing past this screen."},
    // Only a dot in the last component is an extension; the ones of directories are not.
    {"X.D\\ABC", "X.D\\ABC.vrd", nullptr},
    {"X.D/ABC.", "X.D/ABC.", nullptr},
    {"../../../esc2", nullptr, "File name is too long."},
};

TEST_F(Names, ReceiveNameRulesAndNoFileLeftBehind) {
    std::filesystem::create_directory(path("X.D"));
    for (const NameCase& c : NAME_CASES) {
        SCOPED_TRACE(c.typed);
        set_name(c.typed);
        const int beeps = headless::beep_count();
        const int result = check_receive_name();
        EXPECT_EQ(transfer_file, -1);
        if (c.full == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(row(22), c.message);
            EXPECT_EQ(headless::beep_count(), beeps + 1);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_STREQ(transfer_name, c.full);
            EXPECT_EQ(row(22), "");
            EXPECT_FALSE(exists(c.full));  // the probe file is deleted again
            EXPECT_EQ(headless::beep_count(), beeps);
        }
    }
}

TEST_F(Names, SendNeedsAnExistingFile) {
    write_file("THERE.vrd", "x");
    set_name("THERE");
    EXPECT_EQ(check_send_name(), 1);
    EXPECT_STREQ(transfer_name, "THERE.vrd");
    EXPECT_EQ(transfer_file, -1);

    set_name("MISSING");
    const int beeps = headless::beep_count();
    EXPECT_EQ(check_send_name(), 0);
    EXPECT_EQ(row(22), "File not found.");
    EXPECT_EQ(headless::beep_count(), beeps + 1);
    EXPECT_EQ(transfer_file, -1);
}

// A character that DOS does not allow in a file name is refused by both checks, with its own
// message and a beep, before any file is looked for or made.
TEST_F(Names, CharactersDosDoesNotAllowAreRefused) {
    const std::string refused = std::string("*?<>|\"+=,;[]\x01\x1f\x7f");
    for (const char c : refused) {
        const std::string name = std::string("A") + c + "B";
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
        write_file(name + ".vrd", "x");  // a send would find it
        for (int (*check)() : {check_send_name, check_receive_name}) {
            set_name(name.c_str());
            const int beeps = headless::beep_count();
            EXPECT_EQ(check(), 0);
            EXPECT_EQ(row(22), "File name has a character DOS does not allow.");
            EXPECT_EQ(headless::beep_count(), beeps + 1);
            EXPECT_EQ(transfer_file, -1);
        }
        std::filesystem::remove(path(name + ".vrd"));
        EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a file was made for " << name;
    }
}

TEST_F(Names, ExistingReceiveFileAsksAndIsLeftUnchanged) {
    struct Case {
        const char* keys;
        int result;
    };
    for (const Case& c : {Case{"Y\r", 1}, Case{"N\r", 0}}) {
        SCOPED_TRACE(c.keys);
        // Written anew in each round, so both answers start from the same contents.
        write_file("OLD.vrd", "keep me");
        set_name("OLD");
        headless::type(c.keys);
        const int beeps = headless::beep_count();
        EXPECT_EQ(check_receive_name(), c.result);
        EXPECT_EQ(headless::beep_count(), beeps + 1);  // the question begins with BEL
        // Even Y only accepts the name; the check itself must not empty the file.
        EXPECT_EQ(read_file("OLD.vrd"), "keep me");
        EXPECT_EQ(row(22), "");
        EXPECT_EQ(transfer_file, -1);
    }
}

TEST_F(Names, DirectoryPrefixIsJoinedAsTyped) {
    // The directory must exist first, because write_file opens a stream and that creates no
    // directories.
    std::filesystem::create_directory(path("SUB"));
    write_file("SUB/IN.vrd", "x");
    write_file("SUBIN.vrd", "y");
    struct Case {
        const char* dir;
        const char* expected;  // the file the check found
    };
    for (const Case& c : {Case{"A:SUB\\", "SUB/IN.vrd"}, Case{"A:SUB", "SUBIN.vrd"}}) {
        SCOPED_TRACE(c.dir);
        copy_bounded(config().transfer_dir, c.dir, sizeof config().transfer_dir);
        set_name("IN");
        EXPECT_EQ(check_send_name(), 1);
        // Removing the expected file and checking again proves which one was found. In the first
        // round SUBIN.vrd still exists, so a wrong join would succeed here.
        std::filesystem::remove(path(c.expected));
        EXPECT_EQ(check_send_name(), 0);
        EXPECT_EQ(row(22), "File not found.");
    }
}

TEST_F(Names, CheckClosesATransferFileLeftOpen) {
    write_file("OPEN.vrd", "x");
    set_file_dir("A:");
    transfer_file = static_cast<int16_t>(uopen("OPEN.vrd", 0));
    restore_file_dir();
    // A failed open would leave a negative number, and the later comparison with -1 would then
    // prove nothing.
    ASSERT_GE(transfer_file, 0);
    // An empty name is refused, so this shows that the old file is closed even when the check
    // fails.
    set_name("");
    EXPECT_EQ(check_send_name(), 0);
    EXPECT_EQ(transfer_file, -1);
    // All four slots are free again.
    int numbers[FILE_SLOTS];
    set_file_dir("A:");
    // All slots are opened before any is closed. Had the check reset transfer_file without closing
    // the file, one slot would still be taken and the last open would fail.
    for (int& n : numbers) n = uopen("OPEN.vrd", 0);
    restore_file_dir();
    for (int n : numbers) EXPECT_GE(n, 0);
    for (int n : numbers) uclose(n);
}

TEST_F(Names, FormOutcomes) {
    write_file("HERE.vrd", "x");
    const std::string f1 = headless::extended(59);
    const std::string f2 = headless::extended(60);
    struct Case {
        const char* what;
        std::string keys;
        int result;
    };
    // The first Enter leaves the disk field. In the last case F1 refuses GONE but keeps it in the
    // field, so four backspaces must erase it before HERE is typed and the second F1 accepts.
    const Case cases[] = {
        {"quit", f2, 0},
        {"accept_from_disk_without_name", f1, 0},
        {"name_then_accept", "\rHERE" + f1, 1},
        {"quit_after_name_passed", "\rHERE\r" + f2, 0},
        {"missing_name_kept_then_fixed", "\rGONE" + f1 + std::string(4, '\b') + "HERE" + f1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::type(c.keys);
        EXPECT_EQ(transfer_screen(SEND_LAYOUT), c.result);
        // Every key must be used up, or the rest would spill into the next case.
        EXPECT_EQ(headless::keys_left(), 0u);
        if (c.result == 1) {
            EXPECT_STREQ(transfer_name, "HERE.vrd");
        }
    }
}

// A name that passed its check and a disk changed afterwards: the name is checked again in
// the new directory, so an existing file there is not overwritten without the question.
TEST_F(Names, DiskChangedAfterTheNameIsCheckedAgain) {
    TempDir b_dir("transfer_test_b");
    headless::set_drive_directory('B', b_dir.str());
    write_host(b_dir / "KEEP.vrd", "precious");
    const std::string f1 = headless::extended(59);
    const std::string f2 = headless::extended(60);
    struct Case {
        const char* answer;
        std::string after;
        int result;
    };
    // Y ends the screen with 1, while N keeps the form open, so that round needs a further F2 to
    // quit with 0.
    for (const Case& c : {Case{"Y\r", "", 1}, Case{"N\r", f2, 0}}) {
        SCOPED_TRACE(c.answer);
        // The round before left B: here, and KEEP would then raise the question at its first
        // check.
        copy_bounded(config().transfer_dir, "A:", sizeof config().transfer_dir);
        // To the name, KEEP (new on A: and accepted), back round to the disk, B:, accept.
        headless::type("\rKEEP\rB:" + f1 + c.answer + c.after);
        const int beeps = headless::beep_count();
        EXPECT_EQ(transfer_screen(RECEIVE_LAYOUT), c.result);
        // Exactly one beep: KEEP passes silently on A: and is questioned only on B:.
        EXPECT_EQ(headless::beep_count(), beeps + 1);  // the question, which begins with BEL
        EXPECT_EQ(headless::keys_left(), 0u);
        EXPECT_STREQ(config().transfer_dir, "B:");
    }
    EXPECT_EQ(read_host(b_dir / "KEEP.vrd"), "precious");
}

// A check whose file access raises the critical-error question, answered with Abort: the
// unwinding to the recovery point leaves the file library's directory as it was before the
// screen.
TEST_F(Names, AbortFromACheckPutsTheFileDirectoryBack) {
    TempDir q_root("transfer_test_q");
    headless::set_drive_directory('Q', (q_root.path() / "missing").string());  // not ready
    copy_bounded(config().transfer_dir, "Q:", sizeof config().transfer_dir);
    set_file_dir("A:");
    const std::string before = ufile_path("NEW.vrd");
    headless::type("\rNEW" + headless::extended(59) + "a\r");  // to the name, F1, Abort
    bool unwound = false;
    try {
        transfer_screen(RECEIVE_LAYOUT);
    } catch (const pc::RecoveryUnwind&) {
        unwound = true;
    }
    EXPECT_TRUE(unwound) << headless::screen_dump();
    EXPECT_EQ(ufile_path("NEW.vrd"), before);
    restore_file_dir();
}

}  // namespace
}  // namespace transfer_test
