// Names a sender sends, made into names the receive screen accepts.
#include "transfer/safe_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using safe_names::NAME_SIZE;

// Passes the name as a pointer and a length, so a NUL inside it reaches safe_name instead of
// cutting the name short. The returned string ends at the first NUL in out.
std::string safe(const std::string& name) {
    char out[NAME_SIZE];
    safe_names::safe_name(reinterpret_cast<const uint8_t*>(name.data()), name.size(), out);
    return out;
}

// The sent name is a std::string because the nul_bytes row holds five bytes with a NUL among them,
// which a plain C string would end after "ab".
struct NameCase {
    const char* label;
    std::string sent;
    const char* made;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, MakesANameTheReceiveScreenAccepts) {
    const std::string made = safe(GetParam().sent);
    // An EXPECT, so the general rules below are still checked when the exact name differs.
    EXPECT_EQ(made, GetParam().made);
    // Whatever came, the result is a plain 8.3 name in this directory.
    ASSERT_FALSE(made.empty());
    // A slash, backslash or colon left in the name could lead to another directory or drive.
    EXPECT_EQ(made.find_first_of("/\\:"), std::string::npos);
    EXPECT_NE(made[0], '.');
    const size_t dot = made.find('.');
    // Without a dot the whole name counts as the base. For ARCHIVE-.GZ the dot is at 8, so the
    // base just fits, and the extension is 11 - 8 - 1 = 2 characters.
    EXPECT_LE(dot == std::string::npos ? made.size() : dot, 8u);
    if (dot != std::string::npos) {
        EXPECT_LE(made.size() - dot - 1, 3u);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SafeName, ::testing::Values(
    NameCase{"plain",          "readme.txt",                 "README.TXT"},
    NameCase{"no_extension",   "Makefile",                   "MAKEFILE"},
    NameCase{"long_parts",     "archive-2024.tar.gz",        "ARCHIVE-.GZ"},
    NameCase{"dot_dot_slash",  "../../etc/passwd",           "PASSWD"},
    NameCase{"dot_dot_only",   "..",                         "FILE"},
    NameCase{"absolute",       "/etc/shadow",                "SHADOW"},
    NameCase{"backslashes",    "..\\..\\WINDOWS\\win.ini",   "WIN.INI"},
    NameCase{"drive",          "C:AUTOEXEC.BAT",             "AUTOEXEC.BAT"},
    NameCase{"trailing_slash", "dir/",                       "FILE"},
    NameCase{"device_con",     "CON",                        "_CON"},
    NameCase{"device_nul_ext", "nul.txt",                    "_NUL.TXT"},
    NameCase{"device_com1",    "com1",                       "_COM1"},
    NameCase{"device_lpt9",    "Lpt9.doc",                   "_LPT9.DOC"},
    NameCase{"not_a_device",   "CONFIG.SYS",                 "CONFIG.SYS"},
    NameCase{"hidden",         ".profile",                   "PROFILE"},
    NameCase{"controls",       std::string("a\x1b[2Jb\x07.t\rx", 11), "A__2JB_.T_X"},
    NameCase{"nul_bytes",      std::string("ab\0cd", 5),     "AB_CD"},
    NameCase{"high_bytes",     "caf\xc3\xa9.txt",            "CAF__.TXT"},
    NameCase{"spaces",         "my file.txt",                "MY_FILE.TXT"},
    NameCase{"empty",          "",                           "FILE"},
    NameCase{"thousand",       std::string(1000, 'x'),       "XXXXXXXX"},
    NameCase{"thousand_slash", std::string(999, '/') + "y",  "Y"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });
// clang-format on

TEST(SafeName, NumberedVariantsKeepTheirExtensionAndFit) {
    char out[NAME_SIZE];
    // REPORT has six characters and "~1" adds two, which fills the eight exactly, so nothing is
    // cut.
    safe_names::numbered_name("REPORT.TXT", 1, out);
    EXPECT_STREQ(out, "REPORT~1.TXT");
    // A full base gives up its last two characters to make room for "~1".
    safe_names::numbered_name("ABCDEFGH.TXT", 1, out);
    EXPECT_STREQ(out, "ABCDEF~1.TXT");
    // The longer the number, the more of the base goes: "~123" takes four places and leaves ABCD.
    safe_names::numbered_name("ABCDEFGH", 123, out);
    EXPECT_STREQ(out, "ABCD~123");
    safe_names::numbered_name("A", 9999, out);
    EXPECT_STREQ(out, "A~9999");
}

TEST(SafeName, MakesANameUniqueRatherThanOverwriting) {
    std::set<std::string> present = {"README.TXT", "README~1.TXT"};
    // Stands in for the directory lookup. It holds present by reference, so names inserted in the
    // loop below count as taken in later calls.
    auto exists = [&](const char* name) { return present.count(name) != 0; };
    // A name that is free comes back unchanged, with no number.
    char name[NAME_SIZE] = "NEW.TXT";
    EXPECT_TRUE(safe_names::make_unique(name, exists));
    EXPECT_STREQ(name, "NEW.TXT");
    // Both README.TXT and README~1.TXT are taken, so the first free variant is number 2.
    char taken[NAME_SIZE] = "README.TXT";
    EXPECT_TRUE(safe_names::make_unique(taken, exists));
    EXPECT_STREQ(taken, "README~2.TXT");
    // A hundred files of one name each get their own.
    for (int i = 0; i < 100; ++i) {
        // Set afresh in each pass, because make_unique rewrites the buffer in place.
        char next[NAME_SIZE] = "SAME.DAT";
        ASSERT_TRUE(safe_names::make_unique(next, exists));
        // The insert both checks and prepares: second is false if the name was handed out before,
        // and the new entry makes it taken for the next pass.
        EXPECT_TRUE(present.insert(next).second) << next;
    }
    char full[NAME_SIZE] = "X";
    // With every name reported as taken, the search must end and return false instead of running
    // on for ever.
    EXPECT_FALSE(safe_names::make_unique(full, [](const char*) { return true; }));
}

}  // namespace
