// A real serial device behind a UART: a tty opened raw, 8 data bits, no parity, one stop bit.
//
// The speed follows the UART's divisor, DTR is raised and dropped through TIOCMBIS/TIOCMBIC, and
// carrier is TIOCM_CAR. A device that cannot report its modem lines (a pty, some adapters)
// reports carrier present, as a direct cable does. HUPCL is cleared so that DTR stays raised
// when the device is closed at the program's end.
#pragma once

#include <memory>
#include <string>

#include "platform/line.h"

namespace pc {

// The termios speed constant for a rate in bit/s: the nearest standard rate at or below it.
unsigned long serial_device_speed(unsigned bits_per_second);

}  // namespace pc
