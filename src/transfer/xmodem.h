// The XMODEM exchange: 128-byte blocks with an 8-bit arithmetic checksum, answered by ACK or
// NAK, ended by EOT.
//
// A block on the line: SOH, the block number (its low byte), 255 minus that number, the 128
// data bytes, and the sum of the data bytes modulo 256. The receiver starts the exchange with
// NAK; the sender repeats each block until it is acknowledged.
//
// The two exchanges are written once, over a link: the line operations (reset_input, putc,
// getc_wait, drain), the abort key, the message line (clear_line, notice, notice_wait,
// show_message) and the transfer file (write, read). The program runs them over the serial
// port, the console and the file library (see transfer.cpp); the tests also run our sender
// against our receiver over a simulated faulty line. Each returns how it ended, which the
// program does not need (everything the user must know is on the message line) but a test does.
#pragma once

#include <cstdint>
#include <cstring>

#include "services/format.h"
#include "shell/messages.h"

namespace xmodem {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;

constexpr int BLOCK_SIZE = 128;
constexpr int ERROR_LIMIT = 10;       // bad events in a row that end a receive
constexpr int START_WAITS = 10;       // failed waits for the first NAK tolerated by the sender
constexpr int BLOCK_SENDS = 10;       // sends of one block
constexpr int EOT_SENDS = 11;         // sends of EOT
constexpr int FUNCTION_KEY_ROW = 23;

enum class ReceiveEnd { complete, aborted, too_many_errors, write_failed };
enum class SendEnd { complete, aborted, not_responding, not_responding_at_end, read_failed };

// Receives a file into the link's file: steps from the NAK that starts the exchange to the
// closing notice. Every accepted new block is written before its ACK; a repeated block is
// acknowledged and not written; a write that does not store all 128 bytes ends the receive.
template <class Link>
ReceiveEnd receive(Link& link) {
    uint8_t block[BLOCK_SIZE];
    uint16_t errors = 0;
    uint16_t last_block = 0;
    int32_t blocks_received = 0;
    bool cancelled = false;
    char text[64];

    link.reset_input();
    link.putc(NAK);
    link.clear_line(FUNCTION_KEY_ROW);
    link.show_message(MSG_RECEIVING, SHOW_NOTICE);

    int start;
    do {
        bool answer_needed = false;

        // Wait for a start byte; anything but SOH or EOT is line noise.
        for (;;) {
            if (link.abort_requested()) {
                link.show_message(MSG_TRANSFER_ABORTED, SHOW_NOTICE_WAIT);
                return ReceiveEnd::aborted;
            }
            start = link.getc_wait(10);
            if (start < 0 || start == SOH || start == EOT) break;
        }

        if (start < 0) {
            format_string(text, "Timeout on Sector %d", static_cast<int16_t>(last_block));
            link.notice(text);
            answer_needed = true;
        } else if (start == SOH) {
            const int number = link.getc_wait(1);       // -1 when it did not arrive
            const int complement = link.getc_wait(1);
            if (number + complement != 255) {
                link.show_message(MSG_HEADER_SECTOR_NUMBER_ERROR, SHOW_NOTICE);
                answer_needed = true;
            } else if (number == ((last_block + 1) & 0xFF)) {
                uint8_t sum = 0;
                for (int i = 0; i < BLOCK_SIZE; ++i) {
                    block[i] = static_cast<uint8_t>(link.getc_wait(1));  // missing: 0xFF
                    sum = static_cast<uint8_t>(sum + block[i]);
                }
                const int checksum = link.getc_wait(1);
                if (checksum != sum) {
                    link.show_message(MSG_CHECKSUM_ERROR, SHOW_NOTICE);
                    answer_needed = true;
                } else {
                    errors = 0;
                    ++last_block;
                    ++blocks_received;
                    // A short count (a full disk) fails like an error: the file must never
                    // be reported complete with data missing.
                    if (link.write(block, BLOCK_SIZE) != BLOCK_SIZE) {
                        link.show_message(MSG_TRANSFER_FAILED, SHOW_NOTICE_WAIT);
                        return ReceiveEnd::write_failed;
                    }
                    link.putc(ACK);
                    format_string(text, "%ld Blocks Received", blocks_received);
                    link.notice(text);
                }
            } else if (number == (last_block & 0xFF)) {
                // The last accepted block again: its ACK was lost. Acknowledge, keep nothing.
                link.drain();
                link.putc(ACK);
            } else {
                link.show_message(MSG_PHASE_ERROR, SHOW_NOTICE);
                answer_needed = true;
                cancelled = true;
                link.putc(CAN);
            }
        }

        if (answer_needed) {
            ++errors;
            link.drain();
            link.putc(NAK);
        }
    } while (start != EOT && errors < ERROR_LIMIT && !cancelled);

    if (start == EOT && errors < ERROR_LIMIT) {
        link.putc(ACK);
        format_string(text, "Receive Complete.  %ld Blocks Received.", blocks_received);
        link.notice_wait(text);
        return ReceiveEnd::complete;
    }
    link.show_message(MSG_TOO_MANY_ERRORS, SHOW_NOTICE_WAIT);
    return ReceiveEnd::too_many_errors;
}

// Sends the link's file: waits for the receiver's NAK, sends the file in blocks, the last one
// filled up with zero bytes, each repeated until acknowledged, and ends with EOT.
template <class Link>
SendEnd send(Link& link) {
    uint8_t block[BLOCK_SIZE];
    bool end_of_file = false;
    uint16_t tries = 0;
    int32_t blocks_sent = 0;
    char text[64];

    link.reset_input();
    link.clear_line(FUNCTION_KEY_ROW);
    link.show_message(MSG_SENDING, SHOW_NOTICE);

    // Wait for the receiver; any other byte ('C' for a CRC variant included) is a failed wait.
    for (;;) {
        if (link.getc_wait(6) == NAK) break;
        if (++tries > START_WAITS) {
            link.show_message(MSG_NOT_RESPONDING, SHOW_NOTICE_WAIT);
            return SendEnd::not_responding;
        }
        if (link.abort_requested()) {
            link.show_message(MSG_TRANSFER_ABORTED, SHOW_NOTICE_WAIT);
            return SendEnd::aborted;
        }
    }

    uint16_t block_number = 1;
    while (!end_of_file) {
        // Fill the block from the file; a read of no byte marks the end of the file. The file
        // is read in as few calls as it allows; the bytes in the block are the same as if it
        // were read one byte at a time.
        std::memset(block, 0, sizeof block);
        int count = 0;
        while (count < BLOCK_SIZE) {
            const int got = link.read(block + count, static_cast<unsigned>(BLOCK_SIZE - count));
            if (got < 0) return SendEnd::read_failed;
            if (got == 0) {
                end_of_file = true;
                break;
            }
            count += got;
        }
        tries = 0;
        if (count == 0) break;

        for (;;) {
            if (link.abort_requested()) {
                link.show_message(MSG_TRANSFER_ABORTED, SHOW_NOTICE_WAIT);
                return SendEnd::aborted;
            }
            const uint8_t number = static_cast<uint8_t>(block_number & 0xFF);
            link.putc(SOH);
            link.putc(number);
            link.putc(static_cast<uint8_t>(255 - number));
            uint8_t sum = 0;
            for (int i = 0; i < BLOCK_SIZE; ++i) {
                link.putc(block[i]);
                sum = static_cast<uint8_t>(sum + block[i]);
            }
            // Whatever came while the block went out is stale: only the answer to it counts.
            link.reset_input();
            link.putc(sum);
            ++tries;
            const int answer = link.getc_wait(10);
            if (answer == ACK) break;
            link.show_message(MSG_NON_ACK_RECEIVED, SHOW_NOTICE);
            if (answer < 0) {
                format_string(text, "Timeout on Sector %d", static_cast<int16_t>(block_number));
                link.notice(text);
            } else {
                link.drain();
            }
            if (tries == BLOCK_SENDS) {
                link.show_message(MSG_NOT_RESPONDING, SHOW_NOTICE_WAIT);
                return SendEnd::not_responding;
            }
        }
        ++block_number;
        ++blocks_sent;
        format_string(text, "%ld Blocks Sent", blocks_sent);
        link.notice(text);
    }

    for (int sends = 0; sends < EOT_SENDS; ++sends) {
        link.putc(EOT);
        if (link.getc_wait(10) == ACK) {
            link.show_message(MSG_SEND_COMPLETE, SHOW_NOTICE_WAIT);
            return SendEnd::complete;
        }
    }
    link.show_message(MSG_NOT_RESPONDING_ON_COMPLETION, SHOW_NOTICE_WAIT);
    return SendEnd::not_responding_at_end;
}

}  // namespace xmodem
