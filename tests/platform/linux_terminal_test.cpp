// The Linux machine's terminal on a real pseudo-terminal: what it draws and how it reads keys.
// Every wait on the pty is bounded; output is read up to a marker written after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/terminal.h"
#include "platform/pc/video.h"

namespace pc::linux_pc {
namespace {

constexpr int WAIT_BOUND_MS = 2000;
// An escape string that the drawing code has no cause to send, so finding it means that everything
// written before it has been read.
const char MARKER[] = "\x1b]9999;end\x07";

// Owns both ends of a pseudo-terminal. The test plays the user on the master side, typing and
// reading what is drawn, while the slave side is handed to the Terminal under test.
class Pty {
public:
    Pty(int rows, int columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // A constructor can't return a failure: leaving early keeps slave_ at -1, and ok() then
        // reports it.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        // The size is set before a Terminal is opened on the slave, so that it finds the wanted
        // rows and columns from the start.
        ioctl(slave_, TIOCSWINSZ, &size);
    }
    ~Pty() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int slave() const { return slave_; }

    // Everything the terminal wrote so far (up to a marker written behind it).
    std::string output() {
        // The marker goes in at the same end as the terminal's own output, and a pty keeps the
        // order of bytes, so all that was drawn comes before it. Reading through it also uses that
        // output up: the next call returns only what was drawn since.
        EXPECT_EQ(write(slave_, MARKER, sizeof MARKER - 1),
                  static_cast<ssize_t>(sizeof MARKER - 1));
        std::string text;
        while (text.find(MARKER) == std::string::npos) {
            struct pollfd fd = {master_, POLLIN, 0};
            // A time-out or an error is recorded as a failure and the partial text returned, so a
            // missing marker can't hang the test.
            if (poll(&fd, 1, WAIT_BOUND_MS) <= 0) {
                ADD_FAILURE() << "no marker from the pty; got " << text.size() << " bytes";
                return text;
            }
            char buffer[4096];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) return text;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text.substr(0, text.find(MARKER));
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The PC bytes the terminal reads for what was typed, up to `count` of them.
    std::vector<int> read_keys(Terminal& terminal, size_t count) {
        std::vector<int> bytes;
        KeyQueue queue;
        // Both the number of attempts and each wait are bounded, so keys that never come give a
        // short result. The queue is emptied completely each time, so more bytes than count may be
        // returned; a key that yields too many then fails the comparison.
        for (int attempt = 0; attempt < 50 && bytes.size() < count; ++attempt) {
            if (terminal.read(queue) == Terminal::Input::None) {
                struct pollfd fd = {slave_, POLLIN, 0};
                if (poll(&fd, 1, WAIT_BOUND_MS) <= 0) break;
            }
            while (!queue.empty()) bytes.push_back(queue.pop());
        }
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A terminal on a fresh pty in a UTF-8 (or the C) locale.
class LinuxTerminal : public ::testing::Test {
protected:
    // The order matters: curses takes the character encoding from the locale, so the locale is set
    // before the terminal is opened. The video reset then gives each test a blank screen to put
    // its cells on.
    void open(const char* type, int rows = 25, int columns = 80, const char* locale = "C.UTF-8") {
        pty_ = std::make_unique<Pty>(rows, columns);
        ASSERT_TRUE(pty_->ok());
        std::setlocale(LC_ALL, locale);
        ASSERT_TRUE(terminal_.open(pty_->slave(), pty_->slave(), type));
        video::reset();
    }
    void TearDown() override {
        // The terminal is closed while pty_ still holds its descriptor open.
        terminal_.close();
        std::setlocale(LC_ALL, "C");
    }
    static void put(int row, int column, uint8_t character, uint8_t attribute = 0x07) {
        // A cell is two bytes, the character and then its attribute. With 80 columns, row 5 and
        // column 40 is cell 440, at bytes 880 and 881.
        video::state().cells[(row * SCREEN_COLS + column) * 2] = character;
        video::state().cells[(row * SCREEN_COLS + column) * 2 + 1] = attribute;
    }

    std::unique_ptr<Pty> pty_;
    Terminal terminal_;
};

TEST_F(LinuxTerminal, KeysArriveAsPcBytes) {
    struct Case {
        const char* typed;
        std::vector<int> bytes;
    } cases[] = {
        {"a", {'a'}},
        {"\r", {13}},
        {"\t", {9}},
        {"\x7f", {8}},
        {"\x08", {8}},
        {"\x03", {3}},
        {"\x1b[A", {0, 72}},
        {"\x1b[B", {0, 80}},
        {"\x1bOD", {0, 75}},
        {"\x1b[C", {0, 77}},
        {"\x1b[1~", {0, 71}},
        {"\x1b[4~", {0, 79}},
        {"\x1bOH", {0, 71}},
        {"\x1b[5~", {0, 73}},
        {"\x1b[6~", {0, 81}},
        {"\x1b[2~", {0, 82}},
        {"\x1b[3~", {0, 83}},
        {"\x1bOP", {0, 59}},
        {"\x1b[21~", {0, 68}},
        {"\x1b[Z", {0, 15}},
        {"\x1b[1;5H", {0, 119}},
        {"\x1b[1;5F", {0, 117}},
        {"\x1b[1;5D", {0, 115}},
        {"\x1b[1;5C", {0, 116}},
        {"\x1bx", {0, 45}},
        {"\x1bQ", {0, 16}},
        {"\xc3\xa9", {0x82}},
        {"\xe2\x95\x94", {0xC9}},
    };
    // Terminal types differ in the sequences they describe for the same key, yet the whole table
    // must work under each of them: Home, for one, is typed both as ESC [1~ and as ESC OH.
    for (const char* type : {"xterm-256color", "tmux-256color", "screen"}) {
        SCOPED_TRACE(type);
        open(type);
        for (const Case& c : cases) {
            pty_->type(c.typed);
            // The message leaves out the first byte, which is ESC in the longer sequences, so
            // single-byte keys show nothing there.
            EXPECT_EQ(pty_->read_keys(terminal_, c.bytes.size()), c.bytes) << c.typed + 1;
        }
        // The next open replaces pty_ and so closes the old descriptors; the terminal has to let
        // go of them first.
        terminal_.close();
    }
}

TEST_F(LinuxTerminal, EscAloneIsEscAtOnce) {
    open("xterm-256color");
    pty_->type("\x1b");
    EXPECT_EQ(pty_->read_keys(terminal_, 1), std::vector<int>{27});
    // The literal is split because a hex escape takes in all the hex digits that follow, so the 1
    // would become part of it. ESC with a digit is no Alt letter, so it arrives as two separate
    // keys.
    pty_->type(
        "\x1b"
        "1");
    EXPECT_EQ(pty_->read_keys(terminal_, 2), (std::vector<int>{27, '1'}));
}

TEST_F(LinuxTerminal, CellsShowAsCp437GlyphsNeverCaretNotation) {
    open("xterm-256color");
    // Put as plain characters, codes such as 1 and 7 would be shown by curses as ^A and ^G. The
    // four cells are side by side so that their glyphs come out as one run.
    put(0, 0, 0x01);
    put(0, 1, 0x07);
    put(0, 2, 0xC9);
    put(0, 3, 0x1B);
    ASSERT_TRUE(terminal_.out_of_date(video::state()));
    terminal_.render(video::state());
    std::string shown = pty_->output();
    EXPECT_NE(shown.find("☺•╔←"), std::string::npos);
    EXPECT_EQ(shown.find("^A"), std::string::npos);
    EXPECT_EQ(shown.find("^G"), std::string::npos);
    // A raw BEL would ring the terminal instead of showing a glyph. The marker ends in a BEL as
    // well, but output() has already cut it off.
    EXPECT_EQ(shown.find('\a'), std::string::npos);
}

TEST_F(LinuxTerminal, AsciiLocaleGetsAsciiStandIns) {
    open("xterm-256color", 25, 80, "C");
    put(0, 0, 0xC9);
    put(0, 1, 0xCD);
    put(0, 2, 'Z');
    terminal_.render(video::state());
    std::string shown = pty_->output();
    EXPECT_NE(shown.find("+-Z"), std::string::npos);
    // The bytes are taken as unsigned: where char is signed, one of 0x80 or more would be negative
    // and pass the check.
    for (unsigned char byte : shown) EXPECT_LT(byte, 0x80);
}

TEST_F(LinuxTerminal, OnlyChangedCellsAreDrawnAgain) {
    open("xterm-256color");
    for (int column = 0; column < 80; ++column) put(5, column, 'a' + column % 26);
    terminal_.render(video::state());
    EXPECT_GT(pty_->output().size(), 80u);

    EXPECT_FALSE(terminal_.out_of_date(video::state()));
    terminal_.render(video::state());
    // With nothing changed, a render must write no bytes at all, not even a cursor movement.
    EXPECT_EQ(pty_->output(), "");

    put(5, 40, 'Z');
    ASSERT_TRUE(terminal_.out_of_date(video::state()));
    terminal_.render(video::state());
    std::string shown = pty_->output();
    EXPECT_NE(shown.find('Z'), std::string::npos);
    // Drawing the whole row again would take at least 80 bytes, so a limit of 40 leaves room for a
    // cursor move and one cell but not for the row.
    EXPECT_LT(shown.size(), 40u);
}

TEST_F(LinuxTerminal, CursorFollowsPositionAndShape) {
    open("xterm-256color");
    terminal_.render(video::state());
    // Throws away the first full paint, so that the checks below see only what the cursor change
    // wrote.
    pty_->output();
    video::state().cursor_row = 3;
    video::state().cursor_col = 10;
    video::state().cursor_start = 15;  // off
    video::state().cursor_end = 0;
    ASSERT_TRUE(terminal_.out_of_date(video::state()));
    terminal_.render(video::state());
    std::string shown = pty_->output();
    // The terminal counts rows and columns from 1, so row 3 and column 10 are sent as 4 and 11.
    EXPECT_NE(shown.find("\x1b[4;11H"), std::string::npos);
    EXPECT_NE(shown.find("\x1b[?25l"), std::string::npos);  // xterm's cursor-invisible
}

TEST_F(LinuxTerminal, ColoursFollowTheAttribute) {
    open("xterm-256color");
    ASSERT_TRUE(terminal_.caps().colour);
    put(0, 0, 'Y', 0x1E);  // bright yellow on blue
    terminal_.render(video::state());
    std::string shown = pty_->output();
    // Bright foregrounds are sent as 90 plus the colour's low three bits, so colour 11 is 93;
    // backgrounds are 40 plus the colour, so blue, 4, is 44.
    EXPECT_NE(shown.find("93"), std::string::npos) << shown;  // colour 11
    EXPECT_NE(shown.find("44"), std::string::npos) << shown;  // background blue
}

TEST_F(LinuxTerminal, TerminalWithoutColoursUsesVideoAttributes) {
    open("xterm-mono");
    EXPECT_FALSE(terminal_.caps().colour);
    put(0, 0, 'R', 0x70);
    terminal_.render(video::state());
    // With no colours to use, grey background and black foreground, 0x70, are shown as the
    // terminal's reverse video.
    EXPECT_NE(pty_->output().find("\x1b[7m"), std::string::npos);
}

TEST_F(LinuxTerminal, SmallTerminalShowsAHint) {
    open("xterm-256color", 20, 60);
    EXPECT_FALSE(terminal_.big_enough());
    put(0, 0, 'X');
    ASSERT_TRUE(terminal_.out_of_date(video::state()));
    terminal_.render(video::state());
    std::string shown = pty_->output();
    EXPECT_NE(shown.find("VIRURI needs at least 80x25; this terminal is 60x20"), std::string::npos);
    // Once the hint is up, the screen counts as current although the X was never drawn; otherwise
    // a loop that renders when out of date would draw the hint again and again.
    EXPECT_FALSE(terminal_.out_of_date(video::state()));
}

}  // namespace
}  // namespace pc::linux_pc
