// The process entry: bring up the Linux machine, then run the program's main operation.
// The machine answers --help and --version, refuses any other argument (exit code 2) and
// refuses to start (exit code 1) without a terminal or with a setting it cannot use
// (VIRURI_PROTOCOL among them); a program that ran ends with exit code 0.
//
// A limit of the system that the program cannot work within (memory, threads, descriptors)
// ends it with exit code 1 and the reason on standard error, the terminal given back first,
// never with an abort.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "console/console.h"
#include "platform/linux/linux_machine.h"
#include "platform/pc.h"
#include "services/shell_escape.h"
#include "shell/program.h"
#include "transfer/protocol_setting.h"

namespace {

char fatal_reason[160];

// Registered before the machine's own exit handler, so it runs after the terminal is restored.
void tell_fatal_reason() {
    if (fatal_reason[0] != '\0') std::fprintf(stderr, "viruri: %s\n", fatal_reason);
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(tell_fatal_reason);
    try {
        pc::linux_pc::start_machine(argc, argv);
        read_protocol_setting();  // checked with the other settings before the terminal was taken
        if (protocol_chosen()) pc::line_protocol(protocol_name(transfer_protocol));
        // Ctrl with both Shift keys opens a command shell wherever the program waits for a key.
        con_idle_hook = shell_hotkey_check;
        program_main();
    } catch (const std::exception& e) {
        std::snprintf(fatal_reason, sizeof fatal_reason, "stopped for want of resources: %s",
                      e.what());
        std::exit(1);
    }
}
