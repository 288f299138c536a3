// The Hayes side of the virtual modem: its settings and S-registers, the command line taken
// from the program's bytes, the commands read from that line, the result codes and the "+++"
// escape. Nothing here touches the network; the modem (virtual_modem.h) acts on what it reads.
//
// The registers the modem keeps are those of a Hayes modem, 0 to 99; a program may set and
// read any of them, and these are the ones the modem acts on:
//
//   S0   rings before an incoming call is answered; 0: calls are not answered (nor listened for)
//   S2   the escape character ("+")
//   S3   the character that ends a command line and results (carriage return)
//   S4   the character after S3 in results (line feed)
//   S5   the character that takes back the last one on a command line (backspace); DEL does too
//   S7   seconds a dialled call may take to connect
//   S12  the escape's guard time, in fiftieths of a second; 0: no silence needed
//
// A command line is everything from "AT" (either case) to S3; what comes before "AT" is
// discarded, and a line longer than COMMAND_LIMIT answers ERROR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::hayes {

constexpr uint8_t S_AUTO_ANSWER = 0;
constexpr uint8_t S_ESCAPE = 2;
constexpr uint8_t S_END_OF_LINE = 3;
constexpr uint8_t S_LINE_FEED = 4;
constexpr uint8_t S_BACKSPACE = 5;
constexpr uint8_t S_DIAL_WAIT = 7;
constexpr uint8_t S_GUARD_TIME = 12;
constexpr int REGISTER_COUNT = 100;
constexpr uint8_t DEFAULT_GUARD_TIME = 50;  // S12 after ATZ: one second

// The escape's guard time as accepted for S12 = `fiftieths`: nine tenths of it, as a modem's
// timer is not exact (the default of one second accepts 0.9 s).
constexpr int64_t accepted_guard_ms(uint8_t fiftieths) { return fiftieths * int64_t{18}; }

constexpr size_t COMMAND_LIMIT = 255;  // characters after "AT"

// E, V, Q and the S-registers, as ATZ and AT&F leave them.
struct Settings {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    uint8_t registers[REGISTER_COUNT] = {};

    Settings() { reset(); }
    void reset();
    uint8_t get(uint8_t reg) const { return registers[reg]; }

    int64_t guard_ms() const { return accepted_guard_ms(registers[S_GUARD_TIME]); }
    int64_t dial_wait_ms() const { return registers[S_DIAL_WAIT] * int64_t{1000}; }
    // S3 and S4: what begins and ends every verbose result.
    std::string line_end() const;
};

// Takes a command line from the program's bytes, one at a time.
class CommandScanner {
public:
    // True when `byte` ended a command line: line() and overflowed() then tell it.
    bool take(uint8_t byte, const Settings& settings);
    // Looks for "AT" again, as after a call or an escape.
    void restart() { scan_ = Scan::looking_for_a; }
    const std::string& line() const { return line_; }
    bool overflowed() const { return overflow_; }

private:
    enum class Scan { looking_for_a, found_a, collecting };
    Scan scan_ = Scan::looking_for_a;
    std::string line_;
    bool overflow_ = false;
};

// One command of a command line.
struct Command {
    enum Kind {
        dial,           // text: the rest of the line
        answer,         // A
        hang_up,        // H
        reset,          // Z
        echo,           // E<number>
        verbose,        // V<number>
        quiet,          // Q<number>
        online,         // O
        identify,       // I
        show_register,  // S<register>?
        set_register,   // S<register>=<value>
        factory,        // &F
        harmless,       // accepted, changes nothing (X4, M0, &C1, ...)
        invalid,        // ERROR
    };
    Kind kind = invalid;
    int number = 0;    // the command's number; S: the register
    int value = 0;     // S=: the value
    std::string text;  // D: the dial string
};

// Reads the command at `pos` of `line` and moves past it (and the spaces before it). False at
// the end of the line. An unknown command, a register beyond 99 or a value over 255 is invalid.
bool next_command(const std::string& line, size_t& pos, Command& command);

enum class Result { ok, connect, ring, no_carrier, error };

// What the modem says for `result`: nothing when quiet, the word between S3/S4 pairs when
// verbose (CONNECT with the speed, when it is known), the number and S3 otherwise.
std::string result_text(Result result, unsigned speed, const Settings& settings);

// Spots the escape in the program's data: the escape character three times, with the guard
// time of silence before the first, less than it between them and after the last.
class EscapeDetector {
public:
    // Starts afresh, the line last busy at `at` (a call connected, or resumed by ATO).
    void restart(int64_t at);
    // A byte of data sent at `at`.
    void data(uint8_t byte, int64_t at, const Settings& settings);
    // A run of data bytes all sent at `at`: the same as data() for each of them.
    void data_run(const uint8_t* bytes, size_t count, int64_t at, const Settings& settings);
    // The time at which the escape takes effect if nothing more is sent; INT64_MAX when none.
    int64_t due_at(const Settings& settings) const;

private:
    int pluses_ = 0;
    int64_t last_data_at_ = 0;
    int64_t last_plus_at_ = 0;
};

}  // namespace pc::hayes
