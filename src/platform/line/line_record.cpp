// The capture file and the line trace.
#include "platform/line/line_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/line/line.h"
#include "platform/line/line_status.h"

namespace pc::line_record {
namespace {

constexpr size_t PATH_SHOWN = 96;      // of a path in a problem text
constexpr size_t TRACE_BUFFER = 8192;  // the trace is written in pieces of at most this
constexpr size_t BYTES_PER_ROW = 16;
constexpr size_t PIECE = 256;       // bytes of a run (or characters of a note) in one slot
constexpr size_t SLOTS = 256;       // pieces waiting for the writer
constexpr size_t FINAL_ROOM = 160;  // kept below the cap for the line that says it stopped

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
char first_problem[REASON_SIZE + PATH_SHOWN] = {};

bool open_append(Record& record, const char* path, std::string& reason) {
    struct stat info {};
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
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "is not a regular file";
        ::close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (record.fd >= 0) ::close(record.fd);
    record.fd = fd;
    std::snprintf(record.path, sizeof record.path, "%s", path);
    record.on.store(true, std::memory_order_release);
    return true;
}

// The record stops for the rest of the run; what it already holds stays.
void stop(Record& record, int error) {
    record.on.store(false, std::memory_order_release);
    ::close(record.fd);
    record.fd = -1;
    char text[REASON_SIZE + PATH_SHOWN];
    std::snprintf(text, sizeof text, "%s stopped: %s: %s", record.name, record.path,
                  std::strerror(error));
    {
        std::lock_guard<std::mutex> lock(problem_mutex);
        if (first_problem[0] == '\0')
            std::snprintf(first_problem, sizeof first_problem, "%s", text);
    }
    if (&record == &capture_file) {
        char shown[REASON_SIZE];
        std::snprintf(shown, sizeof shown, "capture stopped: %s", std::strerror(error));
        line_status::post_record(shown);
    }
}

bool write_all(Record& record, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(record.fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop(record, n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// "2026-12-25 13:45:01.123 COM1 " at the start of `out`; returns its length. The writer's
// alone: the local time of the last second is kept, as entries come many to a second.
size_t stamp(char* out, size_t size, const struct timespec& at, int port) {
    static time_t stamped_second = -1;
    static struct tm local {};
    if (at.tv_sec != stamped_second) {
        localtime_r(&at.tv_sec, &local);
        stamped_second = at.tv_sec;
    }
    int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03ld COM%d ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, at.tv_nsec / 1000000L, port == 2 ? 2 : 1);
    return n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0;
}

// The most one row of the dump takes: indent, an offset of up to 16 digits, the hex, the text.
constexpr size_t ROW_SIZE = 4 + 16 + 2 + BYTES_PER_ROW * 3 + 1 + BYTES_PER_ROW + 1;
// The most the first line of an entry takes: the stamp, then a note or "received" and a count.
constexpr size_t HEAD_SIZE = 48 + PIECE + 1;

// One row of the dump into `out` (room for ROW_SIZE): offset, up to 16 bytes in hex, the same
// as printable text.
size_t dump_row(char* out, size_t offset, const uint8_t* bytes, size_t count) {
    static const char HEX[] = "0123456789abcdef";
    int head = std::snprintf(out, ROW_SIZE, "    %04zx  ", offset);
    size_t n = head > 0 ? static_cast<size_t>(head) : 0;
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

// ---- The trace's queue and its writer -----------------------------------------------------
//
// Whoever serves a line (the main flow or the line keeper, under the hardware lock) only
// copies what crosses it into a slot, with the time; the writer thread formats the slots and
// writes them, so neither the file nor the local time is ever waited for under that lock. A
// full queue holds the server back until the writer has freed a slot.

enum class PieceKind : uint8_t { sent, received, note };

// A piece of an entry: up to PIECE bytes of a run (the first piece opens the entry), or a note.
struct Piece {
    struct timespec at;
    PieceKind kind;
    uint8_t port;
    uint16_t length;  // of data
    size_t offset;    // of this piece in its run
    size_t total;     // the run's length
    uint8_t data[PIECE];
};

struct TraceQueue {
    std::mutex mutex;
    std::condition_variable ready;    // pieces to write, or the writer to end
    std::condition_variable room;     // a slot free, or the trace stopped
    std::condition_variable drained;  // nothing left to write
    Piece slots[SLOTS];
    size_t head = 0;
    size_t queued = 0;  // slots from head on, given back once written
    bool ending = false;
    std::thread writer;
};
TraceQueue queue;

std::atomic<uint64_t> trace_max{DEFAULT_TRACE_MAX};
uint64_t trace_size = 0;  // the trace file's size: the writer's once it runs
char out_buffer[TRACE_BUFFER];
size_t out_length = 0;

// At the cap: the line that says so, when it fits, and the trace stops for the rest of the run.
void stop_at_cap(int port) {
    const uint64_t max = trace_max.load(std::memory_order_relaxed);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[FINAL_ROOM];
    size_t n = stamp(line, sizeof line, now, port);
    int more = std::snprintf(line + n, sizeof line - n,
                             "trace stopped: VIRURI_TRACE_MAX of %llu bytes reached\n",
                             static_cast<unsigned long long>(max));
    n = more > 0 ? std::min(n + static_cast<size_t>(more), sizeof line - 1) : n;
    if (trace_size + n <= max && !write_all(trace_file, line, n)) return;
    trace_file.on.store(false, std::memory_order_release);
    ::close(trace_file.fd);
    trace_file.fd = -1;
    char text[REASON_SIZE + PATH_SHOWN];
    std::snprintf(text, sizeof text, "trace stopped: %s: VIRURI_TRACE_MAX of %llu bytes reached",
                  trace_file.path, static_cast<unsigned long long>(max));
    std::lock_guard<std::mutex> lock(problem_mutex);
    if (first_problem[0] == '\0') std::snprintf(first_problem, sizeof first_problem, "%s", text);
}

// Writes what the buffer holds, or at the cap its whole lines that still fit and then the line
// that says so. False once the trace has stopped.
bool write_out(int port) {
    const uint64_t max = trace_max.load(std::memory_order_relaxed);
    const uint64_t room = max > trace_size + FINAL_ROOM ? max - trace_size - FINAL_ROOM : 0;
    size_t length = out_length;
    const bool capped = length > room;
    if (capped) {
        length = static_cast<size_t>(room);
        while (length > 0 && out_buffer[length - 1] != '\n') --length;
    }
    if (length > 0 && !write_all(trace_file, out_buffer, length)) return false;
    trace_size += length;
    out_length = 0;
    if (capped) stop_at_cap(port);
    return !capped;
}

// Makes room for `size` more bytes in the buffer, writing out what it holds if need be.
bool room_for(size_t size, int port) {
    return out_length + size <= sizeof out_buffer || write_out(port);
}

// Formats one piece into the buffer. False once the trace has stopped.
bool put_piece(const Piece& piece) {
    if (piece.kind == PieceKind::note || piece.offset == 0) {
        if (!room_for(HEAD_SIZE, piece.port)) return false;
        char* out = out_buffer + out_length;
        const size_t size = sizeof out_buffer - out_length;
        size_t n = stamp(out, size, piece.at, piece.port);
        int more =
            piece.kind == PieceKind::note
                ? std::snprintf(out + n, size - n, "%.*s\n", static_cast<int>(piece.length),
                                reinterpret_cast<const char*>(piece.data))
                : std::snprintf(out + n, size - n, "%s %zu\n",
                                piece.kind == PieceKind::sent ? "sent" : "received", piece.total);
        if (more > 0) n = std::min(n + static_cast<size_t>(more), size - 1);
        out_length += n;
    }
    if (piece.kind == PieceKind::note) return true;
    for (size_t at = 0; at < piece.length; at += BYTES_PER_ROW) {
        if (!room_for(ROW_SIZE, piece.port)) return false;
        const size_t row = std::min(piece.length - at, BYTES_PER_ROW);
        out_length += dump_row(out_buffer + out_length, piece.offset + at, piece.data + at, row);
    }
    return true;
}

// The writer thread: every piece queued so far, formatted and written, a batch at a time.
void write_trace() {
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.ready.wait(lock, [] { return queue.queued > 0 || queue.ending; });
        if (queue.queued == 0) return;  // ending, with everything written
        const size_t first = queue.head;
        const size_t taken = queue.queued;
        lock.unlock();  // the slots taken stay the writer's until they are given back
        bool on = tracing();
        int port = 1;
        for (size_t i = 0; on && i < taken; ++i) {
            const Piece& piece = queue.slots[(first + i) % SLOTS];
            port = piece.port;
            on = put_piece(piece);
        }
        if (on && out_length > 0) write_out(port);
        out_length = 0;
        lock.lock();
        queue.head = (first + taken) % SLOTS;
        queue.queued -= taken;
        if (!tracing()) {  // stopped: what still waits is dropped
            queue.head = (queue.head + queue.queued) % SLOTS;
            queue.queued = 0;
        }
        queue.room.notify_all();
        if (queue.queued == 0) queue.drained.notify_all();
    }
}

bool start_writer(std::string& reason) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.writer.joinable()) return true;
    queue.ending = false;
    try {
        queue.writer = std::thread(write_trace);
    } catch (const std::system_error& error) {
        reason = std::string("no thread to write it: ") + error.what();
        return false;
    }
    return true;
}

// Ends the writer once it has written everything queued.
void stop_writer() {
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.writer.joinable()) return;
        queue.ending = true;
    }
    queue.ready.notify_all();
    queue.writer.join();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.ending = false;
    queue.head = queue.queued = 0;
}

// Waits until every piece queued so far is in the file (or dropped by a stopped trace).
void flush_trace() {
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.drained.wait(lock, [] { return queue.queued == 0 || !queue.writer.joinable(); });
}

// With no writer left: the trace stops, and a server that waits for a free slot goes on.
void release_servers() {
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        trace_file.on.store(false, std::memory_order_release);
    }
    queue.room.notify_all();
}

// At the end of the process the writer writes what waits, and then ends.
struct WriterAtExit {
    ~WriterAtExit() {
        stop_writer();
        release_servers();
    }
} writer_at_exit;

// One entry: its pieces queued in a row, each as soon as a slot is free.
void enqueue(PieceKind kind, int port, const uint8_t* data, size_t count) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> entry(trace_mutex);
    size_t offset = 0;
    do {
        const size_t length = std::min(count - offset, PIECE);
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.room.wait(lock, [] { return queue.queued < SLOTS || !tracing(); });
        if (!tracing()) return;
        Piece& piece = queue.slots[(queue.head + queue.queued) % SLOTS];
        piece.at = now;
        piece.kind = kind;
        piece.port = static_cast<uint8_t>(port == 2 ? 2 : 1);
        piece.length = static_cast<uint16_t>(length);
        piece.offset = offset;
        piece.total = count;
        if (length > 0) std::memcpy(piece.data, data + offset, length);
        ++queue.queued;
        lock.unlock();
        queue.ready.notify_one();
        offset += length;
    } while (offset < count);
}

// A line between the UART and what stands behind it that traces what it carries.
class TracedLine : public Line {
public:
    TracedLine(std::unique_ptr<Line> inner, int port) : inner_(std::move(inner)), port_(port) {}
    size_t write(const uint8_t* data, size_t length) override {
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
    bool far_end_echoes() override { return inner_->far_end_echoes(); }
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
    stop_writer();  // a trace opened before has been written to its end
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (!open_append(trace_file, path, reason)) return false;
    struct stat info {};
    trace_size = fstat(trace_file.fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (start_writer(reason)) return true;
    trace_file.on.store(false, std::memory_order_release);
    ::close(trace_file.fd);
    trace_file.fd = -1;
    return false;
}

void set_trace_max(uint64_t bytes) { trace_max.store(bytes, std::memory_order_relaxed); }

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
    enqueue(sent ? PieceKind::sent : PieceKind::received, port, bytes, count);
}

void trace_note(int port, const char* text) {
    if (!tracing()) return;
    enqueue(PieceKind::note, port, reinterpret_cast<const uint8_t*>(text),
            strnlen(text, PIECE - 1));
}

void flush() { flush_trace(); }

std::unique_ptr<Line> traced(std::unique_ptr<Line> line, int port) {
    if (!line || !tracing()) return line;
    return std::make_unique<TracedLine>(std::move(line), port);
}

bool problem(char* out, size_t size) {
    if (size == 0) return false;
    flush_trace();  // a trace that stops at its cap says so once it is written
    std::lock_guard<std::mutex> lock(problem_mutex);
    std::snprintf(out, size, "%s", first_problem);
    return out[0] != '\0';
}

void reset() {
    stop_writer();
    release_servers();
    for (Record* record : {&capture_file, &trace_file}) {
        std::lock_guard<std::mutex> lock(trace_mutex);
        record->on.store(false, std::memory_order_release);
        if (record->fd >= 0) ::close(record->fd);
        record->fd = -1;
    }
    trace_max.store(DEFAULT_TRACE_MAX, std::memory_order_relaxed);
    trace_size = 0;
    std::lock_guard<std::mutex> lock(problem_mutex);
    first_problem[0] = '\0';
    line_status::post_record("");
}

}  // namespace pc::line_record
