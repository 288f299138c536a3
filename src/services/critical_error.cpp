// Critical-error and Ctrl-Break handling.
//
// install_error_handlers points the machine's critical-error vector at the dialog and its
// break vector at a handler that does nothing, and switches break checking off, saving what
// it found; remove_error_handlers puts all of it back. The dialog asks its one question on the
// message line and answers Retry (1), or unwinds to the main flow's recovery point for Abort.
#include "services/critical_error.h"

#include "base/format.h"
#include "console/console.h"
#include "screens/notice.h"

const char* const CRITICAL_ERROR_TEXTS[CRITICAL_ERROR_TEXT_COUNT] = {
    "Write-protected diskette",
    "Unknown unit",
    "Drive not ready",
    "Unknown command",
    "CRC data error",
    "Bad request structure length",
    "Seek error",
    "Unknown media type",
    "Sector not found",
    "Printer out of paper",
    "Write fault",
    "Read fault",
    "General failure",
};

namespace {

constexpr uint8_t FLAG_NOT_DISK = 0x80;
constexpr uint8_t FLAG_WRITE = 0x01;
constexpr uint16_t CHARACTER_DEVICE = 0x8000;
constexpr size_t QUESTION_SIZE = 128;
constexpr size_t DEVICE_NAME = 8;
// Codes past the table's end are shown as the most general one.
constexpr int FALLBACK_TEXT = 12;

pc::CriticalErrorHandler saved_critical_vector = nullptr;
pc::BreakHandler saved_break_vector = nullptr;
uint8_t saved_break_checking = 0;
bool handlers_installed = false;

// Keeps the shell hot key disarmed while the question is open, on every way out.
struct HotkeyOff {
    uint8_t saved = console.shell_hotkey_armed;
    HotkeyOff() { console.shell_hotkey_armed = 0; }
    ~HotkeyOff() { console.shell_hotkey_armed = saved; }
};

}  // namespace

void reset_error_handlers() {
    saved_critical_vector = nullptr;
    saved_break_vector = nullptr;
    saved_break_checking = 0;
    handlers_installed = false;
}

void install_error_handlers() {
    // A second install must not save the program's own handlers as the ones to restore.
    if (pc::get_critical_error_vector() == critical_error_dialog) return;
    saved_critical_vector = pc::get_critical_error_vector();
    pc::set_critical_error_vector(critical_error_dialog);
    saved_break_vector = pc::get_break_vector();
    pc::set_break_vector(break_handler);
    saved_break_checking = pc::get_break_checking();
    pc::set_break_checking(0);
    handlers_installed = true;
}

void remove_error_handlers() {
    if (!handlers_installed) return;
    pc::set_break_vector(saved_break_vector);
    pc::set_break_checking(saved_break_checking);
    pc::set_critical_error_vector(saved_critical_vector);
    handlers_installed = false;
}

void break_handler() {}

int critical_error_dialog(const pc::CriticalErrorInfo& info) {
    char answer = 'R';
    uint8_t flags = static_cast<uint8_t>(info.flags_drive >> 8);
    uint8_t drive = static_cast<uint8_t>(info.flags_drive & 0xFF);
    int code = info.error_code < CRITICAL_ERROR_TEXT_COUNT ? info.error_code : FALLBACK_TEXT;
    const char* error = CRITICAL_ERROR_TEXTS[code];

    char text[QUESTION_SIZE];
    if ((flags & FLAG_NOT_DISK) == 0) {
        format_string(text, "%s while %sing on drive %c", error,
                      (flags & FLAG_WRITE) != 0 ? "writ" : "read", 'A' + drive);
    } else if (info.device != nullptr && (info.device->attribute & CHARACTER_DEVICE) != 0) {
        char name[DEVICE_NAME + 1];
        for (size_t i = 0; i < DEVICE_NAME; ++i) name[i] = info.device->name[i];
        name[DEVICE_NAME] = '\0';
        format_string(text, "%s on device %s", error, name);
    } else {
        format_string(text, "Bad memory image of FAT");
    }
    char question[QUESTION_SIZE];
    format_string(question, "%s.  Abort or Retry? ", text);

    {
        HotkeyOff hotkey_off;
        notice(question);
        ask_choice(answer, "AR");
    }
    if (answer == 'A') throw pc::RecoveryUnwind{-1};
    return 1;
}
