// The line editor. While a field is edited its buffer holds no terminator: it is padded with
// blanks to its full length (the last byte included), the cursor moves over positions 0 to the
// limit (length - 1, just after the last editable position), and the terminator is written back
// when an exit key ends the editing. Only the part of the field a key can alter is redrawn.
#include "screens/line_editor.h"

#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "console/keys.h"

namespace {

// Outside a form the editor still needs a way out.
constexpr int DEFAULT_EXIT_KEYS[] = {KEY_ENTER, KEY_ACCEPT, KEY_QUIT, 0};

constexpr int UNDO_SIZE = 80;  // fields are at most 80 bytes long
constexpr char BLANK = ' ';

// The field being edited.
char* field = nullptr;
int field_length = 0;
int limit = 0;  // field_length - 1
int field_row = 0;
int field_column = 0;
int cursor = 0;

// The field as it was when the cursor entered it.
char undo_copy[UNDO_SIZE];

// The position just after the last non-blank character among the editable positions; 0 when
// they are all blank, the limit when the last editable position is not a blank.
int end_of_text() {
    int end = limit;
    while (end > 0 && field[end - 1] == BLANK) --end;
    return end;
}

bool is_exit_key(int key) {
    if (key == 0) return false;
    for (const int* k = exit_keys; *k != 0; ++k)
        if (*k == key) return true;
    return false;
}

// Shows the field from position p up to the limit at its place on the screen. The text goes
// through a terminated copy, since the field itself holds no terminator while it is edited.
void redraw_from(int p) {
    const int width = limit - p;
    if (width <= 0) return;
    char text[UNDO_SIZE + 1];
    const int shown = width < UNDO_SIZE ? width : UNDO_SIZE;
    std::memcpy(text, field + p, static_cast<size_t>(shown));
    text[shown] = '\0';
    con_goto(field_row, field_column + p);
    con_write(text, width);
}

void redraw_whole_field() {
    con_goto(field_row, field_column);
    redraw_from(0);
}

// Bytes from..field_length-1 move one place left; the last byte keeps its value.
void shift_left_from(int from) {
    if (from >= field_length) return;
    std::memmove(field + from - 1, field + from, static_cast<size_t>(field_length - from));
}

void word_right() {
    while (cursor < limit && field[cursor] != BLANK) ++cursor;
    while (cursor < limit && field[cursor] == BLANK) ++cursor;
    const int end = end_of_text();
    if (cursor > end) cursor = end;
}

void word_left() {
    while (cursor > 0 && field[cursor - 1] == BLANK) --cursor;
    while (cursor > 0 && field[cursor - 1] != BLANK) --cursor;
}

void type_character(char character) {
    if (cursor >= limit) {
        con_beep();
        return;
    }
    const bool last_editable = cursor == limit - 1;
    if (console.insert_mode == 0 || last_editable) {
        field[cursor] = character;
        con_putc(static_cast<uint8_t>(character));
    } else {
        // The bytes from the cursor to the last but one move right; the character on the last
        // editable position moves into the last byte, where it is no longer shown.
        std::memmove(field + cursor + 1, field + cursor, static_cast<size_t>(limit - cursor));
        field[cursor] = character;
        redraw_from(cursor);
    }
    ++cursor;
}

void delete_at_cursor() {
    if (cursor >= limit) return;
    if (cursor < limit - 1) shift_left_from(cursor + 1);
    field[limit - 1] = BLANK;
    redraw_from(cursor);
}

void backspace() {
    if (cursor == 0) return;
    if (cursor < limit) shift_left_from(cursor);
    field[limit - 1] = BLANK;
    --cursor;
    redraw_from(cursor);
}

void delete_word() {
    const int start = cursor;
    word_right();
    if (cursor <= start) return;
    const int removed = cursor - start;
    std::memmove(field + start, field + cursor, static_cast<size_t>(field_length - cursor));
    std::memset(field + field_length - removed, BLANK, static_cast<size_t>(removed));
    cursor = start;
    redraw_from(start);
}

void clear_to_end() {
    std::memset(field + cursor, BLANK, static_cast<size_t>(field_length - cursor));
    redraw_from(cursor);
}

void undo() {
    const int size = field_length < UNDO_SIZE ? field_length : UNDO_SIZE;
    std::memcpy(field, undo_copy, static_cast<size_t>(size));
    cursor = 0;
    redraw_whole_field();
}

// Control characters and bytes with the top bit set become blanks, and so do the first NUL and
// everything after it.
void pad_with_blanks() {
    int i = 0;
    for (; i < field_length && field[i] != '\0'; ++i) {
        const uint8_t b = static_cast<uint8_t>(field[i]);
        if (b < 32 || b > 127) field[i] = BLANK;
    }
    for (; i < field_length; ++i) field[i] = BLANK;
}

// The terminator goes just after the last non-blank byte; it replaces the last byte of the
// buffer when that one is not a blank.
void write_terminator() {
    int i = field_length - 1;
    while (i >= 0 && field[i] == BLANK) --i;
    int end = i + 1;
    if (end >= field_length) end = field_length - 1;
    field[end] = '\0';
}

// Acts on one key; true when the key ends editing.
bool act_on(int key) {
    if (key >= 32 && key <= 126) {
        type_character(static_cast<char>(key));
        return false;
    }
    switch (key) {
    case KEY_INSERT:
        console.insert_mode = console.insert_mode ? 0 : 1;
        break;
    case KEY_HOME:
        cursor = 0;
        break;
    case KEY_END:
        cursor = end_of_text();
        break;
    case KEY_LEFT:
        if (cursor > 0) --cursor;
        break;
    case KEY_RIGHT:
        if (cursor < limit) ++cursor;
        break;
    case KEY_LEFT8:
        cursor = cursor >= 8 ? cursor - 8 : 0;
        break;
    case KEY_RIGHT8:
        cursor = cursor + 8 <= limit ? cursor + 8 : limit;
        break;
    case KEY_WORD_LEFT:
        word_left();
        break;
    case KEY_WORD_RIGHT:
        word_right();
        break;
    case KEY_DELETE:
        delete_at_cursor();
        break;
    case KEY_BACKSPACE:
        backspace();
        break;
    case KEY_DELETE_WORD:
        delete_word();
        break;
    case KEY_CLEAR_TO_END:
        clear_to_end();
        break;
    case KEY_UNDO:
        undo();
        break;
    case KEY_SHIFT:
        cursor = 0;
        redraw_whole_field();
        break;
    default:
        return is_exit_key(key);
    }
    return false;
}

}  // namespace

const int* exit_keys = DEFAULT_EXIT_KEYS;

void reset_line_editor() {
    exit_keys = DEFAULT_EXIT_KEYS;
    field = nullptr;
    field_length = limit = field_row = field_column = cursor = 0;
    std::memset(undo_copy, 0, sizeof undo_copy);
}

int edit_field(char* buffer, int length) {
    if (length <= 0) {  // nothing to edit: only an exit key does something
        int key;
        do key = con_getkey();
        while (!is_exit_key(key));
        return key;
    }
    field = buffer;
    field_length = length;
    limit = length - 1;

    pad_with_blanks();
    field_row = console.cursor_row;
    field_column = console.cursor_col;
    cursor = 0;
    std::memset(undo_copy, BLANK, sizeof undo_copy);
    std::memcpy(undo_copy, field,
                static_cast<size_t>(field_length < UNDO_SIZE ? field_length : UNDO_SIZE));
    console.insert_mode = 0;

    int key;
    do {
        con_goto(field_row, field_column + cursor);
        key = con_getkey();
    } while (!act_on(key));

    write_terminator();
    console.insert_mode = 0;
    return key;
}
