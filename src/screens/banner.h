// The program's banner: the three rows above the main menu and the call menu.
#pragma once

#include "screens/layout.h"

extern const LayoutEntry BANNER_LAYOUT[];
