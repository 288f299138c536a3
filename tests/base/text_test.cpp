// compare_nocase and copy_bounded.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The expected values are exact differences, not just signs. The first pair of folded characters
// that differ is subtracted and the ending NUL counts as 0, so "ab" against "abc" gives 0 - 'C'.
TEST(CompareNocase, FoldsOnlyLetters) {
    struct Case {
        const char* first;
        const char* second;
        int expected;
        // clang-format off
    } cases[] = {
        {"hayes", "HAYES", 0},
        {"Novation", "NOVATION", 0},
        {"abc", "abd", 'C' - 'D'},
        {"abd", "abc", 'D' - 'C'},
        {"ab", "abc", -'C'},
        {"abc", "ab", 'C'},
        {"", "", 0},
        {"a[", "A{", '[' - '{'},          // only a to z fold: { stays {
        {"\xe4", "\xc4", 0xe4 - 0xc4},    // PC characters above 127 compare as unsigned bytes
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(compare_nocase(c.first, c.second), c.expected) << c.first << " / " << c.second;
    }
}

// The size counts the whole field with its NUL: 6 writes "abc" and three NULs, leaving two 'z',
// while 4 keeps three characters and the NUL.
TEST(CopyBounded, CutsFillsAndTerminates) {
    char out[8];
    std::memset(out, 'z', sizeof out);
    copy_bounded(out, "abc", 6);
    EXPECT_EQ(std::memcmp(out, "abc\0\0\0zz", 8), 0);

    std::memset(out, 'z', sizeof out);
    copy_bounded(out, "abcdefgh", 4);
    EXPECT_EQ(std::memcmp(out, "abc\0zzzz", 8), 0);

    std::memset(out, 'z', sizeof out);
    // Size 0 has no room even for the NUL.
    copy_bounded(out, "abc", 0);
    EXPECT_EQ(out[0], 'z');

    copy_bounded(out, "abc", 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'z');
}

}  // namespace
