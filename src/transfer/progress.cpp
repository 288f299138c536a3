#include "transfer/progress.h"

#include "base/format.h"
#include "platform/pc.h"
#include "screens/notice.h"

namespace {

// The clock of the progress line: BIOS ticks (18.2 a second), read as a mere look, since
// the clock of the day is an idle point where the machine may give its time slice away
// between two blocks.
constexpr uint32_t PROGRESS_TICKS = 5;  // 0.27 s: at most four progress lines a second
constexpr int64_t TICKS_PER_TEN_SECONDS = 182;

uint32_t started = 0;     // ticks when the data began to move
uint32_t last_shown = 0;  // ticks of the last progress line

long shown_long(int64_t value) {
    return static_cast<long>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
}

}  // namespace

void progress_start() {
    started = pc::bios_tick_peek();
    last_shown = started - PROGRESS_TICKS;
}

void progress_show(int64_t done, int64_t total) {
    const uint32_t now = pc::bios_tick_peek();
    const bool finished = total >= 0 && done >= total;
    if (!finished && now - last_shown < PROGRESS_TICKS) return;
    last_shown = now;
    const int64_t ticks = now - started;
    const int64_t rate = ticks > 0 ? done * TICKS_PER_TEN_SECONDS / (ticks * 10) : 0;
    char text[80];
    if (total > 0) {
        const int64_t left = rate > 0 && total > done ? (total - done) / rate : 0;
        format_string(text, "%ld of %ld bytes (%d%%), %ld bytes/s, %ld:%02d left", shown_long(done),
                      shown_long(total), static_cast<int>(done * 100 / total), shown_long(rate),
                      shown_long(left / 60), static_cast<int>(left % 60));
    } else {
        format_string(text, "%ld bytes, %ld bytes/s", shown_long(done), shown_long(rate));
    }
    notice(text);
}
