// The ZMODEM frames on the line: headers, data subpackets, ZDLE escapes and the two CRCs.
//
// A header is a frame type and four bytes (a file position, low byte first, or four flag
// bytes ZF3..ZF0). It goes in one of three forms:
//   hex:       ZPAD ZPAD ZDLE 'B', type and bytes as 10 lower-case hex digits, CRC-16 as 4,
//              CR, LF|0x80, and XON after every type but ZACK and ZFIN;
//   binary-16: ZPAD ZDLE 'A', type, bytes, CRC-16 (high byte first), all escaped;
//   binary-32: ZPAD ZDLE 'C', type, bytes, CRC-32 (low byte first), all escaped.
// A data subpacket follows ZFILE, ZSINIT and ZDATA headers: its bytes escaped, ZDLE and the
// byte that ends it (ZCRCE, ZCRCG, ZCRCQ, ZCRCW), then the CRC of the bytes and that end byte,
// in the form of the header before it.
//
// Escaping: ZDLE (which is CAN), DLE, XON, XOFF and CR, with or without the high bit, and NUL
// always go as ZDLE and the byte with bit 6 flipped, 0xFF as ZDLE ZRUB1 (the last three for
// telnet hosts on the way); a receiver that asks for it (ESCCTL) gets every control character
// so. A 0x7F or 0xFF may come as ZDLE ZRUB0 or ZRUB1. Five CANs in a row are the far end's
// cancel; raw XON and XOFF are flow control and skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zmodem {

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr uint8_t ZDLEE = ZDLE ^ 0x40;
constexpr uint8_t ZBIN = 'A';
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t ZBIN32 = 'C';
constexpr uint8_t ZCRCE = 'h';  // end of frame, header follows
constexpr uint8_t ZCRCG = 'i';  // more data follows, no answer
constexpr uint8_t ZCRCQ = 'j';  // more data follows, ZACK expected
constexpr uint8_t ZCRCW = 'k';  // end of frame, ZACK expected
constexpr uint8_t ZRUB0 = 'l';
constexpr uint8_t ZRUB1 = 'm';
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t BS = 0x08;

enum FrameType : uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};

// ZRINIT's flags (ZF0) and ZSINIT's.
constexpr uint8_t CANFDX = 0x01;   // full duplex: the sender may stream
constexpr uint8_t CANOVIO = 0x02;  // can receive while writing to disk
constexpr uint8_t CANFC32 = 0x20;  // takes CRC-32 frames
constexpr uint8_t ESCCTL = 0x40;   // wants every control character escaped
constexpr uint8_t TESCCTL = 0x40;  // ZSINIT: the sender wants them escaped too
// ZFILE's conversion option (ZF0): resume an interrupted file.
constexpr uint8_t ZCRESUM = 3;

constexpr int MAX_SUBPACKET = 8192;  // data bytes of one subpacket, at most
constexpr int HEADER_ROOM = 32;      // bytes of the longest encoded header
// Bytes an encoded subpacket of `count` data bytes can take at most.
constexpr int subpacket_room(int count) { return 2 * count + 2 + 2 * 4 + 1; }

// Frame positions of the four header bytes: ZP0 (low byte of a position) is byte 0, ZF0 (the
// first flag byte) is byte 3.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2;

struct Header {
    uint8_t type = 0;
    uint8_t bytes[4] = {};
    uint32_t position() const {
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
};
Header position_header(uint8_t type, uint32_t position);
Header flags_header(uint8_t type, uint8_t zf0, uint8_t zf1 = 0);

// ---- CRCs ------------------------------------------------------------------------------------
// CRC-32 as in Ethernet (reflected 0xEDB88320, initial all ones; the frame carries its
// complement, low byte first). A run through a frame's CRC bytes leaves CRC32_RESIDUE.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count);
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t count);

// ---- Encoding --------------------------------------------------------------------------------
// Each writes into `out` (room for HEADER_ROOM or subpacket_room bytes) and returns the count.
int encode_hex_header(const Header& header, uint8_t* out);
int encode_binary_header(const Header& header, bool crc32, bool escape_all, uint8_t* out);
int encode_subpacket(const uint8_t* data, int count, uint8_t end, bool crc32, bool escape_all,
                     uint8_t* out);
// The standard cancel: CANs, then as many backspaces to clear them from a terminal's line.
int encode_cancel(uint8_t* out);
constexpr int CANCEL_SIZE = 20;

// ---- Decoding --------------------------------------------------------------------------------
enum class Event {
    none,        // the run was taken without an event
    header,      // a header with a good CRC: `header`, `header_crc32`
    bad_header,  // a header whose CRC or form is wrong
    data,        // a subpacket with a good CRC: `data`, `data_count`, `data_end`
    bad_data,    // a subpacket with a bad CRC, a bad escape or too long
    cancel,      // five CANs in a row
    garbage,     // GARBAGE_LIMIT bytes without a header
};
constexpr int GARBAGE_LIMIT = MAX_SUBPACKET + 2400;

// Takes the line's bytes as they come and tells each header and subpacket. It looks for a
// header until told that a subpacket follows (expect_data), in the CRC form of the header
// before it; after a subpacket that ends the frame (ZCRCE, ZCRCW) or a bad one it looks for a
// header again.
class Reader {
public:
    // Takes bytes from `bytes` up to and including the first that completes an event, and
    // returns it; `taken` is how many bytes were used (all of them when the event is none).
    Event feed(const uint8_t* bytes, int count, int& taken);
    void expect_data() {
        state_ = State::data;
        data_count = 0;
        escaped_ = false;
        restart_ = false;
    }
    void expect_header() { state_ = State::hunt; }
    bool in_data() const { return state_ == State::data || state_ == State::data_crc; }
    // Between a ZPAD and the last byte of a header: the bytes so far may still be one.
    bool in_header() const { return state_ != State::hunt && !in_data(); }

    Header header;
    bool header_crc32 = false;
    bool header_hex = false;  // the header came in hex
    uint8_t data[MAX_SUBPACKET];
    int data_count = 0;
    uint8_t data_end = 0;

private:
    enum class State { hunt, pad, format, hex, binary, data, data_crc };
    Event take_hunt(uint8_t c);
    Event take_hex(uint8_t c);
    Event take_binary(uint8_t c);
    Event take_data_crc(uint8_t c);
    Event end_header();
    // One escaped byte: the value, -1 for a byte to skip, or 0x100 | end for a subpacket end.
    int unescape(uint8_t c);

    State state_ = State::hunt;
    bool escaped_ = false;
    bool restart_ = false;  // the next subpacket of the frame starts with the next byte
    int cans_ = 0;
    int garbage_ = 0;
    uint8_t raw_[10] = {};  // a header's bytes and CRC, or a subpacket's CRC
    int raw_count_ = 0;
    int raw_size_ = 0;
    uint8_t hex_high_ = 0;
    bool hex_half_ = false;
    bool hex_tail_ = false;  // a hex header just ended: its CR LF may follow
};

}  // namespace zmodem
