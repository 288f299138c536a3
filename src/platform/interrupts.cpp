// The real-mode interrupt vector table and the interrupt lock.
//
// The vector table is 256 slots addressed by byte offset (vector * 4). At power-on every slot
// holds system_handler, which stands for the machine's own routine: it acknowledges and returns.
//
// The interrupt lock stands for the processor's interrupt flag. One mutex is shared by the main
// flow and the thread that serves the line while the main flow is away; each thread keeps its
// own disable depth. The first disable of a thread takes the mutex, and every further one only
// counts; an enable undoes one level and releases the mutex only when the depth returns to
// zero. So an enable inside a section that was already disabled when it began (com_reset_input
// inside com_install) neither deadlocks nor opens the outer section early, and a run of
// received bytes raised inside one disabled section costs no mutex operation per byte.
#include "platform/interrupts.h"

#include <array>
#include <atomic>
#include <mutex>

#include "platform/pc.h"
#include "platform/serial_hw.h"

namespace {

void system_handler() {}

constexpr int VECTOR_COUNT = 256;
std::array<std::atomic<pc::InterruptHandler>, VECTOR_COUNT> vector_table;
std::once_flag vector_table_ready;

void fill_default_vectors() {
    for (auto& slot : vector_table) slot.store(&system_handler);
}

std::mutex interrupt_mutex;
thread_local int disable_depth = 0;

// The one handler with a run form, and that form.
std::atomic<pc::InterruptHandler> run_owner{nullptr};
std::atomic<pc::ReceiveRunHandler> run_form{nullptr};

std::atomic<pc::InterruptHandler>& slot_at(uint16_t table_offset) {
    std::call_once(vector_table_ready, fill_default_vectors);
    return vector_table[(table_offset / 4) % VECTOR_COUNT];
}

}  // namespace

namespace pc {

InterruptHandler get_vector(uint16_t table_offset) { return slot_at(table_offset).load(); }

void watch_receive_buffer(const std::atomic<uint16_t>* count) { hw::watch_receive_count(count); }

void set_vector(uint16_t table_offset, InterruptHandler handler) {
    slot_at(table_offset).store(handler != nullptr ? handler : &system_handler);
}

void set_receive_run(InterruptHandler handler, ReceiveRunHandler run) {
    run_owner.store(nullptr);
    run_form.store(run);
    run_owner.store(run != nullptr ? handler : nullptr);
}

bool disable_interrupts() {
    bool were_enabled = disable_depth == 0;
    if (were_enabled) interrupt_mutex.lock();
    ++disable_depth;
    return were_enabled;
}

void enable_interrupts() {
    if (disable_depth == 0) return;  // already enabled: nothing to open
    if (--disable_depth == 0) interrupt_mutex.unlock();
}

}  // namespace pc

namespace pc::hw {

InterruptHandler system_interrupt_handler() { return &system_handler; }

void reset_vectors() {
    std::call_once(vector_table_ready, fill_default_vectors);
    fill_default_vectors();
}

int interrupt_disable_depth() { return disable_depth; }

ReceiveRunHandler receive_run_in(uint16_t table_offset) {
    InterruptHandler owner = run_owner.load();
    return owner != nullptr && get_vector(table_offset) == owner ? run_form.load() : nullptr;
}

void raise_interrupt(uint16_t table_offset) {
    InterruptHandler handler = get_vector(table_offset);
    int depth_before = disable_depth;
    disable_interrupts();
    handler();
    // The handler may have enabled interrupts itself before returning (as a PC handler does
    // before its end-of-interrupt); give back only what is still held of this raise.
    while (disable_depth > depth_before) enable_interrupts();
}

}  // namespace pc::hw
