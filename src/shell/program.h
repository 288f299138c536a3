// Start-up, the main menu and shutdown: the program's spine.
#pragma once

#include "screens/layout.h"

// The title screen's fixed part and the main menu's items (the banner above the main menu is
// screens/banner.h).
extern const LayoutEntry TITLE_LAYOUT[];
extern const MenuItem main_menu[];

// The main operation (called by main after the machine is installed); never returns.
[[noreturn]] void program_main();
int program_start();
void show_title_screen(const char* title, const char* release);
[[noreturn]] void program_exit();
