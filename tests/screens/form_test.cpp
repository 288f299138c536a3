#include "screens/form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "screens/key_script.h"
#include "screens/layout.h"
#include "screens/line_editor.h"

namespace {

using key_script::strokes;

// Test fields: each one a buffer of its own, filled with the field's name so that the field
// a marker letter was typed into can be found afterwards.
struct TestField {
    char text[8];
};

std::vector<std::string> check_log;

class Form : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_program();
        con_start();
        check_log.clear();
    }

    // Draws and runs the form with the keys and the checks; returns its result.
    static int run(const LayoutEntry* layout, const std::vector<int>& keys,
                   const FieldCheck* checks = nullptr) {
        draw_layout(0, 0, layout, 0);
        headless::type(strokes(keys));
        const int result = edit_form(0, 0, layout, checks);
        EXPECT_EQ(headless::keys_left(), 0u) << "the form ended before the last key";
        return result;
    }
};

TestField grid_fields[6];

void name_fields(TestField* fields, int count) {
    for (int i = 0; i < count; ++i) {
        std::memset(fields[i].text, 0, sizeof fields[i].text);
        fields[i].text[0] = static_cast<char>('a' + i);
    }
}

LayoutEntry test_field(uint8_t row, uint8_t column, TestField& field) {
    return layout_field(row, column, field.text, sizeof field.text);
}

struct MoveCase {
    const char* name;
    std::vector<int> keys;  // before the marker is typed
    int field;              // the field that receives the marker
};

// The index of the field that holds the marker 'X', or -1.
int marked_field(const TestField* fields, int count) {
    int found = -1;
    for (int f = 0; f < count; ++f)
        if (fields[f].text[0] == 'X') found = f;
    return found;
}

// Each case: the keys, then the marker and KEY_QUIT; the marker shows where the cursor was.
void expect_moves(const LayoutEntry* layout, TestField* fields, int count, const MoveCase* cases,
                  size_t case_count) {
    for (size_t i = 0; i < case_count; ++i) {
        const MoveCase& c = cases[i];
        SCOPED_TRACE(c.name);
        headless::reset();
        con_start();
        name_fields(fields, count);
        std::vector<int> keys = c.keys;
        keys.push_back('X');
        keys.push_back(KEY_QUIT);
        draw_layout(0, 0, layout, 0);
        headless::type(strokes(keys));
        EXPECT_EQ(edit_form(0, 0, layout, nullptr), KEY_QUIT);
        EXPECT_EQ(headless::keys_left(), 0u);
        EXPECT_EQ(marked_field(fields, count), c.field);
    }
}

// Two stops at columns 20 and 40 on row 2, one at column 30 on row 3; one at column 10 on row 6
// above one at column 70 on row 7; the layout lists row 2's fields right to left.
const LayoutEntry GRID_LAYOUT[] = {
    layout_text(1, 0, "a display-only text is no stop"),
    test_field(2, 40, grid_fields[1]),
    test_field(2, 20, grid_fields[0]),
    test_field(3, 30, grid_fields[2]),
    layout_rule(4, 0, "=", 10, LF_BRIGHT),  // a kind without an edit operation
    test_field(6, 10, grid_fields[3]),
    test_field(7, 70, grid_fields[4]),
    test_field(23, 0, grid_fields[5]),  // rows 23 and 24 hold no stops
    layout_end(),
};

TEST_F(Form, NavigationKeysMoveBetweenStops) {
    // clang-format off
    const MoveCase cases[] = {
        {"the form starts at the first stop in reading order", {}, 0},
        {"Enter goes on in reading order", {KEY_ENTER}, 1},
        {"Enter from the last stop wraps to the first", {KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER,
                                                         KEY_ENTER}, 0},
        {"previous field from the first wraps to the last", {KEY_PREV_FIELD}, 4},
        {"previous field", {KEY_ENTER, KEY_PREV_FIELD}, 0},
        {"last field", {KEY_LAST_FIELD}, 4},
        {"first field", {KEY_LAST_FIELD, KEY_FIRST_FIELD}, 0},
        {"down to the nearest stop", {KEY_ENTER, KEY_DOWN}, 2},
        {"up from column 30 takes the right one of two at equal distance", {KEY_DOWN, KEY_UP}, 1},
        {"up from column 70 to the single stop at column 10", {KEY_LAST_FIELD, KEY_UP}, 3},
        {"down from the last row wraps to the first row's nearest stop", {KEY_LAST_FIELD, KEY_DOWN},
         1},
        {"up from the first row wraps to the last row", {KEY_UP}, 4},
        {"keys without a function in a form do nothing",
         {KEY_F3, KEY_PGUP, KEY_PGDN, KEY_ABORT, KEY_F4, KEY_CTRL_N}, 0},
    };
    // clang-format on
    expect_moves(GRID_LAYOUT, grid_fields, 6, cases, std::size(cases));
}

TestField row_fields[6];
// clang-format off
const LayoutEntry SIX_ON_A_ROW[] = {
    test_field(5, 0, row_fields[0]),  test_field(5, 10, row_fields[1]),
    test_field(5, 20, row_fields[2]), test_field(5, 30, row_fields[3]),
    test_field(5, 40, row_fields[4]), test_field(5, 50, row_fields[5]),
    layout_end(),
};
// clang-format on

TEST_F(Form, ASixthFieldOnARowGetsNoStop) {
    const MoveCase cases[] = {
        {"last field is the fifth", {KEY_LAST_FIELD}, 4},
        {"Enter from the fifth wraps to the first", {KEY_LAST_FIELD, KEY_ENTER}, 0},
        {"the fifth is reached by Enter", {KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER}, 4},
    };
    expect_moves(SIX_ON_A_ROW, row_fields, 6, cases, std::size(cases));
    // The sixth field was never edited: not even its padding was touched.
    EXPECT_EQ(std::string(row_fields[5].text, 8), std::string("f\0\0\0\0\0\0\0", 8));
}

TestField lone_field[1];
const LayoutEntry ONE_STOP[] = {test_field(10, 5, lone_field[0]), layout_end()};

TEST_F(Form, WithASingleStopEveryMoveComesBack) {
    // clang-format off
    const MoveCase cases[] = {
        {"moves", {KEY_ENTER, KEY_PREV_FIELD, KEY_UP, KEY_DOWN, KEY_FIRST_FIELD, KEY_LAST_FIELD}, 0},
    };
    // clang-format on
    expect_moves(ONE_STOP, lone_field, 1, cases, std::size(cases));
}

const LayoutEntry NO_FIELDS[] = {
    layout_text(0, 0, "only text"),
    layout_rule(1, 0, "-", 20),
    layout_field(2, 0, grid_fields[0].text, 8, LF_DISPLAY_ONLY | LF_BRIGHT),
    layout_field(24, 0, grid_fields[1].text, 8),
    layout_end(),
};
const LayoutEntry EMPTY_LAYOUT[] = {layout_end()};

TEST_F(Form, AFormWithoutStopsReturnsZeroWithoutReadingAKey) {
    const int* before = exit_keys;
    for (const LayoutEntry* layout : {NO_FIELDS, EMPTY_LAYOUT}) {
        // An empty keyboard script: a key read would throw.
        EXPECT_EQ(edit_form(0, 0, layout, nullptr), 0);
        EXPECT_EQ(exit_keys, before);
    }
}

TEST_F(Form, TheFormsOffsetsPlaceItsStops) {
    name_fields(lone_field, 1);
    draw_layout(3, 4, ONE_STOP, 0);
    headless::type(strokes({KEY_RIGHT}));
    EXPECT_THROW(edit_form(3, 4, ONE_STOP, nullptr), headless::ScriptExhausted);
    EXPECT_EQ(headless::cursor_row(), 13);
    EXPECT_EQ(headless::cursor_col(), 10);
}

TEST_F(Form, FieldsAreEditedInTheirAttribute) {
    TestField fields[3];
    name_fields(fields, 3);
    const LayoutEntry layout[] = {
        layout_field(0, 0, fields[0].text, 8, 0),
        layout_field(1, 0, fields[1].text, 8, LF_BRIGHT),
        layout_field(2, 0, fields[2].text, 8, LF_BRIGHT | LF_REVERSE),
        layout_end(),
    };
    con_clear_screen();
    // Shift redraws each field in the attribute the form selected for it.
    headless::type(strokes({KEY_SHIFT, KEY_ENTER, KEY_SHIFT, KEY_ENTER, KEY_SHIFT, KEY_QUIT}));
    EXPECT_EQ(edit_form(0, 0, layout, nullptr), KEY_QUIT);
    attr_normal();
    con_goto(5, 0);
    con_putc('n');
    attr_bright();
    con_putc('b');
    attr_reverse();
    con_putc('r');
    EXPECT_EQ(headless::attr_at(0, 0), headless::attr_at(5, 0));
    EXPECT_EQ(headless::attr_at(1, 0), headless::attr_at(5, 1));
    EXPECT_EQ(headless::attr_at(2, 0), headless::attr_at(5, 2));  // reverse, not special
}

TEST_F(Form, ExitKeysAreTheFormsWhileItRunsAndRestoredAfter) {
    static const int OUTER_KEYS[] = {KEY_ENTER, 0};
    exit_keys = OUTER_KEYS;
    name_fields(grid_fields, 6);
    // Up and Down end a field only inside a form.
    EXPECT_EQ(run(GRID_LAYOUT, {KEY_DOWN, KEY_UP, 'X', KEY_ACCEPT}), KEY_ACCEPT);
    EXPECT_EQ(grid_fields[1].text[0], 'X');
    EXPECT_EQ(exit_keys, OUTER_KEYS);
}

// ---- Field checks. A checked table of two fields nested in a checked table with a field of
// its own, and an unchecked field below:
//   stop 0 (2,10) and stop 1 (2,30) in INNER, stop 2 (3,10) in OUTER, stop 3 (6,10) in the form.

TestField checked_fields[4];
int inner_verdict = 1;
int outer_verdict = 1;

int check_inner() {
    check_log.push_back("inner");
    return inner_verdict;
}
int check_outer() {
    check_log.push_back("outer");
    return outer_verdict;
}

const LayoutEntry INNER[] = {
    test_field(0, 10, checked_fields[0]),
    layout_text(0, 20, "label"),
    test_field(0, 30, checked_fields[1]),
    layout_end(),
};
const LayoutEntry OUTER[] = {
    layout_group(0, 0, INNER),
    test_field(1, 10, checked_fields[2]),
    layout_end(),
};
const LayoutEntry CHECKED_FORM[] = {
    layout_text(0, 0, "CHECKED FORM"),
    layout_group(2, 0, OUTER),
    test_field(6, 10, checked_fields[3]),
    layout_end(),
};
const FieldCheck TEST_CHECKS[] = {
    {INNER, check_inner},
    {OUTER, check_outer},
    {nullptr, nullptr},
};

struct CheckCase {
    const char* name;
    int inner;  // verdicts
    int outer;
    std::vector<int> keys;
    int result;
    std::vector<std::string> log;
    int marked;  // the field holding the marker 'X', or -1
};

TEST_F(Form, ChecksRunWhenLeavingTheirTableOrOnAccept) {
    using Log = std::vector<std::string>;
    // clang-format off
    const CheckCase cases[] = {
        {"moving inside a checked table runs no check", 1, 1, {KEY_ENTER, 'X', KEY_QUIT},
         KEY_QUIT, {}, 1},
        {"leaving the inner table runs its check only", 1, 1, {KEY_ENTER, KEY_ENTER, 'X', KEY_QUIT},
         KEY_QUIT, Log{"inner"}, 2},
        {"leaving both tables at once runs both, innermost first", 1, 1,
         {KEY_LAST_FIELD, 'X', KEY_QUIT}, KEY_QUIT, Log{"inner", "outer"}, 3},
        {"leaving the outer table from its own field", 1, 1,
         {KEY_DOWN, KEY_DOWN, 'X', KEY_QUIT}, KEY_QUIT, Log{"inner", "outer"}, 3},
        {"a rejection puts the cursor back in the field being left", 0, 1,
         {KEY_ENTER, KEY_ENTER, 'X', KEY_QUIT}, KEY_QUIT, Log{"inner"}, 1},
        {"an outer rejection puts the cursor back too", 1, 0,
         {KEY_ENTER, KEY_ENTER, KEY_ENTER, 'X', KEY_QUIT}, KEY_QUIT, Log{"inner", "outer"}, 2},
        {"accept runs the checks on the way out", 1, 1, {KEY_ACCEPT}, KEY_ACCEPT,
         Log{"inner", "outer"}, -1},
        {"accept rejected by the inner check keeps the cursor", 0, 1, {KEY_ACCEPT, 'X', KEY_QUIT},
         KEY_QUIT, Log{"inner"}, 0},
        {"accept rejected by the outer check keeps the cursor", 1, 0,
         {KEY_ENTER, KEY_ACCEPT, 'X', KEY_QUIT}, KEY_QUIT, Log{"inner", "outer"}, 1},
        {"accept in a field outside checked tables runs no check", 1, 1,
         {KEY_PREV_FIELD, KEY_ACCEPT}, KEY_ACCEPT, Log{"inner", "outer"}, -1},
        {"quit runs no check", 0, 0, {'X', KEY_QUIT}, KEY_QUIT, {}, 0},
    };
    // clang-format on
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        headless::reset();
        con_start();
        name_fields(checked_fields, 4);
        check_log.clear();
        inner_verdict = c.inner;
        outer_verdict = c.outer;
        EXPECT_EQ(run(CHECKED_FORM, c.keys, TEST_CHECKS), c.result);
        EXPECT_EQ(check_log, c.log);
        EXPECT_EQ(marked_field(checked_fields, 4), c.marked);
    }
}

TEST_F(Form, WithoutATableInForceNoCheckRuns) {
    name_fields(checked_fields, 4);
    inner_verdict = 0;
    outer_verdict = 0;
    EXPECT_EQ(run(CHECKED_FORM, {KEY_LAST_FIELD, KEY_FIRST_FIELD, KEY_ACCEPT}, nullptr),
              KEY_ACCEPT);
    EXPECT_TRUE(check_log.empty());
}

}  // namespace
