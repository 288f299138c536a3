// The XMODEM sender: waits for the receiver's first request, then sends the file block by
// block, each until it is acknowledged, and ends with EOT. The protocol, its modes and the
// link it runs over are described in xmodem.h; a block once sent is resent unchanged (the
// same number, size and data) until it is acknowledged, so the receiver never sees one
// block number carry two contents.
#pragma once

#include "transfer/xmodem.h"
#include "transfer/zmodem_frames.h"

namespace xmodem {
namespace steps {

// What a send keeps from block to block.
struct SendState {
    // The data not yet acknowledged, from the front; zero bytes after it.
    uint8_t buffer[LONG_BLOCK_SIZE] = {};
    int held = 0;
    bool end_of_file = false;
    bool crc = false;          // the receiver asked for CRC blocks
    bool long_blocks = false;  // long blocks may go out (once crc is set)
    int clean_short = 0;       // short blocks through at their first send, since falling back
    uint16_t tries = 0;
    int32_t blocks_sent = 0;
    int64_t bytes_sent = 0;  // the file's bytes acknowledged
    uint16_t block_number = 1;
};

// How a send stopped from outside ends, with its message.
template <class Link>
SendEnd stopped_send(Link& link, Stop stop) {
    tell_stopped(link, stop);
    return stop == Stop::abort_key ? SendEnd::aborted : SendEnd::call_ended;
}

template <class Link>
SendEnd cancelled_send(Link& link) {
    link.show_message(TEXT_CANCELLED_BY_FAR_END, MSG_NOTICE_WAIT);
    return SendEnd::cancelled_by_far_end;
}

// The receiver's answer, waited for up to `seconds`: a CAN is followed by the byte after it
// (within a second), so that two CANs in a row come back as FAR_END_CANCEL and a single one is
// noise before the answer.
template <class Link>
int answer_of(Link& link, int seconds) {
    const int answer = link.getc_wait(seconds);
    if (answer != CAN) return answer;
    const int next = link.getc_wait(1);
    return next == CAN ? FAR_END_CANCEL : next;
}

// A ZMODEM receiver greeted us: it is cancelled with the standard cancel, and the program
// names the protocol to choose.
template <class Link>
SendEnd other_protocol_send(Link& link) {
    uint8_t cancel[zmodem::CANCEL_SIZE];
    put_bytes(link, cancel, zmodem::encode_cancel(cancel));
    return SendEnd::other_protocol;
}

// Waits for the receiver's request. In the checksum mode any byte but NAK ('C' for a CRC
// variant included) is a failed wait. Going on when the receiver asked (state.crc set when
// it asked for CRC blocks), else how the send ends.
//
// A ZMODEM receiver's greeting ends the wait at once (other_protocol_send). Its bytes are
// failed waits like any others, but when the last failed wait falls inside what may still be
// a greeting, the end it brings waits for that header's last byte: a whole header with a good
// CRC is the greeting, anything else ends the send as the limit says.
template <class Link>
SendEnd wait_for_request(Link& link, Mode mode, SendState& state) {
    int cans = 0;
    for (;;) {
        const int request = link.getc_wait(6);
        if (const Stop stop = link.stop(); stop != Stop::none) return stopped_send(link, stop);
        const Heard heard = heard_before_request(link, request);
        if (heard == Heard::other_protocol) return other_protocol_send(link);
        if (state.tries <= START_WAITS) {
            cans = request == CAN ? cans + 1 : 0;
            if (cans == 2) return cancelled_send(link);
            if (request == NAK) return SendEnd::going_on;
            if (request == WANT_CRC && mode != Mode::checksum) {
                state.crc = true;
                return SendEnd::going_on;
            }
            if (request == WANT_CRC) link.far_end_speaks_crc();  // a request we do not answer
            ++state.tries;
        }
        if (state.tries > START_WAITS && heard != Heard::partial) {
            link.show_message(TEXT_NOT_RESPONDING, MSG_NOTICE_WAIT);
            return SendEnd::not_responding;
        }
    }
}

// Fills the buffer from the file, up to one long block when long blocks may go out, else one
// block; a read of no byte marks the end of the file. The file is read in as few calls as it
// allows; the bytes in each block are the same as if it were read one byte at a time. False
// when a read fails.
template <class Link>
bool fill_buffer(Link& link, Mode mode, SendState& state) {
    const int ahead = mode == Mode::one_k && state.crc ? LONG_BLOCK_SIZE : BLOCK_SIZE;
    while (!state.end_of_file && state.held < ahead) {
        const int got =
            link.read(state.buffer + state.held, static_cast<unsigned>(ahead - state.held));
        if (got < 0) return false;
        if (got == 0) {
            state.end_of_file = true;
        } else {
            state.held += got;
        }
    }
    return true;
}

// Puts the front of the buffer on the line as one block of `size` bytes: the start byte, the
// number, its complement and the data as one run, then the check.
template <class Link>
void put_block(Link& link, const SendState& state, int size) {
    const uint8_t number = static_cast<uint8_t>(state.block_number & 0xFF);
    uint8_t frame[3 + LONG_BLOCK_SIZE];
    frame[0] = size == LONG_BLOCK_SIZE ? STX : SOH;
    frame[1] = number;
    frame[2] = static_cast<uint8_t>(255 - number);
    std::memcpy(frame + 3, state.buffer, static_cast<size_t>(size));
    uint8_t sum = 0;
    uint16_t value = 0;
    if (state.crc) {
        value = crc16_run(0, state.buffer, static_cast<size_t>(size));
    } else {
        for (int i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + state.buffer[i]);
    }
    put_bytes(link, frame, 3 + size);
    // Whatever came while the block went out is stale: only the answer to it counts.
    link.reset_input();
    if (state.crc) {
        link.putc(static_cast<uint8_t>(value >> 8));
        link.putc(static_cast<uint8_t>(value & 0xFF));
    } else {
        link.putc(sum);
    }
}

// Sends the next block until it is acknowledged: going on with its size in `size`, else how
// the send ends. The size is chosen once, before the first send: every resend carries the
// same number, the same data and the same size.
template <class Link>
SendEnd send_block(Link& link, Mode mode, SendState& state, int& size) {
    state.tries = 0;
    size = state.long_blocks && state.crc && state.held >= LONG_BLOCK_FROM ? LONG_BLOCK_SIZE
                                                                           : BLOCK_SIZE;
    for (;;) {
        if (const Stop stop = link.stop(); stop != Stop::none) return stopped_send(link, stop);
        put_block(link, state, size);
        ++state.tries;
        const int answer = answer_of(link, 10);
        if (answer == ACK) return SendEnd::going_on;
        if (const Stop stop = link.stop(); stop != Stop::none) return stopped_send(link, stop);
        if (answer == FAR_END_CANCEL) return cancelled_send(link);
        link.show_message(TEXT_NON_ACK_RECEIVED, MSG_NOTICE);
        if (answer < 0) {
            char text[64];
            format_string(text, "Timeout on Sector %d", static_cast<int16_t>(state.block_number));
            link.notice(text);
        } else {
            link.drain();
            if (const Stop stop = link.stop(); stop != Stop::none) return stopped_send(link, stop);
        }
        // A 'C' in answer to the first block: the receiver still asks for CRC (its first 'C'
        // reached us damaged), so the block goes again with a CRC: the same number, size and
        // data, only its check in the form asked for. A NAK asks for the block again as it was.
        if (state.blocks_sent == 0 && mode != Mode::checksum && answer == WANT_CRC) {
            state.crc = true;
        }
        // The blocks after this one go short; this one keeps its size.
        if (size == LONG_BLOCK_SIZE && state.tries >= LONG_BLOCK_TRIES) {
            state.long_blocks = false;
            state.clean_short = 0;
        }
        if (state.tries == BLOCK_SENDS) {
            link.show_message(TEXT_NOT_RESPONDING, MSG_NOTICE_WAIT);
            return SendEnd::not_responding;
        }
    }
}

// After the ACK of a block of `size` bytes: counts it and drops its data from the buffer.
template <class Link>
void block_acknowledged(Link& link, Mode mode, SendState& state, int size) {
    if (mode == Mode::one_k && !state.long_blocks) {
        state.clean_short = state.tries == 1 ? state.clean_short + 1 : 0;
        if (state.clean_short == CLEAN_SHORT_BLOCKS) state.long_blocks = true;
    }
    ++state.block_number;
    ++state.blocks_sent;
    const int done = size < state.held ? size : state.held;
    state.bytes_sent += done;
    tell_block_done(link, "%ld Blocks Sent", state.blocks_sent, state.bytes_sent);

    std::memmove(state.buffer, state.buffer + done, static_cast<size_t>(state.held - done));
    state.held -= done;
    std::memset(state.buffer + state.held, 0,
                sizeof state.buffer - static_cast<size_t>(state.held));
}

}  // namespace steps

// Sends the link's file: waits for the receiver's request, sends the file in blocks, the last
// one filled up with zero bytes, each repeated until acknowledged, and ends with EOT.
template <class Link>
SendEnd send(Link& link, Mode mode = Mode::checksum) {
    steps::SendState state;
    state.long_blocks = mode == Mode::one_k;

    link.reset_input();
    link.clear_line(FUNCTION_KEY_ROW);
    link.show_message(TEXT_SENDING, MSG_NOTICE);

    SendEnd end = steps::wait_for_request(link, mode, state);
    if (end != SendEnd::going_on) return end;
    steps::begin_progress(link);
    for (;;) {
        if (!steps::fill_buffer(link, mode, state)) return SendEnd::read_failed;
        if (state.held == 0) break;
        int size = 0;
        end = steps::send_block(link, mode, state, size);
        if (end != SendEnd::going_on) return end;
        steps::block_acknowledged(link, mode, state, size);
    }

    for (int sends = 0; sends < EOT_SENDS; ++sends) {
        link.putc(EOT);
        const int answer = steps::answer_of(link, 10);
        if (answer == ACK) {
            link.show_message(TEXT_SEND_COMPLETE, MSG_NOTICE_WAIT);
            return SendEnd::complete;
        }
        if (const Stop stop = link.stop(); stop != Stop::none)
            return steps::stopped_send(link, stop);
        if (answer == steps::FAR_END_CANCEL) return steps::cancelled_send(link);
    }
    link.show_message(TEXT_NOT_RESPONDING_ON_COMPLETION, MSG_NOTICE_WAIT);
    return SendEnd::not_responding_at_end;
}

}  // namespace xmodem
