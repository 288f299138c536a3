// The process entry: bring up the Linux machine, then run the program's main operation.
// Arguments are ignored; the program always ends with exit code 0.
#include "platform/linux/linux_machine.h"
#include "shell/program.h"

int main() {
    pc::linux_pc::start_machine();
    program_main();
}
