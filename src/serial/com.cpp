// The serial port driver: one 8250 UART on COM1 or COM2, programmed through its I/O ports.
//
// Received bytes come in by interrupt (com_receive_interrupt) into the ring buffer; bytes go out
// by polling the transmitter. The PC's three counted busy loops are timed waits here:
//  - the pacing before each byte sent to the modem: tx_pacing / 1500 milliseconds, so the
//    15000 that the modem operations set gives 10 ms per byte;
//  - the transmitter wait: the line status register is read until THRE is set for at most
//    TX_TIMEOUT_TICKS clock ticks (about two seconds);
//  - the DTR drop: DTR stays low for DTR_DROP_MS (250 ms).
// When the ring buffer is full the handler leaves the byte in the UART's receive register: the
// byte stays there (and the line waits behind it) until the main flow has taken a byte, so
// nothing received is lost and the count never claims more than is stored.
//
// Runs. The handler has a run form (com_receive_run) that stores a run of bytes the UART holds
// as the handler would one at a time, under the same ring-full rule, so a burst costs no port
// access per byte. com_get_run takes what is waiting in one step and com_put_run sends a run
// of bytes after one look at the transmitter; both give the same bytes in the same order as
// com_getc and com_putc would.
#include "serial/com.h"

#include <cstring>

#include "platform/pc.h"

SerialPortBlock serial_port = {};
RingBuffer ring_buffer = {};
uint16_t tx_pacing = 0;

namespace {

// The register addresses and interrupt facts that com_select_port loads for one port.
struct PortSet {
    uint16_t base;
    uint8_t pic_unmask;
    uint8_t pic_mask;
    uint8_t eoi_command;
    uint16_t vector_slot;
};
constexpr PortSet COM1_PORTS = {0x3F8, 0xEF, 0x10, 0x64, 0x0C * 4};
constexpr PortSet COM2_PORTS = {0x2F8, 0xF7, 0x08, 0x63, 0x0B * 4};

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK_REGISTER = 0x21;

constexpr uint16_t IER_OFFSET = 1;  // interrupt enable; divisor high byte with the latch open
constexpr uint16_t MCR_OFFSET = 4;  // modem control

constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t MSR_CARRIER = 0x80;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t IER_RECEIVED_DATA = 0x01;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_INSTALLED = 0x0B;  // DTR, RTS, OUT2
constexpr uint8_t MCR_RELEASED = 0x03;   // DTR, RTS

constexpr unsigned PACING_UNITS_PER_MS = 1500;
constexpr uint32_t TX_TIMEOUT_TICKS = 37;  // about two seconds at 18.2 ticks a second
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr unsigned DTR_DROP_MS = 250;

uint16_t base_port() { return serial_port.data_port; }

// Ticks from `start` to `now`, across midnight when the count has wrapped.
uint32_t ticks_since(uint32_t start, uint32_t now) {
    return now >= start ? now - start : now + TICKS_PER_DAY - start;
}

// Gives back the port whose addresses serial_port holds now: DTR and RTS left raised but OUT2
// cleared, so the UART raises no more interrupts; its line masked at the interrupt controller;
// the vector that was there before put back. All with interrupts off, so that no receive
// interrupt finds the port half released.
void release_installed_port() {
    pc::disable_interrupts();
    pc::outp(base_port() + MCR_OFFSET, MCR_RELEASED);
    pc::outp(PIC_MASK_REGISTER, pc::inp(PIC_MASK_REGISTER) | serial_port.pic_mask);
    pc::set_vector(serial_port.vector_slot, serial_port.saved_vector);
    serial_port.installed = 0;
    pc::enable_interrupts();
}

}  // namespace

void com_receive_interrupt() {
    if (pc::inp(serial_port.line_status_port) & LSR_DATA_READY) {
        // A full ring buffer leaves the byte in the receive register for a later interrupt.
        if (ring_buffer.count.load() < RING_SIZE) {
            ring_buffer.storage[ring_buffer.head] = pc::inp(serial_port.data_port);
            ring_buffer.head = (ring_buffer.head + 1) % RING_SIZE;
            ring_buffer.count.fetch_add(1);
        }
    }
    pc::enable_interrupts();
    pc::outp(PIC_COMMAND, serial_port.eoi_command);
}

// The handler's run form: each byte stored as the handler stores one, until the ring buffer is
// full; the rest stays in the UART. One acknowledgement for the run.
size_t com_receive_run(const uint8_t* bytes, size_t count) {
    const size_t room = static_cast<size_t>(RING_SIZE - ring_buffer.count.load());
    const size_t taken = count < room ? count : room;
    const size_t to_end = static_cast<size_t>(RING_SIZE - ring_buffer.head);
    const size_t first = taken < to_end ? taken : to_end;
    std::memcpy(ring_buffer.storage + ring_buffer.head, bytes, first);
    std::memcpy(ring_buffer.storage, bytes + first, taken - first);
    ring_buffer.head = static_cast<uint16_t>((ring_buffer.head + taken) % RING_SIZE);
    ring_buffer.count.fetch_add(static_cast<uint16_t>(taken));
    pc::outp(PIC_COMMAND, serial_port.eoi_command);
    return taken;
}

int com_get_run(uint8_t* buffer, int maximum) {
    const int waiting = ring_buffer.count.load();
    const int taken = maximum < waiting ? maximum : waiting;
    if (taken <= 0) return 0;
    const int first = taken < RING_SIZE - ring_buffer.tail ? taken : RING_SIZE - ring_buffer.tail;
    std::memcpy(buffer, ring_buffer.storage + ring_buffer.tail, static_cast<size_t>(first));
    std::memcpy(buffer + first, ring_buffer.storage, static_cast<size_t>(taken - first));
    ring_buffer.tail = static_cast<uint16_t>((ring_buffer.tail + taken) % RING_SIZE);
    ring_buffer.count.fetch_sub(static_cast<uint16_t>(taken));
    return taken;
}

int com_put_run(const uint8_t* bytes, int length) {
    if (length <= 0 || tx_pacing != 0) return 0;
    if (!(pc::inp(serial_port.line_status_port) & LSR_THR_EMPTY)) return 0;
    return static_cast<int>(
        pc::outp_run(serial_port.data_port, bytes, static_cast<size_t>(length)));
}

int com_getc() {
    if (ring_buffer.count.load() == 0) return -1;
    uint8_t byte = ring_buffer.storage[ring_buffer.tail];
    ring_buffer.tail = (ring_buffer.tail + 1) % RING_SIZE;
    ring_buffer.count.fetch_sub(1);
    return byte;
}

namespace {

// The transmitter wait, said to the machine once it has begun: it ends when the line takes
// bytes again, or at its time-out.
class TransmitterWait {
public:
    void begin() {
        pc::transmitter_wait(TX_TIMEOUT_MS);
        said_ = true;
    }
    ~TransmitterWait() {
        if (said_) pc::transmitter_wait(0);
    }

private:
    static constexpr unsigned TX_TIMEOUT_MS = (TX_TIMEOUT_TICKS + 1) * 54925u / 1000u + 1u;
    bool said_ = false;
};

bool transmitter_free() { return (pc::inp(serial_port.line_status_port) & LSR_THR_EMPTY) != 0; }

}  // namespace

int com_putc(uint8_t byte) {
    if (tx_pacing != 0) pc::timed_pause(tx_pacing / PACING_UNITS_PER_MS);
    // The clock is read only once the transmitter is found busy: a clock read is an idle point
    // of the machine, which a byte sent at full speed should not cost. A read may sleep until
    // the line takes bytes again, so the transmitter gets a last look before the time-out.
    bool timing = false;
    uint32_t start = 0;
    TransmitterWait waiting;
    for (;;) {
        if (transmitter_free()) break;
        uint32_t now = pc::bios_tick_count();
        if (!timing) {
            timing = true;
            start = now;
            waiting.begin();  // after the read the wait is timed from, which must not sleep
        } else if (ticks_since(start, now) > TX_TIMEOUT_TICKS) {
            if (!transmitter_free()) return -1;
            break;
        }
    }
    pc::outp(serial_port.data_port, byte);
    return byte;
}

void reset_serial_port() {
    serial_port = SerialPortBlock{};
    std::memset(ring_buffer.storage, 0, sizeof ring_buffer.storage);
    ring_buffer.head = 0;
    ring_buffer.tail = 0;
    ring_buffer.count.store(0);
    tx_pacing = 0;
}

int com_set_speed(uint8_t speed_index) {
    if (speed_index >= DIVISOR_COUNT || DIVISOR_TABLE[speed_index] == DIVISOR_UNUSABLE) return -1;
    serial_port.speed_index = speed_index;
    uint16_t divisor = DIVISOR_TABLE[speed_index];
    // With the latch open, base + 0 is not the receive register: keep the receive interrupt
    // out of that window.
    pc::disable_interrupts();
    uint8_t kept = pc::inp(serial_port.line_control_port);
    pc::outp(serial_port.line_control_port, kept | LCR_DLAB);
    pc::outp(base_port(), divisor & 0xFF);
    pc::outp(base_port() + IER_OFFSET, divisor >> 8);
    pc::outp(serial_port.line_control_port, kept);
    pc::enable_interrupts();
    return speed_index;
}

void com_set_line(uint8_t line_control) {
    serial_port.line_control = line_control;
    pc::outp(serial_port.line_control_port, line_control);
}

void com_install() {
    if (serial_port.installed == 1) return;
    pc::disable_interrupts();
    serial_port.saved_vector = pc::get_vector(serial_port.vector_slot);
    pc::set_vector(serial_port.vector_slot, &com_receive_interrupt);
    pc::set_receive_run(&com_receive_interrupt, &com_receive_run);
    pc::watch_receive_buffer(&ring_buffer.count);
    serial_port.installed = 1;
    com_reset_input();
    pc::outp(PIC_MASK_REGISTER, pc::inp(PIC_MASK_REGISTER) & serial_port.pic_unmask);
    pc::outp(serial_port.line_control_port, LCR_8N1);
    pc::outp(base_port() + IER_OFFSET, IER_RECEIVED_DATA);
    pc::outp(base_port() + MCR_OFFSET, MCR_INSTALLED);
    pc::enable_interrupts();
    pc::inp(serial_port.data_port);
}

void com_release() {
    if (serial_port.installed == 0) return;
    release_installed_port();
}

void com_select_port(uint8_t port_number) {
    if (serial_port.installed == 1) release_installed_port();
    const PortSet& set = port_number == 2 ? COM2_PORTS : COM1_PORTS;
    serial_port.port_number = port_number == 2 ? 2 : 1;
    serial_port.data_port = set.base;
    serial_port.line_status_port = set.base + 5;
    serial_port.modem_status_port = set.base + 6;
    serial_port.line_control_port = set.base + 3;
    serial_port.pic_unmask = set.pic_unmask;
    serial_port.pic_mask = set.pic_mask;
    serial_port.eoi_command = set.eoi_command;
    serial_port.vector_slot = set.vector_slot;
    com_install();
}

void com_reset_input() {
    pc::disable_interrupts();
    ring_buffer.head = 0;
    ring_buffer.tail = 0;
    ring_buffer.count.store(0);
    pc::enable_interrupts();
}

int com_carrier() { return pc::inp(serial_port.modem_status_port) & MSR_CARRIER; }

void com_drop_dtr() {
    uint8_t mcr = pc::inp(base_port() + MCR_OFFSET);
    pc::outp(base_port() + MCR_OFFSET, mcr & ~MCR_DTR);
    pc::timed_pause(DTR_DROP_MS);
    pc::outp(base_port() + MCR_OFFSET, mcr | MCR_DTR);
}
