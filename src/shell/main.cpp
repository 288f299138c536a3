// The process entry: bring up the Linux machine, then run the program's main operation.
// The machine answers --help and --version and refuses to start (exit code 1) without a
// terminal or with a setting it cannot use (VIRURI_XMODEM among them); other arguments are
// ignored, and a program that ran ends with exit code 0.
#include "console/console.h"
#include "platform/linux/linux_machine.h"
#include "services/shell_escape.h"
#include "shell/program.h"
#include "transfer/xmodem_setting.h"

int main(int argc, char** argv) {
    pc::linux_pc::start_machine(argc, argv);
    read_xmodem_setting();  // checked with the other settings before the terminal was taken
    // Ctrl with both Shift keys opens a command shell wherever the program waits for a key.
    con_idle_hook = shell_hotkey_check;
    program_main();
}
