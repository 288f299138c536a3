// DOS file services over POSIX files.
//
// A DOS path ("B:DATA\x.vrd", "\x.vrd", "x.vrd") is resolved against the drive table: the drive
// letter (or the current drive) names a host directory, the path continues from the root of
// that drive or from the drive's current directory, "\" (and "/") separate the names, "." is
// skipped and ".." steps back but never above the drive's root. Each existing name is found
// whatever its case; a name that does not exist yet is used as given.
//
// Handles are small numbers from 5 upward (0-4 are DOS's standard devices) that index a table
// of open host files. Reads go through a per-handle buffer, so a caller reading one byte at a
// time costs one system call per buffer; a write or a seek first puts the host file position
// back where the caller's position is and drops the buffer, so reads and writes stay coherent.
//
// Faults that DOS would raise as critical errors call the critical-error vector before the
// call returns: a drive whose directory does not exist is "drive not ready" (code 2), EROFS a
// write-protected diskette (0), EIO a read or write fault (11 or 10). An open counts as a
// read. The vector answering 1 repeats the whole attempt; without a vector the call fails
// (a drive that is not ready then fails with ENXIO). The fault hook of the tests makes chosen
// operations fail in the same way before any system call is made.
//
// Only regular files are opened: a FIFO, a socket or a device node in a drive directory is
// refused before it is opened ("Not a regular file"), and every open is made without
// blocking, so no file name can stall the program. On a read-only file system an open for
// writing falls back to reading, as a write-protected diskette opens on DOS; the critical
// error comes with the first write. A write past the file-size limit (EFBIG) is a full disk:
// a short count. A write of 0 bytes sets the file's length to the current position, as DOS
// function 40h does.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pc.h"

namespace {

constexpr int DRIVES = 26;
constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;
constexpr size_t READ_BUFFER_SIZE = 4096;

// Internal marker for a drive whose directory is missing (never stored as an errno).
constexpr int DRIVE_NOT_READY = -2;
// The error of a name that is there but is no regular file; outside the range of errno values.
constexpr int NOT_A_FILE = 0x4000;
constexpr char NOT_A_FILE_TEXT[] = "Not a regular file";

// DOS critical-error codes and flags.
constexpr uint16_t CE_WRITE_PROTECTED = 0;
constexpr uint16_t CE_DRIVE_NOT_READY = 2;
constexpr uint16_t CE_WRITE_FAULT = 10;
constexpr uint16_t CE_READ_FAULT = 11;
constexpr uint16_t CE_FLAG_WRITE = 0x01;

const pc::DeviceHeader DISK_DEVICE = {0x0000, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

struct OpenFile {
    int fd = -1;
    int drive = 0;
    bool write_protected = false;  // opened for writing on a read-only file system
    bool no_reading = false;       // opened write-only (and held for reading only)
    std::array<uint8_t, READ_BUFFER_SIZE> buffer{};
    size_t buffer_pos = 0;  // next unread byte
    size_t buffer_len = 0;  // bytes held
};

struct Fault {
    pc::hw::FileOp op;
    int error;
    int times;
};

std::string drive_dirs[DRIVES];
std::vector<std::string> current_dirs[DRIVES];  // names below the drive's root, as on disk
int current_drive = 2;
int last_error = 0;
OpenFile open_files[HANDLE_COUNT];
std::vector<Fault> faults;

pc::CriticalErrorHandler critical_vector = nullptr;
pc::BreakHandler break_vector = nullptr;
uint8_t break_checking = 0;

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

// Resolves a DOS path. Returns 0 with the host path, the drive and the names below the root
// as found on disk, or an errno value (or DRIVE_NOT_READY).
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

// The critical-error code of a failure, or -1 for an ordinary one.
int critical_code(int error, bool write) {
    if (error == DRIVE_NOT_READY) return CE_DRIVE_NOT_READY;
    if (error == EROFS) return CE_WRITE_PROTECTED;
    if (error == EIO) return write ? CE_WRITE_FAULT : CE_READ_FAULT;
    return -1;
}

bool take_fault(pc::hw::FileOp op, int& error) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op) continue;
        error = it->error;
        if (--it->times <= 0) faults.erase(it);
        return true;
    }
    return false;
}

// Runs one DOS call: `attempt` returns its result (>= 0) or -1 with `error` set. A critical
// error goes to the vector, whose Retry repeats the attempt; everything else fails with the
// error as the system gave it. A call without a fault kind (`op` nullptr) takes no injected
// fault; `final` set by the attempt means a repeat cannot help, so no question is asked.
template <typename Attempt>
long run_call(const pc::hw::FileOp* op, int drive, bool write, Attempt attempt) {
    for (;;) {
        int error = 0;
        bool final = false;
        long result = -1;
        if (op == nullptr || !take_fault(*op, error)) result = attempt(error, final);
        if (result >= 0) return result;
        if (op != nullptr && *op == pc::hw::FileOp::Write && (error == ENOSPC || error == EFBIG)) {
            last_error = error;  // a full disk (or the size limit): nothing written, as on DOS
            return 0;
        }
        int code = final ? -1 : critical_code(error, write);
        if (code >= 0 && critical_vector != nullptr) {
            pc::CriticalErrorInfo info{&DISK_DEVICE,
                                       static_cast<uint16_t>(((write ? CE_FLAG_WRITE : 0) << 8) |
                                                             (drive & 0xFF)),
                                       static_cast<uint16_t>(code)};
            if (critical_vector(info) == 1) continue;
        }
        last_error = error == DRIVE_NOT_READY ? ENXIO : error;
        return -1;
    }
}

template <typename Attempt>
long run_call(pc::hw::FileOp op, int drive, bool write, Attempt attempt) {
    return run_call(&op, drive, write, attempt);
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

OpenFile* file_of(int handle) {
    int index = handle - FIRST_HANDLE;
    if (index < 0 || index >= HANDLE_COUNT || open_files[index].fd < 0) return nullptr;
    return &open_files[index];
}

// A name that exists but is not a regular file (a FIFO, a socket, a device; a directory is
// EISDIR): its error, or 0. Checked before the open, so that no device is ever opened.
int kind_error(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    return S_ISREG(info.st_mode) ? 0 : NOT_A_FILE;
}

// Opens a host file into a free handle; -1 with `error` set when it cannot. Only regular
// files are opened, without blocking; on a read-only file system a file opened for writing is
// held for reading and its writes are refused as write-protected.
int open_host(const std::string& host, int flags, mode_t permission, int drive, int& error) {
    int index = 0;
    while (index < HANDLE_COUNT && open_files[index].fd >= 0) ++index;
    if (index == HANDLE_COUNT) {
        error = EMFILE;
        return -1;
    }
    struct stat info;
    if (::stat(host.c_str(), &info) == 0 && (error = kind_error(info)) != 0) return -1;
    constexpr int SAFE_FLAGS = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool protect = false;
    int fd = ::open(host.c_str(), flags | SAFE_FLAGS, permission);
    if (fd < 0 && errno == EROFS && (flags & O_ACCMODE) != O_RDONLY && (flags & O_CREAT) == 0) {
        fd = ::open(host.c_str(), (flags & ~(O_ACCMODE | O_TRUNC)) | O_RDONLY | SAFE_FLAGS);
        protect = fd >= 0;
    }
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The name may have changed between the check and the open.
    if (::fstat(fd, &info) != 0 || (error = kind_error(info)) != 0) {
        if (error == 0) error = errno;
        ::close(fd);
        return -1;
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    OpenFile& file = open_files[index];
    file.fd = fd;
    file.drive = drive;
    file.write_protected = protect;
    file.no_reading = (flags & O_ACCMODE) == O_WRONLY;
    file.buffer_pos = 0;
    file.buffer_len = 0;
    return FIRST_HANDLE + index;
}

// Puts the host position back at the caller's position and drops what the buffer holds.
bool drop_buffer(OpenFile& file, int& error) {
    size_t unread = file.buffer_len - file.buffer_pos;
    file.buffer_pos = 0;
    file.buffer_len = 0;
    if (unread == 0) return true;
    if (::lseek(file.fd, -static_cast<off_t>(unread), SEEK_CUR) < 0) {
        error = errno;
        return false;
    }
    return true;
}

long read_buffered(OpenFile& file, uint8_t* out, unsigned count, int& error) {
    unsigned done = 0;
    while (done < count) {
        if (file.buffer_pos < file.buffer_len) {
            size_t n = std::min<size_t>(count - done, file.buffer_len - file.buffer_pos);
            std::memcpy(out + done, file.buffer.data() + file.buffer_pos, n);
            file.buffer_pos += n;
            done += static_cast<unsigned>(n);
            continue;
        }
        unsigned want = count - done;
        bool direct = want >= READ_BUFFER_SIZE;
        ssize_t got = direct ? ::read(file.fd, out + done, want)
                             : ::read(file.fd, file.buffer.data(), file.buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done > 0) return done;  // the fault shows again at the next read
            error = errno;
            return -1;
        }
        if (got == 0) break;
        if (direct) {
            done += static_cast<unsigned>(got);
        } else {
            file.buffer_pos = 0;
            file.buffer_len = static_cast<size_t>(got);
        }
    }
    return done;
}

long write_through(OpenFile& file, const uint8_t* data, unsigned count, int& error) {
    if (file.write_protected) {
        error = EROFS;
        return -1;
    }
    if (!drop_buffer(file, error)) return -1;
    if (count == 0) {  // the file ends at the current position
        off_t position = ::lseek(file.fd, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(file.fd, position) != 0) {
            error = errno;
            return -1;
        }
        return 0;
    }
    unsigned done = 0;
    while (done < count) {
        ssize_t put = ::write(file.fd, data + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) {  // a full disk: a short count, as on DOS
                last_error = errno;
                break;
            }
            if (done > 0) break;
            error = errno;
            return -1;
        }
        if (put == 0) break;
        done += static_cast<unsigned>(put);
    }
    return done;
}

void close_all_files() {
    for (OpenFile& file : open_files) {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
        file.buffer_pos = 0;
        file.buffer_len = 0;
    }
}

}  // namespace

namespace pc::hw {

void files_reset() {
    close_all_files();
    faults.clear();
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
    last_error = 0;
    critical_vector = nullptr;
    break_vector = nullptr;
    break_checking = 0;
}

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
    int error = resolve(dos_path, host_path, drive, names);
    if (error == 0) return true;
    last_error = error == DRIVE_NOT_READY ? ENXIO : error;
    return false;
}

void inject_file_fault(FileOp op, int error, int times) {
    faults.push_back(Fault{op, error, times < 1 ? 1 : times});
}

void clear_file_faults() { faults.clear(); }

}  // namespace pc::hw

namespace pc {

int dos_create(const char* path, unsigned permission) {
    return static_cast<int>(run_call(hw::FileOp::Create, drive_of(path), true, [&](int& error, bool&) {
        std::string host;
        int drive;
        std::vector<std::string> names;
        error = resolve(path, host, drive, names);
        if (error != 0) return -1;
        return open_host(host, O_RDWR | O_CREAT | O_TRUNC, permission & 0777, drive, error);
    }));
}

int dos_open(const char* path, int access) {
    return static_cast<int>(run_call(hw::FileOp::Open, drive_of(path), false, [&](int& error, bool&) {
        int flags;
        switch (access) {
            case DOS_READ_ONLY: flags = O_RDONLY; break;
            case DOS_WRITE_ONLY: flags = O_WRONLY; break;
            case DOS_READ_WRITE: flags = O_RDWR; break;
            default: error = EINVAL; return -1;
        }
        std::string host;
        int drive;
        std::vector<std::string> names;
        error = resolve(path, host, drive, names);
        if (error != 0) return -1;
        return open_host(host, flags, 0, drive, error);
    }));
}

int dos_read(int handle, void* buffer, unsigned count) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) {
        last_error = EBADF;
        return -1;
    }
    if (count > INT_MAX) count = INT_MAX;
    if (file->no_reading) {
        last_error = EBADF;  // DOS: access denied on a handle opened for writing
        return -1;
    }
    return static_cast<int>(run_call(hw::FileOp::Read, file->drive, false, [&](int& error, bool&) {
        return read_buffered(*file, static_cast<uint8_t*>(buffer), count, error);
    }));
}

int dos_write(int handle, const void* buffer, unsigned count) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) {
        last_error = EBADF;
        return -1;
    }
    if (count > INT_MAX) count = INT_MAX;
    return static_cast<int>(run_call(hw::FileOp::Write, file->drive, true, [&](int& error, bool&) {
        return write_through(*file, static_cast<const uint8_t*>(buffer), count, error);
    }));
}

int32_t dos_seek(int handle, int32_t offset, int origin) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) {
        last_error = EBADF;
        return -1;
    }
    return static_cast<int32_t>(run_call(hw::FileOp::Seek, file->drive, false, [&](int& error, bool&) -> long {
        int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        if (whence < 0) {
            error = EINVAL;
            return -1;
        }
        if (!drop_buffer(*file, error)) return -1;
        off_t before = ::lseek(file->fd, 0, SEEK_CUR);
        off_t after = ::lseek(file->fd, offset, whence);
        if (after < 0) {
            error = errno;
            return -1;
        }
        if (after > INT32_MAX) {
            ::lseek(file->fd, before, SEEK_SET);
            error = EOVERFLOW;
            return -1;
        }
        return static_cast<long>(after);
    }));
}

int dos_close(int handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) {
        last_error = EBADF;
        return -1;
    }
    // The handle is given back whatever the outcome, even when the dialog aborts.
    struct Release {
        OpenFile* file;
        ~Release() {
            if (file->fd >= 0) ::close(file->fd);
            file->fd = -1;
            file->buffer_pos = 0;
            file->buffer_len = 0;
        }
    } release{file};
    return static_cast<int>(run_call(hw::FileOp::Close, file->drive, true, [&](int& error, bool& final) {
        int fd = file->fd;
        file->fd = -1;
        if (::close(fd) == 0) return 0;
        error = errno;
        final = true;  // the descriptor is gone either way: a repeat could only fail
        return -1;
    }));
}

int dos_delete(const char* path) {
    return static_cast<int>(run_call(hw::FileOp::Delete, drive_of(path), true, [&](int& error, bool&) {
        std::string host;
        int drive;
        std::vector<std::string> names;
        error = resolve(path, host, drive, names);
        if (error != 0) return -1;
        if (names.empty()) {  // the root of a drive
            error = EISDIR;
            return -1;
        }
        if (::unlink(host.c_str()) != 0) {
            error = errno;
            return -1;
        }
        return 0;
    }));
}

int dos_errno() { return last_error; }

const char* dos_strerror(int error) {
    return error == NOT_A_FILE ? NOT_A_FILE_TEXT : std::strerror(error);
}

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
    int target = drive_of(path);
    long result = run_call(nullptr, target, false, [&](int& error, bool&) -> long {
        std::string host;
        int drive;
        error = resolve(path, host, drive, names);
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

CriticalErrorHandler get_critical_error_vector() { return critical_vector; }
void set_critical_error_vector(CriticalErrorHandler handler) { critical_vector = handler; }
BreakHandler get_break_vector() { return break_vector; }
void set_break_vector(BreakHandler handler) { break_vector = handler; }
uint8_t get_break_checking() { return break_checking; }
void set_break_checking(uint8_t state) { break_checking = state ? 1 : 0; }

}  // namespace pc
