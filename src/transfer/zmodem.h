// The ZMODEM exchange: a receiver and a sender, each a machine over the line's bytes and its
// time-outs, and the loop that runs one over a link.
//
// The receiver answers the sender's ZRQINIT with ZRINIT (full duplex, overlapped I/O, CRC-32,
// no buffer limit: the sender streams), takes each ZFILE's name and size, asks for the data
// with ZRPOS at the offset it holds (0, or where an interrupted file ends when the sender asks
// to resume), writes each subpacket whose CRC is good, and asks again with ZRPOS at the last
// good byte after a bad CRC, garbage or data at a wrong offset. A file is complete only at a
// ZEOF whose offset is the receiver's own; ZFIN ends the batch.
//
// The sender asks with ZRQINIT, offers the file with ZFILE (name and exact size), and
// streams ZCRCG subpackets from where ZRPOS asks, growing them to 8 KiB while the line is
// clean and halving them after each ZRPOS; a receiver with a buffer limit gets ZCRCQ
// subpackets, never more unacknowledged than its buffer holds, and one without full duplex
// ZCRCW subpackets, each answered before the next. ZEOF, and
// after the receiver's ZRINIT, ZFIN and "OO".
//
// A line may hold far more than a subpacket (socket buffers, a telnet host): when a ZRPOS
// comes, much of the old stream is still on its way, and the receiver skips it, asking again
// after each run of garbage. So the stream after a ZRPOS goes in ZCRCQ subpackets within a
// recovery window of RECOVERY_WINDOW bytes, doubled at each ZACK that moves it on, until it
// reaches FREE_WINDOW and the stream is free again (or the receiver's buffer, when it has one).
// A repeated ZRPOS costs no more than that window, and it counts as an error only once the
// repeats outnumber one for each REPEAT_GAP bytes of the old stream.
//
// Each machine writes what it sends into an Output, which the loop puts on the line after
// every step; the files are the caller's (Files). Everything runs on the caller's thread.
#pragma once

#include <cstdint>

#include "transfer/zmodem_frames.h"

namespace zmodem {

// How an exchange ended.
enum class End {
    going_on,
    complete,
    aborted,          // the abort key
    cancelled,        // the far end's cancel, ZABORT or ZFERR
    call_ended,       // carrier lost
    too_many_errors,  // ERROR_LIMIT bad events without progress
    not_responding,   // no answer at all
    file_refused,     // the file could not be made or opened
    write_failed,
    read_failed,
    skipped,     // the receiver skipped the file we offered
    bad_offset,  // the receiver asked for data past the end of the file
    over_size,   // the sender sent more than the size it announced
};

constexpr int ERROR_LIMIT = 10;  // bad events in a row
constexpr int NOISE_LIMIT = 50;  // headers that change nothing, in a row
// Runs of garbage (a sender streaming on past our ZRPOS) without good data between them: some
// 4 MiB, far more than any sender streams before it hears the ZRPOS.
constexpr int GARBAGE_RUN_LIMIT = 400;
constexpr int WAIT = 1000;           // hundredths of a second of a wait for the far end
constexpr int FINISH_WAIT = 100;     // hundredths of the wait for the "OO" after ZFIN
constexpr int FIRST_BLOCK = 1024;    // bytes of the sender's first subpackets
constexpr int SMALLEST_BLOCK = 256;  // the sender's subpackets never shrink below this
constexpr int CLEAN_TO_GROW = 4;     // clean subpackets before the next doubles
// A ZRPOS for the position the stream last started from is taken again only once this much
// of the new stream has gone: until then it answers the old stream, still on its way.
constexpr int64_t REPEAT_DISTANCE = 64 * 1024;
constexpr int RECOVERY_WINDOW = 1024;     // bytes unacknowledged at most just after a ZRPOS
constexpr int FREE_WINDOW = 1024 * 1024;  // a recovery window this large ends the recovery
// A receiver asks again at most once for each this many bytes of garbage it skips.
constexpr int64_t REPEAT_GAP = 2048;
constexpr int NAME_LIMIT = 1024;  // bytes of a ZFILE name taken (the rest ignored)

// Room for a step's output: a subpacket and two headers, or a cancel.
struct Output {
    static constexpr int SIZE = subpacket_room(MAX_SUBPACKET) + 3 * HEADER_ROOM + CANCEL_SIZE;
    uint8_t bytes[SIZE];
    int count = 0;
    void header(const Header& h, bool hex, bool crc32, bool escape_all);
    void text(const char* t);
};

// The files of an exchange.
class Files {
public:
    virtual ~Files() = default;
    // The sender offers a file: its name (any bytes), its size (-1: not told) and whether it
    // asks to resume. False when the file cannot be made (the reason is the caller's to
    // tell); else `offset` is where the data starts (0, or the end of the part received).
    virtual bool begin_file(const uint8_t* name, int length, int64_t size, bool resume,
                            int64_t& offset) = 0;
    // The time of the offered file's last change (seconds since 1970), when the sender told it;
    // called after begin_file, for the file to keep once it is complete.
    virtual void file_time(int64_t) {}
    virtual bool write(const uint8_t* bytes, int count) = 0;
    // Ends the file; false when what was written did not all reach the disk.
    virtual bool end_file(bool complete) = 0;
    // The file to send: bytes from offset (a short count at the end), -1 on failure.
    virtual int read_at(int64_t offset, uint8_t* bytes, int count) = 0;
};

// What a machine tells of its progress and its end.
struct Tally {
    int64_t done = 0;        // bytes of the current file held (received or acknowledged)
    int64_t total = -1;      // its size, -1 when not known
    int64_t started_at = 0;  // where this run of the file started (resume point)
    int files = 0;           // files completed
    int errors = 0;          // bad events in a row
};

class Receiver {
public:
    explicit Receiver(Files& files) : files_(files) {}
    void start(Output& out);
    // Takes bytes up to the first event; `taken` is how many.
    End feed(const uint8_t* bytes, int count, int& taken, Output& out);
    End timeout(Output& out);
    int wait_hundredths() const { return state_ == State::finishing ? FINISH_WAIT : WAIT; }
    bool streaming() const { return false; }
    End produce(Output&) { return End::going_on; }
    const Tally& tally() const { return tally_; }
    bool in_file() const { return state_ == State::data || state_ == State::in_data; }

private:
    enum class State { file, data, in_data, finishing };
    End on_header(Output& out);
    End on_data(Output& out);
    End on_file_info(Output& out);
    End error(Output& out);
    End noise(Output& out);
    void ask_position(Output& out);
    void send_header(Output& out, const Header& h) { out.header(h, true, false, false); }

    Files& files_;
    Reader reader_;
    State state_ = State::file;
    uint8_t pending_ = 0;  // the header whose subpacket the reader is taking
    bool file_open_ = false;
    int noise_ = 0;
    int garbage_runs_ = 0;
    int64_t skip_ = 0;  // bytes of the current frame that we already hold  // runs of GARBAGE_LIMIT
                        // bytes without a header, since good data
    int finish_bytes_ = 0;
    Tally tally_;
};

class Sender {
public:
    // `time`: the file's last change in seconds since 1970, 0 or less when not known.
    Sender(Files& files, const char* name, int64_t size, int64_t time = 0)
        : files_(files), name_(name), size_(size), time_(time) {}
    void start(Output& out);
    End feed(const uint8_t* bytes, int count, int& taken, Output& out);
    End timeout(Output& out);
    int wait_hundredths() const { return WAIT; }
    // True while data can go without waiting for an answer.
    bool streaming() const { return state_ == State::stream; }
    End produce(Output& out);
    const Tally& tally() const { return tally_; }
    int block() const { return block_; }

private:
    enum class State { init, file, stream, ack, window, eof, fin };
    End on_header(Output& out);
    End reposition(uint32_t position, Output& out);
    void widen_window();
    void send_file_info(Output& out);
    void send_header(Output& out, const Header& h) { out.header(h, false, crc32_, escape_all_); }

    Files& files_;
    const char* name_;
    int64_t size_;
    int64_t time_;
    Reader reader_;
    State state_ = State::init;
    bool crc32_ = false;
    bool escape_all_ = false;
    bool wait_each_ = false;  // ZCRCW per subpacket, answered before the next
    int window_ = 0;          // ZCRCQ subpackets, at most this many bytes not acknowledged
    int full_window_ = 0;     // the receiver's buffer limit when no recovery is going on
    int block_ = FIRST_BLOCK;
    int clean_ = 0;
    bool need_header_ = true;
    int64_t offset_ = 0;       // the next byte to send
    int64_t last_asked_ = -1;  // the last position a ZRPOS asked for
    int64_t acked_ = 0;        // the receiver holds the file up to here (window)
    int64_t sent_since_ = 0;   // data bytes sent since the last reposition
    int64_t on_its_way_ = 0;   // data bytes past the position last asked for, sent before it
    int64_t repeats_ = 0;      // ZRPOS for that position since
    uint8_t data_[MAX_SUBPACKET];
    Tally tally_;
};

}  // namespace zmodem
