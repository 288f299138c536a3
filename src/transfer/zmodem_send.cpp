// The ZMODEM sender's steps.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "transfer/zmodem.h"

namespace zmodem {

void Sender::start(Output& out) {
    out.text("rz\r");  // starts the receiver of a shell on the far end
    out.header(flags_header(ZRQINIT, 0), true, false, false);
}

void Sender::send_file_info(Output& out) {
    // The name, NUL, the size in decimal and (when known) the time of the last change in
    // octal seconds since 1970, NUL. The rest of the fields (mode, serial, files and bytes
    // left) are optional and left out.
    char name[128];
    const int name_length = format_string(name, "%s", name_);
    char size[40];
    const int size_length =
        time_ > 0 && time_ <= 0xFFFFFFFF
            ? format_string(size, "%ld %lo", static_cast<long>(size_), static_cast<uint32_t>(time_))
            : format_string(size, "%ld", static_cast<long>(size_));
    uint8_t data[sizeof name + sizeof size + 2];
    std::memcpy(data, name, static_cast<size_t>(name_length));
    data[name_length] = 0;
    std::memcpy(data + name_length + 1, size, static_cast<size_t>(size_length));
    const int count = name_length + size_length + 2;
    data[count - 1] = 0;
    send_header(out, flags_header(ZFILE, 0));
    out.count += encode_subpacket(data, count, ZCRCW, crc32_, escape_all_, out.bytes + out.count);
    reader_.expect_header();
    state_ = State::file;
}

End Sender::timeout(Output& out) {
    if (++tally_.errors >= ERROR_LIMIT)
        return state_ == State::init ? End::not_responding : End::too_many_errors;
    switch (state_) {
    case State::init:
        out.header(flags_header(ZRQINIT, 0), true, false, false);
        break;
    case State::file:
        send_file_info(out);
        break;
    case State::ack:
        return reposition(static_cast<uint32_t>(tally_.done), out);
    case State::window:
        return reposition(static_cast<uint32_t>(acked_), out);
    case State::eof:
        send_header(out, position_header(ZEOF, static_cast<uint32_t>(size_)));
        break;
    case State::fin:
        // The file was acknowledged: a lost ZFIN answer does not undo that.
        if (tally_.errors >= 3) return End::complete;
        out.header(flags_header(ZFIN, 0), true, false, false);
        break;
    case State::stream:
        break;
    }
    return End::going_on;
}

End Sender::feed(const uint8_t* bytes, int count, int& taken, Output& out) {
    switch (reader_.feed(bytes, count, taken)) {
    case Event::header:
        return on_header(out);
    case Event::cancel:
        return End::cancelled;
    default:
        return End::going_on;  // a receiver sends headers only; anything else is noise
    }
}

End Sender::reposition(uint32_t position, Output& out) {
    (void)out;
    if (position > size_) return End::bad_offset;
    // The same request again before much of the new stream can have reached the receiver:
    // it asked again for the old stream still on its way, and starting over once more would
    // only put more of it on the line.
    if (static_cast<int64_t>(position) == last_asked_ && state_ == State::stream &&
        sent_since_ < REPEAT_DISTANCE)
        return End::going_on;
    if (static_cast<int64_t>(position) == last_asked_) {
        // The receiver asks again after each run of the old stream it skips: no error while
        // the old stream can account for the repeats.
        if (++repeats_ * REPEAT_GAP > on_its_way_ && ++tally_.errors >= ERROR_LIMIT)
            return End::too_many_errors;
    } else {
        tally_.errors = 0;
        repeats_ = 0;
        on_its_way_ = offset_ > position ? offset_ - position : 0;
    }
    // After the first request of the file, a ZRPOS means bytes lost: what follows goes in
    // the recovery window, so that a repeat costs no more than that.
    if (state_ != State::file && !wait_each_)
        window_ = full_window_ == 0 ? RECOVERY_WINDOW : std::min(RECOVERY_WINDOW, full_window_);
    last_asked_ = position;
    sent_since_ = 0;
    offset_ = position;
    acked_ = position;
    tally_.done = position;
    if (block_ > SMALLEST_BLOCK && state_ == State::stream) block_ /= 2;
    clean_ = 0;
    need_header_ = true;
    state_ = State::stream;
    return End::going_on;
}

// A ZACK moved the stream on: a recovery window doubles, back to the full one at its end.
void Sender::widen_window() {
    if (window_ == full_window_) return;
    window_ *= 2;
    if (window_ >= FREE_WINDOW || (full_window_ != 0 && window_ >= full_window_))
        window_ = full_window_;
}

End Sender::on_header(Output& out) {
    const Header& h = reader_.header;
    switch (h.type) {
    case ZRINIT:
        // In the file state a ZRINIT is most often the answer to a second ZRQINIT, sent
        // before the offer went: the offer is repeated only at a time-out.
        if (state_ == State::init) {
            const uint8_t flags = h.bytes[ZF0];
            crc32_ = (flags & CANFC32) != 0;
            escape_all_ = (flags & ESCCTL) != 0;
            const int buffer = h.bytes[ZP0] | h.bytes[ZP1] << 8;  // 0: no limit
            wait_each_ = (flags & CANFDX) == 0;
            full_window_ = wait_each_ ? 0 : buffer;
            window_ = full_window_;
            tally_.total = size_;
            tally_.errors = 0;
            send_file_info(out);
        } else if (state_ == State::eof) {
            ++tally_.files;
            tally_.done = size_;
            tally_.errors = 0;
            out.header(flags_header(ZFIN, 0), true, false, false);
            state_ = State::fin;
        }
        return End::going_on;
    case ZRPOS:
        if (state_ == State::init || state_ == State::fin) return End::going_on;
        if (state_ == State::file) tally_.started_at = h.position();
        return reposition(h.position(), out);
    case ZACK:
        if (state_ == State::ack && h.position() == static_cast<uint32_t>(offset_)) {
            tally_.done = offset_;
            tally_.errors = 0;
            state_ = State::stream;
        } else if ((state_ == State::stream || state_ == State::window) &&
                   h.position() <= static_cast<uint32_t>(offset_) && h.position() > acked_) {
            // The receiver holds the data up to here: the window moves on.
            acked_ = h.position();
            tally_.errors = 0;
            widen_window();
            if (window_ == 0 || offset_ - acked_ < window_) state_ = State::stream;
        }
        return End::going_on;
    case ZCHALLENGE:
        send_header(out, [&] {
            Header echo = h;
            echo.type = ZACK;
            return echo;
        }());
        return End::going_on;
    case ZFIN:
        if (state_ != State::fin) return End::going_on;
        out.text("OO");
        return End::complete;
    case ZSKIP:
        return End::skipped;
    case ZABORT:
    case ZFERR:
    case ZCAN:
        return End::cancelled;
    default:
        return End::going_on;
    }
}

End Sender::produce(Output& out) {
    if (state_ != State::stream) return End::going_on;
    if (need_header_) {
        send_header(out, position_header(ZDATA, static_cast<uint32_t>(offset_)));
        need_header_ = false;
    }
    int want = block_;
    if (window_ != 0 && want > window_) want = window_;
    const int got = files_.read_at(offset_, data_, want);
    if (got < 0) return End::read_failed;
    const bool last = offset_ + got >= size_ || got < want;
    const uint8_t end = last ? ZCRCE : wait_each_ ? ZCRCW : window_ != 0 ? ZCRCQ : ZCRCG;
    out.count += encode_subpacket(data_, got, end, crc32_, escape_all_, out.bytes + out.count);
    offset_ += got;
    sent_since_ += got;
    if (!wait_each_) tally_.done = offset_;
    if (++clean_ >= CLEAN_TO_GROW && block_ < MAX_SUBPACKET) {
        block_ *= 2;
        clean_ = 0;
    }
    if (last) {
        send_header(out, position_header(ZEOF, static_cast<uint32_t>(offset_)));
        state_ = State::eof;
        tally_.errors = 0;
    } else if (end == ZCRCW) {
        need_header_ = true;
        state_ = State::ack;
    } else if (window_ != 0 && offset_ - acked_ >= window_) {
        state_ = State::window;  // the receiver's buffer is full: wait for its ZACK
    }
    return End::going_on;
}

}  // namespace zmodem
