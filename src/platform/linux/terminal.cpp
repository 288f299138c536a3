// The terminal through ncursesw. The only file that includes ncurses.
#include "platform/linux/terminal.h"

#include <curses.h>
#include <term.h>
// term.h names every capability as a macro; these two are names of this file's own.
#undef bell
#undef cursor_visible
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc::linux_pc {

namespace {

constexpr int ESC = 27;
// Size of the buffer for the size hint; snprintf cuts the text should it ever be longer.
constexpr int HINT_COLUMNS = 96;

// Codes for keys defined here, clear of ncurses' own.
constexpr int FIRST_OWN_KEY_CODE = 0x2000;

// The standard ncurses key codes and the keys they are (the keypad's corners as the keys
// printed on them).
struct StandardKey {
    int code;
    TermKey key;
};
// clang-format off
const StandardKey STANDARD_KEYS[] = {
    {KEY_UP, TermKey::Up},         {KEY_DOWN, TermKey::Down},      {KEY_LEFT, TermKey::Left},
    {KEY_RIGHT, TermKey::Right},   {KEY_HOME, TermKey::Home},      {KEY_A1, TermKey::Home},
    {KEY_END, TermKey::End},       {KEY_C1, TermKey::End},         {KEY_PPAGE, TermKey::PageUp},
    {KEY_A3, TermKey::PageUp},     {KEY_NPAGE, TermKey::PageDown}, {KEY_C3, TermKey::PageDown},
    {KEY_IC, TermKey::Insert},     {KEY_DC, TermKey::Delete},      {KEY_BTAB, TermKey::ShiftTab},
    {KEY_BACKSPACE, TermKey::Backspace},                           {KEY_ENTER, TermKey::Enter},
};
// clang-format on

// F11 and F12 come only with `enhanced` (a BBS session): the PC's DOS key input has none.
bool standard_key(int code, TermKey* key, bool enhanced) {
    // Relies on F1 to F10 being consecutive in TermKey, as they are in ncurses: KEY_F(5) gives F1
    // plus 4, which is F5. When no key matches, the function returns false and leaves *key unset,
    // so callers must look at the result first.
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        *key = static_cast<TermKey>(static_cast<int>(TermKey::F1) + (code - KEY_F(1)));
        return true;
    }
    if (enhanced && (code == KEY_F(11) || code == KEY_F(12))) {
        *key = code == KEY_F(11) ? TermKey::F11 : TermKey::F12;
        return true;
    }
    for (const StandardKey& k : STANDARD_KEYS) {
        if (k.code == code) {
            *key = k.key;
            return true;
        }
    }
    return false;
}

// What a fatal signal needs to give the terminal back, captured when it was opened.
struct EmergencyState {
    // Tells whether the other fields can be used. Terminal::open clears it before filling them and
    // sets it last, so a signal arriving halfway finds nothing to restore instead of half a state.
    // Its type is the one that may be shared with a signal handler.
    volatile sig_atomic_t valid = 0;
    // The caller's own descriptors, not the duplicates that ncurses writes through.
    int in_fd = -1;
    int out_fd = -1;
    struct termios modes {};
    char leave[128] = {};  // leave the full-screen mode, cursor normal, attributes off
    size_t leave_length = 0;
};
EmergencyState emergency;

// A string capability of the current terminal, nullptr where it has none.
const char* string_capability(const char* name) {
    // tigetstr answers null for a missing capability and -1 cast to a pointer for a name that is
    // not a string capability. Both become nullptr here, so that callers have one case to test.
    const char* value = tigetstr(const_cast<char*>(name));
    return value == nullptr || value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

void append_bytes(const char* value) {
    size_t length = std::strlen(value);
    // A sequence goes in whole or not at all: half an escape sequence would garble the terminal it
    // is meant to restore.
    if (emergency.leave_length + length >= sizeof emergency.leave) return;
    std::memcpy(emergency.leave + emergency.leave_length, value, length);
    emergency.leave_length += length;
}

void append_capability(const char* name) {
    if (const char* value = string_capability(name)) append_bytes(value);
}

}  // namespace

Terminal::~Terminal() { close(); }

// Runs its tests without starting ncurses, so a refusal leaves the screen as it was. `reason` is
// written only when the result is false.
bool Terminal::usable(int in_fd, int out_fd, char* reason, size_t size) {
    if (!isatty(in_fd)) {
        std::snprintf(reason, size, "standard input is not a terminal");
        return false;
    }
    if (!isatty(out_fd)) {
        std::snprintf(reason, size, "standard output is not a terminal");
        return false;
    }
    const char* type = std::getenv("TERM");
    if (type == nullptr || type[0] == '\0') {
        std::snprintf(reason, size, "TERM is not set");
        return false;
    }
    // A terminal description of our own, so that nothing of ncurses' current one changes.
    TERMINAL* previous = cur_term;
    int error = 0;
    // With a place for the error code, setupterm returns on failure; with a null pointer it would
    // print a message and end the process.
    if (setupterm(type, out_fd, &error) != OK) {
        set_curterm(previous);
        std::snprintf(reason, size, "TERM=%.64s is not a terminal type this system knows", type);
        return false;
    }
    const char* address = tigetstr(const_cast<char*>("cup"));
    // Only this yes or no is kept, because the string belongs to the description that is freed
    // below.
    bool addressing = address != nullptr && address != reinterpret_cast<const char*>(-1);
    // set_curterm returns the description it replaces, which is the one just loaded. The previous
    // one has to be current again before that one is deleted.
    TERMINAL* checked = set_curterm(previous);
    del_curterm(checked);
    if (!addressing) {
        std::snprintf(reason, size, "TERM=%.64s cannot place the cursor", type);
        return false;
    }
    return true;
}

// The locale's character set and the colours the terminal has, with a colour pair for every
// PC attribute it can show.
void Terminal::take_capabilities() {
    // The answer follows the locale set by setlocale; without that call the program is in the "C"
    // locale.
    const char* codeset = nl_langinfo(CODESET);
    caps_.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    caps_.colour = false;
    caps_.colours = 8;
    // The order matters: COLORS and COLOR_PAIRS have their values only after start_color. Eight
    // foregrounds on eight backgrounds need 64 pairs; with less the terminal is treated as having
    // no colour.
    if (!has_colors() || start_color() != OK || COLORS < 8 || COLOR_PAIRS < 64) return;
    caps_.colour = true;
    // Sixteen foregrounds on eight backgrounds take 128 pairs, and sixteen on sixteen take 256. A
    // terminal with 16 colours but only 64 pairs therefore stays at 8.
    caps_.colours = (COLORS >= 16 && COLOR_PAIRS >= 128) ? 16 : 8;
    caps_.bright_backgrounds = COLORS >= 16 && COLOR_PAIRS >= 256;
    // Fixes pair 0 as white on black. init_pair cannot be used for pair 0, which is why the loop
    // below leaves it out.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    const int backgrounds = caps_.bright_backgrounds ? 16 : 8;
    for (int fg = 0; fg < caps_.colours; ++fg) {
        for (int bg = 0; bg < backgrounds; ++bg) {
            int pair = colour_pair(static_cast<uint8_t>(fg), static_cast<uint8_t>(bg));
            if (pair != 0)
                init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
        }
    }
}

// Returns true at once when already open. On failure nothing stays open: the streams and
// duplicates made on the way are closed again. The caller's descriptors are left open in either
// case.
bool Terminal::open(int in_fd, int out_fd, const char* type) {
    if (open_) return true;
    const char* session = std::getenv("VIRURI_TERMINAL");
    enhanced_keys_ = session != nullptr && std::strcmp(session, "ansi") == 0;
    in_fd_ = in_fd;
    out_fd_ = out_fd;

    struct termios modes {};
    // Must come before newterm, which changes the modes: these are what a fatal signal puts back.
    bool have_modes = tcgetattr(in_fd, &modes) == 0;

    // ncurses gets duplicates, so that the fclose calls in close() do not shut the caller's
    // standard input and output. Asking for 3 or higher keeps them off the three standard numbers.
    int out_copy = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
    int in_copy = fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
    FILE* out_file = out_copy >= 0 ? fdopen(out_copy, "w") : nullptr;
    FILE* in_file = in_copy >= 0 ? fdopen(in_copy, "r") : nullptr;
    if (out_file == nullptr || in_file == nullptr) {
        // A stream owns its descriptor, so fclose is enough where fdopen worked. The plain ::close
        // is for a duplicate that got no stream.
        if (out_file)
            fclose(out_file);
        else if (out_copy >= 0)
            ::close(out_copy);
        if (in_file)
            fclose(in_file);
        else if (in_copy >= 0)
            ::close(in_copy);
        return false;
    }
    // newterm reports a failure by returning null, where initscr would end the program.
    SCREEN* screen = newterm(type, out_file, in_file);
    if (screen == nullptr) {
        fclose(out_file);
        fclose(in_file);
        return false;
    }
    set_term(screen);
    screen_ = screen;
    out_file_ = out_file;
    in_file_ = in_file;
    open_ = true;

    // In raw mode Ctrl-C and Ctrl-Z arrive as characters instead of raising signals. nonl keeps
    // Enter a carriage return, and nodelay makes read() return at once when no key waits.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // Milliseconds that ncurses waits after an Esc byte for the rest of a key's sequence; a lone
    // Esc is held back that long.
    set_escdelay(25);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);

    take_capabilities();
    define_extra_keys();
    rows_ = LINES;
    columns_ = COLS;

    emergency.valid = 0;
    emergency.in_fd = in_fd;
    emergency.out_fd = out_fd;
    emergency.leave_length = 0;
    append_capability("sgr0");
    append_capability("cnorm");
    append_capability("rmcup");
    // Has to come before the next line, as the bytes that give the title back depend on the way
    // chosen here.
    choose_title(type);
    append_bytes(title_.closing());
    // Without the original modes `valid` stays 0, and emergency_restore does nothing.
    if (have_modes) {
        emergency.modes = modes;
        emergency.valid = 1;
    }

    invalidate();
    // Clear the screen now, before the program draws: the first key read would otherwise
    // repaint over bytes that display mode 2 has already sent.
    wrefresh(stdscr);
    return true;
}

void Terminal::close() {
    if (!open_) return;
    // Cleared first, so that a signal arriving during the orderly close does not restore the
    // terminal a second time.
    emergency.valid = 0;
    set_term(static_cast<SCREEN*>(screen_));
    endwin();
    write_out(title_.closing());
    // The screen goes before the streams it reads and writes through.
    delscreen(static_cast<SCREEN*>(screen_));
    fclose(static_cast<FILE*>(out_file_));
    fclose(static_cast<FILE*>(in_file_));
    screen_ = out_file_ = in_file_ = nullptr;
    open_ = false;
}

// Meant for a signal handler: it uses only what open() stored and calls only write and tcsetattr,
// which are allowed there. It leaves ncurses and this object as they are, so the process is
// expected to end afterwards. A second call does nothing.
void Terminal::emergency_restore() {
    if (!emergency.valid) return;
    emergency.valid = 0;
    if (emergency.leave_length > 0) {
        ssize_t ignored = ::write(emergency.out_fd, emergency.leave, emergency.leave_length);
        (void)ignored;
    }
    // TCSANOW does not wait for pending output, which might never drain on a stalled terminal.
    tcsetattr(emergency.in_fd, TCSANOW, &emergency.modes);
}

void Terminal::define_extra_keys() {
    extra_key_count_ = 0;
    auto remember = [this](int code, TermKey key) {
        TermKey standard;
        // Asked with `enhanced` on, so F11 and F12 are not recorded as extra keys. Otherwise
        // push_key would find them here even in a session that should not have them.
        if (standard_key(code, &standard, true)) return;
        for (int i = 0; i < extra_key_count_; ++i) {
            if (extra_keys_[i].code == code) return;
        }
        // The first key recorded for a code wins, and once the table is full further codes are
        // dropped; read() then reports such a key as Ignored.
        if (extra_key_count_ < MAX_EXTRA_KEYS) extra_keys_[extra_key_count_++] = {code, key};
    };
    for (const ExtendedKeyName& entry : extended_key_names()) {
        const char* value = tigetstr(const_cast<char*>(entry.name));
        if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
        int code = key_defined(value);
        if (code > 0) remember(code, entry.key);
    }
    int next_code = FIRST_OWN_KEY_CODE;
    for (const RawKeySequence& entry : raw_key_sequences()) {
        int code = key_defined(entry.sequence);
        // key_defined gives 0 for a free sequence, the code of one already bound, and -1 for one
        // that conflicts with a longer sequence. Only a free one is defined here. A number is used
        // up only on success: the first gets 0x2000, the next 0x2001.
        if (code == 0 && define_key(entry.sequence, next_code) == OK) code = next_code++;
        if (code > 0) remember(code, entry.key);
    }
}

// How the title is set, and the terminal's own title kept until the end.
void Terminal::choose_title(const char* type) {
    const char* setting = std::getenv("VIRURI_TITLE");
    // Only "0" turns the title off; unset and empty both leave it on.
    const bool enabled = setting == nullptr || std::strcmp(setting, "0") != 0;
    title_.choose(type != nullptr ? type : std::getenv("TERM"), string_capability("tsl"),
                  string_capability("fsl"), string_capability("dsl"), enabled);
    write_out(title_.opening());
}

bool Terminal::big_enough() const { return rows_ >= SCREEN_ROWS && columns_ >= SCREEN_COLS; }

// Forgets what is on the screen by giving the remembered state values that no real state has, such
// as -1 for the cursor. The next render then draws all cells, and clearok makes ncurses repaint
// instead of sending only the differences.
void Terminal::invalidate() {
    shown_valid_ = false;
    hint_shown_ = false;
    status_shown_ = false;
    shown_cursor_mode_ = -1;
    shown_row_ = shown_col_ = -1;
    if (open_ && !raw_output_) clearok(curscr, TRUE);
}

void Terminal::take_new_size() {
    if (!open_) return;
    struct winsize size {};
    // Asks the kernel, because the window-size signal is handled by the program and ncurses does
    // not hear of it. A size of zero, which some lines report, is ignored and the old size stays.
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    rows_ = LINES;
    columns_ = COLS;
    invalidate();
}

bool Terminal::out_of_date(const video::VideoState& state) const {
    if (!open_) return false;
    // A terminal that is too small needs drawing only until the hint stands there.
    if (!big_enough()) return !hint_shown_;
    if (!shown_valid_) return true;
    if (std::memcmp(shown_cells_, state.cells, SCREEN_BYTES) != 0) return true;
    // The numbers curs_set takes: 0 hidden, 1 normal, 2 very visible, used for the block cursor.
    // render() works them out in the same way, and the two must agree.
    int mode = video::cursor_visible() ? (video::cursor_is_block() ? 2 : 1) : 0;
    return mode != shown_cursor_mode_ || state.cursor_row != shown_row_ ||
           state.cursor_col != shown_col_;
}

void Terminal::show_size_hint() {
    char text[HINT_COLUMNS];
    std::snprintf(text, sizeof text, "VIRURI needs at least %dx%d; this terminal is %dx%d",
                  SCREEN_COLS, SCREEN_ROWS, columns_, rows_);
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    // At most columns_ characters are written, so the hint does not wrap on a narrow terminal.
    mvwaddnstr(stdscr, 0, 0, text, columns_);
    curs_set(0);
    shown_cursor_mode_ = 0;
    wrefresh(stdscr);
    hint_shown_ = true;
    // The hint has overwritten the cells, so they must all be drawn again once the terminal is big
    // enough.
    shown_valid_ = false;
}

// The status goes in the row below the PC's screen, so a terminal with exactly SCREEN_ROWS rows
// has none.
bool Terminal::has_status_row() const {
    return open_ && !raw_output_ && rows_ > SCREEN_ROWS && columns_ >= SCREEN_COLS;
}

void Terminal::render_status_row(const char* text) {
    if (!has_status_row()) return;
    char row[SCREEN_COLS + 1];
    size_t length = 0;
    for (; text[length] != '\0' && length < SCREEN_COLS; ++length) {
        unsigned char c = static_cast<unsigned char>(text[length]);
        row[length] = c < 32 || c >= 127 ? '?' : static_cast<char>(c);
    }
    // Padding to the full width wipes what a longer status left behind.
    for (size_t i = length; i < SCREEN_COLS; ++i) row[i] = ' ';
    row[SCREEN_COLS] = '\0';
    wattrset(stdscr, A_DIM);
    mvwaddnstr(stdscr, SCREEN_ROWS, 0, row, SCREEN_COLS);
    wattrset(stdscr, A_NORMAL);
    // Drawing the status moves the cursor, so it is put back where render() last left it. After
    // invalidate() that place is -1, and 0 is used until the next render.
    int cursor_row = shown_row_ >= 0 && shown_row_ < SCREEN_ROWS ? shown_row_ : 0;
    int cursor_col = shown_col_ >= 0 && shown_col_ < SCREEN_COLS ? shown_col_ : 0;
    wmove(stdscr, cursor_row, cursor_col);
    wrefresh(stdscr);
    status_shown_ = true;
}

void Terminal::draw_cell(int row, int column, uint8_t character, uint8_t attribute) {
    CellLook look = cell_look(character, attribute, caps_, blink_shown_);
    attr_t attrs = A_NORMAL;
    if (look.blink) attrs |= A_BLINK;
    if (look.bold) attrs |= A_BOLD;
    if (look.reverse) attrs |= A_REVERSE;
    if (look.underline) attrs |= A_UNDERLINE;
    short pair = caps_.colour ? static_cast<short>(colour_pair(look.fg, look.bg)) : 0;
    if (caps_.utf8) {
        wchar_t text[2] = {static_cast<wchar_t>(look.glyph), L'\0'};
        cchar_t cell;
        setcchar(&cell, text, attrs, pair, nullptr);
        mvwadd_wch(stdscr, row, column, &cell);
    } else {
        // The mask keeps the glyph to seven bits, so it cannot spill into the attribute bits that
        // share the same value.
        mvwaddch(stdscr, row, column,
                 static_cast<chtype>(look.glyph & 0x7F) | attrs | COLOR_PAIR(pair));
    }
}

void Terminal::render(const video::VideoState& state) {
    if (!open_) return;
    if (!big_enough()) {
        if (!hint_shown_) show_size_hint();
        return;
    }
    if (hint_shown_) {
        hint_shown_ = false;
        shown_valid_ = false;
        clearok(curscr, TRUE);
    }
    if (state.blink_enabled != blink_shown_) {  // every cell with bit 7 changes its look
        blink_shown_ = state.blink_enabled;
        shown_valid_ = false;
    }
    bool drawn = false;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLS; ++column) {
            // Two bytes a cell, the character and then its attribute. With 80 columns, row 2,
            // column 5 starts at (2 * 80 + 5) * 2 = 330.
            const int at = (row * SCREEN_COLS + column) * 2;
            // Cells that are already shown are skipped, unless shown_valid_ is false, in which
            // case the remembered ones mean nothing.
            if (shown_valid_ && shown_cells_[at] == state.cells[at] &&
                shown_cells_[at + 1] == state.cells[at + 1])
                continue;
            draw_cell(row, column, state.cells[at], state.cells[at + 1]);
            shown_cells_[at] = state.cells[at];
            shown_cells_[at + 1] = state.cells[at + 1];
            drawn = true;
        }
    }
    shown_valid_ = true;

    int mode = video::cursor_visible() ? (video::cursor_is_block() ? 2 : 1) : 0;
    if (mode != shown_cursor_mode_) {
        curs_set(mode);
        shown_cursor_mode_ = mode;
        drawn = true;
    }
    // Only the place given to ncurses is clamped. The unclamped position is what gets remembered
    // below; otherwise a cursor kept off the screen would look moved, and cause a refresh, on each
    // call.
    int row = state.cursor_row < SCREEN_ROWS ? state.cursor_row : SCREEN_ROWS - 1;
    int column = state.cursor_col < SCREEN_COLS ? state.cursor_col : SCREEN_COLS - 1;
    if (drawn || state.cursor_row != shown_row_ || state.cursor_col != shown_col_) {
        wmove(stdscr, row, column);
        wrefresh(stdscr);
        shown_row_ = state.cursor_row;
        shown_col_ = state.cursor_col;
    }
}

void Terminal::push_character(uint32_t character, KeyQueue& out) {
    int byte = character_byte(static_cast<char32_t>(character), caps_.utf8);
    // A negative result means that the character has no byte to stand for it, and it is dropped.
    if (byte >= 0) out.push(static_cast<uint8_t>(byte));
}

bool Terminal::push_key(int code, KeyQueue& out) {
    TermKey key;
    bool known = standard_key(code, &key, enhanced_keys_);
    for (int i = 0; !known && i < extra_key_count_; ++i) {
        if (extra_keys_[i].code == code) {
            key = extra_keys_[i].key;
            known = true;
        }
    }
    // Nothing has been queued at this point, and the caller reports the key as ignored.
    if (!known) return false;
    int byte = key_byte(key);
    if (byte >= 0)
        out.push(static_cast<uint8_t>(byte));
    else
        out.push_extended(key_scan_code(key));
    return true;
}

// Takes one key from ncurses, or two after an Esc, and queues what the PC would see. It does not
// wait for a key, so None also means that nothing was there.
Terminal::Input Terminal::read(KeyQueue& out) {
    if (!open_) return Input::None;
    wint_t character = 0;
    int kind = wget_wch(stdscr, &character);
    if (kind == ERR) return Input::None;
    if (kind == KEY_CODE_YES) {
        if (character == KEY_RESIZE) {
            // ncurses has already changed its own size when this code arrives, so only the copies
            // here need to follow.
            rows_ = LINES;
            columns_ = COLS;
            invalidate();
            return Input::Resized;
        }
        return push_key(static_cast<int>(character), out) ? Input::Key : Input::Ignored;
    }
    if (character != ESC) {
        push_character(character, out);
        return Input::Key;
    }
    // Esc: alone it is the PC's Esc; with a letter that came with it, Alt and the letter.
    wint_t next = 0;
    // This second read does not block either, so an Esc with nothing behind it goes through at
    // once.
    int next_kind = wget_wch(stdscr, &next);
    if (next_kind == OK) {
        uint8_t alt = alt_letter_scan_code(static_cast<char32_t>(next));
        if (alt != 0) {
            out.push_extended(alt);
            return Input::Key;
        }
    }
    // Not an Alt letter, so both keys are passed on in the order typed: Esc followed by "5" queues
    // 27 and then the 5.
    out.push(ESC);
    if (next_kind == OK)
        push_character(next, out);
    else if (next_kind == KEY_CODE_YES)
        push_key(static_cast<int>(next), out);
    return Input::Key;
}

void Terminal::bell() {
    if (open_) beep();
}

void Terminal::suspend() {
    if (!open_) return;
    // Stores the modes set up in open() for reset_prog_mode in resume(); it must come before
    // endwin, which puts the shell's modes back.
    def_prog_mode();
    endwin();
    write_out(title_.closing());  // the shell's own title meanwhile
}

void Terminal::resume() {
    if (!open_) return;
    reset_prog_mode();
    write_out(title_.opening());
    write_out(title_.again());
    // Another program may have written over the screen meanwhile, so nothing remembered about it
    // can be relied on.
    invalidate();
}

}  // namespace pc::linux_pc
