// Dialling, answering, hanging up, the call menu and terminal mode.
#pragma once

#include "screens/layout.h"

extern const MenuItem CALL_MENU_ITEMS[];

void dial_number();
void answer_call();
void hang_up();
void call_menu();
void terminal_mode();
