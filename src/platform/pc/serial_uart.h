// The UART model's state, shared by serial_hw.cpp (registers, lines, transmission) and
// serial_delivery.cpp (received bytes raised as interrupts). Private to those two files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/line/line.h"
#include "platform/pc/uart.h"

namespace pc::hw {

constexpr size_t UART_INCOMING_SIZE = 4096;  // line bytes the UART holds before RBR

struct Uart {
    const UartPort* fixed = nullptr;
    uint16_t divisor = 0;
    uint16_t applied_divisor = 0;
    uint8_t lcr = 0, ier = 0, mcr = 0, scratch = 0;
    uint8_t rbr = 0;
    std::atomic<bool> data_ready{false};
    uint64_t rbr_reads = 0;  // bytes taken from RBR, so a raise can tell whether its byte went
    // Bytes taken from the line that RBR has not shown yet.
    uint8_t incoming[UART_INCOMING_SIZE];
    size_t incoming_at = 0;
    size_t incoming_end = 0;
    // Bytes written to THR for the line: the main flow's alone.
    uint8_t gather[UART_GATHER_SIZE];
    std::atomic<size_t> gathered{0};
    std::atomic<bool> refill{false};  // RBR was read outside a run: load the next byte
    bool line_tried = false;          // the main flow's alone
    std::unique_ptr<Line> line;
};

// Guards the registers and the lines; taken after the interrupt lock, never before it.
extern std::mutex hw_mutex;
// Bytes received into the program, for serial_activity().
extern std::atomic<uint64_t> received_activity;
// This thread delivers a run and holds both locks: the handler's register accesses take none.
extern thread_local bool in_run;

// Whether the interrupt may be raised for the UART (OUT2, IER bit 0, the controller's mask).
// Caller holds hw_mutex.
bool gate_open(const Uart& u);
// Takes the next byte from the line into RBR when RBR is free. Caller holds hw_mutex.
bool load_rbr(Uart& u);
// Raises the interrupt for what the UART and its line hold (see serial_delivery.cpp).
int deliver_run(Uart& u);

}  // namespace pc::hw
