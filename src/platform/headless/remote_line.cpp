// The scripted remote ends of the headless ports and the lines that read them.
#include "platform/headless/remote_line.h"

#include <algorithm>
#include <climits>
#include <deque>

#include "platform/machine.h"

namespace headless {
namespace {

// Plays the far end of two serial ports from a script held in memory, on the machine's simulated
// clock. A test queues bytes and carrier changes with due times; the line object made for a port
// hands them over once the clock reaches them, and records what the program writes. Nothing here
// moves the clock: the machine asks for the next event time and advances to it. Lines hold only a
// reference, so the script and the record outlive any one line.
struct ScheduledByte {
    int64_t at_ms;
    uint8_t byte;
};
struct CarrierChange {
    int64_t at_ms;
    bool on;
};

class ScriptedRemote : public Remote {
public:
    void send(std::string_view bytes) override { send_at(now(), bytes); }

    void send_at(int64_t at_ms, std::string_view bytes) override {
        // Bytes keep their order: a byte is never due before the one scripted ahead of it.
        for (char c : bytes) {
            // With a byte queued for 500, one sent for 200 is also due at 500. next_due looks only
            // at the front, so it relies on this order.
            int64_t at = incoming_.empty() ? at_ms : std::max(at_ms, incoming_.back().at_ms);
            incoming_.push_back({at, static_cast<uint8_t>(c)});
        }
    }

    void set_carrier(bool on, int64_t at_ms) override {
        // A change for now or earlier skips the queue; changes already scheduled stay there and
        // still take effect later.
        if (at_ms < 0 || at_ms <= now()) {
            carrier_ = on;
            return;
        }
        // upper_bound puts a change after others of the same time, so the last one scripted wins.
        auto pos = std::upper_bound(carrier_changes_.begin(), carrier_changes_.end(), at_ms,
                                    [](int64_t t, const CarrierChange& c) { return t < c.at_ms; });
        carrier_changes_.insert(pos, {at_ms, on});
    }

    const std::vector<SentByte>& sent() const override { return sent_; }
    std::string sent_bytes() const override {
        std::string text;
        for (const auto& s : sent_) text.push_back(static_cast<char>(s.byte));
        return text;
    }
    void clear_sent() override { sent_.clear(); }
    bool dtr() const override { return dtr_; }
    std::vector<std::pair<int64_t, bool>> dtr_changes() const override { return dtr_changes_; }
    unsigned bits_per_second() const override { return bits_per_second_; }

    // -- The line's side.
    void take_sent(uint8_t byte) {
        int64_t at = now();
        sent_.push_back({at, byte});
        // The byte is recorded first, so the callback finds it in sent(), and a reply it sends is
        // due at once.
        if (on_byte) on_byte(byte, at);
    }
    bool next_due(uint8_t* byte) {
        if (incoming_.empty() || incoming_.front().at_ms > now()) return false;
        *byte = incoming_.front().byte;
        incoming_.pop_front();
        return true;
    }
    bool carrier() {
        apply_carrier_changes();
        return carrier_;
    }
    void set_dtr(bool raised) {
        // Only real changes are logged; lowering DTR when it is already low leaves no entry.
        if (raised == dtr_) return;
        dtr_ = raised;
        dtr_changes_.push_back({now(), raised});
    }
    void set_bits_per_second(unsigned bps) { bits_per_second_ = bps; }
    // Returns INT64_MAX when nothing lies ahead. At 100, with bytes due at 50 and 130 and a
    // carrier change at 120, the result is 120.
    int64_t next_event_ms() {
        apply_carrier_changes();
        int64_t t = now();
        int64_t next = INT64_MAX;
        // Events already due are moved (or wait behind a full ring buffer) at the idle point;
        // only those still ahead are worth advancing the clock to.
        for (const auto& b : incoming_) {
            if (b.at_ms > t) {
                next = b.at_ms;
                break;
            }
        }
        if (!carrier_changes_.empty()) next = std::min(next, carrier_changes_.front().at_ms);
        return next;
    }
    // Clears in place, so references from remote() stay valid.
    void reset() {
        incoming_.clear();
        carrier_changes_.clear();
        carrier_ = false;
        sent_.clear();
        dtr_ = false;
        dtr_changes_.clear();
        bits_per_second_ = 0;
        on_byte = nullptr;
        echoes = false;
    }

private:
    // now_ms reads the clock without counting as an idle point, so asking the time here never
    // advances it.
    static int64_t now() { return pc::machine().now_ms(); }
    void apply_carrier_changes() {
        int64_t t = now();
        // Catches up in order: on at 100 and off at 200, first looked at by 250, leaves the
        // carrier off.
        while (!carrier_changes_.empty() && carrier_changes_.front().at_ms <= t) {
            carrier_ = carrier_changes_.front().on;
            carrier_changes_.erase(carrier_changes_.begin());
        }
    }

    std::deque<ScheduledByte> incoming_;
    std::vector<CarrierChange> carrier_changes_;
    bool carrier_ = false;
    std::vector<SentByte> sent_;
    bool dtr_ = false;
    std::vector<std::pair<int64_t, bool>> dtr_changes_;
    unsigned bits_per_second_ = 0;
};

ScriptedRemote remotes[2];

// Any port other than 2 gets the first remote.
ScriptedRemote& remote_of(int port) { return remotes[port == 2 ? 1 : 0]; }

class RemoteLine : public pc::Line {
public:
    explicit RemoteLine(ScriptedRemote& remote) : remote_(remote) {}
    size_t write(const uint8_t* data, size_t length) override {
        // on_byte runs for each byte before the next is taken.
        for (size_t i = 0; i < length; ++i) remote_.take_sent(data[i]);
        return length;
    }
    bool output_backed_up() override { return false; }
    size_t read(uint8_t* buffer, size_t maximum) override {
        size_t n = 0;
        while (n < maximum && remote_.next_due(&buffer[n])) ++n;
        // May be 0; bytes beyond maximum stay queued for the next read.
        return n;
    }
    void set_speed(unsigned bits_per_second) override {
        remote_.set_bits_per_second(bits_per_second);
    }
    void set_dtr(bool raised) override { remote_.set_dtr(raised); }
    bool carrier() override { return remote_.carrier(); }
    bool far_end_echoes() override { return remote_.echoes; }
    int poll_fds(struct pollfd*, int) override { return 0; }
    void serve(const struct pollfd*, int) override {}
    int64_t next_event_ms() override { return remote_.next_event_ms(); }

private:
    ScriptedRemote& remote_;
};

}  // namespace

Remote& remote(int port) { return remote_of(port); }

std::unique_ptr<pc::Line> make_remote_line(int port) {
    return std::make_unique<RemoteLine>(remote_of(port));
}

void reset_remotes() {
    for (auto& r : remotes) r.reset();
}

}  // namespace headless
