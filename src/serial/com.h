// The serial port driver: one 8250 UART on COM1 or COM2 driven through its I/O ports.
// Received bytes arrive by interrupt into a 2048-byte ring buffer; bytes are sent by polling
// the transmitter; carrier detect is read and DTR signalled through the modem registers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/pc.h"

struct SerialPortBlock {
    uint16_t speed_index;
    uint8_t line_control;
    uint8_t port_number;
    uint16_t data_port;
    uint16_t line_status_port;
    uint16_t modem_status_port;
    uint16_t line_control_port;
    uint8_t pic_unmask;
    uint8_t pic_mask;
    uint8_t eoi_command;
    uint16_t vector_slot;
    pc::InterruptHandler saved_vector;
    uint8_t installed;
};

constexpr int RING_SIZE = 2048;
struct RingBuffer {
    uint8_t storage[RING_SIZE];
    uint16_t head;                // written by the receive interrupt only
    uint16_t tail;                // written by the main flow only
    std::atomic<uint16_t> count;  // the one value both change
};

// The divisor of each speed index, from 50 bit/s at index 1 to 19200 at 16; the line runs at
// pc::divisor_rate of it. com_set_speed refuses an index whose entry is DIVISOR_UNUSABLE.
constexpr int DIVISOR_COUNT = 18;
constexpr uint16_t DIVISOR_UNUSABLE = 0xFF;
// clang-format off
inline constexpr uint16_t DIVISOR_TABLE[DIVISOR_COUNT] = {
    0x00FF, 0x0900, 0x0600, 0x0417, 0x0359, 0x0300, 0x0180, 0x00C0, 0x0060,
    0x0040, 0x003A, 0x0030, 0x0020, 0x0018, 0x0010, 0x000C, 0x0006, 0x00FF,
};
// clang-format on

// The bit rate of a speed index, 0 for one that com_set_speed refuses.
constexpr long speed_index_rate(int speed_index) {
    if (speed_index < 0 || speed_index >= DIVISOR_COUNT) return 0;
    const uint16_t divisor = DIVISOR_TABLE[speed_index];
    return divisor == DIVISOR_UNUSABLE ? 0 : pc::divisor_rate(divisor);
}
static_assert(speed_index_rate(6) == 300 && speed_index_rate(16) == 19200);

extern SerialPortBlock serial_port;
extern RingBuffer ring_buffer;
extern uint16_t tx_pacing;

void reset_serial_port();  // the driver's block, the ring and the pacing as the program loads
void com_select_port(uint8_t port_number);
void com_set_line(uint8_t line_control);
int com_set_speed(uint8_t speed_index);
void com_install();
void com_release();
void com_reset_input();
int com_putc(uint8_t byte);
int com_getc();
int com_carrier();
void com_drop_dtr();
void com_receive_interrupt();
// The run forms: the handler's for a run of received bytes (returns how many it stored); the
// bytes waiting in the ring buffer, up to `maximum`, taken at once (0 when none); a run of
// bytes sent after one look at the transmitter (returns how many went; 0 while pacing, which
// sends byte by byte, or while the transmitter is busy).
size_t com_receive_run(const uint8_t* bytes, size_t count);
int com_get_run(uint8_t* buffer, int maximum);
int com_put_run(const uint8_t* bytes, int length);
