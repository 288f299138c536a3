// The console: the program's only contact with the user. It keeps its own record of the
// cursor and of the current attribute, writes characters into the PC text screen (display
// mode 0: straight into video memory; modes 1 and 2: through the BIOS video service or as
// bytes with configured escape sequences), clears, shapes the cursor, translates keystrokes
// into key codes through KEY_MAP, sounds the warning beep and answers whether the abort key
// was pressed. Every other screen is built on these operations.
#pragma once

#include <cstdint>

#include "console/keys.h"
#include "platform/pc.h"

enum DisplayMode : int16_t { DISPLAY_DIRECT = 0, DISPLAY_BIOS = 1, DISPLAY_ANSI = 2 };

struct ConsoleState {
    int16_t display_mode = 0;
    int16_t cursor_row = 0;
    int16_t cursor_col = 0;
    uint16_t screen_segment = pc::MONO_SEGMENT;
    uint16_t cell_offset = 0;
    uint8_t normal_attr = 0x07;
    uint8_t bright_attr = 0x0F;
    uint8_t reverse_attr = 0x70;
    uint8_t special_attr = 0x20;
    uint8_t current_attr = 0x07;
    uint8_t insert_mode = 0;
    uint16_t ansi_attr_state = 0;
    uint8_t shell_hotkey_armed = 0;
    uint32_t ticks_last_raw = 0;
    uint32_t ticks_day_offset = 0;
    // The last beep of a BEL character that sounded: the tick (bios_tick_peek) its tone ended
    // and the last tick at which it is still heard (0: none yet). A BEL written meanwhile
    // joins it (con_advance).
    uint32_t beep_ended = 0;
    uint32_t beep_heard_until = 0;
    // Screen save area, filled by con_save_screen.
    uint8_t saved_cells[pc::SCREEN_BYTES] = {};
    int16_t saved_row = 0;
    int16_t saved_col = 0;
    uint8_t saved_current_attr = 0;
    uint8_t saved_normal_attr = 0;
    uint8_t saved_bright_attr = 0;
    uint8_t saved_reverse_attr = 0;
};

extern ConsoleState console;

// Runs on every poll of the keyboard that finds no key; none until the program installs the
// command shell hot key check at start-up.
using IdleHook = void (*)();
extern IdleHook con_idle_hook;

void reset_console();  // the state and the idle hook as the program loads, for a new run
void con_start();      // choose mode and attributes; once, before output
void con_stop();       // overwrite cursor shape, clear screen; once, at exit
void con_goto(int row, int column);             // one wrap past column 79, one scroll past row 24
void con_putc(uint8_t character);               // one character, obeying BEL, BS, TAB, LF, CR
void con_repeat(uint8_t character, int count);  // count cells from the cursor; 0 does nothing
void con_write(const char* text, int width);    // cut to width, filled with spaces; 0: no limit
void con_puts(const char* text);                // con_write(text, 0)
void con_clear_screen();                        // normal attribute, blank, cursor 0,0
void con_clear_line(int row);                   // cursor to row,0 then con_clear_eol
void con_clear_eol();
void attr_normal();
void attr_bright();
void attr_reverse();
void attr_special();
void con_cursor(bool visible);  // insert or overwrite shape, or off
void con_beep();
int con_getkey();        // waits; key code 0-255
int con_getkey_upper();  // a-z as A-Z
int con_pollkey();       // translated key or -1
int con_rawkey();        // untranslated byte or -1; runs the idle hook
bool abort_requested();  // a waiting key was KEY_ABORT (any key is taken)
void con_save_screen();
void con_restore_screen();
void speaker_tone(unsigned frequency, unsigned duration_hundredths);
void tick_delay(unsigned duration_hundredths);
uint32_t read_ticks();  // BIOS ticks, rising across midnight
