// The drive table and DOS paths on it.
//
// A DOS path ("B:DATA\x.vrd", "\x.vrd", "x.vrd") is resolved against the drive table: the drive
// letter (or the current drive) names a host directory, the path continues from the root of
// that drive or from the drive's current directory, "\" (and "/") separate the names, "." is
// skipped and ".." steps back but never above the drive's root. Each existing name is found
// whatever its case; a name that does not exist yet is used as given.
#include "platform/dos/dos_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_calls.h"
#include "platform/pc.h"

namespace pc::hw::dos {

namespace {

constexpr int DRIVES = 26;

std::string drive_dirs[DRIVES];
std::vector<std::string> current_dirs[DRIVES];  // names below the drive's root, as on disk
int current_drive = 2;

const std::string& start_directory() {
    static const std::string directory = [] {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string(".");
        return std::string(buffer);
    }();
    return directory;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The entry of `directory` called `name` whatever its case: the exact name when it exists,
// else the first (in byte order) of the names that differ from it only in case.
bool find_entry(const std::string& directory, const std::string& name, std::string& found) {
    struct stat info;
    if (::lstat((directory + "/" + name).c_str(), &info) == 0) {
        found = name;
        return true;
    }
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return false;
    bool any = false;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        if (!any || std::strcmp(entry->d_name, found.c_str()) < 0) found = entry->d_name;
        any = true;
    }
    ::closedir(dir);
    return any;
}

}  // namespace

int resolve(const char* dos_path, std::string& host, int& drive, std::vector<std::string>& names) {
    drive = current_drive;
    if (dos_path == nullptr) return EINVAL;
    const char* rest = dos_path;
    if (rest[0] != '\0' && rest[1] == ':') {
        char letter = rest[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return EINVAL;
        drive = letter - 'A';
        rest += 2;
    }
    if (std::strchr(rest, ':') != nullptr) return EINVAL;

    const std::string& root = drive_dirs[drive];
    if (!is_directory(root)) return DRIVE_NOT_READY;

    // Lexical pass: the names from the root, with "." and ".." applied.
    std::vector<std::string> wanted;
    if (!is_separator(rest[0])) wanted = current_dirs[drive];
    const char* p = rest;
    while (*p != '\0') {
        while (is_separator(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        std::string part(start, static_cast<size_t>(p - start));
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!wanted.empty()) wanted.pop_back();
            continue;
        }
        wanted.push_back(std::move(part));
    }

    // Disk pass: every name but the last must be an existing directory; the last may be new.
    names.clear();
    host = root;
    for (size_t i = 0; i < wanted.size(); ++i) {
        std::string found;
        bool last = i + 1 == wanted.size();
        if (!find_entry(host, wanted[i], found)) {
            if (!last) return ENOENT;
            found = wanted[i];
        }
        host += "/";
        host += found;
        names.push_back(found);
        if (!last && !is_directory(host)) return ENOTDIR;
    }
    return 0;
}

int drive_of(const char* dos_path) {
    int drive = current_drive;
    if (dos_path != nullptr && dos_path[0] != '\0' && dos_path[1] == ':') {
        char letter = dos_path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter >= 'A' && letter <= 'Z') drive = letter - 'A';
    }
    return drive;
}

void reset_drives() {
    for (int drive = 0; drive < DRIVES; ++drive) {
        char name[] = "VIRURI_DRIVE_A";
        name[sizeof name - 2] = static_cast<char>('A' + drive);
        const char* value = std::getenv(name);
        drive_dirs[drive] = value != nullptr && value[0] != '\0' ? value : start_directory();
        current_dirs[drive].clear();
    }
    // The current drive is the first (C upward, then A and B) that holds the start directory.
    current_drive = 2;
    struct stat start;
    if (::stat(start_directory().c_str(), &start) == 0) {
        for (int i = 0; i < DRIVES; ++i) {
            int drive = (i + 2) % DRIVES;
            struct stat info;
            if (::stat(drive_dirs[drive].c_str(), &info) == 0 && info.st_dev == start.st_dev &&
                info.st_ino == start.st_ino) {
                current_drive = drive;
                break;
            }
        }
    }
}

}  // namespace pc::hw::dos

namespace pc::hw {

using dos::current_dirs;
using dos::drive_dirs;
using dos::last_error;
using dos::start_directory;

void set_drive_directory(char drive, const std::string& directory) {
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    if (drive < 'A' || drive > 'Z') return;
    drive_dirs[drive - 'A'] = directory.empty() ? start_directory() : directory;
    current_dirs[drive - 'A'].clear();
}

std::string drive_directory(char drive) {
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    if (drive < 'A' || drive > 'Z') return std::string();
    return drive_dirs[drive - 'A'];
}

bool resolve_dos_path(const char* dos_path, std::string& host_path, int& drive) {
    std::vector<std::string> names;
    int error = dos::resolve(dos_path, host_path, drive, names);
    if (error == 0) return true;
    last_error = error == dos::DRIVE_NOT_READY ? ENXIO : error;
    return false;
}

}  // namespace pc::hw

namespace pc {

using hw::dos::current_dirs;
using hw::dos::current_drive;
using hw::dos::DRIVES;
using hw::dos::last_error;

int dos_get_drive() { return current_drive; }

void dos_set_drive(int drive) {
    if (drive >= 0 && drive < DRIVES) current_drive = drive;
}

bool dos_get_directory(int drive, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    int index = drive == 0 ? current_drive : drive - 1;
    if (index < 0 || index >= DRIVES) {
        last_error = EINVAL;
        return false;
    }
    std::string joined;
    for (const std::string& name : current_dirs[index]) {
        if (!joined.empty()) joined += '\\';
        joined += name;
    }
    if (joined.size() + 1 > size) {
        last_error = ERANGE;
        return false;
    }
    std::memcpy(buffer, joined.c_str(), joined.size() + 1);
    return true;
}

bool dos_change_directory(const char* path) {
    std::vector<std::string> names;
    int target = hw::dos::drive_of(path);
    long result = hw::dos::run_call(nullptr, target, false, [&](int& error, bool&) -> long {
        std::string host;
        int drive;
        error = hw::dos::resolve(path, host, drive, names);
        if (error != 0) return -1;
        struct stat info;
        if (::stat(host.c_str(), &info) != 0) {
            error = errno;
            return -1;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = ENOTDIR;
            return -1;
        }
        target = drive;
        return 0;
    });
    if (result < 0) return false;
    current_dirs[target] = names;
    return true;
}

}  // namespace pc
