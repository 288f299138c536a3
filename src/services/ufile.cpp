// The file access library.
//
// A table of FILE_SLOTS slots holds the open files; a file number is a slot's index. Paths are
// the current directory prefix followed directly by the name (a name with a drive or a leading
// backslash is used alone), and must fit a slot's 63 characters: a longer one is refused with
// the report "Path too long". Every failure the library reports is one line on the message
// line, "Error: %s, file: %s (%s)", waited for with Enter.
//
// Record files (UF_RECORD) get their header read at open, written at create and written back
// at close when it changed; the record operations themselves (ubread, ubwrite and the rest)
// are not provided, since nothing in the program uses them.
#include "services/ufile.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "platform/pc.h"
#include "screens/notice.h"
#include "services/critical_error.h"

int16_t file_not_found = 0;

namespace {

constexpr size_t PATH_CHARS = sizeof(FileSlot::path) - 1;  // 63
constexpr size_t SYSTEM_ERROR_SIZE = 40;
constexpr size_t HEADER_SIZE = 22;
constexpr size_t HEADER_TEXT = 21;
constexpr size_t REPORT_SIZE = 129;   // the longest report, 128 characters, and its NUL
constexpr size_t SCRATCH_SIZE = 256;  // room to see that a joined path is too long
constexpr uint16_t BINARY_MODE = 0x8000;
constexpr int ACCESS_BITS = 0x03;
constexpr unsigned CREATE_PERMISSION = 0x1A4;

FileSlot file_table[FILE_SLOTS];
int slot_count = 0;

const char* current_prefix = "";
const char* previous_prefix = "";

const char* error_text = nullptr;
const char* report_name = "";
const char* report_operation = "";

char system_error_text[SYSTEM_ERROR_SIZE];
char header_image[HEADER_SIZE];
char path_scratch[SCRATCH_SIZE];

// Joins prefix and name into `buffer`; false when the whole path does not fit.
bool build_path(const char* name, char* buffer, size_t size) {
    if (name == nullptr) name = "";
    const char* prefix = current_prefix;
    if (std::strchr(name, ':') != nullptr || name[0] == '\\') prefix = "";
    size_t prefix_length = std::strlen(prefix);
    size_t name_length = std::strlen(name);
    if (prefix_length + name_length + 1 > size) {
        copy_bounded(buffer, "", size);
        return false;
    }
    std::memcpy(buffer, prefix, prefix_length);
    std::memcpy(buffer + prefix_length, name, name_length + 1);
    return true;
}

// The system's text for an error number, or nullptr for 0 (no error recorded).
const char* system_error(int error) {
    if (error == 0) return nullptr;
    copy_bounded(system_error_text, pc::dos_strerror(error), sizeof system_error_text);
    size_t length = std::strlen(system_error_text);
    while (length > 0 &&
           (system_error_text[length - 1] == '\n' || system_error_text[length - 1] == '\r')) {
        system_error_text[--length] = '\0';
    }
    return system_error_text;
}

// The system's text for its last error, or nullptr when it has recorded none.
const char* fetch_system_error() { return system_error(pc::dos_errno()); }

void free_slot(FileSlot& slot) {
    slot.handle = -1;
    slot.path[0] = '\0';
    slot.header_records = 0;
    slot.header_dirty = 0;
}

// A good file number selects its slot (and the name to report); a bad one is reported.
FileSlot* checked_slot(int file, const char* operation) {
    report_operation = operation;
    if (file < 0 || file >= slot_count || file_table[file].handle < 0) {
        error_text = "Bad file number";
        report_name = "*UNKNOWN*";
        uerror();
        return nullptr;
    }
    report_name = file_table[file].path;
    return &file_table[file];
}

// The 21-byte header text: a space, then record_count and free_head, each in ten columns.
void build_header(const FileSlot& slot) {
    char count[12];
    char head[12];
    format_string(count, "%-10ld", static_cast<long>(slot.record_count));
    format_string(head, "%-10ld", static_cast<long>(slot.free_head));
    std::memset(header_image, ' ', HEADER_TEXT);
    std::memcpy(header_image + 1, count, std::min<size_t>(std::strlen(count), 10));
    std::memcpy(header_image + 11, head, std::min<size_t>(std::strlen(head), 10));
    header_image[HEADER_TEXT] = '\0';
}

int32_t parse_field(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    int32_t value = 0;
    while (i < width && field[i] >= '0' && field[i] <= '9') {
        value = value * 10 + (field[i] - '0');
        if (value > 100000000) break;  // ten digits of a damaged header cannot overflow
        ++i;
    }
    return value;
}

// Writes the header area; true when all of it was written.
bool write_header(FileSlot& slot) {
    if (pc::dos_seek(slot.handle, 0, 0) < 0) return false;
    build_header(slot);
    long area = static_cast<long>(slot.header_records) * slot.record_size;
    long written = 0;
    char spaces[64];
    std::memset(spaces, ' ', sizeof spaces);
    int n = pc::dos_write(slot.handle, header_image, HEADER_TEXT);
    if (n < 0) return false;
    written += n;
    while (n > 0 && written < area) {
        long chunk = std::min<long>(area - written, static_cast<long>(sizeof spaces));
        n = pc::dos_write(slot.handle, spaces, static_cast<unsigned>(chunk));
        if (n < 0) return false;
        written += n;
    }
    if (written < area) return false;
    slot.header_dirty = 0;
    return true;
}

// The header of a record file just opened: written for a new file, read from an existing one.
// False, with the file closed and its slot free, when that fails.
bool open_records(FileSlot& slot, int record_size, bool create) {
    slot.header_records = static_cast<int8_t>((HEADER_TEXT + record_size - 1) / record_size);
    if (create) {
        slot.header_dirty = 1;
        if (!write_header(slot)) {
            pc::dos_close(slot.handle);
            free_slot(slot);
            error_text = "Disk may be full";
            uerror();
            return false;
        }
        return true;
    }
    if (pc::dos_read(slot.handle, header_image, HEADER_TEXT) != static_cast<int>(HEADER_TEXT)) {
        pc::dos_close(slot.handle);
        free_slot(slot);
        return false;
    }
    slot.record_count = parse_field(header_image + 1, 10);
    slot.free_head = parse_field(header_image + 11, 10);
    return true;
}

int open_file(const char* name, int flags, int record_size, bool create) {
    report_operation = create ? "ucreat" : "uopen";
    report_name = name != nullptr ? name : "";

    char path[SCRATCH_SIZE];
    bool fits = build_path(name, path, sizeof path);

    int file = 0;
    while (file < slot_count && file_table[file].handle >= 0) ++file;
    if (file == slot_count) {
        error_text = "Too many files open";
        uerror();
        return -1;
    }
    if (!fits || std::strlen(path) > PATH_CHARS) {
        error_text = "Path too long";
        uerror();
        return -1;
    }
    FileSlot& slot = file_table[file];
    copy_bounded(slot.path, path, sizeof slot.path);
    report_name = slot.path;

    bool record = (flags & UF_RECORD) != 0;
    bool quiet = (flags & UF_QUIET) != 0;
    flags &= ~(UF_RECORD | UF_QUIET);
    if (record && record_size <= 0) {
        error_text = "Bad record size";
        uerror();
        slot.path[0] = '\0';
        return -1;
    }

    if (create) {
        int handle = pc::dos_create(slot.path, CREATE_PERMISSION);
        if (handle < 0) {
            uerror();
            slot.path[0] = '\0';
            return -1;
        }
        pc::dos_close(handle);
    }

    int handle = pc::dos_open(slot.path, flags & ACCESS_BITS);
    if (handle < 0) {
        error_text = fetch_system_error();
        file_not_found =
            error_text != nullptr && std::strcmp(error_text, "No such file or directory") == 0 ? 1
                                                                                               : 0;
        if (!(quiet && file_not_found == 1)) uerror();
        error_text = nullptr;
        slot.path[0] = '\0';
        return -1;
    }

    slot.handle = static_cast<int16_t>(handle);
    slot.mode = static_cast<uint16_t>((flags & ACCESS_BITS) | BINARY_MODE);
    slot.record_size = static_cast<int16_t>(record_size);
    slot.record_count = 0;
    slot.free_head = 0;
    slot.header_dirty = 0;
    slot.header_records = 0;
    if (!record) return file;
    return open_records(slot, record_size, create) ? file : -1;
}

}  // namespace

void reset_file_library() {
    file_not_found = 0;
    std::fill(std::begin(file_table), std::end(file_table), FileSlot{});
    slot_count = 0;
    current_prefix = previous_prefix = "";
    error_text = nullptr;
    report_name = report_operation = "";
    std::memset(system_error_text, 0, sizeof system_error_text);
    std::memset(header_image, 0, sizeof header_image);
    std::memset(path_scratch, 0, sizeof path_scratch);
}

void ufile_init(int slots) {
    if (slots < 0) slots = 0;
    if (slots > FILE_SLOTS) slots = FILE_SLOTS;
    slot_count = slots;
    for (int i = 0; i < slot_count; ++i) free_slot(file_table[i]);
    install_error_handlers();
}

void uclose_all() {
    // An Abort out of one close still lets the others close and the handlers go.
    bool aborted = false;
    for (int i = 0; i < slot_count; ++i) {
        if (file_table[i].handle < 0) continue;
        try {
            uclose(i);
        } catch (const pc::RecoveryUnwind&) {
            aborted = true;
        }
    }
    remove_error_handlers();
    if (aborted) throw pc::RecoveryUnwind{-1};
}

void set_file_dir(const char* prefix) {
    previous_prefix = current_prefix;
    current_prefix = prefix != nullptr ? prefix : "";
}

void restore_file_dir() { current_prefix = previous_prefix; }

const char* ufile_path(const char* name) {
    build_path(name, path_scratch, sizeof path_scratch);
    return path_scratch;
}

int uopen(const char* name, int flags, int record_size) {
    return open_file(name, flags, record_size, false);
}

int ucreat(const char* name, int flags, int record_size) {
    return open_file(name, flags, record_size, true);
}

int uread(int file, void* buffer, unsigned count) {
    FileSlot* slot = checked_slot(file, "uread");
    if (slot == nullptr) return -1;
    return pc::dos_read(slot->handle, buffer, count);
}

int uwrite(int file, const void* buffer, unsigned count) {
    FileSlot* slot = checked_slot(file, "uwrite");
    if (slot == nullptr) return -1;
    return pc::dos_write(slot->handle, buffer, count);
}

int32_t useek(int file, int32_t offset, int origin) {
    FileSlot* slot = checked_slot(file, "useek");
    if (slot == nullptr) return -1;
    int32_t position = pc::dos_seek(slot->handle, offset, origin);
    if (position < 0) {
        uerror();
        return -1;
    }
    return position;
}

void ufile_set_time(int file, int64_t seconds) {
    if (file < 0 || file >= slot_count || file_table[file].handle < 0 || seconds <= 0) return;
    pc::dos_set_file_time(file_table[file].handle, seconds);
}

int64_t ufile_time(int file) {
    if (file < 0 || file >= slot_count || file_table[file].handle < 0) return -1;
    return pc::dos_file_time(file_table[file].handle);
}

void uclose(int file) {
    FileSlot* slot = checked_slot(file, "uclose");
    if (slot == nullptr) return;
    // The slot is free afterwards whatever happens, an Abort included.
    struct Release {
        FileSlot* slot;
        ~Release() { free_slot(*slot); }
    } release{slot};
    if (slot->header_records != 0 && slot->header_dirty != 0) {
        if (pc::dos_seek(slot->handle, 0, 0) < 0) {
            report_operation = "useek";
            uerror();
            report_operation = "uclose";
        } else {
            write_header(*slot);  // a short write goes unreported
        }
    }
    if (pc::dos_close(slot->handle) != 0) uerror();
}

int udelete(const char* name) {
    char path[SCRATCH_SIZE];
    if (!build_path(name, path, sizeof path)) return -1;
    return pc::dos_delete(path) == 0 ? 0 : -1;
}

int ufile_errno() { return pc::dos_errno(); }

void ureport(const char* name, const char* operation, int error) {
    error_text = system_error(error);
    if (error_text == nullptr) error_text = "Disk may be full";
    report_name = name != nullptr ? name : "";
    report_operation = operation;
    uerror();
}

void uerror() {
    if (error_text == nullptr) error_text = fetch_system_error();
    if (error_text == nullptr) error_text = "???";
    char report[REPORT_SIZE];
    format_string(report, "Error: %s, file: %s (%s)", error_text, report_name, report_operation);
    notice_wait(report);
    error_text = nullptr;
}
