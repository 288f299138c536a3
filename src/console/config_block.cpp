// The installable configuration block as delivered. The whole block is built by one constant
// expression, so it lands in initialised data as one contiguous run of 1142 bytes, exactly as
// laid out in ConfigBlock, beginning with the marker; nothing else in the program spells the
// marker, so it occurs once in the program file. The program reads the block only through
// config(), which goes through a volatile pointer: the compiler cannot fold the delivered
// values into the code, and a patched program file really behaves differently.
#include "console/config_block.h"

#include <cstddef>

#include "console/keys.h"

namespace {

constexpr char ESC = 27;

// Key translations as delivered besides the printable characters 32-126, which stand for
// themselves. Raw bytes of ordinary keys index the map directly, extended keys by 128 plus
// their scan code. Everything not listed translates to 0, a key without a function.
struct KeyTranslation {
    int index;
    int code;
};
constexpr int EXT = 128;
// clang-format off
constexpr KeyTranslation KEY_TRANSLATIONS[] = {
    {13, KEY_ENTER},            // Enter, Ctrl-M
    {16, KEY_PREV_FIELD},       // Ctrl-P
    {27, KEY_UNDO},             // Esc
    {EXT + 71, KEY_HOME},
    {EXT + 79, KEY_END},
    {EXT + 119, KEY_FIRST_FIELD},  // Ctrl-Home
    {EXT + 117, KEY_LAST_FIELD},   // Ctrl-End
    {EXT + 72, KEY_UP},
    {9, KEY_UP},                // Tab, Ctrl-I
    {EXT + 80, KEY_DOWN},
    {11, KEY_DOWN},             // Ctrl-K
    {EXT + 73, KEY_PGUP},
    {EXT + 81, KEY_PGDN},
    {EXT + 82, KEY_INSERT},
    {EXT + 83, KEY_DELETE},
    {8, KEY_BACKSPACE},         // Backspace, Ctrl-H
    {EXT + 75, KEY_LEFT},
    {10, KEY_LEFT},             // Ctrl-J, Ctrl-Enter
    {EXT + 77, KEY_RIGHT},
    {12, KEY_RIGHT},            // Ctrl-L
    {EXT + 65, KEY_DELETE_WORD},   // F7
    {EXT + 68, KEY_CLEAR_TO_END},  // F10
    {EXT + 116, KEY_WORD_RIGHT},   // Ctrl-Right
    {23, KEY_WORD_RIGHT},       // Ctrl-W
    {EXT + 115, KEY_WORD_LEFT},    // Ctrl-Left
    {EXT + 15, KEY_WORD_LEFT},     // Shift-Tab
    {EXT + 62, KEY_F4},
    {EXT + 61, KEY_F3},
    {EXT + 38, KEY_ALT_L},
    {EXT + 19, KEY_ALT_R},
    {EXT + 50, KEY_ALT_M},
    {EXT + 46, KEY_ALT_C},
    {EXT + 32, KEY_ALT_D},
    {EXT + 60, KEY_QUIT},       // F2
    {17, KEY_QUIT},             // Ctrl-Q
    {EXT + 59, KEY_ACCEPT},     // F1
    {19, KEY_ACCEPT},           // Ctrl-S
    {EXT + 35, KEY_ALT_H},
    {127, KEY_RUBOUT},          // character 127, Ctrl-Backspace
    {4, KEY_SHIFT},             // Ctrl-D
    {EXT + 66, KEY_SHIFT},      // F8
    {14, KEY_CTRL_N},
    {3, KEY_ABORT},             // Ctrl-C
};
// clang-format on

// The printer control strings, at their offsets within the block.
struct PrinterCode {
    size_t offset;
    char bytes[3];
};
// clang-format off
constexpr PrinterCode PRINTER_CODES[] = {
    {534, {15}}, {552, {18}}, {570, {ESC, 'M'}}, {588, {ESC, 'P'}}, {606, {ESC, 'E'}},
    {624, {ESC, 'F'}},
};
// clang-format on

constexpr uint8_t OPTION_BYTES[17] = {0, 0, 4, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 33, 1};
constexpr uint8_t COLOUR_PAIRS[8] = {7, 0, 15, 0, 0, 7, 0, 2};

// Copies bytes into a field from `at` on; the field's other bytes stay as they are.
template <typename T, size_t N>
constexpr void put(T (&field)[N], size_t at, const char* bytes, size_t count) {
    for (size_t i = 0; i < count && at + i < N; ++i) field[at + i] = static_cast<T>(bytes[i]);
}
template <typename T, size_t N>
constexpr void put_text(T (&field)[N], const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    put(field, 0, text, length);
}
template <typename T, size_t N>
constexpr void fill(T (&field)[N], size_t from, size_t count, char value) {
    for (size_t i = from; i < from + count && i < N; ++i) field[i] = static_cast<T>(value);
}

constexpr ConfigBlock delivered_block() {
    ConfigBlock b{};
    const char marker[8] = {'<', '<', 'c', 'F', 'g', '>', '>', '\0'};
    put(b.marker, 0, marker, sizeof marker);
    put_text(b.machine_description, "IBM PC, XT, AT, PS/2 or fully compatible");
    fill(b.machine_description, 41, 3, ' ');
    b.ext_key_prefix = 0;
    for (int c = 32; c <= 126; ++c) b.key_map[c] = static_cast<uint8_t>(c);
    for (const KeyTranslation& t : KEY_TRANSLATIONS)
        b.key_map[t.index] = static_cast<uint8_t>(t.code);
    put_text(b.label_accept, "F1");
    put_text(b.label_quit, "F2");
    put_text(b.label_f3, "F3");
    put_text(b.label_abort, "Ctrl-C");
    put_text(b.label_enter, "Enter");
    b.display_mode = 0;
    const char go[] = {ESC, '[', '%', 'd', ';', '%', 'd', 'H'};
    put(b.ansi_goto, 0, go, sizeof go);
    b.ansi_row_first = 1;
    b.ansi_row_offset = 1;
    b.ansi_col_offset = 1;
    // Empty strings whose bytes after the NUL hold the sequences without their ESC: a 27
    // stored in the first byte turns them on.
    put(b.ansi_start, 1, "[0;40;37m", 9);
    put(b.ansi_normal, 1, "[0m", 3);
    put(b.ansi_reverse, 1, "[0;7m", 5);
    put(b.ansi_bright, 1, "[0;1m", 5);
    const char clear_screen[] = {ESC, '[', '2', 'J'};
    put(b.ansi_clear_screen, 0, clear_screen, sizeof clear_screen);
    const char clear_eol[] = {ESC, '[', 'K'};
    put(b.ansi_clear_eol, 0, clear_eol, sizeof clear_eol);
    for (size_t i = 0; i < sizeof COLOUR_PAIRS; ++i) b.colour_pairs[i] = COLOUR_PAIRS[i];
    constexpr size_t PRINTER_CODES_AT = 465;
    for (const PrinterCode& p : PRINTER_CODES) {
        size_t count = p.bytes[1] != '\0' ? 2 : 1;
        put(b.printer_codes, p.offset - PRINTER_CODES_AT, p.bytes, count);
    }
    put(b.box_characters, 0, "=-|??", 5);
    b.immediate_accept = 0;
    for (size_t i = 0; i < sizeof OPTION_BYTES; ++i) b.option_bytes[i] = OPTION_BYTES[i];
    put_text(b.start_dir, "B:");
    fill(b.start_dir, 3, 46, ' ');
    put_text(b.transfer_dir, "A:");
    put_text(b.settings_dir, "A:");
    fill(b.settings_dir, 3, 46, ' ');
    constexpr size_t RESERVED_AT = 963;
    fill(b.reserved, 1028 - RESERVED_AT, 36, ' ');
    return b;
}

constinit ConfigBlock CONFIG_BLOCK = delivered_block();
ConfigBlock* volatile config_pointer = &CONFIG_BLOCK;
// The block as the program file holds it (patched or not), copied when the program loads.
// The copy is read through the pointer the compiler cannot fold, so it is made at run time
// and the program file holds one image of the block, with one marker.
const ConfigBlock LOADED_BLOCK = *config_pointer;

}  // namespace

ConfigBlock& config() { return *config_pointer; }

void reset_config_block() { *config_pointer = LOADED_BLOCK; }
