// Modem command strings.
//
// A command string is sent character by character: "~" waits a second, "|" is a carriage
// return, "^" sends the next character shifted down by 32, small letters go out as capitals
// and everything else unchanged. After every step the modem's echo that has already arrived
// (up to 10 bytes) is taken and thrown away, without waiting for it.
#include "calls/command_strings.h"

#include "serial/com.h"
#include "serial/line_io.h"

namespace {

constexpr char CARET = '^';
constexpr char BAR = '|';
constexpr char TILDE = '~';
constexpr int ECHO_SCRATCH = 10;

void discard_echo() {
    uint8_t scratch[ECHO_SCRATCH];
    com_read(scratch, ECHO_SCRATCH);
}

}  // namespace

void modem_send(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const uint8_t c = static_cast<uint8_t>(*p);
        if (c == CARET) {
            if (p[1] == '\0') break;  // a caret with nothing after it is ignored
            ++p;
            com_putc(static_cast<uint8_t>(static_cast<uint8_t>(*p) - 32));
        } else if (c == BAR) {
            com_putc(13);
        } else if (c == TILDE) {
            wait_seconds(1);
        } else if (c >= 'a' && c <= 'z') {
            com_putc(static_cast<uint8_t>(c - 32));
        } else {
            com_putc(c);
        }
        discard_echo();
    }
}
