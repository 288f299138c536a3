// ZMODEM over the serial port, the console and the file library: the files of the transfer
// disk, the progress and the outcome on the message line.
#include "transfer/zmodem_program.h"

#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "platform/pc.h"
#include "transfer/program_link.h"
#include "transfer/safe_names.h"
#include "transfer/xmodem.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_run.h"

namespace {

constexpr int SEEK_SET_ORIGIN = 0;
constexpr int SEEK_END_ORIGIN = 2;
constexpr int64_t RESUME_STEP = 1024;  // a resumed file continues from its last whole KiB

// A file of the transfer disk: whether it is there, and its length (-1 when not there).
int64_t length_on_disk(const char* name) {
    int file;
    {
        const FileDirInForce dir(transfer_dir_prefix());
        file = uopen(name, UF_QUIET);
    }
    if (file < 0) return file_not_found == 1 ? -1 : 0;  // unreadable: taken as there
    const int64_t length = useek(file, 0, SEEK_END_ORIGIN);
    uclose(file);
    return length < 0 ? 0 : length;
}

// The files of a ZMODEM exchange on the transfer disk.
class DiskFiles : public zmodem::Files {
public:
    void reset(bool first_named) {
        first_named_ = first_named;
        position_ = 0;
        used_ = 0;
        time_ = 0;
    }

    bool begin_file(const uint8_t* name, int length, int64_t size, bool resume,
                    int64_t& offset) override {
        close_transfer_file();
        if (first_named_) {
            first_named_ = false;  // transfer_name, checked by the receive screen
        } else {
            char safe[safe_names::NAME_SIZE];
            safe_names::safe_name(name, static_cast<size_t>(length), safe);
            const int64_t there = length_on_disk(safe);
            const bool resumable = resume && there >= 0 && size >= 0 && there <= size;
            if (!resumable && !safe_names::make_unique(
                                  safe, [](const char* n) { return length_on_disk(n) >= 0; }))
                return false;
            copy_bounded(transfer_name, safe, sizeof transfer_name);
        }
        offset = 0;
        const int64_t there = resume ? length_on_disk(transfer_name) : -1;
        const FileDirInForce dir(transfer_dir_prefix());
        if (there >= 0 && size >= 0 && there <= size) {
            transfer_file = static_cast<int16_t>(uopen(transfer_name, UF_READ_WRITE));
            offset = there / RESUME_STEP * RESUME_STEP;
            if (transfer_file >= 0 &&
                useek(transfer_file, static_cast<int32_t>(offset), SEEK_SET_ORIGIN) != offset)
                close_transfer_file();
        } else {
            transfer_file = static_cast<int16_t>(ucreat(transfer_name, UF_READ_WRITE));
        }
        if (transfer_file < 0) {
            transfer_file = -1;
            return false;
        }
        return true;
    }
    // Received data is gathered into runs of WRITE_RUN bytes, each one write to the disk.
    bool write(const uint8_t* bytes, int count) override {
        if (used_ + count > WRITE_RUN && !flush()) return false;
        if (count > WRITE_RUN) return put(bytes, count);
        std::memcpy(run_ + used_, bytes, static_cast<size_t>(count));
        used_ += count;
        return true;
    }
    void file_time(int64_t seconds) override { time_ = seconds; }
    // A complete file keeps the time its sender told.
    bool end_file(bool complete) override {
        const bool written = flush();
        if (complete && written && time_ > 0) ufile_set_time(transfer_file, time_);
        time_ = 0;
        close_transfer_file();
        return written;
    }
    int read_at(int64_t offset, uint8_t* bytes, int count) override {
        if (offset != position_) {
            if (useek(transfer_file, static_cast<int32_t>(offset), SEEK_SET_ORIGIN) != offset)
                return -1;
            position_ = offset;
        }
        const int got = uread(transfer_file, bytes, static_cast<unsigned>(count));
        if (got > 0) position_ += got;
        return got;
    }

private:
    static constexpr int WRITE_RUN = 32768;
    bool put(const uint8_t* bytes, int count) {
        return uwrite(transfer_file, bytes, static_cast<unsigned>(count)) == count;
    }
    bool flush() {
        const int count = used_;
        used_ = 0;
        return count == 0 || put(run_, count);
    }

    bool first_named_ = false;
    int64_t time_ = 0;  // the time the sender told of the current file, 0 when none
    int64_t position_ = 0;
    uint8_t run_[WRITE_RUN];
    int used_ = 0;
};

// The program's link with the progress on the message line.
struct ZmodemLink : ProgramLink {
    const char* verb = "Receiving";
    int64_t started = -1;  // when the current file's run started, in hundredths
    int64_t started_done = 0;
    int files = -1;

    void progress(const zmodem::Tally& tally) {
        const int64_t now = hundredths();
        if (tally.files != files || started < 0 || now < started) {
            files = tally.files;
            started = now;
            started_done = tally.done;
            return;
        }
        const int64_t elapsed = now - started;
        const int64_t moved = tally.done - started_done;
        const int64_t rate = elapsed > 0 ? moved * 100 / elapsed : 0;
        char text[80];
        if (tally.total > 0) {
            const int64_t left = rate > 0 ? (tally.total - tally.done) / rate : 0;
            format_string(text, "%s %s: %ld of %ld bytes (%d%%), %ld bytes/s, %d:%02d left", verb,
                          transfer_name, static_cast<long>(tally.done),
                          static_cast<long>(tally.total),
                          static_cast<int>(tally.done * 100 / tally.total), static_cast<long>(rate),
                          static_cast<int>(left / 60), static_cast<int>(left % 60));
        } else {
            format_string(text, "%s %s: %ld bytes, %ld bytes/s", verb, transfer_name,
                          static_cast<long>(tally.done), static_cast<long>(rate));
        }
        ::notice(text);
    }
};

// Why a transfer that did not complete ended, for the message line.
const char* reason_of(zmodem::End end) {
    switch (end) {
    case zmodem::End::too_many_errors:
        return "too many errors";
    case zmodem::End::not_responding:
        return "the far end does not answer";
    case zmodem::End::file_refused:
        return "the file cannot be made";
    case zmodem::End::write_failed:
        return "the file cannot be written";
    case zmodem::End::read_failed:
        return "the file cannot be read";
    case zmodem::End::skipped:
        return "the far end skipped the file";
    case zmodem::End::bad_offset:
        return "the far end asked for data past the end";
    case zmodem::End::over_size:
        return "the sender sent more than the size it told";
    default:
        return "";
    }
}

// Shows the outcome: waited for on the message line from a transfer screen; started by the
// host, it stays on the message line and the status row while the terminal goes on.
char outcome[96];  // the last outcome told, shown again once the terminal is back

void tell(const char* text, bool waits) {
    copy_bounded(outcome, text, sizeof outcome);
    if (waits) {
        notice_wait(text);
    } else {
        notice(text);
        pc::line_note(text);
    }
}

void tell_message(int number, bool waits) {
    const int count = MESSAGE_COUNT;
    tell(number >= 0 && number < count ? MESSAGES[number] : "", waits);
}

bool tell_outcome(zmodem::End end, const zmodem::Tally& tally, bool sending, bool waits) {
    char text[96];
    switch (end) {
    case zmodem::End::complete:
        if (sending) {
            format_string(text, "Send Complete.  %s: %ld bytes.", transfer_name,
                          static_cast<long>(tally.done));
        } else if (tally.files == 0) {
            format_string(text, "Receive Complete.  The sender had no file.");
        } else if (tally.files == 1) {
            format_string(text, "Receive Complete.  %s: %ld bytes.", transfer_name,
                          static_cast<long>(tally.done));
        } else {
            format_string(text, "Receive Complete.  %d files, the last %s: %ld bytes.", tally.files,
                          transfer_name, static_cast<long>(tally.done));
        }
        tell(text, waits);
        return true;
    case zmodem::End::aborted:
        tell_message(TEXT_TRANSFER_ABORTED, waits);
        break;
    case zmodem::End::cancelled:
        tell_message(TEXT_CANCELLED_BY_FAR_END, waits);
        break;
    case zmodem::End::call_ended:
        tell_message(TEXT_CALL_ENDED, waits);
        break;
    default:
        format_string(text, "Transfer failed: %s.  %s: %ld bytes kept.", reason_of(end),
                      transfer_name, static_cast<long>(tally.done));
        tell(text, waits);
        break;
    }
    return false;
}

}  // namespace

const char* zmodem_outcome() { return outcome; }

bool zmodem_receive(bool first_named, bool waits) {
    outcome[0] = '\0';
    ZmodemLink link;
    static DiskFiles files;  // its write run is kept off the stack
    files.reset(first_named);
    zmodem::Receiver receiver(files);
    static zmodem::Output out;  // one transfer at a time; kept off the stack
    out.count = 0;
    link.clear_line(xmodem::FUNCTION_KEY_ROW);
    link.show_message(TEXT_RECEIVING, MSG_NOTICE);
    zmodem::End end = zmodem::run(link, receiver, out);
    // A partial file stays, for a resume: every byte of it was checked.
    if (!files.end_file(false) && end == zmodem::End::complete) end = zmodem::End::write_failed;
    return tell_outcome(end, receiver.tally(), false, waits);
}

bool zmodem_send(bool waits) {
    outcome[0] = '\0';
    ZmodemLink link;
    link.verb = "Sending";
    static DiskFiles files;
    files.reset(false);
    const int32_t size = useek(transfer_file, 0, SEEK_END_ORIGIN);
    if (size < 0 || useek(transfer_file, 0, SEEK_SET_ORIGIN) != 0) {
        show_message(TEXT_TRANSFER_FAILED, MSG_NOTICE_WAIT);
        return false;
    }
    zmodem::Sender sender(files, transfer_name, size, ufile_time(transfer_file));
    static zmodem::Output out;
    out.count = 0;
    link.clear_line(xmodem::FUNCTION_KEY_ROW);
    link.show_message(TEXT_SENDING, MSG_NOTICE);
    const zmodem::End end = zmodem::run(link, sender, out);
    close_transfer_file();
    return tell_outcome(end, sender.tally(), true, waits);
}
