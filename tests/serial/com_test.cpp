// The serial port driver at register level on the headless PC.
#include <string>

#include "serial_fixture.h"

namespace {

using pc::hw::uart_state;

// The divisor 0x0060 is 96, and 115200 / 96 = 1200 bits per second. MCR 0x0B raises DTR, RTS and
// OUT2, the last of which lets the UART's interrupt reach the controller on a PC. A clear mask bit
// 0x10 means IRQ 4 is enabled.
TEST_F(SerialTest, InstallProgramsUartControllerAndVector) {
    apply(1);
    auto s = uart_state(1);
    EXPECT_EQ(s.lcr, 0x03);
    EXPECT_EQ(s.ier, 0x01);
    EXPECT_EQ(s.mcr, 0x0B);
    EXPECT_EQ(s.divisor, 0x0060);
    EXPECT_EQ(pc::hw::pic_mask() & 0x10, 0);
    EXPECT_EQ(pc::get_vector(0x30), &com_receive_interrupt);
    EXPECT_EQ(serial_port.saved_vector, pc::hw::system_interrupt_handler());
    EXPECT_EQ(serial_port.installed, 1);
    EXPECT_TRUE(headless::remote(1).dtr());
    EXPECT_EQ(headless::remote(1).bits_per_second(), 1200u);
}

TEST_F(SerialTest, RefusedSpeedIndexesChangeNothing) {
    // Starting from index 11 gives a known state, divisor 48 for 2400, against which any partial
    // change by a refused index would show.
    apply(1, 11);
    for (int index : {0, 17, 18, 255}) {
        SCOPED_TRACE(index);
        // Refusal has to come before anything is written: the stored index, the divisor and the
        // line rate must all stay as they were.
        EXPECT_EQ(com_set_speed(static_cast<uint8_t>(index)), -1);
        EXPECT_EQ(serial_port.speed_index, 11);
        EXPECT_EQ(uart_state(1).divisor, 0x0030);
        EXPECT_EQ(headless::remote(1).bits_per_second(), 2400u);
    }
}

TEST_F(SerialTest, AcceptedSpeedsSetDivisorAndLineRate) {
    struct Case {
        uint8_t index;
        uint16_t divisor;
        unsigned rate;
    };
    // 300 is the one speed here whose divisor, 384 or 0x0180, has a nonzero high byte. Setting
    // 9600 after it shows that this byte is written back to 0 as well; if it were left at 1, the
    // divisor would be 0x010C.
    const Case cases[] = {{16, 0x0006, 19200}, {6, 0x0180, 300}, {15, 0x000C, 9600}};
    apply(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(com_set_speed(c.index), c.index);
        EXPECT_EQ(serial_port.speed_index, c.index);
        EXPECT_EQ(uart_state(1).divisor, c.divisor);
        EXPECT_EQ(uart_state(1).lcr, 0x03);  // the latch is closed again, 8N1 kept
        EXPECT_EQ(headless::remote(1).bits_per_second(), c.rate);
    }
}

TEST_F(SerialTest, FullRingBufferReturnsBytesInOrderThenEmpty) {
    apply(1);
    std::string sent;
    // The i / 256 term shifts the pattern by one in each block of 256, so bytes taken from the
    // same place in a neighbouring block would not match.
    for (int i = 0; i < RING_SIZE; ++i) sent.push_back(static_cast<char>(i * 7 + i / 256));
    headless::remote(1).send(sent);
    idle();
    EXPECT_EQ(ring_buffer.count.load(), RING_SIZE);
    EXPECT_EQ(ring_buffer.head, 0);
    EXPECT_EQ(take_all(), sent);
    EXPECT_EQ(com_getc(), -1);
}

// When the ring is full the driver leaves the next byte unread in the UART, and the rest of the
// line waits behind it. Taking bytes out makes room, and a further idle() lets the remainder in.
TEST_F(SerialTest, BytesBeyondAFullBufferWaitAndAreNotLost) {
    apply(1);
    std::string sent;
    for (int i = 0; i < RING_SIZE + 300; ++i) sent.push_back(static_cast<char>(i % 251));
    headless::remote(1).send(sent);
    idle();
    EXPECT_EQ(ring_buffer.count.load(), RING_SIZE);
    EXPECT_TRUE(uart_state(1).data_ready);  // the next byte waits in the UART
    std::string got = take_all();
    // The limit of ten rounds turns a stalled line into a failed comparison instead of an endless
    // loop.
    for (int i = 0; i < 10 && got.size() < sent.size(); ++i) {
        idle();
        got += take_all();
    }
    EXPECT_EQ(got, sent);
}

// Runs that wrap around the end of the ring, both where the bytes are stored and where they
// are taken, keep arrival order and the count.
TEST_F(SerialTest, RunsAcrossTheEndOfTheRingKeepArrivalOrder) {
    // The first batch is stored and taken again to move the ring's position without leaving
    // anything in it. After RING_SIZE - 1 bytes one slot remains before the end, so 1 of the next
    // 1500 bytes goes there and 1499 continue from the start. RING_SIZE itself brings the position
    // exactly back to the start.
    for (const int first : {1, 1000, RING_SIZE - 1, RING_SIZE}) {
        SCOPED_TRACE(first);
        start();
        apply(1);
        std::string sent;
        for (int i = 0; i < first + 1500; ++i) sent.push_back(static_cast<char>(i * 13 % 256));
        headless::remote(1).send(sent.substr(0, static_cast<size_t>(first)));
        idle();
        uint8_t buffer[RING_SIZE];
        ASSERT_EQ(com_get_run(buffer, first), first);
        std::string got(reinterpret_cast<char*>(buffer), static_cast<size_t>(first));
        headless::remote(1).send(sent.substr(static_cast<size_t>(first)));
        idle();
        EXPECT_EQ(ring_buffer.count.load(), 1500);
        // Taking 700 of the 1500 first splits the reading into two parts, so the second must carry
        // on where the first stopped, with 800 bytes still to come.
        const int half = com_get_run(buffer, 700);
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(half));
        got += take_all();
        EXPECT_EQ(got, sent);
    }
}

// Counts the interrupts it is given and does what the driver's handler does.
int interrupts_taken = 0;
// Passing the call on is necessary: the driver's handler is what stores the byte, so without it
// the count would rise but the ring would stay empty.
void counting_handler() {
    ++interrupts_taken;
    com_receive_interrupt();
}

// The run form stands for the driver's handler only: a handler put in its place gets every
// byte as an interrupt of its own.
TEST_F(SerialTest, AnotherHandlerInTheSlotGetsOneInterruptPerByte) {
    apply(1);
    pc::set_vector(serial_port.vector_slot, &counting_handler);
    interrupts_taken = 0;
    headless::remote(1).send("hello");
    idle();
    EXPECT_EQ(interrupts_taken, 5);
    EXPECT_EQ(take_all(), "hello");
    // With the driver's handler back in the slot, bytes still arrive but the count stays at 5,
    // which shows that the replacement is no longer called.
    pc::set_vector(serial_port.vector_slot, &com_receive_interrupt);
    headless::remote(1).send("again");
    idle();
    EXPECT_EQ(interrupts_taken, 5);
    EXPECT_EQ(take_all(), "again");
}

TEST_F(SerialTest, ReceiveInterruptAcknowledgesController) {
    struct Case {
        uint8_t port;
        uint8_t eoi;
    };
    // The acknowledgement names the line it ends: 0x60 plus the IRQ number, so 0x64 for COM1 on
    // IRQ 4 and 0x63 for COM2 on IRQ 3.
    for (const Case c : {Case{1, 0x64}, Case{2, 0x63}}) {
        SCOPED_TRACE(c.port);
        start();
        apply(c.port);
        headless::remote(c.port).send("z");
        idle();
        EXPECT_EQ(pc::hw::pic_last_command(), c.eoi);
        EXPECT_EQ(com_getc(), 'z');
    }
}

TEST_F(SerialTest, SecondInstallChangesNothing) {
    apply(1);
    headless::remote(1).send("ab");
    idle();
    // A repeated install must not save the vector again. By now the slot holds the driver's own
    // handler, and a later release would put that back instead of the system's.
    com_install();
    EXPECT_EQ(serial_port.saved_vector, pc::hw::system_interrupt_handler());
    EXPECT_EQ(pc::get_vector(0x30), &com_receive_interrupt);
    EXPECT_EQ(take_all(), "ab");  // the ring buffer was not emptied
}

TEST_F(SerialTest, ReleaseWhenNotInstalledChangesNothing) {
    apply(1);
    com_release();
    auto before = uart_state(1);
    uint8_t mask = pc::hw::pic_mask();
    com_release();
    EXPECT_EQ(uart_state(1).mcr, before.mcr);
    EXPECT_EQ(pc::hw::pic_mask(), mask);
    EXPECT_EQ(pc::get_vector(0x30), pc::hw::system_interrupt_handler());
    EXPECT_EQ(serial_port.installed, 0);
}

// MCR goes from 0x0B to 0x03: only OUT2 is dropped, which cuts off the interrupt, while DTR and
// RTS stay up. A modem commonly hangs up when DTR falls, so a release must not end a call.
TEST_F(SerialTest, ReleaseKeepsDtrAndRestoresVector) {
    apply(1);
    com_release();
    EXPECT_EQ(uart_state(1).mcr, 0x03);
    EXPECT_EQ(uart_state(1).ier, 0x01);  // left as it was
    EXPECT_NE(pc::hw::pic_mask() & 0x10, 0);
    EXPECT_EQ(pc::get_vector(0x30), pc::hw::system_interrupt_handler());
    EXPECT_TRUE(headless::remote(1).dtr());
}

TEST_F(SerialTest, SelectingCom2ReleasesCom1First) {
    apply(1);
    // Selecting a port while the driver is installed moves the whole installation; no separate
    // com_install() follows. COM2 uses IRQ 3, hence vector slot 0x2C and mask bit 0x08 in place of
    // 0x30 and 0x10.
    com_select_port(2);
    EXPECT_EQ(pc::get_vector(0x30), pc::hw::system_interrupt_handler());
    EXPECT_NE(pc::hw::pic_mask() & 0x10, 0);
    EXPECT_EQ(uart_state(1).mcr & 0x08, 0);
    EXPECT_EQ(pc::get_vector(0x2C), &com_receive_interrupt);
    EXPECT_EQ(pc::hw::pic_mask() & 0x08, 0);
    EXPECT_EQ(uart_state(2).mcr, 0x0B);
    EXPECT_EQ(serial_port.port_number, 2);
    EXPECT_EQ(serial_port.data_port, 0x2F8);
    // Only COM2's line reaches the program now.
    headless::remote(1).send("1");
    headless::remote(2).send("2");
    idle();
    EXPECT_EQ(take_all(), "2");
}

TEST_F(SerialTest, PutcSendsWithPacing) {
    apply(1);
    EXPECT_EQ(com_putc('A'), 'A');
    // Pacing is set only after the A, so the two gaps checked below belong to the T and the 0xFF.
    tx_pacing = 15000;
    int64_t start = now();
    EXPECT_EQ(com_putc('T'), 'T');
    // The result is the byte as a value from 0 to 255, so 0xFF comes back as 255 and not as -1.
    EXPECT_EQ(com_putc(0xFF), 0xFF);
    idle();
    const auto& sent = headless::remote(1).sent();
    ASSERT_EQ(headless::remote(1).sent_bytes(), "AT\xFF");
    EXPECT_GE(sent[1].at_ms - start, 10);
    EXPECT_GE(sent[2].at_ms - sent[1].at_ms, 10);
    EXPECT_LT(sent[2].at_ms - start, 40);
}

TEST_F(SerialTest, CarrierFollowsTheRemote) {
    apply(1);
    EXPECT_EQ(com_carrier(), 0);
    headless::remote(1).set_carrier(true);
    // The result is the carrier bit of the modem status register, 0x80, not 1; callers can test it
    // only for zero or nonzero.
    EXPECT_EQ(com_carrier(), 0x80);
    // The loss is scheduled 500 ms ahead: carrier still reads as present at once, and is gone
    // after the 600 ms pause has moved the clock past that point.
    headless::remote(1).set_carrier(false, now() + 500);
    EXPECT_EQ(com_carrier(), 0x80);
    pc::timed_pause(600);
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(SerialTest, DropDtrLowersItForAQuarterSecond) {
    apply(1);
    int64_t start = now();
    com_drop_dtr();
    auto changes = headless::remote(1).dtr_changes();
    ASSERT_GE(changes.size(), 3u);  // raised by the install, dropped, raised again
    // The drop and the rise are counted from the end of the list, so changes recorded earlier
    // don't matter.
    auto drop = changes[changes.size() - 2];
    auto rise = changes.back();
    EXPECT_FALSE(drop.second);
    EXPECT_TRUE(rise.second);
    EXPECT_GE(drop.first, start);
    EXPECT_EQ(rise.first - drop.first, 250);
    EXPECT_EQ(uart_state(1).mcr, 0x0B);
}

TEST_F(SerialTest, ResetInputEmptiesTheBuffer) {
    apply(1);
    headless::remote(1).send("hello");
    // The bytes must have reached the ring before the reset; otherwise the test could pass with
    // nothing to empty.
    idle();
    com_reset_input();
    EXPECT_EQ(ring_buffer.count.load(), 0);
    EXPECT_EQ(com_getc(), -1);
}

TEST_F(SerialTest, EveryByteValueIsStoredWhole) {
    apply(1);
    std::string all;
    // The range includes 0x00 and 0xFF. Because com_getc() reports an empty ring as -1, a 0xFF
    // that was sign-extended could be mistaken for the end of the data.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    headless::remote(1).send(all);
    idle();
    EXPECT_EQ(take_all(), all);
}

}  // namespace
