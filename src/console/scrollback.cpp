// The scrollback of the far end's screen and its view.
#include "console/scrollback.h"

#include <cstdio>
#include <cstring>

#include "console/console_mode.h"

namespace {

constexpr int VIEW_ROWS = pc::SCREEN_ROWS - 1;  // the last row is the bar
constexpr uint8_t BAR_ATTR = 0x70;

// A row of the view, through the console's cell store.
void put_row(int screen_row, const uint8_t* row) {
    const unsigned at = static_cast<unsigned>(screen_row) * SCROLLBACK_ROW_BYTES;
    for (int col = 0; col < pc::SCREEN_COLS; ++col)
        store_cell(at + col * 2, row[col * 2], row[col * 2 + 1]);
}

void put_bar(int screen_row, const char* text) {
    const unsigned at = static_cast<unsigned>(screen_row) * SCROLLBACK_ROW_BYTES;
    for (int col = 0; col < pc::SCREEN_COLS; ++col) {
        // The pointer stops at the NUL, so a short text is padded with spaces to column 79 and
        // overwrites what the row held.
        const char ch = *text != '\0' ? *text++ : ' ';
        store_cell(at + col * 2, static_cast<uint8_t>(ch), BAR_ATTR);
    }
}

}  // namespace

void scrollback_clear(Scrollback& history) {
    // The row bytes stay; with count 0, scrollback_row refuses every age, so they can't be
    // reached.
    history.next = 0;
    history.count = 0;
    history.total = 0;
}

void scrollback_keep(Scrollback& history, const uint8_t* row) {
    std::memcpy(history.rows[history.next], row, SCROLLBACK_ROW_BYTES);
    // Once the ring is full, this slot holds the oldest row, which the next call overwrites.
    history.next = (history.next + 1) % SCROLLBACK_LINES;
    if (history.count < SCROLLBACK_LINES) ++history.count;
    ++history.total;
}

const uint8_t* scrollback_row(const Scrollback& history, int age) {
    if (age < 1 || age > history.count) return nullptr;
    // Adding SCROLLBACK_LINES keeps the dividend from going negative: next 0 with age 1 gives slot
    // 1999.
    return history.rows[(history.next - age + SCROLLBACK_LINES) % SCROLLBACK_LINES];
}

int scrollback_limit(const Scrollback& history) { return history.count; }

void scrollback_draw(const Scrollback& history, const uint8_t* live, int back) {
    if (back < 0) back = 0;
    // This bound keeps every age asked for below within count, so put_row never gets the nullptr
    // of scrollback_row.
    if (back > history.count) back = history.count;
    for (int r = 0; r < VIEW_ROWS; ++r) {
        // With back 3, screen rows 0 to 2 show ages 3, 2 and 1, and row 3 shows live row 0.
        const int line = r - back;  // < 0: in the history, else a row of the live screen
        const uint8_t* row =
            line < 0 ? scrollback_row(history, -line) : live + line * SCROLLBACK_ROW_BYTES;
        put_row(r, row);
    }
    char bar[pc::SCREEN_COLS + 1];
    std::snprintf(bar, sizeof bar,
                  " SCROLLBACK  %d of %d lines back   PgUp PgDn Up Down Home End   Esc leaves",
                  back, history.count);
    put_bar(VIEW_ROWS, bar);
}
