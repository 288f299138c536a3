// The serial hardware of the virtual PC: the two UARTs with the lines behind them, the 8259
// mask and end-of-interrupt, and the delivery of received bytes as interrupts.
//
// One mutex (hw_mutex) guards every register and the lines. It is never held while an
// interrupt handler runs, because the handler itself reads the registers; the order is
// always interrupt lock first, then hw_mutex.
//
// Delivery. On a machine with threaded lines each opened line has a receive thread. It
// services the line once (reads its descriptors, runs its timers), then delivers a run: every
// byte the line already holds, one interrupt each, taking the next byte into RBR as soon as the
// handler has taken the previous one. The line is serviced again only when the run is over, so
// a burst costs one read of the line and not one per byte. The run ends when the line holds
// nothing more, when the handler leaves the byte in RBR (the ring buffer is full) or when the
// interrupt gate is closed. The main flow is woken through the wake descriptor after every
// WAKE_RUN bytes of a run and at its end. A byte left in RBR stays there, and the thread takes
// nothing more from the line, until the main flow's idle point has raised the interrupt again
// and the byte has been taken; the kernel's buffers and the line's own bounded buffer hold the
// rest meanwhile. Between runs the thread sleeps in poll() on the line's descriptors and its
// kick descriptor, with the line's next timer as the time-out.
//
// The main flow kicks the thread only when it changed what the thread waits for: a register
// that opens or closes the gate, RBR freed outside an interrupt, or a write to the line that
// changed the line's descriptors or timer or left a byte for the program (a command echo).
// A write that the line passes straight on (data to the far end) costs no thread switch.
//
// The activity count moves when a byte is taken into RBR and again once the handler has taken
// it, before the main flow is woken: an idle point that finds the count unchanged (and so may
// sleep) has drained the wake descriptor before that byte's signal.
//
// On a machine without threaded lines, serial_poll moves the bytes that are due in the main
// flow.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/interrupts.h"
#include "platform/line.h"
#include "platform/machine.h"
#include "platform/serial_hw.h"
#include "platform/uart.h"

namespace headless {
// The scripted remotes of the headless machine, when it is linked in.
void reset_remotes() __attribute__((weak));
}  // namespace headless

namespace pc::hw {
namespace {

// An eventfd that one side writes and the other drains; closed on destruction.
class Signal {
public:
    Signal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Signal() {
        if (fd_ >= 0) close(fd_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    int fd() const { return fd_; }
    void raise() {
        uint64_t one = 1;
        if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
            // EAGAIN: the counter is already far from zero, so the reader wakes anyway.
        }
    }
    void drain() {
        uint64_t value;
        if (fd_ >= 0 && read(fd_, &value, sizeof value) < 0) {
            // EAGAIN: nothing was signalled.
        }
    }

private:
    int fd_;
};

struct Uart {
    const UartPort* fixed = nullptr;
    uint16_t divisor = 0;
    uint16_t applied_divisor = 0;
    uint8_t lcr = 0, ier = 0, mcr = 0, scratch = 0;
    uint8_t rbr = 0;
    bool data_ready = false;
    uint64_t rbr_reads = 0;  // bytes taken from RBR, so a raise can tell whether its byte went
    uint8_t gather[UART_GATHER_SIZE];
    size_t gathered = 0;
    bool line_tried = false;
    std::unique_ptr<Line> line;
    // Receive thread (threaded lines only).
    std::thread receiver;
    std::unique_ptr<Signal> kick;
    std::atomic<bool> stop{false};
};

std::mutex hw_mutex;
Uart uarts[2];
uint8_t pic_mask_register = 0xFF;
uint8_t pic_command = 0;
std::atomic<uint64_t> activity{0};
Signal& wake_signal() {
    static Signal signal;
    return signal;
}
std::atomic<bool> wake_pending{false};
thread_local bool on_receive_thread = false;
thread_local bool moving_in_main_flow = false;  // serial_poll delivering for a receive thread

void signal_wake() {
    if (!wake_pending.exchange(true)) wake_signal().raise();
}

Uart* uart_for(uint16_t port, uint16_t* reg) {
    for (auto& u : uarts) {
        if (port >= u.fixed->base && port < u.fixed->base + 8) {
            *reg = port - u.fixed->base;
            return &u;
        }
    }
    return nullptr;
}

// Caller holds hw_mutex.
bool gate_open(const Uart& u) {
    return (u.mcr & MCR_OUT2) && (u.ier & IER_RECEIVED_DATA) && !(pic_mask_register & u.fixed->irq_bit);
}

void kick_receiver(Uart& u) {
    if (u.kick && !on_receive_thread && !moving_in_main_flow) u.kick->raise();
}

void apply_speed(Uart& u) {
    if (u.line && u.divisor != 0 && u.divisor != u.applied_divisor) {
        u.line->set_speed(115200u / u.divisor);
        u.applied_divisor = u.divisor;
        kick_receiver(u);
    }
}

constexpr int MAX_LINE_FDS = 8;
constexpr int WAKE_RUN = 256;  // bytes of a run delivered before the main flow is woken

// What the receive thread waits for on a line: its descriptors and its next timer.
struct WaitSet {
    struct pollfd fds[MAX_LINE_FDS];
    int count = 0;
    int64_t next_event = INT64_MAX;

    bool same_as(const WaitSet& other) const {
        if (count != other.count || next_event != other.next_event) return false;
        for (int i = 0; i < count; ++i)
            if (fds[i].fd != other.fds[i].fd || fds[i].events != other.fds[i].events) return false;
        return true;
    }
};

// Caller holds hw_mutex.
WaitSet wait_set_of(Line& line) {
    WaitSet set;
    set.count = std::clamp(line.poll_fds(set.fds, MAX_LINE_FDS), 0, MAX_LINE_FDS);
    set.next_event = line.next_event_ms();
    return set;
}

// Takes one byte from the line into RBR when RBR is free. Caller holds hw_mutex.
bool load_rbr(Uart& u) {
    if (u.data_ready || !u.line) return u.data_ready;
    uint8_t byte;
    if (u.line->read(&byte, 1) == 1) {
        u.rbr = byte;
        u.data_ready = true;
        activity.fetch_add(1);
    }
    return u.data_ready;
}

// Gives the gathered bytes to the line, as many as it takes. Caller holds hw_mutex.
void flush_gathered(Uart& u) {
    if (u.gathered == 0) return;
    if (!u.line) {
        u.gathered = 0;  // no line behind the port: the bytes go nowhere
        return;
    }
    const bool watched = u.kick && !on_receive_thread && !moving_in_main_flow;
    WaitSet before;
    if (watched) before = wait_set_of(*u.line);
    size_t taken = u.line->write(u.gather, u.gathered);
    taken = std::min(taken, u.gathered);
    std::memmove(u.gather, u.gather + taken, u.gathered - taken);
    u.gathered -= taken;
    if (watched && taken > 0) {
        // The receive thread may be asleep on the old wait set, or past its last look at the
        // line: wake it when either no longer holds. A byte that the write left for the
        // program is taken into RBR here, under the lock, for the thread to deliver.
        const bool rbr_was_free = !u.data_ready;
        if (!wait_set_of(*u.line).same_as(before) || (rbr_was_free && load_rbr(u)))
            kick_receiver(u);
    }
}

// Raises the interrupt for the byte in RBR, and for every further byte the line holds, until
// the line holds nothing, the handler leaves a byte in RBR (the ring buffer is full) or the
// gate closes. Returns how many bytes the handler took. `lock` holds hw_mutex on entry and on
// return; it is released while the handler runs.
int deliver_run(Uart& u, std::unique_lock<std::mutex>& lock) {
    int taken = 0;
    while (load_rbr(u) && gate_open(u)) {
        const uint64_t reads_before = u.rbr_reads;
        lock.unlock();
        raise_interrupt(u.fixed->vector_offset);
        lock.lock();
        // Left in RBR: the ring buffer is full. (RBR may hold a newer byte that the main flow
        // took from the line meanwhile; the count of reads tells the two apart.)
        if (u.rbr_reads == reads_before) break;
        ++taken;
        activity.fetch_add(1);
        if (on_receive_thread && taken % WAKE_RUN == 0) signal_wake();
    }
    return taken;
}

void receive_loop(Uart* u) {
    on_receive_thread = true;
    while (!u->stop.load()) {
        WaitSet set;
        bool stuck = false;
        {
            std::unique_lock<std::mutex> lock(hw_mutex);
            bool was_backed_up = u->line->output_backed_up();
            u->line->service();
            // Room again for output: a main flow waiting for THRE may go on at once.
            if (was_backed_up && !u->line->output_backed_up()) signal_wake();
            if (deliver_run(*u, lock) > 0) signal_wake();
            stuck = u->data_ready && gate_open(*u);
            set = wait_set_of(*u->line);
        }
        // A byte left in RBR is raised again by the main flow's idle point, which kicks this
        // thread once it has been taken; meanwhile only the line's own events matter.
        if (stuck) signal_wake();
        struct pollfd fds[MAX_LINE_FDS + 1];
        fds[0] = {u->kick->fd(), POLLIN, 0};
        std::copy(set.fds, set.fds + set.count, fds + 1);
        int timeout = -1;
        if (set.next_event != INT64_MAX) {
            int64_t wait = set.next_event - machine().now_ms();
            timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 1000));
        }
        int ready = poll(fds, static_cast<nfds_t>(set.count + 1), timeout);
        if (ready > 0 && (fds[0].revents & POLLIN)) u->kick->drain();
    }
}

void open_line_of(Uart& u) {
    if (u.line_tried) return;
    u.line_tried = true;
    u.line = machine().open_line(u.fixed->port);
    if (!u.line) return;
    apply_speed(u);
    u.line->set_dtr(u.mcr & MCR_DTR);
    if (machine().threaded_lines()) {
        u.kick = std::make_unique<Signal>();
        u.stop = false;
        u.receiver = std::thread(receive_loop, &u);
    }
}

// Stops the receive threads and closes the lines. Must not be called with hw_mutex held.
void close_lines() {
    for (auto& u : uarts) {
        if (u.receiver.joinable()) {
            u.stop = true;
            u.kick->raise();
            u.receiver.join();
        }
    }
    std::lock_guard<std::mutex> lock(hw_mutex);
    for (auto& u : uarts) {
        if (u.line) flush_gathered(u);
        u.line.reset();
        u.kick.reset();
        u.line_tried = false;
    }
}

uint8_t uart_read(Uart& u, uint16_t reg) {
    switch (reg) {
    case UART_DATA:
        if (u.lcr & LCR_DLAB) return u.divisor & 0xFF;
        if (u.data_ready) {
            u.data_ready = false;
            ++u.rbr_reads;
            kick_receiver(u);  // RBR is free: the receive thread may take the next byte
        }
        return u.rbr;
    case UART_IER:
        return (u.lcr & LCR_DLAB) ? u.divisor >> 8 : u.ier;
    case UART_IIR:
        return (u.data_ready && (u.ier & IER_RECEIVED_DATA)) ? 0x04 : 0x01;
    case UART_LCR:
        return u.lcr;
    case UART_MCR:
        return u.mcr;
    case UART_LSR: {
        if (u.gathered == UART_GATHER_SIZE) flush_gathered(u);
        uint8_t lsr = 0;
        if (u.data_ready) lsr |= LSR_DATA_READY;
        if (u.gathered < UART_GATHER_SIZE) lsr |= LSR_THR_EMPTY;
        if (u.gathered == 0) lsr |= LSR_TX_IDLE;
        return lsr;
    }
    case UART_MSR: {
        if (!u.line) return 0;
        return static_cast<uint8_t>(MSR_CTS | MSR_DSR | (u.line->carrier() ? MSR_CARRIER : 0));
    }
    default:
        return u.scratch;
    }
}

void uart_write(Uart& u, uint16_t reg, uint8_t value) {
    open_line_of(u);
    switch (reg) {
    case UART_DATA:
        if (u.lcr & LCR_DLAB) {
            u.divisor = (u.divisor & 0xFF00) | value;
            return;
        }
        if (u.gathered == UART_GATHER_SIZE) flush_gathered(u);
        if (u.gathered < UART_GATHER_SIZE) {
            u.gather[u.gathered++] = value;
            activity.fetch_add(1);
        }
        if (u.gathered == UART_GATHER_SIZE) flush_gathered(u);
        return;
    case UART_IER:
        if (u.lcr & LCR_DLAB) {
            u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
        } else {
            u.ier = value & 0x0F;
            kick_receiver(u);
        }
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
        kick_receiver(u);
        return;
    }
    case UART_SCRATCH:
        u.scratch = value;
        return;
    default:
        return;  // IIR, LSR and MSR are read-only here
    }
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
    std::lock_guard<std::mutex> lock(hw_mutex);
    if (port == PIC_MASK_PORT) return pic_mask_register;
    if (port == PIC_COMMAND_PORT) return 0;
    uint16_t reg;
    Uart* u = uart_for(port, &reg);
    return u ? uart_read(*u, reg) : 0xFF;
}

void serial_out(uint16_t port, uint8_t value) {
    std::lock_guard<std::mutex> lock(hw_mutex);
    if (port == PIC_MASK_PORT) {
        pic_mask_register = value;
        for (auto& u : uarts) kick_receiver(u);
        return;
    }
    if (port == PIC_COMMAND_PORT) {
        pic_command = value;
        return;
    }
    uint16_t reg;
    if (Uart* u = uart_for(port, &reg)) uart_write(*u, reg, value);
}

void serial_poll() {
    bool threaded = false;
    for (auto& u : uarts) {
        std::unique_lock<std::mutex> lock(hw_mutex);
        if (!u.line) continue;
        threaded = threaded || u.receiver.joinable();
        flush_gathered(u);
        if (u.receiver.joinable()) {
            // A byte left in RBR while the ring buffer was full: raise again now that the main
            // flow may have made room, and go on with what the line holds already until the
            // buffer is full again, so that a slow reader costs no thread switch per byte.
            // The thread is woken only when the line has nothing more in hand.
            if (u.data_ready && gate_open(u)) {
                moving_in_main_flow = true;
                deliver_run(u, lock);
                moving_in_main_flow = false;
                if (!u.data_ready) kick_receiver(u);
            }
            continue;
        }
        // No receive thread: move what the line has ready, in the main flow.
        u.line->service();
        deliver_run(u, lock);
        flush_gathered(u);
    }
    if (threaded && wake_pending.exchange(false)) wake_signal().drain();
}

uint64_t serial_activity() { return activity.load(); }

int serial_wake_fd() { return wake_signal().fd(); }

int64_t serial_next_event_ms() {
    std::lock_guard<std::mutex> lock(hw_mutex);
    int64_t next = INT64_MAX;
    for (auto& u : uarts)
        if (u.line && !u.receiver.joinable()) next = std::min(next, u.line->next_event_ms());
    return next;
}

void serial_reset() {
    close_lines();
    {
        std::lock_guard<std::mutex> lock(hw_mutex);
        reset_registers();
    }
    reset_vectors();
    if (headless::reset_remotes) headless::reset_remotes();
}

void serial_shutdown() { close_lines(); }

UartState uart_state(int port) {
    std::lock_guard<std::mutex> lock(hw_mutex);
    const Uart& u = uarts[port == 2 ? 1 : 0];
    return {u.divisor, u.lcr, u.ier, u.mcr, u.data_ready, u.line != nullptr};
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
