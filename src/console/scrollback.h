// The scrollback of the far end's screen: the last SCROLLBACK_LINES rows that scrolled off
// its top, each kept whole (80 cells of character and attribute), in one fixed ring, so the
// memory it takes is the same after ten rows or ten million.
//
// The view over it (scrollback_draw) shows 24 rows of the history that ends with the live
// screen, `back` rows up from the live screen's own top, and on the last row a bar that says
// where it stands and which keys move it.
#pragma once

#include <cstdint>

#include "platform/pc.h"

constexpr int SCROLLBACK_LINES = 2000;
constexpr int SCROLLBACK_ROW_BYTES = pc::SCREEN_COLS * 2;

struct Scrollback {
    uint8_t rows[SCROLLBACK_LINES][SCROLLBACK_ROW_BYTES];
    int next = 0;        // the slot the next row goes to
    int count = 0;       // rows kept, at most SCROLLBACK_LINES
    uint64_t total = 0;  // rows ever kept, so a view can stay on the rows it shows
};

void scrollback_clear(Scrollback& history);
// Keeps one row of 80 cells (160 bytes), the oldest going once the ring is full.
void scrollback_keep(Scrollback& history, const uint8_t* row);
// The row `age` rows back (1: the one that scrolled off last), or nullptr past the oldest.
const uint8_t* scrollback_row(const Scrollback& history, int age);
// The view's rows of history above the live screen: how far `back` can go.
int scrollback_limit(const Scrollback& history);
// Draws the view into the text screen: rows 0-23 from the history that ends with the 25 rows
// of `live` (a 4000-byte cell store), starting `back` rows above the live screen's top row;
// row 24 the bar. Every cell goes through the console's cell store.
void scrollback_draw(const Scrollback& history, const uint8_t* live, int back);
