// The phonebook and the dial string, table-driven, and the bounded file read.
#include "platform/modem/phonebook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "temp_dir.h"

namespace {

using pc::DialKind;

// Checks the phonebook lookup, the dial string parser and the file loader by their results. Two
// tables run against the shared BOOK text, first through the lookup alone, then through the
// parser, which consults the book for telephone numbers. Two more tests feed both functions
// damaged books, and the last two load real files around the size limit. BOOK serves several
// tests, so a changed line can alter expectations in more than one.
const std::string BOOK =
    "# numbers people dial\n"
    "\n"
    "555-1234   bbs.example.org:23\n"
    "(555) 987-6543 files.example.org:2323   # spaces in the number are fine\n"
    "5550001 telnet:[::1]:2300\r\n"
    "5550002 telnet:old.example.org\n"
    "5550003 no-port.example.org\n"     // malformed: no port
    "5550004 host.example.org:99999\n"  // malformed: port out of range
    "55x0005 host.example.org:23\n"     // malformed: letter in the number
    "host.example.org:23\n"             // malformed: no number
    "5550006 bad host:23\n"             // malformed number part ("bad")
    "5550007 first.example.org:1\n"
    "5550007 second.example.org:2\n";

// Spaces, punctuation and dial letters drop out before matching, so "T 555 1234" and "(555)1234"
// both reach the line written 555-1234. The whole number must match: 555 finds nothing, though
// many lines begin with it.
TEST(Phonebook, LooksNumbersUpByTheirDigits) {
    struct Case {
        const char* dialled;
        bool found;
        const char* target;
    } cases[] = {
        {"555-1234", true, "bbs.example.org:23"},
        {"5551234", true, "bbs.example.org:23"},
        {"T 555 1234", true, "bbs.example.org:23"},
        {"(555)1234", true, "bbs.example.org:23"},
        {"5559876543", true, "files.example.org:2323"},
        {"555,987,6543W", true, "files.example.org:2323"},
        {"5550001", true, "telnet:[::1]:2300"},
        {"5550007", true, "first.example.org:1"},  // the first line for a number counts
        {"5550003", false, ""},
        {"5550004", false, ""},
        {"5550005", false, ""},
        {"5550006", false, ""},
        {"555", false, ""},
        {"", false, ""},
        {"---", false, ""},
        {"bbs.example.org", false, ""},
    };
    for (const Case& c : cases) {
        std::string target;
        EXPECT_EQ(pc::phonebook_lookup(BOOK, c.dialled, target), c.found) << c.dialled;
        if (c.found) {
            EXPECT_EQ(target, c.target) << c.dialled;
        }
    }
}

// Without a telnet: prefix the port picks the kind: 23 or no port gives telnet, another such as
// 2323 gives tcp. With the prefix it is telnet on other ports too, so 5550001 gives ::1 on 2300. A
// leading capital T or P is dropped as a modifier, but the small t of telehack.example belongs to
// the host, and so does the one in "T tbbs.example.org".
TEST(Phonebook, DialStringsReachTheirTargets) {
    struct Case {
        const char* number;
        DialKind kind;
        const char* host;
        int port;
    } cases[] = {
        // Addresses written out.
        {"bbs.example.org:23", DialKind::telnet, "bbs.example.org", 23},
        {"bbs.example.org:2323", DialKind::tcp, "bbs.example.org", 2323},
        {"bbs.example.org", DialKind::telnet, "bbs.example.org", 23},
        {"telnet:bbs.example.org:2323", DialKind::telnet, "bbs.example.org", 2323},
        {"TELNET:bbs.example.org", DialKind::telnet, "bbs.example.org", 23},
        {"127.0.0.1:6400", DialKind::tcp, "127.0.0.1", 6400},
        {"[::1]:23", DialKind::telnet, "::1", 23},
        {"[::1]:8080", DialKind::tcp, "::1", 8080},
        // Dial modifiers and separators.
        {"T bbs.example.org:2323", DialKind::tcp, "bbs.example.org", 2323},
        {"T10.0.0.5:23", DialKind::telnet, "10.0.0.5", 23},
        {"Tbbs.example.org", DialKind::telnet, "bbs.example.org", 23},
        {"T telnet:bbs.example.org:99", DialKind::telnet, "bbs.example.org", 99},
        {"telehack.example", DialKind::telnet, "telehack.example", 23},
        {"T tbbs.example.org", DialKind::telnet, "tbbs.example.org", 23},
        {"P, bbs.example.org", DialKind::telnet, "bbs.example.org", 23},
        {"PWbbs.example.org", DialKind::telnet, "bbs.example.org", 23},
        {"  bbs.example.org:2323 ;", DialKind::tcp, "bbs.example.org", 2323},
        // Telephone numbers go through the phonebook.
        {"T555-1234", DialKind::telnet, "bbs.example.org", 23},
        {"5559876543", DialKind::tcp, "files.example.org", 2323},
        {"5550001", DialKind::telnet, "::1", 2300},
        {"5550002", DialKind::telnet, "old.example.org", 23},
        {"5550003", DialKind::unknown, "", 0},  // its line is malformed
        {"12345", DialKind::unknown, "", 0},
        // Nothing to dial.
        {"", DialKind::unknown, "", 0},
        {"T", DialKind::unknown, "", 0},
        {"host:0", DialKind::unknown, "", 0},
        {"host:65536", DialKind::unknown, "", 0},
        {"host:", DialKind::unknown, "", 0},
        {":23", DialKind::unknown, "", 0},
        {"host:2x", DialKind::unknown, "", 0},
        {"telnet:", DialKind::unknown, "", 0},
        {"[::1", DialKind::unknown, "", 0},
        {"ho$t:23", DialKind::unknown, "", 0},
        {"-oops", DialKind::unknown, "", 0},
    };
    for (const Case& c : cases) {
        pc::DialTarget t = pc::parse_dial_string(c.number, BOOK);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.number << '"';
        if (c.kind == DialKind::unknown) continue;
        EXPECT_EQ(t.host, c.host) << '"' << c.number << '"';
        EXPECT_EQ(t.port, c.port) << '"' << c.number << '"';
    }
}

TEST(Phonebook, AnyContentIsSafe) {
    // Lines of every kind of rubbish, very long lines, NUL bytes, a missing final newline.
    std::string rubbish(3000, '5');
    rubbish += " " + std::string(5000, 'h') + ":23\n";
    // The length of 16 counts the NUL and the newline; without it the string would end after seven
    // characters.
    rubbish += std::string("5551234\0host:23\n", 16);
    // Broken lines for 5551234 stand before the good one, so the lookup must pass over them
    // instead of stopping at the first matching number.
    rubbish += "\n\n\t \n###\n:::: ::::\n5551234 :\n5551234 h:\n5551234 [:1\n5551234 ok.example:7";
    std::string target;
    EXPECT_TRUE(pc::phonebook_lookup(rubbish, "5551234", target));
    EXPECT_EQ(target, "ok.example:7");
    EXPECT_EQ(pc::parse_dial_string(std::string(3000, '5'), rubbish).kind, DialKind::unknown);
}

// The outcome of a damaged line is not known beforehand, so the test checks properties: a found
// target must parse, and an accepted dial string must give a host and a port from 1 to 65535.
TEST(Phonebook, DamagedBooksNeverYieldAnInvalidTarget) {
    // Books of good lines with random damage; dialled numbers taken from them, damaged too.
    std::mt19937 random(99);
    const std::string alphabet = "0123456789 -()#:.[]\t\r\ntelnTPW,;ab$";
    // Works on a copy and overwrites up to two characters, keeping the length. The check for empty
    // text prevents a modulo by zero. A hit can put in a line end or a #, and so split a line or
    // start a comment.
    auto damage = [&](std::string text) {
        for (size_t hits = random() % 3; hits > 0 && !text.empty(); --hits)
            text[random() % text.size()] = alphabet[random() % alphabet.size()];
        return text;
    };
    int found = 0;
    for (int round = 0; round < 300; ++round) {
        std::string book, numbers[8];
        for (std::string& number : numbers) {
            number = std::to_string(random() % 1000) + "-" + std::to_string(random() % 10000);
            std::string line = number + " h" + std::to_string(random() % 100) +
                               ".example:" + std::to_string(random() % 70000);
            // The newline is added after the damage, so no hit can merge two lines.
            book += (random() % 2 ? damage(line) : line) + "\n";
        }
        std::string dialled = damage(numbers[random() % 8]);
        std::string target;
        if (pc::phonebook_lookup(book, dialled, target)) {
            ++found;
            EXPECT_NE(target.find(':'), std::string::npos) << target;
            // The target is parsed without the book it came from, so it must be an address itself
            // and not another number to look up.
            EXPECT_NE(pc::parse_dial_string(target, "").kind, DialKind::unknown) << target;
        }
        pc::DialTarget t = pc::parse_dial_string(dialled, book);
        if (t.kind != DialKind::unknown) {
            EXPECT_FALSE(t.host.empty()) << dialled;
            EXPECT_GE(t.port, 1) << dialled;
            EXPECT_LE(t.port, 65535) << dialled;
        }
    }
    // Without this floor the test would pass even if no lookup ever succeeded.
    EXPECT_GT(found, 50);  // the damage leaves enough good lines to look up
}

class PhonebookFile : public ::testing::Test {
protected:
    // The temporary stream is flushed and closed at the end of the statement, so a following load
    // sees the whole text. Each call replaces the file.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    TempDir dir_{"viruri-phonebook"};
    std::string path_ = (dir_ / "phonebook").string();
};

TEST_F(PhonebookFile, LoadsAFileWithinTheLimit) {
    write(BOOK);
    std::string text;
    ASSERT_TRUE(pc::phonebook_load(path_.c_str(), text));
    EXPECT_EQ(text, BOOK);
    // The limit is inclusive. As text still holds BOOK, the size check also shows that a load
    // replaces old content.
    std::string exact(pc::PHONEBOOK_LIMIT, '#');
    write(exact);
    ASSERT_TRUE(pc::phonebook_load(path_.c_str(), text));
    EXPECT_EQ(text.size(), pc::PHONEBOOK_LIMIT);
}

TEST_F(PhonebookFile, RefusesWhatItCannotReadWhole) {
    std::string text = "old";
    write(std::string(pc::PHONEBOOK_LIMIT + 1, '#'));
    EXPECT_FALSE(pc::phonebook_load(path_.c_str(), text));
    EXPECT_EQ(text, "");
    // /dev/zero has no end of file, so only a bounded read can return from it.
    for (const char* path : {"", "/nonexistent/phonebook", "/tmp", "/dev/zero"}) {
        // Set anew each round, so the empty text must come from this call and not from the one
        // before.
        text = "old";
        EXPECT_FALSE(pc::phonebook_load(path, text)) << path;
        EXPECT_EQ(text, "") << path;
    }
    EXPECT_FALSE(pc::phonebook_load(nullptr, text));
}

}  // namespace
