// Running another program for the Linux machine (the command shell): started with the
// signals the machine handles back at their defaults (Ctrl-C must work in the shell) and
// waited for. A shell that reads PS1 gets the program's PROMPT translated into it, with a
// reminder line first; only the child's copy of the environment changes.
#pragma once

namespace pc::linux_pc {

// Runs `program` (found on PATH unless it names a path) with `argv` and waits for it. Returns
// its exit status, 128 + the signal that ended it, or -1 when it could not be started. An end
// asked for meanwhile (SIGTERM, SIGHUP) hangs up on the program, as a terminal that goes away
// does; the orderly end's own bound ends the wait.
int run_program(const char* program, char* const argv[]);

}  // namespace pc::linux_pc
