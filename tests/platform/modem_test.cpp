// The virtual modem against real TCP peers on 127.0.0.1. Its timers and its line pacing run
// on a manual clock; only the network waits are real, and each is bounded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/line_status.h"
#include "platform/modem/virtual_modem.h"
#include "tcp_peer.h"
#include "temp_dir.h"

namespace {

using pc::ModemState;
using pc::VirtualModem;
using tcp_peer::Fd;

constexpr uint8_t IAC = pc::TelnetSession::IAC;
constexpr uint8_t WILL = pc::TelnetSession::WILL;
constexpr uint8_t WONT = pc::TelnetSession::WONT;
constexpr uint8_t DO = pc::TelnetSession::DO;
constexpr uint8_t SB = pc::TelnetSession::SB;
constexpr uint8_t SE = pc::TelnetSession::SE;
constexpr uint8_t NOP = pc::TelnetSession::NOP;
constexpr uint8_t BINARY = pc::TelnetSession::OPT_BINARY;
constexpr uint8_t ECHO = pc::TelnetSession::OPT_ECHO;
constexpr uint8_t SGA = pc::TelnetSession::OPT_SGA;
constexpr uint8_t NAWS = 31;

std::string bytes(std::initializer_list<uint8_t> list) {
    return std::string(list.begin(), list.end());
}

std::string every_byte_value() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
}

// What the modem sends a telnet host first.
// What the peer has received by now, without waiting.
std::string ready_bytes(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    return got;
}

const std::string TELNET_OPENING =
    bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, ECHO});

class Modem : public ::testing::Test {
public:
    Modem() : Modem(false) {}
    explicit Modem(bool pace)
        : listen_port_(tcp_peer::free_port()), pace_(pace), modem_(options()) {
        modem_.set_speed(1200);
        modem_.set_dtr(true);
    }

    pc::ModemOptions options() {
        pc::ModemOptions o;
        o.listen_address = "127.0.0.1:" + std::to_string(listen_port_);
        o.clock = [this] { return clock_; };
        o.phonebook_path = phonebook_path();
        o.pace = pace_;
        return o;
    }
    std::string phonebook_path() const { return (dir_ / "phonebook").string(); }
    void write_phonebook(const std::string& text) {
        std::ofstream(phonebook_path(), std::ios::binary | std::ios::trunc) << text;
    }

    void type(const std::string& text) {
        modem_.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        collect();
    }
    void collect() {
        uint8_t buffer[512];
        for (size_t n; (n = modem_.read(buffer, sizeof buffer)) > 0;)
            out_.append(reinterpret_cast<char*>(buffer), n);
    }
    // Services the modem as whoever serves the line would until `done`, for at most `ms` real time.
    bool pump_until(const std::function<bool()>& done, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            modem_.service();
            collect();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd fds[8];
            int n = modem_.poll_fds(fds, 8);
            poll(fds, static_cast<nfds_t>(n), tick_ms_ > 0 ? 0 : 10);
            clock_ += tick_ms_;  // a paced line: its bytes pass as simulated time goes on
        }
    }
    bool pump_until_output(const std::string& text, int ms = 3000) {
        return pump_until([&] { return out_.find(text) != std::string::npos; }, ms);
    }
    // Until the whole CONNECT line has come (on a paced line it takes its time).
    bool pump_until_connect() {
        return pump_until([&] {
            size_t at = out_.find("CONNECT");
            return at != std::string::npos && out_.find("\r\n", at) != std::string::npos;
        });
    }
    void advance(int64_t ms) {
        clock_ += ms;
        modem_.service();
        collect();
    }
    // Dials a fresh listener and returns the far end of the call.
    Fd call() {
        type("ATDT" + far_.address() + "\r");
        Fd peer = far_.accept_within(3000);
        EXPECT_TRUE(pump_until_connect());
        out_.clear();
        return peer;
    }
    void escape() {
        advance(1000);
        type("+++");
        advance(1000);
    }

    // Dials the listener as a telnet host, which agrees to the opening requests.
    Fd telnet_call() {
        type("ATDTtelnet:" + far_.address() + "\r");
        Fd peer = far_.accept_within(3000);
        EXPECT_TRUE(pump_until_connect());
        EXPECT_TRUE(modem_.telnet());
        EXPECT_EQ(tcp_peer::receive(peer.fd, TELNET_OPENING.size()), TELNET_OPENING);
        tcp_peer::send_all(peer.fd, bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC,
                                           WILL, SGA, IAC, WILL, ECHO}));
        out_.clear();
        return peer;
    }
    void hang_up() {
        modem_.set_dtr(false);
        modem_.set_dtr(true);
        collect();
        out_.clear();
    }

    int64_t clock_ = 0;
    int64_t tick_ms_ = 0;  // simulated time added at each step of pump_until
    TempDir dir_{"viruri-modem"};
    int listen_port_;
    bool pace_;
    VirtualModem modem_;
    std::string out_;
    tcp_peer::Listener far_;
};

TEST_F(Modem, CommandLinesAndTheirResults) {
    struct Case {
        const char* typed;
        const char* ends_with;
    };
    const Case cases[] = {
        {"AT\r", "\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"xyz+++ATE1\r", "\r\nOK\r\n"},  // what comes before AT is discarded
        {"ATX4 M0 L2 &C1 &D2 &K0 B0\r", "\r\nOK\r\n"},
        {"ATS7?\r", "\r\n050\r\nOK\r\n"},
        {"ATS7=30S7?S0?\r", "\r\n030\r\n000\r\nOK\r\n"},
        {"ATJ\r", "\r\nERROR\r\n"},
        {"ATS200=1\r", "\r\nERROR\r\n"},
        {"ATO\r", "\r\nERROR\r\n"},  // no call to return to
        {"ATA\r", "\r\nNO CARRIER\r\n"},
        {"ATQX\b\r", "\r\nOK\r\n"},  // backspace removes the X
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        out_.clear();
        type(c.typed);
        std::string tail = c.ends_with;
        ASSERT_GE(out_.size(), tail.size()) << out_;
        EXPECT_EQ(out_.substr(out_.size() - tail.size()), tail);
        EXPECT_EQ(out_.substr(0, std::string(c.typed).size()), c.typed);  // echoed
    }
}

TEST_F(Modem, EchoVerboseAndQuietSettings) {
    struct Case {
        const char* setup;
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"ATE0\r", "AT\r", "\r\nOK\r\n"},
        {"ATE0V0\r", "AT\r", "0\r"},
        {"ATE0V0\r", "ATJ\r", "4\r"},
        {"ATE0Q1\r", "AT\r", ""},
        {"ATE0Q1Z\r", "AT\r", "AT\r\r\nOK\r\n"},  // Z restores echo and results
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        type("ATZ\r");
        type(c.setup);
        out_.clear();
        type(c.typed);
        EXPECT_EQ(out_, c.expected);
    }
}

TEST_F(Modem, GarbageAloneGivesNoResult) {
    type("hello\r+++\r");
    EXPECT_EQ(out_, "hello\r+++\r");
    EXPECT_EQ(modem_.state(), ModemState::command);
}

TEST_F(Modem, DialConnectsAndCarriesDataBothWays) {
    const char* forms[] = {"ATDT%s\r", "ATD %s\r", "atdp,w %s;\r", "ATDT %s , \r"};
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        std::string line = form;
        line.replace(line.find("%s"), 2, far_.address());
        type(line);
        Fd peer = far_.accept_within(3000);
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(pump_until_output("\r\nCONNECT 1200\r\n")) << out_;
        EXPECT_TRUE(modem_.carrier());
        EXPECT_EQ(modem_.state(), ModemState::data);
        type(std::string("hi\x00\xff", 4));
        EXPECT_EQ(tcp_peer::receive(peer.fd, 4), std::string("hi\x00\xff", 4));
        out_.clear();
        tcp_peer::send_all(peer.fd, "yo\r\n");
        EXPECT_TRUE(pump_until([&] { return out_.size() >= 4; }));
        EXPECT_EQ(out_, "yo\r\n");
        escape();
        type("ATH\r");
        EXPECT_FALSE(modem_.carrier());
        out_.clear();
    }
}

TEST_F(Modem, DialByHostNameIsLookedUpWithoutBlocking) {
    type("ATDTlocalhost:" + std::to_string(far_.port) + "\r");
    EXPECT_EQ(modem_.state(), ModemState::dialling);
    Fd peer;
    ASSERT_TRUE(pump_until([&] {
        if (peer.fd < 0) peer = far_.accept_within(0);
        return out_.find("CONNECT") != std::string::npos ||
               out_.find("NO CARRIER") != std::string::npos;
    })) << out_;
    EXPECT_NE(out_.find("CONNECT 1200"), std::string::npos) << out_;
    EXPECT_TRUE(modem_.carrier());
}

TEST_F(Modem, DialAbandonedDuringTheLookup) {
    type("ATDTlocalhost:" + std::to_string(far_.port) + "\r");
    type("x");
    EXPECT_EQ(modem_.state(), ModemState::command);
    EXPECT_NE(out_.find("NO CARRIER"), std::string::npos);
    pump_until([] { return false; }, 50);  // the lookup ends by itself; nothing comes of it
    EXPECT_FALSE(modem_.carrier());
}

TEST_F(Modem, DialWithoutPortUsesTelnetPort) {
    // Port 23 on loopback is closed here, so the dial fails; the address must still parse.
    type("ATDT127.0.0.1\r");
    EXPECT_TRUE(pump_until_output("NO CARRIER"));
}

TEST_F(Modem, DialRefusedGivesNoCarrier) {
    const std::string addresses[] = {"127.0.0.1:" + std::to_string(tcp_peer::free_port()),
                                     "127.0.0.1:99999", "127.0.0.1:", ":80",
                                     "no.such.host.invalid"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        out_.clear();
        type("ATD" + address + "\r");
        EXPECT_TRUE(pump_until_output("\r\nNO CARRIER\r\n")) << out_;
        EXPECT_FALSE(modem_.carrier());
        EXPECT_EQ(modem_.state(), ModemState::command);
    }
}

// The results as the status row shows them, each with its reason.
TEST_F(Modem, ResultsArePostedWithTheirReasons) {
    pc::line_status::reset();
    pc::ModemOptions o = options();
    o.status_port = 2;
    o.phonebook_path.clear();
    VirtualModem modem(o);
    modem.set_speed(1200);
    modem.set_dtr(true);
    auto say = [&](const std::string& text) {
        modem.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    auto shown = [] {
        char row[128];
        pc::line_status::format_row(row, sizeof row);
        return std::string(row);
    };
    const std::string refused = "127.0.0.1:" + std::to_string(tcp_peer::free_port());
    say("ATD" + refused + "\r");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (shown().find("NO CARRIER") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        pollfd fds[8];
        poll(fds, static_cast<nfds_t>(modem.poll_fds(fds, 8)), 10);
        modem.service();
    }
    EXPECT_NE(shown().find("NO CARRIER: " + refused + ": Connection refused"), std::string::npos)
        << shown();
    say("ATD555-1234\r");
    EXPECT_NE(shown().find("NO CARRIER: 555-1234: not an address, and no phonebook"),
              std::string::npos)
        << shown();
    say("ATS0=1\r");
    EXPECT_NE(shown().find("listening on " + o.listen_address), std::string::npos) << shown();
    {
        VirtualModem second(o);  // the same address, taken by the first
        const char line[] = "ATS0=1\r";
        second.write(reinterpret_cast<const uint8_t*>(line), sizeof line - 1);
        EXPECT_NE(shown().find("cannot listen on " + o.listen_address + ": Address already in use"),
                  std::string::npos)
            << shown();
    }
    char problem[200];
    ASSERT_TRUE(pc::line_status::last_problem(problem, sizeof problem));
    EXPECT_EQ(std::string(problem).rfind("COM2: cannot listen on", 0), 0u) << problem;
    pc::line_status::reset();
}

// Carrier on the status row follows the call as it comes and goes, whether or not the program
// looks at the modem status register: each kind of end puts CD off at once.
TEST_F(Modem, CarrierIsPostedAsTheCallComesAndGoes) {
    pc::line_status::reset();
    pc::ModemOptions o = options();
    o.status_port = 1;
    VirtualModem modem(o);
    modem.set_speed(1200);
    modem.set_dtr(true);
    std::string out;
    auto serve_until = [&](const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            modem.service();
            uint8_t buffer[256];
            for (size_t n; (n = modem.read(buffer, sizeof buffer)) > 0;)
                out.append(reinterpret_cast<char*>(buffer), n);
            if (done() || std::chrono::steady_clock::now() >= end) return done();
            pollfd fds[8];
            poll(fds, static_cast<nfds_t>(modem.poll_fds(fds, 8)), 10);
        }
    };
    auto cd_shown = [] {
        char row[128];
        pc::line_status::format_row(row, sizeof row);
        return std::string(row).find("CD on") != std::string::npos;
    };
    enum class End { dtr_dropped, far_end_closed, ath };
    for (End end : {End::dtr_dropped, End::far_end_closed, End::ath}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::string dial = "ATDT" + far_.address() + "\r";
        modem.write(reinterpret_cast<const uint8_t*>(dial.data()), dial.size());
        Fd peer = far_.accept_within(3000);
        ASSERT_TRUE(serve_until([&] { return out.find("CONNECT") != std::string::npos; }));
        EXPECT_TRUE(cd_shown());
        out.clear();
        if (end == End::dtr_dropped) {
            modem.set_dtr(false);
            modem.set_dtr(true);
        } else if (end == End::far_end_closed) {
            peer = Fd{};
            EXPECT_TRUE(serve_until([&] { return out.find("NO CARRIER") != std::string::npos; }));
        } else {
            clock_ += 1000;
            modem.write(reinterpret_cast<const uint8_t*>("+++"), 3);
            clock_ += 1000;
            EXPECT_TRUE(serve_until([&] { return out.find("OK") != std::string::npos; }));
            modem.write(reinterpret_cast<const uint8_t*>("ATH\r"), 4);
        }
        EXPECT_FALSE(cd_shown());
        out.clear();
    }
    pc::line_status::reset();
}

TEST_F(Modem, AnyByteAbandonsADial) {
    // A listener that never accepts still completes the handshake, so dial a black hole
    // instead: an address in TEST-NET that does not answer.
    type("ATDT192.0.2.1:9\r");
    if (modem_.state() != ModemState::dialling) GTEST_SKIP() << "no route to the test network";
    type("x");
    EXPECT_NE(out_.find("NO CARRIER"), std::string::npos);
    EXPECT_EQ(modem_.state(), ModemState::command);
}

TEST_F(Modem, AutoAnswerAtTheSetRing) {
    for (int rings : {1, 2, 3}) {
        SCOPED_TRACE(rings);
        out_.clear();
        type("ATS0=" + std::to_string(rings) + "\r");
        ASSERT_TRUE(modem_.listening());
        Fd caller = tcp_peer::connect_to(listen_port_);
        ASSERT_GE(caller.fd, 0);
        ASSERT_TRUE(pump_until_output("RING"));
        for (int r = 1; r < rings; ++r) {
            EXPECT_FALSE(modem_.carrier());
            advance(pc::VirtualModem::RING_INTERVAL_MS);
        }
        EXPECT_TRUE(modem_.carrier());
        size_t ring_count = 0;
        for (size_t p = 0; (p = out_.find("RING", p)) != std::string::npos; ++p) ++ring_count;
        EXPECT_EQ(ring_count, static_cast<size_t>(rings));
        EXPECT_NE(out_.find("CONNECT 1200"), std::string::npos);
        tcp_peer::send_all(caller.fd, "hello");
        EXPECT_TRUE(pump_until_output("hello"));
        escape();
        type("ATH\r");
        EXPECT_TRUE(tcp_peer::closed_within(caller.fd));
    }
}

TEST_F(Modem, AtaAnswersARingingCall) {
    type("ATS0=9\r");
    Fd caller = tcp_peer::connect_to(listen_port_);
    ASSERT_TRUE(pump_until_output("RING"));
    EXPECT_EQ(modem_.state(), ModemState::ringing);
    type("ATA\r");
    EXPECT_TRUE(modem_.carrier());
    EXPECT_NE(out_.find("CONNECT"), std::string::npos);
}

TEST_F(Modem, ListeningStopsWithS0Zero) {
    type("ATS0=1\r");
    EXPECT_TRUE(modem_.listening());
    type("ATS0=0\r");
    EXPECT_FALSE(modem_.listening());
    EXPECT_LT(tcp_peer::connect_to(listen_port_).fd, 0);
}

TEST_F(Modem, EscapeNeedsItsGuardTimes) {
    struct Case {
        int64_t before_ms;
        int64_t after_ms;
        bool data_after;
        bool escapes;
    };
    const Case cases[] = {
        {1000, 1000, false, true}, {900, 900, false, true},  {2000, 5000, false, true},
        {500, 1000, false, false}, {1000, 500, true, false}, {1000, 800, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before_ms * 10000 + c.after_ms);
        Fd peer = call();
        type("data");
        advance(c.before_ms);
        type("+++");
        advance(c.after_ms);
        if (c.data_after) {
            type("more");
            advance(2000);
        }
        EXPECT_EQ(modem_.state() == ModemState::online_command, c.escapes) << out_;
        EXPECT_EQ(out_.find("OK") != std::string::npos, c.escapes);
        EXPECT_TRUE(modem_.carrier());  // the call is kept either way
        std::string expected = std::string("data+++") + (c.data_after ? "more" : "");
        EXPECT_EQ(tcp_peer::receive(peer.fd, expected.size()), expected);
        modem_.set_dtr(false);
        modem_.set_dtr(true);
        out_.clear();
    }
}

TEST_F(Modem, PlusesInsideDataDoNotEscape) {
    Fd peer = call();
    advance(1000);
    type("a+++b");
    advance(2000);
    type("+++x");
    advance(2000);
    EXPECT_EQ(modem_.state(), ModemState::data);
    EXPECT_EQ(tcp_peer::receive(peer.fd, 9), "a+++b+++x");
}

TEST_F(Modem, OnlineCommandModeKeepsTheCallAndAtoReturns) {
    Fd peer = call();
    escape();
    EXPECT_EQ(out_, "\r\nOK\r\n");
    type("AT\r");
    EXPECT_NE(out_.find("OK"), std::string::npos);
    out_.clear();
    type("ATO\r");
    EXPECT_NE(out_.find("CONNECT 1200"), std::string::npos);
    EXPECT_EQ(modem_.state(), ModemState::data);
    type("back");
    EXPECT_EQ(tcp_peer::receive(peer.fd, 7), "+++back");
}

TEST_F(Modem, HangingUpEndsTheCall) {
    struct Way {
        const char* name;
        std::function<void(Modem&)> hang_up;
        const char* result;
    };
    // clang-format off
    const Way ways[] = {
        {"ATH", [](Modem& m) { m.escape(); m.type("ATH\r"); }, "OK"},
        {"ATZ", [](Modem& m) { m.escape(); m.type("ATZ\r"); }, "OK"},
        {"DTR drop", [](Modem& m) { m.modem_.set_dtr(false); }, "NO CARRIER"},
        {"DTR drop in command mode", [](Modem& m) { m.escape(); m.modem_.set_dtr(false); }, "NO CARRIER"},
    };
    // clang-format on
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Fd peer = call();
        way.hang_up(*this);
        collect();
        EXPECT_FALSE(modem_.carrier());
        EXPECT_EQ(modem_.state(), ModemState::command);
        EXPECT_NE(out_.find(way.result), std::string::npos) << out_;
        EXPECT_TRUE(tcp_peer::closed_within(peer.fd));
        modem_.set_dtr(true);
        out_.clear();
    }
}

TEST_F(Modem, FarEndClosingDropsCarrier) {
    for (bool escaped : {false, true}) {
        SCOPED_TRACE(escaped);
        Fd peer = call();
        if (escaped) escape();
        peer.reset();
        EXPECT_TRUE(pump_until_output("\r\nNO CARRIER\r\n")) << out_;
        EXPECT_FALSE(modem_.carrier());
        EXPECT_EQ(modem_.state(), ModemState::command);
        out_.clear();
        type("AT\r");
        EXPECT_NE(out_.find("OK"), std::string::npos);
        out_.clear();
    }
}

TEST_F(Modem, OverlongAndRandomCommandInputStaysBounded) {
    std::string overlong = "AT" + std::string(10000, 'M') + "\r";
    for (size_t i = 0; i < overlong.size(); i += 100) type(overlong.substr(i, 100));
    EXPECT_NE(out_.find("\r\nERROR\r\n"), std::string::npos);
    // A flood of every byte value, never read: what waits for the program stays bounded.
    std::string flood;
    for (int i = 0; i < 200000; ++i) flood.push_back(static_cast<char>((i * 7919) % 256));
    modem_.write(reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
    uint8_t buffer[8192];
    EXPECT_LE(modem_.read(buffer, sizeof buffer), VirtualModem::TO_PROGRAM_LIMIT);
    modem_.set_dtr(false);  // whatever the flood set, a reset brings the modem back
    modem_.set_dtr(true);
    modem_.service();
    if (modem_.state() != ModemState::command) {
        escape();
        type("ATH\r");
    }
    out_.clear();
    type("\rATZ\r");
    EXPECT_NE(out_.find("OK"), std::string::npos) << out_;
}

TEST_F(Modem, CallersThatHangUpAtOnceLeaveTheLineToTheNext) {
    // Callers that connect and drop at once get no RING and no CONNECT; the modem keeps
    // listening and the caller after them is rung and answered as usual.
    for (int rings : {1, 3}) {
        SCOPED_TRACE(rings);
        type("ATS0=" + std::to_string(rings) + "\r");
        out_.clear();
        for (int i = 0; i < 2; ++i) {
            Fd quick = tcp_peer::connect_to(listen_port_);
            ASSERT_GE(quick.fd, 0);
        }
        Fd caller = tcp_peer::connect_to(listen_port_);
        ASSERT_GE(caller.fd, 0);
        ASSERT_TRUE(pump_until_output("RING")) << out_;
        for (int r = 1; r < rings; ++r) {
            EXPECT_EQ(out_.find("CONNECT"), std::string::npos);
            advance(VirtualModem::RING_INTERVAL_MS);
        }
        EXPECT_TRUE(modem_.carrier());
        EXPECT_TRUE(modem_.listening());
        size_t ring_count = 0;
        for (size_t p = 0; (p = out_.find("RING", p)) != std::string::npos; ++p) ++ring_count;
        EXPECT_EQ(ring_count, static_cast<size_t>(rings)) << out_;
        EXPECT_EQ(out_.find("NO CARRIER"), std::string::npos) << out_;
        tcp_peer::send_all(caller.fd, "hello");
        EXPECT_TRUE(pump_until_output("hello"));
        hang_up();
    }
}

TEST_F(Modem, CallerThatHangsUpWhileRingingIsForgotten) {
    type("ATS0=5\r");
    {
        Fd caller = tcp_peer::connect_to(listen_port_);
        ASSERT_TRUE(pump_until_output("RING"));
        EXPECT_EQ(modem_.state(), ModemState::ringing);
    }
    ASSERT_TRUE(pump_until([&] { return modem_.state() == ModemState::command; }));
    out_.clear();
    advance(VirtualModem::RING_INTERVAL_MS * 10);
    EXPECT_EQ(out_, "");  // no more RING, no CONNECT
    Fd next = tcp_peer::connect_to(listen_port_);
    ASSERT_TRUE(pump_until_output("RING"));
    type("ATA\r");
    EXPECT_TRUE(modem_.carrier());
}

TEST_F(Modem, CallerWhileTheLineIsTakenHearsBusy) {
    struct Case {
        const char* name;
        const char* setup;
        bool answer;  // the first caller is answered (else it keeps ringing)
    };
    const Case cases[] = {
        {"during a call", "ATS0=1\r", true},
        {"while ringing", "ATS0=5\r", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(c.setup);
        Fd first = tcp_peer::connect_to(listen_port_);
        ASSERT_TRUE(pump_until_output("RING"));
        ASSERT_EQ(modem_.carrier(), c.answer);
        ModemState before = modem_.state();
        for (int i = 0; i < 3; ++i) {
            Fd second = tcp_peer::connect_to(listen_port_);
            ASSERT_GE(second.fd, 0);
            std::string heard;
            ASSERT_TRUE(pump_until([&] {
                heard += ready_bytes(second.fd);
                return heard.size() >= 6;
            })) << heard;
            EXPECT_EQ(heard, "BUSY\r\n");
            EXPECT_TRUE(tcp_peer::closed_within(second.fd));
            EXPECT_EQ(modem_.state(), before);
        }
        if (c.answer) {  // the call itself goes on
            tcp_peer::send_all(first.fd, "still here");
            EXPECT_TRUE(pump_until_output("still here"));
        } else {
            type("ATA\r");
            EXPECT_TRUE(modem_.carrier());
        }
        hang_up();
        type("ATS0=0\r");
    }
}

// Callers all at once while one rings: every other one hears BUSY and is let go within a
// second or two, however many come (no caller is left connected on its side while the modem
// never takes it from the kernel's queue).
TEST_F(Modem, ManyCallersAtOnceAllHearBusyAndAreLetGo) {
    constexpr int CALLERS = 500;
    type("ATS0=5\r");
    ASSERT_TRUE(modem_.listening());
    struct Caller {
        Fd fd;
        std::string heard;
        bool closed = false;
    };
    std::vector<Caller> callers(CALLERS);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listen_port_));
    for (Caller& c : callers) {
        c.fd = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_GE(c.fd.fd, 0);
        const int made = connect(c.fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(made == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    // What each caller hears, until it is closed (an end of the stream or a reset).
    auto listen_to_callers = [&] {
        int open = 0;
        for (Caller& c : callers) {
            if (c.closed) continue;
            char buffer[64];
            const ssize_t n = recv(c.fd.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                c.heard.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                c.closed = true;
            }
            if (!c.closed) ++open;
        }
        return open;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump_until([&] { return listen_to_callers() <= 1; }, 2000))
        << listen_to_callers() << " callers still open";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    int busy = 0;
    for (const Caller& c : callers) busy += c.closed && c.heard == "BUSY\r\n";
    EXPECT_EQ(busy, CALLERS - 1);
    EXPECT_EQ(modem_.state(), ModemState::ringing);  // the one that came first rings
    std::printf("%d callers turned away in %lld ms\n", busy, static_cast<long long>(took.count()));
    hang_up();
}

// A caller sends more than the modem holds for a program that reads nothing (it sits in the
// call menu) and hangs up: the call ends at once, what the modem held stays readable, the
// next caller rings instead of hearing BUSY. While the caller stays, nothing is read and
// nothing spins.
TEST_F(Modem, ACallerThatHangsUpIsSeenWhileItsDataWait) {
    type("ATS0=1\r");
    Fd caller = tcp_peer::connect_to(listen_port_);
    ASSERT_TRUE(pump_until_output("CONNECT"));
    out_.clear();
    tcp_peer::send_all(caller.fd, std::string(10000, 'd'));
    auto serve_without_reading = [&](int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int busy_polls = 0;
        while (std::chrono::steady_clock::now() < end && modem_.carrier()) {
            modem_.service();
            pollfd fds[8];
            int n = modem_.poll_fds(fds, 8);
            if (poll(fds, static_cast<nfds_t>(n), 20) > 0) ++busy_polls;
        }
        return busy_polls;
    };
    EXPECT_LT(serve_without_reading(300), 10) << "the line's server would spin";
    EXPECT_TRUE(modem_.carrier());
    EXPECT_LE(modem_.queued_for_program(), VirtualModem::TO_PROGRAM_LIMIT);

    caller.reset();
    serve_without_reading(3000);
    EXPECT_FALSE(modem_.carrier()) << "the hang-up was not seen";
    EXPECT_EQ(modem_.state(), ModemState::command);
    collect();
    EXPECT_GE(out_.size(), VirtualModem::TO_PROGRAM_LIMIT / 2) << "the data held went";
    EXPECT_EQ(out_.find_first_not_of('d'), out_.find("\r\nNO CARRIER\r\n"));

    out_.clear();
    Fd next = tcp_peer::connect_to(listen_port_);
    ASSERT_TRUE(pump_until_output("CONNECT")) << out_;
    EXPECT_EQ(ready_bytes(next.fd).find("BUSY"), std::string::npos);
}

// VIRURI_LISTEN takes the address forms of the phonebook: a name with its port, a bracketed
// IPv6 address with its port.
TEST_F(Modem, ListensOnEveryAddressFormOfThePhonebook) {
    struct Case {
        std::string address;
        const char* host;
        int family;
    };
    const Case cases[] = {
        {"localhost:" + std::to_string(listen_port_), "127.0.0.1", AF_INET},
        {"[::1]:" + std::to_string(listen_port_), "::1", AF_INET6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        int probe = socket(c.family, SOCK_STREAM, 0);
        if (probe < 0) continue;  // no such address family here
        close(probe);
        pc::ModemOptions o = options();
        o.listen_address = c.address;
        VirtualModem other(o);
        const char line[] = "ATS0=1\r";
        other.write(reinterpret_cast<const uint8_t*>(line), sizeof line - 1);
        uint8_t buffer[256];
        std::string said(reinterpret_cast<char*>(buffer), other.read(buffer, sizeof buffer));
        if (c.family == AF_INET6 && !other.listening()) {
            std::printf("no IPv6 loopback here: %s\n", c.address.c_str());
            continue;
        }
        EXPECT_TRUE(other.listening()) << said;
        EXPECT_NE(said.find("OK"), std::string::npos) << said;
    }
}

TEST_F(Modem, DiallingOutTurnsCallersAway) {
    type("ATS0=2\r");
    Fd peer = call();
    Fd caller = tcp_peer::connect_to(listen_port_);
    std::string heard;
    ASSERT_TRUE(pump_until([&] {
        heard += ready_bytes(caller.fd);
        return heard.size() >= 6;
    }));
    EXPECT_EQ(heard, "BUSY\r\n");
    EXPECT_TRUE(modem_.carrier());
    EXPECT_EQ(modem_.state(), ModemState::data);
}

// Connects to `host`:`port`; true when the connection is made.
bool connects(const char* host, int port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    return connect(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

TEST_F(Modem, ListensOnlyWhereItIsTold) {
    type("ATS0=1\r");
    ASSERT_TRUE(modem_.listening());
    EXPECT_TRUE(connects("127.0.0.1", listen_port_));
    EXPECT_FALSE(connects("127.0.0.2", listen_port_));  // another local address: not bound
    // An address that cannot be used is refused, never replaced by another.
    for (const char* address :
         {"127.0.0.1:99999", "127.0.0.1:http", "127.0.0.1:", "192.0.2.1:2323"}) {
        SCOPED_TRACE(address);
        pc::ModemOptions o = options();
        o.listen_address = address;
        VirtualModem other(o);
        const char line[] = "ATS0=1\r";
        other.write(reinterpret_cast<const uint8_t*>(line), sizeof line - 1);
        uint8_t buffer[256];
        std::string said(reinterpret_cast<char*>(buffer), other.read(buffer, sizeof buffer));
        EXPECT_NE(said.find("ERROR"), std::string::npos) << said;
        EXPECT_FALSE(other.listening());
    }
}

TEST_F(Modem, FloodFromTheFarEndIsReadOnlyAsFastAsTaken) {
    Fd peer = call();
    std::string big(1 << 20, 'f');
    std::thread sender([&] { tcp_peer::send_all(peer.fd, big); });
    size_t total = 0;
    uint8_t buffer[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (total < big.size() && std::chrono::steady_clock::now() < end) {
        modem_.service();
        size_t got = modem_.read(buffer, sizeof buffer);
        EXPECT_LE(got, VirtualModem::TO_PROGRAM_LIMIT);
        total += got;
        if (got == 0) {
            pollfd fds[8];
            int n = modem_.poll_fds(fds, 8);
            poll(fds, static_cast<nfds_t>(n), 10);
        }
    }
    EXPECT_EQ(total, big.size());
    sender.join();
}

// ---- Numbers from the phonebook --------------------------------------------------------------

TEST_F(Modem, PhonebookNumbersReachTheirHosts) {
    enum Reach { raw, telnet, nothing };
    struct Case {
        const char* book;  // {far} stands for the listener's host:port
        const char* dialled;
        Reach reach;
    };
    const Case cases[] = {
        {"555-1234 {far}\n", "ATDT555-1234\r", raw},
        {"555-1234 {far}\n", "ATDT5551234\r", raw},
        {"(555) 123-4 {far}\n", "ATDT 555 1234\r", raw},
        {"5551234 {far}", "ATDP,W5551234;\r", raw},
        {"# the club\n\nnot a line\n5551234 nocolon\n5551234 {far} # raw\n", "ATDT5551234\r", raw},
        {"\xff\x01\x02 junk\r\n5551234\t{far}\r\n", "ATDT5551234\r", raw},
        {"5550000 telnet:{far}\n", "ATDT555-0000\r", telnet},
        {"5551234 {far}\n", "ATDT5559999\r", nothing},
        {"5551234 {far}:77\n", "ATDT5551234\r", nothing},
        {"", "ATDT5551234\r", nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialled + std::string(" with ") + c.book);
        std::string book = c.book;
        for (size_t at; (at = book.find("{far}")) != std::string::npos;)
            book.replace(at, 5, far_.address());
        write_phonebook(book);
        out_.clear();
        type(c.dialled);
        if (c.reach == nothing) {  // at once, without a connection tried
            EXPECT_NE(out_.find("\r\nNO CARRIER\r\n"), std::string::npos) << out_;
            EXPECT_EQ(modem_.state(), ModemState::command);
            EXPECT_LT(far_.accept_within(0).fd, 0);
            continue;
        }
        Fd peer = far_.accept_within(3000);
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(pump_until_output("CONNECT 1200")) << out_;
        EXPECT_EQ(modem_.telnet(), c.reach == telnet);
        type("hi");
        std::string expected = (c.reach == telnet ? TELNET_OPENING : "") + "hi";
        EXPECT_EQ(tcp_peer::receive(peer.fd, expected.size()), expected);
        hang_up();
    }
}

TEST_F(Modem, PhonebookIsReadAtEachDial) {
    tcp_peer::Listener other;
    for (tcp_peer::Listener* target : {&far_, &other, &far_}) {
        write_phonebook("5551234 " + target->address() + "\n");
        type("ATDT5551234\r");
        Fd peer = target->accept_within(3000);
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(pump_until_output("CONNECT"));
        hang_up();
    }
}

// ---- Telnet calls --------------------------------------------------------------------------

class TelnetCall : public Modem {};

TEST_F(TelnetCall, EveryByteValueCrossesBothWaysUnchanged) {
    Fd peer = telnet_call();
    std::string all = every_byte_value() + "\r\n\r\x00\xff\xff\r" + every_byte_value();
    // The host's side: IAC doubled, and an option request for the modem to answer.
    std::string from_host = bytes({IAC, DO, NAWS});
    for (char c : all) {
        from_host.push_back(c);
        if (static_cast<uint8_t>(c) == IAC) from_host.push_back(static_cast<char>(IAC));
    }
    tcp_peer::send_all(peer.fd, from_host);
    ASSERT_TRUE(pump_until([&] { return out_.size() >= all.size(); })) << out_.size();
    EXPECT_EQ(out_, all);
    EXPECT_EQ(tcp_peer::receive(peer.fd, 3), bytes({IAC, WONT, NAWS}));  // refused politely
    // The program's side: binary mode both ways, so only IAC is doubled.
    type(all);
    std::string expected;
    for (char c : all) {
        expected.push_back(c);
        if (static_cast<uint8_t>(c) == IAC) expected.push_back(static_cast<char>(IAC));
    }
    EXPECT_EQ(tcp_peer::receive(peer.fd, expected.size()), expected);
    EXPECT_EQ(ready_bytes(peer.fd), "");
}

TEST_F(Modem, PortTwentyThreeIsTelnetOthersRaw) {
    // The dial string alone decides; the connection to port 23 is refused here, but the
    // call to another port shows that it stays raw.
    type("ATDT" + far_.address() + "\r");
    Fd peer = far_.accept_within(3000);
    ASSERT_TRUE(pump_until_output("CONNECT"));
    EXPECT_FALSE(modem_.telnet());
    type(std::string("\xff\r", 2));
    EXPECT_EQ(tcp_peer::receive(peer.fd, 2), std::string("\xff\r", 2));
    EXPECT_EQ(ready_bytes(peer.fd), "");
}

TEST_F(TelnetCall, WhateverTheHostSendsTheCallStaysUsable) {
    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random() % 8 == 0 ? IAC : random() % 256);
    std::string requests;
    for (int i = 0; i < 100000; ++i)
        requests += bytes({IAC, static_cast<uint8_t>(DO - i % 4), static_cast<uint8_t>(i % 256)});
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"random bytes, one in eight IAC", noise},
        {"a flood of option requests", requests},
        {"a subnegotiation that never ends", bytes({IAC, SB, NAWS}) + std::string(100000, 'x')},
        {"broken commands", bytes({IAC, IAC, IAC, SB, IAC, WILL, IAC, DO, IAC, SE, IAC})},
        {"IAC alone", std::string(200001, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd peer = telnet_call();
        std::atomic<bool> sent{false};
        std::thread host([&] {
            tcp_peer::send_all(peer.fd, c.stream);
            sent = true;
        });
        std::string answers;
        size_t most_waiting = 0;  // bytes the program found waiting at one time
        bool done = pump_until(
            [&] {
                answers += ready_bytes(peer.fd);
                most_waiting = std::max(most_waiting, out_.size());
                out_.clear();  // the program takes what comes
                return sent.load() && modem_.queued_for_network() == 0;
            },
            10000);
        host.join();
        EXPECT_TRUE(done);
        EXPECT_LE(answers.size(), c.stream.size());
        EXPECT_LE(most_waiting, VirtualModem::TO_PROGRAM_LIMIT);
        // Still a call: a broken sequence is ended and data crosses both ways again.
        ASSERT_EQ(modem_.state(), ModemState::data);
        tcp_peer::send_all(peer.fd, bytes({IAC, SE, IAC, NOP}) + "after");
        EXPECT_TRUE(pump_until_output("after")) << out_.substr(0, 64);
        type("back");
        EXPECT_TRUE(pump_until([&] {
            answers += ready_bytes(peer.fd);
            return answers.find("back") != std::string::npos;
        }));
        hang_up();
    }
}

TEST_F(TelnetCall, HostThatNeverReadsCannotGrowTheModemsQueue) {
    // A host with a small receive buffer (set before the connection, as its window is
    // agreed then), so that the kernel soon stops taking the answers it does not read.
    int small = 4096;
    setsockopt(far_.fd.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Fd peer = telnet_call();
    // Requests the modem must refuse, each answer as long as the request, never read: 6 MiB of
    // them, more than the kernel's largest send buffer (4 MiB here) can take for the host.
    std::string flood;
    for (int i = 0; i < 2 << 20; ++i) flood += bytes({IAC, DO, NAWS});
    std::atomic<bool> sent{false};
    std::atomic<bool> stop{false};
    std::thread host([&] {
        size_t done = 0;
        while (done < flood.size() && !stop) {
            pollfd p = {peer.fd, POLLOUT, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            ssize_t n = send(peer.fd, flood.data() + done, flood.size() - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) done += static_cast<size_t>(n);
        }
        sent = done == flood.size();
    });
    size_t most_queued = 0;
    EXPECT_TRUE(pump_until(
        [&] {
            most_queued = std::max(most_queued, modem_.queued_for_network());
            return sent.load() || most_queued >= VirtualModem::TO_NETWORK_LIMIT;
        },
        10000));
    // The modem stops reading the host rather than queue more answers.
    for (int i = 0; i < 50; ++i) {
        modem_.service();
        collect();
        most_queued = std::max(most_queued, modem_.queued_for_network());
    }
    EXPECT_LE(most_queued, VirtualModem::TO_NETWORK_LIMIT + 4096);
    EXPECT_GE(most_queued, VirtualModem::TO_NETWORK_LIMIT);  // it did have to stop
    // ...and once the host reads again, everything is answered and the call goes on.
    size_t answered = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(sent && answered == flood.size()) && std::chrono::steady_clock::now() < end) {
        modem_.service();
        answered += ready_bytes(peer.fd).size();
        most_queued = std::max(most_queued, modem_.queued_for_network());
        pollfd fds[9];
        int n = modem_.poll_fds(fds, 8);
        fds[n++] = {peer.fd, POLLIN, 0};
        poll(fds, static_cast<nfds_t>(n), 10);
    }
    EXPECT_EQ(answered, flood.size());
    stop = true;
    host.join();
    EXPECT_LE(most_queued, VirtualModem::TO_NETWORK_LIMIT + 4096);
    type("ok");
    EXPECT_TRUE(tcp_peer::receive(peer.fd, 2) == "ok");
}

// ---- Line pacing ---------------------------------------------------------------------------

class PacedModem : public Modem {
public:
    PacedModem() : Modem(true) { tick_ms_ = 1; }
};

// One paced second's worth of bytes at each speed, both ways: the simulated time they take
// is what the line would take, 10 bits a byte, whatever the bytes are.
struct PaceCase {
    unsigned dial_bps;
    unsigned call_bps;  // set after CONNECT, as a new divisor would
    bool telnet;
    char fill;
};
const PaceCase PACE_CASES[] = {
    {9600, 9600, false, 'x'},
    {2400, 2400, false, '\xff'},
    {1200, 9600, false, 'x'},
    {9600, 9600, true, '\xff'},  // paced before the telnet encoding doubles every byte
};

TEST_F(PacedModem, FarEndBytesReachTheProgramAtTheLineSpeed) {
    for (const PaceCase& c : PACE_CASES) {
        SCOPED_TRACE(std::to_string(c.call_bps) + (c.telnet ? " telnet" : ""));
        modem_.set_speed(c.dial_bps);
        Fd peer = c.telnet ? telnet_call() : call();
        modem_.set_speed(c.call_bps);
        const size_t total = 2 * c.call_bps / 10;
        std::string stream;
        for (size_t i = 0; i < total; ++i) {
            stream.push_back(c.fill);
            if (c.telnet && c.fill == '\xff') stream.push_back(c.fill);
        }
        tcp_peer::send_all(peer.fd, stream);
        // The simulated clock runs from the first byte on, one millisecond a step; the wait
        // for the bytes to reach the modem is real and bounded.
        int64_t start = -1;  // when the first byte came
        size_t got = 0;
        uint8_t buffer[512];
        auto real_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < total && std::chrono::steady_clock::now() < real_end) {
            modem_.service();
            size_t n = modem_.read(buffer, sizeof buffer);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(static_cast<char>(buffer[i]), c.fill);
            if (n > 0 && start < 0) start = clock_;
            got += n;
            if (got < total && n > 0) {  // held back: the modem asks to be woken in time
                int64_t next = modem_.next_event_ms();
                EXPECT_GT(next, clock_);
                EXPECT_LE(next, clock_ + 1 + 10000 / static_cast<int64_t>(c.call_bps));
            }
            if (got < total) ++clock_;
        }
        EXPECT_EQ(got, total);
        EXPECT_NEAR(static_cast<double>(clock_ - start), 2000.0, 20.0);
        hang_up();
    }
}

// A far end that answers and hangs up at once (a receiver's last ACK, then its exit): on a
// paced call the answer was still on the line, so it reaches the program before the carrier
// drops; a program that does not read meanwhile sees the carrier drop when the line would have
// carried the answer all.
TEST_F(PacedModem, BytesSentBeforeAHangUpComeBeforeTheCarrierDrops) {
    modem_.set_speed(9600);
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "read as it comes" : "left unread");
        Fd peer = call();
        const std::string answer(96, 'a');  // 100 ms of the line at 9600 bit/s
        tcp_peer::send_all(peer.fd, answer);
        peer.reset();
        const int64_t start = clock_;
        std::string got;
        bool carrier_before_all = true;
        uint8_t buffer[512];
        const auto real_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (modem_.carrier() && std::chrono::steady_clock::now() < real_end) {
            modem_.service();
            if (reading) {
                const size_t n = modem_.read(buffer, sizeof buffer);
                got.append(reinterpret_cast<char*>(buffer), n);
            }
            if (got.size() < answer.size() && !modem_.carrier()) carrier_before_all = false;
            pollfd fds[8];
            poll(fds, static_cast<nfds_t>(modem_.poll_fds(fds, 8)), 0);
            ++clock_;
        }
        EXPECT_FALSE(modem_.carrier()) << "the hang-up was never seen";
        EXPECT_LE(clock_ - start, 100 + 20) << "the carrier outlived the answer's time on the line";
        if (reading) {
            EXPECT_TRUE(carrier_before_all) << "the carrier dropped before the answer came";
            EXPECT_EQ(got, answer);
        }
        out_.clear();
        EXPECT_TRUE(pump_until_output("\r\nNO CARRIER\r\n")) << out_;
        out_.clear();
    }
}

TEST_F(PacedModem, ProgramBytesReachTheFarEndAtTheLineSpeed) {
    for (const PaceCase& c : PACE_CASES) {
        SCOPED_TRACE(std::to_string(c.call_bps) + (c.telnet ? " telnet" : ""));
        modem_.set_speed(c.dial_bps);
        Fd peer = c.telnet ? telnet_call() : call();
        modem_.set_speed(c.call_bps);
        const std::string data(2 * c.call_bps / 10, c.fill);
        const size_t expected = c.telnet && c.fill == '\xff' ? 2 * data.size() : data.size();
        size_t written = 0;
        int64_t start = clock_;
        auto real_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Until the modem has handed the last byte to the socket, one simulated millisecond
        // at a time.
        while (std::chrono::steady_clock::now() < real_end) {
            written += modem_.write(reinterpret_cast<const uint8_t*>(data.data()) + written,
                                    data.size() - written);
            // The program is held back once a modem's buffer of bytes waits.
            EXPECT_LE(modem_.queued_from_program(), VirtualModem::PACED_OUTPUT_LIMIT);
            modem_.service();
            if (written == data.size() && modem_.queued_from_program() == 0 &&
                modem_.queued_for_network() == 0)
                break;
            if (modem_.queued_from_program() > 0) {  // the modem asks to be woken in time
                EXPECT_LE(modem_.next_event_ms(),
                          clock_ + 1 + 10000 / static_cast<int64_t>(c.call_bps));
            }
            ++clock_;
        }
        EXPECT_NEAR(static_cast<double>(clock_ - start), 2000.0, 20.0);
        std::string received = tcp_peer::receive(peer.fd, expected);
        EXPECT_EQ(received.size(), expected);
        EXPECT_EQ(received.find_first_not_of(c.fill), std::string::npos);
        hang_up();
    }
}

TEST_F(Modem, UnpacedLinePassesEverythingAtOnce) {
    Fd peer = call();
    std::string data(20000, 'u');
    EXPECT_EQ(modem_.write(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              data.size());
    EXPECT_EQ(tcp_peer::receive(peer.fd, data.size()), data);  // with the clock standing still
    EXPECT_EQ(modem_.next_event_ms(), INT64_MAX);
}

}  // namespace

// The modem acts on the registers it keeps: S12 times the escape, S3 ends a command line and
// with S4 frames the results.
TEST_F(Modem, GuardTimeAndLineEndComeFromTheRegisters) {
    type("ATS12=25\r");  // half a second, 450 ms accepted
    Fd peer = call();
    advance(450);
    type("+++");
    advance(450);
    EXPECT_EQ(modem_.state(), ModemState::online_command) << out_;
    hang_up();

    type("ATS3=33S4=46\r");
    out_.clear();
    type("ATS3?\r");  // carriage return no longer ends the line
    EXPECT_EQ(out_, "ATS3?\r");
    type("!");
    EXPECT_EQ(out_, "ATS3?\r!!.033!.OK!.");
    out_.clear();
    type("ATZV0!");
    EXPECT_EQ(out_, "ATZV0!0\r");  // ATZ restores S3 before the result
}

// The lookup of an abandoned dial is kept until the name service answers, then let go: its
// descriptor is watched meanwhile and no longer once it has ended.
TEST_F(Modem, AbandonedLookupIsLetGoOnceItEnds) {
    for (int i = 0; i < 3; ++i) {
        type("ATDTlocalhost:" + std::to_string(far_.port) + "\r");
        type("x");
    }
    EXPECT_EQ(modem_.state(), ModemState::command);
    pollfd fds[8];
    EXPECT_LE(modem_.poll_fds(fds, 8), 3);
    EXPECT_TRUE(pump_until([&] { return modem_.poll_fds(fds, 8) == 0; }));
    EXPECT_EQ(far_.accept_within(0).fd, -1);  // nothing came of them
}
