// The command shell escape: holding Ctrl and both Shift keys while the program looks for a key
// runs the command interpreter; when the user leaves it the program is exactly as it was:
// screen, cursor, attributes, current drive and directory, and the PROMPT setting.
#pragma once

// The console's idle hook: runs the shell when Ctrl and both Shift keys are held.
void reset_shell_escape();  // the restored PROMPT entry emptied, for a new run on a fresh machine
void shell_hotkey_check();
// Runs the command interpreter once and restores what it saved.
void shell_escape();
