// How one DOS file call runs, shared by the parts of the DOS file services: the error of the
// last failure, the fault hook of the tests, and the critical-error vector that a fault DOS
// raises as a critical error calls before the call returns (dos_calls.cpp).
#pragma once

#include "platform/dos/dos_files.h"

namespace pc::hw::dos {

// Internal marker for a drive whose directory is missing (never stored as an errno).
constexpr int DRIVE_NOT_READY = -2;
// The error of a name that is there but is no regular file; outside the range of errno values.
constexpr int NOT_A_FILE = 0x4000;

// The error of the last failure, as dos_errno() gives it.
extern int last_error;

// Takes the next injected fault of kind `op`: true with its error.
bool take_fault(FileOp op, int& error);
// After an attempt that failed with `error`: true when it is to be made again (the
// critical-error vector answered Retry); else false, with the call's result in `result` and
// the error in last_error.
bool repeat_after(const FileOp* op, int drive, bool write, int error, bool final, long& result);
// No faults, no last error, the system's own vectors.
void reset_calls();

// Runs one DOS call: `attempt` returns its result (>= 0) or -1 with `error` set. A critical
// error goes to the vector, whose Retry repeats the attempt; everything else fails with the
// error as the system gave it. A call without a fault kind (`op` nullptr) takes no injected
// fault; `final` set by the attempt means a repeat cannot help, so no question is asked.
template <typename Attempt>
long run_call(const FileOp* op, int drive, bool write, Attempt attempt) {
    for (;;) {
        int error = 0;
        bool final = false;
        long result = -1;
        if (op == nullptr || !take_fault(*op, error)) result = attempt(error, final);
        if (result >= 0) return result;
        if (!repeat_after(op, drive, write, error, final, result)) return result;
    }
}

template <typename Attempt>
long run_call(FileOp op, int drive, bool write, Attempt attempt) {
    return run_call(&op, drive, write, attempt);
}

}  // namespace pc::hw::dos
