// Modem command strings: "~" waits a second, "|" is a carriage return, "^" shifts the next
// character down by 32, small letters go out as capitals.
#pragma once

void modem_send(const char* text);
