// The terminal's own bytes and checks that need no ncurses: display mode 2's raw bytes, the
// title, and whether the terminal has gone away.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/terminal.h"

namespace pc::linux_pc {

void Terminal::show_title(const char* text) {
    if (has_title()) write_out(title_.show(text));
}

// Bytes of the machine's own to the terminal, after what ncurses has sent (it flushes at the
// end of each refresh).
void Terminal::write_out(const char* bytes) {
    size_t left = std::strlen(bytes);
    while (left > 0) {
        const ssize_t n = ::write(out_fd_, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

void Terminal::write_raw(uint8_t byte) {
    ssize_t written;
    do {
        written = ::write(out_fd_, &byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EIO) output_failed_ = true;
}

bool Terminal::gone() {
    if (output_failed_) return true;
    if (in_fd_ < 0) return false;
    struct pollfd check = {in_fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&check, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (check.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace pc::linux_pc
