// The message catalogue and the four ways of showing an entry.
#include "shell/messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/console.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"

namespace {

class Messages : public SpineTest {
protected:
    void SetUp() override {
        SpineTest::SetUp();
        set_notice_line(22, attr_bright);
    }
};

TEST_F(Messages, CatalogueEntries) {
    EXPECT_STREQ(MESSAGES[6], "Do you wish to hang up current phone call?");
    EXPECT_STREQ(MESSAGES[18], "\aThat file name is already in use.  Use it anyway?");
    EXPECT_STREQ(MESSAGES[31], "You do not have enough free memory to run the program. ");
    for (int empty : {0, 20, 23, 24}) EXPECT_STREQ(MESSAGES[empty], "");
}

TEST_F(Messages, QuestionKind) {
    struct Case {
        int number;
        const char* keys;
        int answer;
        const char* shown;
        int beeps;
    } cases[] = {
        {6, "Y", -1, "Do you wish to hang up current phone call? (Y/N) Y", 0},
        {6, "Y\r", 1, "", 0},
        {6, "N\r", 0, "", 0},
        {18, "N", -1, "That file name is already in use.  Use it anyway? (Y/N) N", 1},
    };
    for (const Case& c : cases) {
        start();
        set_notice_line(22, attr_bright);
        headless::type(c.keys);
        if (c.answer < 0) {
            EXPECT_THROW(show_message(c.number, MSG_QUESTION), headless::ScriptExhausted);
        } else {
            EXPECT_EQ(show_message(c.number, MSG_QUESTION), c.answer);
        }
        EXPECT_EQ(text_at(22), c.shown);
        EXPECT_EQ(headless::beep_count(), c.beeps);
    }
}

TEST_F(Messages, PrintKindWritesAtTheCursorOnly) {
    con_goto(24, 10);
    EXPECT_EQ(show_message(17, MSG_PRINT), 0);
    EXPECT_EQ(text_at(24), "          Press Ctrl-X to Return to menu");
    expect_cursor(24, 40);
    EXPECT_EQ(text_at(22), "");
}

TEST_F(Messages, NoticeKinds) {
    headless::type("x");
    EXPECT_THROW(show_message(2, MSG_NOTICE_WAIT), headless::ScriptExhausted);
    EXPECT_EQ(text_at(22), "Could not answer phone.  Press <Enter>");

    start();
    set_notice_line(22, attr_bright);
    headless::type("\r");
    EXPECT_EQ(show_message(2, MSG_NOTICE_WAIT), 1);
    EXPECT_EQ(text_at(22), "");

    EXPECT_EQ(show_message(19, MSG_NOTICE), 1);
    EXPECT_EQ(text_at(22), "Baud Rate must be 300, 1200, 2400 or 9600");
    EXPECT_EQ(headless::attr_at(22, 0), 0x0F);

    EXPECT_EQ(show_message(5, 9), 0);
    EXPECT_EQ(show_message(5, 0), 0);
    EXPECT_EQ(text_at(22), "Baud Rate must be 300, 1200, 2400 or 9600");
}

}  // namespace
