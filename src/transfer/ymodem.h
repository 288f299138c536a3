// The YMODEM batch exchange: XMODEM with CRC-16 and 1024-byte blocks, where each file starts
// with block 0 naming it (ymodem_header.h) and the batch ends with an empty block 0.
//
// The receiver asks for each block 0 with 'C', acknowledges it, and asks for the file's data
// with 'C' again; the data blocks, 1024 or 128 bytes in any mix, are numbered from 1 and
// taken exactly as the XMODEM receiver takes them (its steps are used here), EOT is
// acknowledged, and the next block 0 is asked for. Each file is cut to what was both sent
// and announced in block 0, so the zero or ^Z fill of its last block never reaches the disk
// (a block 0 without a length keeps every byte the blocks carried).
//
// The sender waits for 'C', sends block 0, waits for 'C' again and sends the file with the
// XMODEM sender's steps (1024-byte blocks, 128-byte ones for the tail), sends EOT until it
// is acknowledged, and after the next 'C' the empty block 0.
//
// Both run over an XMODEM link (xmodem.h) with, for the receiver, two more operations:
// begin_file(header) (false: the file cannot be made) and end_file(FileResult); and, on
// either side where the link has it, progress(done, total). The abort key sends the standard
// cancel (CAN eight times, then as many backspaces); two CANs in a row from the far end end
// the exchange as its cancel.
#pragma once

#include <cstdint>

#include "transfer/xmodem.h"
#include "transfer/xmodem_send.h"
#include "transfer/ymodem_header.h"

namespace ymodem {

constexpr uint8_t BACKSPACE = 0x08;
constexpr int CANCEL_BYTES = 8;
constexpr int HEADER_REQUESTS = 20;  // 'C's for the first block 0, CRC_REQUEST_WAIT apart
constexpr int64_t UNKNOWN = -1;

enum class BatchEnd {
    complete,
    aborted,
    cancelled,
    too_many_errors,
    write_failed,
    failed,
    other_protocol,  // the far end plainly speaks another protocol (link_runs.h)
};

// How one file of a batch ended: the bytes written, the bytes the sender's blocks carried,
// the length block 0 announced (UNKNOWN when none), and whether its EOT came.
struct FileResult {
    int64_t written = 0;
    int64_t sent = 0;
    int64_t announced = UNKNOWN;
    bool ended = false;
};

namespace steps {

template <class Link>
void put_cancel(Link& link) {
    for (int i = 0; i < CANCEL_BYTES; ++i) link.putc(xmodem::CAN);
    for (int i = 0; i < CANCEL_BYTES; ++i) link.putc(BACKSPACE);
}

template <class Link>
void report_progress(Link& link, int64_t done, int64_t total) {
    if constexpr (requires { link.progress(done, total); }) link.progress(done, total);
}

// The XMODEM steps' link for one file: everything goes to the exchange's link, but writes
// are cut to the announced length and counted, reads are counted, progress is shown in
// place of the block counts, and the XMODEM step's closing words are left to the batch.
//
// While sending (watch_cancel), two CANs in a row from the receiver are its cancel: the
// XMODEM steps then see it as the abort key, and the user is told who ended the transfer.
// The byte looked at after a single CAN is kept for the next read, so the steps see every
// byte the receiver sent (a ZMODEM greeting has a CAN in it).
template <class Link>
struct FileLink {
    Link& link;
    FileResult result;
    bool watch_cancel = false;
    bool far_cancel = false;
    int after_can = -1;  // the byte read after a single CAN, not yet given out

    void reset_input() {
        after_can = -1;
        link.reset_input();
    }
    void putc(uint8_t byte) { link.putc(byte); }
    void put(const uint8_t* bytes, int count) { xmodem::steps::put_bytes(link, bytes, count); }
    int take(uint8_t* buffer, int maximum) {
        if (after_can < 0 || maximum <= 0)
            return xmodem::steps::take_waiting(link, buffer, maximum);
        buffer[0] = static_cast<uint8_t>(after_can);
        after_can = -1;
        return 1 + xmodem::steps::take_waiting(link, buffer + 1, maximum - 1);
    }
    int getc_wait(int seconds) {
        if (const int kept = after_can; kept >= 0) {
            after_can = -1;
            return kept;
        }
        const int byte = link.getc_wait(seconds);
        if (watch_cancel && byte == xmodem::CAN) {
            const int next = link.getc_wait(1);
            if (next == xmodem::CAN)
                far_cancel = true;
            else
                after_can = next;
        }
        return byte;
    }
    int getc_wait_hundredths(int hundredths) {
        if (const int kept = after_can; kept >= 0) {
            after_can = -1;
            return kept;
        }
        return link.getc_wait_hundredths(hundredths);
    }
    void drain() {
        after_can = -1;
        link.drain();
    }
    xmodem::steps::Heard heard_before_request(int byte) {
        return xmodem::steps::heard_before_request(link, byte);
    }
    long bits_per_second() { return link.bits_per_second(); }
    bool abort_requested() { return far_cancel || link.abort_requested(); }
    // The receiver's cancel stops the XMODEM steps as the abort key would; the message is
    // then the far end's (show_message below).
    xmodem::Stop stop() { return far_cancel ? xmodem::Stop::abort_key : link.stop(); }
    void clear_line(int row) { link.clear_line(row); }
    void notice(const char*) {}
    void notice_wait(const char*) {}
    // The user's abort goes to the receiver as the standard cancel before the message waits;
    // the receiver's own cancel needs none.
    void show_message(int number, int kind) {
        if (watch_cancel && number == TEXT_TRANSFER_ABORTED) {
            if (far_cancel) {
                link.notice_wait("Cancelled by the far end. ");
                return;
            }
            put_cancel(link);
        }
        link.show_message(number, kind);
    }
    void far_end_speaks_crc() {}
    int write(const uint8_t* buffer, unsigned count) {
        result.sent += count;
        int64_t keep = count;
        if (result.announced != UNKNOWN && result.written + keep > result.announced)
            keep = result.announced > result.written ? result.announced - result.written : 0;
        if (keep > 0 && link.write(buffer, static_cast<unsigned>(keep)) != keep) return -1;
        result.written += keep;
        report_progress(link, result.written, result.announced);
        return static_cast<int>(count);
    }
    int read(uint8_t* buffer, unsigned count) {
        const int got = link.read(buffer, count);
        if (got > 0) result.sent += got;
        report_progress(link, result.sent, result.announced);
        return got;
    }
};

// The abort key or the call's end, checked before every wait: after the abort key the cancel
// goes out; either way the user is told.
template <class Link>
bool aborted(Link& link) {
    const xmodem::Stop stop = link.stop();
    if (stop == xmodem::Stop::none) return false;
    if (stop == xmodem::Stop::abort_key) put_cancel(link);
    xmodem::steps::tell_stopped(link, stop);
    return true;
}

// After a CAN: true when a second one follows at once (the far end's cancel).
template <class Link>
bool far_end_cancels(Link& link) {
    if (link.getc_wait(1) != xmodem::CAN) return false;
    link.notice_wait("Cancelled by the far end. ");
    return true;
}

// Waits for block 0 and reads it into `block`: asks with 'C' (after a damaged block with
// NAK), acknowledges it, and gives its header in `header`. An EOT here is the last file's
// again (its ACK was lost): acknowledged again. `requests` is how many 'C's may go unanswered.
template <class Link>
BatchEnd take_header(Link& link, uint8_t (&block)[xmodem::LONG_BLOCK_SIZE], FileHeader& header,
                     int requests) {
    int errors = 0;
    uint8_t ask = xmodem::WANT_CRC;
    for (int waits = 0; waits < requests && errors < xmodem::ERROR_LIMIT;) {
        if (aborted(link)) return BatchEnd::aborted;
        if (xmodem::steps::far_protocol_heard(link)) {
            put_cancel(link);
            return BatchEnd::other_protocol;
        }
        link.putc(ask);
        const int start = link.getc_wait(xmodem::CRC_REQUEST_WAIT);
        if (start < 0) {
            ++waits;
            continue;
        }
        if (start == xmodem::EOT) {
            link.putc(xmodem::ACK);
            continue;
        }
        if (start == xmodem::CAN && far_end_cancels(link)) return BatchEnd::cancelled;
        if (start != xmodem::SOH && start != xmodem::STX) {
            xmodem::steps::heard_noise(link, static_cast<uint8_t>(start));
            continue;
        }
        const int size = start == xmodem::STX ? xmodem::LONG_BLOCK_SIZE : xmodem::BLOCK_SIZE;
        const int number = link.getc_wait(1);
        const int complement = link.getc_wait(1);
        if (number == 1 && complement == 0xFE) xmodem::steps::heard_block_one(link, size > 128);
        if (number != 0 || complement != 0xFF ||
            !xmodem::steps::read_block(link, block, size, true)) {
            ++errors;
            link.drain();
            ask = xmodem::NAK;
            continue;
        }
        link.putc(xmodem::ACK);
        header = decode_header(block, static_cast<size_t>(size));
        return BatchEnd::complete;
    }
    put_cancel(link);
    link.show_message(TEXT_TOO_MANY_ERRORS, MSG_NOTICE_WAIT);
    return BatchEnd::too_many_errors;
}

// What one wait of a file's data ended with: going on, the file's end, or the batch's end.
enum class Step { going_on, file_ended, failed };

// One wait for a data block start and what follows it, over the file's link.
template <class Link>
Step take_data(FileLink<Link>& file, xmodem::steps::ReceiveState& state, int quiet, BatchEnd& end) {
    Link& link = file.link;
    const bool first = state.blocks_received == 0;
    const int start = link.getc_wait(first ? xmodem::CRC_REQUEST_WAIT : xmodem::START_WAIT);
    if (start == xmodem::SOH || start == xmodem::STX) {
        const auto block = xmodem::steps::take_block(file, state, start);
        if (block == xmodem::steps::Block::write_failed) {
            put_cancel(link);
            end = BatchEnd::write_failed;
            return Step::failed;
        }
        if (block == xmodem::steps::Block::out_of_phase) {
            put_cancel(link);
            end = BatchEnd::failed;
            return Step::failed;
        }
        if (block != xmodem::steps::Block::bad) return Step::going_on;
    } else if (start == xmodem::EOT && xmodem::steps::eot_stands_alone(link, quiet)) {
        link.putc(xmodem::ACK);
        file.result.ended = true;
        return Step::file_ended;
    } else if (start == xmodem::CAN && far_end_cancels(link)) {
        end = BatchEnd::cancelled;
        return Step::failed;
    } else if (start >= 0) {
        return Step::going_on;  // line noise before a block start
    }
    // A timeout, a damaged block or an EOT with more after it: asked for again, with 'C' while
    // no data block has come (the sender may still wait for the request after block 0).
    ++state.errors;
    link.drain();
    link.putc(state.blocks_received == 0 ? xmodem::WANT_CRC : xmodem::NAK);
    return Step::going_on;
}

// Takes one file's data after its block 0, into the link's file.
template <class Link>
BatchEnd take_file(Link& link, int64_t announced, FileResult& result) {
    FileLink<Link> file{link, {}};
    file.result.announced = announced;
    xmodem::steps::ReceiveState state;
    state.crc = true;
    const int quiet = xmodem::eot_quiet_hundredths(link.bits_per_second());
    BatchEnd end = BatchEnd::complete;
    link.putc(xmodem::WANT_CRC);
    Step step = Step::going_on;
    while (step == Step::going_on) {
        if (state.errors >= xmodem::ERROR_LIMIT) {
            put_cancel(link);
            link.show_message(TEXT_TOO_MANY_ERRORS, MSG_NOTICE_WAIT);
            end = BatchEnd::too_many_errors;
            break;
        }
        if (aborted(link)) {
            end = BatchEnd::aborted;
            break;
        }
        step = take_data(file, state, quiet, end);
    }
    result = file.result;
    return end;
}

}  // namespace steps

// Receives a batch: each file into what the link's begin_file makes for it, until the empty
// block 0. `files` counts the files begun.
template <class Link>
BatchEnd receive(Link& link, int& files) {
    files = 0;
    link.reset_input();
    link.clear_line(xmodem::FUNCTION_KEY_ROW);
    link.show_message(TEXT_RECEIVING, MSG_NOTICE);
    uint8_t block[xmodem::LONG_BLOCK_SIZE];
    for (;;) {
        FileHeader header;
        const int requests = files == 0 ? HEADER_REQUESTS : xmodem::ERROR_LIMIT;
        BatchEnd end = steps::take_header(link, block, header, requests);
        if (end != BatchEnd::complete) return end;
        if (header.name_length == 0) return BatchEnd::complete;
        if (!link.begin_file(header)) {
            steps::put_cancel(link);
            return BatchEnd::write_failed;
        }
        ++files;
        FileResult result;
        end = steps::take_file(link, header.length, result);
        link.end_file(result);
        if (end != BatchEnd::complete) return end;
    }
}

namespace steps {

// Block 0 for a file (an empty name: the end of the batch), sent after the receiver's 'C'.
template <class Link>
xmodem::SendEnd send_header(Link& link, xmodem::steps::SendState& state, const char* name,
                            int64_t length, int64_t time) {
    xmodem::SendEnd end = xmodem::steps::wait_for_request(link, xmodem::Mode::crc, state);
    if (end != xmodem::SendEnd::going_on) return end;
    state.block_number = 0;
    state.long_blocks = true;
    state.held =
        static_cast<int>(encode_header(name, length, time, state.buffer, sizeof state.buffer));
    int size = 0;
    end = xmodem::steps::send_block(link, xmodem::Mode::crc, state, size);
    if (end != xmodem::SendEnd::going_on) return end;
    xmodem::steps::block_acknowledged(link, xmodem::Mode::crc, state, size);
    return end;
}

// EOT until it is acknowledged (a NAK asks for it again).
template <class Link>
bool send_end_of_file(Link& link) {
    for (int sends = 0; sends < xmodem::EOT_SENDS; ++sends) {
        link.putc(xmodem::EOT);
        if (link.getc_wait(10) == xmodem::ACK) return true;
    }
    return false;
}

// The empty block 0 after the receiver's next request; a receiver that has left is waited
// for briefly, and a missing ACK changes nothing.
template <class Link>
void send_batch_end(Link& link, xmodem::steps::SendState& state) {
    for (int tries = 0; tries < 3; ++tries) {
        const int request = link.getc_wait(6);
        if (request != xmodem::WANT_CRC && request != xmodem::NAK) continue;
        state.crc = request == xmodem::WANT_CRC;
        state.block_number = 0;
        state.held = 0;
        std::memset(state.buffer, 0, sizeof state.buffer);
        xmodem::steps::put_block(link, state, xmodem::BLOCK_SIZE);
        if (link.getc_wait(6) == xmodem::ACK) return;
    }
}

}  // namespace steps

// Sends the link's file as a batch of one: block 0 with `name`, `length` and `time` (negative:
// not known), the data, EOT, and the empty block 0.
template <class Link>
xmodem::SendEnd send(Link& link, const char* name, int64_t length, int64_t time) {
    using xmodem::SendEnd;
    steps::FileLink<Link> file{link, {}};
    file.result.announced = length;
    file.watch_cancel = true;
    xmodem::steps::SendState state;
    link.reset_input();
    link.clear_line(xmodem::FUNCTION_KEY_ROW);
    link.show_message(TEXT_SENDING, MSG_NOTICE);

    SendEnd end = steps::send_header(file, state, name, length, time);
    if (end != SendEnd::going_on) return end;
    state.tries = 0;
    end = xmodem::steps::wait_for_request(file, xmodem::Mode::one_k, state);
    if (end != SendEnd::going_on) return end;
    for (;;) {
        if (!xmodem::steps::fill_buffer(file, xmodem::Mode::one_k, state))
            return SendEnd::read_failed;
        if (state.held == 0) break;
        int size = 0;
        end = xmodem::steps::send_block(file, xmodem::Mode::one_k, state, size);
        if (end != SendEnd::going_on) return end;
        xmodem::steps::block_acknowledged(file, xmodem::Mode::one_k, state, size);
    }
    if (!steps::send_end_of_file(link)) {
        link.show_message(TEXT_NOT_RESPONDING_ON_COMPLETION, MSG_NOTICE_WAIT);
        return SendEnd::not_responding_at_end;
    }
    // The file is through; the empty block 0 only tells the receiver that no file follows,
    // so a receiver that leaves without answering it has still the whole file.
    steps::send_batch_end(link, state);
    link.show_message(TEXT_SEND_COMPLETE, MSG_NOTICE_WAIT);
    return SendEnd::complete;
}

}  // namespace ymodem
