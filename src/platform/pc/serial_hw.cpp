// The serial hardware of the virtual PC: the two UARTs with the lines behind them, the 8259
// mask and end-of-interrupt, and the delivery of received bytes as interrupts.
//
// Locks. One mutex (hw_mutex) guards the registers and the lines; the order is always the
// interrupt lock first, then hw_mutex. A delivery takes both once for a whole run of bytes and
// marks its thread as inside the run, so the handler's own register accesses (LSR, RBR, the
// end-of-interrupt) take no lock of their own. The transmit side takes no lock either: THR
// writes fill a gathering buffer that only the main flow touches, and LSR is read from atomic
// copies of data-ready and the gathered count. The lock is taken when the gathered bytes go to
// the line (a full buffer, or the next idle point).
//
// Delivery (serial_delivery.cpp). A run raises the interrupt for the byte in RBR and for every
// further byte the line holds, taking the next byte into RBR as soon as the handler has taken the
// previous one. The UART takes the line's bytes in chunks into its own small buffer (the part of
// the line that the UART holds), so a burst costs one read of the line. The run ends when the line
// holds nothing more, when the handler leaves the byte in RBR (the ring buffer is full) or when the
// interrupt gate is closed. A byte left in RBR stays there, and nothing more is taken from the
// line, until an idle point of the main flow has raised the interrupt again and the byte has
// been taken; the UART's buffer, the line's own bounded buffer and the kernel's buffers hold
// the rest meanwhile, so nothing received is lost or reordered. A handler with a run form
// (pc::set_receive_run) is handed each chunk whole instead of one interrupt per byte.
//
// The activity count moves whenever a run delivers bytes and whenever the program writes THR,
// so a machine can tell an idle point at which nothing happened.
#include "platform/pc/serial_hw.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/line/line.h"
#include "platform/line/line_keeper.h"
#include "platform/line/line_record.h"
#include "platform/line/line_status.h"
#include "platform/machine.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/serial_uart.h"
#include "platform/pc/uart.h"

namespace pc::hw {

std::mutex hw_mutex;
std::atomic<uint64_t> received_activity{0};
thread_local bool in_run = false;

namespace {

Uart uarts[2];
uint8_t pic_mask_register = 0xFF;
uint8_t pic_command = 0;
uint64_t sent_activity = 0;  // the main flow's alone
std::atomic<const std::atomic<uint16_t>*> watched_count{nullptr};

}  // namespace

bool gate_open(const Uart& u) {
    return (u.mcr & MCR_OUT2) && (u.ier & IER_RECEIVED_DATA) &&
           !(pic_mask_register & u.fixed->irq_bit);
}

namespace {

Uart* uart_for(uint16_t port, uint16_t* reg) {
    for (auto& u : uarts) {
        if (port >= u.fixed->base && port < u.fixed->base + 8) {
            *reg = port - u.fixed->base;
            return &u;
        }
    }
    return nullptr;
}

void apply_speed(Uart& u) {
    if (u.line && u.divisor != 0 && u.divisor != u.applied_divisor) {
        u.line->set_speed(static_cast<unsigned>(pc::divisor_rate(u.divisor)));
        u.applied_divisor = u.divisor;
    }
}

// Gives the gathered bytes to the line, as many as it takes. Main flow, hw_mutex held.
void flush_gathered(Uart& u) {
    size_t gathered = u.gathered.load(std::memory_order_relaxed);
    if (gathered == 0) return;
    if (!u.line) {
        u.gathered.store(0, std::memory_order_relaxed);  // no line behind the port: nowhere to go
        return;
    }
    size_t taken = std::min(u.line->write(u.gather, gathered), gathered);
    std::memmove(u.gather, u.gather + taken, gathered - taken);
    u.gathered.store(gathered - taken, std::memory_order_relaxed);
}

// Runs `work` on the hardware with interrupts disabled and hw_mutex held, as the delivery of
// a run needs. Nothing is delivered while the calling thread has disabled interrupts itself:
// the byte waits, as it would on the PC.
template <class Work>
int with_hardware(Work work) {
    if (interrupt_disable_depth() > 0) return 0;
    disable_interrupts();
    int delivered;
    {
        std::lock_guard<std::mutex> lock(hw_mutex);
        in_run = true;
        delivered = work();
        in_run = false;
    }
    enable_interrupts();
    return delivered;
}

void open_line_of(Uart& u) {
    if (u.line_tried) return;
    u.line_tried = true;
    u.line = line_record::traced(machine().open_line(u.fixed->port), u.fixed->port);
    if (!u.line) return;
    apply_speed(u);
    u.line->set_dtr(u.mcr & MCR_DTR);
    if (!machine().threaded_lines()) return;
    char reason[96];
    if (!keeper_start(reason, sizeof reason)) {
        char problem[sizeof reason + 80];
        std::snprintf(problem, sizeof problem,
                      "no receive thread (%s): the line is read only while the program waits",
                      reason);
        line_status::post_note(u.fixed->port, "no receive thread", problem);
    }
}

// Stops the line keeper and closes the lines. Must not be called with hw_mutex held.
void close_lines() {
    keeper_stop();
    std::lock_guard<std::mutex> lock(hw_mutex);
    for (auto& u : uarts) {
        if (u.line) flush_gathered(u);
        u.line.reset();
        u.line_tried = false;
        u.incoming_at = u.incoming_end = 0;
    }
}

uint8_t line_status(Uart& u) {
    uint8_t lsr = 0;
    size_t gathered = u.gathered.load(std::memory_order_relaxed);
    if (u.data_ready.load(std::memory_order_relaxed)) lsr |= LSR_DATA_READY;
    if (gathered < UART_GATHER_SIZE) lsr |= LSR_THR_EMPTY;
    if (gathered == 0) lsr |= LSR_TX_IDLE;
    return lsr;
}

// Caller holds hw_mutex (or is inside a run).
uint8_t uart_read(Uart& u, uint16_t reg) {
    switch (reg) {
    case UART_DATA:
        if (u.lcr & LCR_DLAB) return u.divisor & 0xFF;
        if (u.data_ready.load(std::memory_order_relaxed)) {
            u.data_ready.store(false, std::memory_order_relaxed);
            ++u.rbr_reads;
            // Read outside an interrupt: the next idle point shows the next byte in RBR.
            if (!in_run) u.refill.store(true, std::memory_order_relaxed);
        }
        return u.rbr;
    case UART_IER:
        return (u.lcr & LCR_DLAB) ? u.divisor >> 8 : u.ier;
    case UART_IIR:
        return (u.data_ready.load(std::memory_order_relaxed) && (u.ier & IER_RECEIVED_DATA)) ? 0x04
                                                                                             : 0x01;
    case UART_LCR:
        return u.lcr;
    case UART_MCR:
        return u.mcr;
    case UART_LSR:
        if (!in_run && u.gathered.load(std::memory_order_relaxed) == UART_GATHER_SIZE)
            flush_gathered(u);
        return line_status(u);
    case UART_MSR: {
        if (!u.line) return 0;
        return static_cast<uint8_t>(MSR_CTS | MSR_DSR | (u.line->carrier() ? MSR_CARRIER : 0));
    }
    default:
        return u.scratch;
    }
}

// A byte for THR: gathered, and given to the line (by `flush`, which takes hw_mutex or runs
// under it) while the buffer is full. Main flow.
template <class Flush>
void gather_byte(Uart& u, uint8_t value, Flush flush) {
    if (u.gathered.load(std::memory_order_relaxed) == UART_GATHER_SIZE) flush();
    const size_t gathered = u.gathered.load(std::memory_order_relaxed);
    if (gathered < UART_GATHER_SIZE) {
        u.gather[gathered] = value;
        u.gathered.store(gathered + 1, std::memory_order_relaxed);
        ++sent_activity;
    }
    if (u.gathered.load(std::memory_order_relaxed) == UART_GATHER_SIZE) flush();
}

// THR without the lock: only the flush of a full buffer takes it.
void transmit(Uart& u, uint8_t value) {
    gather_byte(u, value, [&] {
        std::lock_guard<std::mutex> lock(hw_mutex);
        flush_gathered(u);
    });
}

// THR written with a run of bytes, as transmit() would take them one by one: gathered while
// there is room, the full buffer given to the line; stops when the line takes no more.
size_t transmit_run(Uart& u, const uint8_t* data, size_t count) {
    size_t taken = 0;
    while (taken < count) {
        size_t gathered = u.gathered.load(std::memory_order_relaxed);
        if (gathered == UART_GATHER_SIZE) {
            std::lock_guard<std::mutex> lock(hw_mutex);
            flush_gathered(u);
            gathered = u.gathered.load(std::memory_order_relaxed);
            if (gathered == UART_GATHER_SIZE) break;  // THRE stays clear
        }
        const size_t k = std::min(count - taken, UART_GATHER_SIZE - gathered);
        std::memcpy(u.gather + gathered, data + taken, k);
        u.gathered.store(gathered + k, std::memory_order_relaxed);
        sent_activity += k;
        taken += k;
        if (gathered + k == UART_GATHER_SIZE) {
            std::lock_guard<std::mutex> lock(hw_mutex);
            flush_gathered(u);
        }
    }
    return taken;
}

// Caller holds hw_mutex.
void uart_write(Uart& u, uint16_t reg, uint8_t value) {
    open_line_of(u);
    switch (reg) {
    case UART_DATA:
        if (u.lcr & LCR_DLAB)
            u.divisor = (u.divisor & 0xFF00) | value;
        else
            gather_byte(u, value, [&] { flush_gathered(u); });
        return;
    case UART_IER:
        if (u.lcr & LCR_DLAB)
            u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
        else
            u.ier = value & 0x0F;
        return;
    case UART_LCR: {
        bool closing_latch = (u.lcr & LCR_DLAB) && !(value & LCR_DLAB);
        u.lcr = value;
        if (closing_latch) apply_speed(u);
        return;
    }
    case UART_MCR: {
        bool dtr_changed = ((u.mcr ^ value) & MCR_DTR) != 0;
        u.mcr = value & 0x1F;
        if (dtr_changed && u.line) u.line->set_dtr(value & MCR_DTR);
        return;
    }
    case UART_SCRATCH:
        u.scratch = value;
        return;
    default:
        return;  // IIR, LSR and MSR are read-only here
    }
}

uint8_t hardware_in(uint16_t port) {
    if (port == PIC_MASK_PORT) return pic_mask_register;
    if (port == PIC_COMMAND_PORT) return 0;
    uint16_t reg;
    Uart* u = uart_for(port, &reg);
    return u ? uart_read(*u, reg) : 0xFF;
}

void hardware_out(uint16_t port, uint8_t value) {
    if (port == PIC_MASK_PORT) {
        pic_mask_register = value;
        return;
    }
    if (port == PIC_COMMAND_PORT) {
        pic_command = value;
        return;
    }
    uint16_t reg;
    if (Uart* u = uart_for(port, &reg)) uart_write(*u, reg, value);
}

void reset_registers() {
    for (int i = 0; i < 2; ++i) {
        Uart& u = uarts[i];
        u.fixed = &UART_PORTS[i];
        u.divisor = u.applied_divisor = 0;
        u.lcr = u.ier = u.mcr = u.scratch = 0;
        u.rbr = 0;
        u.data_ready = false;
        u.gathered = 0;
        u.incoming_at = u.incoming_end = 0;
    }
    pic_mask_register = 0xFF;
    pic_command = 0;
}

struct Init {
    Init() { reset_registers(); }
} init;

}  // namespace

bool is_serial_port(uint16_t port) {
    if (port == PIC_COMMAND_PORT || port == PIC_MASK_PORT) return true;
    for (const auto& p : UART_PORTS)
        if (port >= p.base && port < p.base + 8) return true;
    return false;
}

uint8_t serial_in(uint16_t port) {
    if (in_run) return hardware_in(port);
    uint16_t reg;
    Uart* u = uart_for(port, &reg);
    if (u != nullptr && reg == UART_LSR &&
        u->gathered.load(std::memory_order_relaxed) < UART_GATHER_SIZE)
        return line_status(*u);
    std::lock_guard<std::mutex> lock(hw_mutex);
    return hardware_in(port);
}

void serial_out(uint16_t port, uint8_t value) {
    if (in_run) {
        hardware_out(port, value);
        return;
    }
    uint16_t reg;
    Uart* u = uart_for(port, &reg);
    if (u != nullptr && reg == UART_DATA && u->line_tried && !(u->lcr & LCR_DLAB)) {
        transmit(*u, value);
        return;
    }
    std::lock_guard<std::mutex> lock(hw_mutex);
    hardware_out(port, value);
}

size_t serial_out_run(uint16_t port, const uint8_t* data, size_t count) {
    uint16_t reg = 0;
    Uart* u = uart_for(port, &reg);
    if (!in_run && u != nullptr && reg == UART_DATA && u->line_tried && !(u->lcr & LCR_DLAB))
        return transmit_run(*u, data, count);
    // Any other port, or a UART whose line is not open yet: one byte at a time.
    for (size_t i = 0; i < count; ++i) {
        if (u != nullptr && reg == UART_DATA && !(serial_in(port + UART_LSR) & LSR_THR_EMPTY))
            return i;
        serial_out(port, data[i]);
    }
    return count;
}

void serial_poll() {
    const bool served_here = !machine().threaded_lines();
    for (auto& u : uarts) {
        if (!u.line_tried) continue;
        // After a run, bytes the UART holds always show in RBR, so data-ready (or an RBR read
        // since) tells whether anything is held back.
        const bool gathered = u.gathered.load(std::memory_order_relaxed) > 0;
        const bool held = u.data_ready.load(std::memory_order_relaxed) ||
                          u.refill.load(std::memory_order_relaxed);
        if (!gathered && !held && !served_here) continue;
        with_hardware([&] {
            if (!u.line) return 0;
            flush_gathered(u);
            // A line that answers a write at once (a modem echoing a command) has the answer
            // ready now; a machine without threaded lines moves its due bytes here too.
            if (served_here) u.line->serve(nullptr, 0);
            int delivered = deliver_run(u);
            if (served_here) flush_gathered(u);
            return delivered;
        });
    }
    keeper_drain_wake();
}

uint64_t serial_activity() {
    return received_activity.load(std::memory_order_relaxed) + sent_activity;
}

uint16_t receive_buffer_count() {
    const std::atomic<uint16_t>* count = watched_count.load(std::memory_order_relaxed);
    return count != nullptr ? count->load(std::memory_order_relaxed) : 0;
}

bool serial_transmitter_busy() {
    for (const auto& u : uarts)
        if (u.gathered.load(std::memory_order_relaxed) == UART_GATHER_SIZE) return true;
    return false;
}

int serial_wake_fd() { return keeper_wake_fd(); }

bool serial_far_end_echoes(int port) {
    std::lock_guard<std::mutex> lock(hw_mutex);
    for (auto& u : uarts)
        if (u.fixed->port == port && u.line) return u.line->far_end_echoes();
    return false;
}

int64_t serial_next_event_ms() {
    std::lock_guard<std::mutex> lock(hw_mutex);
    int64_t next = INT64_MAX;
    for (auto& u : uarts)
        if (u.line) next = std::min(next, u.line->next_event_ms());
    return next;
}

void serial_prepare_poll(LinePoll& poll, struct pollfd* fds, int maximum) {
    poll = LinePoll{};
    poll.fds = fds;
    std::lock_guard<std::mutex> lock(hw_mutex);
    for (int i = 0; i < 2; ++i) {
        Uart& u = uarts[i];
        poll.first[i] = poll.total;
        if (!u.line) continue;
        int room = std::min(maximum - poll.total, Line::MAX_FDS);
        int count = room > 0 ? std::clamp(u.line->poll_fds(fds + poll.total, room), 0, room) : 0;
        for (int k = 0; k < count; ++k) fds[poll.total + k].revents = 0;
        poll.count[i] = count;
        poll.total += count;
        poll.next_event_ms = std::min(poll.next_event_ms, u.line->next_event_ms());
    }
}

int serial_serve(const LinePoll& poll) {
    int delivered = 0;
    const int64_t now = machine().now_ms();
    for (int i = 0; i < 2; ++i) {
        Uart& u = uarts[i];
        const struct pollfd* ready = poll.fds != nullptr ? poll.fds + poll.first[i] : nullptr;
        bool any_ready = false;
        for (int k = 0; k < poll.count[i]; ++k) any_ready = any_ready || ready[k].revents != 0;
        delivered += with_hardware([&] {
            if (!u.line) return 0;
            if (any_ready || now >= u.line->next_event_ms()) u.line->serve(ready, poll.count[i]);
            return deliver_run(u);
        });
    }
    return delivered;
}

void serial_reset() {
    close_lines();
    {
        std::lock_guard<std::mutex> lock(hw_mutex);
        reset_registers();
    }
    reset_vectors();
}

void serial_shutdown() { close_lines(); }

void watch_receive_count(const std::atomic<uint16_t>* count) { watched_count.store(count); }

UartState uart_state(int port) {
    std::lock_guard<std::mutex> lock(hw_mutex);
    const Uart& u = uarts[port == 2 ? 1 : 0];
    return {u.divisor, u.lcr, u.ier, u.mcr, u.data_ready.load(), u.line != nullptr};
}

uint8_t pic_mask() {
    std::lock_guard<std::mutex> lock(hw_mutex);
    return pic_mask_register;
}

uint8_t pic_last_command() {
    std::lock_guard<std::mutex> lock(hw_mutex);
    return pic_command;
}

}  // namespace pc::hw
