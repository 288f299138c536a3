// Keyboard scripts for the headless machine: the raw bytes that give each of the program's key
// codes through the key map as delivered (an ordinary byte, or 0 then a scan code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/keys.h"
#include "platform/headless/headless.h"

namespace key_script {

struct KeyStroke {
    int code;
    bool extended;
    uint8_t byte;  // raw byte, or the scan code of an extended key
};

// clang-format off
inline constexpr KeyStroke KEY_STROKES[] = {
    {KEY_ENTER, false, 13},       {KEY_PREV_FIELD, false, 16},  {KEY_UNDO, false, 27},
    {KEY_HOME, true, 71},         {KEY_END, true, 79},          {KEY_FIRST_FIELD, true, 119},
    {KEY_LAST_FIELD, true, 117},  {KEY_UP, true, 72},           {KEY_DOWN, true, 80},
    {KEY_PGUP, true, 73},         {KEY_PGDN, true, 81},         {KEY_INSERT, true, 82},
    {KEY_DELETE, true, 83},       {KEY_BACKSPACE, false, 8},    {KEY_LEFT, true, 75},
    {KEY_RIGHT, true, 77},        {KEY_DELETE_WORD, true, 65},  {KEY_CLEAR_TO_END, true, 68},
    {KEY_WORD_RIGHT, true, 116},  {KEY_WORD_LEFT, true, 115},   {KEY_F4, true, 62},
    {KEY_F3, true, 61},           {KEY_QUIT, true, 60},         {KEY_ACCEPT, true, 59},
    {KEY_RUBOUT, false, 127},     {KEY_SHIFT, false, 4},        {KEY_ABORT, false, 3},
    {KEY_ALT_L, true, 38},        {KEY_CTRL_N, false, 14},
};
// clang-format on

// Raw bytes for one key code: printable codes stand for themselves.
inline std::string stroke(int code) {
    if (code >= 32 && code <= 126) return std::string(1, static_cast<char>(code));
    for (const KeyStroke& k : KEY_STROKES)
        if (k.code == code)
            return k.extended ? headless::extended(k.byte)
                              : std::string(1, static_cast<char>(k.byte));
    return {};
}

// Raw bytes for a run of key codes.
inline std::string strokes(const std::vector<int>& codes) {
    std::string bytes;
    for (int code : codes) bytes += stroke(code);
    return bytes;
}

}  // namespace key_script
