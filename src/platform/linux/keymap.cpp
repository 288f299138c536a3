// The key tables of the Linux machine's keyboard.
#include "platform/linux/keymap.h"

#include <array>

#include "platform/cp437.h"

namespace pc::linux_pc {

namespace {

struct KeyEntry {
    TermKey key;
    uint8_t scan_code;  // after 0; 0: the key is the plain byte below
    int byte;           // the plain byte, or -1
};

// Every TermKey, in enum order.
constexpr std::array<KeyEntry, 27> KEY_TABLE = {{
    {TermKey::F1, 59, -1},        {TermKey::F2, 60, -1},       {TermKey::F3, 61, -1},
    {TermKey::F4, 62, -1},        {TermKey::F5, 63, -1},       {TermKey::F6, 64, -1},
    {TermKey::F7, 65, -1},        {TermKey::F8, 66, -1},       {TermKey::F9, 67, -1},
    {TermKey::F10, 68, -1},       {TermKey::Up, 72, -1},       {TermKey::Down, 80, -1},
    {TermKey::Left, 75, -1},      {TermKey::Right, 77, -1},    {TermKey::Home, 71, -1},
    {TermKey::End, 79, -1},       {TermKey::PageUp, 73, -1},   {TermKey::PageDown, 81, -1},
    {TermKey::Insert, 82, -1},    {TermKey::Delete, 83, -1},   {TermKey::ShiftTab, 15, -1},
    {TermKey::CtrlHome, 119, -1}, {TermKey::CtrlEnd, 117, -1}, {TermKey::CtrlLeft, 115, -1},
    {TermKey::CtrlRight, 116, -1}, {TermKey::Backspace, 0, 8}, {TermKey::Enter, 0, 13},
}};

constexpr bool table_in_enum_order() {
    for (size_t i = 0; i < KEY_TABLE.size(); ++i) {
        if (static_cast<size_t>(KEY_TABLE[i].key) != i) return false;
    }
    return true;
}
static_assert(table_in_enum_order(), "KEY_TABLE must list every TermKey in enum order");

// The PC scan codes of the letters A to Z (the keys' places on the keyboard).
constexpr std::array<uint8_t, 26> LETTER_SCAN_CODES = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

}  // namespace

uint8_t key_scan_code(TermKey key) { return KEY_TABLE[static_cast<size_t>(key)].scan_code; }

int key_byte(TermKey key) { return KEY_TABLE[static_cast<size_t>(key)].byte; }

uint8_t alt_letter_scan_code(char32_t letter) {
    if (letter >= U'a' && letter <= U'z') return LETTER_SCAN_CODES[letter - U'a'];
    if (letter >= U'A' && letter <= U'Z') return LETTER_SCAN_CODES[letter - U'A'];
    return 0;
}

int character_byte(char32_t character, bool utf8) {
    if (character == 0x7F) return 8;  // the terminal's Backspace
    if (character < 0x80) return static_cast<int>(character);
    if (!utf8) return character <= 0xFF ? static_cast<int>(character) : -1;
    return unicode_to_cp437(character);
}

bool KeyQueue::push(uint8_t byte) {
    if (count_ == CAPACITY) return false;
    bytes_[(head_ + count_) % CAPACITY] = byte;
    ++count_;
    return true;
}

int KeyQueue::pop() {
    if (count_ == 0) return -1;
    uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % CAPACITY;
    --count_;
    return byte;
}

}  // namespace pc::linux_pc
