// program_reset puts back everything the program holds between runs: the same session run
// again in the same process, after a run that left the program in another state (the ANSI
// display mode, a call up, settings changed and not saved, a transfer screen left by an
// Abort), sees the same screens, sends the same bytes, writes the same files and ends the
// same way as it did the first time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/config_block.h"
#include "console/console.h"
#include "host_files.h"
#include "platform/headless/headless.h"
#include "shell/program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string F1 = headless::extended(59);
const std::string F2 = headless::extended(60);

// What a session shows and leaves behind.
struct Outcome {
    int exit_code = -1;
    std::vector<std::string> screens;  // every screen the program waited on, in order
    std::string line;                  // what it sent to the line
    std::string console_output;        // what went out through DOS output (display mode 2)
    std::string settings_file;         // "" when none
    std::string first_drawing;         // a row drawn before the console starts (fixtures do)
};

std::vector<std::string>* screens_seen = nullptr;

void note_screen() {
    const std::string screen = headless::screen_dump();
    if (screens_seen->empty() || screens_seen->back() != screen) screens_seen->push_back(screen);
}

// A run of the program in this process, as the tests start one: the machine and the
// program's globals as they load, then `prepare` (the patches of the run), then the keys,
// typed one at a time.
template <typename Prepare>
Outcome run_once(const std::string& drive, const std::vector<std::string>& keys, Prepare prepare) {
    headless::reset();
    program_reset();
    headless::set_drive_directory('A', drive);
    headless::set_drive_directory('B', drive);
    fs::remove(fs::path(drive) / "vrdset.dat");
    Outcome outcome;
    // The first drawing of a fixture that has not started the console.
    con_goto(0, 0);
    con_puts("before the start");
    outcome.first_drawing = headless::row_text(0);
    headless::reset();
    program_reset();
    headless::set_drive_directory('A', drive);
    headless::set_drive_directory('B', drive);
    prepare();
    int64_t at = 0;
    for (const std::string& key : keys) headless::type_at(at += 40000, key);
    outcome.screens.clear();
    screens_seen = &outcome.screens;
    con_idle_hook = note_screen;
    try {
        program_main();
    } catch (const headless::ProcessExit& exit) {
        outcome.exit_code = exit.code;
    } catch (const headless::ScriptExhausted&) {
        outcome.exit_code = -2;
    } catch (const pc::RecoveryUnwind&) {
        outcome.exit_code = -3;
    }
    screens_seen = nullptr;
    outcome.line = headless::remote().sent_bytes();
    outcome.console_output = headless::console_output();
    const fs::path settings = fs::path(drive) / "vrdset.dat";
    if (fs::exists(settings)) outcome.settings_file = read_host(settings.string());
    return outcome;
}

// The session compared: the settings changed and saved, a dial that finds no carrier, the
// send screen left with F2, and the program left.
const std::vector<std::string> SESSION = {
    "\r",                        // past the title
    "5\r",    "\r5550123" + F1,  // settings: the phone number, saved
    "1\r",    "\r",              // a dial that finds no carrier
    "4\r",    "2\r",
    "X" + F2,         // the call menu's send screen, quit
    "0\r",    "0\r",  // back to the main menu, and leave
};

// The run in between: a patched display mode, settings changed but not saved, a call that
// comes up, and a receive screen whose form is left in the middle when the keys run out.
const std::vector<std::string> OTHER_RUN = {
    "\r",  "5\r",     "\r\r\r\r2" + F2,  // COM2 in force, not saved
    "1\r",                               // a dial that connects
    "3\r", "\rOTHER",                    // the receive screen, a name half typed
};

TEST(ProgramReset, ASecondRunInTheSameProcessIsTheFirstAgain) {
    TempDir drive("program_reset");
    const auto as_loaded = [] {};
    const Outcome first = run_once(drive.str(), SESSION, as_loaded);
    ASSERT_EQ(first.exit_code, 0) << (first.screens.empty() ? "" : first.screens.back());
    ASSERT_GT(first.screens.size(), 8u);
    ASSERT_NE(first.settings_file, "");
    ASSERT_NE(first.line, "");

    const Outcome other = run_once(drive.str(), OTHER_RUN, [] {
        config().display_mode = 2;
        headless::remote(2).set_carrier(true, 170000);
    });
    ASSERT_NE(other.console_output, "") << "the other run did not use the ANSI display";

    const Outcome again = run_once(drive.str(), SESSION, as_loaded);
    EXPECT_EQ(again.exit_code, first.exit_code);
    EXPECT_EQ(again.first_drawing, first.first_drawing);
    EXPECT_EQ(again.console_output, first.console_output);
    EXPECT_EQ(again.line, first.line);
    EXPECT_EQ(again.settings_file, first.settings_file);
    ASSERT_EQ(again.screens.size(), first.screens.size());
    for (size_t i = 0; i < first.screens.size(); ++i)
        EXPECT_EQ(again.screens[i], first.screens[i]) << "screen " << i;
}

}  // namespace
