// DOS file services over POSIX files, shared by every machine (the functions of pc.h's
// "DOS files" and "Critical error and Ctrl-Break" sections are implemented in dos_files.cpp,
// the handles; dos_paths.cpp, the drives and paths; dos_calls.cpp, faults and vectors).
// Here: the drive table, the reset, and the fault hook that the headless machine offers to
// tests.
#pragma once

#include <string>

namespace pc::hw {

// Drive letters 'A'..'Z' to host directories. files_reset fills the table from
// VIRURI_DRIVE_A .. VIRURI_DRIVE_Z, a drive without a setting mapping to the start directory.
void files_reset();
void set_drive_directory(char drive, const std::string& directory);
std::string drive_directory(char drive);
// Resolves a DOS path to a host path (drive, current directory, "\" separators, existing
// components matched whatever their case). False, with the DOS errno, when it cannot.
bool resolve_dos_path(const char* dos_path, std::string& host_path, int& drive);

enum class FileOp { Open, Create, Read, Write, Seek, Close, Delete };
// Makes the next operation `op` fail with `error` (an errno value: EROFS and EIO become
// critical errors as from the system; others are returned as ordinary failures). The fault is
// used once; `times` > 1 repeats it. With `passes`, that many operations `op` succeed first.
void inject_file_fault(FileOp op, int error, int times = 1, int passes = 0);
void clear_file_faults();

}  // namespace pc::hw
