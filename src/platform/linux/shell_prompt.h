// The DOS prompt that the program sets for its command shell, as a POSIX shell's PS1.
//
// The program puts a PROMPT in the environment before it opens the shell ("Enter 'EXIT' to
// return to YVA$_$P$G"), in the DOS prompt language that a Linux shell does not read. The
// machine translates it for the shell it starts: $_ is a new line, $P the current directory
// ($PWD), $G ">", $L "<", $B "|", $Q "=", $$ "$"; the other codes (time, date, version,
// drive, escape, backspace) are left out. A word in single quotes is a command to type, and
// a POSIX shell's commands are lower case ('EXIT' becomes 'exit'). Characters that a shell
// expands in PS1 (backslash, backquote, "!", a lone "$") are left out of the text, so the
// prompt shows only what it says.
#pragma once

#include <cstddef>

namespace pc::linux_pc {

// PS1 for `prompt`, cut to size - 1 characters. False (out empty) when nothing is left.
bool prompt_as_ps1(const char* prompt, char* out, size_t size);
// The prompt's first line (up to its first $_) as plain text, for a reminder printed before
// the shell starts; cut to size - 1 characters.
bool prompt_first_line(const char* prompt, char* out, size_t size);
// True for a shell that reads PS1: its file name ends in "sh" (sh, dash, bash, ksh, zsh ...).
bool reads_ps1(const char* program);

}  // namespace pc::linux_pc
