// The ZMODEM receiver's steps, and the Output both machines write to.
#include <cstring>

#include "transfer/zmodem.h"

namespace zmodem {

void Output::header(const Header& h, bool hex, bool crc32, bool escape_all) {
    if (count + HEADER_ROOM > SIZE) return;  // never: a step writes at most three headers
    count += hex ? encode_hex_header(h, bytes + count)
                 : encode_binary_header(h, crc32, escape_all, bytes + count);
}

void Output::text(const char* t) {
    for (; *t != '\0' && count < SIZE; ++t) bytes[count++] = static_cast<uint8_t>(*t);
}

namespace {

// A decimal (or, with base 8, octal) number at `at` of the ZFILE data, -1 when none.
int64_t number_at(const uint8_t* data, int count, int& at, int base) {
    while (at < count && data[at] == ' ') ++at;
    int64_t value = -1;
    for (; at < count && data[at] >= '0' && data[at] < '0' + base; ++at) {
        const int64_t next = (value < 0 ? 0 : value) * base + (data[at] - '0');
        if (next > (int64_t{1} << 40)) return -1;  // no file of ours is that long
        value = next;
    }
    return value;
}

constexpr uint8_t RINIT_FLAGS = CANFDX | CANOVIO | CANFC32;

}  // namespace

void Receiver::start(Output& out) { send_header(out, flags_header(ZRINIT, RINIT_FLAGS)); }

void Receiver::ask_position(Output& out) {
    send_header(out, position_header(ZRPOS, static_cast<uint32_t>(tally_.done)));
    reader_.expect_header();
    state_ = State::data;
}

// A bad event: asked again where the file stands, or ZRINIT before any file.
End Receiver::error(Output& out) {
    if (++tally_.errors >= ERROR_LIMIT) return End::too_many_errors;
    if (state_ == State::file)
        start(out);
    else if (state_ != State::finishing)
        ask_position(out);
    return End::going_on;
}

// A header that changes nothing: a flood of them ends the exchange.
End Receiver::noise(Output& out) {
    (void)out;
    return ++noise_ >= NOISE_LIMIT ? End::too_many_errors : End::going_on;
}

End Receiver::timeout(Output& out) {
    if (state_ == State::finishing) return End::complete;
    return error(out);
}

End Receiver::feed(const uint8_t* bytes, int count, int& taken, Output& out) {
    if (state_ == State::finishing) {
        // The sender's "OO" (the rest of its ZFIN header before it is skipped); the batch
        // has ended either way, at the latest when the wait for it passes.
        for (taken = 0; taken < count;)
            if (bytes[taken++] == 'O' && ++finish_bytes_ == 2) return End::complete;
        return End::going_on;
    }
    switch (reader_.feed(bytes, count, taken)) {
    case Event::none:
        return End::going_on;
    case Event::cancel:
        return End::cancelled;
    case Event::header:
        return on_header(out);
    case Event::data:
        return on_data(out);
    case Event::bad_header:
    case Event::bad_data:
        return error(out);
    case Event::garbage:
        // A sender still streaming what it sent before our ZRPOS reached it: asked again,
        // counted apart, as it is no sign of a bad line.
        if (++garbage_runs_ >= GARBAGE_RUN_LIMIT) return End::too_many_errors;
        if (state_ == State::file)
            start(out);
        else
            ask_position(out);
        return End::going_on;
    }
    return End::going_on;
}

End Receiver::on_header(Output& out) {
    const Header& h = reader_.header;
    switch (h.type) {
    case ZRQINIT:
        if (state_ != State::file) return noise(out);
        start(out);
        return noise(out);
    case ZSINIT:
    case ZFILE:
        pending_ = h.type;
        reader_.expect_data();
        return End::going_on;
    case ZDATA:
        if (state_ == State::file) return noise(out);
        // A sender that went back further than we asked (answering an older ZRPOS of ours)
        // sends what we hold again: those bytes are skipped. Data past ours would leave a gap.
        if (h.position() > static_cast<uint32_t>(tally_.done)) return error(out);
        skip_ = tally_.done - h.position();
        reader_.expect_data();
        pending_ = ZDATA;
        state_ = State::in_data;
        return End::going_on;
    case ZEOF:
        // Only at our own offset: one sent before our ZRPOS reached the sender is ignored.
        if (state_ == State::file || h.position() != static_cast<uint32_t>(tally_.done))
            return noise(out);
        if (!files_.end_file(true)) return End::write_failed;
        file_open_ = false;
        ++tally_.files;
        state_ = State::file;
        noise_ = 0;
        tally_.errors = 0;
        start(out);
        return End::going_on;
    case ZFIN:
        if (file_open_) return noise(out);
        send_header(out, flags_header(ZFIN, 0));
        state_ = State::finishing;
        return End::going_on;
    case ZABORT:
    case ZFERR:
    case ZCAN:
        return End::cancelled;
    case ZFREECNT:
        send_header(out, position_header(ZACK, 0));
        return noise(out);
    default:
        return noise(out);  // ZCOMMAND among them: never run
    }
}

End Receiver::on_data(Output& out) {
    if (pending_ == ZSINIT) {
        // The sender's escape wishes and attention string: our headers are hex, which needs
        // no escape, so an acknowledgement is all.
        send_header(out, position_header(ZACK, 0));
        return End::going_on;
    }
    if (pending_ == ZFILE) return on_file_info(out);
    if (pending_ != ZDATA || state_ != State::in_data) return error(out);
    const int held = skip_ < reader_.data_count ? static_cast<int>(skip_) : reader_.data_count;
    skip_ -= held;
    const uint8_t* data = reader_.data + held;
    const int count = reader_.data_count - held;
    if (tally_.total >= 0 && tally_.done + count > tally_.total) {
        const int64_t room = tally_.total - tally_.done;
        if (room > 0 && !files_.write(data, static_cast<int>(room))) return End::write_failed;
        if (room > 0) tally_.done = tally_.total;
        return End::over_size;
    }
    if (count > 0 && !files_.write(data, count)) return End::write_failed;
    tally_.done += count;
    tally_.errors = 0;
    noise_ = 0;
    garbage_runs_ = 0;
    const uint8_t end = reader_.data_end;
    if (end == ZCRCW || end == ZCRCQ)
        send_header(out, position_header(ZACK, static_cast<uint32_t>(tally_.done)));
    if (end == ZCRCW || end == ZCRCE) state_ = State::data;
    return End::going_on;
}

End Receiver::on_file_info(Output& out) {
    if (file_open_) {
        // The sender did not hear our ZRPOS: the same offer again.
        ask_position(out);
        return noise(out);
    }
    const uint8_t* data = reader_.data;
    const int count = reader_.data_count;
    int name_length = 0;
    while (name_length < count && data[name_length] != 0) ++name_length;
    int at = name_length + 1;
    const int64_t size = at < count ? number_at(data, count, at, 10) : -1;
    const int64_t time = size >= 0 && at < count ? number_at(data, count, at, 8) : -1;
    const bool resume = reader_.header.bytes[ZF0] == ZCRESUM;
    int64_t offset = 0;
    const int shown_length = name_length < NAME_LIMIT ? name_length : NAME_LIMIT;
    if (!files_.begin_file(data, shown_length, size, resume, offset)) {
        send_header(out, flags_header(ZFERR, 0));
        return End::file_refused;
    }
    if (time > 0) files_.file_time(time);
    file_open_ = true;
    tally_.total = size;
    tally_.done = offset;
    tally_.started_at = offset;
    tally_.errors = 0;
    ask_position(out);
    return End::going_on;
}

}  // namespace zmodem
