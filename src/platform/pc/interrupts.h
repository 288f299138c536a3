// The platform's side of the vector table and the interrupt lock (pc.h has the program's side).
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pc::hw {

// The machine's own handler that every slot holds at power-on.
InterruptHandler system_interrupt_handler();
// Every slot back to the system handler.
void reset_vectors();
// The calling thread becomes the main flow, whose sections take no mutex while no other
// thread disables interrupts (claim false: no thread is). Only while no other thread is
// inside a section or could enter one: when the machine is installed, before its lines open.
void claim_main_flow(bool claim);
// How deeply the calling thread has disabled interrupts (0: enabled).
int interrupt_disable_depth();
// Calls the handler in the slot as the hardware would: with interrupts disabled, from the
// calling thread (the main flow at its idle point, or the line keeper while it is away).
void raise_interrupt(uint16_t table_offset);
// The run form of the handler in the slot (set_receive_run), or nullptr.
ReceiveRunHandler receive_run_in(uint16_t table_offset);

}  // namespace pc::hw
