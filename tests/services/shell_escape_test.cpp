/*
 * Checks the trip out to a command interpreter and back, using the headless machine's record of
 * each program run. The fixture starts a fresh program and console, names /bin/sh in COMSPEC and
 * clears PROMPT; both variables belong to the whole process, so they are removed again afterwards.
 * The tests go in through the hot-key check or call shell_escape directly. They then compare what
 * the interpreter was given with what the program finds on return: prompt, screen, cursor, drive
 * and directory.
 */
#include "services/shell_escape.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "temp_dir.h"

namespace {

class ShellEscape : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        con_start();
        setenv("COMSPEC", "/bin/sh", 1);
        unsetenv("PROMPT");
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        unsetenv("PROMPT");
    }
};

struct ShiftCase {
    uint8_t status;
    bool opens;
};

// All three bits of 0x07 must be set, so 0x06 is refused. Higher bits are ignored, and 0x0F and
// 0xFF open the shell as well.
TEST_F(ShellEscape, OnlyCtrlWithBothShiftsOpensTheShell) {
    const ShiftCase cases[] = {
        {0x00, false}, {0x04, false}, {0x05, false}, {0x06, false},
        {0x03, false}, {0x07, true},  {0x0F, true},  {0xFF, true},
    };
    for (const ShiftCase& c : cases) {
        // Empties the spawn record, so the count below belongs to this case alone; the console
        // must then be started again.
        headless::reset();
        con_start();
        headless::set_shift_status(c.status);
        shell_hotkey_check();
        EXPECT_EQ(headless::spawns().size(), c.opens ? 1u : 0u) << "shift status " << int(c.status);
    }
}

TEST_F(ShellEscape, RefusedWhileTheHotKeyIsNotArmed) {
    // The flag stops the direct call too, not just the check of the keys.
    console.shell_hotkey_armed = 0;
    headless::set_shift_status(0x07);
    shell_hotkey_check();
    shell_escape();
    EXPECT_TRUE(headless::spawns().empty());
}

TEST_F(ShellEscape, RunsTheInterpreterNamedByComspecWithTheReminderPrompt) {
    setenv("PROMPT", "$P$G", 1);
    shell_escape();
    ASSERT_EQ(headless::spawns().size(), 1u);
    const headless::SpawnRecord& run = headless::spawns()[0];
    EXPECT_EQ(run.program, "/bin/sh");
    ASSERT_EQ(run.argv.size(), 1u);
    // The reminder is put in front of the user's own prompt, with $_ as the DOS code for a new
    // line between them. The child sees the joined text, and the program's own variable is back to
    // $P$G afterwards.
    EXPECT_EQ(run.prompt, "Enter 'EXIT' to return to YVA$_$P$G");
    ASSERT_NE(pc::env_get("PROMPT"), nullptr);
    EXPECT_STREQ(pc::env_get("PROMPT"), "$P$G");
}

TEST_F(ShellEscape, UnsetPromptStaysUnset) {
    shell_escape();
    // The variable has to be removed again, not left behind as an empty string or as the reminder.
    EXPECT_EQ(pc::env_get("PROMPT"), nullptr);
}

TEST_F(ShellEscape, FallsBackToShellThenBinSh) {
    unsetenv("COMSPEC");
    setenv("SHELL", "/bin/bash", 1);
    shell_escape();
    unsetenv("SHELL");
    shell_escape();
    ASSERT_EQ(headless::spawns().size(), 2u);
    EXPECT_EQ(headless::spawns()[0].program, "/bin/bash");
    EXPECT_EQ(headless::spawns()[1].program, "/bin/sh");
}

TEST_F(ShellEscape, APromptTooLongToSaveIsLeftAlone) {
    // At 400 characters the prompt cannot be saved for restoring, so the child gets it as it is,
    // without the reminder.
    std::string long_prompt(400, 'x');
    setenv("PROMPT", long_prompt.c_str(), 1);
    shell_escape();
    ASSERT_EQ(headless::spawns().size(), 1u);
    EXPECT_EQ(headless::spawns()[0].prompt, long_prompt);
    EXPECT_EQ(std::string(pc::env_get("PROMPT")), long_prompt);
}

TEST_F(ShellEscape, ScreenCursorAndAttributesComeBack) {
    con_goto(5, 10);
    attr_bright();
    con_puts("before");
    // The cursor is moved away from the text, so its position and the row contents are checked
    // independently.
    con_goto(7, 3);
    std::string row5 = headless::row_text(5);
    shell_escape();
    EXPECT_EQ(headless::row_text(5), row5);
    EXPECT_EQ(console.cursor_row, 7);
    EXPECT_EQ(console.cursor_col, 3);
    EXPECT_EQ(headless::cursor_row(), 7);
    EXPECT_EQ(headless::cursor_col(), 3);
    EXPECT_EQ(console.current_attr, console.bright_attr);
}

TEST_F(ShellEscape, DriveAndDirectoryAreRestored) {
    TempDir root("viruri-shell");
    std::filesystem::create_directories(root / "a" / "DATA");
    std::filesystem::create_directories(root / "b" / "OTHER");
    headless::set_drive_directory('A', (root / "a").string());
    headless::set_drive_directory('B', (root / "b").string());
    pc::dos_set_drive(0);
    ASSERT_TRUE(pc::dos_change_directory("A:\\DATA"));
    // The callback acts as the user inside the shell, moving to drive 1, which is B, and to
    // another directory there.
    headless::set_spawn_result(0, [] {
        pc::dos_set_drive(1);
        pc::dos_change_directory("B:\\OTHER");
    });
    shell_escape();
    char directory[80];
    EXPECT_EQ(pc::dos_get_drive(), 0);
    ASSERT_TRUE(pc::dos_get_directory(0, directory, sizeof directory));
    // The directory is given without drive letter or leading backslash.
    EXPECT_STREQ(directory, "DATA");
}

}  // namespace
