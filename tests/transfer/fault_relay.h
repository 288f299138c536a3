// A faulty line on a simulated clock, for running our XMODEM sender against our receiver.
//
// Each side runs the program's own exchange (xmodem::send, xmodem::receive) over a link of this
// relay, in a thread of its own; only one side runs at a time, and the clock moves only when
// both wait, to the earliest moment one of them can go on (a byte arriving, a time-out). So a
// run is exactly repeatable from its seed, and ten-second time-outs take no real time.
//
// The line carries one byte a millisecond in each direction (about 10000 bit/s). The relay, seeded,
// drops, corrupts (one bit, or the whole byte), duplicates and delays single bytes, each
// direction at its own rates; a delay holds the line, so bytes keep their order. Every byte keeps a
// tag of what it was when sent, so that a run can tell why a wrong file was taken as complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/xmodem.h"
#include "transfer/xmodem_send.h"

namespace fault_relay {

struct Faults {
    double drop = 0;  // chance per byte
    double corrupt = 0;
    double duplicate = 0;
    double delay = 0;
    int max_delay_ms = 3000;
    // The first `rewrite_count` bytes of value `rewrite_from` in this direction arrive as
    // `rewrite_to`: a fault aimed at one answer (an ACK garbled), beside the random ones.
    int rewrite_count = 0;
    uint8_t rewrite_from = 0;
    uint8_t rewrite_to = 0;
};

// The faults of each direction of the line: the sender's bytes (blocks, EOT) and the
// receiver's answers (NAK, 'C', ACK, CAN). One Faults for both is the same line both ways.
struct Line {
    Faults to_receiver;
    Faults to_sender;
    Line() = default;
    Line(const Faults& both) : to_receiver(both), to_sender(both) {}  // NOLINT: implicit
    Line(const Faults& data, const Faults& answers) : to_receiver(data), to_sender(answers) {}
};

// What the receiver took as the end of the file.
enum class EndByte { none, sender_eot, other };

struct Run {
    xmodem::SendEnd sender = xmodem::SendEnd::aborted;
    xmodem::ReceiveEnd receiver = xmodem::ReceiveEnd::aborted;
    std::string received;       // the receiver's file
    std::vector<int> messages;  // catalogue numbers shown, both sides, in order
    EndByte end_byte = EndByte::none;
    int faults = 0;        // faults the relay made
    int64_t end_ms = 0;    // simulated time when the later side ended
    bool stalled = false;  // the time limit passed before both sides ended
    // Per frame the sender sent (whole blocks, in order of sending): its block number, where
    // its data lies in the file, its 128 or 1024 data bytes and how many faults touched its
    // bytes on the line.
    struct Frame {
        int number;
        size_t offset;
        std::string data;
        int faults;
    };
    std::vector<Frame> frames;
};

// The mode of each side (VIRURI_XMODEM of each program).
struct Modes {
    xmodem::Mode sender = xmodem::Mode::checksum;
    xmodem::Mode receiver = xmodem::Mode::checksum;
};

// Runs our sender with `data` against our receiver over a line with these faults.
Run run(const std::string& data, unsigned seed, const Line& line, const Modes& modes = {},
        int64_t time_limit_ms = 4 * 3600 * 1000);

// How a completed run's file compares with the data sent.
enum class Verdict {
    exact,                // the data, zero-filled to whole blocks
    eot_blind_spot,       // a whole-block prefix ended by a byte the sender did not send as EOT
    checksum_blind_spot,  // a block altered by faults that left its 8-bit sum unchanged
                          // (the judge cannot tell a CRC collision from it: a CRC mode run
                          // must show none)
    defect,               // anything else
};
Verdict judge(const std::string& data, const Run& run);
const char* verdict_name(Verdict verdict);

}  // namespace fault_relay
