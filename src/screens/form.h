// Form input: edit_form walks a drawn layout table, collects its editable fields into a grid
// of stops, and hands the field at the current stop to its kind's edit procedure; the key that
// ends a field moves between stops, accepts (after the field checks) or quits.
#pragma once

#include <cstdint>

#include "screens/layout.h"

struct FieldCheck {
    const LayoutEntry* table;  // nullptr ends a FieldCheck table
    int (*check)();            // nonzero accepts
};

extern const FieldCheck FIELD_CHECKS[];
extern const FieldCheck* field_checks;  // the table in force, or nullptr

int edit_form(int row, int column, const LayoutEntry* layout);
