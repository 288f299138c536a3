// How the console reaches the screen in each display mode. con_start picks one of these
// tables by the configured display mode; the console's operations that depend on the mode
// (output, clearing, attributes, cursor shape, beep, start and stop) call through it, while
// cursor bookkeeping and key input are the same in every mode. Mode 0 writes cells straight
// into text video memory; further modes live in their own files and may reuse the mode-0
// pieces declared here.
#pragma once

#include <cstdint>

enum AttrChoice { ATTR_NORMAL = 0, ATTR_REVERSE = 1, ATTR_BRIGHT = 2, ATTR_SPECIAL = 3 };

struct ConsoleMode {
    void (*start)();  // the mode's part of con_start
    void (*stop)();   // the mode's part of con_stop, before the cursor is restored
    void (*go)(int row, int column);
    void (*putc)(uint8_t character);
    void (*repeat)(uint8_t character, int count);
    void (*write)(const char* text, int width);
    void (*clear_screen)();
    void (*clear_eol)();
    void (*select_attr)(AttrChoice choice);
    void (*cursor)(bool visible);
    void (*beep)();
};

extern const ConsoleMode DIRECT_MODE;
extern const ConsoleMode BIOS_MODE;  // mode 1: through the BIOS video service
extern const ConsoleMode ANSI_MODE;  // mode 2: bytes to DOS console output, configured sequences

// Mode-0 pieces that other modes share.
// One cell (character, attribute) at a byte offset of the text buffer, synchronised with the
// retrace on a colour adapter; a cell that already holds both is left alone.
void store_cell(unsigned offset, uint8_t character, uint8_t attr);
void direct_start();                    // equipment word: segment and attribute bytes
void direct_goto(int row, int column);  // wrap, scroll, BIOS cursor placement
void direct_select_attr(AttrChoice choice);
void direct_cursor(bool visible);  // BIOS cursor type
void direct_clear_screen();
// Moves the recorded cursor as a written character does: BEL beeps, BS, TAB, LF, CR, and one
// column for everything else. Does not place the cursor.
void con_advance(uint8_t character);
