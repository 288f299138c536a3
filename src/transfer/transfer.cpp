// The send and receive screens, their file-name checks, and the two transfers run over the
// serial port, the console and the file library.
#include "transfer/transfer.h"

#include <cstring>

#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "screens/form.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "services/format.h"
#include "services/text.h"
#include "services/ufile.h"
#include "shell/messages.h"
#include "transfer/program_link.h"
#include "transfer/protocol_setting.h"
#include "transfer/xmodem.h"
#include "transfer/xmodem_send.h"
#include "transfer/zmodem_autostart.h"
#include "transfer/zmodem_program.h"

int16_t transfer_file = -1;
char transfer_name[13];
char file_name_field[13];

namespace {

constexpr int PLAIN_NAME_LIMIT = 8;  // characters of a name without a dot
constexpr const char* DEFAULT_EXTENSION = ".vrd";

// The directory that transfer_name was last checked in: a name that passed its check in one
// directory has not been checked in another one typed after it.
char checked_dir[sizeof(ConfigBlock::transfer_dir) + 1];

}  // namespace

// transfer_dir as a bounded string, alive until the next call (the file library keeps the
// prefix by reference between set_file_dir and restore_file_dir).
const char* transfer_dir_prefix() {
    static char prefix[sizeof(ConfigBlock::transfer_dir) + 1];
    return config_text(config().transfer_dir, prefix);
}

// The transfer file of the last transfer, still open (a transfer leaves its file open when it
// ends), closed: by the next file-name check and by the shutdown.
void close_transfer_file() {
    if (transfer_file >= 0) {
        uclose(transfer_file);
        transfer_file = -1;
    }
}

namespace {

// The common start of both checks: close a file left open, require a name, build the full name.
bool build_transfer_name() {
    close_transfer_file();
    const size_t length = strnlen(file_name_field, sizeof file_name_field - 1);
    if (length == 0) {
        show_message(TEXT_FILE_NAME_REQUIRED, MSG_NOTICE);
        con_beep();
        return false;
    }
    if (std::memchr(file_name_field, '.', length) == nullptr) {
        if (length > PLAIN_NAME_LIMIT) {
            show_message(TEXT_FILE_NAME_TOO_LONG, MSG_NOTICE);
            con_beep();
            return false;
        }
        format_string(transfer_name, "%s%s", file_name_field, DEFAULT_EXTENSION);
    } else {
        copy_bounded(transfer_name, file_name_field, sizeof transfer_name);
    }
    return true;
}

void note_checked_dir() { copy_bounded(checked_dir, transfer_dir_prefix(), sizeof checked_dir); }

}  // namespace

// ---- Layouts --------------------------------------------------------------------------------

namespace {
const LayoutEntry DISK_GROUP[] = {
    layout_text(0, 0, "Disk for file:"),
    layout_field(0, 15, config().transfer_dir, sizeof(ConfigBlock::transfer_dir)),
    layout_end(),
};
}  // namespace

const LayoutEntry SEND_NAME_GROUP[] = {
    layout_text(0, 0, "File to send:"),
    layout_field(0, 14, file_name_field, sizeof file_name_field),
    layout_end(),
};

const LayoutEntry RECEIVE_NAME_GROUP[] = {
    layout_text(0, 0, "File to receive to:"),
    layout_field(0, 20, file_name_field, sizeof file_name_field),
    layout_end(),
};

const LayoutEntry SEND_LAYOUT[] = {
    layout_rule(5, 34, "-", 9),
    layout_text(6, 34, "SEND FILE"),
    layout_rule(7, 34, "-", 9),
    layout_group(13, 12, DISK_GROUP),
    layout_group(15, 13, SEND_NAME_GROUP),
    layout_end(),
};

const LayoutEntry RECEIVE_LAYOUT[] = {
    layout_rule(5, 33, "-", 12),
    layout_text(6, 33, "RECEIVE FILE"),
    layout_rule(7, 33, "-", 12),
    layout_group(13, 12, DISK_GROUP),
    layout_group(15, 7, RECEIVE_NAME_GROUP),
    layout_end(),
};

// ---- Screens and checks ---------------------------------------------------------------------

// clang-format off
const FieldCheck TRANSFER_CHECKS[] = {
    {SEND_NAME_GROUP,    check_send_name},
    {RECEIVE_NAME_GROUP, check_receive_name},
    {nullptr,            nullptr},
};
// clang-format on

void reset_transfer() {
    transfer_file = -1;
    std::memset(transfer_name, 0, sizeof transfer_name);
    std::memset(file_name_field, 0, sizeof file_name_field);
    std::memset(checked_dir, 0, sizeof checked_dir);
    transfer_protocol = Protocol::checksum;
    reset_zmodem_autostart();
}

int transfer_screen(const LayoutEntry* layout) {
    std::memset(transfer_name, 0, sizeof transfer_name);
    std::memset(file_name_field, 0, sizeof file_name_field);
    con_clear_screen();
    draw_layout(0, 0, layout, 0);
    show_key_line(23, "CONTINUE", "QUIT");
    int (*check)() = layout == SEND_LAYOUT ? check_send_name : check_receive_name;
    for (;;) {
        int key;
        {
            const FieldChecksInForce checks(TRANSFER_CHECKS);
            key = edit_form(0, 0, layout);
        }
        if (key == KEY_QUIT || transfer_name[0] == '\0') return 0;
        // Accepted from the disk field after the disk was changed: the name passed its check
        // in another directory, so check it again here (an existing file must not be
        // overwritten without the question). A rejection goes back to the form.
        if (std::strcmp(checked_dir, transfer_dir_prefix()) == 0 || check() != 0) return 1;
    }
}

int check_send_name() {
    if (!build_transfer_name()) return 0;
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    restore_file_dir();
    if (transfer_file < 0) {
        transfer_file = -1;
        if (file_not_found == 1) {
            show_message(TEXT_FILE_NOT_FOUND, MSG_NOTICE);
            con_beep();
        }
        return 0;
    }
    close_transfer_file();
    clear_notice();
    note_checked_dir();
    return 1;
}

int check_receive_name() {
    if (!build_transfer_name()) return 0;
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET | UF_READ_WRITE));
    restore_file_dir();
    if (transfer_file >= 0) {
        close_transfer_file();
        const int yes = show_message(TEXT_FILE_NAME_IN_USE, MSG_QUESTION);
        clear_notice();
        if (yes) note_checked_dir();
        return yes;
    }
    transfer_file = -1;
    if (file_not_found == 0) return 0;

    // The file does not exist: prove that it can be made, and leave nothing behind.
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(ucreat(transfer_name, UF_READ_WRITE));
    restore_file_dir();
    if (transfer_file < 0) {
        transfer_file = -1;
        return 0;
    }
    close_transfer_file();
    set_file_dir(transfer_dir_prefix());
    udelete(transfer_name);
    restore_file_dir();
    clear_notice();
    note_checked_dir();
    return 1;
}

// ---- Transfers ------------------------------------------------------------------------------

namespace {
// A protocol the setting takes but this build does not speak yet.
void not_built_yet() {
    char text[64];
    format_string(text, "%s is not built yet. ", protocol_name(transfer_protocol));
    notice_wait(text);
}
}  // namespace

void receive_file() {
    if (transfer_screen(RECEIVE_LAYOUT) == 0) return;
    if (transfer_protocol == Protocol::zmodem) {
        zmodem_receive(true);
        return;
    }
    // Not tested: when the creation failed, the library has said so, and the first write
    // fails with a bad file number.
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(ucreat(transfer_name, UF_READ_WRITE));
    restore_file_dir();
    ProgramLink link;
    xmodem::Mode mode = xmodem::Mode::checksum;
    if (xmodem_mode_of(transfer_protocol, mode)) {
        xmodem::receive(link, mode);
        return;
    }
    not_built_yet();
}

void send_file() {
    if (transfer_screen(SEND_LAYOUT) == 0) return;
    // Not tested: when the open failed, the first read fails with a bad file number.
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    restore_file_dir();
    if (transfer_protocol == Protocol::zmodem) {
        zmodem_send();
        return;
    }
    ProgramLink link;
    xmodem::Mode mode = xmodem::Mode::checksum;
    if (xmodem_mode_of(transfer_protocol, mode)) {
        xmodem::send(link, mode);
        return;
    }
    not_built_yet();
}

// ---- Started by the host in terminal mode ----------------------------------------------------

void receive_from_host() {
    std::memset(transfer_name, 0, sizeof transfer_name);
    zmodem_receive(false, false);
}

void send_to_host() {
    if (transfer_screen(SEND_LAYOUT) == 0) return;
    set_file_dir(transfer_dir_prefix());
    transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    restore_file_dir();
    zmodem_send(false);
}

void show_host_outcome() {
    if (zmodem_outcome()[0] != '\0') notice(zmodem_outcome());
}
