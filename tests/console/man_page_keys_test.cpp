// The manual page's list of form and field keys against the key map the program uses: every
// key it names gives, through the delivered key map (and the terminal's keys as the Linux
// machine delivers them), the function its entry describes, and every key of the map that
// gives one of those functions is named there. So the page cannot drift from the keys.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/config_block.h"
#include "console/keys.h"
#include "platform/linux/keymap.h"

namespace {

using pc::linux_pc::TermKey;

constexpr int EXTENDED = 128;  // key map index of an extended key: 128 + scan code

// The terminal keys as the page names them.
struct NamedKey {
    const char* name;
    TermKey key;
};
// clang-format off
constexpr NamedKey TERMINAL_KEYS[] = {
    {"F1", TermKey::F1},   {"F2", TermKey::F2},   {"F3", TermKey::F3},
    {"F4", TermKey::F4},   {"F5", TermKey::F5},   {"F6", TermKey::F6},
    {"F7", TermKey::F7},   {"F8", TermKey::F8},   {"F9", TermKey::F9},
    {"F10", TermKey::F10}, {"Up", TermKey::Up},   {"Down", TermKey::Down},
    {"Left", TermKey::Left}, {"Right", TermKey::Right}, {"Home", TermKey::Home},
    {"End", TermKey::End}, {"PgUp", TermKey::PageUp}, {"PgDn", TermKey::PageDown},
    {"Ins", TermKey::Insert}, {"Del", TermKey::Delete}, {"Shift-Tab", TermKey::ShiftTab},
    {"Ctrl-Home", TermKey::CtrlHome}, {"Ctrl-End", TermKey::CtrlEnd},
    {"Ctrl-Left", TermKey::CtrlLeft}, {"Ctrl-Right", TermKey::CtrlRight},
    {"Backspace", TermKey::Backspace}, {"Enter", TermKey::Enter},
};
// clang-format on

// The function of each entry, told by how its description begins.
struct Function {
    int code;
    const char* description;
};
constexpr Function FUNCTIONS[] = {
    {KEY_ENTER, "next field"},
    {KEY_PREV_FIELD, "previous field"},
    {KEY_UP, "field above"},
    {KEY_DOWN, "field below"},
    {KEY_FIRST_FIELD, "first field"},
    {KEY_LAST_FIELD, "last field"},
    {KEY_ACCEPT, "accept the form"},
    {KEY_QUIT, "quit the form"},
    {KEY_LEFT, "character left"},
    {KEY_RIGHT, "character right"},
    {KEY_HOME, "start of the field"},
    {KEY_END, "end of the text"},
    {KEY_WORD_LEFT, "word left"},
    {KEY_WORD_RIGHT, "word right"},
    {KEY_INSERT, "insert or overwrite"},
    {KEY_DELETE, "delete the character at the cursor"},
    {KEY_BACKSPACE, "delete the character before the cursor"},
    {KEY_DELETE_WORD, "delete the rest of the word"},
    {KEY_CLEAR_TO_END, "clear to the end of the field"},
    {KEY_UNDO, "undo"},
    {KEY_SHIFT, "cursor to the start of the field"},
    {KEY_ABORT, "abort"},
};

// The command-shell hot key: kept out of the key stream by the Linux machine.
const char HOT_KEY[] = "Ctrl-]";
constexpr int HOT_KEY_BYTE = 29;

// The key map index a named key reaches, or -1 for a name the page should not use.
int index_of(const std::string& name) {
    for (const NamedKey& k : TERMINAL_KEYS) {
        if (name != k.name) continue;
        int byte = pc::linux_pc::key_byte(k.key);
        return byte >= 0 ? byte : EXTENDED + pc::linux_pc::key_scan_code(k.key);
    }
    if (name == "Tab") return 9;
    if (name == "Esc") return 27;
    if (name.size() == 6 && name.rfind("Ctrl-", 0) == 0 && name[5] >= 'A' && name[5] <= 'Z')
        return name[5] - 'A' + 1;
    return -1;
}

// The name a key map index is known by: the terminal's own key (Tab, Enter, Backspace, Esc,
// the named keys) before the Ctrl-letter that sends the same byte.
std::string name_of(int index) {
    for (const NamedKey& k : TERMINAL_KEYS)
        if (index_of(k.name) == index) return k.name;
    if (index == 9) return "Tab";
    if (index == 27) return "Esc";
    if (index >= 1 && index <= 26) return std::string("Ctrl-") + static_cast<char>('A' + index - 1);
    return "index " + std::to_string(index);
}

struct Entry {
    std::vector<std::string> keys;
    std::string description;
};

// The .TP entries of the KEYS section: a bold line of keys, then the description.
std::vector<Entry> man_page_keys() {
    std::ifstream file(VIRURI_SOURCE_DIR "/doc/viruri.1");
    EXPECT_TRUE(file.good()) << "cannot read doc/viruri.1";
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::vector<Entry> entries;
    bool in_keys = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) in_keys = lines[i] == ".SH KEYS";
        if (!in_keys || lines[i] != ".TP" || i + 2 >= lines.size()) continue;
        const std::string& bold = lines[i + 1];
        EXPECT_EQ(bold.rfind(".B ", 0), 0u) << "entry without a bold key line: " << bold;
        Entry entry;
        std::stringstream keys(bold.substr(3));
        for (std::string key; std::getline(keys, key, ',');) {
            size_t start = key.find_first_not_of(' ');
            entry.keys.push_back(start == std::string::npos ? "" : key.substr(start));
        }
        entry.description = lines[i + 2];
        entries.push_back(entry);
    }
    return entries;
}

const Function* function_of(const std::string& description) {
    for (const Function& f : FUNCTIONS)
        if (description.rfind(f.description, 0) == 0) return &f;
    return nullptr;
}

TEST(ManPageKeys, EveryNamedKeyGivesTheFunctionItsEntryDescribes) {
    const uint8_t* map = config().key_map;
    std::vector<Entry> entries = man_page_keys();
    ASSERT_FALSE(entries.empty());
    for (const Entry& entry : entries) {
        if (entry.keys.size() == 1 && entry.keys[0] == HOT_KEY) {
            EXPECT_EQ(map[HOT_KEY_BYTE], 0) << "the hot key's byte must have no function";
            continue;
        }
        const Function* function = function_of(entry.description);
        ASSERT_NE(function, nullptr)
            << "an entry whose function is not known: " << entry.description;
        for (const std::string& key : entry.keys) {
            int index = index_of(key);
            ASSERT_GE(index, 0) << "a key name the terminal does not deliver: " << key;
            EXPECT_EQ(map[index], function->code)
                << key << " is listed for \"" << entry.description << "\"";
        }
    }
}

TEST(ManPageKeys, EveryKeyOfTheMapForTheseFunctionsIsListed) {
    const uint8_t* map = config().key_map;
    std::map<int, std::set<std::string>> listed;  // function code -> the keys the page names
    for (const Entry& entry : man_page_keys()) {
        const Function* function = function_of(entry.description);
        if (function == nullptr) continue;
        for (const std::string& key : entry.keys) listed[function->code].insert(key);
    }
    for (const Function& f : FUNCTIONS) {
        EXPECT_FALSE(listed[f.code].empty()) << "no entry for \"" << f.description << "\"";
        for (int index = 0; index < 256; ++index) {
            if (map[index] != f.code) continue;
            // A byte that two keys send (Tab and Ctrl-I) needs the terminal's key at least.
            EXPECT_TRUE(listed[f.code].count(name_of(index)))
                << name_of(index) << " gives \"" << f.description
                << "\" but the manual page does not list it";
        }
    }
}

}  // namespace
