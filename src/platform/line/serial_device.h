// A real serial device behind a UART: a tty opened raw, 8 data bits, no parity, one stop bit.
//
// The speed follows the UART's divisor, DTR is raised and dropped through TIOCMBIS/TIOCMBIC, and
// carrier is TIOCM_CAR. A device that cannot report its modem lines (a pty, some adapters)
// reports carrier present, as a direct cable does. HUPCL is cleared so that DTR stays raised
// when the device is closed at the program's end. A device that reports an error or a hang-up
// on reading is gone: it is no longer read, and carrier is off.
#pragma once

#include <memory>
#include <string>

#include "platform/line/line.h"

namespace pc {

// Opens the device at `path` for COM`port` (1 or 2), posting its state and results to the
// status row (line_status.h): its path, speed, DTR, carrier, and "device ... gone" when it is
// unplugged. nullptr when it cannot be opened as a serial device, with the reason (the
// system's text, or "not a terminal device") in `reason`.
std::unique_ptr<Line> open_serial_device(int port, const std::string& path, std::string& reason);

// The termios speed constant for a rate in bit/s: the nearest standard rate at or below it.
unsigned long serial_device_speed(unsigned bits_per_second);

}  // namespace pc
