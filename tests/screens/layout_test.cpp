// Drawing layout tables: positions, groups at any depth, relative data, attributes by flags.
#include "screens/layout.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"

namespace {

using Layout = SpineTest;

TEST_F(Layout, EmptyTableDrawsNothingAndLeavesTheCursor) {
    const LayoutEntry table[] = {layout_end()};
    con_goto(7, 9);
    draw_layout(3, 3, table, 0);
    expect_cursor(7, 9);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(text_at(row), "");
}

TEST_F(Layout, LeavesDrawTextsFieldsAndRunsInTheirAttributes) {
    char field[] = "ab";
    // clang-format off
    const LayoutEntry table[] = {
        layout_text(1, 2, "plain"),
        layout_field(2, 4, field, 6),                        // bright, filled to its width
        layout_rule(3, 0, "=", 5, LF_REVERSE),
        layout_text(4, 1, "special", LF_BRIGHT | LF_REVERSE),
        layout_end(),
    };
    // clang-format on
    draw_layout(10, 10, table, 0);
    EXPECT_EQ(text_at(11, 12), "plain");
    EXPECT_EQ(headless::attr_at(11, 12), 0x07);
    EXPECT_EQ(headless::row_text(12).substr(14, 7), "ab     ");
    EXPECT_EQ(headless::attr_at(12, 19), 0x0F);  // the filler is in the field's attribute
    EXPECT_EQ(text_at(13, 10), "=====");
    EXPECT_EQ(headless::attr_at(13, 14), 0x70);
    EXPECT_EQ(text_at(14, 11), "special");
    EXPECT_EQ(headless::attr_at(14, 11), 0x20);
    EXPECT_EQ(console.current_attr, 0x20);  // the last leaf's attribute stays current
}

TEST_F(Layout, GroupsNestWithRelativeData) {
    // Texts laid out in one block; relative data words are offsets into it.
    static const char block[] = "zero\0one\0two\0three";
    // clang-format off
    const LayoutEntry inner[] = {
        {1, 2, LF_LEAF | LF_RELATIVE, 4, 0, 0, nullptr},      // the group's data + 4
        layout_end(),
    };
    // clang-format on
    // clang-format off
    const LayoutEntry middle[] = {
        layout_text(0, 0, "mid"),
        {2, 3, LF_RELATIVE, 5, 0, 0, inner},                  // this table's base + 5
        layout_end(),
    };
    // clang-format on
    // clang-format off
    const LayoutEntry outer[] = {
        {5, 10, LF_RELATIVE, 0, 0, 0, middle},                // the outer base itself
        layout_end(),
    };
    // clang-format on
    draw_layout(1, 1, outer, reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(text_at(6, 11), "mid");
    // inner drawn at (6 + 2, 11 + 3) = (8, 14); its leaf at (9, 16) shows block + 0 + 5 + 4.
    EXPECT_EQ(text_at(9, 16), "two");
}

TEST_F(Layout, GroupMovesTheCursorToItsPlaceFirst) {
    const LayoutEntry empty[] = {layout_end()};
    const LayoutEntry table[] = {{4, 6, 0, 0, 0, 0, empty}, layout_end()};
    draw_layout(2, 3, table, 0);
    expect_cursor(6, 9);
}

TEST_F(Layout, LeafWithoutDrawProcedureOnlyMovesTheCursor) {
    const LayoutEntry table[] = {{3, 3, LF_LEAF | LF_BRIGHT, 0, 4, 9, nullptr}, layout_end()};
    draw_layout(0, 0, table, 0);
    expect_cursor(3, 3);
    EXPECT_EQ(text_at(3), "");
    EXPECT_EQ(console.current_attr, 0x07);
}

TEST_F(Layout, ProceduresByKind) {
    EXPECT_NE(LAYOUT_PROCS[0].draw, nullptr);
    EXPECT_NE(LAYOUT_PROCS[0].edit, nullptr);  // fields are edited by the line editor
    EXPECT_NE(LAYOUT_PROCS[1].draw, nullptr);
    EXPECT_EQ(LAYOUT_PROCS[1].edit, nullptr);  // runs of a character are never edited
}

}  // namespace
