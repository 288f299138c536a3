// The settings screen: every field of the settings record in one form, with the checks that
// hold the speed, the echo letter and the port to valid values.
#pragma once

#include "screens/form.h"
#include "screens/layout.h"

extern const LayoutEntry SETTINGS_LAYOUT[];
// The nested label-and-field tables that carry field checks.
extern const LayoutEntry BAUD_RATE_GROUP[];
extern const LayoutEntry LOCAL_ECHO_GROUP[];
extern const LayoutEntry MODEM_TYPE_GROUP[];
extern const LayoutEntry SERIAL_PORT_GROUP[];

// The screen's field checks, keyed by those tables: the form's, and run once more, in this
// order, when the form ends.
extern const FieldCheck SETTINGS_CHECKS[];

void settings_screen();
int check_baud_rate();
int check_local_echo();
int check_modem_type();  // installs the profile the modem type names; always accepts
int check_serial_port();
