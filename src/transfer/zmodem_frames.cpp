/*
 * Turns headers and subpackets into line bytes and, in Reader, line bytes back into events. The
 * encoders are stateless: each computes a CRC over the plain bytes, then escapes or hex-codes
 * bytes and CRC alike. Reader is a byte-driven state machine whose state lasts between feeds, so a
 * frame may be cut anywhere. It stops at each event, because after a header only the caller knows
 * whether a subpacket follows and must call expect_data before feeding the rest.
 */
#include "transfer/zmodem_frames.h"

#include <cstring>

namespace zmodem {
namespace {

// ---- Tables ---------------------------------------------------------------------------------

struct Crc32Table {
    uint32_t row[8][256];  // row k: a byte value followed by k zero bytes
};
constexpr Crc32Table make_crc32_table() {
    Crc32Table table{};
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t crc = value;
        // Value 128 shifts down to 1 in seven steps, and the eighth leaves the polynomial itself,
        // so row[0][128] is 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table.row[0][value] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t value = 0; value < 256; ++value) {
            // One more zero byte run through the CRC: the low byte picks the row 0 entry and the
            // rest shifts down. Row k therefore needs row k - 1 finished first.
            const uint32_t previous = table.row[k - 1][value];
            table.row[k][value] = (previous >> 8) ^ table.row[0][previous & 0xFF];
        }
    return table;
}
constexpr Crc32Table CRC32_TABLE = make_crc32_table();

constexpr uint16_t crc16_byte(uint16_t crc, uint8_t byte) {
    // This CRC runs from the top bit, so the byte enters at the high end. Byte 1 reaches 0x8000
    // after seven shifts and the eighth gives 0x1021.
    crc = static_cast<uint16_t>(crc ^ byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}
struct Crc16Table {
    uint16_t entry[256];
};
constexpr Crc16Table make_crc16_table() {
    Crc16Table table{};
    for (int value = 0; value < 256; ++value)
        table.entry[value] = crc16_byte(0, static_cast<uint8_t>(value));
    return table;
}
constexpr Crc16Table CRC16_TABLE = make_crc16_table();

// Which bytes go escaped: [0] the ones that always do, [1] every control character too.
struct EscapeTable {
    bool escape[2][256];
};
constexpr EscapeTable make_escape_table() {
    EscapeTable table{};
    // CR too: a telnet path sends it as CR NUL, and a host that reads the two apart passes
    // the NUL on as data.
    // And 0xFF (as ZRUB1): a telnet path doubles it as IAC, and a host that reads the two
    // apart takes the lone one for the start of a command.
    // And NUL: a small telnet host drops a NUL that ends one of its reads from the network
    // (taking it for the tail of a CR NUL), and its reads end wherever its buffer does.
    constexpr uint8_t ALWAYS[] = {ZDLE, 0x10, 0x11, 0x13, 0x90, 0x91,
                                  0x93, 0x98, '\r', 0x8D, 0xFF, 0x00};
    // Set in both rows, so that asking for every control character still escapes 0xFF, which the
    // mask below does not match.
    for (uint8_t c : ALWAYS) table.escape[0][c] = table.escape[1][c] = true;
    for (int c = 0; c < 256; ++c)
        if ((c & 0x60) == 0) table.escape[1][c] = true;
    return table;
}
constexpr EscapeTable ESCAPES = make_escape_table();

constexpr char HEX_DIGITS[] = "0123456789abcdef";

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes `count` bytes into out; returns the bytes written.
int escape_run(const uint8_t* bytes, int count, bool escape_all, uint8_t* out) {
    // The output may be twice as long as the input, and `out` must have room for that.
    const bool* escape = ESCAPES.escape[escape_all ? 1 : 0];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (escape[c]) {
            out[n++] = ZDLE;
            // CR (0x0D) goes as ZDLE 0x4D. 0xFF cannot go this way: flipped it would be 0xBF,
            // which unescape rejects, so it has its own code.
            out[n++] = c == 0xFF ? ZRUB1 : static_cast<uint8_t>(c ^ 0x40);
        } else {
            out[n++] = c;
        }
    }
    return n;
}

// Writes only the CRC that `crc32` selects; the other value is ignored. The check bytes are
// escaped like data, so 4 of them can take 8 bytes of `out`.
int put_crc(uint32_t crc32_value, uint16_t crc16_value, bool crc32, bool escape_all, uint8_t* out) {
    uint8_t check[4];
    int size = 2;
    if (crc32) {
        const uint32_t sent = ~crc32_value;
        for (int i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(sent >> (8 * i));
        size = 4;
    } else {
        check[0] = static_cast<uint8_t>(crc16_value >> 8);
        check[1] = static_cast<uint8_t>(crc16_value);
    }
    return escape_run(check, size, escape_all, out);
}

}  // namespace

Header position_header(uint8_t type, uint32_t position) {
    Header h;
    h.type = type;
    // Position 0x1234 gives the bytes 34 12 00 00.
    for (int i = 0; i < 4; ++i) h.bytes[i] = static_cast<uint8_t>(position >> (8 * i));
    return h;
}

Header flags_header(uint8_t type, uint8_t zf0, uint8_t zf1) {
    Header h;
    h.type = type;
    h.bytes[ZF0] = zf0;
    h.bytes[ZF1] = zf1;
    return h;
}

// Takes and returns the raw running value, with no complement at either end, so calls can be
// chained over separate pieces. The caller starts with all ones and put_crc complements the
// result.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t count) {
    const auto& row = CRC32_TABLE.row;
    for (; count >= 8; count -= 8, bytes += 8) {
        // Eight bytes a step: the running CRC is folded into the first four, then each byte is
        // looked up in the row for the number of bytes that follow it in the block. bytes[0] has
        // seven after it and uses row 7, bytes[7] has none and uses row 0.
        const uint32_t low = crc ^ (bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                    static_cast<uint32_t>(bytes[3]) << 24);
        crc = row[7][low & 0xFF] ^ row[6][(low >> 8) & 0xFF] ^ row[5][(low >> 16) & 0xFF] ^
              row[4][low >> 24] ^ row[3][bytes[4]] ^ row[2][bytes[5]] ^ row[1][bytes[6]] ^
              row[0][bytes[7]];
    }
    // The last 0 to 7 bytes, one at a time with row 0 alone.
    for (; count > 0; --count) crc = (crc >> 8) ^ row[0][(crc ^ *bytes++) & 0xFF];
    return crc;
}

// Starts from 0 and chains like the 32-bit one. Running it on through a message's own CRC, high
// byte first, leaves 0, which is the reader's test.
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t count) {
    for (; count > 0; --count)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE.entry[((crc >> 8) ^ *bytes++) & 0xFF]);
    return crc;
}

int encode_hex_header(const Header& header, uint8_t* out) {
    uint8_t raw[7];
    raw[0] = header.type;
    std::memcpy(raw + 1, header.bytes, 4);
    // The CRC covers the five binary values, not their hex digits, so the reader can check it
    // after decoding.
    const uint16_t crc = crc16_update(0, raw, 5);
    raw[5] = static_cast<uint8_t>(crc >> 8);
    raw[6] = static_cast<uint8_t>(crc);
    int n = 0;
    out[n++] = ZPAD;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    out[n++] = ZHEX;
    for (uint8_t b : raw) {
        out[n++] = static_cast<uint8_t>(HEX_DIGITS[b >> 4]);
        out[n++] = static_cast<uint8_t>(HEX_DIGITS[b & 0xF]);
    }
    out[n++] = '\r';
    out[n++] = '\n' | 0x80;
    if (header.type != ZACK && header.type != ZFIN) out[n++] = XON;
    return n;
}

int encode_binary_header(const Header& header, bool crc32, bool escape_all, uint8_t* out) {
    uint8_t raw[5];
    raw[0] = header.type;
    std::memcpy(raw + 1, header.bytes, 4);
    int n = 0;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    out[n++] = crc32 ? ZBIN32 : ZBIN;
    // The type is escaped as well: ZRQINIT is 0 and goes as ZDLE 0x40. At worst the header takes 3
    // + 10 + 8 = 21 bytes, within HEADER_ROOM.
    n += escape_run(raw, 5, escape_all, out + n);
    const uint32_t c32 = crc32 ? crc32_update(0xFFFFFFFFu, raw, 5) : 0;
    const uint16_t c16 = crc32 ? 0 : crc16_update(0, raw, 5);
    n += put_crc(c32, c16, crc32, escape_all, out + n);
    return n;
}

int encode_subpacket(const uint8_t* data, int count, uint8_t end, bool crc32, bool escape_all,
                     uint8_t* out) {
    int n = escape_run(data, count, escape_all, out);
    // The end byte follows a bare ZDLE and is not escaped. The codes 0x68 to 0x6B cannot be
    // mistaken for an escaped control character, which goes as 0x40 to 0x5F or 0xC0 to 0xDF.
    out[n++] = ZDLE;
    out[n++] = end;
    const size_t length = static_cast<size_t>(count);
    // Data first, then the end byte, in the order take_data_crc checks them; a changed end byte so
    // fails the CRC too.
    const uint32_t c32 = crc32 ? crc32_update(crc32_update(0xFFFFFFFFu, data, length), &end, 1) : 0;
    const uint16_t c16 = crc32 ? 0 : crc16_update(crc16_update(0, data, length), &end, 1);
    n += put_crc(c32, c16, crc32, escape_all, out + n);
    // This XON lies outside the CRC; the reader is already hunting for a header and passes over
    // it.
    if (end == ZCRCW) out[n++] = XON;
    return n;
}

int encode_cancel(uint8_t* out) {
    // Ten CANs, twice the five in a row that Reader::feed needs to report a cancel.
    for (int i = 0; i < CANCEL_SIZE / 2; ++i) out[i] = CAN;
    for (int i = CANCEL_SIZE / 2; i < CANCEL_SIZE; ++i) out[i] = BS;
    return CANCEL_SIZE;
}

// ---- Reader ---------------------------------------------------------------------------------

int Reader::unescape(uint8_t c) {
    // The ZDLE is remembered in escaped_, not looked ahead for, so an escape may be split between
    // two feeds.
    if (!escaped_) {
        if (c == ZDLE) {
            escaped_ = true;
            return -1;
        }
        // Dropping these loses no data, since escape_run sends a real 0x11, 0x13, 0x91 or 0x93
        // escaped.
        if ((c & 0x7F) == XON || (c & 0x7F) == XOFF) return -1;  // flow control
        return c;
    }
    escaped_ = false;
    // Bit 8 marks an end code, so ZCRCG (0x69) comes back as 0x169 and cannot be confused with a
    // data byte.
    if (c >= ZCRCE && c <= ZCRCW) return 0x100 | c;
    if (c == ZRUB0) return 0x7F;
    if (c == ZRUB1) return 0xFF;
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    // Above every end code, so callers can tell the two apart; those that expect neither just test
    // for more than 0xFF.
    return 0x200;  // not an escape the protocol has
}

Event Reader::end_header() {
    // Back to hunting whether the CRC is good or not. `header` is overwritten before the check, so
    // its contents count only when Event::header is returned.
    state_ = State::hunt;
    header.type = raw_[0];
    std::memcpy(header.bytes, raw_ + 1, 4);
    if (header_crc32) {
        // Nine bytes are the five of the header and the four of its CRC; the 16-bit form has
        // seven.
        if (crc32_update(0xFFFFFFFFu, raw_, 9) != CRC32_RESIDUE) return Event::bad_header;
    } else if (crc16_update(0, raw_, 7) != 0) {
        return Event::bad_header;
    }
    garbage_ = 0;
    return Event::header;
}

Event Reader::take_hunt(uint8_t c) {
    switch (state_) {
    case State::hunt:
        // Any number of ZPADs may precede the ZDLE, which covers both the two of a hex header and
        // the one of a binary header.
        if (c == ZPAD) state_ = State::pad;
        break;
    case State::pad:
        if (c == ZDLE)
            state_ = State::format;
        else if (c != ZPAD)
            state_ = State::hunt;
        break;
    default:  // format
        // Clears what a header broken off midway may have left behind, or its half digit or open
        // escape would spoil this one.
        raw_count_ = 0;
        escaped_ = false;
        hex_half_ = false;
        header_hex = c == ZHEX;
        if (c == ZHEX) {
            state_ = State::hex;
            header_crc32 = false;
            raw_size_ = 7;
        } else if (c == ZBIN || c == ZBIN32) {
            state_ = State::binary;
            header_crc32 = c == ZBIN32;
            raw_size_ = header_crc32 ? 9 : 7;
        } else {
            state_ = State::hunt;
        }
        return Event::none;
    }
    // Counts only bytes taken while hunting or after a ZPAD, and a bad header does not clear it.
    // state_ is left alone, so a header that is just beginning when the limit of 10592 is reached
    // can still be completed.
    if (++garbage_ >= GARBAGE_LIMIT) {
        garbage_ = 0;
        return Event::garbage;
    }
    return Event::none;
}

Event Reader::take_hex(uint8_t c) {
    const int value = hex_value(c);
    if (value < 0) {
        state_ = State::hunt;
        return Event::bad_header;
    }
    if (!hex_half_) {
        hex_high_ = static_cast<uint8_t>(value);
        hex_half_ = true;
        return Event::none;
    }
    hex_half_ = false;
    // The digits '3' and '1' make 0x31.
    raw_[raw_count_++] = static_cast<uint8_t>(hex_high_ << 4 | value);
    if (raw_count_ < raw_size_) return Event::none;
    // Set before the CRC is checked, so the line end is swallowed after a bad header too.
    hex_tail_ = true;
    return end_header();
}

Event Reader::take_binary(uint8_t c) {
    const int value = unescape(c);
    if (value < 0) return Event::none;
    // An end code has no place inside a header, so it fails just as an unknown escape does.
    if (value > 0xFF) {
        state_ = State::hunt;
        return Event::bad_header;
    }
    raw_[raw_count_++] = static_cast<uint8_t>(value);
    return raw_count_ == raw_size_ ? end_header() : Event::none;
}

Event Reader::take_data_crc(uint8_t c) {
    const int value = unescape(c);
    if (value < 0) return Event::none;
    if (value > 0xFF) {
        state_ = State::hunt;
        return Event::bad_data;
    }
    raw_[raw_count_++] = static_cast<uint8_t>(value);
    if (raw_count_ < raw_size_) return Event::none;
    const size_t count = static_cast<size_t>(data_count);
    bool good;
    // The CRC is worked out here in one pass over the whole subpacket, not byte by byte as it
    // arrives, which lets crc32_update take eight bytes at a time.
    if (header_crc32) {
        uint32_t crc = crc32_update(0xFFFFFFFFu, data, count);
        crc = crc32_update(crc, &data_end, 1);
        good = crc32_update(crc, raw_, 4) == CRC32_RESIDUE;
    } else {
        uint16_t crc = crc16_update(crc16_update(0, data, count), &data_end, 1);
        good = crc16_update(crc, raw_, 2) == 0;
    }
    if (!good) {
        state_ = State::hunt;
        return Event::bad_data;
    }
    state_ = data_end == ZCRCG || data_end == ZCRCQ ? State::data : State::hunt;
    // data_count is cleared only at the next feed, so the caller can use the subpacket until then.
    // It must finish with it, or copy it, before feeding again.
    restart_ = state_ == State::data;
    garbage_ = 0;
    return Event::data;
}

Event Reader::feed(const uint8_t* bytes, int count, int& taken) {
    if (restart_) {
        restart_ = false;
        data_count = 0;
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        // The event came at the last digit, so the line end is still to come. If the caller has
        // since called expect_data, these bytes would otherwise be stored as data. Any other byte
        // ends the tail and is handled normally.
        if (hex_tail_) {
            // The CR and LF that end a hex header, before whatever follows it.
            const uint8_t plain = c & 0x7F;
            if (plain == '\r') continue;
            hex_tail_ = false;
            if (plain == '\n') continue;
        }
        // Counted ahead of the state machine, in any state and across feeds. ZDLE is the same
        // byte, but a real 0x18 in data goes as ZDLE 0x58, so our encoders do not put two in a row
        // within a frame.
        cans_ = c == CAN ? cans_ + 1 : 0;
        if (cans_ >= 5) {
            cans_ = 0;
            state_ = State::hunt;
            taken = i + 1;
            return Event::cancel;
        }
        Event event = Event::none;
        switch (state_) {
        case State::hunt:
        case State::pad:
        case State::format:
            event = take_hunt(c);
            break;
        case State::hex:
            event = take_hex(c);
            break;
        case State::binary:
            event = take_binary(c);
            break;
        case State::data: {
            // The common case first: a plain data byte.
            if (!escaped_ && c != ZDLE && (c & 0x7F) != XON && (c & 0x7F) != XOFF) {
                // Checked before storing, which keeps writes inside `data`: byte 8193 ends the
                // subpacket as bad.
                if (data_count >= MAX_SUBPACKET) {
                    state_ = State::hunt;
                    event = Event::bad_data;
                    break;
                }
                data[data_count++] = c;
                break;
            }
            const int value = unescape(c);
            if (value < 0) break;
            // The limit applies to data values only, so an end code is still accepted after
            // exactly 8192 bytes.
            if (value >= 0x200 || (value <= 0xFF && data_count >= MAX_SUBPACKET)) {
                state_ = State::hunt;
                event = Event::bad_data;
            } else if (value > 0xFF) {
                data_end = static_cast<uint8_t>(value & 0xFF);
                state_ = State::data_crc;
                raw_count_ = 0;
                // The CRC has the size of the frame's header form, which header_crc32 still holds
                // from that header.
                raw_size_ = header_crc32 ? 4 : 2;
            } else {
                data[data_count++] = static_cast<uint8_t>(value);
            }
            break;
        }
        case State::data_crc:
            event = take_data_crc(c);
            break;
        }
        if (event != Event::none) {
            // Bytes after the event are left untouched; the caller feeds them again from `taken`
            // once it has set what to expect.
            taken = i + 1;
            return event;
        }
    }
    taken = count;
    return Event::none;
}

}  // namespace zmodem
