#include "fault_relay.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace fault_relay {
namespace {

constexpr int64_t BYTE_MS = 1;
constexpr int64_t NEVER = INT64_MAX / 4;
constexpr int COORDINATOR = -1;

struct Arrival {
    int64_t at_ms;
    uint8_t byte;
    uint8_t sent_as;    // the byte as the sender put it on the line
    bool protocol_eot;  // an EOT the sender sent as the end of the file
};

// Thrown inside a side when the run is stopped (time limit): unwinds its exchange.
struct Stopped {};

class Simulation;

// One side's link: what xmodem::send and xmodem::receive call.
class SideLink {
public:
    SideLink(Simulation& sim, int index) : sim_(sim), me_(index) {}
    void reset_input();
    void putc(uint8_t byte);
    int getc_wait(int seconds) { return getc_wait_ms(seconds * 1000); }
    int getc_wait_hundredths(int hundredths) { return getc_wait_ms(hundredths * 10); }
    long bits_per_second() { return 10000; }
    int getc_wait_ms(int64_t ms);
    void drain() {
        while (getc_wait(1) >= 0) {
        }
    }
    xmodem::Stop stop() { return xmodem::Stop::none; }
    void clear_line(int) {}
    void notice(const char*) {}
    void notice_wait(const char*) {}
    void far_end_speaks_crc() {}
    void show_message(int number, int kind);
    int write(const uint8_t* buffer, unsigned count) {
        file.append(reinterpret_cast<const char*>(buffer), count);
        return static_cast<int>(count);
    }
    int read(uint8_t* buffer, unsigned count) {
        const size_t n = std::min<size_t>(count, data.size() - read_position);
        std::memcpy(buffer, data.data() + read_position, n);
        read_position += n;
        return static_cast<int>(n);
    }

    std::string data;  // the file to send
    size_t read_position = 0;
    std::string file;  // the file received
    Arrival last_taken{};
    bool taken_any = false;

private:
    Simulation& sim_;
    int me_;
};

class Simulation {
public:
    Simulation(unsigned seed, const Line& line, const Modes& modes, int64_t limit)
        : random_(seed),
          faults_{line.to_receiver, line.to_sender},
          modes_(modes),
          limit_(limit),
          links_{{*this, 0}, {*this, 1}} {}

    // The sender waits for an answer: the check bytes of the frame it sent are all out.
    void sender_waits() {
        if (frame_left_ == 0) frame_check_ = false;
    }
    SideLink& link(int side) { return links_[side]; }

    // ---- Called by a side, which holds the baton.
    int64_t now(int me) const { return sides_[me].time; }

    // Waits until nothing can still arrive for `me` at or before its own time.
    void sync(int me) {
        const int other = 1 - me;
        while (!sides_[other].done && effective(other) < sides_[me].time) yield(me);
    }

    // Sleeps until `wake` or until a byte arrives, whichever is first.
    void block(int me, int64_t wake) {
        Side& s = sides_[me];
        const int other = 1 - me;
        if (sides_[other].done || effective(other) >= wake) {
            // Nothing the other side does can arrive before then: no need to hand over.
            s.time = std::max(s.time, wake);
            return;
        }
        s.blocked = true;
        s.deadline = wake;
        yield(me);
    }

    std::deque<Arrival>& inbox(int me) { return sides_[me].inbox; }

    void send(int me, uint8_t byte) {
        Side& s = sides_[me];
        Side& o = sides_[1 - me];
        // The side hands the byte over once the wire has taken the one before; a delay on the
        // line holds what follows on the line, not the side.
        s.time = std::max(s.time, wire_free_[me] - BYTE_MS);
        wire_free_[me] = std::max(s.time, wire_free_[me]) + BYTE_MS;
        int64_t at = std::max(wire_free_[me], line_free_[me]);
        bool protocol_eot = false;
        bool in_frame = false;
        if (me == 0) {  // the sender: tell its frames from the end of the file
            if (frame_check_) {
                // The check at the end of the frame: a sum or a CRC, sent after the data and
                // before the sender waits for the answer.
                in_frame = true;
            } else if (frame_left_ == 0) {
                if (byte == xmodem::SOH || byte == xmodem::STX) {
                    frame_size_ =
                        byte == xmodem::STX ? xmodem::LONG_BLOCK_SIZE : xmodem::BLOCK_SIZE;
                    frame_length_ = frame_size_ + 2;
                    frame_left_ = frame_length_;
                    // A new number moves past the data of the frame before it.
                    size_t offset = 0;
                    if (!frames_.empty()) offset = frames_.back().offset;
                    frames_.push_back({-1, offset, std::string(), 0});
                    in_frame = true;
                } else if (byte == xmodem::EOT) {
                    protocol_eot = true;
                }
            } else {
                Run::Frame& f = frames_.back();
                const int position = frame_length_ - frame_left_;
                if (position == 0) {
                    f.number = byte;
                    if (frames_.size() > 1 && frames_[frames_.size() - 2].number != byte)
                        f.offset += frames_[frames_.size() - 2].data.size();
                }
                if (position >= 2 && position < 2 + frame_size_)
                    f.data.push_back(static_cast<char>(byte));
                if (--frame_left_ == 0) frame_check_ = true;
                in_frame = true;
            }
        }
        auto deliver = [&](uint8_t b, int64_t t) {
            o.inbox.push_back({t, b, byte, protocol_eot});
            if (o.blocked) o.deadline = std::min(o.deadline, t);
        };
        auto touched = [&]() {
            ++fault_count_;
            if (in_frame) ++frames_.back().faults;
        };
        const Faults& faults = faults_[me];
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        const double r = chance(random_);
        uint8_t b = byte;
        if (byte == faults.rewrite_from && rewritten_[me] < faults.rewrite_count) {
            ++rewritten_[me];
            touched();
            b = faults.rewrite_to;
            deliver(b, at);
            line_free_[me] = at;
            return;
        }
        double edge = faults.drop;
        if (r < edge) {
            touched();
            return;
        }
        if (r < (edge += faults.corrupt)) {
            touched();
            if (random_() % 2 == 0) {
                b = static_cast<uint8_t>(b ^ (1u << (random_() % 8)));
            } else {
                b = static_cast<uint8_t>(b ^ (1 + random_() % 255));
            }
        } else if (r < (edge += faults.duplicate)) {
            touched();
            deliver(b, at);
            at += BYTE_MS;
        } else if (r < (edge += faults.delay)) {
            touched();
            at += 1 + static_cast<int64_t>(random_() % static_cast<unsigned>(faults.max_delay_ms));
        }
        deliver(b, at);
        line_free_[me] = at;
    }

    void message(int number) { messages_.push_back(number); }

    // ---- The coordinator.
    Run run(const std::string& data) {
        links_[0].data = data;
        Run result;
        std::thread sender([&] {
            take_baton(0);
            try {
                result.sender = xmodem::send(links_[0], modes_.sender);
            } catch (const Stopped&) {
            }
            finish(0);
        });
        std::thread receiver([&] {
            take_baton(1);
            try {
                result.receiver = xmodem::receive(links_[1], modes_.receiver);
            } catch (const Stopped&) {
            }
            finish(1);
        });
        // The receiver starts first, as the user at the far end would.
        for (;;) {
            int next = -1;
            int64_t best = NEVER;
            for (int i : {1, 0}) {
                if (sides_[i].done) continue;
                const int64_t t = effective(i);
                if (t < best) {
                    best = t;
                    next = i;
                }
            }
            if (next < 0) break;
            Side& s = sides_[next];
            if (best > limit_) {
                result.stalled = true;
                stopping_ = true;
            }
            if (s.blocked) {
                s.time = std::max(s.time, best);
                s.blocked = false;
            }
            pass(next);
        }
        sender.join();
        receiver.join();
        result.received = links_[1].file;
        result.messages = messages_;
        result.faults = fault_count_;
        result.end_ms = std::max(sides_[0].time, sides_[1].time);
        result.frames = frames_;
        if (links_[1].taken_any)
            result.end_byte =
                links_[1].last_taken.protocol_eot ? EndByte::sender_eot : EndByte::other;
        return result;
    }

private:
    struct Side {
        int64_t time = 0;
        bool blocked = false;
        int64_t deadline = 0;  // while blocked: when it wakes
        bool done = false;
        std::deque<Arrival> inbox;
    };

    int64_t effective(int i) const {
        return sides_[i].blocked ? sides_[i].deadline : sides_[i].time;
    }

    void take_baton(int me) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return baton_ == me; });
        if (stopping_) throw Stopped{};
    }
    // Gives the baton back to the coordinator and waits for it again.
    void yield(int me) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            baton_ = COORDINATOR;
        }
        changed_.notify_all();
        take_baton(me);
    }
    void finish(int me) {
        std::lock_guard<std::mutex> lock(mutex_);
        sides_[me].done = true;
        sides_[me].blocked = false;
        baton_ = COORDINATOR;
        changed_.notify_all();
    }
    void pass(int side) {
        std::unique_lock<std::mutex> lock(mutex_);
        baton_ = side;
        changed_.notify_all();
        changed_.wait(lock, [&] { return baton_ == COORDINATOR; });
    }

    std::mt19937 random_;
    Faults faults_[2];  // by the side that sends: 0 the sender, 1 the receiver
    int rewritten_[2] = {0, 0};
    Modes modes_;
    int64_t limit_;
    SideLink links_[2];
    Side sides_[2];
    int64_t wire_free_[2] = {0, 0};  // when each direction's wire takes the next byte
    int64_t line_free_[2] = {0, 0};  // the last arrival in each direction (order is kept)
    int frame_left_ = 0;
    int frame_length_ = 0;
    int frame_size_ = 0;
    bool frame_check_ = false;  // the sender's bytes are the check of its frame
    std::vector<Run::Frame> frames_;
    std::vector<int> messages_;
    int fault_count_ = 0;
    bool stopping_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    int baton_ = COORDINATOR;
};

void SideLink::reset_input() {
    sim_.sync(me_);
    auto& in = sim_.inbox(me_);
    while (!in.empty() && in.front().at_ms <= sim_.now(me_)) in.pop_front();
}

void SideLink::putc(uint8_t byte) { sim_.send(me_, byte); }

int SideLink::getc_wait_ms(int64_t ms) {
    if (me_ == 0) sim_.sender_waits();
    const int64_t deadline = sim_.now(me_) + ms;
    for (;;) {
        sim_.sync(me_);
        auto& in = sim_.inbox(me_);
        if (!in.empty() && in.front().at_ms <= sim_.now(me_)) {
            last_taken = in.front();
            taken_any = true;
            in.pop_front();
            return last_taken.byte;
        }
        if (sim_.now(me_) > deadline) return -1;
        const int64_t next = in.empty() ? deadline + 1 : std::min(in.front().at_ms, deadline + 1);
        sim_.block(me_, next);
    }
}

void SideLink::show_message(int number, int) { sim_.message(number); }

}  // namespace

Run run(const std::string& data, unsigned seed, const Line& line, const Modes& modes,
        int64_t time_limit_ms) {
    Simulation sim(seed, line, modes, time_limit_ms);
    return sim.run(data);
}

Verdict judge(const std::string& data, const Run& run) {
    const size_t size = xmodem::BLOCK_SIZE;
    std::string expected = data;
    expected.resize((data.size() + size - 1) / size * size, '\0');
    if (run.received == expected) return Verdict::exact;
    if (run.received.size() % size != 0 || run.received.size() > expected.size())
        return Verdict::defect;

    bool altered = false;
    for (size_t i = 0; i * size < run.received.size(); ++i) {
        const size_t at = i * size;
        const std::string got = run.received.substr(at, size);
        const std::string want = expected.substr(at, size);
        if (got == want) continue;
        // An altered block: it must have come from a frame holding this part of the file that
        // the line damaged and whose damage the check at its end did not see.
        bool explained = false;
        for (const Run::Frame& f : run.frames)
            if (f.offset <= at && at < f.offset + f.data.size() &&
                f.data.substr(at - f.offset, size) == want && f.faults > 0)
                explained = true;
        if (!explained) return Verdict::defect;
        altered = true;
    }
    if (run.received.size() < expected.size()) {
        if (run.end_byte != EndByte::other) return Verdict::defect;
        return Verdict::eot_blind_spot;
    }
    return altered ? Verdict::checksum_blind_spot : Verdict::defect;
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::exact:
        return "exact";
    case Verdict::eot_blind_spot:
        return "EOT blind spot";
    case Verdict::checksum_blind_spot:
        return "checksum blind spot";
    case Verdict::defect:
        return "defect";
    }
    return "?";
}

}  // namespace fault_relay
