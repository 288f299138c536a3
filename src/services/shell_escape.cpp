// The command shell escape.
//
// The interpreter is COMSPEC, else SHELL, else /bin/sh, started with no arguments. Its prompt
// reminds the user how to come back; the previous PROMPT entry is rebuilt afterwards, and
// "PROMPT=" alone removes the variable again when it was not set before. A previous value too
// long for the saved entry is not cut: PROMPT is then left alone altogether, so that it is
// exactly what it was once the shell ends.
#include "services/shell_escape.h"

#include <cstring>

#include "base/text.h"
#include "console/console.h"
#include "platform/pc.h"

namespace {

const char SHELL_PROMPT[] = "PROMPT=Enter 'EXIT' to return to YVA$_$P$G";
constexpr size_t DIRECTORY_SIZE = 80;
constexpr size_t PROMPT_ENTRY_SIZE = 256;

// The environment keeps a reference to the entry it was given, so the restored entry lives
// for the rest of the run.
char restored_prompt[PROMPT_ENTRY_SIZE];

const char* shell_program() {
    const char* program = pc::env_get("COMSPEC");
    if (program == nullptr || program[0] == '\0') program = pc::env_get("SHELL");
    if (program == nullptr || program[0] == '\0') program = "/bin/sh";
    return program;
}

// "PROMPT=" followed by the current value; false when it does not fit.
bool save_prompt_entry(char* entry, size_t size) {
    const char* value = pc::env_get("PROMPT");
    const char prefix[] = "PROMPT=";
    size_t value_length = value != nullptr ? std::strlen(value) : 0;
    if (sizeof prefix - 1 + value_length + 1 > size) return false;
    std::memcpy(entry, prefix, sizeof prefix - 1);
    if (value_length > 0) std::memcpy(entry + sizeof prefix - 1, value, value_length);
    entry[sizeof prefix - 1 + value_length] = '\0';
    return true;
}

}  // namespace

void reset_shell_escape() { std::memset(restored_prompt, 0, sizeof restored_prompt); }

void shell_hotkey_check() {
    if (console.shell_hotkey_armed == 0) return;
    if ((pc::bios_shift_status() & 0x07) == 0x07) shell_escape();
}

void shell_escape() {
    if (console.shell_hotkey_armed == 0) return;
    con_save_screen();

    // Current drive and its directory, as a full path with the drive letter.
    int drive = pc::dos_get_drive();
    char directory[DIRECTORY_SIZE];
    directory[0] = static_cast<char>('A' + drive);
    directory[1] = ':';
    directory[2] = '\\';
    bool have_directory = pc::dos_get_directory(0, directory + 3, sizeof directory - 3);

    char saved_prompt[PROMPT_ENTRY_SIZE];
    bool prompt_saved = save_prompt_entry(saved_prompt, sizeof saved_prompt);
    if (prompt_saved) pc::env_put(SHELL_PROMPT);

    con_clear_screen();
    const char* program = shell_program();
    char program_name[DIRECTORY_SIZE * 4];
    copy_bounded(program_name, program, sizeof program_name);
    char* argv[] = {program_name, nullptr};
    pc::spawn_wait(program_name, argv);  // a shell that cannot start leaves only a brief clear

    if (prompt_saved) {
        copy_bounded(restored_prompt, saved_prompt, sizeof restored_prompt);
        pc::env_put(restored_prompt);
    }
    pc::dos_set_drive(drive);
    if (have_directory) pc::dos_change_directory(directory);
    con_restore_screen();
}
