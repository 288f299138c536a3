// The scripted remote end of the line behind a headless port: the peer that the tests drive.
//
// Each port has one remote (headless::remote(port)) that outlives the line: a test may script
// bytes and carrier changes before the program first programs the UART. The line that the
// headless machine opens for the port reads the remote's script by the simulated clock
// (pc::machine().now_ms()) and hands it every byte the program sends.
#pragma once

#include <memory>

#include "platform/headless/headless.h"
#include "platform/line/line.h"

namespace headless {

// The line behind COM`port` on the headless machine: reads and writes remote(port).
std::unique_ptr<pc::Line> make_remote_line(int port);
// Both remotes back to their power-on state: nothing scripted, carrier off, nothing sent.
void reset_remotes();

}  // namespace headless
