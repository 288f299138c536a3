"""The command shell escape in tmux: Ctrl-] at the main menu (standing for Ctrl and both Shift
keys in a terminal emulator) opens the shell named by COMSPEC with the reminder prompt in
PROMPT; Ctrl-C works inside it; after `exit` the main menu is back exactly as it was, cursor
and attributes included, and a second escape finds a single PROMPT entry to replace again.
(The exact value PROMPT gets back, or its absence, cannot be seen from outside the process:
every child sees the reminder. The headless tests of the escape check it.) A reminder line
comes before the shell starts, and the shell, a POSIX one, gets PROMPT translated as its PS1
(its own PS1 of "shell$ " is not what it shows). In display mode 2 the hot key does nothing."""

import os
import unittest

from harness import Tmux, base_env, viruri_bin

TITLE = "Y V A   C O M M U N I C A T I O N S"
MENU_PROMPT = "Please enter your selection:"
SHELL_PROMPT = "Enter 'EXIT' to return to YVA$_$P$G"
REMINDER = "Enter 'exit' to return to YVA"
SHELL_PS1 = "Enter 'exit' to return to YVA\n$PWD>"
TIMEOUT = 10
MARKER = b"<<cFg>>\0"
DISPLAY_MODE_OFFSET = 0x15E


def mode_2_copy(directory):
    """A copy of the program whose configuration block selects display mode 2."""
    with open(viruri_bin(), "rb") as f:
        data = bytearray(f.read())
    data[data.index(MARKER) + DISPLAY_MODE_OFFSET] = 2
    path = os.path.join(directory, "viruri-mode2")
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)
    return path


class ShellEscape(unittest.TestCase):
    def start(self, mode_2=False):
        self.t = Tmux("shell")
        self.addCleanup(self.t.kill)
        env = base_env()
        env["VIRURI_DRIVE_A"] = self.t.path("a", "")
        env["VIRURI_DRIVE_B"] = self.t.path("b", "")
        env["COMSPEC"] = "/bin/sh"
        env["PROMPT"] = "xyz"
        env["PS1"] = "shell$ "
        program = mode_2_copy(self.t.tmp) if mode_2 else viruri_bin()
        self.t.run([program], env=env, cwd=self.t.tmp)
        self.t.wait_for(lambda rows: TITLE in rows[11] and rows[22] == " Press <Enter>", TIMEOUT)
        self.t.send_keys("Enter")
        self.menu = self.t.wait_for(lambda rows: MENU_PROMPT in rows[15], TIMEOUT)
        self.menu_cursor = self.t.cursor()
        self.menu_styled = self.styled()

    def styled(self):
        """The pane with its colours and attributes as escape sequences."""
        return self.t.tmux("capture-pane", "-p", "-e", "-t", self.t.target)

    def run_in_shell(self, command, shows):
        """Types a command line into the shell and waits for a text of its output."""
        self.t.type(command)
        self.t.send_keys("Enter")
        return self.t.wait_for(shows, TIMEOUT)

    def escape(self):
        self.t.send_keys("C-]")
        directory = os.path.realpath(self.t.tmp)
        # The reminder, then the shell's prompt (PS1: its first line and the directory), as
        # the last rows written.
        expected = [REMINDER, REMINDER, directory + ">"]
        rows = self.t.wait_for(lambda rows: [r for r in rows if r][-3:] == expected, TIMEOUT)
        self.assertFalse(any(MENU_PROMPT in row for row in rows), "the screen is cleared")
        self.assertFalse(any("shell$" in row for row in rows), self.t.screen())

    def back_to_menu(self):
        self.t.type("exit")
        self.t.send_keys("Enter")
        rows = self.t.wait_for(lambda rows: rows == self.menu, TIMEOUT)
        self.assertEqual(rows, self.menu)
        self.assertEqual(self.t.cursor(), self.menu_cursor)
        self.assertEqual(self.styled(), self.menu_styled)

    def test_shell_runs_commands_and_the_menu_comes_back_as_it_was(self):
        self.start()
        self.escape()
        self.run_in_shell('echo "P=$PROMPT"', lambda rows: ("P=" + SHELL_PROMPT) in rows)
        self.run_in_shell('printf "PS1=%s|" "$PS1" | tr "\\n" "~"; echo',
                          lambda rows: ("PS1=" + SHELL_PS1.replace("\n", "~") + "|") in rows)
        # Ctrl-C reaches the shell's command (it is not inherited as ignored): without it the
        # sleep would outlast the wait for "alive".
        self.run_in_shell("sleep 30; echo after-sleep", "echo after-sleep")
        self.t.send_keys("C-c")
        self.run_in_shell("echo alive", lambda rows: "alive" in rows)
        self.assertNotIn("after-sleep", self.t.capture())
        self.back_to_menu()

        # A second escape: the program's environment again holds exactly one PROMPT entry,
        # the reminder, so the first escape put back a single entry of its own.
        self.escape()
        rows = self.run_in_shell('env | grep "^PROMPT=" | sed "s/^/seen:/"',
                                 lambda rows: any(row.startswith("seen:") for row in rows))
        self.assertEqual([row for row in rows if row.startswith("seen:")],
                         ["seen:PROMPT=" + SHELL_PROMPT], self.t.screen())
        # ... and exactly one PS1, the translation: the program's own was never replaced.
        rows = self.run_in_shell('env | grep -c "^PS1=" | sed "s/^/count:/"',
                                 lambda rows: any(row.startswith("count:") for row in rows))
        self.assertIn("count:1", rows)
        self.back_to_menu()

        # The menu still takes its keys.
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.t.wait_exit(TIMEOUT), 0, self.t.screen())

    def test_refused_in_display_mode_2(self):
        # The hot key does nothing there: the keys after it still reach the menu, whose range
        # message answers them.
        self.start(mode_2=True)
        self.t.send_keys("C-]")
        self.t.type("9")
        self.t.send_keys("Enter")
        rows = self.t.wait_for("You must enter 1 to 5 or 0", TIMEOUT)
        self.assertFalse(any("shell$" in row for row in rows), self.t.screen())
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.t.wait_exit(TIMEOUT), 0, self.t.screen())


if __name__ == "__main__":
    unittest.main()
