// Screen layouts and numbered menus. A layout table is an array of LayoutEntry records ended
// by row LAYOUT_END: each places a text, a run of one character or an editable field (a leaf,
// drawn and edited by the procedures of its kind) or a nested table (a group) at a row and
// column relative to where the table is drawn. menu_choose centres a numbered list of items
// in the menu area and reads the user's digit.
#pragma once

#include <cstdint>

constexpr uint8_t LAYOUT_END = 100;

constexpr uint8_t LF_RELATIVE = 0x01;      // data is an offset added to the base
constexpr uint8_t LF_LEAF = 0x02;          // leaf entry; clear: group entry
constexpr uint8_t LF_DISPLAY_ONLY = 0x08;  // shown, never edited
constexpr uint8_t LF_BRIGHT = 0x20;
constexpr uint8_t LF_REVERSE = 0x40;  // with LF_BRIGHT: the special attribute

struct LayoutEntry {
    uint8_t row;
    uint8_t column;
    uint8_t flags;
    uintptr_t data;             // leaf: text, field buffer or character; group: the nested base
    uint8_t length;             // leaf: field width (kind 0) or repetitions (kind 1)
    uint8_t kind;               // leaf: index into LAYOUT_PROCS
    const LayoutEntry* nested;  // group: the nested table (the PC kept it in length and kind)
};

struct LayoutProc {
    void (*draw)(uintptr_t data, int length);
    int (*edit)(uintptr_t data, int length);  // returns the key that ended editing
};
constexpr int LAYOUT_KINDS = 2;
extern const LayoutProc LAYOUT_PROCS[LAYOUT_KINDS];

// Entry builders for the tables.
constexpr LayoutEntry layout_end() { return {LAYOUT_END, 0, 0, 0, 0, 0, nullptr}; }
inline LayoutEntry layout_text(uint8_t row, uint8_t column, const char* text,
                               uint8_t flags = LF_DISPLAY_ONLY) {
    return {
        row, column, static_cast<uint8_t>(flags | LF_LEAF), reinterpret_cast<uintptr_t>(text), 0,
        0,   nullptr};
}
inline LayoutEntry layout_rule(uint8_t row, uint8_t column, const char* character, uint8_t count,
                               uint8_t flags = LF_DISPLAY_ONLY) {
    return {row,
            column,
            static_cast<uint8_t>(flags | LF_LEAF),
            reinterpret_cast<uintptr_t>(character),
            count,
            1,
            nullptr};
}
inline LayoutEntry layout_field(uint8_t row, uint8_t column, char* buffer, uint8_t width,
                                uint8_t flags = LF_BRIGHT) {
    return {row,
            column,
            static_cast<uint8_t>(flags | LF_LEAF),
            reinterpret_cast<uintptr_t>(buffer),
            width,
            0,
            nullptr};
}
inline LayoutEntry layout_group(uint8_t row, uint8_t column, const LayoutEntry* nested,
                                uintptr_t base = 0, uint8_t flags = 0) {
    return {row, column, flags, base, 0, 0, nested};
}

void draw_layout(int row, int column, const LayoutEntry* table, uintptr_t base);
void layout_repeat_char(uintptr_t data, int length);

struct MenuItem {
    const char* label;  // nullptr ends the menu
    void (*action)();   // nullptr: menu_choose returns the item's number
};

extern int8_t menu_top;
extern int8_t menu_left;
extern int8_t menu_bottom;
extern int8_t menu_right;
extern bool menu_last_zero;

void reset_menu_bounds();  // the menu range and the zero item as the program loads
int menu_choose(const MenuItem* items, const char* title, const char* subtitle);
void menu_range_error(int n);
