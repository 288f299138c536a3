// The start of every fixture that runs the program's code: a freshly reset headless machine
// and a program whose globals are all at their load values (program_reset), as if it had
// not run yet.
#pragma once

#include "platform/headless/headless.h"
#include "shell/program.h"

inline void fresh_program(const headless::Options& options = {}) {
    headless::reset(options);
    program_reset();
}
