// Form input. edit_form collects the editable fields of a drawn layout table into a grid of
// field stops (screen rows 0 to 22, at most five stops a row in ascending column order), puts
// the current stop on the first one and walks the table to edit the field at the current stop.
// The key that ends a field moves the stop, accepts or quits; the field check of a nested table
// runs when the stop leaves that table and, on accept, for every table on the way out.
#include "screens/form.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "console/keys.h"
#include "screens/line_editor.h"

namespace {

constexpr int GRID_ROWS = 23;
constexpr int GRID_SLOTS = 5;
constexpr uint8_t EMPTY = 100;
constexpr int NO_STOP_ROW = 23;  // the current row when the form has no stop

struct StopGrid {
    uint8_t cells[GRID_ROWS][GRID_SLOTS];  // the column of a stop, or EMPTY
};
static_assert(sizeof(StopGrid) == 115, "23 rows of 5 one-byte cells");

struct StopPosition {
    int16_t row;
    int16_t slot;
};

StopGrid grid;
StopPosition current_stop;
StopPosition previous_stop;

constexpr int FORM_EXIT_KEYS[] = {KEY_ACCEPT,      KEY_QUIT,       KEY_ENTER,
                                  KEY_PREV_FIELD,  KEY_UP,         KEY_DOWN,
                                  KEY_FIRST_FIELD, KEY_LAST_FIELD, 0};

bool cell_empty(int row, int slot) { return grid.cells[row][slot] == EMPTY; }

bool has_edit_operation(const LayoutEntry& entry) {
    return entry.kind < LAYOUT_KINDS && LAYOUT_PROCS[entry.kind].edit != nullptr;
}

bool is_group(const LayoutEntry& entry) { return (entry.flags & LF_LEAF) == 0; }

bool is_editable_leaf(const LayoutEntry& entry) {
    return !is_group(entry) && (entry.flags & LF_DISPLAY_ONLY) == 0 && has_edit_operation(entry);
}

void collect_stops(int row, int column, const LayoutEntry* table) {
    for (const LayoutEntry* entry = table; entry->row != LAYOUT_END; ++entry) {
        if (is_group(*entry)) {
            if (entry->nested != nullptr)
                collect_stops(row + entry->row, column + entry->column, entry->nested);
            continue;
        }
        if (!is_editable_leaf(*entry)) continue;
        const int r = row + entry->row;
        const int c = column + entry->column;
        // A column that does not fit a cell below the empty mark is off the screen anyway.
        if (r < 0 || r >= GRID_ROWS || c < 0 || c >= EMPTY) continue;
        uint8_t* cells = grid.cells[r];
        int s = 0;
        while (s < GRID_SLOTS && !(cells[s] == EMPTY || cells[s] > c)) ++s;
        if (s == GRID_SLOTS) continue;  // five stops up to this column already: no stop
        if (cells[s] != EMPTY)
            for (int i = GRID_SLOTS - 1; i > s; --i) cells[i] = cells[i - 1];
        cells[s] = static_cast<uint8_t>(c);
    }
}

// In the current row: the nearest stop to col, the one further right of two at the same
// distance.
void nearest_stop(int col) {
    const uint8_t* cells = grid.cells[current_stop.row];
    int best = 80;
    int chosen = 0;
    for (int s = 0; s < GRID_SLOTS && cells[s] != EMPTY; ++s) {
        const int d = std::abs(cells[s] - col);
        if (d > best) break;
        best = d;
        chosen = s;
    }
    current_stop.slot = static_cast<int16_t>(chosen);
}

constexpr int GRID_CELLS = GRID_ROWS * GRID_SLOTS;

int reading_index(const StopPosition& stop) { return stop.row * GRID_SLOTS + stop.slot; }

void set_current(int index) {
    current_stop.row = static_cast<int16_t>(index / GRID_SLOTS);
    current_stop.slot = static_cast<int16_t>(index % GRID_SLOTS);
}

bool index_empty(int index) { return cell_empty(index / GRID_SLOTS, index % GRID_SLOTS); }

// The next non-empty cell in reading order after the current one, step +1 or -1, wrapping
// round the grid; with a single stop it comes back to the current one.
void step_reading_order(int step) {
    const int from = reading_index(current_stop);
    for (int n = 1; n <= GRID_CELLS; ++n) {
        const int index = ((from + step * n) % GRID_CELLS + GRID_CELLS) % GRID_CELLS;
        if (!index_empty(index)) {
            set_current(index);
            return;
        }
    }
}

// The nearest row above (step -1) or below (step +1) that holds a stop, wrapping round the
// grid, and in it the stop nearest to the current stop's column.
void step_rows(int step) {
    const int col = grid.cells[current_stop.row][current_stop.slot];
    for (int n = 1; n <= GRID_ROWS; ++n) {
        const int row = ((current_stop.row + step * n) % GRID_ROWS + GRID_ROWS) % GRID_ROWS;
        if (!cell_empty(row, 0)) {
            current_stop.row = static_cast<int16_t>(row);
            nearest_stop(col);
            return;
        }
    }
}

void navigate(int key) {
    previous_stop = current_stop;
    switch (key) {
    case KEY_FIRST_FIELD:
        for (int index = 0; index < GRID_CELLS; ++index)
            if (!index_empty(index)) {
                set_current(index);
                return;
            }
        current_stop = {NO_STOP_ROW, 0};
        break;
    case KEY_LAST_FIELD:
        for (int index = GRID_CELLS - 1; index >= 0; --index)
            if (!index_empty(index)) {
                set_current(index);
                return;
            }
        break;
    case KEY_ENTER:
        step_reading_order(+1);
        break;
    case KEY_PREV_FIELD:
        step_reading_order(-1);
        break;
    case KEY_UP:
        step_rows(-1);
        break;
    case KEY_DOWN:
        step_rows(+1);
        break;
    default:
        break;
    }
}

int run_field_check(const FieldCheck* checks, const LayoutEntry* table) {
    if (checks == nullptr) return 1;
    for (const FieldCheck* entry = checks; entry->table != nullptr; ++entry)
        if (entry->table == table) return entry->check() != 0 ? 1 : 0;
    return 1;
}

void select_edit_attribute(uint8_t flags) {
    if (flags & LF_REVERSE)
        attr_reverse();
    else if (flags & LF_BRIGHT)
        attr_bright();
    else
        attr_normal();
}

bool on_current_stop(int row, int column, const LayoutEntry& entry) {
    if (current_stop.row >= GRID_ROWS) return false;
    return row + entry.row == current_stop.row &&
           column + entry.column == grid.cells[current_stop.row][current_stop.slot];
}

// Edits the field at the current stop when it lies in this table; the result is KEY_QUIT,
// KEY_ACCEPT, another key that moved the stop out of this table, or 0 when the stop is not in
// it. Every key sends the walk back to the table's first entry.
int edit_table(int row, int column, const LayoutEntry* table, const FieldCheck* checks,
               const FormKey* form_key) {
    int result = 0;
    const LayoutEntry* p = table;
    for (;;) {
        if (p->row == LAYOUT_END) return result;
        if (is_group(*p)) {
            const int k = p->nested != nullptr ? edit_table(row + p->row, column + p->column,
                                                            p->nested, checks, form_key)
                                               : 0;
            if (k == KEY_QUIT) return KEY_QUIT;
            if (k == 0) {
                ++p;
            } else {
                result = k;
                p = table;
                if (k == KEY_ACCEPT && run_field_check(checks, table)) return KEY_ACCEPT;
            }
        } else if (is_editable_leaf(*p) && on_current_stop(row, column, *p)) {
            con_goto(current_stop.row, grid.cells[current_stop.row][current_stop.slot]);
            select_edit_attribute(p->flags);
            const int k = LAYOUT_PROCS[p->kind].edit(p->data, p->length) & 0xFF;
            if (k == KEY_QUIT) return KEY_QUIT;
            if (form_key != nullptr && k == form_key->key) {
                form_key->action();
                continue;  // the same field again
            }
            result = k;
            if (k == KEY_ACCEPT) {
                if (run_field_check(checks, table)) return KEY_ACCEPT;
            } else {
                navigate(k);
            }
            p = table;
        } else {
            ++p;
        }
        // The stop has moved out of this table: its check decides whether it may leave.
        if (result != 0 && p->row == LAYOUT_END && !run_field_check(checks, table)) {
            current_stop = previous_stop;
            p = table;
        }
    }
}

bool holds_table(const LayoutEntry* layout, const LayoutEntry* table) {
    for (const LayoutEntry* entry = layout; entry->row != LAYOUT_END; ++entry) {
        if (!is_group(*entry) || entry->nested == nullptr) continue;
        if (entry->nested == table || holds_table(entry->nested, table)) return true;
    }
    return false;
}

}  // namespace

void reset_form() {
    grid = StopGrid{};
    current_stop = previous_stop = StopPosition{};
}

int edit_form(int row, int column, const LayoutEntry* layout, const FieldCheck* checks,
              const FormKey* form_key) {
    const int* saved_exit_keys = exit_keys;
    exit_keys = FORM_EXIT_KEYS;
    // With a screen's own key in force, it ends a field too.
    constexpr size_t FORM_KEY_COUNT = sizeof FORM_EXIT_KEYS / sizeof FORM_EXIT_KEYS[0];
    int keys[FORM_KEY_COUNT + 1];
    if (form_key != nullptr) {
        std::copy(FORM_EXIT_KEYS, FORM_EXIT_KEYS + FORM_KEY_COUNT, keys);
        keys[FORM_KEY_COUNT - 1] = form_key->key;
        keys[FORM_KEY_COUNT] = 0;
        exit_keys = keys;
    }
    for (auto& cells : grid.cells)
        for (uint8_t& cell : cells) cell = EMPTY;
    collect_stops(row, column, layout);
    navigate(KEY_FIRST_FIELD);
    previous_stop = current_stop;
    int result = 0;
    if (current_stop.row != NO_STOP_ROW) result = edit_table(row, column, layout, checks, form_key);
    exit_keys = saved_exit_keys;
    return result;
}

bool layout_checks_accept(const LayoutEntry* layout, const FieldCheck* checks) {
    for (const FieldCheck* entry = checks; entry->table != nullptr; ++entry)
        if (holds_table(layout, entry->table) && entry->check() == 0) return false;
    return true;
}
