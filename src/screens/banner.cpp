// The program's banner, drawn at row 0, column 0 by both menus.
#include "screens/banner.h"

const LayoutEntry BANNER_LAYOUT[] = {
    layout_rule(0, 31, "-", 18),
    layout_text(1, 31, "YVA COMMUNICATIONS"),
    layout_rule(2, 31, "-", 18),
    layout_end(),
};
