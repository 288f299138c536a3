// Modem command strings ("~" waits a second, "|" is a carriage return, "^" shifts the next
// character down by 32, small letters go out as capitals) and the two built-in modem profiles.
#pragma once

void modem_send(const char* text);
void clear_modem_commands();
int check_modem_type();  // field check of "Modem Type:"; always accepts
