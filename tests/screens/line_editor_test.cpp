/*
 * Runs the field editor on scripted keystrokes and compares what it leaves behind: the exit key it
 * returns, the bytes in the buffer, the beeps and the screen. A test puts the cursor where the
 * field begins, queues the keys and then calls edit_field, which takes its place on the screen
 * from the cursor and reads until a key in exit_keys ends it. The keys must be queued before the
 * call, because a read past the end of the script throws. Most tests are tables of cases, with the
 * headless machine and the console started afresh for each case.
 */
#include "screens/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "screens/key_script.h"

namespace {

using key_script::strokes;

// The place is arbitrary, but edit() draws there and shown() reads there, so both must use these
// constants.
constexpr int FIELD_ROW = 4;
constexpr int FIELD_COL = 10;
// The list ends with 0. It has static storage, so the exit_keys pointer stays valid after SetUp
// returns.
constexpr int TEST_EXIT_KEYS[] = {KEY_ENTER, KEY_QUIT, KEY_ACCEPT, 0};

class LineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        con_start();
        // Set once per test. The case loops call headless::reset() and con_start() again but not
        // this, and rely on the pointer surviving both.
        exit_keys = TEST_EXIT_KEYS;
    }

    // Draws the field as a form would and edits it with the given keys; the buffer is the
    // field's bytes (NUL-filled to length) plus guard bytes on both sides.
    int edit(const std::string& initial, int length, const std::vector<int>& keys) {
        // The whole storage is filled with the guard character first; the next line then clears
        // just the field, so whatever lies beyond its length stays '#'.
        std::memset(storage, '#', sizeof storage);
        std::memset(field(), 0, static_cast<size_t>(length));
        // A text longer than the field is cut. One of exactly the field's length leaves no NUL at
        // all, which the case of a buffer without NUL uses.
        std::memcpy(field(), initial.data(), std::min<size_t>(initial.size(), length));
        // Kept for bytes() and guards_intact(), which need the length of the latest edit.
        field_length = length;
        con_goto(FIELD_ROW, FIELD_COL);
        attr_normal();
        con_write(field(), length);
        // Drawing has moved the cursor, and edit_field would take the new position as the start of
        // the field.
        con_goto(FIELD_ROW, FIELD_COL);
        headless::type(strokes(keys));
        const int key = edit_field(field(), length);
        // Keys left over mean that an earlier key ended the editor. The opposite mistake, a script
        // without an exit key, shows up as a ScriptExhausted exception.
        EXPECT_EQ(headless::keys_left(), 0u) << "the editor ended before the last key";
        return key;
    }

    char* field() { return storage + GUARD; }
    // Built with an explicit length, so that the NUL and the blanks behind it are compared too.
    std::string bytes() { return std::string(field(), static_cast<size_t>(field_length)); }
    std::string shown(int width) { return headless::row_text(FIELD_ROW).substr(FIELD_COL, width); }
    // Checks the 16 bytes just before the field and the 16 just after its current length, wherever
    // that falls in storage.
    bool guards_intact() {
        for (int i = 0; i < GUARD; ++i)
            if (storage[i] != '#' || storage[GUARD + field_length + i] != '#') return false;
        return true;
    }

    static constexpr int GUARD = 16;
    // Room for a field of up to 80 bytes between two guards. A longer one would run into the right
    // guard and past the array.
    char storage[GUARD + 80 + GUARD];
    int field_length = 0;
};

struct EditCase {
    const char* name;
    // Counts the terminator: a field of 6 bytes has five editable positions, 0 to 4, and position
    // 5 is the limit, where the cursor can stand but typing only beeps.
    int length;
    std::string initial;
    std::vector<int> keys;
    std::string stored;  // the whole buffer afterwards
    // Beeps caused by this case alone.
    int beeps;
};

using namespace std::string_literals;

// Expected buffers are std::string literals, since a plain C string would end at the first NUL.
// Two traces: with "ABC DEF GHI" and the cursor on E, delete word removes "EF " and gives "ABC
// DGHI". In a full "12345", inserting 9 pushes out the 5 to give "91234"; delete then removes the
// 1 under the cursor and leaves "9234 ", whose last blank is kept as text because the terminator
// stays at the limit.
TEST_F(LineEditor, KeysOfTheEditorTable) {
    // clang-format off
    const EditCase cases[] = {
        {"six-byte field: a fifth character fits, a sixth beeps", 6, "1200",
         {KEY_END, '5', '6', KEY_ENTER}, "12005\0"s, 1},
        {"End stands after the text", 6, "1200", {KEY_END, 'X', KEY_ENTER}, "1200X\0"s, 0},
        {"trailing blanks are dropped, blanks follow the terminator", 8, "",
         {'A', 'B', KEY_ENTER}, "AB\0     "s, 0},
        {"overwrite replaces in place", 8, "ABCD", {KEY_RIGHT, 'x', 'y', KEY_ENTER}, "AxyD\0   "s, 0},
        {"two-byte field: typing replaces and reaches the limit", 2, "5", {'2', '3', KEY_ENTER},
         "2\0"s, 1},
        {"two-byte field: backspace at the limit empties it", 2, "5", {'2', KEY_BACKSPACE, KEY_ENTER},
         "\0 "s, 0},
        {"two-byte field: backspace at the limit returns to position 0", 2, "5",
         {'2', KEY_BACKSPACE, '7', KEY_ENTER}, "7\0"s, 0},
        {"insert in a full field pushes the last character out", 6, "12345",
         {KEY_INSERT, '9', KEY_ENTER}, "91234\0"s, 0},
        {"delete after insert keeps the trailing blank", 6, "12345",
         {KEY_INSERT, '9', KEY_DELETE, KEY_ENTER}, "9234 \0"s, 0},
        {"insert in the middle", 8, "ACD", {KEY_RIGHT, KEY_INSERT, 'B', KEY_ENTER}, "ABCD\0   "s, 0},
        {"insert on the last editable position stores without shifting", 4, "ABC",
         {KEY_RIGHT, KEY_RIGHT, KEY_INSERT, 'Z', KEY_ENTER}, "ABZ\0"s, 0},
        {"typing at the limit in insert mode beeps", 4, "ABC",
         {KEY_INSERT, KEY_END, 'Z', KEY_ENTER}, "ABC\0"s, 1},
        {"word left at position 0 does nothing", 12, "AB CD", {KEY_WORD_LEFT, 'X', KEY_ENTER},
         "XB CD\0      "s, 0},
        {"word left goes to the start of the word", 12, "AB CDE",
         {KEY_END, KEY_LEFT, KEY_WORD_LEFT, 'X', KEY_ENTER}, "AB XDE\0     "s, 0},
        {"word left from a word's start goes to the word before", 12, "AB CDE",
         {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_WORD_LEFT, 'X', KEY_ENTER}, "XB CDE\0     "s, 0},
        {"word right goes to the next word", 12, "AB CD", {KEY_WORD_RIGHT, 'X', KEY_ENTER},
         "AB XD\0      "s, 0},
        {"word right from the blanks behind the text goes back to its end", 12, "AB CD",
         {KEY_END, KEY_RIGHT, KEY_RIGHT, KEY_WORD_RIGHT, 'X', KEY_ENTER}, "AB CDX\0     "s, 0},
        {"delete word on E", 21, "ABC DEF GHI",
         {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_DELETE_WORD, KEY_ENTER},
         "ABC DGHI\0            "s, 0},
        {"delete word leaves the cursor on the next word", 21, "ABC DEF GHI",
         {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_DELETE_WORD, 'X', KEY_ENTER},
         "ABC DXHI\0            "s, 0},
        {"delete word in the last word deletes the rest of the text", 21, "ABC DEF GHI",
         {KEY_WORD_RIGHT, KEY_WORD_RIGHT, KEY_RIGHT, KEY_DELETE_WORD, KEY_ENTER},
         "ABC DEF G\0           "s, 0},
        {"delete word at the end of the text deletes nothing", 8, "AB",
         {KEY_END, KEY_DELETE_WORD, 'C', KEY_ENTER}, "ABC\0    "s, 0},
        {"delete closes the gap", 8, "ABCD", {KEY_RIGHT, KEY_DELETE, KEY_ENTER}, "ACD\0    "s, 0},
        {"delete at the limit does nothing", 4, "ABC", {KEY_END, KEY_DELETE, KEY_ENTER}, "ABC\0"s, 0},
        {"backspace deletes before the cursor", 8, "ABCD",
         {KEY_RIGHT, KEY_RIGHT, KEY_BACKSPACE, KEY_ENTER}, "ACD\0    "s, 0},
        {"backspace at 0 does nothing", 8, "ABCD", {KEY_BACKSPACE, KEY_ENTER}, "ABCD\0   "s, 0},
        {"backspace at the limit blanks the last editable position", 4, "ABC",
         {KEY_END, KEY_BACKSPACE, 'Z', KEY_ENTER}, "ABZ\0"s, 0},
        {"clear to end", 8, "ABCDEF", {KEY_RIGHT, KEY_RIGHT, KEY_CLEAR_TO_END, KEY_ENTER},
         "AB\0     "s, 0},
        {"undo restores the text and goes to position 0", 10, "HELLO",
         {'A', 'B', KEY_DELETE, KEY_END, 'Z', KEY_UNDO, 'x', KEY_ENTER}, "xELLO\0    "s, 0},
        {"shift goes to position 0 without change", 8, "ABC", {KEY_END, KEY_SHIFT, 'X', KEY_ENTER},
         "XBC\0    "s, 0},
        {"home and left and right stay within the field", 4, "ABC",
         {KEY_LEFT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_HOME, KEY_LEFT, 'X',
          KEY_ENTER},
         "XBC\0"s, 0},
        {"control characters and top-bit bytes are blanked, bytes after the NUL too", 8,
         "A\x01\xC8" "B\0ZZ"s, {KEY_ENTER}, "A  B\0   "s, 0},
        {"a buffer without NUL keeps its text; the last byte becomes the terminator", 4,
         "AB\x02" "C"s, {KEY_ENTER}, "AB \0"s, 0},
        {"keys without a function in a field do nothing", 6, "ABC",
         {KEY_ABORT, KEY_PGUP, KEY_PGDN, KEY_F3, KEY_F4, KEY_RUBOUT, KEY_ALT_L, KEY_UP, KEY_DOWN,
          KEY_PREV_FIELD, 'X', KEY_ENTER},
         "XBC\0  "s, 0},
    };
    // clang-format on
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        headless::reset();
        con_start();
        // Taken after the reset, so the difference below does not depend on whether a reset clears
        // the count.
        const int beeps_before = headless::beep_count();
        EXPECT_EQ(edit(c.initial, c.length, c.keys), KEY_ENTER);
        EXPECT_EQ(bytes(), c.stored);
        EXPECT_EQ(headless::beep_count() - beeps_before, c.beeps);
        // Insert mode must be off on return, also in the cases that switched it on and never
        // switched it off.
        EXPECT_EQ(console.insert_mode, 0);
        EXPECT_TRUE(guards_intact());
    }
}

TEST_F(LineEditor, UnnamedKeyCodesAreIgnored) {
    // Raw bytes and scan codes that the key map gives no function translate to 0.
    std::string keys = "\x01\x02\x05\x1C";
    // These arrive as a 0 byte followed by the scan code, unlike the single bytes above.
    keys += headless::extended(30) + headless::extended(200);
    headless::type(keys);
    // Queued behind the first run of keys. Q must land on position 0, which shows that none of the
    // ignored keys moved the cursor, and KEY_QUIT must still end the field.
    headless::type(strokes({'Q', KEY_QUIT}));
    char buffer[6] = "ABC";
    con_goto(FIELD_ROW, FIELD_COL);
    EXPECT_EQ(edit_field(buffer, sizeof buffer), KEY_QUIT);
    // Compares only up to the NUL; the padding behind it is covered by the table test.
    EXPECT_STREQ(buffer, "QBC");
}

TEST_F(LineEditor, ReturnsTheExitKeyThatEndedIt) {
    for (int exit_key : {KEY_ENTER, KEY_QUIT, KEY_ACCEPT}) {
        EXPECT_EQ(edit("AB", 6, {'C', exit_key}), exit_key);
        // The buffer is finished in the same way whichever key ends the edit: the text, a NUL,
        // then blanks to the full length.
        EXPECT_EQ(bytes(), "CB\0   "s);
    }
}

TEST_F(LineEditor, EveryVisitStartsInOverwriteModeWithAFreshUndoCopy) {
    char buffer[8] = "ABC";
    con_goto(FIELD_ROW, FIELD_COL);
    headless::type(strokes({KEY_INSERT, 'Z', KEY_ENTER}));
    edit_field(buffer, sizeof buffer);
    // Insert mode puts Z in front of A; overwriting would have given "ZBC".
    EXPECT_STREQ(buffer, "ZABC");
    EXPECT_EQ(console.insert_mode, 0);

    // Second visit: overwrite, and undo goes back to the text of this visit's start.
    console.insert_mode = 1;
    // The first visit left the cursor inside the field, so it has to be put back before the
    // second.
    con_goto(FIELD_ROW, FIELD_COL);
    headless::type(strokes({'Y', KEY_UNDO, KEY_RIGHT, 'q', KEY_ENTER}));
    edit_field(buffer, sizeof buffer);
    // Y overwrites Z, undo brings back "ZABC" with the cursor at 0, and q then replaces the A.
    // Insert mode carried over would give "ZqABC", and an undo copy from the first visit would
    // give "AqC".
    EXPECT_STREQ(buffer, "ZqBC");
}

TEST_F(LineEditor, EightStepMovesStopAtTheFieldEnds) {
    // No key gives them in the delivered map: give them two function keys.
    ConfigBlock saved = config();
    // Extended keys are looked up at 128 plus their scan code, so the F3 and F4 strokes in the
    // scripts below now act as the eight-step moves. The change has to outlast the reset and
    // con_start in the loop.
    config().key_map[128 + 62] = KEY_LEFT8;   // F4
    config().key_map[128 + 61] = KEY_RIGHT8;  // F3
    // Fourteen bytes give positions 0 to 12 and the limit 13. One step right lands on 8, where X
    // replaces the '8'; a second would reach 16 but stops at 13, so X is refused. A step left from
    // 1 stops at 0.
    struct Case {
        std::vector<int> keys;
        std::string stored;
    } cases[] = {
        {{KEY_F3, 'X', KEY_ENTER}, "01234567X9abc\0"s},
        {{KEY_F3, KEY_F3, 'X', KEY_ENTER}, "0123456789abc\0"s},  // at the limit: beep
        {{KEY_F3, KEY_F4, 'X', KEY_ENTER}, "X123456789abc\0"s},
        {{KEY_RIGHT, KEY_F4, 'X', KEY_ENTER}, "X123456789abc\0"s},
    };
    for (const Case& c : cases) {
        headless::reset();
        con_start();
        edit("0123456789abc", 14, c.keys);
        EXPECT_EQ(bytes(), c.stored);
    }
    // Puts the map back, as other tests count on F3 and F4 having no function in a field.
    config() = saved;
}

// The buffer can be right while the screen is stale, so this reads the cells. In the delete word
// case the cursor is on B of "ABC DEF GHI"; "BC " goes, and the three cells freed at the end must
// be blanked.
TEST_F(LineEditor, TheScreenFollowsTheEdits) {
    struct Case {
        const char* name;
        int length;
        const char* initial;
        std::vector<int> keys;
        const char* shown;  // the field's editable cells afterwards
        // clang-format off
    } cases[] = {
        {"insert in a full field", 6, "12345", {KEY_INSERT, '9', KEY_ENTER}, "91234"},
        {"delete after insert", 6, "12345", {KEY_INSERT, '9', KEY_DELETE, KEY_ENTER}, "9234 "},
        {"backspace", 6, "12345", {KEY_END, KEY_BACKSPACE, KEY_HOME, KEY_BACKSPACE, KEY_ENTER},
         "1234 "},
        {"delete word", 12, "ABC DEF GHI", {KEY_RIGHT, KEY_DELETE_WORD, KEY_ENTER}, "ADEF GHI   "},
        {"clear to end", 8, "ABCDEFG", {KEY_RIGHT, KEY_CLEAR_TO_END, KEY_ENTER}, "A      "},
        {"undo", 8, "ABCDEFG", {KEY_CLEAR_TO_END, KEY_UNDO, KEY_ENTER}, "ABCDEFG"},
        {"overwrite", 8, "ABCDEFG", {KEY_RIGHT, 'x', KEY_ENTER}, "AxCDEFG"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headless::reset();
        con_start();
        edit(c.initial, c.length, c.keys);
        // One less than the length, because the last byte is the terminator's and has no editable
        // cell.
        EXPECT_EQ(shown(c.length - 1), c.shown);
    }
}

TEST_F(LineEditor, RedrawsOnlyWhatAKeyCanAlter) {
    // The field is drawn in the normal attribute and edited in the bright one: the cells a key
    // rewrites turn bright, the others stay normal. 'B' marks a bright cell, 'n' a normal one.
    struct Case {
        const char* name;
        std::vector<int> keys;
        // One letter for each of the seven editable cells. For backspace, End goes to 7, Left to 6
        // and the deletion to 5, so cells 5 and 6 are rewritten: "nnnnnBB".
        const char* rewritten;
        // clang-format off
    } cases[] = {
        {"overwrite writes the one character", {KEY_RIGHT, KEY_RIGHT, 'x', KEY_ENTER}, "nnBnnnn"},
        {"insert redraws from the cursor", {KEY_RIGHT, KEY_RIGHT, KEY_INSERT, 'x', KEY_ENTER},
         "nnBBBBB"},
        {"delete redraws from the cursor", {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_DELETE, KEY_ENTER},
         "nnnBBBB"},
        {"backspace redraws from the new cursor", {KEY_END, KEY_LEFT, KEY_BACKSPACE, KEY_ENTER},
         "nnnnnBB"},
        {"clear to end redraws from the cursor", {KEY_END, KEY_LEFT, KEY_CLEAR_TO_END, KEY_ENTER},
         "nnnnnnB"},
        {"moving redraws nothing", {KEY_END, KEY_HOME, KEY_WORD_RIGHT, KEY_ENTER}, "nnnnnnn"},
        {"shift redraws the whole field", {KEY_SHIFT, KEY_ENTER}, "BBBBBBB"},
        {"undo redraws the whole field", {KEY_END, KEY_UNDO, KEY_ENTER}, "BBBBBBB"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headless::reset();
        con_start();
        char buffer[8] = "ABCDEFG";
        con_goto(FIELD_ROW, FIELD_COL);
        attr_normal();
        con_write(buffer, sizeof buffer);
        // Read from the screen instead of written as a number, so the test holds whatever value
        // the normal attribute has.
        const uint8_t normal = headless::attr_at(FIELD_ROW, FIELD_COL);
        con_goto(FIELD_ROW, FIELD_COL);
        // Must come after the drawing and before the edit: the editor writes in the current
        // attribute. It does not draw the field on entry either, or the case that only moves would
        // show bright cells.
        attr_bright();
        headless::type(strokes(c.keys));
        edit_field(buffer, sizeof buffer);
        std::string rewritten;
        for (int i = 0; i < 7; ++i)
            rewritten += headless::attr_at(FIELD_ROW, FIELD_COL + i) == normal ? 'n' : 'B';
        // Any attribute other than the normal one counts as 'B', so this shows which cells were
        // written and not what was put in them.
        EXPECT_EQ(rewritten, c.rewritten);
        // The cell after the editable part (the terminator's place) is never written.
        EXPECT_EQ(headless::attr_at(FIELD_ROW, FIELD_COL + 7), normal);
    }
}

TEST_F(LineEditor, TheCursorStandsOnTheEditingPosition) {
    // Look at the hardware cursor while the editor waits for the key after the script.
    headless::type(strokes({KEY_END, KEY_LEFT}));
    char buffer[8] = "ABCD";
    con_goto(FIELD_ROW, FIELD_COL);
    // The script has no exit key. The editor asks for a third key, the read throws, and the
    // machine is left just as it was while waiting.
    EXPECT_THROW(edit_field(buffer, sizeof buffer), headless::ScriptExhausted);
    EXPECT_EQ(headless::cursor_row(), FIELD_ROW);
    // End goes to position 4, behind "ABCD", and Left to 3, so the cursor stands in column 13.
    EXPECT_EQ(headless::cursor_col(), FIELD_COL + 3);
    EXPECT_TRUE(headless::cursor_visible());
}

}  // namespace
