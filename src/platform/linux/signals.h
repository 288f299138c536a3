// The Linux machine's signals.
//
// Every signal the machine cares about gets a handler, never SIG_IGN, so that a program it
// starts inherits default dispositions (Ctrl-C must work in the shell). Handlers only set a
// flag and write a byte to a self-pipe, which the idle sleep watches; the main flow acts at
// its next idle point:
//   SIGINT            the program's break vector is called (it does nothing by default);
//   SIGTERM, SIGHUP   the program ends in order (the machine unwinds to the recovery point);
//   SIGWINCH          the terminal's new size is taken;
//   SIGPIPE           nothing (a write to a closed line fails with EPIPE instead);
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT   the terminal is restored, then the default
//                     action ends the process.
#pragma once

#include <signal.h>

namespace pc::linux_pc::signals {

// Installs the handlers. Call before the terminal is opened, so that ncurses keeps its own
// handlers out of the way.
void install();
// The read end of the self-pipe, readable after any handled signal; -1 before install().
int wake_fd();
// Empties the self-pipe.
void drain();
// Each true once per arrival (flags are cleared by the read).
bool take_break();
bool take_resize();
// True from the first SIGTERM or SIGHUP on.
bool end_requested();
// Marks an end as requested without a signal (the terminal went away).
void request_end();
// The signals that have handlers here, for a child to get back as default.
void handled_set(sigset_t* set);

}  // namespace pc::linux_pc::signals
