// The Linux machine's keyboard as the PC's: what a terminal delivers (characters, keys that
// ncurses names, Esc followed at once by a letter) becomes the raw bytes of DOS direct console
// input: a character byte, or 0 and then the PC scan code of a key without a character.
//
// This part knows nothing of ncurses: the terminal layer names the keys it recognises with
// TermKey, and everything here is plain tables, so the tests check them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pc::linux_pc {

// Keys without a character as the terminal layer recognises them.
enum class TermKey : uint8_t {
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    ShiftTab,
    CtrlHome,
    CtrlEnd,
    CtrlLeft,
    CtrlRight,
    Backspace,  // the terminal's Backspace key: the PC's byte 8
    Enter,      // the keypad's Enter: the PC's byte 13
    F11,        // the enhanced keyboard's, delivered in a BBS session only (Terminal)
    F12,
};

// The PC scan code delivered after 0 for a key, or 0 for a key that is a plain byte.
uint8_t key_scan_code(TermKey key);
// The byte a key that is a plain byte delivers (Backspace 8, Enter 13), or -1.
int key_byte(TermKey key);
// The scan code of Alt with the letter (either case), or 0 when it is not a letter.
uint8_t alt_letter_scan_code(char32_t letter);
// Keys that terminfo may name only by an extended capability, and what common terminals
// send for the keys whose sequences a terminal's description may lack: the terminal layer
// teaches both to ncurses when it opens.
struct ExtendedKeyName {
    TermKey key;
    const char* name;  // terminfo's capability name
};
struct RawKeySequence {
    TermKey key;
    const char* sequence;
};
std::span<const ExtendedKeyName> extended_key_names();
std::span<const RawKeySequence> raw_key_sequences();
// The byte for a character typed on the terminal: ASCII as is (DEL, the usual Backspace, is
// the PC's 8), other Unicode characters as their code page 437 byte; -1 when it has none.
// With utf8 false the terminal's bytes are taken as they come.
int character_byte(char32_t character, bool utf8);

// The keyboard's waiting bytes: a key the terminal delivered that takes two bytes (0, scan
// code) waits here for the second read. Small and bounded: a full queue drops what comes.
class KeyQueue {
public:
    bool empty() const { return count_ == 0; }
    bool push(uint8_t byte);
    int pop();  // the oldest byte, or -1
    void push_extended(uint8_t scan_code) {
        push(0);
        push(scan_code);
    }

private:
    static constexpr size_t CAPACITY = 8;
    uint8_t bytes_[CAPACITY] = {};
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace pc::linux_pc
