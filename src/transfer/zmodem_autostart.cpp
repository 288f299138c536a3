/*
 * Feeds the host's terminal bytes to a frame reader and, on a good hex ZRQINIT or ZRINIT, runs the
 * transfer between saving and restoring the screen. The one scanner keeps its place between calls,
 * so a header may arrive in pieces.
 */
#include "transfer/zmodem_autostart.h"

#include "console/console.h"
#include "transfer/protocol_setting.h"
#include "transfer/transfer.h"
#include "transfer/zmodem_frames.h"

namespace {

zmodem::Reader scanner;  // carries a header cut between two runs

}  // namespace

void reset_zmodem_autostart() { scanner.expect_header(); }

bool zmodem_autostart(const uint8_t* bytes, int count) {
    if (transfer_protocol != Protocol::zmodem) return false;
    for (int at = 0; at < count;) {
        int taken = 0;
        const zmodem::Event event = scanner.feed(bytes + at, count - at, taken);
        // Moves on even if the reader took nothing, so the loop must end.
        at += taken > 0 ? taken : count - at;
        if (event != zmodem::Event::header || !scanner.header_hex) continue;
        const uint8_t type = scanner.header.type;
        if (type != zmodem::ZRQINIT && type != zmodem::ZRINIT) continue;
        con_save_screen();
        if (type == zmodem::ZRQINIT)
            receive_from_host();
        else
            send_to_host();
        con_restore_screen();
        show_host_outcome();
        con_goto(console.saved_row, console.saved_col);  // the terminal goes on where it was
        scanner.expect_header();
        return true;
    }
    return false;
}
