// The Linux machine's terminal: the PC's screen and keyboard through ncursesw.
//
// The terminal runs in raw mode without newline translation (Enter arrives as 13), with
// keypad decoding and a short escape delay (Esc answers at once). render() brings the terminal
// up to date with the cell buffer: only the cells that changed since the previous render are
// drawn, each as its code page 437 glyph in its attribute's colours; the hardware cursor
// follows position and shape. A terminal smaller than 80x25 shows a one-line hint instead.
// The rows below the 25th are the machine's: render_status_row() draws the line status there,
// and show_title() puts it in the terminal's title where it has one (terminal_title.h).
// read() turns what the terminal delivers into the PC's raw key bytes (keymap.h).
//
// This header is free of ncurses: only terminal.cpp includes it, because its KEY_* macros
// clash with the program's key codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/cell_look.h"
#include "platform/linux/keymap.h"
#include "platform/linux/terminal_title.h"
#include "platform/pc/video.h"

namespace pc::linux_pc {

class Terminal {
public:
    Terminal() = default;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Whether in_fd and out_fd are a terminal that can be taken over: both ttys, and TERM
    // names a terminal that can place the cursor. False with the reason in `reason`. Touches
    // nothing (the terminal's modes and screen stay as they are).
    static bool usable(int in_fd, int out_fd, char* reason, size_t size);
    // Takes over the terminal on in_fd/out_fd (type: TERM when nullptr). The locale must be
    // set already (setlocale); it decides between Unicode and ASCII glyphs. False when the
    // terminal cannot be used.
    bool open(int in_fd, int out_fd, const char* type = nullptr);
    // Gives the terminal back as it was found (idempotent).
    void close();
    int input_fd() const { return in_fd_; }
    const TermCaps& caps() const { return caps_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool big_enough() const;

    // True when the cells or the cursor differ from what the terminal shows.
    bool out_of_date(const video::VideoState& state) const;
    // Draws what changed and places the cursor.
    void render(const video::VideoState& state);
    // The row below the 80x25 screen, when the terminal has one and shows the screen (not the
    // hint, not display mode 2's own output): the platform's line status row.
    bool has_status_row() const;
    // True when the status row must be drawn again (cleared, or never drawn since it came).
    bool status_row_stale() const { return !status_shown_; }
    // Draws text on the status row, dim, cut to the screen's 80 columns, the rest blank; the
    // cursor goes back to where the screen has it.
    void render_status_row(const char* text);
    // Whether the terminal has a title that shows the line status (not in display mode 2).
    bool has_title() const { return open_ && !raw_output_ && title_.available(); }
    // Shows text as the terminal's title, when it differs from what the title shows.
    void show_title(const char* text);
    // The next render redraws everything (after a program ran, a resize).
    void invalidate();
    // Takes the terminal's new size after SIGWINCH.
    void take_new_size();

    enum class Input { None, Key, Ignored, Resized };
    // Reads one key the terminal has ready, without waiting, and puts its PC bytes into out.
    Input read(KeyQueue& out);

    // True when the terminal has gone away: a hang-up or an error on its input, or output
    // that fails with EIO. Never blocks.
    bool gone();

    void bell();
    // Display mode 2: the byte goes to the terminal as is.
    void write_raw(uint8_t byte);
    // From the first raw byte on the program draws the terminal itself (display mode 2):
    // ncurses then never repaints, not even after a resize or a shell.
    void start_raw_output() { raw_output_ = true; }

    // Hands the terminal over to a child program (shell mode) and takes it back (full redraw).
    void suspend();
    void resume();

    // Async-signal-safe: puts the terminal modes and screen back before a fatal signal ends
    // the process.
    static void emergency_restore();

private:
    void push_character(uint32_t character, KeyQueue& out);
    bool push_key(int code, KeyQueue& out);
    void take_capabilities();
    void define_extra_keys();
    void show_size_hint();
    void draw_cell(int row, int column, uint8_t character, uint8_t attribute);
    void choose_title(const char* type);
    void write_out(const char* bytes);

    bool open_ = false;
    bool raw_output_ = false;
    bool output_failed_ = false;  // a raw write met EIO
    int in_fd_ = -1;
    int out_fd_ = -1;
    void* screen_ = nullptr;    // SCREEN*
    void* out_file_ = nullptr;  // FILE*
    void* in_file_ = nullptr;
    TermCaps caps_;
    TerminalTitle title_;
    int rows_ = 0;
    int columns_ = 0;

    // What the terminal shows.
    bool shown_valid_ = false;
    bool blink_shown_ = true;
    bool enhanced_keys_ = false;  // F11 and F12 too (VIRURI_TERMINAL=ansi)  // what bit 7 of the
                                  // cells on the terminal means: blink
    bool hint_shown_ = false;
    bool status_shown_ = false;
    uint8_t shown_cells_[SCREEN_BYTES] = {};
    int shown_row_ = -1;
    int shown_col_ = -1;
    int shown_cursor_mode_ = -1;  // curs_set value

    // Key codes that ncurses gives for keys it learned from extended names or raw sequences.
    struct ExtraKey {
        int code;
        TermKey key;
    };
    static constexpr int MAX_EXTRA_KEYS = 48;
    ExtraKey extra_keys_[MAX_EXTRA_KEYS] = {};
    int extra_key_count_ = 0;
};

}  // namespace pc::linux_pc
