// Start-up, the main menu and shutdown: the program's spine.
#pragma once

#include "screens/layout.h"

// The title screen's fixed part and the main menu's items (the banner above the main menu is
// screens/banner.h).
extern const LayoutEntry TITLE_LAYOUT[];
extern const MenuItem main_menu[];

// Puts every global of the program back to its value as the program loads (each subsystem's
// own reset, and the shell's), so that a test starts from a program that has not run yet on
// a machine that has just been reset. A new global is put back by its subsystem's reset.
void program_reset();

// The main operation (called by main after the machine is installed); never returns.
[[noreturn]] void program_main();
int program_start();
void show_title_screen(const char* title, const char* release);
[[noreturn]] void program_exit();
