// The installable configuration block: console, key and directory settings kept in the
// program's initialised data as one packed 1142-byte record that begins with a marker, so
// that the block can be found in the program file and altered there. The program reads it
// only through config(), a path the compiler cannot fold into constants, so a patched copy of
// the program really behaves differently. transfer_dir is also edited in memory by the send
// and receive screens.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct ConfigBlock {
    char marker[8];                 // 0x000
    char machine_description[44];   // 0x008
    uint8_t ext_key_prefix;         // 0x034
    uint8_t key_map[256];           // 0x035
    char label_accept[7];           // 0x135
    char label_quit[7];             // 0x13C
    char label_f3[7];               // 0x143
    char label_abort[10];           // 0x14A
    char label_enter[10];           // 0x154
    uint8_t display_mode;           // 0x15E
    char ansi_cursor_overwrite[5];  // 0x15F
    char ansi_cursor_insert[5];     // 0x164
    char ansi_cursor_off[5];        // 0x169
    char ansi_goto[16];             // 0x16E
    uint8_t ansi_row_first;         // 0x17E
    uint8_t ansi_row_offset;        // 0x17F
    uint8_t ansi_col_offset;        // 0x180
    char ansi_start[16];            // 0x181
    char ansi_end[16];              // 0x191
    char ansi_normal[10];           // 0x1A1
    char ansi_reverse[10];          // 0x1AB
    char ansi_bright[10];           // 0x1B5
    char ansi_clear_screen[6];      // 0x1BF
    char ansi_clear_eol[4];         // 0x1C5
    uint8_t colour_pairs[8];        // 0x1C9
    uint8_t printer_codes[325];     // 0x1D1
    char box_characters[5];         // 0x316
    uint8_t immediate_accept;       // 0x31B
    uint8_t option_bytes[17];       // 0x31C
    char start_dir[50];             // 0x32D
    char transfer_dir[50];          // 0x35F
    char settings_dir[50];          // 0x391
    uint8_t reserved[179];          // 0x3C3
};
#pragma pack(pop)
static_assert(sizeof(ConfigBlock) == 1142, "the configuration block is patched by offset");

// The block the program runs with.
ConfigBlock& config();
void reset_config_block();  // the block as the program file holds it, for a new run

// A text field of the block as a bounded string: the field's bytes up to its first NUL, or
// the whole field when a patch left no NUL in it. Copies into out (size >= field size + 1).
template <unsigned N>
inline const char* config_text(const char (&field)[N], char (&out)[N + 1]) {
    unsigned i = 0;
    for (; i < N && field[i] != '\0'; ++i) out[i] = field[i];
    out[i] = '\0';
    return out;
}
