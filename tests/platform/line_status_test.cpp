// The line status kept for the row below the screen: what the row says, how it fits 80
// columns, and the run's last problem.
#include "platform/line/line_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ls = pc::line_status;
constexpr size_t ROW = 81;  // 80 columns and the NUL

// The buffer is exactly 80 columns plus the NUL, so a text that doesn't fit must be shortened by
// format_row itself; building the string from it relies on the NUL that format_row leaves.
std::string row() {
    char text[ROW];
    ls::format_row(text, sizeof text);
    return text;
}

class LineStatus : public ::testing::Test {
protected:
    // The status is kept behind the ls functions and not in this fixture, so without a reset on
    // both sides a port's line, its results and the last problem would carry over into the next
    // test.
    void SetUp() override { ls::reset(); }
    void TearDown() override { ls::reset(); }
};

TEST_F(LineStatus, EmptyUntilALineIsOpened) { EXPECT_EQ(row(), ""); }

TEST_F(LineStatus, ShowsPortLineSpeedDtrCarrierAndResult) {
    ls::post_line(1, "virtual modem");
    ls::post_speed(1, 1200);
    ls::post_dtr(1, true);
    ls::post_result(1, "listening on 127.0.0.1:2323", false);
    // The full form fits here: the state up to the result takes 46 columns and the result 27,
    // which makes 73 of 80.
    EXPECT_EQ(row(), "COM1 virtual modem  1200 8N1  DTR on  CD off  listening on 127.0.0.1:2323");
    ls::post_carrier(1, true);
    EXPECT_NE(row().find("  CD on  listening"), std::string::npos) << row();
}

// In the full form the first case would need 46 + 46 = 92 columns and the second 46 + 56 = 102.
// The brief state takes 20 columns, which brings them to 66 and 76, so the result needs no
// cutting.
TEST_F(LineStatus, TheResultStaysWholeWhenTheStateIsToldBriefly) {
    struct Case {
        const char* behind;
        const char* result;
        const char* expected;
    } cases[] = {
        {"virtual modem", "NO CARRIER: 127.0.0.1:2400: Connection refused",
         "COM1 1200 DTR+ CD-  NO CARRIER: 127.0.0.1:2400: Connection refused"},
        {"virtual modem", "cannot listen on 127.0.0.1:23233: Address already in use",
         "COM1 1200 DTR+ CD-  cannot listen on 127.0.0.1:23233: Address already in use"},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not once per case, so the loop clears port 1 itself.
        ls::reset();
        ls::post_line(1, c.behind);
        ls::post_speed(1, 1200);
        ls::post_dtr(1, true);
        ls::post_result(1, c.result, true);
        EXPECT_EQ(row(), c.expected);
    }
}

TEST_F(LineStatus, ALongPathOrResultIsCutAndControlCharactersShownAsQuestionMarks) {
    std::string path = "device /dev/" + std::string(4000, 'x');
    ls::post_line(2, path.c_str());
    ls::post_result(2, std::string(500, 'r').c_str(), false);
    std::string shown = row();
    EXPECT_EQ(shown.size(), 80u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // With 500 characters of result even the brief state has no room: the port and two spaces take
    // 6 columns and leave 74 for the result.
    EXPECT_EQ(shown.rfind("COM2  rrr", 0), 0u) << shown;
    // ESC and the newline each become one question mark, while the printable "[2J" stays. No speed
    // was posted for this port, so a dash stands in its place.
    ls::post_result(2, "bad\x1b[2Jtext\n", false);
    EXPECT_EQ(row(), "COM2 - DTR- CD-  bad?[2Jtext?");  // the long path gives way
}

TEST_F(LineStatus, GenerationChangesOnlyWhenWhatIsShownChanges) {
    ls::post_line(1, "virtual modem");
    ls::post_carrier(1, false);
    uint64_t before = ls::generation();
    ls::post_carrier(1, false);
    // No speed was posted since the reset, so posting 0 changes nothing that is shown and must not
    // count as a change.
    ls::post_speed(1, 0);
    EXPECT_EQ(ls::generation(), before);
    ls::post_carrier(1, true);
    // Only a difference is asked for, not a larger number: a reader should compare for equality
    // and not for order.
    EXPECT_NE(ls::generation(), before);
}

// How the line is served stays on the row beside the results that follow, and is told in
// full as the run's problem; a new line forgets it.
TEST_F(LineStatus, ANoteStaysBesideTheResultsUntilTheLineIsPostedAgain) {
    ls::post_line(1, "virtual modem");
    ls::post_speed(1, 1200);
    // The first text is the short one for the row, the second the full one for last_problem.
    ls::post_note(1, "no receive thread", "no receive thread (Resource temporarily unavailable)");
    ls::post_result(1, "OK", false);
    EXPECT_EQ(row(), "COM1 virtual modem  1200 8N1  DTR off  CD off  no receive thread  OK");
    // The full form would need 106 columns. The brief one takes 20 for the state, 19 for the note
    // with its gap and 40 for the result: 79, so the note and the result both stay whole.
    ls::post_result(1, "NO CARRIER: localhost:23: host not found", true);
    EXPECT_EQ(row(),
              "COM1 1200 DTR- CD-  no receive thread  NO CARRIER: localhost:23: host not found");
    char problem[160];
    ASSERT_TRUE(ls::last_problem(problem, sizeof problem));
    // The failed result came after the note, so it replaces the note's text as the last problem.
    EXPECT_STREQ(problem, "COM1: NO CARRIER: localhost:23: host not found");
    // Posting the line again drops the note and the result but keeps the speed, which still shows
    // as 1200.
    ls::post_line(1, "virtual modem");
    EXPECT_EQ(row(), "COM1 virtual modem  1200 8N1  DTR off  CD off");
}

TEST_F(LineStatus, ANoteIsTheRunsProblemUntilAnotherComes) {
    ls::post_line(2, "virtual modem");
    ls::post_note(2, "no receive thread", "no receive thread (\x1b[31m)");
    char problem[160];
    ASSERT_TRUE(ls::last_problem(problem, sizeof problem));
    // Control characters are replaced in the problem text too, not just in the row, and the port
    // is put in front.
    EXPECT_STREQ(problem, "COM2: no receive thread (?[31m)");
}

TEST_F(LineStatus, TheLastProblemIsKeptWithItsPort) {
    char problem[200];
    EXPECT_FALSE(ls::last_problem(problem, sizeof problem));
    ls::post_result(2, "NO CARRIER: host:23: host not found", true);
    // A result posted with false as its last argument is no problem, so it must leave the earlier
    // one in place. No line was posted here: the port in the text comes from the result alone.
    ls::post_result(2, "CONNECT 1200: host:23", false);
    ASSERT_TRUE(ls::last_problem(problem, sizeof problem));
    EXPECT_STREQ(problem, "COM2: NO CARRIER: host:23: host not found");
}

}  // namespace

namespace {

TEST_F(LineStatus, TheSessionKeepsItsPlaceInTheRowAndLeadsTheTitle) {
    ls::post_line(1, "virtual modem");
    ls::post_speed(1, 1200);
    ls::post_result(1, "CONNECT 1200: bbs.example.org:2300", false);
    ls::post_session("ANSI on line since 13:45  Alt-B scrollback");
    ls::post_record("capture on");
    const std::string shown = row();
    EXPECT_LE(shown.size(), ROW - 1);
    EXPECT_NE(shown.find("  ANSI on line since 13:45  Alt-B scrollback  capture on"),
              std::string::npos)
        << shown;
    char title[ROW];
    ls::format_title(title, sizeof title);
    // The title is cut at 80 columns: 13 for the name and port, 42 for the session and 2 for the
    // gap leave 23 for the result, which ends at "examp". The capture text is shown in the row but
    // not here.
    EXPECT_EQ(std::string(title),
              "VIRURI COM1: ANSI on line since 13:45  Alt-B scrollback  CONNECT 1200: bbs.examp");
    // An empty session text takes the session and its gap out of the title, and the whole result
    // fits again.
    ls::post_session("");
    ls::format_title(title, sizeof title);
    EXPECT_EQ(std::string(title), "VIRURI COM1: CONNECT 1200: bbs.example.org:2300");
}

}  // namespace
