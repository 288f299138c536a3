// Form input: edit_form walks a drawn layout table, collects its editable fields into a grid
// of stops, and hands the field at the current stop to its kind's edit procedure; the key that
// ends a field moves between stops, accepts (after the field checks) or quits.
//
// The field checks are the screen's own: each screen keeps a FieldCheck table of its nested
// tables and their checks beside its layout and hands it to edit_form with the layout. With no
// table (nullptr), no check runs.
#pragma once

#include <cstdint>

#include "screens/layout.h"

struct FieldCheck {
    const LayoutEntry* table;  // nullptr ends a FieldCheck table
    int (*check)();            // nonzero accepts
};

// A key a screen handles itself while its form is edited: the action runs and editing goes
// on in the same field. Without one the key does nothing, as any key that is neither an
// editing nor an exit key.
struct FormKey {
    int key;
    void (*action)();
};

void reset_form();  // an empty grid, as the program loads
// Edits the drawn layout with the checks of `checks` (nullptr: none) and the screen's own key
// `key` (nullptr: none); the result is KEY_ACCEPT, KEY_QUIT, or 0 for a layout without a field.
int edit_form(int row, int column, const LayoutEntry* layout, const FieldCheck* checks,
              const FormKey* key = nullptr);
// Runs, in the order of `checks`, the check of every nested table that `layout` holds (at any
// depth), stopping at the first that rejects: a form's checks once more after it has ended.
bool layout_checks_accept(const LayoutEntry* layout, const FieldCheck* checks);
