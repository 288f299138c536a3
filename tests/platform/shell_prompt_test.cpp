// The program's DOS PROMPT as a POSIX shell's PS1 and as the reminder line.
#include "platform/linux/shell_prompt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pc::linux_pc;

// Turns DOS prompt strings into text for a shell's PS1 and into a one-line reminder, and checks
// which shells count as reading PS1. Results go into a buffer that the caller sizes, and the
// reminder also returns whether there is a line to show.
TEST(ShellPrompt, TranslatesTheCodesAndFoldsTheQuotedCommand) {
    struct Case {
        const char* prompt;
        const char* ps1;
    } cases[] = {
        {"Enter 'EXIT' to return to YVA$_$P$G", "Enter 'exit' to return to YVA\n$PWD>"},
        {"$p$g", "$PWD>"},
        {"$L$B$Q$$ $T$D$V$N$E$H", "<|=$ "},
        {"a`b\\c!d$", "abcd"},  // nothing a shell would expand in PS1
    };
    // In the third row $L, $B, $Q and $$ become <, |, = and $, the space stays, and the codes
    // after it add nothing.
    for (const Case& c : cases) {
        char out[128];
        prompt_as_ps1(c.prompt, out, sizeof out);
        EXPECT_EQ(std::string(out), c.ps1) << c.prompt;
    }
}

// $_ ends the line, so a prompt that begins with it has an empty first line and gives false.
TEST(ShellPrompt, TheReminderIsTheFirstLine) {
    char out[128];
    ASSERT_TRUE(prompt_first_line("Enter 'EXIT' to return to YVA$_$P$G", out, sizeof out));
    EXPECT_STREQ(out, "Enter 'exit' to return to YVA");
    EXPECT_FALSE(prompt_first_line("$_$P$G", out, sizeof out));
}

TEST(ShellPrompt, CutToTheBuffer) {
    // Room for seven characters and the NUL: the text is cut before $P is reached.
    char out[8];
    prompt_as_ps1("abcdefghijkl$P", out, sizeof out);
    EXPECT_STREQ(out, "abcdefg");
}

TEST(ShellPrompt, OnlyShellsThatReadPs1) {
    EXPECT_TRUE(reads_ps1("/bin/sh"));
    EXPECT_TRUE(reads_ps1("bash"));
    EXPECT_TRUE(reads_ps1("/usr/bin/dash"));
    EXPECT_FALSE(reads_ps1("/usr/bin/python3"));
    EXPECT_FALSE(reads_ps1(nullptr));
}

}  // namespace
