// The program's spine on the headless PC: the title screen and its wait, the main menu, leaving
// with and without a call, and the Aborts that end the program from each stage.
#include "shell/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "platform/pc/video.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "services/ufile.h"
#include "settings/settings.h"
#include "temp_dir.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;

// Drives A and B share one temporary directory, so the settings and transfer files land together.
// The hook is a plain function pointer that cannot carry the fixture, which is why seen_ and
// hook_action are static and have to be cleared for each test.
class Program : public SpineTest {
protected:
    void SetUp() override {
        SpineTest::SetUp();
        headless::set_drive_directory('A', dir_);
        headless::set_drive_directory('B', dir_);
        line_params.call_active = 0;
        transfer_file = -1;
        seen_.clear();
        hook_action = nullptr;
    }
    void TearDown() override { SpineTest::TearDown(); }

    // Runs the program to its end; the exit code.
    static int run_program() {
        // The program's exit arrives as an exception, so the test process lives on. Nothing
        // follows the try, since program_main is expected to leave only by throwing; other
        // exceptions, such as an exhausted script, pass through and fail the test.
        try {
            program_main();
        } catch (const headless::ProcessExit& exit) {
            return exit.code;
        }
    }

    // While the program idles the hook notes what the message line shows, then does the
    // test's action, if any.
    static void watch() {
        std::string line = text_at(22);
        if (!line.empty() && (seen_.empty() || seen_.back() != line)) seen_.push_back(line);
        // Last, because an action may throw, and the line must be noted by then.
        if (hook_action != nullptr) hook_action();
    }
    static void later(const std::string& keys, int64_t after_ms = 1000) {
        headless::type_at(headless::now_ms() + after_ms, keys);
    }

    // Must stay declared before dir_, whose initializer reads it: members are initialized in order
    // of declaration.
    TempDir drive_{"viruri-program"};
    std::string dir_ = drive_.str();
    static inline std::vector<std::string> seen_;
    static inline void (*hook_action)() = nullptr;
};

TEST_F(Program, TitleScreenWaitsForEnter) {
    headless::type("x\x1b" + headless::extended(59) + "Y");
    // None of the keys is Enter, so the script runs out with the title still up and the screen can
    // be examined.
    EXPECT_THROW(program_main(), headless::ScriptExhausted);
    struct Text {
        int row, column;
        std::string text;
    } texts[] = {
        {2, 16, std::string(45, '-')},
        {3, 16, "K I N W R I G H T"},
        {4, 16, std::string(45, '-')},
        {6, 27, "A GENEALOGICAL MANAGEMENT"},
        {7, 34, "SYSTEM FOR"},
        {8, 32, "HOME COMPUTERS"},
        {11, 22, "Y V A   C O M M U N I C A T I O N S"},
        {14, 34, "Release 2.1"},
        {15, 3, std::string(73, '-')},
        {20, 3, std::string(73, '-')},
        {22, 0, " Press <Enter>"},
    };
    for (const Text& t : texts) {
        // The columns to the left of each text must be blank, which fixes its exact starting
        // column.
        EXPECT_EQ(headless::row_text(t.row).substr(0, t.column), std::string(t.column, ' '));
        EXPECT_EQ(text_at(t.row, t.column), t.text);
    }
    // For rows 16 to 19 only the starting column is checked, so their wording may change freely.
    EXPECT_EQ(text_at(16).find_first_not_of(' '), 24u);
    for (int row : {17, 18, 19}) EXPECT_EQ(text_at(row).find_first_not_of(' '), 3u);
    EXPECT_EQ(headless::attr_at(22, 1), 0x0F);
    EXPECT_EQ(notice_row, 22);
}

TEST_F(Program, MainMenuAfterEnterWithRangeMessage) {
    // The 9 has no Enter after it: it is refused as soon as it is typed, with one beep and a
    // message on row 23, while row 22 stays empty.
    headless::type("\r9");
    EXPECT_THROW(program_main(), headless::ScriptExhausted);
    EXPECT_EQ(text_at(0, 31), std::string(18, '-'));
    EXPECT_EQ(text_at(1, 31), "YVA COMMUNICATIONS");
    EXPECT_EQ(text_at(2, 31), std::string(18, '-'));
    EXPECT_EQ(text_at(6, 35), "MAIN MENU");
    EXPECT_EQ(text_at(8, 28), "1. Dial");
    EXPECT_EQ(text_at(13, 28), "0. Return to System");
    EXPECT_EQ(text_at(15, 25), "Please enter your selection:");
    EXPECT_EQ(text_at(22), "");
    EXPECT_EQ(text_at(23, 27), "You must enter 1 to 5 or 0");
    EXPECT_EQ(headless::beep_count(), 1);
    EXPECT_EQ(serial_port.installed, 1);
}

TEST_F(Program, ReturnToSystemEndsWithCodeZero) {
    headless::type("\r0\r");
    EXPECT_EQ(run_program(), 0);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(text_at(row), "");
    EXPECT_EQ(serial_port.installed, 0);
    EXPECT_TRUE(headless::remote().dtr());          // DTR stays raised
    EXPECT_EQ(pc::video::state().cursor_start, 6);  // the overwrite shape
    EXPECT_EQ(pc::video::state().cursor_end, 7);
}

TEST_F(Program, LeavingWithACallUpAsksWhetherToHangUp) {
    struct Case {
        const char* answer;
        bool hung_up;
    } cases[] = {{"N\r", false}, {"Y\r", true}};
    for (const Case& c : cases) {
        start();
        line_params.call_active = 1;
        seen_.clear();
        con_idle_hook = watch;
        headless::type("\r0\r");
        // Sent a second later, so that the program idles at the question and the hook can note it
        // before the answer comes.
        later(c.answer);
        EXPECT_EQ(run_program(), 0);
        ASSERT_FALSE(seen_.empty());
        EXPECT_EQ(seen_[0], "Do you wish to hang up current phone call? (Y/N)");
        EXPECT_EQ(line_params.call_active, c.hung_up ? 0 : 1);
        // Setting up the port accounts for at most one change of DTR; a hang-up adds more.
        EXPECT_EQ(headless::remote().dtr_changes().size() > 1, c.hung_up);
    }
}

TEST_F(Program, InABbsSessionACallTheFarEndHungUpIsNotAskedAbout) {
    // Set before start() and the run, and removed at the end so that later tests in the same
    // process do not see it.
    setenv("VIRURI_TERMINAL", "ansi", 1);
    for (bool carrier : {false, true}) {
        start();
        line_params.call_active = 1;
        headless::remote().set_carrier(carrier);
        seen_.clear();
        con_idle_hook = watch;
        headless::type("\r0\r");
        // Without carrier no question is expected, so no answer is scheduled. call_active is 1 in
        // both rounds; only the carrier decides.
        if (carrier) later("N\r");
        EXPECT_EQ(run_program(), 0);
        const bool asked =
            !seen_.empty() && seen_[0] == "Do you wish to hang up current phone call? (Y/N)";
        EXPECT_EQ(asked, carrier) << "carrier " << carrier;
    }
    unsetenv("VIRURI_TERMINAL");
}

TEST_F(Program, AbortAtTheTitleScreenEndsAtOnce) {
    // Stands in for an Abort at the first idle moment, before the scheduled Enter can leave the
    // title screen.
    con_idle_hook = [] { throw pc::RecoveryUnwind{}; };
    later("\r");
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(headless::remote().bits_per_second(), 0u);  // the port was never set up
    EXPECT_EQ(text_at(11), "");
}

TEST_F(Program, AbortWhileReadingTheSettingsLeavesThePortAlone) {
    headless::set_drive_directory('A', dir_ + "/no-such-drive");
    // The first Enter leaves the title screen; "A" and Enter then answer the question raised by
    // the missing drive directory.
    headless::type("\rA\r");
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(headless::remote().bits_per_second(), 0u);
    EXPECT_EQ(serial_port.installed, 0);
}

TEST_F(Program, AbortInTheMenuReleasesThePortAndClosesTheTransferFile) {
    con_idle_hook = watch;
    hook_action = [] {
        // The hook already runs at the title screen, so it waits for the menu, when the port has
        // been set up.
        if (text_at(6, 35) != "MAIN MENU") return;
        transfer_file = static_cast<int16_t>(ucreat("B:left.vrd", 0));
        throw pc::RecoveryUnwind{};
    };
    headless::type("\r");
    later("0\r");
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(transfer_file, -1);
    EXPECT_EQ(serial_port.installed, 0);
    // A rate above 0 proves that the port had been set up, so installed being 0 means it was
    // released. The transfer file is closed but not deleted.
    EXPECT_GT(headless::remote().bits_per_second(), 0u);
    EXPECT_TRUE(fs::exists(dir_ + "/left.vrd"));
}

}  // namespace
