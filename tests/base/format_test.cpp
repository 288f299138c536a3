// The formatter: directives, argument widths, padding, malformed directives, and bounds.
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* format;
    std::vector<FmtArg> args;
    const char* expected;
};

std::string run(const char* format, const std::vector<FmtArg>& args) {
    char buffer[512];
    format_into(buffer, sizeof buffer, format, args.data(), args.size());
    return buffer;
}

TEST(Format, Directives) {
    // clang-format off
    const Case cases[] = {
        {"%-2d", {7}, "7 "},
        {"%-2d", {35}, "35"},
        {"%5s", {"abc"}, "  abc"},
        {"%-5s|", {"abc"}, "abc  |"},
        {"%.2s", {"abc"}, "ab"},
        {"%5.2s", {"abc"}, "   ab"},
        {"%.s", {"abc"}, ""},
        {"%05d", {42}, "00042"},
        {"%05d", {-42}, "00-42"},
        {"%-05d|", {42}, "42   |"},
        {"%.2d", {12345}, "12"},
        {"%d", {0xFFFF}, "-1"},
        {"%u", {0xFFFF}, "65535"},
        {"%x", {0xFFFF}, "ffff"},
        {"%o", {0xFFFF}, "177777"},
        {"%ld", {INT32_MIN}, "-2147483648"},
        {"%lu", {0xFFFFFFFFu}, "4294967295"},
        {"%lx", {0xFFFFFFFFu}, "ffffffff"},
        {"%d", {0}, "0"},
        {"%c", {0x141}, "A"},
        {"%*d", {4, 7}, "   7"},
        {"%-*d|", {4, 7}, "7   |"},
        {"%.*s", {2, "abcd"}, "ab"},
        {"%%", {}, "%"},
        {"%5q", {}, "    q"},
        {"%q%d", {9}, "q9"},
        {"%*q%d", {9}, "        q9"},  // the "*" argument is given back, yet widens the q
        {"abc%", {}, "abc"},
        {"%X%i%f", {1}, "Xif"},
        {"%ld", {0x12345678}, "305419896"},
        {"%d", {70000}, "4464"},     // without "l" only the low 16 bits count
        {"%lu", {-1}, "4294967295"},
        {"%d and %u", {-32768, 32768}, "-32768 and 32768"},
        {"%s%s", {"x"}, "x"},        // a missing string is empty
        {"%s", {5}, ""},             // a number where a string belongs reads nothing
        {"%d", {"text"}, "0"},       // a string where a number belongs is 0
        {"%d%d", {}, "00"},
        {"You must enter 1 to %d or %c\a", {5, '0'}, "You must enter 1 to 5 or 0\a"},
        {" Press <%s>", {"Enter"}, " Press <Enter>"},
        {"\x1b[%d;%dH", {1, 1}, "\x1b[1;1H"},
        {"%3c|", {0}, "  |"},        // emitting stops at the NUL; the padding stays
        {"%ls", {"long"}, "long"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.format, c.args), c.expected) << "format '" << c.format << "'";
    }
}

TEST(Format, FormatStringStoresAndCounts) {
    char buffer[40];
    EXPECT_EQ(format_string(buffer, ""), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(format_string(buffer, "%ld Blocks Sent", 12L), 14);
    EXPECT_STREQ(buffer, "12 Blocks Sent");
}

TEST(Format, WidthsAreBoundedAndTheBufferIsNeverOverrun) {
    // A huge width pads to the bound only; a huge precision leaves the text whole.
    EXPECT_EQ(run("%99999d", {1}).size(), 255u);
    EXPECT_EQ(run("%*d", {32767, 1}).size(), 255u);
    EXPECT_EQ(run("%.99999s", {"abc"}), "abc");
    EXPECT_EQ(run("%*d|", {-4, 7}), "7|");
    EXPECT_EQ(run("%.*s|", {-1, "abc"}), "|");

    char small[8];
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(format_into(small, 5, "%s", std::vector<FmtArg>{"abcdefgh"}.data(), 1), 4);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(small[5], 'z');
    EXPECT_EQ(format_into(small, 0, "%s", nullptr, 0), 0);
    EXPECT_EQ(small[0], 'a');
}

}  // namespace
