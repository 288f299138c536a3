// What the virtual modem's commands do: the command line read by hayes.cpp, acted on here.
// A new command is a row or case in hayes.cpp (how it is read) and a case in execute().
#include <cstdio>

#include "platform/modem/virtual_modem.h"

namespace pc {

void VirtualModem::command_byte(uint8_t byte) {
    if (settings_.echo) emit_byte(byte);
    if (scanner_.take(byte, settings_)) execute_command_line();
}

void VirtualModem::execute_command_line() {
    if (scanner_.overflowed()) {
        result(hayes::Result::error);
        return;
    }
    const std::string line = scanner_.line();
    size_t pos = 0;
    hayes::Command command;
    while (hayes::next_command(line, pos, command))
        if (!execute(command)) return;  // the command gave its own result
    result(hayes::Result::ok);
}

bool VirtualModem::execute(const hayes::Command& command) {
    using hayes::Command;
    switch (command.kind) {
    case Command::dial:
        dial(command.text);
        return false;
    case Command::answer:
        answer();
        return false;
    case Command::hang_up:
        hang_up();
        return true;
    case Command::reset:
        hang_up();
        reset_settings();
        return true;
    case Command::echo:
        settings_.echo = command.number != 0;
        return true;
    case Command::verbose:
        settings_.verbose = command.number != 0;
        return true;
    case Command::quiet:
        settings_.quiet = command.number != 0;
        return true;
    case Command::online:
        if (state_ != ModemState::online_command) break;
        state_ = ModemState::data;
        call_->escape.restart(now());
        result(hayes::Result::connect);
        return false;
    case Command::identify:
        emit(settings_.line_end() + "VIRURI virtual modem");
        return true;
    case Command::show_register: {
        char text[8];
        std::snprintf(text, sizeof text, "%03d",
                      settings_.get(static_cast<uint8_t>(command.number)));
        emit(settings_.line_end() + text);
        return true;
    }
    case Command::set_register:
        if (!set_register(command.number, command.value)) break;
        return true;
    case Command::factory:
        factory_settings();
        return true;
    case Command::harmless:
        return true;
    case Command::invalid:
        break;
    }
    result(hayes::Result::error);
    return false;
}

// False when the register cannot take the value (S0 where the modem cannot listen).
bool VirtualModem::set_register(int reg, int value) {
    settings_.registers[reg] = static_cast<uint8_t>(value);
    if (reg != hayes::S_AUTO_ANSWER) return true;
    if (value == 0) {
        stop_listening();
        return true;
    }
    return start_listening();
}

// &F resets the settings, not the call handling: a modem that listens goes on listening.
void VirtualModem::factory_settings() {
    bool keep_listening = listening();
    uint8_t rings = settings_.get(hayes::S_AUTO_ANSWER);
    reset_settings();
    if (keep_listening) {
        settings_.registers[hayes::S_AUTO_ANSWER] = rings;
        start_listening();
    }
}

}  // namespace pc
