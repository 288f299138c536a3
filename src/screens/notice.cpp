// The message line (notices, the wait for Enter, yes/no questions, letter choices) and the
// function-key line. Key labels come from the configuration block, copied out bounded by their
// fields, so a patched label without its NUL still reads as a short text.
#include "screens/notice.h"

#include "base/format.h"
#include "console/con_format.h"
#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"

// Writes one-line messages and prompts to the console and reads the keys that answer them. The
// message functions share notice_row and notice_attr: each goes through clear_notice, which
// applies the attribute, blanks the row and leaves the cursor at column 0 for the text that
// follows. The key line takes its own row and ignores both. The yes/no and letter readers echo at
// the current cursor, so a prompt must be written before they are called.
int notice_row = 23;
AttrOperation notice_attr = attr_normal;

void reset_notice_line() {
    notice_row = 23;
    notice_attr = attr_normal;
}

namespace {

constexpr int NOTICE_LINE_WIDTH = 80;

}  // namespace

void set_notice_line(int row, AttrOperation attribute) {
    // Any other attribute is refused as a whole: the row keeps its old value too.
    if (attribute != attr_normal && attribute != attr_reverse && attribute != attr_bright) return;
    notice_row = row;
    notice_attr = attribute;
}

void clear_notice() {
    notice_attr();
    con_clear_line(notice_row);
    con_goto(notice_row, 0);
}

void notice(const char* text) {
    clear_notice();
    con_puts(text);
}

void notice_wait(const char* text) {
    clear_notice();
    char label[sizeof config().label_enter + 1];
    char suffix[32];
    int s = format_string(suffix, " Press <%s>", config_text(config().label_enter, label)) + 1;
    int t = 0;
    while (text[t] != '\0') ++t;
    // The message gives way, not the key prompt. If format_string returns 14 for " Press <Enter>",
    // s is 15 and a longer text is cut to 65 characters, making a line of 79.
    if (t + s > NOTICE_LINE_WIDTH) t = NOTICE_LINE_WIDTH - s;
    if (t < 0) t = 0;

    // The text cut to t characters and the suffix, as one line.
    char line[128];
    int n = 0;
    for (int i = 0; i < t && n + 1 < static_cast<int>(sizeof line); ++i) line[n++] = text[i];
    for (int i = 0; suffix[i] != '\0' && n + 1 < static_cast<int>(sizeof line); ++i)
        line[n++] = suffix[i];
    line[n] = '\0';
    con_puts(line);

    while (con_getkey() != KEY_ENTER) {
    }
    con_clear_line(notice_row);
    attr_normal();
}

void show_key_line(int row, const char* accept_text, const char* quit_text) {
    attr_normal();
    con_clear_line(row);
    con_goto(row, 0);
    char accept_label[sizeof config().label_accept + 1];
    char quit_label[sizeof config().label_quit + 1];
    con_puts(config_text(config().label_accept, accept_label));
    con_putc(' ');
    attr_reverse();
    con_puts(accept_text);
    attr_normal();
    con_puts("     ");
    con_puts(config_text(config().label_quit, quit_label));
    con_putc(' ');
    attr_reverse();
    con_puts(quit_text);
    attr_normal();
}

void show_save_quit_line() {
    show_key_line(23, "SAVE CHANGES AND EXIT", "QUIT WITHOUT SAVING CHANGES");
}

int read_yes_no() {
    int letter;
    do {
        letter = con_getkey_upper();
    } while (letter != 'Y' && letter != 'N');
    for (;;) {
        // The backspace puts the cursor back on the letter, so a changed answer overwrites it.
        // Without immediate_accept, Y, N, Enter returns 0.
        con_format("%c\b", letter);
        if (config().immediate_accept) return letter == 'Y' ? 1 : 0;
        int k = con_getkey_upper();
        if (k == KEY_ENTER) return letter == 'Y' ? 1 : 0;
        if (k == 'Y' || k == 'N') letter = k;
    }
}

int ask_yes_no(const char* text) {
    clear_notice();
    con_format("%s (Y/N) ", text);
    int answer = read_yes_no();
    clear_notice();
    return answer;
}

int ask_choice(char& answer, const char* letters) {
    for (;;) {
        int k = con_getkey_upper();
        // A key outside the printable range ends the choice even before a letter was accepted;
        // answer then keeps the caller's value, so it must be set beforehand.
        if (k < 32 || k > 126) return k;
        bool listed = false;
        for (const char* l = letters; *l != '\0'; ++l) {
            if (static_cast<unsigned char>(*l) == k) listed = true;
        }
        if (listed) {
            con_format("%c\b", k);
            answer = static_cast<char>(k);
            if (config().immediate_accept) return KEY_ENTER;
        } else {
            con_beep();
        }
    }
}
