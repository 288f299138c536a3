// The delivery of received bytes as interrupts: what the line gives the UART is raised byte by
// byte through the vector table, or handed as runs to a handler that has a run form.
#include <algorithm>

#include "platform/pc/interrupts.h"
#include "platform/pc/serial_uart.h"

namespace pc::hw {
namespace {

// Hands what RBR and the UART's buffer hold to the handler's run form, as many times as the
// line refills the buffer: the same bytes in the same order as one interrupt each, with no
// port access per byte. RBR's byte is the one just before incoming_at, so it goes back to the
// front of the run. Stops where the run form leaves a byte (the ring buffer is full) and
// returns how many bytes it took. Caller as deliver_run's.
int deliver_by_runs(Uart& u, ReceiveRunHandler run) {
    int taken = 0;
    for (;;) {
        if (u.data_ready.load(std::memory_order_relaxed)) {
            if (u.incoming_at == 0 || u.incoming[u.incoming_at - 1] != u.rbr) {
                // RBR's byte is not in the buffer any more (the line was closed): alone.
                const size_t one = run(&u.rbr, 1);
                if (one == 0) break;
                u.data_ready.store(false, std::memory_order_relaxed);
                ++u.rbr_reads;
                ++taken;
                continue;
            }
            --u.incoming_at;
            u.data_ready.store(false, std::memory_order_relaxed);
        }
        if (u.incoming_at == u.incoming_end) {
            u.incoming_at = 0;
            u.incoming_end =
                u.line ? std::min(u.line->read(u.incoming, sizeof u.incoming), sizeof u.incoming)
                       : 0;
            if (u.incoming_end == 0) break;
        }
        const size_t waiting = u.incoming_end - u.incoming_at;
        const size_t took = std::min(run(u.incoming + u.incoming_at, waiting), waiting);
        u.incoming_at += took;
        u.rbr_reads += took;
        taken += static_cast<int>(took);
        if (took < waiting) break;  // the ring buffer is full
    }
    load_rbr(u);  // what is left waits in RBR, data-ready set
    return taken;
}

}  // namespace

bool load_rbr(Uart& u) {
    if (u.data_ready.load(std::memory_order_relaxed)) return true;
    if (!u.line) return false;
    if (u.incoming_at == u.incoming_end) {
        u.incoming_at = 0;
        u.incoming_end = std::min(u.line->read(u.incoming, sizeof u.incoming), sizeof u.incoming);
        if (u.incoming_end == 0) return false;
    }
    u.rbr = u.incoming[u.incoming_at++];
    u.data_ready.store(true, std::memory_order_relaxed);
    return true;
}

// Raises the interrupt for the byte in RBR, and for every further byte the line holds, until
// the line holds nothing, the handler leaves a byte in RBR (the ring buffer is full) or the
// gate closes. A handler with a run form takes the bytes as runs. Returns how many bytes the
// handler took. The caller holds the interrupt lock and hw_mutex and has set in_run.
int deliver_run(Uart& u) {
    int taken = 0;
    u.refill.store(false, std::memory_order_relaxed);
    if (!u.data_ready.load(std::memory_order_relaxed) && load_rbr(u))
        received_activity.fetch_add(1);
    if (!gate_open(u)) return 0;
    if (ReceiveRunHandler run = receive_run_in(u.fixed->vector_offset)) {
        taken = deliver_by_runs(u, run);
    } else {
        while (load_rbr(u) && gate_open(u)) {
            const uint64_t reads_before = u.rbr_reads;
            raise_interrupt(u.fixed->vector_offset);
            if (u.rbr_reads == reads_before) break;  // left in RBR: the ring buffer is full
            ++taken;
        }
    }
    if (taken > 0) received_activity.fetch_add(static_cast<uint64_t>(taken));
    return taken;
}

}  // namespace pc::hw
