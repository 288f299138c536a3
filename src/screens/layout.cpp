// Drawing layout tables and the numbered menu.
#include "screens/layout.h"

#include <cstring>

#include "base/format.h"
#include "console/con_format.h"
#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "screens/line_editor.h"

// The menu bounds give the rows and columns menu_choose centres a menu between, and menu_top also
// decides whether it clears the screen first. They stay as set from one menu to the next, so a
// caller that narrows them must put them back, as reset_menu_bounds does.
int8_t menu_top = 0;
int8_t menu_left = 0;
int8_t menu_bottom = 23;
int8_t menu_right = 79;
// While true, the last item is numbered 0 instead of its position; the drawing, the accepted keys
// and the range message all follow it.
bool menu_last_zero = true;

void reset_menu_bounds() {
    menu_top = 0;
    menu_left = 0;
    menu_bottom = 23;
    menu_right = 79;
    menu_last_zero = true;
}

namespace {

void layout_write_text(uintptr_t data, int length) {
    con_write(reinterpret_cast<const char*>(data), length);
}

int layout_edit_text(uintptr_t data, int length) {
    return edit_field(reinterpret_cast<char*>(data), length);
}

void select_leaf_attr(uint8_t flags) {
    // Both flags together must be tested first, or the reverse branch would take such a leaf.
    if ((flags & LF_BRIGHT) && (flags & LF_REVERSE))
        attr_special();
    else if (flags & LF_REVERSE)
        attr_reverse();
    else if (flags & LF_BRIGHT)
        attr_bright();
    else
        attr_normal();
}

const char MENU_PROMPT[] = "Please enter your selection:  ";
constexpr int MENU_PROMPT_ANSWER = 29;  // the answer stands on the last of the two spaces

}  // namespace

// Kind 0: a text or field written cut or filled to its width; kind 1: a run of one character.
const LayoutProc LAYOUT_PROCS[LAYOUT_KINDS] = {
    {layout_write_text, layout_edit_text},
    {layout_repeat_char, nullptr},
};

void layout_repeat_char(uintptr_t data, int length) {
    // Only the first character of the data is used; the cast keeps one above 127 from turning
    // negative where char is signed.
    con_repeat(static_cast<uint8_t>(*reinterpret_cast<const char*>(data)), length);
}

// Positions add up down the nesting: a group at row 5 holding a leaf at row 2 draws it at row 7 of
// the caller's origin.
void draw_layout(int row, int column, const LayoutEntry* table, uintptr_t base) {
    if (table == nullptr) return;
    for (const LayoutEntry* e = table; e->row != LAYOUT_END; ++e) {
        int r = row + e->row;
        int c = column + e->column;
        uintptr_t d = e->data;
        // A relative entry's data is an offset from base. For a group the sum becomes the base of
        // its nested table, so one table can serve several records.
        if (e->flags & LF_RELATIVE) d += base;
        con_goto(r, c);
        if (e->flags & LF_LEAF) {
            if (e->kind < LAYOUT_KINDS && LAYOUT_PROCS[e->kind].draw != nullptr) {
                select_leaf_attr(e->flags);
                LAYOUT_PROCS[e->kind].draw(d, e->length);
            }
        } else {
            draw_layout(r, c, e->nested, d);
        }
    }
}

// Here n counts every item, the one numbered 0 included: five items with a trailing 0 give "1 to 4
// or 0".
void menu_range_error(int n) {
    con_goto(23, 27);
    if (menu_last_zero) {
        if (n == 3)
            con_format("You must enter 1, %d or %c\a", n - 1, '0');
        else
            con_format("You must enter 1 to %d or %c\a", n - 1, '0');
    } else {
        if (n == 2)
            con_format("You must enter 1 or %d", n);
        else
            con_format("You must enter 1 to %d", n);
    }
}

// Draws the menu and runs the chosen item's action, then measures and draws afresh; it returns,
// with the item's position from 1, only for an item without an action.
int menu_choose(const MenuItem* items, const char* title, const char* subtitle) {
    for (;;) {
        attr_normal();
        // A menu that starts lower leaves the rows above it standing.
        if (menu_top == 0) con_clear_screen();

        int n = 0;
        int w = 0;
        for (const MenuItem* item = items; item->label != nullptr; ++item) {
            int length = static_cast<int>(std::strlen(item->label));
            if (length > w) w = length;
            ++n;
        }
        int h = 3 + n;
        if (title != nullptr) h += 4;
        if (subtitle != nullptr) h += 2;

        // With four items, a title and the default bounds, h is 11 and row 5: title on rows 5 to
        // 7, items on 9 to 12, prompt on 14.
        int row = menu_top + (menu_bottom - menu_top - h - 1) / 2;
        if (title != nullptr) {
            int t = static_cast<int>(std::strlen(title));
            int c = menu_left + (menu_right - t - menu_left) / 2;
            con_goto(row, c);
            con_repeat('-', t);
            con_goto(row + 1, c);
            con_puts(title);
            con_goto(row + 2, c);
            con_repeat('-', t);
            row += 4;
        }
        if (subtitle != nullptr) {
            int c =
                menu_left + (menu_right - static_cast<int>(std::strlen(subtitle)) - menu_left) / 2;
            con_goto(row, c);
            con_puts(subtitle);
            row += 2;
        }
        int c = menu_left + (menu_right - w - menu_left - 2) / 2;
        for (int j = 0; j < n; ++j) {
            char number = static_cast<char>('1' + j);
            if (menu_last_zero && j == n - 1) number = '0';
            con_goto(row, c);
            con_putc(static_cast<uint8_t>(number));
            con_puts(". ");
            con_puts(items[j].label);
            ++row;
        }
        int pc = menu_left + (menu_right - menu_left - 29) / 2;
        con_goto(row + 1, pc);
        con_puts(MENU_PROMPT);
        int answer_row = row + 1;
        int answer_col = pc + MENU_PROMPT_ANSWER;

        // The highest digit that numbers an item other than a trailing 0.
        int top_digit = menu_last_zero ? n - 1 : n;
        int pending = 0;
        int accepted = 0;
        while (accepted == 0) {
            con_goto(answer_row, answer_col);
            int k = con_getkey();
            // The '9' bound keeps a list of more than nine items from accepting characters past
            // the digits.
            bool valid = (k >= '1' && k <= '0' + top_digit && k <= '9') ||
                         (menu_last_zero && n > 0 && k == '0');
            if (valid) {
                con_putc(static_cast<uint8_t>(k));
                if (config().immediate_accept)
                    accepted = k;
                else
                    pending = k;
            } else if (k == KEY_ENTER && pending != 0) {
                accepted = pending;
            } else {
                menu_range_error(n);
            }
        }
        // Wipes columns 17 to 64 of row 23, where a range message may still stand.
        con_goto(23, 17);
        con_repeat(' ', 48);
        int choice = accepted == '0' ? n : accepted - '0';
        if (items[choice - 1].action == nullptr) return choice;
        items[choice - 1].action();
    }
}
