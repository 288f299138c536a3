// Shared by the keyboard fuzz targets: fuzz input as raw keyboard bytes, typed one keystroke
// at a time, and the places on the screen where the cursor may wait for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "screens/layout.h"

namespace fuzz_keys {

// Keys further apart than a beep lasts, so that the program waits before each one.
constexpr int64_t SPACING_MS = 200;

// Raw keyboard bytes as keystrokes: a 0 byte and the scan code after it are one extended key.
inline std::vector<std::string> keystrokes(const uint8_t* data, size_t size) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && i + 1 < size) {
            keys.push_back(std::string{'\0', static_cast<char>(data[i + 1])});
            ++i;
        } else {
            keys.push_back(std::string(1, static_cast<char>(data[i])));
        }
    }
    return keys;
}

// Types the keystrokes SPACING_MS apart from now on; returns the time of the last one.
inline int64_t type_spaced(const std::vector<std::string>& keys) {
    int64_t at = headless::now_ms();
    for (const std::string& key : keys) headless::type_at(at += SPACING_MS, key);
    return at;
}

// An editable field on the screen: the cursor may stand on its positions 0 to width - 1.
struct FieldSpan {
    int row;
    int column;
    int width;
};

inline void collect_fields(int row, int column, const LayoutEntry* table,
                           std::vector<FieldSpan>& out) {
    for (const LayoutEntry* e = table; e->row != LAYOUT_END; ++e) {
        if ((e->flags & LF_LEAF) == 0)
            collect_fields(row + e->row, column + e->column, e->nested, out);
        else if ((e->flags & LF_DISPLAY_ONLY) == 0 && e->kind == 0)
            out.push_back({row + e->row, column + e->column, e->length});
    }
}

// Whether the visible hardware cursor stands on one of the fields.
inline bool cursor_on_a_field(const std::vector<FieldSpan>& fields) {
    const int row = headless::cursor_row();
    const int col = headless::cursor_col();
    for (const FieldSpan& f : fields) {
        const int last = f.width > 0 ? f.column + f.width - 1 : f.column;
        if (row == f.row && col >= f.column && col <= last) return true;
    }
    return false;
}

}  // namespace fuzz_keys
