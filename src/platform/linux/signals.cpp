// Signal handlers of the Linux machine: flags and a self-pipe.
#include "platform/linux/signals.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/terminal.h"

namespace pc::linux_pc::signals {

namespace {

int pipe_fds[2] = {-1, -1};
volatile sig_atomic_t break_flag = 0;
volatile sig_atomic_t resize_flag = 0;
volatile sig_atomic_t end_flag = 0;

constexpr int FLAG_SIGNALS[] = {SIGINT, SIGWINCH, SIGPIPE, SIGXFSZ};
constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGQUIT,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGSYS,  SIGPWR};

// A stack of its own for the fatal handler, so that a stack overflow still restores.
alignas(16) char fatal_stack[32 * 1024];

void poke() {
    if (pipe_fds[1] < 0) return;
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(pipe_fds[1], &byte, 1);  // a full pipe already wakes the reader
    (void)ignored;
    errno = saved;
}

// The first end request arms a one-shot timer; async-signal-safe.
void arm_watchdog() {
    struct itimerval timer {};
    timer.it_value.tv_sec = END_GRACE_MS / 1000;
    timer.it_value.tv_usec = (END_GRACE_MS % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void begin_end() {
    if (end_flag) return;
    end_flag = 1;
    arm_watchdog();
    poke();
}

void on_flag_signal(int signal_number) {
    switch (signal_number) {
    case SIGINT:
        break_flag = 1;
        break;
    case SIGWINCH:
        resize_flag = 1;
        break;
    case SIGTERM:
    case SIGHUP:
        begin_end();
        return;
    default:
        return;  // SIGPIPE, SIGXFSZ: the system call reports the failure
    }
    poke();
}

// The orderly end took too long: what is left is the terminal, then the process goes.
void on_watchdog(int) {
    Terminal::emergency_restore();
    _exit(0);
}

void on_fatal_signal(int signal_number) {
    Terminal::emergency_restore();
    // The handler was installed with SA_RESETHAND: on return the default action ends the
    // process (a fault repeats; an abort or raise is delivered again).
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void install() {
    if (pipe_fds[0] < 0 && pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        pipe_fds[0] = pipe_fds[1] = -1;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_flag_signal;
    action.sa_flags = SA_RESTART;
    for (int signal_number : FLAG_SIGNALS) sigaction(signal_number, &action, nullptr);
    // An end interrupts the system call it arrives in, so a blocking wait ends at once.
    action.sa_flags = 0;
    for (int signal_number : END_SIGNALS) sigaction(signal_number, &action, nullptr);
    struct sigaction watchdog {};
    sigemptyset(&watchdog.sa_mask);
    watchdog.sa_handler = on_watchdog;
    sigaction(SIGALRM, &watchdog, nullptr);

    stack_t alternate{};
    alternate.ss_sp = fatal_stack;
    alternate.ss_size = sizeof fatal_stack;
    bool have_stack = sigaltstack(&alternate, nullptr) == 0;
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_handler = on_fatal_signal;
    fatal.sa_flags = SA_RESETHAND | (have_stack ? SA_ONSTACK : 0);
    for (int signal_number : FATAL_SIGNALS) sigaction(signal_number, &fatal, nullptr);
}

int wake_fd() { return pipe_fds[0]; }

void drain() {
    if (pipe_fds[0] < 0) return;
    char buffer[64];
    while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
    }
}

bool take_break() {
    if (!break_flag) return false;
    break_flag = 0;
    return true;
}

bool take_resize() {
    if (!resize_flag) return false;
    resize_flag = 0;
    return true;
}

bool end_requested() { return end_flag != 0; }

void request_end() { begin_end(); }

void handled_set(sigset_t* set) {
    sigemptyset(set);
    for (int signal_number : FLAG_SIGNALS) sigaddset(set, signal_number);
    for (int signal_number : END_SIGNALS) sigaddset(set, signal_number);
    for (int signal_number : FATAL_SIGNALS) sigaddset(set, signal_number);
    sigaddset(set, SIGALRM);
}

}  // namespace pc::linux_pc::signals
