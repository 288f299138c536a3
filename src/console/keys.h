// The program's key codes: what con_getkey delivers after translation through KEY_MAP.
// 32 to 126 are the printable characters themselves; 0 is a key without a function.
#pragma once

// Gives editing and command keys distinct numbers from 128 up, clear of the printable range, so a
// single int can carry either typed text or a command.
constexpr int KEY_ENTER = 128;
constexpr int KEY_PREV_FIELD = 129;
constexpr int KEY_UNDO = 130;
constexpr int KEY_HOME = 131;
constexpr int KEY_END = 132;
// The numbering has gaps, here 133 and 134, so a range test or a table indexed by code must allow
// for unnamed values.
constexpr int KEY_FIRST_FIELD = 135;
constexpr int KEY_LAST_FIELD = 136;
constexpr int KEY_UP = 137;
constexpr int KEY_DOWN = 138;
constexpr int KEY_PGUP = 139;
constexpr int KEY_PGDN = 140;
constexpr int KEY_INSERT = 141;
constexpr int KEY_DELETE = 142;
constexpr int KEY_BACKSPACE = 143;
constexpr int KEY_LEFT = 144;
constexpr int KEY_RIGHT = 145;
constexpr int KEY_LEFT8 = 146;
constexpr int KEY_RIGHT8 = 147;
constexpr int KEY_DELETE_WORD = 150;
constexpr int KEY_CLEAR_TO_END = 151;
constexpr int KEY_WORD_RIGHT = 152;
constexpr int KEY_WORD_LEFT = 153;
constexpr int KEY_F4 = 155;
constexpr int KEY_F3 = 156;
constexpr int KEY_ALT_L = 157;
constexpr int KEY_ALT_R = 159;
constexpr int KEY_ALT_M = 160;
constexpr int KEY_ALT_C = 161;
constexpr int KEY_ALT_D = 162;
constexpr int KEY_QUIT = 163;
constexpr int KEY_ACCEPT = 164;
constexpr int KEY_ALT_H = 166;
// Separate from KEY_BACKSPACE (143): a case for one does not catch the other.
constexpr int KEY_RUBOUT = 167;
constexpr int KEY_SHIFT = 168;
constexpr int KEY_CTRL_N = 169;
// The highest code still fits an unsigned byte; held in a signed 8-bit char it becomes 172 - 256 =
// -84 and matches no constant here.
constexpr int KEY_ABORT = 172;
