// The telnet codec: byte sequences in and out, binary transparency, split reads and a flood.
#include "platform/modem/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using pc::TelnetSession;
using State = TelnetSession::OptionState;

// Runs a TelnetSession in memory, without a socket. feed hands it bytes from the host and collects
// both what the program receives and what goes back to the host; encode takes the program's bytes
// and returns their form on the wire. The decoding tests call start first, because the session
// judges a host's command by the requests it has already sent. State lives in the session between
// calls, so a sequence may be split over several reads.
constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               SE = '\xf0';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3;

// The list carries its own length, so NUL bytes inside a sequence are kept; a string built from a
// plain literal would stop at the first one.
std::string s(std::initializer_list<char> bytes) { return std::string(bytes); }

struct Decoded {
    std::string to_dte;
    std::string to_network;
};

// Each call starts with empty outputs, so a result shows what this read alone produced. The
// returned count must match the bytes handed to the program, and that is checked on each feed.
Decoded feed(TelnetSession& t, const std::string& in) {
    Decoded d;
    size_t passed = t.from_network(reinterpret_cast<const uint8_t*>(in.data()), in.size(), d.to_dte,
                                   d.to_network);
    EXPECT_EQ(passed, d.to_dte.size());
    return d;
}

std::string encode(TelnetSession& t, const std::string& in) {
    std::string out;
    t.from_dte(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    return out;
}

// A session after start() whose host agreed to everything we asked.
TelnetSession binary_session() {
    TelnetSession t;
    std::string opening;
    t.start(opening);
    // Each of the five requests from start gets its agreement here: a WILL is answered by DO and a
    // DO by WILL. Binary needs both, as each direction is agreed separately.
    Decoded d = feed(
        t, s({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, WILL, ECHO_}));
    EXPECT_EQ(d.to_network, "");  // answers to our own requests need no reply
    return t;
}

std::string all_bytes() {
    std::string b;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
}

TEST(Telnet, StartOffersBinaryAndSuppressGoAheadAndAsksForEcho) {
    TelnetSession t;
    std::string out;
    t.start(out);
    EXPECT_EQ(
        out, s({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, ECHO_}));
    // An offer alone changes nothing: the option stays in the asked state, and binary and echo
    // count as off until the host answers.
    EXPECT_EQ(t.local(0), State::asked);
    EXPECT_FALSE(t.binary_to_network());
    EXPECT_FALSE(t.remote_echo());
}

TEST(Telnet, HostAgreeingPutsBothDirectionsInBinaryWithRemoteEcho) {
    TelnetSession t = binary_session();
    EXPECT_TRUE(t.binary_to_network());
    EXPECT_TRUE(t.binary_from_network());
    EXPECT_TRUE(t.remote_echo());
    EXPECT_EQ(t.local(SGA), State::yes);
}

// What the host sends after start(), what the program gets and what we answer.
struct Case {
    const char* name;
    std::string in;
    std::string to_dte;
    std::string to_network;
};

// Each case gets a fresh session with the requests for binary, go-ahead and echo still open. A
// host command that answers one of them needs no reply, while a request for something else is
// refused once. The side matters too: we asked the host to echo, so its WILL ECHO is an answer,
// but its DO ECHO is a new request for us to echo and gets WONT.
TEST(Telnet, DecodesAndAnswersAfterStart) {
    // clang-format off
    const Case cases[] = {
        {"plain data", "hello\r\n", "hello\r\n", ""},
        {"doubled IAC is one 255", s({'a', IAC, IAC, 'b'}), s({'a', IAC, 'b'}), ""},
        {"CR NUL is data while binary is unanswered", s({'a', '\r', 0, 'b'}),
         s({'a', '\r', 0, 'b'}), ""},
        {"CR NUL is CR once the host refused binary", s({IAC, WONT, BINARY, 'a', '\r', 0, 'b'}),
         "a\rb", ""},
        {"CR NUL split by a command", s({IAC, WONT, BINARY, '\r', IAC, '\xf1', 0, 'b'}),
         s({'\r', 0, 'b'}), ""},
        {"CR LF stays", "a\r\nb", "a\r\nb", ""},
        {"NUL alone stays", s({'a', 0, 'b'}), s({'a', 0, 'b'}), ""},
        {"unknown WILL refused with DONT", s({IAC, WILL, 24}), "", s({IAC, DONT, 24})},
        {"unknown DO refused with WONT", s({IAC, DO, 31}), "", s({IAC, WONT, 31})},
        {"DO ECHO refused: we do not echo", s({IAC, DO, ECHO_}), "", s({IAC, WONT, ECHO_})},
        {"WONT for an option that is off is not answered", s({IAC, WONT, 24}), "", ""},
        {"DONT for an option that is off is not answered", s({IAC, DONT, 24}), "", ""},
        {"refusal of our request is taken quietly", s({IAC, DONT, BINARY, IAC, WONT, ECHO_}), "",
         ""},
        {"agreement to our request is not answered", s({IAC, WILL, ECHO_}), "", ""},
        {"subnegotiation is discarded", s({'x', IAC, SB, 24, 1, 'a', IAC, IAC, IAC, SE, 'y'}), "xy",
         ""},
        {"GA, NOP and stray SE are dropped", s({'a', IAC, '\xf9', IAC, '\xf1', IAC, SE, 'b'}), "ab",
         ""},
        {"broken subnegotiation ends at the next command",
         s({IAC, SB, 24, 'z', IAC, DO, 31, 'q'}), "q", s({IAC, WONT, 31})},
    };
    // clang-format on
    for (const Case& c : cases) {
        TelnetSession t;
        std::string opening;
        t.start(opening);
        Decoded d = feed(t, c.in);
        EXPECT_EQ(d.to_dte, c.to_dte) << c.name;
        EXPECT_EQ(d.to_network, c.to_network) << c.name;
    }
}

TEST(Telnet, OptionsOnAndOffWithoutLoops) {
    TelnetSession t = binary_session();
    // Confirming what is in force gets no reply; switching off is confirmed once.
    EXPECT_EQ(feed(t, s({IAC, DO, BINARY, IAC, WILL, BINARY})).to_network, "");
    // The first DONT changes the state and is confirmed with WONT; the repeat on the next line
    // finds the option already off and gets no reply. Replying only to changes keeps two ends from
    // answering each other without end.
    EXPECT_EQ(feed(t, s({IAC, DONT, BINARY})).to_network, s({IAC, WONT, BINARY}));
    EXPECT_EQ(feed(t, s({IAC, DONT, BINARY})).to_network, "");
    EXPECT_FALSE(t.binary_to_network());
    // ECHO is the host's side of the connection, so its WONT is confirmed with DONT, the mirror of
    // the BINARY case above.
    EXPECT_EQ(feed(t, s({IAC, WONT, ECHO_})).to_network, s({IAC, DONT, ECHO_}));
    EXPECT_FALSE(t.remote_echo());
    // A host may ask again later; we know the option, so we agree.
    EXPECT_EQ(feed(t, s({IAC, DO, BINARY})).to_network, s({IAC, WILL, BINARY}));
    EXPECT_TRUE(t.binary_to_network());
}

// Outside binary mode a CR is followed by NUL, even before LF, so CR LF goes out as CR NUL LF; in
// binary it goes out as it is. IAC is doubled in both modes. When the last byte of a write would
// be NUL, IAC NOP is added: a lone CR becomes CR NUL IAC NOP. A NUL with data after it gets no
// such addition, and an empty write stays empty.
TEST(Telnet, EncodingEscapesIacCrAndAFinalNul) {
    constexpr char NOP = '\xf1';
    struct Encoding {
        bool binary;
        std::string in;
        std::string out;
        // clang-format off
    } cases[] = {
        {false, s({'a', '\r', 'b', IAC, '\r', '\n'}), s({'a', '\r', 0, 'b', IAC, IAC, '\r', 0, '\n'})},
        {true, s({'a', '\r', 'b', IAC, '\r', '\n'}), s({'a', '\r', 'b', IAC, IAC, '\r', '\n'})},
        {false, s({'x', 0}), s({'x', 0, IAC, NOP})},
        {false, s({'\r'}), s({'\r', 0, IAC, NOP})},
        {false, s({'\r', 0}), s({'\r', 0, 0, IAC, NOP})},
        {true, s({0, 'x'}), s({0, 'x'})},
        {true, s({0}), s({0, IAC, NOP})},
        {true, "", ""},
    };
    // clang-format on
    for (const Encoding& c : cases) {
        // A session that was never started has agreed to nothing, so it serves as the non-binary
        // one.
        TelnetSession t = c.binary ? binary_session() : TelnetSession();
        EXPECT_EQ(encode(t, c.in), c.out) << (c.binary ? "binary " : "") << c.in.size() << " bytes";
    }
}

TEST(Telnet, EveryByteValueCrossesBothWaysInBinaryMode) {
    TelnetSession sender = binary_session();
    TelnetSession receiver = binary_session();
    // 519 bytes in all: two runs of 256, two CRs and five more. They hold four IACs and end in
    // NUL, which makes 519 + 4 + 2 = 525 bytes on the wire.
    std::string data = all_bytes() + all_bytes() + "\r\r" + s({'\r', 0, IAC, IAC, 0});
    std::string wire = encode(sender, data);
    EXPECT_EQ(wire.size(), data.size() + 4 + 2);  // the four IACs doubled, IAC NOP at the end
    Decoded d = feed(receiver, wire);
    EXPECT_EQ(d.to_dte, data);
    EXPECT_EQ(d.to_network, "");
}

TEST(Telnet, SequencesSplitAtEveryPointDecodeAsWhole) {
    // The leading WONT BINARY makes CR NUL stand for a single CR, so a cut between those two bytes
    // also tests that the session remembers the CR.
    const std::string in = s({IAC, WONT, BINARY, 'a', IAC, IAC, '\r', 0,  IAC, WILL, 24,   IAC,
                              SB,  24,   0,      'x', IAC, SE,  IAC,  DO, 31,  'b',  '\r', 0});
    TelnetSession whole;
    std::string opening;
    whole.start(opening);
    Decoded expected = feed(whole, in);
    // The cut runs from 0 up to and including the full length, so an empty first or second read is
    // covered too.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        TelnetSession t;
        t.start(opening);
        // Both halves go to the same session, which has to keep the unfinished part. With a cut at
        // 1, the first read ends on a bare IAC and the second starts with its verb.
        Decoded first = feed(t, in.substr(0, cut));
        Decoded second = feed(t, in.substr(cut));
        EXPECT_EQ(first.to_dte + second.to_dte, expected.to_dte) << "cut at " << cut;
        EXPECT_EQ(first.to_network + second.to_network, expected.to_network) << "cut at " << cut;
    }
    // Byte by byte too.
    TelnetSession t;
    t.start(opening);
    std::string dte, net;
    for (char c : in) {
        Decoded d = feed(t, std::string(1, c));
        dte += d.to_dte;
        net += d.to_network;
    }
    EXPECT_EQ(dte, expected.to_dte);
    EXPECT_EQ(net, expected.to_network);
}

TEST(Telnet, RandomStreamsDecodeTheSameInAnyPieces) {
    // A fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(777);
    for (int round = 0; round < 50; ++round) {
        std::string in(2000, '\0');
        for (char& c : in) {
            // Of six draws, two give a byte from 240 to 255, where the telnet commands lie, one
            // gives 0 to 3, which covers the binary, echo and go-ahead options, and three give any
            // byte. Evenly spread bytes would contain an IAC only about once in 256.
            int r = static_cast<int>(random() % 6);
            c = r < 2   ? static_cast<char>(240 + random() % 16)
                : r < 3 ? static_cast<char>(random() % 4)
                        : static_cast<char>(random() % 256);
        }
        TelnetSession whole, pieces;
        std::string opening;
        whole.start(opening);
        pieces.start(opening);
        Decoded expected = feed(whole, in);
        std::string dte, net;
        for (size_t at = 0; at < in.size();) {
            // Pieces are 1 to 7 bytes long, and the last is shortened to what remains, so the
            // position ends exactly at the stream's size.
            size_t length = std::min<size_t>(1 + random() % 7, in.size() - at);
            Decoded d = feed(pieces, in.substr(at, length));
            dte += d.to_dte;
            net += d.to_network;
            at += length;
        }
        // Stops the test at the first round that differs instead of repeating the failure for
        // later rounds.
        ASSERT_EQ(dte, expected.to_dte) << "round " << round;
        ASSERT_EQ(net, expected.to_network) << "round " << round;
    }
}

TEST(Telnet, FloodsNeverProduceMoreThanTheyBring) {
    std::mt19937 random(12345);
    std::string opening;
    TelnetSession t;
    t.start(opening);
    // Random bytes rich in IAC and option verbs, then pure floods of requests and an endless
    // subnegotiation: the output of each read is never longer than the read itself, and the
    // kept subnegotiation stays within its limit.
    std::string chunk(4096, '\0');
    for (int round = 0; round < 200; ++round) {
        for (char& c : chunk) {
            // Three draws in eight give 250 to 255, the range from SB to IAC; the others give any
            // byte.
            int r = static_cast<int>(random() % 8);
            c = r < 3 ? static_cast<char>(250 + random() % 6) : static_cast<char>(random() % 256);
        }
        // The same session takes all the chunks, so a command or subnegotiation cut off at the end
        // of one carries on into the next.
        Decoded d = feed(t, chunk);
        EXPECT_LE(d.to_dte.size() + d.to_network.size(), chunk.size());
    }
    t.start(opening);
    std::string requests;
    // Options 100 to 199 are unknown to the session, so each three-byte DO brings a three-byte
    // WONT, repeats included: 9000 bytes in and 9000 out.
    for (int i = 0; i < 3000; ++i) requests += s({IAC, DO, static_cast<char>(100 + i % 100)});
    EXPECT_EQ(feed(t, requests).to_network.size(), requests.size());
    std::string endless = s({IAC, SB, 24}) + std::string(100000, 'x');
    Decoded d = feed(t, endless);
    EXPECT_EQ(d.to_dte, "");
    EXPECT_LE(t.last_subnegotiation().size(), TelnetSession::SUBNEGOTIATION_LIMIT);
    // The session is still usable: the subnegotiation ends and data flows again.
    EXPECT_EQ(feed(t, s({IAC, SE, 'o', 'k'})).to_dte, "ok");
}

TEST(Telnet, TerminalAnswersTellTypeAndWindowOnlyWhenOn) {
    const char TTYPE = 24, NAWS = 31, IS = 0, SEND = 1;
    const std::string requests = s({IAC, DO, TTYPE, IAC, DO, NAWS});
    // Agreeing to the type option sends only WILL; the name follows when the host asks for it with
    // this SEND request.
    const std::string send_type = s({IAC, SB, TTYPE, SEND, IAC, SE});
    // The window report carries width and height as two bytes each, high byte first: 0, 80 is 80
    // columns and 0, 25 is 25 rows. It follows WILL NAWS at once, without a further request.
    const std::string window = s({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE});
    struct AnswerCase {
        bool on;
        std::string in, out;
    } cases[] = {
        {false, requests, s({IAC, WONT, TTYPE, IAC, WONT, NAWS})},
        {false, requests + send_type, s({IAC, WONT, TTYPE, IAC, WONT, NAWS})},
        {true, requests, s({IAC, WILL, TTYPE, IAC, WILL, NAWS}) + window},
        {true, requests + send_type,
         s({IAC, WILL, TTYPE, IAC, WILL, NAWS}) + window + s({IAC, SB, TTYPE, IS}) + "ANSI" +
             s({IAC, SE})},
        // A request for the type before the option was agreed gets no answer; a repeated DO
        // gets none either, and a DONT is confirmed.
        {true, send_type + s({IAC, DO, NAWS, IAC, DO, NAWS, IAC, DONT, NAWS}),
         s({IAC, WILL, NAWS}) + window + s({IAC, WONT, NAWS})},
    };
    for (const AnswerCase& c : cases) {
        TelnetSession t;
        t.set_terminal_answers(c.on);
        std::string opening;
        t.start(opening);
        Decoded d;
        for (char byte : c.in) {  // one byte per read: the answers survive any split
            Decoded one = feed(t, std::string(1, byte));
            d.to_network += one.to_network;
            d.to_dte += one.to_dte;
        }
        EXPECT_EQ(d.to_network, c.out) << c.on << " " << c.in.size();
        EXPECT_EQ(d.to_dte, "");
    }
}

TEST(Telnet, TerminalAnswersStayWithinFourTimesTheirRequests) {
    TelnetSession t;
    t.set_terminal_answers(true);
    std::string opening;
    t.start(opening);
    std::string flood;
    // The DONT switches the window option off again, so the DO of the next round is a new request
    // and is answered anew. That DO is the costliest case: three bytes bring a three-byte WILL and
    // a nine-byte window report, 12 for 3, which is where the factor of four comes from.
    for (int i = 0; i < 2000; ++i)
        flood += s({IAC, DO, 31, IAC, DONT, 31, IAC, DO, 24, IAC, SB, 24, 1, IAC, SE});
    Decoded d = feed(t, flood);
    EXPECT_LE(d.to_network.size(), 4 * flood.size());
    EXPECT_GT(d.to_network.size(), flood.size());  // every request was really answered
}

}  // namespace
