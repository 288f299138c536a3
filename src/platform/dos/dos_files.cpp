// DOS file services over POSIX files: the handle table and the file operations. The drive
// table and DOS paths are in dos_paths.cpp; how a call meets a fault (the critical-error
// vector, the fault hook of the tests) is in dos_calls.cpp.
//
// Handles are small numbers from 5 upward (0-4 are DOS's standard devices) that index a table
// of open host files. Reads go through a per-handle buffer, so a caller reading one byte at a
// time costs one system call per buffer; a write or a seek first puts the host file position
// back where the caller's position is and drops the buffer, so reads and writes stay coherent.
//
// Only regular files are opened: a FIFO, a socket or a device node in a drive directory is
// refused before it is opened ("Not a regular file"), and every open is made without
// blocking, so no file name can stall the program. On a read-only file system an open for
// writing falls back to reading, as a write-protected diskette opens on DOS; the critical
// error comes with the first write. A write past the file-size limit (EFBIG) is a full disk:
// a short count. A write of 0 bytes sets the file's length to the current position, as DOS
// function 40h does.
#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_paths.h"
#include "platform/pc.h"

namespace {

using pc::hw::dos::last_error;
using pc::hw::dos::NOT_A_FILE;

constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;
constexpr size_t READ_BUFFER_SIZE = 4096;

struct OpenFile {
    int fd = -1;
    int drive = 0;
    bool write_protected = false;  // opened for writing on a read-only file system
    bool no_reading = false;       // opened write-only (and held for reading only)
    std::array<uint8_t, READ_BUFFER_SIZE> buffer{};
    size_t buffer_pos = 0;  // next unread byte
    size_t buffer_len = 0;  // bytes held
};

OpenFile open_files[HANDLE_COUNT];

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
    dos::reset_drives();
    dos::reset_calls();
}

}  // namespace pc::hw

namespace pc {

using hw::dos::drive_of;
using hw::dos::resolve;
using hw::dos::run_call;

int dos_create(const char* path, unsigned permission) {
    return static_cast<int>(
        run_call(hw::FileOp::Create, drive_of(path), true, [&](int& error, bool&) {
            std::string host;
            int drive;
            std::vector<std::string> names;
            error = resolve(path, host, drive, names);
            if (error != 0) return -1;
            return open_host(host, O_RDWR | O_CREAT | O_TRUNC, permission & 0777, drive, error);
        }));
}

int dos_open(const char* path, int access) {
    return static_cast<int>(
        run_call(hw::FileOp::Open, drive_of(path), false, [&](int& error, bool&) {
            int flags;
            switch (access) {
            case DOS_READ_ONLY:
                flags = O_RDONLY;
                break;
            case DOS_WRITE_ONLY:
                flags = O_WRONLY;
                break;
            case DOS_READ_WRITE:
                flags = O_RDWR;
                break;
            default:
                error = EINVAL;
                return -1;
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
    return static_cast<int32_t>(
        run_call(hw::FileOp::Seek, file->drive, false, [&](int& error, bool&) -> long {
            int whence = origin == 0   ? SEEK_SET
                         : origin == 1 ? SEEK_CUR
                         : origin == 2 ? SEEK_END
                                       : -1;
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

int64_t dos_file_time(int handle) {
    OpenFile* file = file_of(handle);
    struct stat info;
    if (file == nullptr || ::fstat(file->fd, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_mtime);
}

int dos_set_file_time(int handle, int64_t seconds) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) return -1;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;  // the time of the last access stays as it is
    times[1].tv_sec = static_cast<time_t>(seconds);
    return ::futimens(file->fd, times) == 0 ? 0 : -1;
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
    return static_cast<int>(
        run_call(hw::FileOp::Close, file->drive, true, [&](int& error, bool& final) {
            int fd = file->fd;
            file->fd = -1;
            if (::close(fd) == 0) return 0;
            error = errno;
            final = true;  // the descriptor is gone either way: a repeat could only fail
            return -1;
        }));
}

int dos_delete(const char* path) {
    return static_cast<int>(
        run_call(hw::FileOp::Delete, drive_of(path), true, [&](int& error, bool&) {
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

}  // namespace pc
