/*
 * Keeps the files of a received batch: opens one for each block 0, reports how it ended, and
 * closes the batch with a last notice. batch_start comes first, then batch_begin_file and
 * batch_end_file in turn for each file, then batch_finish. They share the open transfer_file with
 * the rest of the program, and current_name carries the name from the begin to the notices and the
 * delete that follow.
 */
#include "transfer/ymodem_files.h"

#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "console/config_block.h"
#include "screens/notice.h"
#include "services/ufile.h"
#include "transfer/progress.h"
#include "transfer/safe_names.h"
#include "transfer/transfer.h"

namespace {

char current_name[safe_names::NAME_SIZE];
int files_begun = 0;
int64_t current_time = -1;  // the time block 0 told of the current file, -1 when none

bool file_exists(const char* name) {
    int file;
    {
        const FileDirInForce dir(transfer_dir_prefix());
        file = uopen(name, UF_QUIET);
    }
    if (file < 0) return file_not_found == 0;  // a name that cannot be opened is not free
    uclose(file);
    return true;
}

void delete_transfer_file(const char* name) {
    close_transfer_file();
    const FileDirInForce dir(transfer_dir_prefix());
    udelete(name);
}

// Caps a count for the %ld notices: 3000000000 is shown as 2147483647, while UNKNOWN (-1) passes
// unchanged.
long shown_long(int64_t value) {
    return static_cast<long>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
}

}  // namespace

void batch_start() {
    files_begun = 0;
    // The first file's notices thus show the typed name, since batch_begin_file leaves
    // current_name alone for it.
    copy_bounded(current_name, transfer_name, sizeof current_name);
}

bool batch_begin_file(const ymodem::FileHeader& header) {
    progress_start();
    current_time = header.time;
    // The first file is already open, so the sender's name for it is ignored; only its time is
    // taken.
    if (files_begun++ == 0) return transfer_file >= 0;
    close_transfer_file();
    safe_names::safe_name(header.name, header.name_length, current_name);
    if (!safe_names::make_unique(current_name, file_exists)) return false;
    int file;
    {
        const FileDirInForce dir(transfer_dir_prefix());
        file = ucreat(current_name, UF_READ_WRITE);
    }
    transfer_file = static_cast<int16_t>(file < 0 ? -1 : file);
    return transfer_file >= 0;
}

void batch_end_file(const ymodem::FileResult& result) {
    char text[80];
    const long written = shown_long(result.written);
    const long announced = shown_long(result.announced);
    // A file announced as 0 bytes whose EOT came is truly empty and is kept; with no announced
    // length, 0 bytes means deletion.
    if (result.written == 0 && !(result.ended && result.announced == 0)) {
        delete_transfer_file(current_name);
        format_string(text, "%s: no data came; no file kept. ", current_name);
    } else if (!result.ended) {
        format_string(text, "%s: only %ld bytes came; incomplete. ", current_name, written);
    } else if (result.announced != ymodem::UNKNOWN && result.sent < result.announced) {
        format_string(text, "%s: %ld bytes of the %ld announced; incomplete. ", current_name,
                      written, announced);
    } else if (result.announced != ymodem::UNKNOWN &&
               result.sent - result.announced >= xmodem::LONG_BLOCK_SIZE) {
        // Less than one long block of excess is ordinary fill: 1024 sent for 1000 announced counts
        // as whole, but 3072 sent for 1000 is reported as cut.
        format_string(text, "%s: cut to the %ld bytes announced. ", current_name, written);
        ufile_set_time(transfer_file, current_time);
    } else {
        format_string(text, "%s: %ld bytes received. ", current_name, written);
        ufile_set_time(transfer_file, current_time);  // a whole file keeps its sender's time
    }
    notice(text);
}

void batch_finish(ymodem::BatchEnd end, int files) {
    // No batch_end_file has run in this case, so the typed name's file is still there to remove.
    if (files == 0) delete_transfer_file(transfer_name);
    char text[80];
    if (end == ymodem::BatchEnd::failed) {
        // A block out of order ended the batch (the sender went past one that never came
        // whole): the closing notice says so and names the file it left incomplete.
        format_string(text, "Phase Error.  %s is incomplete. ", current_name);
        notice_wait(text);
        return;
    }
    if (end != ymodem::BatchEnd::complete) return;
    format_string(text, "Receive Complete.  %d Files Received. ", files);
    notice_wait(text);
}
