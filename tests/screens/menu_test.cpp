// The numbered menu: placement in the menu area, digits with Enter, range messages, the
// immediate-accept option and item actions.
#include <gtest/gtest.h>

#include <string>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "screens/layout.h"

namespace {

// clang-format off
const MenuItem SIX[] = {
    {"Dial", nullptr},          {"Answer", nullptr},
    {"Hang up", nullptr},       {"Continue Call", nullptr},
    {"View/Change Settings", nullptr}, {"Return to System", nullptr},
    {nullptr, nullptr},
};
// clang-format on
// clang-format off
const MenuItem FOUR[] = {
    {"Terminal", nullptr}, {"Send File", nullptr}, {"Receive File from Remote PC", nullptr},
    {"Return to Main Menu", nullptr}, {nullptr, nullptr},
};
// clang-format on

class Menu : public SpineTest {
protected:
    // The menu globals outlive a test, so each test sets them again here: rows 3 to 22, columns 0
    // to 79, and the last item under digit 0. That lets a test change menu_top or menu_last_zero
    // without affecting the next one.
    void SetUp() override {
        SpineTest::SetUp();
        menu_top = 3;
        menu_left = 0;
        menu_bottom = 22;
        menu_right = 79;
        menu_last_zero = true;
    }
    void TearDown() override {
        menu_top = 0;
        menu_bottom = 23;
        SpineTest::TearDown();
    }
};

// Six items, the heading's 2 rows and 4 more give h = 12, so the heading lands on row 3 + (22 - 3
// - 12 - 1) / 2 = 6. Each part is centred by its own width: the 9-letter heading at (80 - 9) / 2 =
// 35, the items by the widest, 23 characters with its number, at 28.
TEST_F(Menu, MainMenuStandsWhereTheAreaPutsIt) {
    headless::type("1\r");
    EXPECT_EQ(menu_choose(SIX, nullptr, "MAIN MENU"), 1);
    EXPECT_EQ(text_at(6, 35), "MAIN MENU");
    const char* items[] = {"1. Dial",
                           "2. Answer",
                           "3. Hang up",
                           "4. Continue Call",
                           "5. View/Change Settings",
                           "0. Return to System"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(text_at(8 + i, 28), items[i]);
    // The digit is echoed at the answer position (15, 54), the last of the prompt's two spaces.
    EXPECT_EQ(text_at(15, 25), "Please enter your selection: 1");
}

TEST_F(Menu, CallMenuAndTitleBox) {
    headless::type("0\r");
    // The result is the item's position counted from 1, not the digit typed: 0 picks the fourth
    // item and gives 4. With neither title nor heading h = 4 + 4 = 8, which puts the first item on
    // row 8.
    EXPECT_EQ(menu_choose(FOUR, nullptr, nullptr), 4);
    EXPECT_EQ(text_at(8, 25), "1. Terminal");
    EXPECT_EQ(text_at(11, 25), "0. Return to Main Menu");
    EXPECT_EQ(text_at(13, 25), "Please enter your selection: 0");

    start();
    headless::type("2\r");
    EXPECT_EQ(menu_choose(FOUR, "TITLE", "SUB"), 2);
    // h = 3 + 4 + 4 + 2 = 13: row 3 + (22 - 3 - 13 - 1) / 2 = 5
    EXPECT_EQ(text_at(5, 37), "-----");
    EXPECT_EQ(text_at(6, 37), "TITLE");
    EXPECT_EQ(text_at(7, 37), "-----");
    EXPECT_EQ(text_at(9, 38), "SUB");
    EXPECT_EQ(text_at(11, 25), "1. Terminal");
}

// A digit stays pending until Enter and a later valid digit replaces it, so "23" gives 3. A wrong
// key brings up the range message but leaves the pending digit alone: in "5", Esc, Enter the 5 is
// still accepted.
TEST_F(Menu, DigitsPendingEnterAndWrongKeys) {
    struct Case {
        std::string keys;
        int choice;
        bool range_message_seen;
        // clang-format off
    } cases[] = {
        {"23\r", 3, false},
        {"2x\r", 2, true},       // the letter only brings up the range message
        {"6" "0\r", 6, true},    // 6 is wrong in a menu whose last item carries 0
        {"\r1\r", 1, true},      // Enter before any digit is a wrong key
        {"5\x1b\r", 5, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Starting afresh gives each case its own beep count; otherwise a beep from an earlier
        // case would pass for a range message in this one.
        start();
        headless::type(c.keys);
        EXPECT_EQ(menu_choose(SIX, nullptr, "MAIN MENU"), c.choice) << c.keys;
        EXPECT_EQ(headless::beep_count() > 0, c.range_message_seen) << c.keys;
        EXPECT_EQ(text_at(23), "") << c.keys;  // accepting erases the range message
        EXPECT_EQ(headless::keys_left(), 0u);
    }
}

TEST_F(Menu, RangeMessageStaysUntilAChoiceIsAccepted) {
    headless::type("9");
    // The script has no Enter, so the menu asks for a key that isn't there and the headless
    // keyboard throws. This stops the menu in mid-wait, with the message still on screen to be
    // checked.
    EXPECT_THROW(menu_choose(SIX, nullptr, "MAIN MENU"), headless::ScriptExhausted);
    EXPECT_EQ(text_at(23, 27), "You must enter 1 to 5 or 0");
    EXPECT_EQ(headless::beep_count(), 1);
}

TEST_F(Menu, RangeMessages) {
    struct Case {
        bool last_zero;
        int n;
        const char* text;
        int beeps;
    } cases[] = {
        {true, 3, "You must enter 1, 2 or 0", 1},
        {true, 6, "You must enter 1 to 5 or 0", 1},
        {false, 2, "You must enter 1 or 2", 0},
        {false, 4, "You must enter 1 to 4", 0},
    };
    for (const Case& c : cases) {
        start();
        menu_last_zero = c.last_zero;
        // The count includes the last item. With n = 6 and a trailing 0 the digits are 1 to 5 or
        // 0; with n = 4 and no trailing 0 they are 1 to 4. Short ranges are spelled out instead of
        // using "to".
        menu_range_error(c.n);
        EXPECT_EQ(text_at(23, 27), c.text);
        EXPECT_EQ(headless::beep_count(), c.beeps) << c.text;
    }
}

TEST_F(Menu, WithoutTrailingZeroTheLastDigitChoosesTheLastItem) {
    menu_last_zero = false;
    // Here 0 belongs to no item and only brings up the range message; the 4 after it is accepted.
    headless::type(
        "0"
        "4\r");
    EXPECT_EQ(menu_choose(FOUR, nullptr, nullptr), 4);
    EXPECT_EQ(text_at(11, 25), "4. Return to Main Menu");
    EXPECT_EQ(headless::beep_count(), 0);  // this range message has no BEL
}

TEST_F(Menu, ImmediateAcceptTakesTheFirstValidDigit) {
    // With this option a valid digit needs no Enter, while the wrong key x is still passed over.
    // No keys left shows that both were read.
    config().immediate_accept = 1;
    headless::type("x4");
    EXPECT_EQ(menu_choose(SIX, nullptr, "MAIN MENU"), 4);
    EXPECT_EQ(headless::keys_left(), 0u);
}

TEST_F(Menu, ScreenIsClearedOnlyWithTopZero) {
    con_goto(0, 0);
    con_puts("banner");
    headless::type("1\r");
    menu_choose(FOUR, nullptr, nullptr);
    EXPECT_EQ(text_at(0), "banner");

    // The same call now starts from row 0 and wipes the banner that survived the first menu.
    menu_top = 0;
    headless::type("1\r");
    menu_choose(FOUR, nullptr, nullptr);
    EXPECT_EQ(text_at(0), "");
}

int action_runs = 0;
// Leaves text on row 20, outside the small menu, so the test can tell whether the screen was
// cleared afterwards.
void count_action() {
    ++action_runs;
    con_goto(20, 0);
    con_puts("action ran");
}

TEST_F(Menu, ItemActionRunsAndTheMenuIsAskedAgain) {
    const MenuItem items[] = {{"Act", count_action}, {"Leave", nullptr}, {nullptr, nullptr}};
    action_runs = 0;
    // Row 20 is erased on the redraw only because the area starts at row 0; with a larger menu_top
    // the action's text would stay.
    menu_top = 0;
    headless::type("1\r0\r");
    // An item with an action never ends the menu: 1 runs count_action and the menu asks again. The
    // 0 then picks the item with a null action, whose position, 2, is returned.
    EXPECT_EQ(menu_choose(items, nullptr, nullptr), 2);
    EXPECT_EQ(action_runs, 1);
    EXPECT_EQ(text_at(20), "");  // drawn anew after the action
}

}  // namespace
