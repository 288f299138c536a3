// How a DOS file call meets a fault.
//
// Faults that DOS would raise as critical errors call the critical-error vector before the
// call returns: a drive whose directory does not exist is "drive not ready" (code 2), EROFS a
// write-protected diskette (0), EIO a read or write fault (11 or 10). An open counts as a
// read. The vector answering 1 repeats the whole attempt; without a vector the call fails
// (a drive that is not ready then fails with ENXIO). The fault hook of the tests makes chosen
// operations fail in the same way before any system call is made.
#include "platform/dos/dos_calls.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/pc.h"

namespace pc::hw::dos {

int last_error = 0;

namespace {

constexpr char NOT_A_FILE_TEXT[] = "Not a regular file";

// DOS critical-error codes and flags.
constexpr uint16_t CE_WRITE_PROTECTED = 0;
constexpr uint16_t CE_DRIVE_NOT_READY = 2;
constexpr uint16_t CE_WRITE_FAULT = 10;
constexpr uint16_t CE_READ_FAULT = 11;
constexpr uint16_t CE_FLAG_WRITE = 0x01;

const pc::DeviceHeader DISK_DEVICE = {0x0000, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

struct Fault {
    pc::hw::FileOp op;
    int error;
    int times;
    int passes;  // operations `op` that succeed before the first failure
};

std::vector<Fault> faults;

pc::CriticalErrorHandler critical_vector = nullptr;
pc::BreakHandler break_vector = nullptr;
uint8_t break_checking = 0;

// The critical-error code of a failure, or -1 for an ordinary one.
int critical_code(int error, bool write) {
    if (error == DRIVE_NOT_READY) return CE_DRIVE_NOT_READY;
    if (error == EROFS) return CE_WRITE_PROTECTED;
    if (error == EIO) return write ? CE_WRITE_FAULT : CE_READ_FAULT;
    return -1;
}

}  // namespace

bool take_fault(FileOp op, int& error) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op) continue;
        if (it->passes > 0) {
            --it->passes;
            return false;
        }
        error = it->error;
        if (--it->times <= 0) faults.erase(it);
        return true;
    }
    return false;
}

bool repeat_after(const FileOp* op, int drive, bool write, int error, bool final, long& result) {
    if (op != nullptr && *op == FileOp::Write && (error == ENOSPC || error == EFBIG)) {
        last_error = error;  // a full disk (or the size limit): nothing written, as on DOS
        result = 0;
        return false;
    }
    int code = final ? -1 : critical_code(error, write);
    if (code >= 0 && critical_vector != nullptr) {
        pc::CriticalErrorInfo info{
            &DISK_DEVICE,
            static_cast<uint16_t>(((write ? CE_FLAG_WRITE : 0) << 8) | (drive & 0xFF)),
            static_cast<uint16_t>(code)};
        if (critical_vector(info) == 1) return true;
    }
    last_error = error == DRIVE_NOT_READY ? ENXIO : error;
    result = -1;
    return false;
}

void reset_calls() {
    faults.clear();
    last_error = 0;
    critical_vector = nullptr;
    break_vector = nullptr;
    break_checking = 0;
}

}  // namespace pc::hw::dos

namespace pc::hw {

using dos::Fault;
using dos::faults;

void inject_file_fault(FileOp op, int error, int times, int passes) {
    faults.push_back(Fault{op, error, times < 1 ? 1 : times, passes < 0 ? 0 : passes});
}

void clear_file_faults() { faults.clear(); }

}  // namespace pc::hw

namespace pc {

using hw::dos::break_checking;
using hw::dos::break_vector;
using hw::dos::critical_vector;
using hw::dos::last_error;
using hw::dos::NOT_A_FILE;
using hw::dos::NOT_A_FILE_TEXT;

int dos_errno() { return last_error; }

const char* dos_strerror(int error) {
    return error == NOT_A_FILE ? NOT_A_FILE_TEXT : std::strerror(error);
}

CriticalErrorHandler get_critical_error_vector() { return critical_vector; }
void set_critical_error_vector(CriticalErrorHandler handler) { critical_vector = handler; }
BreakHandler get_break_vector() { return break_vector; }
void set_break_vector(BreakHandler handler) { break_vector = handler; }
uint8_t get_break_checking() { return break_checking; }
void set_break_checking(uint8_t state) { break_checking = state ? 1 : 0; }

}  // namespace pc
