// The 8250 UART register model, one per serial port, and the 8259 interrupt controller's mask.
//
// The model keeps the registers the driver writes and derives the line from them: the divisor
// latch sets the line's speed (115200 / divisor bit/s), MCR DTR is the line's DTR, MSR bit 7 is
// the line's carrier, and the received-data interrupt is raised only while MCR OUT2, IER bit 0
// and the port's IRQ bit in the controller's mask (clear) all allow it. A byte from the line
// waits in RBR with LSR DR set until it is read; the next byte is not taken from the line
// before. Bytes written to THR are gathered and given to the line at the next idle point or
// when the gathering buffer is full; THRE is clear only while that buffer is full and the line
// cannot take more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::hw {

// Register offsets from a UART's base address.
enum UartRegister : uint16_t {
    UART_DATA = 0,  // RBR / THR; divisor low byte with DLAB
    UART_IER = 1,   // interrupt enable; divisor high byte with DLAB
    UART_IIR = 2,   // interrupt identification (read)
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCRATCH = 7,
};

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t IER_RECEIVED_DATA = 0x01;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT2 = 0x08;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t LSR_TX_IDLE = 0x40;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_CARRIER = 0x80;

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;

// The fixed facts of the two ports.
struct UartPort {
    int port;                // 1 or 2
    uint16_t base;           // 0x3F8, 0x2F8
    uint8_t irq_bit;         // the IRQ's bit in the controller's mask register
    uint16_t vector_offset;  // vector table offset of the IRQ's vector
};
constexpr UartPort UART_PORTS[2] = {
    {1, 0x3F8, 0x10, 0x0C * 4},
    {2, 0x2F8, 0x08, 0x0B * 4},
};

// Bytes gathered for the line before a flush: a whole 1024-byte XMODEM block with its header
// and CRC (1029 bytes) goes out in one write.
constexpr size_t UART_GATHER_SIZE = 1040;

// A snapshot of one UART's registers, for tests.
struct UartState {
    uint16_t divisor;
    uint8_t lcr, ier, mcr;
    bool data_ready;
    bool line_open;
};
UartState uart_state(int port);
uint8_t pic_mask();
// The last value written to the controller's command port (an end-of-interrupt command).
uint8_t pic_last_command();

}  // namespace pc::hw
