// The Hayes command set: settings, command lines, commands, results and the escape.
#include "platform/modem/hayes.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace pc::hayes {
namespace {

// Takes back a character whatever S5 holds, so a program that sends 127 for its erase key needs no
// register change.
constexpr uint8_t DEL = 127;

// Result codes: verbose text and number, one row each, in the order of Result.
struct ResultText {
    const char* verbose;
    int number;
};
// result_text() indexes this table with the Result value itself, so a new result needs its row at
// the same position as in the enum.
constexpr ResultText RESULTS[] = {
    {"OK", 0}, {"CONNECT", 1}, {"RING", 2}, {"NO CARRIER", 3}, {"ERROR", 4},
};

// The numeric CONNECT codes of the speeds that have one.
struct ConnectCode {
    unsigned bits_per_second;
    int number;
};
constexpr ConnectCode CONNECT_CODES[] = {
    {300, 1}, {1200, 5}, {2400, 10}, {4800, 11}, {9600, 12}, {19200, 16},
};

// Commands that are accepted and change nothing (each may take a number).
constexpr char HARMLESS_COMMANDS[] = "BCLMNPTWXY";
constexpr char HARMLESS_AMPERSAND_COMMANDS[] = "ACDGJKLMQRSTVWXY";

// The registers' values after ATZ; the others are 0.
struct RegisterDefault {
    uint8_t reg;
    uint8_t value;
};
// clang-format off
constexpr RegisterDefault REGISTER_DEFAULTS[] = {
    {S_ESCAPE, '+'}, {S_END_OF_LINE, '\r'}, {S_LINE_FEED, '\n'},
    {S_BACKSPACE, '\b'}, {S_DIAL_WAIT, 50}, {S_GUARD_TIME, DEFAULT_GUARD_TIME},
};
// clang-format on

// Single-letter commands that only set or do one thing, and the number they may take.
struct LetterCommand {
    char letter;
    Command::Kind kind;
};
// next_command() deals with D, S and & before it searches this table, as their arguments are more
// than one number.
constexpr LetterCommand LETTER_COMMANDS[] = {
    {'A', Command::answer}, {'H', Command::hang_up},  {'Z', Command::reset},
    {'E', Command::echo},   {'V', Command::verbose},  {'Q', Command::quiet},
    {'O', Command::online}, {'I', Command::identify},
};

// The cast matters: the scanner lets bytes above 127 into a line, and toupper() is undefined for a
// negative char.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Reads a decimal number at pos (none: 0), at most three digits.
int take_number(const std::string& line, size_t& pos) {
    // Three digits keep the value at 999 or less, so it cannot overflow; the callers check the
    // range. Of "1234" it reads 123 and leaves pos at the 4.
    int value = 0;
    int digits = 0;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])) && digits < 3) {
        value = value * 10 + (line[pos] - '0');
        ++pos;
        ++digits;
    }
    return value;
}

// S<register>? or S<register>=<value>, pos just after the S.
void take_register_command(const std::string& line, size_t& pos, Command& command) {
    // A missing number reads as 0, so "S?" shows S0 and "S7=" sets S7 to 0. Each early return
    // leaves the kind at invalid, as next_command() set it.
    command.number = take_number(line, pos);
    if (command.number >= REGISTER_COUNT) return;
    if (pos < line.size() && line[pos] == '?') {
        ++pos;
        command.kind = Command::show_register;
        return;
    }
    if (pos >= line.size() || line[pos] != '=') return;
    ++pos;
    command.value = take_number(line, pos);
    if (command.value <= 255) command.kind = Command::set_register;
}

// &<letter>, pos just after the &.
void take_ampersand_command(const std::string& line, size_t& pos, Command& command) {
    if (pos >= line.size()) return;
    char c = upper(line[pos]);
    if (c == 'F') {
        command.kind = Command::factory;
    } else if (c != '\0' && std::strchr(HARMLESS_AMPERSAND_COMMANDS, c) != nullptr) {
        command.kind = Command::harmless;
    } else {
        return;
    }
    ++pos;
    command.number = take_number(line, pos);
}

}  // namespace

void Settings::reset() {
    echo = true;
    verbose = true;
    quiet = false;
    // Clears registers that have no row in the table too, S0 among them, so a reset also turns
    // auto-answer off.
    std::memset(registers, 0, sizeof registers);
    for (const RegisterDefault& d : REGISTER_DEFAULTS) registers[d.reg] = d.value;
}

std::string Settings::line_end() const {
    // Always two characters, even when a register is 0: the braces build the string from a list,
    // so a zero byte is kept.
    return {static_cast<char>(registers[S_END_OF_LINE]), static_cast<char>(registers[S_LINE_FEED])};
}

bool CommandScanner::take(uint8_t byte, const Settings& settings) {
    switch (scan_) {
    case Scan::looking_for_a:
        if (byte == 'A' || byte == 'a') scan_ = Scan::found_a;
        return false;
    case Scan::found_a:
        if (byte == 'T' || byte == 't') {
            scan_ = Scan::collecting;
            line_.clear();
            overflow_ = false;
        } else if (byte != 'A' && byte != 'a') {
            // A repeated A stays in found_a instead, so "AAT" still opens a command line.
            scan_ = Scan::looking_for_a;
        }
        return false;
    case Scan::collecting:
        // Tested before the backspace and the printable range, so S3 ends the line even if it is
        // set to a printable character or to the same value as S5. line_ keeps its text until the
        // next "AT", for the caller to read.
        if (byte == settings.get(S_END_OF_LINE)) {
            scan_ = Scan::looking_for_a;
            return true;
        }
        if (byte == settings.get(S_BACKSPACE) || byte == DEL) {
            if (!line_.empty()) line_.pop_back();
        } else if (byte >= 32) {
            if (line_.size() < COMMAND_LIMIT)
                line_.push_back(static_cast<char>(byte));
            else
                overflow_ = true;
        }
        return false;
    }
    return false;
}

bool next_command(const std::string& line, size_t& pos, Command& command) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) return false;
    // Drops what the previous command left, so its number or text cannot pass for this one's, and
    // an unrecognised letter stays invalid.
    command = Command{};
    // Moves on even for an unknown letter, so repeated calls reach the end of the line.
    // "E0S0=2DT555" gives echo 0, then register 0 with value 2, then a dial with the text "T555".
    char c = upper(line[pos++]);
    if (c == 'D') {
        command.kind = Command::dial;
        command.text = line.substr(pos);
        pos = line.size();
        return true;
    }
    if (c == 'S') {
        take_register_command(line, pos, command);
        return true;
    }
    if (c == '&') {
        take_ampersand_command(line, pos, command);
        return true;
    }
    for (const LetterCommand& l : LETTER_COMMANDS)
        if (l.letter == c) command.kind = l.kind;
    // strchr() also finds the terminating zero of the list, so a zero character must be ruled out
    // first.
    if (command.kind == Command::invalid && c != '\0' &&
        std::strchr(HARMLESS_COMMANDS, c) != nullptr)
        command.kind = Command::harmless;
    if (command.kind != Command::invalid && command.kind != Command::answer)
        command.number = take_number(line, pos);
    return true;
}

std::string result_text(Result result, unsigned speed, const Settings& settings) {
    if (settings.quiet) return "";
    const ResultText& r = RESULTS[static_cast<int>(result)];
    if (settings.verbose) {
        std::string text = r.verbose;
        if (result == Result::connect && speed != 0) text += " " + std::to_string(speed);
        return settings.line_end() + text + settings.line_end();
    }
    // A CONNECT at a speed without a row keeps the plain 1; at 2400 the answer is "10" and S3.
    int number = r.number;
    if (result == Result::connect)
        for (const auto& c : CONNECT_CODES)
            if (c.bits_per_second == speed) number = c.number;
    return std::to_string(number) + static_cast<char>(settings.get(S_END_OF_LINE));
}

void EscapeDetector::restart(int64_t at) {
    pluses_ = 0;
    // Counts as data, so the first escape character must also come a guard time after the call
    // connected or resumed.
    last_data_at_ = at;
    last_plus_at_ = 0;
}

void EscapeDetector::data(uint8_t byte, int64_t at, const Settings& settings) {
    const int64_t guard = settings.guard_ms();
    if (byte == settings.get(S_ESCAPE)) {
        // With S12 at 50 the guard is 900 ms: after data at 0, escape characters at 1000, 1200 and
        // 1400 count to three, due at 2300. A fourth sets the count back to 0. A guard of 0 needs
        // its own test, as no gap is less than 0.
        bool in_time = pluses_ == 0 ? at - last_data_at_ >= guard
                                    : pluses_ < 3 && (guard == 0 || at - last_plus_at_ < guard);
        pluses_ = in_time ? pluses_ + 1 : 0;
        last_plus_at_ = at;
    } else {
        pluses_ = 0;
    }
    // Escape characters are data too, so the silence before a new sequence is measured from the
    // last byte of either kind.
    last_data_at_ = at;
}

// Only the bytes after the run's last non-escape byte can leave a count of escape characters
// behind; the bytes before it end with the count at 0 and the line busy at `at`.
void EscapeDetector::data_run(const uint8_t* bytes, size_t count, int64_t at,
                              const Settings& settings) {
    const uint8_t escape = settings.get(S_ESCAPE);
    size_t tail = count;
    while (tail > 0 && bytes[tail - 1] == escape) --tail;
    if (tail > 0) {
        // Keeps the state equal to what data() would leave byte by byte. For "a+b++" tail is 3:
        // the plus before the b sets only this time, and the last two go through data().
        if (std::memchr(bytes, escape, tail - 1) != nullptr) last_plus_at_ = at;
        pluses_ = 0;
        last_data_at_ = at;
    }
    for (size_t i = tail; i < count; ++i) data(bytes[i], at, settings);
}

int64_t EscapeDetector::due_at(const Settings& settings) const {
    return pluses_ == 3 ? last_plus_at_ + settings.guard_ms() : INT64_MAX;
}

}  // namespace pc::hayes
