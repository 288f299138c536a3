// The line keeper: the thread that serves the serial lines while the main flow is away.
//
// The main flow serves the lines itself at its idle points (serial_hw.h). The keeper stands in
// for the receive interrupt when it cannot: while the main flow runs another program, and
// while it is busy for longer than a watch interval without reaching an idle point (a long
// file write, a blocking system call, a slow terminal). It costs nothing while the main flow
// sleeps at a menu: it parks until the main flow wakes.
//
// For serial_hw.cpp; the machines reach it through the serial_main_flow_* calls of serial_hw.h.
#pragma once

#include <cstddef>

namespace pc::hw {

// Starts the keeper if it is not running (the first line opened on a machine with threaded
// lines); stops and joins it (before the lines close). Neither with hw_mutex held. A keeper
// whose thread cannot be started (a limit on threads or address space) is false with the
// reason: the main flow then serves the lines alone, at its idle points, and what arrives
// while it is away waits in the kernel's buffers.
bool keeper_start(char* reason, size_t size);
void keeper_stop();
// The wake-up descriptor of the main flow (-1 before the keeper first started), and its
// draining at the main flow's idle point (no system call unless the keeper signalled).
int keeper_wake_fd();
void keeper_drain_wake();

}  // namespace pc::hw
