// The serial hardware of the virtual PC, as the shared PC parts and the machines call it: the
// two 8250 UARTs (0x3F8-0x3FF, 0x2F8-0x2FF) with the lines behind them, the 8259 interrupt
// controller (0x20, 0x21) and the delivery of received bytes as interrupts. The vector table
// and the interrupt lock of pc.h are implemented beside it (interrupts.cpp).
//
// Who serves the lines. The main flow does, at its idle points: a machine puts the lines'
// descriptors into the one poll(2) of its idle point (serial_prepare_poll) and hands the answer
// back (serial_serve), which reads what is ready and raises the interrupt for every byte at
// once, in the main flow, so a byte the program waits for costs no thread hop. On a machine
// with threaded lines (Linux) a line keeper thread serves them while the main flow is away:
// running another program (serial_main_flow_away), or busy for longer than a watch interval
// without reaching an idle point (a long file write, a blocking system call). See
// line_keeper.cpp.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>

namespace pc::hw {

bool is_serial_port(uint16_t port);  // a UART or interrupt-controller port
uint8_t serial_in(uint16_t port);
void serial_out(uint16_t port, uint8_t value);
// A run of bytes for one port (pc::outp_run): THR takes them without a lock or a status read
// per byte. Returns how many were taken.
size_t serial_out_run(uint16_t port, const uint8_t* data, size_t count);

// The main flow's idle point: send the bytes gathered for the line, raise the interrupt again
// for a byte left in a UART while the ring buffer was full, deliver what a line holds already
// (a modem's answer to a command), and, on a machine without threaded lines, move the bytes
// that the lines have ready. Called by every machine at every key poll, clock read and pause,
// before anything is drawn, so that an answer to the far end leaves first.
void serial_poll();
// Counts every byte received into the program or sent by it, so a machine can tell whether
// anything happened since its previous idle point.
uint64_t serial_activity();
// The count of the program's receive buffer, as the serial driver registered it (0 when none
// is registered). A change since the previous idle point means the program is taking bytes,
// so the machine must not release its time slice (a drain runs at memory speed).
uint16_t receive_buffer_count();
// True while a UART's transmit buffer is full, so that THR shows busy.
bool serial_transmitter_busy();
// Registers the program's receive-buffer count (pc::watch_receive_buffer).
void watch_receive_count(const std::atomic<uint16_t>* count);
// A descriptor that becomes readable when the line keeper delivered bytes; -1 when there is
// none. Machines include it in their idle sleep so that such a byte wakes a waiting loop.
int serial_wake_fd();
// Whether the line behind COM`port` (1 or 2) says its far end echoes (pc::far_end_echoes).
bool serial_far_end_echoes(int port);
// When the next timed event of a line is due, or INT64_MAX.
int64_t serial_next_event_ms();

// The lines' share of a poll: where their descriptors sit in the caller's array.
constexpr int SERIAL_POLL_FDS = 16;  // room for both lines' descriptors
struct LinePoll {
    struct pollfd* fds = nullptr;
    int first[2] = {0, 0};
    int count[2] = {0, 0};
    int total = 0;
    int64_t next_event_ms = INT64_MAX;  // the lines' next timer
};
// Fills fds[0..maximum) with the descriptors of every open line.
void serial_prepare_poll(LinePoll& poll, struct pollfd* fds, int maximum);
// After the poll (revents filled in): serves every line whose descriptors are ready or whose
// timer is due and raises the interrupt for what it then holds. Returns the bytes delivered.
int serial_serve(const LinePoll& poll);

// Where the main flow is, for the line keeper (machines with threaded lines).
void serial_main_flow_at_idle_point();          // at every idle point
void serial_main_flow_sleeps(bool long_sleep);  // entering its idle poll (lines included)
void serial_main_flow_wakes();                  // back from it
void serial_main_flow_away(bool away);          // running another program, and back

void serial_reset();     // power-on state: UARTs released, lines closed, PIC masks all set
void serial_shutdown();  // stop the line keeper and close lines (process end)

}  // namespace pc::hw
