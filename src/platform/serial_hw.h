// The serial hardware of the virtual PC, as the shared PC parts call it: the two 8250 UARTs
// (0x3F8-0x3FF, 0x2F8-0x2FF) with the lines behind them, the 8259 interrupt controller (0x20,
// 0x21) and the delivery of received bytes as interrupts. The vector table and the interrupt
// lock of pc.h are implemented beside it (interrupts.cpp).
#pragma once

#include <cstdint>

namespace pc::hw {

bool is_serial_port(uint16_t port);        // a UART or interrupt-controller port
uint8_t serial_in(uint16_t port);
void serial_out(uint16_t port, uint8_t value);

// The main flow's idle point: send the bytes gathered for the line, raise the interrupt again
// for a byte left in a UART while the ring buffer was full, and, on a machine without a
// receive thread, move the bytes that the lines have ready. Called by every machine at every
// key poll, clock read and pause.
void serial_poll();
// Counts every byte received into the program or sent by it, so a machine can tell whether
// anything happened since its previous idle point.
uint64_t serial_activity();
// A descriptor that becomes readable when a line has something for the program (the receive
// thread writes to it after raising an interrupt); -1 when there is none. Machines include it
// in their idle sleep so that a byte wakes a waiting loop at once.
int serial_wake_fd();
// When the next timed event of a line is due (headless: the scripted remote), or INT64_MAX.
int64_t serial_next_event_ms();

void serial_reset();   // power-on state: UARTs released, lines closed, PIC masks all set
void serial_shutdown();  // stop receive threads and close lines (process end)

}  // namespace pc::hw
