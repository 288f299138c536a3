// The capture file and the line trace.
#include "platform/line_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/line.h"
#include "platform/line_status.h"

namespace pc::line_record {
namespace {

constexpr size_t PATH_SHOWN = 96;      // of a path in a problem text
constexpr size_t TRACE_BUFFER = 8192;  // one entry is written in pieces of at most this
constexpr size_t BYTES_PER_ROW = 16;

// `on` is the flag other threads test before using the record; `fd` and `path` are filled in
// before it goes up, and `fd` is -1 whenever no file is open.
struct Record {
    const char* name;  // "capture", "trace"
    int fd = -1;
    std::atomic<bool> on{false};
    char path[PATH_SHOWN] = {};
};

Record capture_file{"capture"};
Record trace_file{"trace"};
std::mutex trace_mutex;  // one trace entry at a time
std::mutex problem_mutex;
// Empty means no problem yet. Guarded by problem_mutex, and only the first failure is kept, so a
// later one cannot hide it.
char first_problem[REASON_SIZE + PATH_SHOWN] = {};

// Every refusal returns before `record` is touched, so a failed open leaves a record that was
// already running as it was.
bool open_append(Record& record, const char* path, std::string& reason) {
    struct stat info {};
    // Looking before opening keeps a directory or device from being opened at all. A path that
    // does not exist fails stat and goes on to be created.
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
        return false;
    }
    // O_NONBLOCK: a FIFO without a reader must not hang the start; it is refused below.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        reason = errno == EISDIR ? "is a directory" : std::strerror(errno);
        return false;
    }
    // The path may have come to name something else since the stat above, so the check is repeated
    // on the descriptor itself.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "is not a regular file";
        ::close(fd);
        return false;
    }
    // Non-blocking mode was wanted for the open alone; write_all treats EAGAIN as a failure that
    // ends the record.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (record.fd >= 0) ::close(record.fd);
    record.fd = fd;
    std::snprintf(record.path, sizeof record.path, "%s", path);
    // Comes last: the release store pairs with the acquire load in tracing() and capture(), so
    // whoever sees the flag up also sees the new descriptor.
    record.on.store(true, std::memory_order_release);
    return true;
}

// The record stops for the rest of the run; what it already holds stays.
void stop(Record& record, int error) {
    // The flag goes down before the descriptor is closed, because the system may give the same
    // number to the next file opened.
    record.on.store(false, std::memory_order_release);
    ::close(record.fd);
    record.fd = -1;
    char text[REASON_SIZE + PATH_SHOWN];
    // `error` was taken from errno by the caller before the close above, which could have changed
    // it.
    std::snprintf(text, sizeof text, "%s stopped: %s: %s", record.name, record.path,
                  std::strerror(error));
    {
        std::lock_guard<std::mutex> lock(problem_mutex);
        if (first_problem[0] == '\0')
            std::snprintf(first_problem, sizeof first_problem, "%s", text);
    }
    // Only the capture is announced on the status line; a stopped trace is found through
    // problem().
    if (&record == &capture_file) {
        char shown[REASON_SIZE];
        std::snprintf(shown, sizeof shown, "capture stopped: %s", std::strerror(error));
        line_status::post_record(shown);
    }
}

// A short write continues with the remainder and an interrupted one is retried. On false the
// record has already been stopped and closed, so the caller must not write to it again.
bool write_all(Record& record, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(record.fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            stop(record, n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// "2026-12-25 13:45:01.123 COM1 " at the start of `out`; returns its length.
size_t stamp(char* out, size_t size, int port) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    // Nanoseconds are cut, not rounded, to milliseconds: 123999999 gives 123. Any port other than
    // 2 is shown as COM1.
    int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03ld COM%d ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, now.tv_nsec / 1000000L, port == 2 ? 2 : 1);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The most one row of the dump takes: indent, an offset of up to 16 digits, the hex, the text.
constexpr size_t ROW_SIZE = 4 + 16 + 2 + BYTES_PER_ROW * 3 + 1 + BYTES_PER_ROW + 1;

// One row of the dump into `out` (room for ROW_SIZE): offset, up to 16 bytes in hex, the same
// as printable text.
size_t dump_row(char* out, size_t offset, const uint8_t* bytes, size_t count) {
    static const char HEX[] = "0123456789abcdef";
    int head = std::snprintf(out, ROW_SIZE, "    %04zx  ", offset);
    size_t n = head > 0 ? static_cast<size_t>(head) : 0;
    // Missing bytes still take three blanks each, so the text column lines up: a last row of 4
    // bytes gets 12 * 3 = 36 blanks.
    for (size_t i = 0; i < BYTES_PER_ROW; ++i) {
        out[n++] = i < count ? HEX[bytes[i] >> 4] : ' ';
        out[n++] = i < count ? HEX[bytes[i] & 15] : ' ';
        out[n++] = ' ';
    }
    out[n++] = ' ';
    for (size_t i = 0; i < count; ++i) out[n++] = bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.';
    out[n++] = '\n';
    return n;
}

// A line between the UART and what stands behind it that traces what it carries.
class TracedLine : public Line {
public:
    TracedLine(std::unique_ptr<Line> inner, int port) : inner_(std::move(inner)), port_(port) {}
    size_t write(const uint8_t* data, size_t length) override {
        // Only what the inner line took is traced; bytes it refused while backed up are traced
        // when they are offered again and taken.
        size_t taken = inner_->write(data, length);
        if (taken > 0) trace_bytes(port_, true, data, taken);
        return taken;
    }
    bool output_backed_up() override { return inner_->output_backed_up(); }
    size_t read(uint8_t* buffer, size_t maximum) override {
        size_t got = inner_->read(buffer, maximum);
        if (got > 0) trace_bytes(port_, false, buffer, got);
        return got;
    }
    void set_speed(unsigned bits_per_second) override { inner_->set_speed(bits_per_second); }
    void set_dtr(bool raised) override { inner_->set_dtr(raised); }
    bool carrier() override { return inner_->carrier(); }
    int poll_fds(struct pollfd* fds, int maximum) override {
        return inner_->poll_fds(fds, maximum);
    }
    void serve(const struct pollfd* ready, int count) override { inner_->serve(ready, count); }
    int64_t next_event_ms() override { return inner_->next_event_ms(); }

private:
    std::unique_ptr<Line> inner_;
    int port_;
};

}  // namespace

bool open_capture(const char* path, std::string& reason) {
    if (!open_append(capture_file, path, reason)) return false;
    line_status::post_record("capture on");
    return true;
}

bool open_trace(const char* path, std::string& reason) {
    // trace_bytes and trace_note write under this mutex, so the descriptor cannot be replaced in
    // the middle of an entry.
    std::lock_guard<std::mutex> lock(trace_mutex);
    return open_append(trace_file, path, reason);
}

// A capture file that is no longer in any directory (it, or its directory, was deleted)
// would take the bytes and lose them at its close: the capture stops instead.
void capture(const uint8_t* bytes, size_t count) {
    if (count == 0 || !capture_file.on.load(std::memory_order_acquire)) return;
    struct stat info {};
    if (fstat(capture_file.fd, &info) != 0) {
        stop(capture_file, errno);
        return;
    }
    if (info.st_nlink == 0) {
        stop(capture_file, ENOENT);
        return;
    }
    write_all(capture_file, bytes, count);
}

bool tracing() { return trace_file.on.load(std::memory_order_acquire); }

void trace_bytes(int port, bool sent, const uint8_t* bytes, size_t count) {
    if (!tracing()) return;
    std::lock_guard<std::mutex> lock(trace_mutex);
    // Asked again under the mutex: another thread's failed write may have stopped the trace while
    // this one waited.
    if (!tracing()) return;
    char buffer[TRACE_BUFFER];
    size_t n = stamp(buffer, sizeof buffer, port);
    n += static_cast<size_t>(std::snprintf(buffer + n, sizeof buffer - n, "%s %zu\n",
                                           sent ? "sent" : "received", count));
    for (size_t offset = 0; offset < count; offset += BYTES_PER_ROW) {
        // Flushes while a full row of 88 characters might no longer fit. The mutex stays held
        // across the pieces, so a long entry is not mixed with another.
        if (n + ROW_SIZE > sizeof buffer) {
            if (!write_all(trace_file, buffer, n)) return;
            n = 0;
        }
        // The last row takes what is left: 20 bytes give a row of 16 at offset 0000 and one of 4
        // at 0010.
        size_t row = count - offset < BYTES_PER_ROW ? count - offset : BYTES_PER_ROW;
        n += dump_row(buffer + n, offset, bytes + offset, row);
    }
    write_all(trace_file, buffer, n);
}

void trace_note(int port, const char* text) {
    if (!tracing()) return;
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (!tracing()) return;
    char buffer[64 + line_status::TEXT_SIZE * 2];
    size_t n = stamp(buffer, sizeof buffer, port);
    int more = std::snprintf(buffer + n, sizeof buffer - n, "%s\n", text);
    // snprintf returns the length it wanted, not what it stored, so a text that was cut must be
    // clamped to what the buffer holds.
    if (more > 0) n = std::min(n + static_cast<size_t>(more), sizeof buffer - 1);
    write_all(trace_file, buffer, n);
}

std::unique_ptr<Line> traced(std::unique_ptr<Line> line, int port) {
    // Decided once, when the line is wrapped: the trace must be open before the line is made, or
    // the line passes through untraced.
    if (!line || !tracing()) return line;
    return std::make_unique<TracedLine>(std::move(line), port);
}

bool problem(char* out, size_t size) {
    if (size == 0) return false;
    std::lock_guard<std::mutex> lock(problem_mutex);
    std::snprintf(out, size, "%s", first_problem);
    return out[0] != '\0';
}

void reset() {
    for (Record* record : {&capture_file, &trace_file}) {
        // Released at the end of each round, before problem_mutex is taken below. A failing trace
        // write takes the two in the order trace, then problem.
        std::lock_guard<std::mutex> lock(trace_mutex);
        record->on.store(false, std::memory_order_release);
        if (record->fd >= 0) ::close(record->fd);
        record->fd = -1;
    }
    std::lock_guard<std::mutex> lock(problem_mutex);
    first_problem[0] = '\0';
    line_status::post_record("");
}

}  // namespace pc::line_record
