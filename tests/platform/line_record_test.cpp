// The capture file and the line trace: what opens, what a failed write does, and the shape of
// a trace entry.
#include "platform/line/line_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_files.h"
#include "platform/line/line_status.h"
#include "temp_dir.h"

namespace {

namespace record = pc::line_record;

class LineRecord : public ::testing::Test {
protected:
    void SetUp() override {
        record::reset();
        pc::line_status::reset();
    }
    void TearDown() override {
        record::reset();
        pc::line_status::reset();
    }
    std::string row() {
        char text[128];
        pc::line_status::format_row(text, sizeof text);
        return text;
    }
    TempDir dir{"record"};
    std::string path(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(LineRecord, OnlyARegularFileOpens) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;  // nullptr: opens
    } cases[] = {
        {path("new.cap"), nullptr},
        {dir.path().string(), "is a directory"},
        {fifo, "is not a regular file"},  // never waits for a reader
        {"/dev/full", "is not a regular file"},
        {path("missing/dir/x"), "No such file or directory"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A file without write permission (root may write it anyway, as the system lets it).
    const std::string read_only = path("read-only.cap");
    write_host(read_only, "");
    chmod(read_only.c_str(), 0444);
    if (geteuid() != 0) all.push_back({read_only, "Permission denied"});
    for (const Case& c : all) {
        std::string reason;
        bool opened = record::open_capture(c.path.c_str(), reason);
        EXPECT_EQ(opened, c.reason == nullptr) << c.path << ": " << reason;
        if (c.reason != nullptr) {
            EXPECT_EQ(reason, c.reason) << c.path;
        }
        record::reset();
    }
}

TEST_F(LineRecord, CaptureAppendsAndTheRowSaysSo) {
    write_host(path("call.cap"), "kept\n");
    std::string reason;
    ASSERT_TRUE(record::open_capture(path("call.cap").c_str(), reason));
    EXPECT_EQ(row(), "capture on");
    record::capture(reinterpret_cast<const uint8_t*>("\x00\xff\x1b[m"), 5);
    EXPECT_EQ(read_host(path("call.cap")), std::string("kept\n\x00\xff\x1b[m", 10));
    pc::line_status::post_line(1, "virtual modem");
    EXPECT_EQ(row(), "COM1 virtual modem  - 8N1  DTR off  CD off  capture on");
}

// A file that can grow no more (the file size limit stands in for a full disk: both make
// write fail on a regular file) stops the capture with its reason, keeps what it holds, and
// nothing else notices.
TEST_F(LineRecord, FailedWriteStopsTheCaptureWithItsReason) {
    std::string reason;
    ASSERT_TRUE(record::open_capture(path("full.cap").c_str(), reason));
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    record::capture(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    record::capture(reinterpret_cast<const uint8_t*>("more"), 4);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(read_host(path("full.cap")), "0123456789");
    EXPECT_EQ(row(), "capture stopped: File too large");
    char problem[256];
    ASSERT_TRUE(record::problem(problem, sizeof problem));
    EXPECT_EQ(std::string(problem), "capture stopped: " + path("full.cap") + ": File too large");
    record::capture(reinterpret_cast<const uint8_t*>("later"), 5);  // stopped for good
    EXPECT_EQ(read_host(path("full.cap")), "0123456789");
}

// The capture's directory removed in the middle of a call: the next bytes would go to a file
// no one can read again, so the capture stops and the row says why.
TEST_F(LineRecord, CaptureStopsWhenItsDirectoryGoesAway) {
    const std::filesystem::path sub = dir.path() / "calls";
    std::filesystem::create_directory(sub);
    const std::string file = (sub / "call.cap").string();
    std::string reason;
    ASSERT_TRUE(record::open_capture(file.c_str(), reason));
    record::capture(reinterpret_cast<const uint8_t*>("before"), 6);
    EXPECT_EQ(read_host(file), "before");
    std::filesystem::remove_all(sub);
    record::capture(reinterpret_cast<const uint8_t*>("after"), 5);
    EXPECT_EQ(row(), "capture stopped: No such file or directory");
    char problem[256];
    ASSERT_TRUE(record::problem(problem, sizeof problem));
    EXPECT_EQ(std::string(problem), "capture stopped: " + file + ": No such file or directory");
}

TEST_F(LineRecord, TraceEntriesHaveStampHexAndText) {
    EXPECT_FALSE(record::tracing());
    std::string reason;
    ASSERT_TRUE(record::open_trace(path("line.trace").c_str(), reason));
    EXPECT_TRUE(record::tracing());
    const std::string sent = "ATD127.0.0.1:2323\r";
    record::trace_bytes(1, true, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    record::trace_bytes(2, false, reinterpret_cast<const uint8_t*>("\x1b[0m\xb0"), 5);
    pc::line_status::post_result(1, "CONNECT 1200", false);
    record::flush();
    const std::string trace = read_host(path("line.trace"));

    // "YYYY-MM-DD HH:MM:SS.mmm " then the rest.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        lines.push_back(trace.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << trace;
    for (int entry : {0, 3, 5}) {
        ASSERT_GE(lines[entry].size(), 24u);
        EXPECT_EQ(lines[entry][4], '-');
        EXPECT_EQ(lines[entry][10], ' ');
        EXPECT_EQ(lines[entry][19], '.');
    }
    EXPECT_EQ(lines[0].substr(24), "COM1 sent 18");
    EXPECT_EQ(lines[1],
              "    0000  41 54 44 31 32 37 2e 30 2e 30 2e 31 3a 32 33 32  ATD127.0.0.1:232");
    EXPECT_EQ(lines[2], "    0010  33 0d" + std::string(14 * 3, ' ') + "  3.");
    EXPECT_EQ(lines[3].substr(24), "COM2 received 5");
    EXPECT_EQ(lines[4], "    0000  1b 5b 30 6d b0" + std::string(11 * 3, ' ') + "  .[0m.");
    EXPECT_EQ(lines[5].substr(24), "COM1 CONNECT 1200");
}

// The lines of a text, without their ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The dump row of `count` bytes at `offset`, as the trace writes it.
std::string expected_row(size_t offset, const uint8_t* bytes, size_t count) {
    char head[32];
    std::snprintf(head, sizeof head, "    %04zx  ", offset);
    std::string row = head;
    for (size_t i = 0; i < 16; ++i) {
        char hex[4] = "   ";
        if (i < count) std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        row += hex;
    }
    row += ' ';
    for (size_t i = 0; i < count; ++i)
        row += bytes[i] >= 32 && bytes[i] < 127 ? char(bytes[i]) : '.';
    return row;
}

// Runs longer than the writer's buffer, and longer than everything its queue holds at once,
// come out whole: one first line with the run's length, then every row in order.
TEST_F(LineRecord, LongRunsAreTracedWholeInOrder) {
    for (size_t count : {2000u, 8192u / 16 * 16 + 5, 100000u}) {
        SCOPED_TRACE(count);
        record::reset();
        const std::string file = path("long.trace");
        std::remove(file.c_str());
        std::string reason;
        ASSERT_TRUE(record::open_trace(file.c_str(), reason)) << reason;
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        record::trace_bytes(2, false, bytes.data(), count);
        record::trace_note(2, "CD off");
        record::flush();
        const std::vector<std::string> lines = lines_of(read_host(file));
        const size_t rows = (count + 15) / 16;
        ASSERT_EQ(lines.size(), rows + 2);
        EXPECT_EQ(lines[0].substr(24), "COM2 received " + std::to_string(count));
        for (size_t r = 0; r < rows; ++r) {
            const size_t in_row = std::min<size_t>(16, count - r * 16);
            ASSERT_EQ(lines[1 + r], expected_row(r * 16, bytes.data() + r * 16, in_row)) << r;
        }
        EXPECT_EQ(lines.back().substr(24), "COM2 CD off");
    }
}

// The file grows to its cap at most, what it held before counted: the entries that fit, whole
// lines only, then a line saying that the trace stopped; nothing after it.
TEST_F(LineRecord, TraceStopsAtItsCapWithALastLine) {
    struct Case {
        size_t before;  // bytes in the file already
        uint64_t max;
    } cases[] = {{0, 4096}, {3000, 4096}, {0, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        record::reset();
        const std::string file = path("capped.trace");
        write_host(file, std::string(c.before, 'k'));
        record::set_trace_max(c.max);
        std::string reason;
        ASSERT_TRUE(record::open_trace(file.c_str(), reason)) << reason;
        const std::vector<uint8_t> bytes(1000, 'x');
        for (int i = 0; i < 200 && record::tracing(); ++i) {
            record::trace_bytes(1, true, bytes.data(), bytes.size());
            record::flush();
        }
        EXPECT_FALSE(record::tracing());
        const std::string text = read_host(file);
        EXPECT_LE(text.size(), c.max);
        EXPECT_GT(text.size(), c.max - 1000);  // it stopped near the cap, not long before
        EXPECT_EQ(text.substr(0, c.before), std::string(c.before, 'k'));
        const std::vector<std::string> lines = lines_of(text.substr(c.before));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(24), "COM1 trace stopped: VIRURI_TRACE_MAX of " +
                                               std::to_string(c.max) + " bytes reached");
        EXPECT_EQ(text.back(), '\n');
        for (size_t i = 0; i + 1 < lines.size(); ++i)  // whole entry lines and rows only
            EXPECT_TRUE(lines[i].substr(24) == "COM1 sent 1000" || lines[i].rfind("    0", 0) == 0)
                << lines[i];
        char problem[256];
        ASSERT_TRUE(record::problem(problem, sizeof problem));
        EXPECT_EQ(std::string(problem), "trace stopped: " + file + ": VIRURI_TRACE_MAX of " +
                                            std::to_string(c.max) + " bytes reached");
        record::trace_bytes(1, true, bytes.data(), bytes.size());  // stopped for good
        record::flush();
        EXPECT_EQ(read_host(file), text);
    }
}

}  // namespace
