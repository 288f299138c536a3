// Form input: edit_form walks a drawn layout table, collects its editable fields into a grid
// of stops, and hands the field at the current stop to its kind's edit procedure; the key that
// ends a field moves between stops, accepts (after the field checks) or quits.
//
// The field checks are the screen's own: each screen keeps a FieldCheck table of its nested
// tables and their checks beside its layout, and puts it in force with FieldChecksInForce for
// as long as it works with its form. With no table in force, no check runs.
#pragma once

#include <cstdint>

#include "screens/layout.h"

struct FieldCheck {
    const LayoutEntry* table;  // nullptr ends a FieldCheck table
    int (*check)();            // nonzero accepts
};

extern const FieldCheck* field_checks;  // the table in force, or nullptr

// Puts a screen's FieldCheck table in force for the guard's lifetime and the one before it
// back on every way out, an Abort that unwinds to the recovery point from inside a check
// included.
class FieldChecksInForce {
public:
    explicit FieldChecksInForce(const FieldCheck* checks) : saved_(field_checks) {
        field_checks = checks;
    }
    ~FieldChecksInForce() { field_checks = saved_; }
    FieldChecksInForce(const FieldChecksInForce&) = delete;
    FieldChecksInForce& operator=(const FieldChecksInForce&) = delete;

private:
    const FieldCheck* saved_;
};

// A key a screen handles itself while its form is edited: the action runs and editing goes
// on in the same field. In force for the guard's lifetime, like the field checks; with none
// in force the key does nothing, as any key that is neither an editing nor an exit key.
struct FormKey {
    int key;
    void (*action)();
};

extern const FormKey* form_key;  // the key in force, or nullptr

class FormKeyInForce {
public:
    explicit FormKeyInForce(const FormKey* key) : saved_(form_key) { form_key = key; }
    ~FormKeyInForce() { form_key = saved_; }
    FormKeyInForce(const FormKeyInForce&) = delete;
    FormKeyInForce& operator=(const FormKeyInForce&) = delete;

private:
    const FormKey* saved_;
};

void reset_form();  // no checks in force, an empty grid, as the program loads
int edit_form(int row, int column, const LayoutEntry* layout);
