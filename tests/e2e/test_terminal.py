"""The program in a real terminal: the terminal is given back on every way out, a terminal that
is too small gets a hint, SIGTERM and SIGHUP end the program in order, Ctrl-C does not, and
Ctrl-] stands for the command-shell hot key."""

import os
import signal
import unittest

from harness import Tmux, base_env, viruri_bin

# After the program: the terminal's modes into a file, a marker on the screen, and the pane
# kept (cat waits on the terminal until the server ends).
AFTER = 'stty -a > stty; printf "AFTER-%s\\n" EXIT; exec cat'


def not_blank(rows):
    return any(row.strip() for row in rows)


class TerminalTest(unittest.TestCase):
    def start(self, tmux, after=None, env=None):
        environment = base_env()
        environment.update({"VIRURI_DRIVE_A": tmux.tmp, "SHELL": "/bin/sh"})
        environment.update(env or {})
        tmux.run([viruri_bin()], env=environment, cwd=tmux.tmp, after=after)
        return tmux.wait_for(not_blank)

    def go_to_main_menu(self, tmux, title):
        tmux.send_keys("Enter")
        return tmux.wait_for(lambda rows: not_blank(rows) and rows != title)

    def modes_after_exit(self, tmux):
        tmux.wait_for("AFTER-EXIT")
        with open(tmux.path("stty")) as f:
            return f.read().split()

    def test_every_way_out_restores_the_terminal(self):
        # (signal, where it arrives, exit status): the ending signals end the program in
        # order with 0; the fatal ones still give the terminal back before the process dies.
        cases = ((signal.SIGTERM, "menu", 0), (signal.SIGHUP, "menu", 0),
                 (signal.SIGTERM, "title", 0), (signal.SIGSEGV, "menu", 128 + signal.SIGSEGV),
                 (signal.SIGABRT, "menu", 128 + signal.SIGABRT))
        for number, where, status in cases:
            name = "%s-%s" % (signal.Signals(number).name.lower(), where)
            with self.subTest(case=name), Tmux("exit-" + name) as tmux:
                title = self.start(tmux, after=AFTER)
                if where == "menu":
                    self.go_to_main_menu(tmux, title)
                tmux.signal(number)
                modes = self.modes_after_exit(tmux)
                self.assertEqual(tmux.wait_exit(), status)
                for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
                    self.assertIn(mode, modes)
                # The program's screen is gone: the shell's output is on the normal screen.
                self.assertFalse(any("MAIN MENU" in row for row in tmux.capture()), tmux.screen())

    def test_ctrl_c_and_sigint_do_not_end_the_program(self):
        with Tmux("ctrl-c") as tmux:
            menu = self.go_to_main_menu(tmux, self.start(tmux))
            tmux.send_keys("C-c")
            tmux.signal(signal.SIGINT)
            # Still running and still answering keys: a digit the menu does not offer makes it
            # react on the screen.
            tmux.type("9")
            tmux.wait_for(lambda rows: rows != menu)
            self.assertIsNone(tmux.exit_status())
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)

    def test_small_terminal_gets_a_hint_until_it_grows(self):
        with Tmux("small", width=60, height=20) as tmux:
            self.start(tmux)
            tmux.wait_for("VIRURI needs at least 80x25; this terminal is 60x20")
            self.assertIsNone(tmux.exit_status())
            tmux.resize(80, 25)
            tmux.wait_for(lambda rows: not any("VIRURI needs" in r for r in rows)
                          and not_blank(rows))
            self.assertIsNone(tmux.exit_status())
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)

    def test_screen_shows_no_caret_notation(self):
        with Tmux("glyphs") as tmux:
            title = self.start(tmux)
            self.assertNotIn("^", "\n".join(title))
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)

    def test_ctrl_bracket_opens_the_shell_and_exit_comes_back(self):
        with Tmux("hotkey") as tmux:
            menu = self.go_to_main_menu(tmux, self.start(tmux))
            tmux.send_keys("C-]")
            tmux.wait_for(lambda rows: rows != menu)
            tmux.type("echo SHELL-$((6 * 7))")
            tmux.send_keys("Enter")
            tmux.wait_for("SHELL-42")
            tmux.type("exit")
            tmux.send_keys("Enter")
            tmux.wait_for(lambda rows: rows == menu)
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
