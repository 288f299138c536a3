// The send and receive screens, their file-name checks, and the two transfers run over the
// serial port, the console and the file library.
#include "transfer/transfer.h"

#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "console/config_block.h"
#include "console/console.h"
#include "console/keys.h"
#include "screens/form.h"
#include "screens/notice.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "services/ufile.h"
#include "shell/messages.h"
#include "transfer/far_protocol.h"
#include "transfer/program_link.h"
#include "transfer/progress.h"
#include "transfer/protocol_setting.h"
#include "transfer/xmodem.h"
#include "transfer/xmodem_send.h"
#include "transfer/ymodem.h"
#include "transfer/ymodem_files.h"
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
// prefix by reference while a FileDirInForce holds it).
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

// Characters that DOS does not allow in a file name, besides the control bytes.
constexpr const char* REFUSED_NAME_CHARACTERS = "*?<>|\"+=,;[]";

bool name_character_refused(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127 || std::strchr(REFUSED_NAME_CHARACTERS, c) != nullptr;
}

// Whether the last component of the name (after its last separator or drive) has a dot: an
// extension of its own. A dot in a directory before it is not one.
bool has_extension(const char* name, size_t length) {
    size_t last = 0;
    for (size_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') last = i + 1;
    return std::memchr(name + last, '.', length - last) != nullptr;
}

// The common start of both checks: close a file left open, require a name, build the full name.
bool build_transfer_name() {
    close_transfer_file();
    const size_t length = strnlen(file_name_field, sizeof file_name_field - 1);
    if (length == 0) {
        show_message(TEXT_FILE_NAME_REQUIRED, MSG_NOTICE);
        con_beep();
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (name_character_refused(file_name_field[i])) {
            show_message(TEXT_FILE_NAME_CHARACTER, MSG_NOTICE);
            con_beep();
            return false;
        }
    }
    if (!has_extension(file_name_field, length)) {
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

// The program's link for a YMODEM batch: the files and the progress of ymodem_files.h.
struct BatchLink : ProgramLink {
    bool begin_file(const ymodem::FileHeader& header) { return batch_begin_file(header); }
    void end_file(const ymodem::FileResult& result) { batch_end_file(result); }
    void progress(int64_t done, int64_t total) { progress_show(done, total); }
};

// The program's link for the XMODEM CRC modes: the progress line in place of the block
// counts (the checksum mode keeps them, as the original program shows them).
struct ProgressLink : ProgramLink {
    int64_t total = -1;  // the file's length on a send; not known on a receive
    void progress_begin() { progress_start(); }
    void progress(int64_t done) { progress_show(done, total); }
};

// The length of the transfer file, opened for a send; the file is read from its start after.
int32_t transfer_file_length() {
    const int32_t length = useek(transfer_file, 0, 2);
    useek(transfer_file, 0, 0);
    return length;
}

// The far end plainly spoke another protocol: the message line names the one to choose
// (with F3 where it is offered), and the file made for the transfer goes again, empty.
void tell_far_protocol(const ProgramLink& link) {
    const Protocol spoken = link.lookout_.protocol;
    char text[80];
    if (protocol_choice_offered())
        format_string(text, "The far end speaks %s: choose it with F3, then start again. ",
                      protocol_name(spoken));
    else
        format_string(text, "The far end speaks %s: start with VIRURI_PROTOCOL=%s. ",
                      protocol_name(spoken), protocol_value(spoken));
    notice_wait(text);
}

// F3 on the transfer screens: the next protocol, on the message line and the status row.
void step_protocol() {
    choose_protocol(next_protocol(transfer_protocol));
    char text[40];
    format_string(text, "Protocol: %s", protocol_name(transfer_protocol));
    notice(text);
    pc::line_protocol(protocol_name(transfer_protocol));
}
constexpr FormKey PROTOCOL_KEY = {KEY_F3, step_protocol};

// The F3 key's label beside the others on the function-key line.
void show_protocol_key() {
    char label[sizeof config().label_f3 + 1];
    con_puts("     ");
    con_puts(config_text(config().label_f3, label));
    con_putc(' ');
    attr_reverse();
    con_puts("PROTOCOL");
    attr_normal();
}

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
    reset_protocol_choice();
    reset_zmodem_autostart();
}

int transfer_screen(const LayoutEntry* layout) {
    std::memset(transfer_name, 0, sizeof transfer_name);
    std::memset(file_name_field, 0, sizeof file_name_field);
    con_clear_screen();
    draw_layout(0, 0, layout, 0);
    show_key_line(23, "CONTINUE", "QUIT");
    const bool choice = protocol_choice_offered();
    if (choice) show_protocol_key();
    for (;;) {
        const int key = edit_form(0, 0, layout, TRANSFER_CHECKS, choice ? &PROTOCOL_KEY : nullptr);
        if (key == KEY_QUIT || transfer_name[0] == '\0') return 0;
        // Accepted from the disk field after the disk was changed: the name passed its check
        // in another directory, so check it again here (an existing file must not be
        // overwritten without the question). A rejection goes back to the form.
        if (std::strcmp(checked_dir, transfer_dir_prefix()) == 0 ||
            layout_checks_accept(layout, TRANSFER_CHECKS))
            return 1;
    }
}

int check_send_name() {
    if (!build_transfer_name()) return 0;
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    }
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
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET | UF_READ_WRITE));
    }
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
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(ucreat(transfer_name, UF_READ_WRITE));
    }
    if (transfer_file < 0) {
        transfer_file = -1;
        return 0;
    }
    close_transfer_file();
    {
        const FileDirInForce dir(transfer_dir_prefix());
        udelete(transfer_name);
    }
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

namespace {
// An XMODEM receive into the transfer file; when the far end speaks another protocol, the
// file made for it goes again and the message line names the protocol.
template <class Link>
void receive_xmodem(Link& link, xmodem::Mode mode) {
    if (xmodem::receive(link, mode) != xmodem::ReceiveEnd::other_protocol) return;
    close_transfer_file();
    {
        const FileDirInForce dir(transfer_dir_prefix());
        udelete(transfer_name);
    }
    tell_far_protocol(link);
}

// An XMODEM send, with the hint when the far end plainly speaks another protocol.
template <class Link>
void send_and_tell(Link& link, xmodem::Mode mode) {
    if (xmodem::send(link, mode) == xmodem::SendEnd::other_protocol) tell_far_protocol(link);
}
}  // namespace

void receive_file() {
    if (transfer_screen(RECEIVE_LAYOUT) == 0) return;
    if (transfer_protocol == Protocol::zmodem) {
        zmodem_receive(true);
        return;
    }
    // When the creation fails, the library has said so, and the first write fails with a bad
    // file number, which ends the transfer.
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(ucreat(transfer_name, UF_READ_WRITE));
    }
    xmodem::Mode mode = xmodem::Mode::checksum;
    if (xmodem_mode_of(transfer_protocol, mode)) {
        if (mode == xmodem::Mode::checksum) {
            ProgramLink link;
            receive_xmodem(link, mode);
        } else {
            ProgressLink link;
            receive_xmodem(link, mode);
        }
        return;
    }
    if (transfer_protocol == Protocol::ymodem) {
        BatchLink batch;
        batch_start();
        int files = 0;
        const ymodem::BatchEnd end = ymodem::receive(batch, files);
        batch_finish(end, files);
        if (end == ymodem::BatchEnd::other_protocol) tell_far_protocol(batch);
        return;
    }
    not_built_yet();
}

void send_file() {
    if (transfer_screen(SEND_LAYOUT) == 0) return;
    // When the open fails, the library has said so, and the first read fails with a bad file
    // number: no block goes out.
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    }
    if (transfer_protocol == Protocol::zmodem) {
        zmodem_send();
        return;
    }
    xmodem::Mode mode = xmodem::Mode::checksum;
    if (xmodem_mode_of(transfer_protocol, mode)) {
        if (mode == xmodem::Mode::checksum) {
            ProgramLink link;
            send_and_tell(link, mode);
        } else {
            ProgressLink link;
            link.total = transfer_file_length();
            send_and_tell(link, mode);
        }
        return;
    }
    if (transfer_protocol == Protocol::ymodem) {
        BatchLink batch;
        const int32_t length = transfer_file_length();
        progress_start();
        if (ymodem::send(batch, transfer_name, length, ufile_time(transfer_file)) ==
            xmodem::SendEnd::other_protocol)
            tell_far_protocol(batch);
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
    {
        const FileDirInForce dir(transfer_dir_prefix());
        transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_QUIET));
    }
    zmodem_send(false);
}

void show_host_outcome() {
    if (zmodem_outcome()[0] != '\0') notice(zmodem_outcome());
}
