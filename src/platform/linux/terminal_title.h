// The terminal's title as a second place for the line status.
//
// A terminal window's title stays in sight when the screen has no row to spare below the
// 80x25 screen, so the line's state and the last result with its reason ("VIRURI COM1: NO
// CARRIER: 127.0.0.1:2400: Connection refused") are also shown there. How a title is set comes
// from the terminal description (tsl ... fsl) or, where it has none, from the terminal's family
// (xterm, tmux, screen and rxvt take OSC 2). The title the terminal had is kept on the xterm
// title stack (CSI 22;0t) when the terminal is taken and put back (CSI 23;0t) when it is given
// back; a terminal with a title but without that stack gets dsl at the end, where it has one.
// A terminal that has no title gets no bytes at all; VIRURI_TITLE=0 leaves the title alone.
//
// This class only composes the bytes; the terminal writes them. It includes no ncurses.
#pragma once

#include <cstddef>

namespace pc::linux_pc {

class TerminalTitle {
public:
    static constexpr size_t TITLE_LIMIT = 80;  // characters of a title, the rest cut
    static constexpr size_t BYTES_SIZE = 192;  // room for any sequence composed here

    // Chooses how the title is set: `type` is TERM; tsl, fsl and dsl are the description's
    // strings (nullptr where it has none); `enabled` is false for VIRURI_TITLE=0.
    void choose(const char* type, const char* tsl, const char* fsl, const char* dsl, bool enabled);
    bool available() const { return available_; }

    // The bytes that keep the terminal's own title (empty when there is nothing to do).
    const char* opening() const { return available_ && stack_ ? SAVE : ""; }
    // The bytes that give the terminal its own title back.
    const char* closing() const;
    // The bytes that show `text` as the title: control characters and non-ASCII bytes as "?",
    // cut to TITLE_LIMIT; empty when the title cannot be set, `text` is empty (the terminal's
    // own title stays until there is something to tell) or the title already shows it.
    const char* show(const char* text);
    // The bytes that show the last title again (after a program had the terminal).
    const char* again();

private:
    static constexpr const char* SAVE = "\x1b[22;0t";
    static constexpr const char* RESTORE = "\x1b[23;0t";

    bool available_ = false;
    bool stack_ = false;
    char start_[32] = {};
    char end_[16] = {};
    char disable_[32] = {};
    char shown_[TITLE_LIMIT + 1] = {};
    bool shown_valid_ = false;
    char bytes_[BYTES_SIZE] = {};
};

}  // namespace pc::linux_pc
