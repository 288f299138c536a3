// The console: cursor bookkeeping, key input with translation, the beep and the tick clock,
// and display mode 0, which stores character cells straight into text video memory (each
// store synchronised with the horizontal retrace on a colour adapter) and calls the BIOS only
// to place the cursor, scroll and shape the cursor. The operations that depend on the display
// mode go through the mode table chosen by con_start.
#include "console/console.h"

#include <cstring>

#include "console/config_block.h"
#include "console/console_mode.h"
#include "platform/pc.h"

ConsoleState console;
IdleHook con_idle_hook = nullptr;  // the program installs its own at start-up

namespace {

constexpr uint32_t TIMER_CLOCK_HZ = 1193180;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr unsigned BEEP_FREQUENCY = 1300;
constexpr unsigned BEEP_HUNDREDTHS = 10;
constexpr int LAST_ROW = pc::SCREEN_ROWS - 1;
constexpr int LAST_COL = pc::SCREEN_COLS - 1;

// The table of each display mode: 0 video memory, 1 the BIOS video service, 2 DOS output.
const ConsoleMode* const CONSOLE_MODES[] = {&DIRECT_MODE, &BIOS_MODE, &ANSI_MODE};
const ConsoleMode* active_mode = &DIRECT_MODE;

bool is_monochrome() { return console.screen_segment == pc::MONO_SEGMENT; }

}  // namespace

// One cell (character, attribute) at a byte offset of the text buffer. On a colour adapter the
// store waits for the start of a horizontal retrace, with interrupts off from then until the
// cell is stored. Offsets outside the buffer store nothing, and a cell that already holds both
// is left as it is: a line drawn again with one number changed (a transfer's block count)
// stores only the cells that differ.
void store_cell(unsigned offset, uint8_t character, uint8_t attr) {
    if (offset + 1 >= static_cast<unsigned>(pc::SCREEN_BYTES)) return;
    uint8_t* cells = pc::video_memory(console.screen_segment);
    if (cells[offset] == character && cells[offset + 1] == attr) return;
    if (is_monochrome()) {
        cells[offset] = character;
        cells[offset + 1] = attr;
        return;
    }
    while (pc::inp(pc::CGA_STATUS_PORT) & 0x01) {
    }
    pc::disable_interrupts();
    while ((pc::inp(pc::CGA_STATUS_PORT) & 0x01) == 0) {
    }
    cells[offset] = character;
    cells[offset + 1] = attr;
    pc::enable_interrupts();
}

namespace {

// ---- Display mode 0 ----------------------------------------------------------------------------

void direct_stop() {}

void direct_putc(uint8_t character) {
    if (character >= 32) store_cell(console.cell_offset, character, console.current_attr);
    con_advance(character);
    con_goto(console.cursor_row, console.cursor_col);
}

void direct_repeat(uint8_t character, int count) {
    if (count <= 0) return;
    unsigned offset = console.cell_offset;
    for (int i = 0; i < count; ++i, offset += 2) {
        if (offset + 1 >= static_cast<unsigned>(pc::SCREEN_BYTES)) break;
        store_cell(offset, character, console.current_attr);
    }
    con_goto(console.cursor_row, console.cursor_col + count);
}

void direct_write(const char* text, int width) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (*p == 7) {
        con_beep();
        ++p;
    }
    if (width < 0) width = 0;
    int column = console.cursor_col;
    int budget = width;  // cells left; meaningless when width is 0
    unsigned offset = console.cell_offset;
    auto spent = [&] { return width != 0 && budget == 0; };
    auto store = [&](uint8_t character) {
        store_cell(offset, character, console.current_attr);
        offset += 2;
        ++column;
        --budget;
    };
    for (; !spent() && *p != '\0'; ++p) {
        if (*p == 9) {
            int stop = (column + 8) & ~7;
            while (column < stop && !spent()) store(' ');
        } else {
            store(*p);
        }
    }
    // Filler up to the width; it does not move the cursor.
    if (width != 0) {
        for (; budget > 0 && offset < static_cast<unsigned>(pc::SCREEN_BYTES);
             --budget, offset += 2)
            store_cell(offset, ' ', console.current_attr);
    }
    console.cursor_col = static_cast<int16_t>(column);
    con_goto(console.cursor_row, console.cursor_col);
}

void direct_clear_eol() { con_repeat(' ', pc::SCREEN_COLS - console.cursor_col); }

void direct_beep() { speaker_tone(BEEP_FREQUENCY, BEEP_HUNDREDTHS); }

// A BEL character written to the screen. The terminal's bell goes on sounding for about one
// beep time after the tone's wait has ended, so a BEL written while the previous beep is still
// heard joins it and adds no wait of its own: a stream of BEL characters from the line costs
// one beep per beep time at most instead of a full beep each. A single beep is as it always
// was; con_beep itself (a check's warning) always sounds, and so does a BEL after a key (the
// next question, say). The look at the clock is only a
// look (bios_tick_peek), which never releases the time slice.
void character_beep() {
    if (console.beep_heard_until != 0) {
        uint32_t now = pc::bios_tick_peek();
        if (now >= console.beep_ended && now <= console.beep_heard_until) return;
    }
    con_beep();
    console.beep_ended = pc::bios_tick_peek();
    console.beep_heard_until = console.beep_ended + BEEP_HUNDREDTHS * 18u / 100u;
}

// The waiting read: a byte from con_rawkey, the idle hook running while none comes, with the
// top bit removed. The machine is told that a read for a key is waiting.
int waiting_read() {
    struct KeyWait {
        KeyWait() { pc::key_wait(true); }
        ~KeyWait() { pc::key_wait(false); }
    } waiting;
    int b;
    while ((b = con_rawkey()) < 0) {
    }
    return b & 0x7F;
}

// A raw byte to the program's key code: the extended-key prefix is followed by the key's scan
// code, read with the cursor shown and looked up in the upper half of the key map; any other
// byte is looked up as itself.
int translate(int b) {
    const ConfigBlock& block = config();
    int index = b & 0xFF;
    if (b == block.ext_key_prefix) {
        con_cursor(true);
        index = 128 + waiting_read();
        con_cursor(false);
    }
    return block.key_map[index];
}

}  // namespace

// clang-format off
const ConsoleMode DIRECT_MODE = {
    direct_start,       direct_stop,       direct_goto,        direct_putc,
    direct_repeat,      direct_write,      direct_clear_screen, direct_clear_eol,
    direct_select_attr, direct_cursor,     direct_beep,
};
// clang-format on

void direct_start() {
    if ((pc::equipment_word() & 0x30) == 0x30) {
        console.screen_segment = pc::MONO_SEGMENT;
        console.normal_attr = 0x07;
        console.bright_attr = 0x0F;
        console.reverse_attr = 0x70;
    } else {
        const uint8_t* pairs = config().colour_pairs;
        console.screen_segment = pc::COLOUR_SEGMENT;
        console.normal_attr = static_cast<uint8_t>(pairs[1] * 16 + pairs[0]);
        console.bright_attr = static_cast<uint8_t>(pairs[3] * 16 + pairs[2]);
        console.reverse_attr = static_cast<uint8_t>(pairs[5] * 16 + pairs[4]);
        console.special_attr = static_cast<uint8_t>(pairs[7] * 16 + pairs[6]);
    }
    console.shell_hotkey_armed = 1;
}

void direct_goto(int row, int column) {
    if (column > LAST_COL) {
        column = 0;
        row = row + 1;
    }
    if (row > LAST_ROW) {
        pc::bios_scroll_up(1, console.current_attr, 0, 0, LAST_ROW, LAST_COL);
        row = LAST_ROW;
    }
    pc::bios_set_cursor_position(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    console.cursor_row = static_cast<int16_t>(row);
    console.cursor_col = static_cast<int16_t>(column);
    console.cell_offset = static_cast<uint16_t>((row * pc::SCREEN_COLS + column) * 2);
}

void direct_select_attr(AttrChoice choice) {
    switch (choice) {
    case ATTR_NORMAL:
        console.current_attr = console.normal_attr;
        break;
    case ATTR_REVERSE:
        console.current_attr = console.reverse_attr;
        break;
    case ATTR_BRIGHT:
        console.current_attr = console.bright_attr;
        break;
    case ATTR_SPECIAL:
        console.current_attr = console.special_attr;
        break;
    }
}

void direct_cursor(bool visible) {
    if (!visible) {
        pc::bios_set_cursor_type(15, 0);
    } else if (is_monochrome()) {
        if (console.insert_mode)
            pc::bios_set_cursor_type(2, 12);
        else
            pc::bios_set_cursor_type(11, 12);
    } else {
        if (console.insert_mode)
            pc::bios_set_cursor_type(0, 7);
        else
            pc::bios_set_cursor_type(6, 7);
    }
}

void direct_clear_screen() {
    attr_normal();
    con_goto(0, 0);
    con_repeat(' ', pc::SCREEN_ROWS * pc::SCREEN_COLS);
    con_goto(0, 0);
}

void con_advance(uint8_t character) {
    switch (character) {
    case 7:
        character_beep();
        break;
    case 8:
        if (console.cursor_col > 0) --console.cursor_col;
        break;
    case 9:
        console.cursor_col = static_cast<int16_t>((console.cursor_col + 8) & ~7);
        break;
    case 10:
        ++console.cursor_row;
        console.cursor_col = 0;
        break;
    case 13:
        console.cursor_col = 0;
        break;
    default:
        ++console.cursor_col;
        break;
    }
}

// ---- The console's operations ------------------------------------------------------------------

void con_start() {
    int mode = config().display_mode;
    if (mode > DISPLAY_ANSI) mode = DISPLAY_ANSI;
    console.display_mode = static_cast<int16_t>(mode);
    active_mode = CONSOLE_MODES[mode];
    active_mode->start();
    attr_normal();
    console.insert_mode = 0;
}

void con_stop() {
    console.insert_mode = 0;
    active_mode->stop();
    con_cursor(true);
    con_clear_screen();
}

void con_goto(int row, int column) { active_mode->go(row, column); }
void con_putc(uint8_t character) { active_mode->putc(character); }
void con_repeat(uint8_t character, int count) { active_mode->repeat(character, count); }
void con_write(const char* text, int width) { active_mode->write(text, width); }
void con_puts(const char* text) { con_write(text, 0); }
void con_clear_screen() { active_mode->clear_screen(); }

void con_clear_line(int row) {
    con_goto(row, 0);
    con_clear_eol();
}

void con_clear_eol() { active_mode->clear_eol(); }
void attr_normal() { active_mode->select_attr(ATTR_NORMAL); }
void attr_bright() { active_mode->select_attr(ATTR_BRIGHT); }
void attr_reverse() { active_mode->select_attr(ATTR_REVERSE); }
void attr_special() { active_mode->select_attr(ATTR_SPECIAL); }
void con_cursor(bool visible) { active_mode->cursor(visible); }
void con_beep() { active_mode->beep(); }

void reset_console() {
    console = ConsoleState{};
    con_idle_hook = nullptr;
    active_mode = &DIRECT_MODE;
}

int con_rawkey() {
    int b = pc::dos_direct_input();
    if (b < 0) {
        if (con_idle_hook != nullptr) con_idle_hook();
        return -1;
    }
    console.beep_heard_until = 0;  // a key between two BELs: the next one is a new warning
    return b & 0xFF;
}

int con_getkey() {
    con_cursor(true);
    int b = waiting_read();
    con_cursor(false);
    return translate(b);
}

int con_getkey_upper() {
    int k = con_getkey();
    if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
    return k;
}

int con_pollkey() {
    int b = con_rawkey();
    if (b < 0) return -1;
    return translate(b);
}

bool abort_requested() { return con_pollkey() == KEY_ABORT; }

void con_save_screen() {
    std::memcpy(console.saved_cells, pc::video_memory(console.screen_segment), pc::SCREEN_BYTES);
    console.saved_row = console.cursor_row;
    console.saved_col = console.cursor_col;
    console.saved_current_attr = console.current_attr;
    console.saved_normal_attr = console.normal_attr;
    console.saved_bright_attr = console.bright_attr;
    console.saved_reverse_attr = console.reverse_attr;
}

void con_restore_screen() {
    std::memcpy(pc::video_memory(console.screen_segment), console.saved_cells, pc::SCREEN_BYTES);
    console.current_attr = console.saved_current_attr;
    console.normal_attr = console.saved_normal_attr;
    console.bright_attr = console.saved_bright_attr;
    console.reverse_attr = console.saved_reverse_attr;
    con_goto(console.saved_row, console.saved_col);
}

void speaker_tone(unsigned frequency, unsigned duration_hundredths) {
    // A frequency of 0 has no divisor; the speaker then stays silent for the duration.
    if (frequency != 0) {
        uint32_t divisor = TIMER_CLOCK_HZ / frequency;
        pc::outp(pc::TIMER_CONTROL_PORT, 0xB6);
        pc::outp(pc::TIMER_CHANNEL_2_PORT, static_cast<uint8_t>(divisor & 0xFF));
        pc::outp(pc::TIMER_CHANNEL_2_PORT, static_cast<uint8_t>((divisor >> 8) & 0xFF));
        pc::outp(pc::SPEAKER_GATE_PORT, pc::inp(pc::SPEAKER_GATE_PORT) | pc::SPEAKER_ON_BITS);
    }
    tick_delay(duration_hundredths);
    if (frequency != 0) {
        pc::outp(pc::SPEAKER_GATE_PORT,
                 static_cast<uint8_t>(pc::inp(pc::SPEAKER_GATE_PORT) & ~pc::SPEAKER_ON_BITS));
    }
}

void tick_delay(unsigned duration_hundredths) {
    uint32_t ticks = static_cast<uint32_t>(duration_hundredths) * 18u / 100u;
    // The machine is told the shortest the delay can last (a tick is 54.925 ms); it ends
    // within a tick more, when the count steps past the target.
    struct ClockWait {
        explicit ClockWait(unsigned ms) { pc::clock_wait(ms); }
        ~ClockWait() { pc::clock_wait(0); }
    } waiting(ticks * 54925u / 1000u + 1u);
    uint32_t target = read_ticks() + ticks;
    while (read_ticks() <= target) {
    }
}

uint32_t read_ticks() {
    uint32_t count = pc::bios_tick_count();
    uint32_t again;
    while ((again = pc::bios_tick_count()) != count) count = again;
    if (count < console.ticks_last_raw) console.ticks_day_offset += TICKS_PER_DAY;
    console.ticks_last_raw = count;
    return count + console.ticks_day_offset;
}
