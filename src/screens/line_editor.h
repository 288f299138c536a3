// The line editor: edits one fixed-size text field in place at the cursor, with insert and
// overwrite, deletion, word movement, clearing and undo, until one of exit_keys is pressed.
#pragma once

extern const int* exit_keys;  // 0-terminated list of keys that end editing

void reset_line_editor();                  // no field, the default exit keys, as the program loads
int edit_field(char* buffer, int length);  // returns the exit key; buffer NUL-terminated again
