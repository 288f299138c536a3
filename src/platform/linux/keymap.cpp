// The key tables of the Linux machine's keyboard.
#include "platform/linux/keymap.h"

#include <array>

#include "platform/pc/cp437.h"

namespace pc::linux_pc {

namespace {

// One row of KEY_TABLE. Each row uses just one of its two delivery fields: a key with a scan code
// has byte -1, while Backspace and Enter have scan code 0 and carry 8 and 13 as their byte.
struct KeyEntry {
    TermKey key;
    uint8_t scan_code;  // after 0; 0: the key is the plain byte below
    int byte;           // the plain byte, or -1
};

// Every TermKey, in enum order.
constexpr std::array<KeyEntry, 29> KEY_TABLE = {{
    {TermKey::F1, 59, -1},         {TermKey::F2, 60, -1},       {TermKey::F3, 61, -1},
    {TermKey::F4, 62, -1},         {TermKey::F5, 63, -1},       {TermKey::F6, 64, -1},
    {TermKey::F7, 65, -1},         {TermKey::F8, 66, -1},       {TermKey::F9, 67, -1},
    {TermKey::F10, 68, -1},        {TermKey::Up, 72, -1},       {TermKey::Down, 80, -1},
    {TermKey::Left, 75, -1},       {TermKey::Right, 77, -1},    {TermKey::Home, 71, -1},
    {TermKey::End, 79, -1},        {TermKey::PageUp, 73, -1},   {TermKey::PageDown, 81, -1},
    {TermKey::Insert, 82, -1},     {TermKey::Delete, 83, -1},   {TermKey::ShiftTab, 15, -1},
    {TermKey::CtrlHome, 119, -1},  {TermKey::CtrlEnd, 117, -1}, {TermKey::CtrlLeft, 115, -1},
    {TermKey::CtrlRight, 116, -1}, {TermKey::Backspace, 0, 8},  {TermKey::Enter, 0, 13},
    {TermKey::F11, 133, -1},       {TermKey::F12, 134, -1},
}};

// The lookups below index the table by enum value and don't compare the key, so a misplaced row
// would quietly deliver another key's code. This compares each row's position with its key: Up has
// enum value 10, so it must stand in row 10.
constexpr bool table_in_enum_order() {
    for (size_t i = 0; i < KEY_TABLE.size(); ++i) {
        if (static_cast<size_t>(KEY_TABLE[i].key) != i) return false;
    }
    return true;
}
// Makes a misplaced row a build error. A row left out is caught too: the fixed array size fills
// the gap at the end with zeros, and key 0 is F1, which fits row 0 alone. Raise the array size
// together with any new row.
static_assert(table_in_enum_order(), "KEY_TABLE must list every TermKey in enum order");

// The PC scan codes of the letters A to Z (the keys' places on the keyboard).
constexpr std::array<uint8_t, 26> LETTER_SCAN_CODES = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

// Keys that terminfo may name only by an extended capability.
constexpr ExtendedKeyName EXTENDED_NAMES[] = {
    {TermKey::CtrlLeft, "kLFT5"},
    {TermKey::CtrlRight, "kRIT5"},
    {TermKey::CtrlHome, "kHOM5"},
    {TermKey::CtrlEnd, "kEND5"},
};

// What common terminals (xterm, tmux, rxvt, the Linux console) send, for the keys whose
// sequences the terminal's description may lack.
// clang-format off
constexpr RawKeySequence RAW_SEQUENCES[] = {
    {TermKey::CtrlLeft, "\033[1;5D"},  {TermKey::CtrlLeft, "\033[5D"},
    {TermKey::CtrlLeft, "\033Od"},     {TermKey::CtrlRight, "\033[1;5C"},
    {TermKey::CtrlRight, "\033[5C"},   {TermKey::CtrlRight, "\033Oc"},
    {TermKey::CtrlHome, "\033[1;5H"},  {TermKey::CtrlHome, "\033[7^"},
    {TermKey::CtrlHome, "\033[1;5~"},  {TermKey::CtrlEnd, "\033[1;5F"},
    {TermKey::CtrlEnd, "\033[8^"},     {TermKey::CtrlEnd, "\033[4;5~"},
    {TermKey::Home, "\033[1~"},        {TermKey::Home, "\033[7~"},
    {TermKey::Home, "\033[H"},         {TermKey::Home, "\033OH"},
    {TermKey::End, "\033[4~"},         {TermKey::End, "\033[8~"},
    {TermKey::End, "\033[F"},          {TermKey::End, "\033OF"},
    {TermKey::Up, "\033[A"},           {TermKey::Up, "\033OA"},
    {TermKey::Down, "\033[B"},         {TermKey::Down, "\033OB"},
    {TermKey::Right, "\033[C"},        {TermKey::Right, "\033OC"},
    {TermKey::Left, "\033[D"},         {TermKey::Left, "\033OD"},
    {TermKey::Insert, "\033[2~"},      {TermKey::Delete, "\033[3~"},
    {TermKey::PageUp, "\033[5~"},      {TermKey::PageDown, "\033[6~"},
    {TermKey::ShiftTab, "\033[Z"},     {TermKey::F1, "\033OP"},
    {TermKey::F2, "\033OQ"},           {TermKey::F3, "\033OR"},
    {TermKey::F4, "\033OS"},           {TermKey::F1, "\033[11~"},
    {TermKey::F2, "\033[12~"},         {TermKey::F3, "\033[13~"},
    {TermKey::F4, "\033[14~"},         {TermKey::F5, "\033[15~"},
    {TermKey::F6, "\033[17~"},         {TermKey::F7, "\033[18~"},
    {TermKey::F8, "\033[19~"},         {TermKey::F9, "\033[20~"},
    {TermKey::F10, "\033[21~"},
};
// clang-format on

}  // namespace

// The index has no range check, so key must be a real enumerator.
uint8_t key_scan_code(TermKey key) { return KEY_TABLE[static_cast<size_t>(key)].scan_code; }

int key_byte(TermKey key) { return KEY_TABLE[static_cast<size_t>(key)].byte; }

// Both cases share one table, since the scan code belongs to the key's place: 'c' and 'C' both
// give index 2, hence 46. No letter has scan code 0, so 0 can mean "not a letter".
uint8_t alt_letter_scan_code(char32_t letter) {
    if (letter >= U'a' && letter <= U'z') return LETTER_SCAN_CODES[letter - U'a'];
    if (letter >= U'A' && letter <= U'Z') return LETTER_SCAN_CODES[letter - U'A'];
    return 0;
}

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const ExtendedKeyName> extended_key_names() { return EXTENDED_NAMES; }

// A key may have several rows, such as CtrlLeft with three sequences, so a caller must go through
// them all.
std::span<const RawKeySequence> raw_key_sequences() { return RAW_SEQUENCES; }

int character_byte(char32_t character, bool utf8) {
    // Must come before the ASCII test, which would otherwise pass 0x7F through as 127.
    if (character == 0x7F) return 8;  // the terminal's Backspace
    if (character < 0x80) return static_cast<int>(character);
    // Without UTF-8 the value is already a byte: 0xE9 gives 233, and anything above 0xFF cannot be
    // one.
    if (!utf8) return character <= 0xFF ? static_cast<int>(character) : -1;
    return unicode_to_cp437(character);
}

// The waiting bytes are the count_ places from head_ on, wrapping at CAPACITY. A full queue
// returns false and keeps the older bytes untouched.
bool KeyQueue::push(uint8_t byte) {
    if (count_ == CAPACITY) return false;
    // With head_ 6 and count_ 3, places 6, 7 and 0 are taken and the new byte goes to (6 + 3) % 8
    // = 1.
    bytes_[(head_ + count_) % CAPACITY] = byte;
    ++count_;
    return true;
}

// Returns int so that -1 for an empty queue stays distinct from byte 0, which announces a scan
// code.
int KeyQueue::pop() {
    if (count_ == 0) return -1;
    uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % CAPACITY;
    --count_;
    return byte;
}

}  // namespace pc::linux_pc
