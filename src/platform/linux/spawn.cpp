// Running another program for the Linux machine.
#include "platform/linux/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/shell_prompt.h"
#include "platform/linux/signals.h"

extern char** environ;

namespace pc::linux_pc {
namespace {

// The environment for a program the machine starts. A shell that reads PS1 gets the
// program's PROMPT translated into it, and a reminder line (the prompt's first line) is
// shown before it starts. Only the child's copy of the environment changes: the program's
// own PS1 stays exactly as it was.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const char* program) {
        const char* prompt = std::getenv("PROMPT");
        if (prompt == nullptr || !reads_ps1(program)) return;
        char reminder[PS1_SIZE];
        if (prompt_first_line(prompt, reminder, sizeof reminder)) {
            std::fprintf(stdout, "%s\n", reminder);
            std::fflush(stdout);
        }
        const char name[] = "PS1=";
        std::memcpy(ps1_, name, sizeof name - 1);
        if (!prompt_as_ps1(prompt, ps1_ + sizeof name - 1, sizeof ps1_ - (sizeof name - 1))) return;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, name, sizeof name - 1) != 0) entries_.push_back(*entry);
        entries_.push_back(ps1_);
        entries_.push_back(nullptr);
    }
    char* const* entries() { return entries_.empty() ? environ : entries_.data(); }

private:
    static constexpr size_t PS1_SIZE = 256;
    char ps1_[PS1_SIZE] = {};
    std::vector<char*> entries_;
};

// Waits for the child; an end asked for meanwhile hangs up on it once.
int wait_for(pid_t child) {
    int status = 0;
    pid_t waited;
    bool hung_up = false;
    do {
        waited = waitpid(child, &status, 0);
        if (waited < 0 && errno == EINTR && signals::end_requested() && !hung_up) {
            kill(child, SIGHUP);
            hung_up = true;
        }
    } while (waited < 0 && errno == EINTR);
    if (waited != child) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int run_program(const char* program, char* const argv[]) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    signals::handled_set(&defaults);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTSTP);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    ChildEnvironment child_environment(program);
    pid_t child = -1;
    char* const* envp = child_environment.entries();
    const int started = std::strchr(program, '/') != nullptr
                            ? posix_spawn(&child, program, nullptr, &attributes, argv, envp)
                            : posix_spawnp(&child, program, nullptr, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    return started == 0 ? wait_for(child) : -1;
}

}  // namespace pc::linux_pc
