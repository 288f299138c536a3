// The XMODEM exchange: blocks answered by ACK or NAK, ended by EOT.
//
// A block on the line: SOH, the block number (its low byte), 255 minus that number, the 128
// data bytes, and the sum of the data bytes modulo 256. The receiver starts the exchange with
// NAK; the sender repeats each block until it is acknowledged. That is the whole protocol in
// the checksum mode, the default.
//
// The CRC modes add what most receivers of today ask for. A receiver that wants CRC-16 starts
// with 'C' in place of NAK; a block then ends with the CRC-16 of its data (polynomial 0x1021,
// initial value 0, high byte first) in place of the sum, and may also start with STX and carry
// 1024 data bytes. Our receiver in a CRC mode asks with 'C' a few times, a few seconds apart,
// and falls back to NAK and the sum when no block comes; our sender in a CRC mode answers 'C'
// with CRC blocks and NAK with summed ones, and in the 1k mode sends 1024-byte blocks to a
// receiver that asked with 'C'.
//
// In every mode a byte 0x04 ends the receive only when it stands alone: no line noise skipped
// just before it and nothing but further EOTs following it within a short quiet window (some
// senders send EOT twice in a row to be sure; the run is answered with one ACK). A data byte
// 0x04 read as a block start, after the block's SOH was lost, always has its block around it;
// taking it as the end would report a cut file as complete. The sender resends EOT after a
// NAK, so a real end is never lost, and a clean exchange sends the same bytes as before: EOT,
// then ACK.
//
// Every wait of an exchange ends by its deadline, and sooner when the link stops it from
// outside (the abort key, the call ended): the link's stop() says so, and once stopped its
// waits give no byte, so the exchange reaches its next look at stop() at once. The far end
// stops an exchange with two CANs in a row where a block or an answer is expected; a single
// CAN is line noise.
//
// The two exchanges are written once, over a link: the line operations (reset_input, putc,
// getc_wait, getc_wait_hundredths, drain, bits_per_second), stop(), the message line
// (clear_line, notice, notice_wait, show_message) and the transfer file (write, read). A link
// that shows progress is told when the data begins (progress_begin: as block 1 comes on a
// receive, at the receiver's request on a send) and the bytes done after each new block
// (progress(bytes)), in place of the message of the block count; the closing messages are the
// same either way. The program runs them over the serial port, the console and the file
// library (see transfer.cpp); the tests also run our sender against our receiver over a
// simulated faulty line. Each returns how it ended, which the program does not need
// (everything the user must know is on the message line) but a test does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/format.h"
#include "shell/messages.h"
#include "transfer/link_runs.h"

namespace xmodem {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;  // start of a 1024-byte block (CRC modes only)
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t WANT_CRC = 0x43;  // 'C': the receiver's request for CRC blocks

constexpr int BLOCK_SIZE = 128;
constexpr int LONG_BLOCK_SIZE = 1024;
constexpr int START_WAIT = 10;   // seconds of the receiver's wait for a block start
constexpr int ERROR_LIMIT = 10;  // bad events in a row that end a receive
constexpr int START_WAITS = 10;  // failed waits for the first NAK tolerated by the sender
constexpr int BLOCK_SENDS = 10;  // sends of one block
constexpr int EOT_SENDS = 11;    // sends of EOT
constexpr int FUNCTION_KEY_ROW = 23;
constexpr int CRC_REQUESTS = 3;      // 'C's the receiver sends before it falls back to NAK
constexpr int CRC_REQUEST_WAIT = 3;  // seconds it waits for a block after each of them
// A 1024-byte block goes out while more than seven short blocks' worth of data is left, so a
// long block never carries more zero fill than a short one could (127 bytes): the received
// file is the same in every mode.
constexpr int LONG_BLOCK_FROM = 7 * BLOCK_SIZE + 1;
// A long block sent this often without an ACK sends the sender back to short blocks, which a
// noisy line lets through far more often; it tries long ones again after CLEAN_SHORT_BLOCKS
// short blocks in a row have gone through at their first send. The change of size applies
// from the next new block on: a block once sent goes again byte for byte the same until it is
// acknowledged, since the receiver may already hold it (only its ACK was lost) and takes any
// copy with that number as a repeat.
constexpr int LONG_BLOCK_TRIES = 2;
constexpr int CLEAN_SHORT_BLOCKS = 8;
// The quiet window after an EOT: the time of EOT_QUIET_BYTES characters of ten bits at the
// line speed, at least EOT_QUIET_FLOOR hundredths of a second (0.27 s at 300 bit/s, 0.1 s
// from 1200 bit/s up).
constexpr int EOT_QUIET_BYTES = 8;
constexpr int EOT_QUIET_FLOOR = 10;
// The longest run of EOTs taken as one end; a longer run is line noise.
constexpr int EOT_RUN_LIMIT = 16;

// How the exchanges talk to the other side (VIRURI_XMODEM).
enum class Mode {
    checksum,  // the original protocol: 128-byte blocks and the 8-bit sum only
    crc,       // CRC-16 when the other side asks for it or answers it; 1024-byte blocks taken
    one_k,     // as crc, and 1024-byte blocks sent to a receiver that asked for CRC
};

// Why an exchange is stopped from outside, as its link tells it.
enum class Stop { none, abort_key, call_ended };

enum class ReceiveEnd {
    complete,
    aborted,
    too_many_errors,
    write_failed,
    cancelled_by_far_end,
    call_ended,
    // The far end plainly speaks another protocol (see link_runs.h): the receive cancels it
    // rather than wait for the error limit.
    other_protocol,
};
enum class SendEnd {
    complete,
    aborted,
    cancelled_by_far_end,
    call_ended,
    not_responding,
    not_responding_at_end,
    read_failed,
    // The receiver greeted us in another protocol (ZMODEM): cancelled, the hint left to the
    // program.
    other_protocol,
    going_on,  // no end: what a step of the send gives when the send goes on
};

// CRC-16 with the polynomial 0x1021, from the high bit, one table entry per byte value.
struct CrcTable {
    uint16_t entry[256];
};
constexpr CrcTable make_crc_table() {
    CrcTable table{};
    for (int value = 0; value < 256; ++value) {
        uint16_t crc = static_cast<uint16_t>(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        table.entry[value] = crc;
    }
    return table;
}
inline constexpr CrcTable CRC_TABLE = make_crc_table();
static_assert(CRC_TABLE.entry[1] == 0x1021 && CRC_TABLE.entry[255] == 0x1EF0);

constexpr uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ CRC_TABLE.entry[((crc >> 8) ^ byte) & 0xFF]);
}

// The same CRC over a run, eight bytes a step. Row k of the table is the CRC of a byte value
// followed by k zero bytes; the CRC is linear, so eight bytes (the register folded into the
// first two) are the exclusive or of one entry from each row, and a step has no chain from
// byte to byte. A 1024-byte block then costs a fraction of the byte-at-a-time loop.
constexpr int CRC_STEP = 8;
struct CrcRunTable {
    uint16_t row[CRC_STEP][256];
};
constexpr CrcRunTable make_crc_run_table() {
    CrcRunTable table{};
    for (int value = 0; value < 256; ++value) {
        uint16_t crc = CRC_TABLE.entry[value];
        table.row[0][value] = crc;
        for (int k = 1; k < CRC_STEP; ++k) {
            crc = crc16_update(crc, 0);
            table.row[k][value] = crc;
        }
    }
    return table;
}
inline constexpr CrcRunTable CRC_RUN_TABLE = make_crc_run_table();

constexpr uint16_t crc16_run(uint16_t crc, const uint8_t* bytes, size_t count) {
    const auto& row = CRC_RUN_TABLE.row;
    for (; count >= CRC_STEP; count -= CRC_STEP, bytes += CRC_STEP) {
        crc =
            static_cast<uint16_t>(row[7][(crc >> 8) ^ bytes[0]] ^ row[6][(crc & 0xFF) ^ bytes[1]] ^
                                  row[5][bytes[2]] ^ row[4][bytes[3]] ^ row[3][bytes[4]] ^
                                  row[2][bytes[5]] ^ row[1][bytes[6]] ^ row[0][bytes[7]]);
    }
    for (; count > 0; --count) crc = crc16_update(crc, *bytes++);
    return crc;
}
constexpr uint8_t CRC_CHECK_TEXT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc16_run(0, CRC_CHECK_TEXT, sizeof CRC_CHECK_TEXT) == 0x31C3);

// The quiet window after an EOT, in hundredths of a second, for a line of this speed.
constexpr int eot_quiet_hundredths(long bits_per_second) {
    if (bits_per_second <= 0) return EOT_QUIET_FLOOR;
    const long bits = EOT_QUIET_BYTES * 10L;
    const long hundredths = (bits * 100 + bits_per_second - 1) / bits_per_second;
    return hundredths < EOT_QUIET_FLOOR ? EOT_QUIET_FLOOR : static_cast<int>(hundredths);
}
static_assert(eot_quiet_hundredths(300) == 27 && eot_quiet_hundredths(1200) == 10);

// The steps of the two exchanges, each over the same link as the exchange.
namespace steps {

// What a receive keeps from block to block.
struct ReceiveState {
    uint8_t block[LONG_BLOCK_SIZE];
    uint16_t errors = 0;
    uint16_t last_block = 0;
    int32_t blocks_received = 0;
    int64_t bytes_received = 0;  // the data of the blocks written, their fill included
    bool crc = false;            // blocks end with a CRC-16
    bool asking = false;         // asking for CRC with 'C', no block start seen yet
    int requests = 0;            // 'C's sent
};

// The data begins to move: the clock of a link that shows progress starts (again) here.
template <class Link>
void begin_progress(Link& link) {
    if constexpr (requires { link.progress_begin(); }) link.progress_begin();
}

// After each new block: the bytes done where the link shows progress, else the count of
// blocks in `words` (a format of one number).
template <class Link>
void tell_block_done(Link& link, const char* words, int32_t blocks, int64_t bytes) {
    if constexpr (requires { link.progress(bytes); }) {
        link.progress(bytes);
    } else {
        char text[64];
        format_string(text, words, blocks);
        link.notice(text);
    }
}

// Asks for a block: with 'C' while asking for CRC and requests are left, once they are
// spent with NAK and the sum for the rest of the transfer. A block start ends the asking:
// the sender has heard a 'C' (a sender that knows only the sum waits for NAK), and from
// then on NAK asks for the block again in the form the sender chose.
template <class Link>
void request_block(Link& link, ReceiveState& state) {
    if (state.asking) {
        if (state.requests < CRC_REQUESTS) {
            ++state.requests;
            link.putc(WANT_CRC);
            return;
        }
        state.asking = false;
        state.crc = false;
    }
    link.putc(NAK);
}

// Reads a block's data into `block` and its check; true when the check matches the data.
// The bytes already waiting are taken as a run; each further byte is waited for.
// In every mode a byte that does not arrive fails the block at once: the bytes after it would
// land one place early, a check over a stand-in byte could match by chance, and 1024
// one-second waits would hold the line for a quarter of an hour.
template <class Link>
bool read_block(Link& link, uint8_t* block, int size, bool crc) {
    uint8_t sum = 0;
    uint16_t value = 0;
    int i = 0;
    while (i < size) {
        int got = take_waiting(link, block + i, size - i);
        if (got <= 0) {
            const int byte = link.getc_wait(1);
            if (byte < 0) return false;
            block[i] = static_cast<uint8_t>(byte);
            got = 1;
        }
        if (crc) {
            value = crc16_run(value, block + i, static_cast<size_t>(got));
        } else {
            for (int k = i; k < i + got; ++k) sum = static_cast<uint8_t>(sum + block[k]);
        }
        i += got;
    }
    if (!crc) return link.getc_wait(1) == sum;  // a missing checksum always differs
    const int high = link.getc_wait(1);
    const int low = high >= 0 ? link.getc_wait(1) : -1;
    return low >= 0 && (high << 8 | low) == value;
}

// What became of a block whose start byte came.
enum class Block { accepted, repeated, bad, out_of_phase, write_failed };

// Takes the block after its start byte: its number, its data and its check. Every accepted
// new block is written before its ACK; a repeated block is acknowledged and not written; a
// block out of order is cancelled with CAN.
template <class Link>
Block take_block(Link& link, ReceiveState& state, int start) {
    state.asking = false;
    const int size = start == STX ? LONG_BLOCK_SIZE : BLOCK_SIZE;
    const int number = link.getc_wait(1);  // -1 when it did not arrive
    const int complement = link.getc_wait(1);
    if (number + complement != 255) {
        link.show_message(TEXT_HEADER_SECTOR_NUMBER_ERROR, MSG_NOTICE);
        return Block::bad;
    }
    // Block 0 before any block: the far end starts a YMODEM batch.
    if (number == 0 && state.blocks_received == 0) heard_block_zero(link);
    if (number == ((state.last_block + 1) & 0xFF)) {
        if (state.blocks_received == 0) begin_progress(link);  // again if the first one fails
        if (!read_block(link, state.block, size, state.crc)) {
            link.show_message(TEXT_CHECKSUM_ERROR, MSG_NOTICE);
            return Block::bad;
        }
        state.errors = 0;
        ++state.last_block;
        ++state.blocks_received;
        // A short count (a full disk) fails like an error: the file must never be reported
        // complete with data missing.
        if (link.write(state.block, static_cast<unsigned>(size)) != size) {
            link.show_message(TEXT_TRANSFER_FAILED, MSG_NOTICE_WAIT);
            return Block::write_failed;
        }
        link.putc(ACK);
        state.bytes_received += size;
        tell_block_done(link, "%ld Blocks Received", state.blocks_received, state.bytes_received);
        return Block::accepted;
    }
    if (number == (state.last_block & 0xFF)) {
        // The last accepted block again: its ACK was lost. Acknowledge, keep nothing.
        link.drain();
        link.putc(ACK);
        return Block::repeated;
    }
    link.show_message(TEXT_PHASE_ERROR, MSG_NOTICE);
    link.putc(CAN);
    return Block::out_of_phase;
}

// Whether the EOT just read is the end: nothing but further EOTs (at most EOT_RUN_LIMIT in
// all) arrives before the line stays quiet for the window of quiet hundredths.
template <class Link>
bool eot_stands_alone(Link& link, int quiet) {
    for (int run = 1; run <= EOT_RUN_LIMIT; ++run) {
        const int next = link.getc_wait_hundredths(quiet);
        if (next < 0) return true;
        if (next != EOT) return false;
    }
    return false;
}

// When the far end plainly speaks another protocol (link_runs.h): cancels it, so that its
// blocks do not go on arriving, and true.
template <class Link>
bool cancel_for_other_protocol(Link& link) {
    if (!far_protocol_heard(link)) return false;
    for (int i = 0; i < 8; ++i) link.putc(CAN);
    return true;
}

// Shows why an exchange was stopped from outside; the far end is not told.
template <class Link>
void tell_stopped(Link& link, Stop stop) {
    link.show_message(stop == Stop::abort_key ? TEXT_TRANSFER_ABORTED : TEXT_CALL_ENDED,
                      MSG_NOTICE_WAIT);
}

// Two CANs in a row where a block or an answer was expected: the far end gave up.
constexpr int FAR_END_CANCEL = -3;
// What arrives shows that the far end speaks another protocol.
constexpr int OTHER_PROTOCOL = -4;

// Waits for a start byte; anything but SOH or EOT (or STX for CRC) is line noise, which sets
// `noise`. The start byte, -1 after a wait with none (or once the link stops),
// FAR_END_CANCEL, or OTHER_PROTOCOL.
template <class Link>
int wait_for_start(Link& link, const ReceiveState& state, bool& noise) {
    int cans = 0;
    for (;;) {
        if (link.stop() != Stop::none) return -1;
        if (cancel_for_other_protocol(link)) return OTHER_PROTOCOL;
        const int start = link.getc_wait(state.asking ? CRC_REQUEST_WAIT : START_WAIT);
        if (start < 0 || start == SOH || start == EOT || (state.crc && start == STX)) return start;
        if (start == STX) {
            link.far_end_speaks_crc();  // a 1024-byte block we do not take
            if (state.blocks_received == 0) heard_long_start(link);
        } else {
            heard_noise(link, static_cast<uint8_t>(start));
        }
        cans = start == CAN ? cans + 1 : 0;
        if (cans == 2) return FAR_END_CANCEL;
        noise = true;
    }
}

// What one pass of the receive loop came to.
enum class Pass { next, ended, answer, cancelled, write_failed };

// One block start (or its absence) taken: the timeout notice, the end, or the block.
template <class Link>
Pass take_start(Link& link, ReceiveState& state, int start, bool noise, int quiet, bool& counted) {
    if (start < 0) {
        char text[64];
        format_string(text, "Timeout on Sector %d", static_cast<int16_t>(state.last_block));
        link.notice(text);
        counted = !state.asking;  // a sender that ignores 'C' keeps all its patience for NAK
        return Pass::answer;
    }
    if (start == EOT) {
        // The end only when the EOT stands alone; otherwise it is line noise, or a data byte
        // of a block whose start was lost: answered like a damaged block.
        return !noise && eot_stands_alone(link, quiet) ? Pass::ended : Pass::answer;
    }
    switch (take_block(link, state, start)) {
    case Block::write_failed:
        return Pass::write_failed;
    case Block::out_of_phase:
        return Pass::cancelled;
    case Block::bad:
        return Pass::answer;
    default:
        return Pass::next;
    }
}

}  // namespace steps

// Receives a file into the link's file: steps from the request that starts the exchange to
// the closing notice. Every accepted new block is written before its ACK; a repeated block is
// acknowledged and not written; a write that does not store the whole block ends the receive.
template <class Link>
ReceiveEnd receive(Link& link, Mode mode = Mode::checksum) {
    steps::ReceiveState state;
    state.crc = mode != Mode::checksum;
    state.asking = state.crc;
    const int quiet = eot_quiet_hundredths(link.bits_per_second());

    link.reset_input();
    steps::request_block(link, state);
    link.clear_line(FUNCTION_KEY_ROW);
    link.show_message(TEXT_RECEIVING, MSG_NOTICE);

    steps::Pass pass = steps::Pass::next;
    Stop stop = Stop::none;
    do {
        bool counted = true;  // whether the bad event counts towards the error limit
        bool noise = false;   // line noise skipped in this wait for a block start
        const int start = steps::wait_for_start(link, state, noise);
        if (start == steps::FAR_END_CANCEL) {
            link.show_message(TEXT_CANCELLED_BY_FAR_END, MSG_NOTICE_WAIT);
            return ReceiveEnd::cancelled_by_far_end;
        }
        if (start == steps::OTHER_PROTOCOL) return ReceiveEnd::other_protocol;
        // A stop seen before or during the pass ends it as it stands: a block cut short by
        // it has failed and is not written, an EOT is not taken as the end, and nothing more
        // is sent.
        if ((stop = link.stop()) != Stop::none) break;
        pass = steps::take_start(link, state, start, noise, quiet, counted);
        // A block that came whole, or an end that stood alone, holds even when the far end
        // hangs up right after it; the next wait for a block start looks again.
        const bool failed = pass == steps::Pass::answer || pass == steps::Pass::cancelled;
        if (failed && (stop = link.stop()) != Stop::none) break;
        if (pass == steps::Pass::write_failed) return ReceiveEnd::write_failed;
        if (pass == steps::Pass::answer || pass == steps::Pass::cancelled) {
            if (counted) ++state.errors;
            link.drain();
            if ((stop = link.stop()) != Stop::none) break;
            if (pass == steps::Pass::cancelled) {
                link.putc(NAK);
            } else {
                steps::request_block(link, state);
            }
        }
    } while (pass != steps::Pass::ended && state.errors < ERROR_LIMIT &&
             pass != steps::Pass::cancelled);

    if (stop != Stop::none) {
        steps::tell_stopped(link, stop);
        return stop == Stop::abort_key ? ReceiveEnd::aborted : ReceiveEnd::call_ended;
    }
    if (pass == steps::Pass::ended) {
        link.putc(ACK);
        char text[64];
        format_string(text, "Receive Complete.  %ld Blocks Received.", state.blocks_received);
        link.notice_wait(text);
        return ReceiveEnd::complete;
    }
    link.show_message(TEXT_TOO_MANY_ERRORS, MSG_NOTICE_WAIT);
    return ReceiveEnd::too_many_errors;
}

}  // namespace xmodem
