// The main flow serves the line at its idle points: a write that the modem answers itself
// reaches the program without another event, and a stop-and-wait exchange (data written to the
// far end, answered by it) never stalls, over a real virtual modem on TCP loopback, every wait
// bounded. Run under TSan with the line-service filter (LineService*).
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>

#include "platform/modem/virtual_modem.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "shell/program.h"
#include "tcp_peer.h"
#include "threaded_machine.h"

namespace {

std::unique_ptr<pc::Line> modem_line() {
    pc::ModemOptions options;
    options.listen_address = "127.0.0.1:" + std::to_string(tcp_peer::free_port());
    return std::unique_ptr<pc::Line>(new pc::VirtualModem(options));
}

void open_com1() {
    program_reset();
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(15);
}

int write_text(const std::string& text) {
    return com_write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// What the program receives until `until` has arrived, each byte waited for at most 5 s.
std::string read_until(const std::string& until) {
    std::string said;
    for (int b; said.find(until) == std::string::npos && (b = com_getc_wait(5)) != -1;)
        said.push_back(static_cast<char>(b));
    return said;
}

TEST(LineService, ModemAnswersToCommandsArriveWithoutAnotherEvent) {
    ThreadedMachine machine([](int) { return modem_line(); });
    open_com1();
    // In command mode the modem has no descriptor to watch and no timer: its echo and result
    // are bytes for the program that only the write itself produced.
    for (const char* command : {"AT\r", "ATE0\r", "AT\r"}) {
        ASSERT_EQ(write_text(command), static_cast<int>(std::string(command).size()));
        std::string said = read_until("OK\r\n");
        EXPECT_NE(said.find("OK\r\n"), std::string::npos) << command << " gave: " << said;
    }
}

TEST(LineService, StopAndWaitExchangeNeverStalls) {
    tcp_peer::Listener far;
    ThreadedMachine machine([](int) { return modem_line(); });
    open_com1();
    ASSERT_EQ(write_text("ATDT" + far.address() + "\r"),
              static_cast<int>(5 + far.address().size()));
    pc::hw::serial_poll();
    tcp_peer::Fd peer = far.accept_within(5000);
    ASSERT_GE(peer.fd, 0);
    ASSERT_NE(read_until("CONNECT 9600\r\n").find("CONNECT 9600\r\n"), std::string::npos);

    // The far end sends a block and waits for the program's one-byte answer, as a file
    // sender does; the program answers each block once it has it all.
    constexpr int ROUNDS = 2000;
    constexpr int BLOCK = 132;
    std::thread far_end([&] {
        std::string block(BLOCK, '\0');
        for (int round = 0; round < ROUNDS; ++round) {
            for (int i = 0; i < BLOCK; ++i) block[i] = static_cast<char>(round + i);
            tcp_peer::send_all(peer.fd, block);
            if (tcp_peer::receive(peer.fd, 1) != std::string(1, static_cast<char>(round))) return;
        }
    });
    int rounds = 0;
    bool intact = true;
    for (; rounds < ROUNDS && intact; ++rounds) {
        for (int i = 0; i < BLOCK && intact; ++i) {
            const int b = com_getc_wait(5);
            intact = b == static_cast<uint8_t>(rounds + i);
        }
        if (intact) com_putc(static_cast<uint8_t>(rounds));
    }
    pc::hw::serial_poll();
    shutdown(peer.fd, SHUT_RDWR);  // a far end still waiting (after a failure) gives up now
    far_end.join();
    EXPECT_TRUE(intact) << "round " << rounds;
    EXPECT_EQ(rounds, ROUNDS);
}

}  // namespace
