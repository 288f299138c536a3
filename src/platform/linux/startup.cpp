// The Linux machine's checks before it takes the terminal.
#include "platform/linux/startup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/line/line_record.h"
#include "platform/line/serial_device.h"
#include "platform/linux/setting_names.h"
#include "platform/modem/phonebook.h"
#include "platform/modem/virtual_modem.h"

#ifndef VIRURI_VERSION
// Stands in when the build defines no version; --version prints whichever applies.
#define VIRURI_VERSION "unknown"
#endif

namespace pc::linux_pc {
namespace {

constexpr size_t SHOWN_VALUE_LIMIT = 160;  // a longer value is cut in the message

// Outside input as a message shows it: cut to SHOWN_VALUE_LIMIT, control characters as "?".
std::string shown_safely(const char* text, size_t length) {
    std::string shown(text, std::min(length, SHOWN_VALUE_LIMIT));
    if (length > SHOWN_VALUE_LIMIT) shown += "...";
    // The cast keeps bytes of 128 and up, such as those of UTF-8 text, from counting as below 32
    // where char is signed. The length does not change here, since each control character is
    // replaced by one "?".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return shown;
}
std::string shown_safely(const char* text) {
    // Looks one byte past the limit, so the other overload can tell a value that just fits from a
    // longer one: 160 bytes are shown whole, while 500 bytes arrive as a length of 161 and are
    // shown as 160 and "...".
    return shown_safely(text, strnlen(text, SHOWN_VALUE_LIMIT + 1));
}

using Check = bool (*)(int port, const char* value, CheckedLines& lines, std::string& reason);

// Exact, case-sensitive match against a list that must end in nullptr. The choices passed over are
// gathered for the message on the way. An empty first choice leaves no trace in it: "", "0", "1"
// reads as "known: 0, 1".
bool one_of(const char* value, const char* const* choices, std::string& reason) {
    std::string known;
    for (const char* const* c = choices; *c != nullptr; ++c) {
        if (std::strcmp(value, *c) == 0) return true;
        known += known.empty() ? "" : ", ";
        known += *c;
    }
    reason = "not a known value (known: " + known + ")";
    return false;
}

// An empty value or "modem" leaves the slot null, which stands for the virtual modem. Otherwise
// the opened device stays in `lines`, owned by the caller, so the device that was checked is the
// one that gets used. Ports count from 1, the array from 0.
bool check_port(int port, const char* value, CheckedLines& lines, std::string& reason) {
    if (value[0] == '\0' || std::strcmp(value, "modem") == 0) return true;
    lines.device[port - 1] = open_serial_device(port, value, reason);
    if (lines.device[port - 1]) return true;
    reason = "cannot open the device: " + reason;
    return false;
}

bool check_listen(int, const char* value, CheckedLines&, std::string& reason) {
    return value[0] == '\0' || listen_address_usable(value, reason);
}

bool check_phonebook(int, const char* value, CheckedLines&, std::string& reason) {
    if (value[0] == '\0') return true;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. Opening the file
    // also proves that this process may read it, which looking at its mode bits would not.
    int fd = open(value, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the answer is about the same file that was
    // just opened even if the name is changed meanwhile.
    bool ok = fstat(fd, &info) == 0;
    close(fd);
    if (!ok) {
        reason = std::string("cannot read it: ") + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        // A directory opens for reading without an error, so it has to be told apart here. The
        // size is looked at last because it only means something for a regular file; a file of
        // exactly PHONEBOOK_LIMIT bytes is accepted.
        reason = "is a directory, not a phonebook file";
        ok = false;
    } else if (!S_ISREG(info.st_mode)) {
        reason = "is not a regular file";
        ok = false;
    } else if (static_cast<unsigned long long>(info.st_size) > PHONEBOOK_LIMIT) {
        reason = "is larger than " + std::to_string(PHONEBOOK_LIMIT / 1024) + " KiB";
        ok = false;
    }
    return ok;
}

bool check_pace(int, const char* value, CheckedLines&, std::string& reason) {
    static const char* const CHOICES[] = {"", "0", "1", nullptr};
    return one_of(value, CHOICES, reason);
}

// Any case, as the transfers read it; empty is the default.
bool check_xmodem(int, const char* value, CheckedLines&, std::string& reason) {
    // No closing nullptr here, unlike the lists for one_of: this one is walked by its own size,
    // and one_of would not do because it minds the case.
    static const char* const CHOICES[] = {"", "checksum", "crc", "1k"};
    for (const char* choice : CHOICES)
        if (strcasecmp(value, choice) == 0) return true;
    reason = "not a known value (known: checksum, crc, 1k)";
    return false;
}

// Any case; the older VIRURI_XMODEM, when set too, must say the same.
bool check_protocol(int, const char* value, CheckedLines&, std::string& reason) {
    static const char* const CHOICES[] = {"", "checksum", "crc", "1k", "ymodem", "zmodem"};
    bool known = false;
    for (const char* choice : CHOICES)
        if (strcasecmp(value, choice) == 0) known = true;
    if (!known) {
        reason = "not a known value (known: checksum, crc, 1k, ymodem, zmodem)";
        return false;
    }
    // The settings table checks VIRURI_XMODEM before this one, so the older value is already known
    // to be valid here. An empty value on either side counts as not set and cannot conflict. "CRC"
    // with "crc" agrees; "zmodem" with "crc" is refused.
    const char* older = std::getenv("VIRURI_XMODEM");
    if (value[0] == '\0' || older == nullptr || older[0] == '\0' || strcasecmp(value, older) == 0)
        return true;
    reason = "VIRURI_XMODEM=" + shown_safely(older) + " says otherwise: set only one of the two";
    return false;
}

bool check_title(int, const char* value, CheckedLines&, std::string& reason) {
    static const char* const CHOICES[] = {"", "0", "1", nullptr};
    return one_of(value, CHOICES, reason);
}

// ---- The terminal and the call's record ----------------------------------------------------

bool check_terminal(int, const char* value, CheckedLines&, std::string& reason) {
    // The case matters: "ANSI" is refused, in line with Terminal::open, which compares with "ansi"
    // exactly. Empty is let through before the list so that it need not stand in it.
    static const char* const CHOICES[] = {"plain", "ansi", nullptr};
    return value[0] == '\0' || one_of(value, CHOICES, reason);
}

// The file is opened here, once, and kept for the run: what the check accepts is what is used.
bool check_capture(int, const char* value, CheckedLines&, std::string& reason) {
    if (value[0] == '\0') return true;
    if (line_record::open_capture(value, reason)) return true;
    reason = "cannot append to it: " + reason;
    return false;
}

bool check_trace(int, const char* value, CheckedLines&, std::string& reason) {
    if (value[0] == '\0') return true;
    if (line_record::open_trace(value, reason)) return true;
    reason = "cannot append to it: " + reason;
    return false;
}

// A size in bytes: digits, then K, M or G (1024, 1024^2, 1024^3) if wanted; at least 1.
bool check_trace_max(int, const char* value, CheckedLines&, std::string& reason) {
    if (value[0] == '\0') return true;
    // The upper bound, 2^50 bytes, also keeps the arithmetic below within 64 bits.
    constexpr uint64_t LIMIT = uint64_t{1} << 50;
    uint64_t bytes = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
        bytes = bytes * 10 + static_cast<uint64_t>(*p - '0');
        // Stopping at the first digit that passes LIMIT keeps the next multiplication by ten from
        // overflowing, however many digits follow. The value is then refused below, because it is
        // over the limit with any unit.
        if (bytes > LIMIT) break;
    }
    int shift = 0;
    // A unit counts only after at least one digit and as the very last character. For "16M" p
    // stands on the M with the end behind it; for "16MB" p stays on the M and the test below
    // refuses the value, as it does a lone "M".
    if (p != value && p[0] != '\0' && p[1] == '\0') {
        const char* const UNITS = "KMG";
        const char* unit = std::strchr(UNITS, std::toupper(static_cast<unsigned char>(*p)));
        if (unit != nullptr) {
            // The position in UNITS gives the power of 1024: K shifts by 10, M by 20, G by 30, so
            // "16M" becomes 16 << 20, which is 16777216 bytes.
            shift = 10 * static_cast<int>(unit - UNITS + 1);
            ++p;
        }
    }
    // Compares with the limit shifted down instead of the size shifted up, so nothing can overflow
    // before it is judged. With G the bound is 2^20: "1048576G" passes and "1048577G" does not.
    if (p == value || *p != '\0' || bytes == 0 || bytes > (LIMIT >> shift)) {
        reason = "not a size in bytes of 1 to 2^50 (a number, or one with K, M or G: 16M)";
        return false;
    }
    line_record::set_trace_max(bytes << shift);
    return true;
}

// One row of the settings table, which drives both the --help text and check_settings. `accepts`
// is the help text; `port` is 1 or 2 for the COM settings and 0 where the check ignores it. A new
// check must accept an empty value as the default, as the others do, because only an unset
// variable is skipped.
struct Setting {
    const char* name;
    const char* accepts;
    int port;
    Check check;
};
// VIRURI_DRIVE_A ... VIRURI_DRIVE_Z take any directory: one that is missing is the program's
// own "Drive not ready" question when it is used, as a diskette drive without a diskette.
// A VIRURI_ name that is in neither is refused (unknown_setting).
constexpr Setting SETTINGS[] = {
    {"VIRURI_COM1", "modem (the default) or a serial device path", 1, check_port},
    {"VIRURI_COM2", "modem (the default) or a serial device path", 2, check_port},
    {"VIRURI_LISTEN", "host:port to answer calls on, default 127.0.0.1:2323", 0, check_listen},
    {"VIRURI_PHONEBOOK", "a readable phonebook file", 0, check_phonebook},
    {"VIRURI_PACE", "1: data at the line's speed; 0 (the default): as fast as TCP", 0, check_pace},
    {"VIRURI_XMODEM", "checksum (the default), crc or 1k", 0, check_xmodem},
    {"VIRURI_PROTOCOL", "checksum (the default), crc, 1k, ymodem or zmodem", 0, check_protocol},
    {"VIRURI_TITLE", "1 (the default): the line status in the title too; 0: title left alone", 0,
     check_title},
    {"VIRURI_TERMINAL", "plain (the default) or ansi: the far end's colours and PC characters", 0,
     check_terminal},
    {"VIRURI_CAPTURE", "a file to append what terminal mode receives to", 0, check_capture},
    {"VIRURI_TRACE", "a file to append a time-stamped trace of the line to", 0, check_trace},
    {"VIRURI_TRACE_MAX", "the most the trace file may hold, e.g. 64M (default 16M)", 0,
     check_trace_max},
};

// Kept apart from USAGE because a refused argument prints this line alone, while --help goes on
// with the rest.
const char USAGE_LINE[] = "Usage: viruri [--help | --version]\n";
const char USAGE[] =
    "\n"
    "VIRURI dials or answers a call through a Hayes modem (a built-in virtual modem over TCP,\n"
    "or a real modem on a serial port), offers a terminal to the far end and moves files with\n"
    "XMODEM, in an interactive terminal of at least 80x25. It takes no other arguments:\n"
    "what it uses is set in the environment.\n"
    "\n"
    "Environment:\n";
// Printed straight after the rows of the settings table, so its first lines continue that list and
// are indented by hand to the same column, 20.
const char USAGE_END[] =
    "  VIRURI_DRIVE_A ... VIRURI_DRIVE_Z\n"
    "                    the directory of each drive letter (default: the start directory)\n"
    "  COMSPEC, SHELL    the command shell that Ctrl-] opens (else /bin/sh)\n"
    "\n"
    "The keys of every screen and the virtual modem's commands: man viruri (doc/viruri.1).\n";

// A command-line argument the program does not take: one line saying why, the usage, and
// where the settings are told. An argument that names a device gets the setting that does.
void refuse_argument(const char* argument, std::FILE* err) {
    const std::string shown = shown_safely(argument);
    struct stat info {};
    // A name under /dev/ counts as a device even if nothing exists there, so a mistyped port still
    // gets the helpful answer. The stat catches character devices reached by another path, such as
    // a symbolic link elsewhere. It uses the raw argument, not the shown form, which may be cut.
    const bool device = std::strncmp(argument, "/dev/", 5) == 0 ||
                        (stat(argument, &info) == 0 && S_ISCHR(info.st_mode));
    if (device)
        std::fprintf(err,
                     "viruri: %s: a serial device is a setting, not an argument: use "
                     "VIRURI_COM1=%s viruri\n",
                     shown.c_str(), shown.c_str());
    else
        std::fprintf(err, "viruri: %s: not an argument this program takes\n", shown.c_str());
    std::fputs(USAGE_LINE, err);
    std::fputs("The settings are environment variables: viruri --help lists them.\n", err);
}

}  // namespace

// Looks through the whole command line for --help, -h or --version before refusing anything, so
// "viruri foo --help" prints the help. The first of them found decides. If there is none, only the
// first argument is named in the refusal.
Arguments take_arguments(int argc, char** argv, std::FILE* out, std::FILE* err) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE_LINE, out);
            std::fputs(USAGE, out);
            for (const Setting& s : SETTINGS) std::fprintf(out, "  %-18s%s\n", s.name, s.accepts);
            std::fputs(USAGE_END, out);
            return Arguments::answered;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "viruri %s\n", VIRURI_VERSION);
            return Arguments::answered;
        }
    }
    if (argc < 2) return Arguments::run;
    refuse_argument(argv[1], err);
    return Arguments::refused;
}

void show_control_characters_safely(char* text) {
    for (char* c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 32 || *c == 127) *c = '?';
}

bool memory_room(char* reason, size_t size) {
    // Taking the terminal and starting the line need well under this much; a limit that
    // leaves less is named instead of failing somewhere inside the terminal library.
    constexpr size_t ROOM_BYTES = 1 << 20;
    // Tries out the address space by mapping a block and giving it back at once. The pages are not
    // touched and MAP_NORESERVE asks for no swap behind them, so the test costs next to nothing.
    // It tells only what is possible at this moment.
    void* room = mmap(nullptr, ROOM_BYTES, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room != MAP_FAILED) {
        munmap(room, ROOM_BYTES);
        return true;
    }
    struct rlimit limit {};
    // The limit is named only when there is a finite one; otherwise the mapping failed for some
    // other reason, and a number would mislead.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::snprintf(reason, size,
                      "not enough memory to start (the address space is limited to %llu bytes)",
                      static_cast<unsigned long long>(limit.rlim_cur));
    } else {
        std::snprintf(reason, size, "not enough memory to start");
    }
    return false;
}

void takeover_failure(char* reason, size_t size) {
    // The terminal's copies of standard input and output and its description file.
    constexpr int TAKEOVER_DESCRIPTORS = 3;
    int taken[TAKEOVER_DESCRIPTORS];
    int count = 0;
    bool exhausted = false;
    for (; count < TAKEOVER_DESCRIPTORS; ++count) {
        // Tries the same kind of duplicate, numbered 3 or higher, that Terminal::open makes, to
        // learn afterwards whether descriptors were what it lacked.
        taken[count] = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        if (taken[count] < 0) {
            // Only a full table, of the process or of the system, counts as exhaustion. Any other
            // error, or three successful duplicates, leads to the message about TERM. errno is
            // read here, before the close calls below can change it.
            exhausted = errno == EMFILE || errno == ENFILE;
            break;
        }
    }
    // `count` is the number of duplicates that succeeded, so a failed last try is not closed.
    for (int i = 0; i < count; ++i) close(taken[i]);
    struct rlimit limit {};
    if (exhausted && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::snprintf(reason, size,
                      "too few file descriptors to take over the terminal (the limit on open "
                      "files is %llu)",
                      static_cast<unsigned long long>(limit.rlim_cur));
    } else if (exhausted) {
        std::snprintf(reason, size, "too few file descriptors to take over the terminal");
    } else {
        std::snprintf(reason, size, "the terminal cannot be taken over (check TERM)");
    }
}

namespace {

// A VIRURI_ name in the environment that the program does not read: a misspelling that would
// otherwise be silently ignored.
bool unknown_setting(char* message, size_t size) {
    constexpr char PREFIX[] = "VIRURI_";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, PREFIX, sizeof PREFIX - 1) != 0) continue;
        const char* equals = std::strchr(*entry, '=');
        // An entry without "=" is taken as a name as a whole, rather than being passed over.
        const size_t length =
            equals != nullptr ? static_cast<size_t>(equals - *entry) : std::strlen(*entry);
        // The lookup takes the full name; the cut and cleaned form made below is for the message
        // and for finding the nearest name.
        if (setting_name_known(std::string(*entry, length).c_str())) continue;
        const std::string name = shown_safely(*entry, length);
        char nearest[64];
        nearest_setting_name(name.c_str(), nearest, sizeof nearest);
        std::snprintf(message, size,
                      "viruri: %s: not a setting this program knows; did you mean %s?",
                      name.c_str(), nearest);
        return true;
    }
    return false;
}

}  // namespace

// Unknown names are looked for first, before a check opens any device or file. The table is then
// taken in order up to the first setting that fails. Lines opened before that stay in `lines` and
// close when the caller lets go of it.
bool check_settings(CheckedLines& lines, char* message, size_t size) {
    if (unknown_setting(message, size)) return false;
    for (const Setting& s : SETTINGS) {
        const char* value = std::getenv(s.name);
        if (value == nullptr) continue;
        std::string reason;
        if (s.check(s.port, value, lines, reason)) continue;
        std::snprintf(message, size, "viruri: %s=%s: %s", s.name, shown_safely(value).c_str(),
                      reason.c_str());
        return false;
    }
    return true;
}

}  // namespace pc::linux_pc
