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
//
// The main flow alone. Most of the time no other thread disables interrupts (the line keeper
// parks or watches), and then the main flow's sections (every cell it stores, every ring
// access) need no mutex: nobody can enter them. The main flow is the thread that installed
// the machine. Its outermost disable marks it inside (main_inside) and then looks whether any
// other thread contends (contenders); only if one does, it takes the mutex as well. Every
// other thread announces itself in contenders before it waits for the main flow to leave a
// section it entered without the mutex, and then takes the mutex. Both sides store their mark
// before they load the other's (sequentially consistent), so at least one of them sees the
// other: either the main flow takes the mutex, or the contender waits until the main flow's
// section is over. A contender withdraws only after it has released the mutex.
#include "platform/pc/interrupts.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/pc.h"
#include "platform/pc/serial_hw.h"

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
thread_local bool holds_mutex = false;  // this thread's outermost disable took the mutex
thread_local bool contending = false;   // and was counted in contenders

// The main flow's mark: the address of its thread's token (nullptr: no main flow).
thread_local char thread_token;
std::atomic<const char*> main_flow{nullptr};
std::atomic<bool> main_inside{false};  // the main flow is in a section without the mutex
std::atomic<int> contenders{0};        // other threads in, or on their way into, a section

void enter_as_main_flow() {
    main_inside.store(true);
    if (contenders.load() == 0) return;
    main_inside.store(false);
    interrupt_mutex.lock();
    holds_mutex = true;
}

void enter_as_contender() {
    contenders.fetch_add(1);
    contending = true;
    while (main_inside.load()) std::this_thread::yield();
    interrupt_mutex.lock();
    holds_mutex = true;
}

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
    if (were_enabled) {
        if (main_flow.load(std::memory_order_relaxed) == &thread_token)
            enter_as_main_flow();
        else
            enter_as_contender();
    }
    ++disable_depth;
    return were_enabled;
}

void enable_interrupts() {
    if (disable_depth == 0) return;  // already enabled: nothing to open
    if (--disable_depth != 0) return;
    if (!holds_mutex) {
        main_inside.store(false);
        return;
    }
    holds_mutex = false;
    interrupt_mutex.unlock();
    if (contending) {
        contending = false;
        contenders.fetch_sub(1);
    }
}

}  // namespace pc

namespace pc::hw {

InterruptHandler system_interrupt_handler() { return &system_handler; }

void reset_vectors() {
    std::call_once(vector_table_ready, fill_default_vectors);
    fill_default_vectors();
}

int interrupt_disable_depth() { return disable_depth; }

void claim_main_flow(bool claim) { main_flow.store(claim ? &thread_token : nullptr); }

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
