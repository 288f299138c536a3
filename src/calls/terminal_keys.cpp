// The keys of a BBS session.
#include "calls/terminal_keys.h"

namespace {

struct BbsKey {
    uint8_t scan_code;
    const char* sequence;
};

// clang-format off
constexpr BbsKey BBS_KEYS[] = {
    {72, "\x1B[A"},   {80, "\x1B[B"},   {77, "\x1B[C"},   {75, "\x1B[D"},   // Up Down Right Left
    {71, "\x1B[H"},   {79, "\x1B[K"},   {73, "\x1B[V"},   {81, "\x1B[U"},   // Home End PgUp PgDn
    {82, "\x1B[@"},   {83, "\x7F"},                                         // Insert Delete
    {59, "\x1BOP"},   {60, "\x1BOQ"},   {61, "\x1BOR"},   {62, "\x1BOS"},   // F1-F4
    {63, "\x1BOt"},   {64, "\x1B[17~"}, {65, "\x1B[18~"}, {66, "\x1B[19~"}, // F5-F8
    {67, "\x1B[20~"}, {68, "\x1B[21~"}, {133, "\x1B[23~"}, {134, "\x1B[24~"}, // F9-F12
    {15, "\x1B[Z"},                                                         // Shift-Tab
};

// The letter of each PC scan code of the letter keys (0: not a letter).
constexpr struct { uint8_t scan_code; char letter; } ALT_LETTERS[] = {
    {30, 'a'}, {48, 'b'}, {46, 'c'}, {32, 'd'}, {18, 'e'}, {33, 'f'}, {34, 'g'}, {35, 'h'},
    {23, 'i'}, {36, 'j'}, {37, 'k'}, {38, 'l'}, {50, 'm'}, {49, 'n'}, {24, 'o'}, {25, 'p'},
    {16, 'q'}, {19, 'r'}, {31, 's'}, {20, 't'}, {22, 'u'}, {47, 'v'}, {17, 'w'}, {45, 'x'},
    {21, 'y'}, {44, 'z'},
};
// clang-format on

}  // namespace

const char* bbs_key_sequence(uint8_t scan_code, char (&scratch)[3]) {
    for (const BbsKey& key : BBS_KEYS)
        if (key.scan_code == scan_code) return key.sequence;
    for (const auto& alt : ALT_LETTERS) {
        if (alt.scan_code != scan_code) continue;
        scratch[0] = '\x1B';
        scratch[1] = alt.letter;
        scratch[2] = '\0';
        return scratch;
    }
    return nullptr;
}
