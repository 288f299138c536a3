// An Abort in the critical-error question ends the program in order: screen cleared, files
// closed, handlers removed, exit code 0, and the serial port never touched before it exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "console/console.h"
#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "services/ufile.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string question_seen;
bool fail_once = false;

void watch_question() {
    std::string row = headless::row_text(22);
    if (row.find("Abort or Retry?") != std::string::npos && question_seen.empty())
        question_seen = row.substr(0, row.find("? ") + 2);
    if (fail_once) {
        fail_once = false;
        uopen("Q:x.vrd", UF_QUIET | UF_READ_WRITE);  // drive Q's directory does not exist
    }
}

bool screen_blank() {
    for (int row = 0; row < pc::SCREEN_ROWS; ++row)
        if (headless::row_text(row) != std::string(pc::SCREEN_COLS, ' ')) return false;
    return true;
}

class AbortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        headless::set_drive_directory('B', root.string());
        headless::set_drive_directory('Q', (root / "missing").string());
        question_seen.clear();
        fail_once = false;
        con_idle_hook = watch_question;
    }
    void TearDown() override { con_idle_hook = nullptr; }
    // Runs the program to its end; the exit code.
    static int run_program() {
        try {
            program_main();
        } catch (const headless::ProcessExit& exit) {
            return exit.code;
        }
        return -100;
    }
    TempDir drive_{"abort"};
    fs::path root = drive_.path();
};

TEST_F(AbortTest, AbortDuringTheStartUpReadOfTheSettingsEndsTheProgram) {
    headless::set_drive_directory('A', (root / "missing").string());  // the settings drive
    headless::type("\r");                                             // leaves the title screen
    headless::type_at(60'000, "a");
    headless::type_at(60'100, "\r");
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(question_seen, "Drive not ready while reading on drive A.  Abort or Retry? ");
    EXPECT_TRUE(screen_blank()) << headless::screen_dump();
    EXPECT_EQ(pc::get_critical_error_vector(), nullptr);   // handlers removed
    EXPECT_EQ(headless::remote(1).bits_per_second(), 0u);  // the port was never set up
    EXPECT_EQ(headless::keys_left(), 0u);
}

TEST_F(AbortTest, AbortWhileTheTitleScreenWaitsEndsTheProgram) {
    fail_once = true;
    headless::type_at(60'000, "a");
    headless::type_at(60'100, "\r");
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(question_seen, "Drive not ready while reading on drive Q.  Abort or Retry? ");
    EXPECT_TRUE(screen_blank()) << headless::screen_dump();
    EXPECT_EQ(pc::get_critical_error_vector(), nullptr);
}

TEST_F(AbortTest, RetryAtStartUpGoesOnToTheMainMenu) {
    fs::path settings = root / "late";
    headless::set_drive_directory('A', settings.string());
    headless::type("\r");
    headless::type_at(60'000, "\r");    // Retry, once the directory has appeared
    headless::type_at(120'000, "0\r");  // Return to System
    // The directory appears while the question is open.
    static fs::path late;
    late = settings;
    con_idle_hook = [] {
        watch_question();
        if (!question_seen.empty() && !fs::exists(late)) fs::create_directory(late);
    };
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(question_seen, "Drive not ready while reading on drive A.  Abort or Retry? ");
    EXPECT_EQ(headless::keys_left(), 0u);
}

}  // namespace
