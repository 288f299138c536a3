// The Linux machine's signals.
//
// Every signal the machine cares about gets a handler, never SIG_IGN, so that a program it
// starts inherits default dispositions (Ctrl-C must work in the shell). Handlers only set a
// flag and write a byte to a self-pipe, which the idle sleep watches; the main flow acts at
// its next idle point:
//   SIGINT            the program's break vector is called (it does nothing by default);
//   SIGTERM, SIGHUP   the program ends in order (the machine unwinds to the recovery point).
//                     They do not restart an interrupted system call, and they arm a
//                     watchdog: should the orderly end not be over within END_GRACE_MS
//                     (a system call that blocks and is restarted, a far end that stalls),
//                     SIGALRM restores the terminal and ends the process with status 0;
//   SIGWINCH          the terminal's new size is taken;
//   SIGPIPE           nothing (a write to a closed line fails with EPIPE instead);
//   SIGXFSZ           nothing (a write past the file-size limit fails with EFBIG instead,
//                     which the file services treat as a full disk);
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
//   SIGSYS, SIGPWR    the terminal is restored, then the default action ends the process.
// A terminal that goes away (hang-up or EIO on it, seen by the machine even with SIGHUP
// blocked) ends the program as SIGHUP does, through request_end().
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
// Marks an end as requested without a signal (the terminal went away); arms the watchdog.
void request_end();
// How long the orderly end may take before the watchdog ends the process.
constexpr int END_GRACE_MS = 900;
// The signals that have handlers here, for a child to get back as default.
void handled_set(sigset_t* set);

}  // namespace pc::linux_pc::signals
