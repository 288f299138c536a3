// Dialling, answering, hanging up and the call menu.
//
// A connection is recognised only by the modem's carrier detect; whatever the modem answers
// is read and thrown away. Dialling and answering count 35 seconds down on the message line
// and open the call menu as soon as carrier appears. While the program talks to the modem,
// every byte sent is preceded by the pacing delay; the delay is off again on every way out.
//
// In a BBS session (VIRURI_TERMINAL=ansi) a connected call goes straight into terminal mode,
// and the call menu follows when the user leaves it. The countdown then watches carrier
// through its one-second waits, so the call opens as carrier comes and nothing the host sends
// after carrier is thrown away: its greeting shows whole and a question it asks at once is
// answered at once.
#include "calls/calls.h"

#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "calls/call_screen.h"
#include "calls/command_strings.h"
#include "console/console.h"
#include "screens/banner.h"
#include "screens/layout.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "settings/settings.h"
#include "shell/messages.h"
#include "transfer/transfer.h"

// clang-format off
const MenuItem CALL_MENU_ITEMS[] = {
    {"Terminal", nullptr},
    {"Send File", nullptr},
    {"Receive File", nullptr},
    {"Return to VIRURI Main Menu", nullptr},
    {nullptr, nullptr},
};
// clang-format on

namespace {

constexpr uint16_t MODEM_PACING = 15000;
constexpr int CARRIER_COUNTDOWN = 35;  // seconds: 35 down to 0 shown
constexpr int DISCARD_CHUNK = 40;
constexpr int NOTICE_SCRATCH = 44;  // "Dialing." + 30-character number + "..." + 2 digits

enum CallMenuChoice { CHOICE_TERMINAL = 1, CHOICE_SEND = 2, CHOICE_RECEIVE = 3 };

// The pacing delay for the length of one modem operation: on at its start, off whichever
// way it ends, an Abort to the recovery point included.
class ModemPacing {
public:
    ModemPacing() { tx_pacing = MODEM_PACING; }
    ~ModemPacing() { tx_pacing = 0; }
    ModemPacing(const ModemPacing&) = delete;
    ModemPacing& operator=(const ModemPacing&) = delete;
};

// Takes up to 40 bytes that have arrived and throws them away.
int discard_received() {
    uint8_t scratch[DISCARD_CHUNK];
    return com_read(scratch, DISCARD_CHUNK);
}

// Empties the receive buffer, 40 bytes at a time, until a read takes nothing.
void discard_all_received() {
    while (discard_received() > 0) {
    }
}

// One second of a countdown, then up to 40 received bytes thrown away. In a BBS session the
// bytes are thrown away while they come before carrier, and the wait ends when carrier comes:
// true then, and what came with it or after is kept.
bool wait_countdown_second() {
    if (!bbs_session()) {
        wait_seconds(1);
        discard_received();
        return false;
    }
    return wait_seconds_for_carrier(1);
}

// The connected call: in a BBS session terminal mode first, then the call menu.
void open_call() {
    if (bbs_session()) {
        start_call_screen();
        terminal_mode();
    }
    call_menu();
}

}  // namespace

void dial_number() {
    if (line_params.call_active == 1) hang_up();

    ModemPacing pacing;
    con_clear_line(23);

    // The number as typed, bounded to its field even if the field lost its terminator.
    char number[sizeof(settings_record.phone_number)];
    copy_bounded(number, settings_record.phone_number, sizeof(number));

    char scratch[NOTICE_SCRATCH];
    format_string(scratch, "Dialing.%s...", number);
    notice(scratch);

    discard_all_received();

    modem_send(settings_record.dial_prefix);
    com_write(reinterpret_cast<const uint8_t*>(number), static_cast<int>(std::strlen(number)));
    modem_send(settings_record.dial_suffix);

    for (int countdown = CARRIER_COUNTDOWN;;) {
        if (com_carrier()) {
            tx_pacing = 0;
            line_params.call_active = 1;
            open_call();
            return;
        }
        format_string(scratch, "Dialing.%s...%-2d", number, countdown);
        notice(scratch);
        if (wait_countdown_second()) continue;  // carrier: the call opens at the top

        if (--countdown < 0) {
            show_message(TEXT_REMOTE_DID_NOT_ANSWER, MSG_NOTICE_WAIT);
            return;
        }
        if (abort_requested()) {
            com_putc(13);  // cancels the dial in the modem
            show_message(TEXT_DIALING_ABORTED, MSG_NOTICE_WAIT);
            return;
        }
    }
}

void answer_call() {
    ModemPacing pacing;
    con_clear_line(23);
    show_message(TEXT_WAITING_FOR_ANSWER, MSG_NOTICE);

    discard_all_received();
    modem_send(settings_record.answer_sequence);

    char scratch[NOTICE_SCRATCH];
    for (int countdown = CARRIER_COUNTDOWN;;) {
        if (com_carrier()) {
            // An answered call is not this program's to hang up at the end: call_active
            // stays as it was.
            tx_pacing = 0;
            open_call();
            return;
        }
        format_string(scratch, "Waiting for modem to answer phone....%-2d", countdown);
        notice(scratch);
        if (wait_countdown_second()) continue;  // carrier: the call opens at the top

        if (--countdown < 0) {
            show_message(TEXT_COULD_NOT_ANSWER, MSG_NOTICE_WAIT);
            return;
        }
        if (abort_requested()) {
            show_message(TEXT_ANSWERING_ABORTED, MSG_NOTICE_WAIT);
            return;
        }
    }
}

void hang_up() {
    {
        ModemPacing pacing;
        show_message(TEXT_HANGING_UP, MSG_NOTICE);
        com_drop_dtr();
        modem_send(settings_record.hangup_sequence);
        wait_seconds(1);
        discard_received();
    }
    line_params.call_active = 0;
    reset_call_screen();
}

void call_menu() {
    for (;;) {
        con_clear_screen();
        draw_layout(0, 0, BANNER_LAYOUT, 0);
        switch (menu_choose(CALL_MENU_ITEMS, nullptr, nullptr)) {
        case CHOICE_TERMINAL:
            terminal_mode();
            break;
        case CHOICE_SEND:
            send_file();
            break;
        case CHOICE_RECEIVE:
            receive_file();
            break;
        default:  // "Return to VIRURI Main Menu"
            return;
        }
    }
}
