// The attributes of the far end's ANSI screen: the select-graphic-rendition codes (ESC[...m)
// turned into the flags of an AnsiScreen and the PC attribute byte they give.
#pragma once

#include "console/ansi_screen.h"

// Applies the codes of one ESC[...m (none: a reset), then composes the attribute byte.
void ansi_graphics(AnsiScreen& screen, const unsigned* codes, int count);
// The attribute byte the flags give: colours swapped by reverse, concealed text in the
// background colour, bold as the bright bit, blink as bit 7.
void ansi_compose_attr(AnsiScreen& screen);
