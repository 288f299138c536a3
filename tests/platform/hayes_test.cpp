// The Hayes command set on its own: command lines, commands, results and the escape, with the
// S-registers that change them.
#include "platform/modem/hayes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using pc::hayes::Command;
using pc::hayes::CommandScanner;
using pc::hayes::EscapeDetector;
using pc::hayes::Result;
using pc::hayes::Settings;

// The command lines the scanner takes from `typed`, each with "!" after it when it overflowed.
std::vector<std::string> lines_of(const std::string& typed, const Settings& settings) {
    CommandScanner scanner;
    std::vector<std::string> lines;
    for (char c : typed)
        if (scanner.take(static_cast<uint8_t>(c), settings))
            lines.push_back(scanner.line() + (scanner.overflowed() ? "!" : ""));
    return lines;
}

TEST(HayesScanner, TakesTheLineFromAtToTheEndOfLineCharacter) {
    struct Case {
        uint8_t end_of_line, backspace;
        const char* typed;
        std::vector<std::string> lines;
    };
    // clang-format off
    const Case cases[] = {
        {'\r', '\b', "AT\r", {""}},
        {'\r', '\b', "xyzaAtE1\rat\r", {"E1", ""}},
        {'\r', '\b', "ATQX\b\r", {"Q"}},
        {'\r', '\b', "ATQX\x7f\r", {"Q"}},   // DEL takes back a character too
        {'\r', '\b', "ATE1\n\r", {"E1"}},    // control characters are not part of the line
        {'\r', '\b', "ATE1", {}},            // not ended yet
        {'!', '\b', "ATE1!AT\r", {"E1"}},    // S3 ends the line, carriage return no longer does
        {'\r', '#', "ATQX#\r", {"Q"}},       // S5 takes back the last character
        {'\r', '#', "ATQX\b\r", {"QX"}},     // and backspace no longer does
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Settings settings;
        settings.registers[pc::hayes::S_END_OF_LINE] = c.end_of_line;
        settings.registers[pc::hayes::S_BACKSPACE] = c.backspace;
        EXPECT_EQ(lines_of(c.typed, settings), c.lines);
    }
}

TEST(HayesScanner, AnOverlongLineIsMarkedAndTheNextStartsAfresh) {
    Settings settings;
    std::string longest(pc::hayes::COMMAND_LIMIT, 'X');
    std::vector<std::string> expected = {longest, longest + "!", "E0"};
    EXPECT_EQ(lines_of("AT" + longest + "\rAT" + longest + "X\rATE0\r", settings), expected);
}

// The commands of a line, one short description each.
std::string commands_of(const std::string& line) {
    std::string told;
    size_t pos = 0;
    Command c;
    while (pc::hayes::next_command(line, pos, c)) {
        told += std::to_string(static_cast<int>(c.kind)) + ":" + std::to_string(c.number);
        if (c.kind == Command::set_register) told += "=" + std::to_string(c.value);
        if (c.kind == Command::dial) told += "'" + c.text + "'";
        told += " ";
        if (c.kind == Command::invalid) break;
    }
    return told;
}

std::string told(Command::Kind kind, int number) {
    return std::to_string(static_cast<int>(kind)) + ":" + std::to_string(number) + " ";
}

std::string set(int reg, int value) {
    return std::to_string(static_cast<int>(Command::set_register)) + ":" + std::to_string(reg) +
           "=" + std::to_string(value) + " ";
}

TEST(HayesCommands, EachCommandIsReadWithItsNumber) {
    struct Case {
        const char* line;
        std::string commands;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"E0v1 q0", told(Command::echo, 0) + told(Command::verbose, 1) + told(Command::quiet, 0)},
        {"H1Z", told(Command::hang_up, 1) + told(Command::reset, 0)},
        {"X4M0&C1&d2", told(Command::harmless, 4) + told(Command::harmless, 0) +
                           told(Command::harmless, 1) + told(Command::harmless, 2)},
        {"&F", told(Command::factory, 0)},
        {"S7?", told(Command::show_register, 7)},
        {"s12=25S0=1", set(12, 25) + set(0, 1)},
        {"S99=255", set(99, 255)},
        {"S100=1", told(Command::invalid, 100)},  // no such register
        {"S7=256", told(Command::invalid, 7)},    // more than a register holds
        {"S7", told(Command::invalid, 7)},        // neither ? nor =
        {"J", told(Command::invalid, 0)},
        {"&Z", told(Command::invalid, 0)},
        {"&", told(Command::invalid, 0)},
        {"E1234", told(Command::echo, 123) + told(Command::invalid, 0)},  // three digits at most
        {"AE1", told(Command::answer, 0) + told(Command::echo, 1)},
        {"E1DT 555-1234;", told(Command::echo, 1) + "0:0'T 555-1234;' "},  // D takes the rest
        {"O", told(Command::online, 0)},
        {"I0", told(Command::identify, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(commands_of(c.line), c.commands);
    }
}

TEST(HayesResults, TextFollowsTheSettingsAndS3S4) {
    struct Case {
        bool verbose, quiet;
        uint8_t end_of_line, line_feed;
        Result result;
        unsigned speed;
        const char* text;
    };
    const Case cases[] = {
        {true, false, '\r', '\n', Result::ok, 1200, "\r\nOK\r\n"},
        {true, false, '\r', '\n', Result::connect, 2400, "\r\nCONNECT 2400\r\n"},
        {true, false, '\r', '\n', Result::connect, 0, "\r\nCONNECT\r\n"},
        {false, false, '\r', '\n', Result::connect, 2400, "10\r"},
        {false, false, '\r', '\n', Result::connect, 57600, "1\r"},  // no code of its own
        {false, false, '\r', '\n', Result::error, 0, "4\r"},
        {true, true, '\r', '\n', Result::ring, 0, ""},
        {true, false, '!', '.', Result::no_carrier, 0, "!.NO CARRIER!."},
        {false, false, '!', '.', Result::ring, 0, "2!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings settings;
        settings.verbose = c.verbose;
        settings.quiet = c.quiet;
        settings.registers[pc::hayes::S_END_OF_LINE] = c.end_of_line;
        settings.registers[pc::hayes::S_LINE_FEED] = c.line_feed;
        EXPECT_EQ(pc::hayes::result_text(c.result, c.speed, settings), c.text);
    }
}

TEST(HayesSettings, ResetRestoresTheRegistersTheModemActsOn) {
    Settings settings;
    settings.registers[pc::hayes::S_GUARD_TIME] = 1;
    settings.registers[40] = 9;
    settings.echo = false;
    settings.reset();
    EXPECT_TRUE(settings.echo);
    EXPECT_EQ(settings.get(pc::hayes::S_ESCAPE), '+');
    EXPECT_EQ(settings.get(pc::hayes::S_END_OF_LINE), '\r');
    EXPECT_EQ(settings.get(pc::hayes::S_LINE_FEED), '\n');
    EXPECT_EQ(settings.get(pc::hayes::S_BACKSPACE), '\b');
    EXPECT_EQ(settings.get(40), 0);
    EXPECT_EQ(settings.dial_wait_ms(), 50000);
    EXPECT_EQ(settings.guard_ms(), 900);
}

// Whether "+++" typed with `before` ms of silence, `between` ms between the pluses and
// `after` ms after the last takes effect, with S12 at `guard` fiftieths.
bool escapes(int guard, int64_t before, int64_t between, int64_t after) {
    Settings settings;
    settings.registers[pc::hayes::S_GUARD_TIME] = static_cast<uint8_t>(guard);
    EscapeDetector escape;
    escape.restart(0);
    int64_t t = 1000;
    escape.data('x', t, settings);
    t += before;
    for (int i = 0; i < 3; ++i, t += between) escape.data('+', t, settings);
    t -= between;
    return escape.due_at(settings) <= t + after;
}

TEST(HayesEscape, GuardTimeComesFromS12) {
    struct Case {
        int guard;  // S12, fiftieths of a second
        int64_t before, between, after;
        bool escapes;
    };
    // clang-format off
    const Case cases[] = {
        {50, 1000, 0, 1000, true},   // the default: one second, 0.9 s accepted
        {50, 900, 100, 900, true},
        {50, 899, 0, 1000, false},
        {50, 1000, 0, 899, false},
        {50, 1000, 900, 1000, false},  // the pluses too far apart
        {25, 450, 0, 450, true},       // half a second
        {25, 449, 0, 450, false},
        {25, 450, 0, 449, false},
        {100, 1000, 0, 1000, false},   // two seconds
        {100, 1800, 1000, 1800, true},
        {0, 0, 5000, 0, true},         // no guard time: three pluses in a row are enough
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "S12=" << c.guard << " " << c.before << "/" << c.between << "/" << c.after);
        EXPECT_EQ(escapes(c.guard, c.before, c.between, c.after), c.escapes);
    }
}

TEST(HayesEscape, OnlyThreeEscapeCharactersInARowCount) {
    Settings settings;
    EscapeDetector escape;
    escape.restart(0);
    for (int64_t t : {1000, 1001, 1002, 1003}) escape.data('+', t, settings);  // four
    EXPECT_EQ(escape.due_at(settings), INT64_MAX);
    escape.restart(0);
    settings.registers[pc::hayes::S_ESCAPE] = '~';  // S2
    for (int64_t t : {1000, 1001, 1002}) escape.data('+', t, settings);
    EXPECT_EQ(escape.due_at(settings), INT64_MAX);
    for (int64_t t : {3000, 3001, 3002}) escape.data('~', t, settings);
    EXPECT_EQ(escape.due_at(settings), 3002 + 900);
}

// A run of data bytes leaves the detector where the same bytes one at a time leave it.
TEST(HayesEscape, ARunCountsAsItsBytesOneByOne) {
    struct Step {
        int64_t at;
        std::string bytes;
    };
    const std::vector<std::vector<Step>> cases = {
        {{1000, "data"}, {2000, "+++"}},
        {{1000, "data+"}, {2000, "++"}},
        {{1000, "da+ta"}, {2000, "+"}, {2100, "++"}},
        {{1000, "x"}, {2000, "+++"}, {2001, "+"}},
        {{1000, "++++"}, {3000, "+++"}},
        {{1000, "+x++"}, {2500, "+"}, {2600, "+"}},
        {{1000, ""}, {2000, "+++"}},
    };
    Settings settings;
    for (const auto& steps : cases) {
        EscapeDetector run, bytes;
        run.restart(0);
        bytes.restart(0);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.bytes + " at " + std::to_string(step.at));
            run.data_run(reinterpret_cast<const uint8_t*>(step.bytes.data()), step.bytes.size(),
                         step.at, settings);
            for (char c : step.bytes) bytes.data(static_cast<uint8_t>(c), step.at, settings);
            EXPECT_EQ(run.due_at(settings), bytes.due_at(settings));
        }
        // One more plus after a second of silence tells whether the detectors' times agree.
        run.data('+', steps.back().at + 1000, settings);
        bytes.data('+', steps.back().at + 1000, settings);
        EXPECT_EQ(run.due_at(settings), bytes.due_at(settings));
    }
}

}  // namespace
