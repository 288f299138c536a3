// The message catalogue and the four ways of showing an entry.
#include "shell/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "console/console.h"
#include "console/spine_fixture.h"
#include "platform/headless/headless.h"
#include "screens/notice.h"

namespace {

// Puts the notice line on row 22, where the tests look for the text. The base SetUp has to run
// first, or its fresh start could undo the setting.
class Messages : public SpineTest {
protected:
    void SetUp() override {
        SpineTest::SetUp();
        set_notice_line(22, attr_bright);
    }
};

// Ties each name to its number and its text. A message inserted in the middle of the catalogue
// shifts all the later ones, and the comparison of number with position shows where that begins:
// TEXT_DIALING_ABORTED, for instance, must be 5.
TEST_F(Messages, EveryNameShowsItsText) {
    struct Entry {
        MessageText number;
        const char* text;
    } entries[] = {
        {TEXT_UNUSED_0, ""},
        {TEXT_WAITING_FOR_ANSWER, "Waiting for modem to answer phone...."},
        {TEXT_COULD_NOT_ANSWER, "Could not answer phone. "},
        {TEXT_ANSWERING_ABORTED, "Answering aborted. "},
        {TEXT_REMOTE_DID_NOT_ANSWER, "Remote phone did not answer. "},
        {TEXT_DIALING_ABORTED, "Dialing aborted. "},
        {TEXT_HANG_UP_CURRENT_CALL, "Do you wish to hang up current phone call?"},
        {TEXT_RECEIVING, "Receiving..."},
        {TEXT_TRANSFER_ABORTED, "File transfer aborted by user. "},
        {TEXT_TOO_MANY_ERRORS, "TIMEOUT -- Too Many Errors. "},
        {TEXT_SENDING, "Sending..."},
        {TEXT_NOT_RESPONDING, "Remote System Not Responding. "},
        {TEXT_NON_ACK_RECEIVED, "Non-ACK Received. "},
        {TEXT_FILE_NAME_REQUIRED,
         "A file name must be entered before continuing past this screen."},
        {TEXT_NOT_RESPONDING_ON_COMPLETION, "Remote System Not Responding on Completion. "},
        {TEXT_SEND_COMPLETE, "Send Complete. "},
        {TEXT_HANGING_UP, "Hanging up...."},
        {TEXT_PRESS_CTRL_X_TO_RETURN, "Press Ctrl-X to Return to menu"},
        {TEXT_FILE_NAME_IN_USE, "\aThat file name is already in use.  Use it anyway?"},
        {TEXT_BAUD_RATE_MUST_BE, "Baud Rate must be 300, 1200, 2400 or 9600"},
        {TEXT_UNUSED_20, ""},
        {TEXT_LOCAL_ECHO_MUST_BE, "Local Echo must be 'Y' or 'N'"},
        {TEXT_SERIAL_PORT_MUST_BE, "Serial Port must be 1 or 2"},
        {TEXT_UNUSED_23, ""},
        {TEXT_UNUSED_24, ""},
        {TEXT_TRANSFER_FAILED, "Transfer failed. "},
        {TEXT_CHECKSUM_ERROR, "Checksum Error. "},
        {TEXT_PHASE_ERROR, "Phase Error. "},
        {TEXT_HEADER_SECTOR_NUMBER_ERROR, "Header Sector Number Error. "},
        {TEXT_FILE_NAME_TOO_LONG, "File name is too long. "},
        {TEXT_FILE_NOT_FOUND, "File not found. "},
        {TEXT_NOT_ENOUGH_MEMORY, "You do not have enough free memory to run the program. "},
        {TEXT_CANCELLED_BY_FAR_END, "Transfer cancelled by the far end. "},
        {TEXT_CALL_ENDED, "Transfer stopped: the call ended. "},
        {TEXT_UNUSED_34, ""},
    };
    // The names run from 0 in the catalogue's order, each naming the text it says.
    ASSERT_EQ(std::size(entries), static_cast<size_t>(MESSAGE_COUNT));
    // The size check before this loop is an ASSERT because the loop indexes MESSAGES by the
    // entries' numbers; a message added without a row here stops the test there.
    for (size_t i = 0; i < std::size(entries); ++i) {
        EXPECT_EQ(static_cast<size_t>(entries[i].number), i);
        EXPECT_STREQ(MESSAGES[entries[i].number], entries[i].text) << i;
    }
}

TEST_F(Messages, QuestionKind) {
    struct Case {
        MessageText number;
        const char* keys;
        // -1 marks a case whose keys run out before Enter, so that show_message never returns and
        // the row can be examined with the question still open.
        int answer;
        const char* shown;
        int beeps;
        // clang-format off
    } cases[] = {
        {TEXT_HANG_UP_CURRENT_CALL, "Y", -1, "Do you wish to hang up current phone call? (Y/N) Y", 0},
        {TEXT_HANG_UP_CURRENT_CALL, "Y\r", 1, "", 0},
        {TEXT_HANG_UP_CURRENT_CALL, "N\r", 0, "", 0},
        {TEXT_FILE_NAME_IN_USE, "N", -1, "That file name is already in use.  Use it anyway? (Y/N) N", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case needs a fresh start: the one before may have been left by an exception with
        // its question on the row, and the beeps are counted per case.
        start();
        set_notice_line(22, attr_bright);
        headless::type(c.keys);
        if (c.answer < 0) {
            EXPECT_THROW(show_message(c.number, MSG_QUESTION), headless::ScriptExhausted);
        } else {
            EXPECT_EQ(show_message(c.number, MSG_QUESTION), c.answer);
        }
        // An answered question clears its row, hence the empty texts. The \a that opens the file
        // name message is not shown as a character; it sounds the one beep expected below.
        EXPECT_EQ(text_at(22), c.shown);
        EXPECT_EQ(headless::beep_count(), c.beeps);
    }
}

// The text has 30 characters, so from column 10 the cursor ends at column 40. This kind ignores
// the notice line, waits for no key and returns 0.
TEST_F(Messages, PrintKindWritesAtTheCursorOnly) {
    con_goto(24, 10);
    EXPECT_EQ(show_message(TEXT_PRESS_CTRL_X_TO_RETURN, MSG_PRINT), 0);
    EXPECT_EQ(text_at(24), "          Press Ctrl-X to Return to menu");
    expect_cursor(24, 40);
    EXPECT_EQ(text_at(22), "");
}

TEST_F(Messages, NoticeKinds) {
    // A key other than Enter does not end the wait: the script runs out with the notice still up.
    headless::type("x");
    EXPECT_THROW(show_message(TEXT_COULD_NOT_ANSWER, MSG_NOTICE_WAIT), headless::ScriptExhausted);
    // The catalogue's text ends in one space and the prompt begins with another, which makes the
    // two before "Press".
    EXPECT_EQ(text_at(22), "Could not answer phone.  Press <Enter>");

    start();
    set_notice_line(22, attr_bright);
    headless::type("\r");
    EXPECT_EQ(show_message(TEXT_COULD_NOT_ANSWER, MSG_NOTICE_WAIT), 1);
    EXPECT_EQ(text_at(22), "");

    // No key is waiting here, so a return at all shows that this kind does not wait. Its text
    // stays on the row, unlike a notice that was answered with Enter.
    EXPECT_EQ(show_message(TEXT_BAUD_RATE_MUST_BE, MSG_NOTICE), 1);
    EXPECT_EQ(text_at(22), "Baud Rate must be 300, 1200, 2400 or 9600");
    EXPECT_EQ(headless::attr_at(22, 0), 0x0F);

    // Kinds 9 and 0 are not among the known ones: they return 0 and leave the row as it was, so
    // the earlier notice is still there.
    EXPECT_EQ(show_message(TEXT_DIALING_ABORTED, 9), 0);
    EXPECT_EQ(show_message(TEXT_DIALING_ABORTED, 0), 0);
    EXPECT_EQ(text_at(22), "Baud Rate must be 300, 1200, 2400 or 9600");
}

}  // namespace
