// Start-up, the main menu and shutdown: the program's spine.
#pragma once

// The main operation (called by main after the machine is installed); never returns.
[[noreturn]] void program_main();
int program_start();
void show_title_screen(const char* title, const char* release);
void close_transfer_file();
[[noreturn]] void program_exit();
