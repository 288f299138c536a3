// The UART and interrupt-controller model at register level, on the headless PC.
#include "platform/pc/uart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/serial_hw.h"

namespace {

// Base of the first serial port. The tests address registers by offset from it: 0 data (or divisor
// low), 1 interrupt enable (or divisor high), 2 interrupt identification, 3 line control, 4 modem
// control, 5 line status, 6 modem status.
constexpr uint16_t COM1 = 0x3F8;

int interrupts_taken = 0;
std::string bytes_taken;
// Takes a byte only when line status bit 0 says one is waiting, so a raise without data counts as
// an interrupt but adds nothing to bytes_taken. 0x64 is the specific end-of-interrupt for IRQ 4
// (0x60 + 4).
void counting_handler() {
    ++interrupts_taken;
    if (pc::inp(COM1 + 5) & 0x01) bytes_taken.push_back(static_cast<char>(pc::inp(COM1)));
    pc::enable_interrupts();
    pc::outp(0x20, 0x64);
}

// Counter and byte log are globals because the handler is a plain function pointer, so SetUp
// clears them along with the machine. A typical test programs the ports, lets the remote end send,
// calls idle() so the model moves bytes and raises interrupts, then checks what the handler or the
// registers saw.
class Uart : public ::testing::Test {
protected:
    void SetUp() override {
        headless::reset();
        interrupts_taken = 0;
        bytes_taken.clear();
    }
    // A DOS time request serves as the idle point; bytes sent by the remote end show up in the
    // registers after it.
    static void idle() { pc::dos_get_time(); }
    // Opens each stage an interrupt must pass: the vector at byte offset 0x30 (interrupt 0x0C
    // times 4), receive enable, DTR + RTS + OUT2 (1 + 2 + 8 = 0x0B), and the controller mask. The
    // mask is read first so that clearing bit 4 leaves the other IRQs as they were.
    static void open_gate() {
        pc::set_vector(0x30, &counting_handler);
        pc::outp(COM1 + 1, 0x01);
        pc::outp(COM1 + 4, 0x0B);
        pc::outp(0x21, pc::inp(0x21) & 0xEF);
    }
};

// Takes addresses at or near the edges of each range and their neighbours just outside; 0x3DA is
// the CGA status port, which lies between the two UARTs.
TEST_F(Uart, PortsBelongingToTheSerialHardware) {
    for (uint16_t port : {0x3F8, 0x3FF, 0x2F8, 0x2FE, 0x20, 0x21})
        EXPECT_TRUE(pc::hw::is_serial_port(port)) << port;
    for (uint16_t port : {0x3F7, 0x400, 0x2F7, 0x300, 0x22, 0x3DA})
        EXPECT_FALSE(pc::hw::is_serial_port(port)) << port;
}

TEST_F(Uart, DivisorLatchSetsTheLineSpeed) {
    // Bit 7 of line control opens the divisor latch; the low bits 0x03 select 8 data bits, no
    // parity, one stop bit. Divisor 12 gives 115200 / 12 = 9600 bits per second.
    pc::outp(COM1 + 3, 0x83);
    pc::outp(COM1 + 0, 0x0C);
    pc::outp(COM1 + 1, 0x00);
    EXPECT_EQ(pc::inp(COM1 + 0), 0x0C);  // the latch reads back while open
    EXPECT_EQ(pc::inp(COM1 + 1), 0x00);
    pc::outp(COM1 + 3, 0x03);
    EXPECT_EQ(headless::remote(1).bits_per_second(), 9600u);
    EXPECT_EQ(pc::inp(COM1 + 3), 0x03);
    pc::outp(COM1 + 1, 0x01);  // with the latch closed, base + 1 is the interrupt enable
    EXPECT_EQ(pc::hw::uart_state(1).ier, 0x01);
    EXPECT_EQ(pc::hw::uart_state(1).divisor, 0x000C);
}

TEST_F(Uart, ModemControlAndStatusFollowTheLine) {
    pc::outp(COM1 + 4, 0x01);
    EXPECT_TRUE(headless::remote(1).dtr());
    pc::outp(COM1 + 4, 0x00);
    EXPECT_FALSE(headless::remote(1).dtr());
    // Bit 7 of modem status is carrier detect, driven by the remote end and not by the modem
    // control writes above.
    EXPECT_EQ(pc::inp(COM1 + 6) & 0x80, 0);
    headless::remote(1).set_carrier(true);
    EXPECT_EQ(pc::inp(COM1 + 6) & 0x80, 0x80);
}

TEST_F(Uart, ReceiveRegisterHoldsOneByteUntilRead) {
    pc::outp(COM1 + 3, 0x03);
    headless::remote(1).send("ab");
    idle();
    EXPECT_EQ(pc::inp(COM1 + 5) & 0x21, 0x21);  // data ready, transmitter empty
    EXPECT_EQ(pc::inp(COM1 + 2), 0x01);         // no interrupt enabled
    EXPECT_EQ(pc::inp(COM1), 'a');
    // Reading 'a' empties the register, and 'b' does not move in until the next idle point, so
    // data ready is 0 in between.
    EXPECT_EQ(pc::inp(COM1 + 5) & 0x01, 0);
    idle();
    EXPECT_EQ(pc::inp(COM1), 'b');
}

TEST_F(Uart, InterruptNeedsOut2EnableAndUnmaskedIrq) {
    struct Case {
        uint8_t ier, mcr, pic;
        bool raised;
    };
    // The first case opens every gate; each of the others changes one value: no receive enable, no
    // OUT2 (0x03 lacks bit 3), every IRQ masked, or only IRQ 3 open (0xF7 clears bit 3).
    const Case cases[] = {
        {0x01, 0x0B, 0xEF, true},  {0x00, 0x0B, 0xEF, false}, {0x01, 0x03, 0xEF, false},
        {0x01, 0x0B, 0xFF, false}, {0x01, 0x0B, 0xF7, false},  // COM2's IRQ unmasked instead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ier) << " " << int(c.mcr) << " " << int(c.pic));
        // Resets the machine and the counters for each case, so the vector has to be installed
        // again afterwards.
        SetUp();
        pc::set_vector(0x30, &counting_handler);
        pc::outp(COM1 + 1, c.ier);
        pc::outp(COM1 + 4, c.mcr);
        pc::outp(0x21, c.pic);
        headless::remote(1).send("x");
        idle();
        EXPECT_EQ(interrupts_taken > 0, c.raised);
        EXPECT_EQ(bytes_taken, c.raised ? "x" : "");
        // Without an interrupt nobody reads the data register, so the byte must still be waiting
        // there.
        EXPECT_EQ(pc::hw::uart_state(1).data_ready, !c.raised);
    }
}

TEST_F(Uart, ByteLeftInReceiverIsRaisedAgainAtTheNextIdlePoint) {
    open_gate();
    // Replaces the handler that open_gate() installed; the enable, OUT2 and mask settings stay in
    // force.
    pc::set_vector(0x30, [] {
        ++interrupts_taken;  // a handler with no room: leaves the byte where it is
        pc::enable_interrupts();
    });
    headless::remote(1).send("qr");
    idle();
    int first = interrupts_taken;
    EXPECT_GE(first, 1);
    EXPECT_TRUE(pc::hw::uart_state(1).data_ready);
    pc::set_vector(0x30, &counting_handler);
    idle();
    idle();
    EXPECT_EQ(bytes_taken, "qr");
}

TEST_F(Uart, SentBytesReachTheLineAtTheNextIdlePoint) {
    for (char c : std::string("hello")) pc::outp(COM1, static_cast<uint8_t>(c));
    idle();
    EXPECT_EQ(headless::remote(1).sent_bytes(), "hello");
    // More than three gather buffers with no idle point between, and not a whole multiple of the
    // size, so both full buffers and a partial remainder have to reach the line in order.
    std::string big(3 * pc::hw::UART_GATHER_SIZE + 7, 'z');
    for (char c : big) {
        ASSERT_TRUE(pc::inp(COM1 + 5) & 0x20);
        pc::outp(COM1, static_cast<uint8_t>(c));
    }
    idle();
    EXPECT_EQ(headless::remote(1).sent_bytes(), "hello" + big);
}

TEST_F(Uart, VectorsStartWithTheSystemHandler) {
    // Offsets are byte addresses in the vector table, four per interrupt: 0x2C is interrupt 0x0B,
    // 0x30 is 0x0C and 0x3FC is the last one, 0xFF.
    for (uint16_t offset : {0x00, 0x2C, 0x30, 0x3FC})
        EXPECT_EQ(pc::get_vector(offset), pc::hw::system_interrupt_handler());
    pc::set_vector(0x30, &counting_handler);
    EXPECT_EQ(pc::get_vector(0x30), &counting_handler);
    headless::reset();
    EXPECT_EQ(pc::get_vector(0x30), pc::hw::system_interrupt_handler());
}

TEST_F(Uart, InterruptLockNestsPerThread) {
    // The result tells whether this call closed the section: true from the enabled state, false
    // when the thread was already inside one.
    EXPECT_TRUE(pc::disable_interrupts());
    EXPECT_FALSE(pc::disable_interrupts());
    pc::enable_interrupts();  // inner enable: the outer section stays closed
    EXPECT_EQ(pc::hw::interrupt_disable_depth(), 1);
    bool other_thread_enabled = false;
    std::thread([&] { other_thread_enabled = pc::hw::interrupt_disable_depth() == 0; }).join();
    EXPECT_TRUE(other_thread_enabled);  // the depth is the calling thread's own
    pc::enable_interrupts();
    EXPECT_EQ(pc::hw::interrupt_disable_depth(), 0);
    pc::enable_interrupts();  // enabling when enabled changes nothing
    EXPECT_EQ(pc::hw::interrupt_disable_depth(), 0);
    // True again shows that the surplus enable left no negative depth behind. The enable after it
    // returns the thread to depth 0 for the tests that follow.
    EXPECT_TRUE(pc::disable_interrupts());
    pc::enable_interrupts();
}

// The main flow's sections take no mutex while no other thread disables interrupts; another
// thread that does is still kept out of them, and they out of its.
TEST_F(Uart, InterruptLockExcludesAnotherThreadWhicheverComesFirst) {
    std::atomic<bool> other_in{false}, other_left{false};
    std::thread holder([&] {
        pc::disable_interrupts();
        other_in.store(true);
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        // Set before the section is released, so the main flow can see it false only if it got in
        // too early.
        other_left.store(true);
        pc::enable_interrupts();
    });
    while (!other_in.load()) std::this_thread::yield();
    pc::disable_interrupts();  // waits for the other thread's section
    EXPECT_TRUE(other_left.load());
    pc::enable_interrupts();
    holder.join();

    std::atomic<bool> trying{false}, main_left{false};
    bool main_had_left = false;
    pc::disable_interrupts();
    std::thread contender([&] {
        trying.store(true);
        pc::disable_interrupts();  // waits for the main flow's section
        main_had_left = main_left.load();
        pc::enable_interrupts();
    });
    while (!trying.load()) std::this_thread::yield();
    // The flag is raised before the contender asks for the lock, so these yields give it time to
    // arrive and block while the section is still closed.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    main_left.store(true);
    // Must come before the join: the contender cannot finish while this section is closed, so
    // joining first would deadlock.
    pc::enable_interrupts();
    contender.join();
    EXPECT_TRUE(main_had_left);
}

TEST_F(Uart, InterruptLockSectionsOfTwoThreadsNeverOverlap) {
    constexpr int ROUNDS = 20000;
    std::atomic<int> occupants{0};
    int overlaps = 0;  // touched only inside sections: a race here is what TSan reports
    int total = 0;
    // Both threads run this same body. A second occupant makes fetch_add return nonzero, and
    // increments lost to a race would leave total below 40000.
    auto sections = [&] {
        for (int i = 0; i < ROUNDS; ++i) {
            pc::disable_interrupts();
            if (i % 3 == 0) pc::disable_interrupts();  // nested sections as handlers nest them
            if (occupants.fetch_add(1) != 0) ++overlaps;
            ++total;
            occupants.fetch_sub(1);
            if (i % 3 == 0) pc::enable_interrupts();
            pc::enable_interrupts();
        }
    };
    std::thread other(sections);
    sections();
    other.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, 2 * ROUNDS);
}

}  // namespace
