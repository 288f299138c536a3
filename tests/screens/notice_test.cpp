// The message line: notices, the wait for Enter with its cut, yes/no questions, letter
// choices and the function-key line.
#include "screens/notice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"

namespace {

class Notice : public SpineTest {
protected:
    void SetUp() override {
        SpineTest::SetUp();
        notice_row = 23;
        notice_attr = attr_normal;
        set_notice_line(22, attr_bright);
    }
};

TEST_F(Notice, NoticeStaysInTheMessageAttribute) {
    con_goto(22, 0);
    con_puts("an old and longer notice");
    notice("Sending...");
    EXPECT_EQ(text_at(22), "Sending...");
    EXPECT_EQ(headless::attr_at(22, 0), 0x0F);
    expect_cursor(22, 10);
    con_puts("!");  // text written next is in the message attribute too
    EXPECT_EQ(headless::attr_at(22, 10), 0x0F);
}

TEST_F(Notice, SetNoticeLineTakesOnlyThreeAttributes) {
    set_notice_line(5, attr_special);
    EXPECT_EQ(notice_row, 22);
    EXPECT_EQ(notice_attr, attr_bright);
    set_notice_line(10, attr_reverse);
    EXPECT_EQ(notice_row, 10);
    EXPECT_EQ(notice_attr, attr_reverse);
}

TEST_F(Notice, NoticeWaitCutsTheTextAndWaitsOnlyForEnter) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Could not answer phone. ", "Could not answer phone.  Press <Enter>"},
        {"", " Press <Enter>"},
        {std::string(70, 'x'), std::string(65, 'x') + " Press <Enter>"},
        {std::string(200, 'y'), std::string(65, 'y') + " Press <Enter>"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Esc, Y, F1 and a key without a function are ignored, silently; the wait goes on.
        start();
        set_notice_line(22, attr_bright);
        headless::type("\x1bY" + headless::extended(59) + "\x05");
        EXPECT_THROW(notice_wait(text.c_str()), headless::ScriptExhausted);
        EXPECT_EQ(text_at(22), c.shown);
        EXPECT_EQ(headless::attr_at(22, 0), 0x0F);
        EXPECT_EQ(headless::beep_count(), 0);

        start();
        set_notice_line(22, attr_bright);
        headless::type("Y\r");
        notice_wait(text.c_str());
        EXPECT_EQ(text_at(22), "");
        EXPECT_EQ(console.current_attr, 0x07);
        expect_cursor(23, 0);
    }
}

TEST_F(Notice, PatchedEnterLabelStaysInItsField) {
    std::memcpy(config().label_enter, "RETURNKEYS", 10);  // no NUL within the field
    start();
    set_notice_line(22, attr_bright);
    std::string text(90, 'z');
    EXPECT_THROW(notice_wait(text.c_str()), headless::ScriptExhausted);
    // The suffix is 19 characters: the text is cut to 80 - 20 = 60.
    EXPECT_EQ(text_at(22), std::string(60, 'z') + " Press <RETURNKEYS>");
}

TEST_F(Notice, AskYesNo) {
    struct Case {
        std::string keys;
        int answer;
        bool immediate;
        // clang-format off
    } cases[] = {
        {"NY\r", 1, false},
        {"\rqY\r", 1, false},   // Enter and other keys before Y or N do nothing
        {"n\r", 0, false},
        {"Yx\r", 1, false},
        {"N", 0, true},
        {"zy", 1, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        start();
        set_notice_line(22, attr_bright);
        config().immediate_accept = c.immediate;
        headless::type(c.keys);
        EXPECT_EQ(ask_yes_no("Use it anyway?"), c.answer) << c.keys;
        EXPECT_EQ(headless::keys_left(), 0u) << c.keys;
        EXPECT_EQ(text_at(22), "");  // the question is cleared again
    }
}

TEST_F(Notice, QuestionIsShownWithItsAnswerInPlace) {
    headless::type("NY");
    EXPECT_THROW(ask_yes_no("\aHang up?"), headless::ScriptExhausted);
    EXPECT_EQ(text_at(22), "Hang up? (Y/N) Y");
    expect_cursor(22, 15);
    EXPECT_EQ(headless::beep_count(), 1);
}

TEST_F(Notice, AskChoice) {
    struct Case {
        std::string keys;
        int result;
        char answer;
        int beeps;
        bool immediate;
    } cases[] = {
        {"x\x05", 0, 'R', 1, false},  // x beeps; a key without a function ends with 0
        {"a\r", KEY_ENTER, 'A', 0, false},
        {"\x1b", KEY_UNDO, 'R', 0, false},
        {"xa" + headless::extended(59), KEY_ACCEPT, 'A', 1, false},
        {"ar\r", KEY_ENTER, 'R', 0, false},
        {"a", KEY_ENTER, 'A', 0, true},
    };
    for (const Case& c : cases) {
        start();
        config().immediate_accept = c.immediate;
        con_goto(22, 30);
        char answer = 'R';
        headless::type(c.keys);
        EXPECT_EQ(ask_choice(answer, "AR"), c.result) << c.keys;
        EXPECT_EQ(answer, c.answer) << c.keys;
        EXPECT_EQ(headless::beep_count(), c.beeps) << c.keys;
        expect_cursor(22, 30);  // each letter is shown in place
    }
}

TEST_F(Notice, KeyLines) {
    show_save_quit_line();
    EXPECT_EQ(text_at(23), "F1 SAVE CHANGES AND EXIT     F2 QUIT WITHOUT SAVING CHANGES");
    EXPECT_EQ(headless::attr_at(23, 0), 0x07);
    EXPECT_EQ(headless::attr_at(23, 3), 0x70);
    EXPECT_EQ(headless::attr_at(23, 24), 0x07);
    EXPECT_EQ(headless::attr_at(23, 32), 0x70);
    EXPECT_EQ(console.current_attr, 0x07);

    std::memcpy(config().label_accept, "ACCEPT!", 7);  // no NUL within the field
    show_key_line(23, "CONTINUE", "QUIT");
    EXPECT_EQ(text_at(23), "ACCEPT! CONTINUE     F2 QUIT");
}

}  // namespace
