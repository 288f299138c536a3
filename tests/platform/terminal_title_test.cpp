// The bytes that set, keep and give back a terminal's title.
#include "platform/linux/terminal_title.h"

#include <gtest/gtest.h>

#include <string>

namespace pc::linux_pc {
namespace {

// Runs a table of terminal descriptions through TerminalTitle and compares the bytes it gives for
// opening, showing, repeating and closing a title. Rows with both tsl and fsl expect those strings
// around the text, the xterm and screen rows without them expect the ESC ]2; form, and the rest
// expect no bytes at all. The object remembers the last title, so call order matters: a repeated
// show gives nothing, while again gives the whole sequence.
struct TitleCase {
    const char* what;
    const char* type;
    const char* tsl;
    const char* fsl;
    const char* dsl;
    bool enabled;
    const char* opening;
    const char* shown;  // the bytes for "VIRURI COM1: x"
    const char* closing;
};
// A case is shown by its name in the test output, not as a dump of its bytes.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.what; }

// clang-format off
const TitleCase TITLE_CASES[] = {
    {"tmux_from_terminfo", "tmux-256color", "\x1b]0;", "\x07", "\x1b]0;\x07", true,
     "\x1b[22;0t", "\x1b]0;VIRURI COM1: x\x07", "\x1b[23;0t"},
    {"xterm_by_family", "xterm-256color", nullptr, nullptr, nullptr, true,
     "\x1b[22;0t", "\x1b]2;VIRURI COM1: x\x07", "\x1b[23;0t"},
    {"screen_by_family", "screen", nullptr, nullptr, nullptr, true,
     "\x1b[22;0t", "\x1b]2;VIRURI COM1: x\x07", "\x1b[23;0t"},
    {"status_line_without_stack", "vt-sl", "\x1b[1$}", "\x1b[0$}", "\x1b[0$~", true,
     "", "\x1b[1$}VIRURI COM1: x\x1b[0$}", "\x1b[0$~"},
    {"linux_console_has_none", "linux", nullptr, nullptr, nullptr, true, "", "", ""},
    {"vt100_has_none", "vt100", nullptr, nullptr, nullptr, true, "", "", ""},
    {"no_term", nullptr, nullptr, nullptr, nullptr, true, "", "", ""},
    {"tsl_without_fsl_is_none", "vt-half", "\x1b[1$}", nullptr, nullptr, true, "", "", ""},
    {"turned_off", "xterm", nullptr, nullptr, nullptr, false, "", "", ""},
};
// clang-format on

class Title : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Title, OpeningShownAndClosingBytes) {
    const TitleCase& c = GetParam();
    TerminalTitle title;
    title.choose(c.type, c.tsl, c.fsl, c.dsl, c.enabled);
    // An empty shown field marks a row whose terminal gets no title, so available must agree with
    // it.
    EXPECT_EQ(title.available(), c.shown[0] != '\0');
    EXPECT_STREQ(title.opening(), c.opening);
    EXPECT_STREQ(title.show(""), "") << "nothing to tell yet: the terminal's own title stays";
    EXPECT_STREQ(title.show("VIRURI COM1: x"), c.shown);
    EXPECT_STREQ(title.show("VIRURI COM1: x"), "") << "the same title again: no bytes";
    EXPECT_STREQ(title.again(), c.shown);
    EXPECT_STREQ(title.closing(), c.closing);
}

// The what field becomes part of the test's name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Title, ::testing::ValuesIn(TITLE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(TitleText, ControlCharactersAndLongTextsAreShownSafelyAndCut) {
    TerminalTitle title;
    title.choose("xterm", nullptr, nullptr, nullptr, true);
    // Each byte outside printable ASCII becomes one question mark, so the two-byte é gives two.
    // Left as they are, ESC or BEL would end the title early and the terminal would act on the
    // rest.
    EXPECT_STREQ(title.show("a\x1b]2;evil\x07z\n\xc3\xa9"), "\x1b]2;a?]2;evil?z???\x07");
    // The text is cut to the limit, but the closing BEL still follows; without it the terminal
    // would go on reading later output as title.
    const std::string shown = title.show(std::string(300, 'r').c_str());
    EXPECT_EQ(shown, "\x1b]2;" + std::string(TerminalTitle::TITLE_LIMIT, 'r') + "\x07");
}

}  // namespace
}  // namespace pc::linux_pc
