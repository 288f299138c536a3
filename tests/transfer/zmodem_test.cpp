// ZMODEM frames and the two machines, run against each other and against hand-made frames
// with no line and no clock between them: each side's output is the other's input, and a
// time-out is a call.
#include "transfer/zmodem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transfer/zmodem_frames.h"
#include "zmodem_memory_files.h"

namespace {

using namespace zmodem;

using zmodem_test::Bytes;
using zmodem_test::MemoryFiles;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Feeds the whole run to a reader; the events in order.
std::vector<Event> events_of(Reader& reader, const Bytes& line) {
    // feed() returns at the first event even with bytes left over, so the loop goes on from what
    // `taken` reports. Events of kind none are dropped from the list.
    std::vector<Event> events;
    int at = 0;
    while (at < static_cast<int>(line.size())) {
        int taken = 0;
        const Event e = reader.feed(line.data() + at, static_cast<int>(line.size()) - at, taken);
        at += taken;
        if (e != Event::none) events.push_back(e);
        // The reader must be told that subpackets follow before it sees the next byte; otherwise
        // it would look for another header there and the data would give no event.
        if (e == Event::header && (reader.header.type == ZDATA || reader.header.type == ZFILE))
            reader.expect_data();
    }
    return events;
}

// The standard check values for the digits 1 to 9. The CRC-32 function works on the bare register,
// so the caller starts it at all ones and complements the result; the CRC-16 starts at 0 and is
// used as it comes.
TEST(ZmodemCrc, CheckValues) {
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, text, sizeof text), 0xCBF43926u);
    EXPECT_EQ(crc16_update(0, text, sizeof text), 0x31C3);
    // The eight-byte steps give what the byte steps give, at every length.
    std::vector<uint8_t> data(100);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Lengths 0 to 99 reach every remainder of eight, both below and above the first whole step.
    // Length 0 must give the starting value back.
    for (size_t n = 0; n < data.size(); ++n) {
        uint32_t slow = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) slow = crc32_update(slow, &data[i], 1);
        EXPECT_EQ(crc32_update(0xFFFFFFFFu, data.data(), n), slow) << n;
    }
}

TEST(ZmodemFrames, HexHeaderAsLrzszSendsIt) {
    uint8_t out[HEADER_ROOM];
    const int n = encode_hex_header(flags_header(ZRQINIT, 0), out);
    // After the B come 14 hex digits: two for the type, eight for the four flag bytes, four for
    // the CRC-16. Type 0 with zero flags has a CRC of 0, hence all zeros. The literal is split
    // after \x18 because B is itself a hex digit and would be taken into the escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n),
              "**\x18"
              "B00000000000000\r\x8a\x11");
}

// One way of framing to run the round trip in. `hex` picks the header's encoder; `crc32` and
// `escape_all` also govern the subpackets, so a hex case keeps `crc32` false to match the CRC-16
// its data is read with.
struct FormCase {
    const char* label;
    bool hex;
    bool crc32;
    bool escape_all;
};
// GoogleTest finds this by argument lookup and prints the label of a failing case instead of the
// raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.label; }
class FrameRoundTrip : public ::testing::TestWithParam<FormCase> {};

TEST_P(FrameRoundTrip, HeadersAndSubpacketsOfEveryByteComeBackWhole) {
    const FormCase form = GetParam();
    Bytes data(MAX_SUBPACKET);
    // Since 7 is odd, each run of 256 holds every byte value once, and i / 256 shifts the pattern
    // from run to run: data[0] is 0 and data[256] is 1. A block put in the wrong place therefore
    // shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // The encoders get a bare pointer and no limit, so the buffer is sized for the worst case
    // first and cut to the bytes really used afterwards.
    Bytes line(4 * HEADER_ROOM + 2 * subpacket_room(MAX_SUBPACKET));
    int n = 0;
    const Header header = position_header(ZDATA, 0x12345678);
    n += form.hex ? encode_hex_header(header, line.data())
                  : encode_binary_header(header, form.crc32, form.escape_all, line.data());
    // ZCRCG says that another subpacket follows in the same frame, ZCRCE that the frame ends. Both
    // are needed to see the reader stay in the data after the first and leave it after the second.
    n += encode_subpacket(data.data(), 1000, ZCRCG, form.crc32, form.escape_all, &line[n]);
    n += encode_subpacket(data.data(), MAX_SUBPACKET, ZCRCE, form.crc32, form.escape_all, &line[n]);
    line.resize(static_cast<size_t>(n));
    // A byte with both bits of 0x60 clear is a control character, 0x00 to 0x1F or 0x80 to 0x9F.
    // With everything escaped, the ones allowed raw are ZDLE itself and the CR, 0x8a and XON of a
    // line end.
    if (form.escape_all) {
        for (uint8_t c : line)
            EXPECT_FALSE((c & 0x60) == 0 && c != ZDLE && c != 0x8a && c != '\r' && c != XON);
    }
    Reader reader;
    int at = 0, taken = 0;
    // The whole line is offered, but feed() must stop right behind the header, so that
    // expect_data() can be called before the first data byte is read.
    ASSERT_EQ(reader.feed(line.data(), n, taken), Event::header);
    EXPECT_EQ(reader.header.type, ZDATA);
    EXPECT_EQ(reader.header.position(), 0x12345678u);
    // A hex header's data follows in CRC-16, as with a binary-16 header.
    reader.expect_data();
    at += taken;
    ASSERT_EQ(reader.feed(&line[at], n - at, taken), Event::data);
    at += taken;
    EXPECT_EQ(reader.data_count, 1000);
    EXPECT_EQ(reader.data_end, ZCRCG);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, reader.data));
    // No second expect_data() here: the ZCRCG of the first subpacket keeps the reader in the data
    // by itself.
    ASSERT_EQ(reader.feed(&line[at], n - at, taken), Event::data);
    EXPECT_EQ(reader.data_count, MAX_SUBPACKET);
    EXPECT_EQ(reader.data_end, ZCRCE);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reader.data));
    EXPECT_FALSE(reader.in_data());
}

// A telnet host may drop a NUL, take a lone 0xFF for a command and a CR for the start of
// CR NUL or CR LF: none of them goes raw in a binary header or a subpacket, in any form.
TEST(ZmodemFrames, BytesATelnetHostActsOnNeverGoRaw) {
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (bool crc32 : {false, true}) {
        for (bool escape_all : {false, true}) {
            Bytes line(HEADER_ROOM + subpacket_room(256));
            // The position is chosen for its bytes: 0x00, 0xFF and 0x0D all stand in the header
            // too, so its escaping is tested along with that of the subpacket.
            int n = encode_binary_header(position_header(ZDATA, 0x00FF0D00), crc32, escape_all,
                                         line.data());
            n += encode_subpacket(every.data(), 256, ZCRCG, crc32, escape_all, &line[n]);
            line.resize(static_cast<size_t>(n));
            for (uint8_t c : {uint8_t{0x00}, uint8_t{'\r'}, uint8_t{0xFF}})
                EXPECT_EQ(std::count(line.begin(), line.end(), c), 0)
                    << int{c} << " crc32 " << crc32 << " escape_all " << escape_all;
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Forms, FrameRoundTrip, ::testing::Values(
    FormCase{"hex", true, false, false},
    FormCase{"binary16", false, false, false},
    FormCase{"binary32", false, true, false},
    FormCase{"binary32_escape_all", false, true, true}),
    [](const auto& param_info) { return std::string(param_info.param.label); });
// clang-format on

TEST(ZmodemFrames, EveryFlippedBitIsCaught) {
    Bytes data = bytes_of("some data of a subpacket");
    uint8_t line[HEADER_ROOM + 128];
    int n = encode_binary_header(position_header(ZDATA, 0), true, false, line);
    n += encode_subpacket(data.data(), static_cast<int>(data.size()), ZCRCW, true, false, line + n);
    for (int byte = 0; byte < n - 1; ++byte)  // the XON at the end is flow control
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy and a fresh reader for each bit, so that exactly one bit is wrong and
            // no state is left from the round before.
            Bytes damaged(line, line + n);
            damaged[byte] ^= static_cast<uint8_t>(1 << bit);
            Reader reader;
            const std::vector<Event> events = events_of(reader, damaged);
            // The damage is caught if either part is missing: a bad header leaves the subpacket
            // unexpected, a bad subpacket fails its own CRC. The test fails when the header and
            // one subpacket both come through.
            const int good =
                static_cast<int>(std::count(events.begin(), events.end(), Event::data));
            const bool header = std::count(events.begin(), events.end(), Event::header) > 0;
            EXPECT_FALSE(header && good == 1) << "byte " << byte << " bit " << bit;
        }
}

TEST(ZmodemFrames, FiveCansCancelRawXonIsSkippedAndEscapesDecode) {
    Reader reader;
    // The cancel byte 0x18 is the same as ZDLE, so five in a row have to be told from escapes.
    // They give a single event, and the same reader must still take a good frame afterwards.
    EXPECT_EQ(events_of(reader, bytes_of("\x18\x18\x18\x18\x18")),
              std::vector<Event>{Event::cancel});
    // ZRUB0 and ZRUB1, and raw XON/XOFF between the bytes.
    Bytes line(HEADER_ROOM);
    int n = encode_binary_header(position_header(ZDATA, 0), false, false, line.data());
    line.resize(static_cast<size_t>(n));
    const uint8_t payload[] = {0x7F, 0xFF, 'a'};
    // The CRC covers the decoded bytes and the end byte, but not the ZDLEs nor the flow control
    // between them. So it runs over 0x7F, 0xFF, 'a' and ZCRCE, while `body` holds the escaped
    // form.
    uint16_t crc = crc16_update(0, payload, 3);
    const uint8_t end = ZCRCE;
    crc = crc16_update(crc, &end, 1);
    // ZRUB0 stands for 0x7F and ZRUB1 for 0xFF; 0x93 is XOFF with its high bit set. The CRC goes
    // high byte first and unescaped, so another payload will do here only if neither of its CRC
    // bytes is one that needs escaping.
    const uint8_t body[] = {ZDLE,
                            ZRUB0,
                            XON,
                            ZDLE,
                            ZRUB1,
                            0x93,
                            'a',
                            ZDLE,
                            ZCRCE,
                            static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc)};
    line.insert(line.end(), body, body + sizeof body);
    const std::vector<Event> events = events_of(reader, line);
    ASSERT_EQ(events, (std::vector<Event>{Event::header, Event::data}));
    EXPECT_EQ(reader.data_count, 3);
    EXPECT_EQ(std::memcmp(reader.data, payload, 3), 0);
}

TEST(ZmodemFrames, LookAlikesInTextAreNoHeader) {
    Reader reader;
    // In order: no ZDLE, a space in its place, a letter x as the last of the 14 digits, a CRC of 1
    // where zeros need 0, and a header cut short. One reader takes them all, and the cut one comes
    // last so that nothing follows to be read as its missing digits.
    for (const char* text : {"**B00000000000000\r\n", "** B0000",
                             "*\x18"
                             "B0000000000000x",
                             "**\x18"
                             "B00000000000001\r\n",
                             "look: **\x18"
                             "B0000"}) {
        const std::vector<Event> events = events_of(reader, bytes_of(text));
        EXPECT_EQ(std::count(events.begin(), events.end(), Event::header), 0) << text;
    }
}

// ---- The two machines against each other ------------------------------------------------------

// A line between the two: `damage` may change the bytes of one step going each way.
struct Pair {
    // The files stand before the machines that are built on them, as members are constructed in
    // the order of their declaration.
    MemoryFiles sent, received;
    Sender sender{sent, "data.bin", 0};
    Receiver receiver{received};
    End sender_end = End::going_on, receiver_end = End::going_on;
    std::mt19937 rng{7};
    double flip = 0;  // chance per step that one byte of the sender's output is flipped

    // The sender given here replaces the one in the member's own initializer. It is told just the
    // size; the bytes are put in `sent.source` below, before run() starts anything.
    explicit Pair(const Bytes& data, int64_t time = 0)
        : sent(), sender(sent, "data.bin", static_cast<int64_t>(data.size()), time) {
        sent.source = data;
    }

    // Feeds one side all that waits on its line, in as many calls as its feed() needs. Once the
    // machine ends, the rest is thrown away with the line; an empty line returns going_on.
    template <class Machine>
    End give(Machine& m, Output& out, Bytes& line) {
        End end = End::going_on;
        for (int at = 0; at < static_cast<int>(line.size()) && end == End::going_on;) {
            int taken = 0;
            end = m.feed(line.data() + at, static_cast<int>(line.size()) - at, taken, out);
            at += taken;
        }
        line.clear();
        return end;
    }

    // One step lets the sender produce once, moves both outputs to the lines, then gives each side
    // what waits for it. What a side answers stays in its Output until the next step, so no answer
    // overtakes bytes already on the line.
    void run(int steps = 100000) {
        Output to_r, to_s;
        sender.start(to_r);
        receiver.start(to_s);
        Bytes line_r, line_s;
        for (int step = 0; step < steps; ++step) {
            if (sender_end == End::going_on && sender.streaming())
                sender_end = sender.produce(to_r);
            line_r.insert(line_r.end(), to_r.bytes, to_r.bytes + to_r.count);
            to_r.count = 0;
            // At most one bit of a step's bytes is flipped, and just on the way to the receiver;
            // the answers arrive whole. With `flip` at 0 the generator is not touched.
            if (flip > 0 && !line_r.empty() && std::uniform_real_distribution<>(0, 1)(rng) < flip)
                line_r[rng() % line_r.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
            line_s.insert(line_s.end(), to_s.bytes, to_s.bytes + to_s.count);
            to_s.count = 0;
            // Taken before give() empties the lines. Worked out later, a step in which the
            // receiver had just read something could look silent and time the sender out.
            const bool quiet = line_r.empty() && line_s.empty();
            if (receiver_end == End::going_on)
                receiver_end = line_r.empty() ? (quiet ? receiver.timeout(to_s) : End::going_on)
                                              : give(receiver, to_s, line_r);
            // A silent line is no reason for a time-out while the sender is streaming, since it
            // can produce more at the next step.
            if (sender_end == End::going_on)
                sender_end = line_s.empty() ? (quiet && !sender.streaming() ? sender.timeout(to_r)
                                                                            : End::going_on)
                                            : give(sender, to_r, line_s);
            // One side may end before the other, which then goes on alone. If the steps run out
            // first, the unfinished side still shows going_on, and the tests see that as a
            // failure.
            if (sender_end != End::going_on && receiver_end != End::going_on) return;
        }
    }
};

// The same seed gives the same bytes on every run, so a failure can be repeated.
Bytes random_bytes(size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

TEST(ZmodemMachines, CleanLineDeliversExactSizes) {
    // An empty file, a single byte, one byte less than the first block of 1024, a larger power of
    // two, and a file long enough for the block to grow.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{8192}, size_t{100000}}) {
        Pair pair(random_bytes(size, static_cast<unsigned>(size)));
        pair.run();
        EXPECT_EQ(pair.sender_end, End::complete) << size;
        EXPECT_EQ(pair.receiver_end, End::complete) << size;
        EXPECT_TRUE(pair.received.complete);
        EXPECT_EQ(pair.received.written, pair.sent.source) << size;
        EXPECT_EQ(pair.received.names, std::vector<std::string>{"data.bin"});
        // The block size is really checked for the 100000-byte file alone, which must have reached
        // the largest subpacket; the smaller sizes compare block() with itself.
        EXPECT_EQ(pair.sender.block(), size >= 100000 ? MAX_SUBPACKET : pair.sender.block());
    }
}

TEST(ZmodemMachines, TheFilesTimeGoesWithItsOfferWhenKnown) {
    const struct {
        int64_t sent;
        int64_t told;
    } cases[] = {{1700000000, 1700000000}, {1, 1}, {0, -1}, {-5, -1}};
    // A time of zero or below counts as unknown and is not told: `received.time` then keeps the -1
    // it starts with. The 1 is the smallest time that goes through.
    for (const auto& c : cases) {
        Pair pair(random_bytes(3000, 5), c.sent);
        pair.run();
        EXPECT_EQ(pair.receiver_end, End::complete) << c.sent;
        EXPECT_EQ(pair.received.time, c.told) << c.sent;
    }
}

TEST(ZmodemMachines, FlippedBitsAreResentNeverTakenAsData) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Pair pair(random_bytes(60000, seed));
        // Replaces the fixed seed of Pair, so that each round damages other bytes.
        pair.rng.seed(seed);
        pair.flip = 0.3;
        pair.run();
        // With this much damage the receiver may rightly give up. Both outcomes pass as long as
        // they are honest: complete means the bytes are identical, anything else means the file
        // was not marked complete. Still going on after the last step is a failure.
        if (pair.receiver_end == End::complete) {
            EXPECT_EQ(pair.received.written, pair.sent.source) << seed;
        } else {
            EXPECT_FALSE(pair.received.complete) << seed;
        }
        EXPECT_NE(pair.receiver_end, End::going_on) << seed;
    }
}

TEST(ZmodemMachines, ResumeContinuesFromThePartHeld) {
    const Bytes data = random_bytes(50000, 3);
    Pair pair(data);
    pair.received.resume_from = 20480;
    // The sender asks to resume: ZF0 of its ZFILE is ZCRESUM.
    Output out;
    Receiver& r = pair.receiver;
    r.start(out);
    // Drops the receiver's greeting, so that the first header read from `out` further down is its
    // answer to the offer.
    out.count = 0;
    // Name, NUL, size, and the NUL the literal adds: 8 + 1 + 5 + 1 = 15 bytes, which sizeof counts
    // and strlen would not. The literal is split because \0 followed by 50 would be read as one
    // octal escape.
    const char info[] =
        "data.bin\0"
        "50000";
    Bytes line(HEADER_ROOM + subpacket_room(sizeof info));
    int n = encode_binary_header(flags_header(ZFILE, ZCRESUM), true, false, line.data());
    n += encode_subpacket(reinterpret_cast<const uint8_t*>(info), sizeof info, ZCRCW, true, false,
                          &line[n]);
    line.resize(static_cast<size_t>(n));
    EXPECT_EQ(pair.give(r, out, line), End::going_on);
    Reader reader;
    int taken = 0;
    ASSERT_EQ(reader.feed(out.bytes, out.count, taken), Event::header);
    EXPECT_EQ(reader.header.type, ZRPOS);
    EXPECT_EQ(reader.header.position(), 20480u);
}

// Hand-made frames into the receiver: what it answers and how it ends.
struct Script {
    MemoryFiles files;
    Receiver receiver{files};
    Output out;
    End end = End::going_on;
    // The greeting lands in `out` here; the first send() clears it.
    Script() { receiver.start(out); }
    void binary(const Header& h) {
        Bytes line(HEADER_ROOM);
        line.resize(static_cast<size_t>(encode_binary_header(h, true, false, line.data())));
        send(line);
    }
    // Encoded with CRC-32 to match the headers binary() makes. It must follow such a header,
    // because the reader checks data by the form of the header before it.
    void subpacket(const Bytes& data, uint8_t end_byte) {
        Bytes line(static_cast<size_t>(subpacket_room(static_cast<int>(data.size()))));
        line.resize(static_cast<size_t>(encode_subpacket(data.data(), static_cast<int>(data.size()),
                                                         end_byte, true, false, line.data())));
        send(line);
    }
    void send(Bytes& line) {
        // Cleared at each run, so `out` holds the answers to the latest one alone. After offer()
        // that is the answer to the information subpacket, not to the ZFILE header.
        out.count = 0;
        for (int at = 0; at < static_cast<int>(line.size()) && end == End::going_on;) {
            int taken = 0;
            end = receiver.feed(line.data() + at, static_cast<int>(line.size()) - at, taken, out);
            at += taken;
        }
    }
    // Reads the answers with a reader of its own and keeps the last header. If the receiver said
    // nothing, a default Header comes back.
    Header last_answer() {
        Reader reader;
        Header h;
        int at = 0, taken = 0;
        while (at < out.count) {
            if (reader.feed(out.bytes + at, out.count - at, taken) == Event::header)
                h = reader.header;
            at += taken;
        }
        return h;
    }
    // The information is name, NUL, size, so callers build the string with an explicit length:
    // "f", NUL, "10" is 4. A plain literal would stop at the NUL and lose the size.
    void offer(const std::string& info) {
        binary(flags_header(ZFILE, 0));
        subpacket(bytes_of(info), ZCRCW);
    }
};

TEST(ZmodemReceiveBadInput, DataAtAWrongOffsetIsAskedForAgain) {
    Script s;
    s.offer(
        std::string("f\0"
                    "10",
                    4));
    EXPECT_EQ(s.last_answer().type, ZRPOS);
    // Nothing is held yet, so data from 5 would leave a hole. The receiver repeats its ZRPOS for 0
    // and writes nothing.
    s.binary(position_header(ZDATA, 5));
    EXPECT_EQ(s.last_answer().type, ZRPOS);
    EXPECT_EQ(s.last_answer().position(), 0u);
    EXPECT_TRUE(s.files.written.empty());
}

TEST(ZmodemReceiveBadInput, DataFromBeforeOurOffsetIsTakenFromWhereWeAre) {
    // A sender answering an older ZRPOS goes back further than we asked: what we hold is
    // skipped, the rest written once.
    Script s;
    s.offer(
        std::string("f\0"
                    "8",
                    3));
    s.binary(position_header(ZDATA, 0));
    s.subpacket(bytes_of("1234"), ZCRCW);
    // Four bytes are held and this frame starts at 2, so its first two, "34", are skipped and
    // "5678" is added, which makes the 8 that ZEOF tells.
    s.binary(position_header(ZDATA, 2));
    s.subpacket(bytes_of("345678"), ZCRCE);
    s.binary(position_header(ZEOF, 8));
    EXPECT_EQ(s.files.written, bytes_of("12345678"));
    EXPECT_TRUE(s.files.complete);
}

TEST(ZmodemReceiveBadInput, ZeofAtAnotherOffsetIsNoEnd) {
    Script s;
    s.offer(
        std::string("f\0"
                    "10",
                    4));
    s.binary(position_header(ZDATA, 0));
    s.subpacket(bytes_of("12345"), ZCRCE);
    // The offset agrees with the size in the offer, but five bytes have come. ZEOF is measured
    // against what is held, so the file stays open until the one at 5.
    s.binary(position_header(ZEOF, 10));
    EXPECT_FALSE(s.files.complete);
    s.binary(position_header(ZEOF, 5));
    EXPECT_TRUE(s.files.complete);  // the size told was a lie; what came was all checked
    EXPECT_EQ(s.last_answer().type, ZRINIT);
}

TEST(ZmodemReceiveBadInput, StreamingPastTheSizeToldEnds) {
    Script s;
    s.offer(
        std::string("f\0"
                    "4",
                    3));
    s.binary(position_header(ZDATA, 0));
    // Nine bytes against a size of 4: the first four are written, the fifth is over the limit and
    // ends the transfer without marking the file complete.
    s.subpacket(bytes_of("123456789"), ZCRCG);
    EXPECT_EQ(s.end, End::over_size);
    EXPECT_EQ(s.files.written, bytes_of("1234"));
    EXPECT_FALSE(s.files.complete);
}

TEST(ZmodemReceiveBadInput, AFloodOfHeadersEnds) {
    Script s;
    // Each header is well formed and gets no transfer any further. The receiver has to give up
    // within 1000 of them rather than answer for ever.
    for (int i = 0; i < 1000 && s.end == End::going_on; ++i) s.binary(flags_header(ZRQINIT, 0));
    EXPECT_EQ(s.end, End::too_many_errors);
}

TEST(ZmodemReceiveBadInput, NamesOfAnyLengthAndNoneAtAll) {
    Script s;
    s.offer(std::string(5000, 'x') + std::string("\0"
                                                 "1",
                                                 2));
    ASSERT_EQ(s.files.names.size(), 1u);
    EXPECT_EQ(s.files.names[0].size(), static_cast<size_t>(NAME_LIMIT));
    Script none;
    // An information subpacket of no bytes still opens a file, with an empty name; what to call it
    // is left to the Files side.
    none.offer("");
    ASSERT_EQ(none.files.names.size(), 1u);
    EXPECT_EQ(none.files.names[0], "");
}

// What a sender's output holds: the end bytes of its subpackets, in order (binary-32 frames).
std::vector<uint8_t> subpacket_ends(const Output& out) {
    std::vector<uint8_t> ends;
    Reader reader;
    // `taken` is set by feed() in the body and added afterwards, so the next call starts right
    // behind the last event.
    for (int at = 0, taken = 0; at < out.count; at += taken) {
        const Event e = reader.feed(out.bytes + at, out.count - at, taken);
        if (e == Event::header && reader.header.type == ZDATA) reader.expect_data();
        if (e == Event::data) ends.push_back(reader.data_end);
    }
    return ends;
}

TEST(ZmodemSend, AReceiverBufferGetsAWindowOfZcrcqSubpackets) {
    MemoryFiles files;
    files.source = random_bytes(20000, 5);
    Sender sender(files, "x", 20000);
    Output out;
    sender.start(out);
    out.count = 0;
    Bytes line(2 * HEADER_ROOM);
    Header rinit = flags_header(ZRINIT, CANFDX | CANFC32);
    rinit.bytes[ZP0] = 0x00;  // a buffer of 2048 bytes
    rinit.bytes[ZP1] = 0x08;
    int n = encode_hex_header(rinit, line.data());
    n += encode_hex_header(position_header(ZRPOS, 0), &line[n]);
    line.resize(static_cast<size_t>(n));
    // ZRINIT and ZRPOS come in one run, so the sender has the buffer size before it is told to
    // start at 0. What it answers is dropped below, leaving `out` for the data frame.
    for (int at = 0, taken = 0; at < n; at += taken) sender.feed(&line[at], n - at, taken, out);
    out.count = 0;
    int produced = 0;
    // `out` is not emptied between the calls, so both subpackets can be read back together. The
    // limit of 10 stops the loop if the window should fail to close.
    while (sender.streaming() && produced < 10) {
        sender.produce(out);
        ++produced;
    }
    EXPECT_EQ(produced, 2);  // two first subpackets of 1024 fill the window
    EXPECT_EQ(subpacket_ends(out), (std::vector<uint8_t>{ZCRCQ, ZCRCQ}));
    uint8_t ack[HEADER_ROOM];
    // Acknowledging 2048 bytes empties the window, and with most of the 20000 still to send the
    // sender must stream again.
    const int m = encode_hex_header(position_header(ZACK, 2048), ack);
    for (int at = 0, taken = 0; at < m; at += taken) sender.feed(ack + at, m - at, taken, out);
    EXPECT_TRUE(sender.streaming());
}

TEST(ZmodemSendBadInput, ARepositionPastTheEndEnds) {
    MemoryFiles files;
    files.source = bytes_of("short");
    Sender sender(files, "x", 5);
    Output out;
    sender.start(out);
    Bytes line(2 * HEADER_ROOM);
    int n = encode_hex_header(flags_header(ZRINIT, CANFDX | CANFC32), line.data());
    // The file has 5 bytes, so 6 is the first offset past its end; nothing could be read from
    // there, and the sender ends instead of seeking.
    n += encode_hex_header(position_header(ZRPOS, 6), &line[n]);
    line.resize(static_cast<size_t>(n));
    End end = End::going_on;
    for (int at = 0; at < n && end == End::going_on;) {
        int taken = 0;
        end = sender.feed(&line[at], n - at, taken, out);
        at += taken;
    }
    EXPECT_EQ(end, End::bad_offset);
}

}  // namespace
