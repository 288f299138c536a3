// The file access library: every disk file of the program goes through it. Files are
// addressed by the index of a slot in a table of four; paths are built from a current
// directory prefix; failures are reported on the message line ("Error: %s, file: %s (%s)")
// and waited for, so callers only test results.
#pragma once

#include <cstdint>

constexpr int FILE_SLOTS = 4;
constexpr int UF_RECORD = 0x100;
constexpr int UF_QUIET = 0x200;
constexpr int UF_READ_WRITE = 2;  // the access bits of a file opened to read and write (0: read)

struct FileSlot {
    char path[64];
    int16_t handle;
    uint16_t mode;
    int16_t record_size;
    int8_t header_records;
    int32_t record_count;
    int32_t free_head;
    uint16_t header_dirty;
};

extern int16_t file_not_found;

void reset_file_library();  // no file table, no prefix, no error, as the program loads
void ufile_init(int slots);
void uclose_all();
void set_file_dir(const char* prefix);
void restore_file_dir();

// The prefix set for the guard's lifetime (the text must outlive it) and the one before it
// back on every way out, an Abort that unwinds from inside a file operation included.
class FileDirInForce {
public:
    explicit FileDirInForce(const char* prefix) { set_file_dir(prefix); }
    ~FileDirInForce() { restore_file_dir(); }
    FileDirInForce(const FileDirInForce&) = delete;
    FileDirInForce& operator=(const FileDirInForce&) = delete;
};

const char* ufile_path(const char* name);
int uopen(const char* name, int flags, int record_size = 0);
int ucreat(const char* name, int flags, int record_size = 0);
int uread(int file, void* buffer, unsigned count);
int uwrite(int file, const void* buffer, unsigned count);
int32_t useek(int file, int32_t offset, int origin);
int64_t ufile_time(int file);
void ufile_set_time(int file, int64_t seconds);  // quietly nothing when it cannot  // seconds since
                                                 // 1970 of its last change; -1 when unknown
void uclose(int file);
int udelete(const char* name);
void uerror();
// The system's error number of the last failure (0 when none), kept by a caller that puts
// things right with further file calls before it reports.
int ufile_errno();
// Reports a failure as the library reports its own: the system's text for `error` ("Disk may
// be full" for 0), the name, the operation; waits for Enter.
void ureport(const char* name, const char* operation, int error);
