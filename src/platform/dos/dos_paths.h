// The drive table and DOS paths on it, shared by the parts of the DOS file services
// (dos_paths.cpp).
#pragma once

#include <string>
#include <vector>

namespace pc::hw::dos {

// Resolves a DOS path. Returns 0 with the host path, the drive and the names below the root
// as found on disk, or an errno value (or DRIVE_NOT_READY).
int resolve(const char* dos_path, std::string& host, int& drive, std::vector<std::string>& names);
// The drive a DOS path names: its drive letter, else the current drive.
int drive_of(const char* dos_path);
// Every drive at its VIRURI_DRIVE_x directory and its root, the current drive the first that
// holds the start directory.
void reset_drives();

}  // namespace pc::hw::dos
