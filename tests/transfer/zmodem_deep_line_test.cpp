// The ZMODEM sender on a line that holds much more than a subpacket: a TCP connection to a
// telnet host, say, where the socket buffers take the whole file at once and the receiver reads
// it long after. One byte lost on the way makes the receiver ask again (ZRPOS) and then skip
// what is still on its way, asking again after every run of garbage; the sender must get
// there without burying those repeats under more copies of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "transfer/zmodem.h"
#include "zmodem_memory_files.h"

namespace {

using namespace zmodem;
using zmodem_test::Bytes;
using zmodem_test::MemoryFiles;

// The sender writes while the line holds less than `depth` bytes; the receiver reads `rate`
// bytes a step; the answers come back at once. The byte at `lost_at` of everything the sender
// writes never arrives.
struct DeepLine {
    MemoryFiles sent, received;
    Sender sender;
    Receiver receiver{received};
    End sender_end = End::going_on, receiver_end = End::going_on;
    size_t depth;
    size_t rate;
    int64_t lost_at;
    int64_t written = 0;  // bytes the sender put on the line

    DeepLine(const Bytes& data, size_t depth_, size_t rate_, int64_t lost)
        : sender(sent, "data.bin", static_cast<int64_t>(data.size())),
          depth(depth_),
          rate(rate_),
          lost_at(lost) {
        sent.source = data;
    }

    void put(std::deque<uint8_t>& line, Output& out) {
        for (int i = 0; i < out.count; ++i, ++written)
            if (written != lost_at) line.push_back(out.bytes[i]);
        out.count = 0;
    }

    template <class Machine>
    End give(Machine& m, Output& out, const Bytes& bytes) {
        End end = End::going_on;
        for (int at = 0, n = static_cast<int>(bytes.size()); at < n && end == End::going_on;) {
            int taken = 0;
            end = m.feed(bytes.data() + at, n - at, taken, out);
            at += taken;
        }
        return end;
    }

    void run(int steps) {
        Output to_r, to_s;
        std::deque<uint8_t> line_r;
        sender.start(to_r);
        receiver.start(to_s);
        put(line_r, to_r);
        for (int step = 0; step < steps; ++step) {
            while (sender_end == End::going_on && sender.streaming() && line_r.size() < depth) {
                sender_end = sender.produce(to_r);
                put(line_r, to_r);
            }
            const size_t n = std::min(rate, line_r.size());
            const Bytes run(line_r.begin(), line_r.begin() + static_cast<std::ptrdiff_t>(n));
            line_r.erase(line_r.begin(), line_r.begin() + static_cast<std::ptrdiff_t>(n));
            if (receiver_end == End::going_on)
                receiver_end = n > 0 ? give(receiver, to_s, run) : receiver.timeout(to_s);
            const Bytes answers(to_s.bytes, to_s.bytes + to_s.count);
            to_s.count = 0;
            if (sender_end == End::going_on && !answers.empty())
                sender_end = give(sender, to_r, answers);
            else if (sender_end == End::going_on && n == 0 && !sender.streaming())
                sender_end = sender.timeout(to_r);
            put(line_r, to_r);
            if (sender_end != End::going_on && receiver_end != End::going_on) return;
        }
    }
};

Bytes random_file(size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

TEST(ZmodemDeepLine, OneLostByteIsResentAndTheCopiesStayFew) {
    constexpr size_t FILE_SIZE = 200000;
    const struct {
        size_t depth;  // what the line holds
        size_t rate;   // what the receiver reads a step
        int64_t lost;  // the byte of the sender's output lost
    } cases[] = {
        {size_t{1} << 20, 4096, 45000},    // the whole file on its way at once
        {size_t{1} << 20, 40000, 45000},   // a fast reader
        {size_t{1} << 20, 4096, 195000},   // lost near the end, after ZEOF has gone
        {size_t{64} << 10, 4096, 100000},  // a line of 64 KiB
        {size_t{1} << 20, 4096, -1},       // nothing lost
    };
    for (const auto& c : cases) {
        DeepLine line(random_file(FILE_SIZE, 11), c.depth, c.rate, c.lost);
        line.run(20000);
        EXPECT_EQ(line.sender_end, End::complete) << c.depth << " " << c.rate << " " << c.lost;
        EXPECT_EQ(line.receiver_end, End::complete) << c.depth << " " << c.rate << " " << c.lost;
        EXPECT_TRUE(line.received.complete);
        EXPECT_EQ(line.received.written, line.sent.source) << c.lost;
        // The file once, what was on the way at the loss once more, and little beside.
        EXPECT_LT(line.written, static_cast<int64_t>(FILE_SIZE * 9 / 4)) << c.lost;
    }
}

}  // namespace
