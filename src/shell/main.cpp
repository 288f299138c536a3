// The process entry: bring up the Linux machine, then run the program's main operation.
// Arguments are ignored; the program always ends with exit code 0, except that a setting it
// cannot use stops it with one line on standard error and status 1 before the terminal is taken.
#include <cstdio>

#include "platform/linux/linux_machine.h"
#include "shell/program.h"
#include "transfer/xmodem_setting.h"

int main() {
    if (const char* problem = read_xmodem_setting()) {
        std::fprintf(stderr, "%s\n", problem);
        return 1;
    }
    pc::linux_pc::start_machine();
    program_main();
}
