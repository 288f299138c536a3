// The keys of a BBS session: what the keyboard's keys without a character send to the far end
// in the ANSI-BBS convention that BBS software reads (the cursor keys as ESC [ A to D, Home
// ESC [ H, End ESC [ K, PgUp ESC [ V, PgDn ESC [ U, Insert ESC [ @, Delete DEL, the function
// keys, Alt with a letter as ESC and the letter), and which of them the terminal keeps for
// itself (Alt-B, the scrollback).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t SCAN_ALT_B = 48;  // the scrollback key, kept by the terminal

// The bytes a key that comes as 0 and `scan_code` sends, or nullptr for a key that sends
// nothing. Alt with a letter sends ESC and the lower-case letter, from `scratch` (3 bytes).
const char* bbs_key_sequence(uint8_t scan_code, char (&scratch)[3]);
