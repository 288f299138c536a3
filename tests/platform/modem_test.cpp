// The virtual modem against real TCP peers on 127.0.0.1. Its timers run on a manual clock;
// only the network waits are real, and each is bounded.
#include "platform/virtual_modem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "tcp_peer.h"

namespace {

using pc::ModemState;
using pc::VirtualModem;
using tcp_peer::Fd;

class Modem : public ::testing::Test {
public:
    Modem() : listen_port_(tcp_peer::free_port()), modem_(options()) {
        modem_.set_speed(1200);
        modem_.set_dtr(true);
    }

    pc::ModemOptions options() {
        pc::ModemOptions o;
        o.listen_address = "127.0.0.1:" + std::to_string(listen_port_);
        o.clock = [this] { return clock_; };
        return o;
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
    // Services the modem as the receive thread would until `done`, for at most `ms` real time.
    bool pump_until(const std::function<bool()>& done, int ms = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            modem_.service();
            collect();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd fds[8];
            int n = modem_.poll_fds(fds, 8);
            poll(fds, static_cast<nfds_t>(n), 10);
        }
    }
    bool pump_until_output(const std::string& text, int ms = 3000) {
        return pump_until([&] { return out_.find(text) != std::string::npos; }, ms);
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
        EXPECT_TRUE(pump_until_output("CONNECT"));
        out_.clear();
        return peer;
    }
    void escape() {
        advance(1000);
        type("+++");
        advance(1000);
    }

    int64_t clock_ = 0;
    int listen_port_;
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
        return out_.find("CONNECT") != std::string::npos || out_.find("NO CARRIER") != std::string::npos;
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
                                     "127.0.0.1:99999", "127.0.0.1:", ":80", "no.such.host.invalid"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        out_.clear();
        type("ATD" + address + "\r");
        EXPECT_TRUE(pump_until_output("\r\nNO CARRIER\r\n")) << out_;
        EXPECT_FALSE(modem_.carrier());
        EXPECT_EQ(modem_.state(), ModemState::command);
    }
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
    const Way ways[] = {
        {"ATH", [](Modem& m) { m.escape(); m.type("ATH\r"); }, "OK"},
        {"ATZ", [](Modem& m) { m.escape(); m.type("ATZ\r"); }, "OK"},
        {"DTR drop", [](Modem& m) { m.modem_.set_dtr(false); }, "NO CARRIER"},
        {"DTR drop in command mode", [](Modem& m) { m.escape(); m.modem_.set_dtr(false); }, "NO CARRIER"},
    };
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

TEST_F(Modem, CallerThatHangsUpAtOnceLeavesModemUsable) {
    type("ATS0=3\r");
    for (int i = 0; i < 3; ++i) {
        Fd quick = tcp_peer::connect_to(listen_port_);
        ASSERT_GE(quick.fd, 0);
        quick.reset();
        pump_until([] { return false; }, 100);  // the call comes and goes
        EXPECT_EQ(modem_.state(), ModemState::command);
        EXPECT_FALSE(modem_.carrier());
        out_.clear();
    }
    type("ATS0=1\r");
    Fd caller = tcp_peer::connect_to(listen_port_);
    EXPECT_TRUE(pump_until([&] { return modem_.carrier(); }));
}

TEST_F(Modem, SecondCallerIsTurnedAwayDuringACall) {
    type("ATS0=1\r");
    Fd first = tcp_peer::connect_to(listen_port_);
    ASSERT_TRUE(pump_until([&] { return modem_.carrier(); }));
    Fd second = tcp_peer::connect_to(listen_port_);
    ASSERT_GE(second.fd, 0);
    EXPECT_TRUE(pump_until([&] { return tcp_peer::closed_within(second.fd, 10); }));
    EXPECT_TRUE(modem_.carrier());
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

}  // namespace
