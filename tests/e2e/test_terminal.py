"""The program in a real terminal: the terminal is given back on every way out, a terminal that
is too small gets a hint, SIGTERM and SIGHUP end the program in order, Ctrl-C does not."""

import os
import signal
import unittest

from harness import Tmux, base_env, child_pids, viruri_bin, wait_until

# Runs the program, then records its exit status and the terminal's modes afterwards, and
# keeps the pane (cat waits on the terminal until the server ends).
AFTER_EXIT = ('"$0"; echo "$?" > status; stty -a > stty; '
              'printf "AFTER-%s\\n" EXIT; exec cat')


def not_blank(rows):
    return any(row.strip() for row in rows)


class TerminalTest(unittest.TestCase):
    def start(self, tmux, wrapped=False):
        os.makedirs(tmux.path("a", "x"), exist_ok=True)
        env = base_env()
        env.update({"VIRURI_DRIVE_A": tmux.path("a"), "VIRURI_DRIVE_B": tmux.tmp})
        argv = ["/bin/sh", "-c", AFTER_EXIT, viruri_bin()] if wrapped else [viruri_bin()]
        tmux.run(argv, env=env, cwd=tmux.tmp)
        rows = tmux.wait_for(not_blank)
        if not wrapped:
            return tmux.pane_pid(), rows
        pid = wait_until(lambda: child_pids(tmux.pane_pid()), what="the program's pid")[0]
        return pid, rows

    def go_to_main_menu(self, tmux, title):
        tmux.send_keys("Enter")
        return tmux.wait_for(lambda rows: not_blank(rows) and rows != title)

    def test_ending_signals_exit_zero_and_restore_the_terminal(self):
        for name, number in (("term", signal.SIGTERM), ("hup", signal.SIGHUP)):
            with self.subTest(signal=name), Tmux("term-" + name) as tmux:
                pid, title = self.start(tmux, wrapped=True)
                self.go_to_main_menu(tmux, title)
                os.kill(pid, number)
                tmux.wait_for("AFTER-EXIT")
                with open(tmux.path("status")) as f:
                    self.assertEqual(f.read().strip(), "0")
                with open(tmux.path("stty")) as f:
                    modes = f.read().split()
                for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
                    self.assertIn(mode, modes)
                # The program's screen is gone: the shell's own output is on the normal screen.
                self.assertFalse(any("MAIN MENU" in row for row in tmux.capture()), tmux.screen())

    def test_signal_on_the_title_screen_ends_in_order_too(self):
        with Tmux("term-title") as tmux:
            pid, _ = self.start(tmux, wrapped=True)
            os.kill(pid, signal.SIGTERM)
            tmux.wait_for("AFTER-EXIT")
            with open(tmux.path("status")) as f:
                self.assertEqual(f.read().strip(), "0")
            with open(tmux.path("stty")) as f:
                self.assertIn("icanon", f.read().split())

    def test_ctrl_c_and_sigint_do_not_end_the_program(self):
        with Tmux("ctrl-c") as tmux:
            pid, title = self.start(tmux)
            menu = self.go_to_main_menu(tmux, title)
            tmux.send_keys("C-c")
            os.kill(pid, signal.SIGINT)
            # Still running and still answering keys: a digit the menu does not offer makes it
            # react on the screen (a message or the digit shown).
            tmux.type("9")
            tmux.wait_for(lambda rows: rows != menu)
            self.assertFalse(tmux.pane_dead())
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)

    def test_small_terminal_gets_a_hint_until_it_grows(self):
        with Tmux("small", width=60, height=20) as tmux:
            self.start(tmux)
            tmux.wait_for("VIRURI needs at least 80x25; this terminal is 60x20")
            self.assertFalse(tmux.pane_dead())
            tmux.resize(80, 25)
            rows = tmux.wait_for(lambda rows: not any("VIRURI needs" in r for r in rows)
                                 and not_blank(rows))
            self.assertFalse(tmux.pane_dead(), "\n".join(rows))
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)

    def test_control_codes_on_screen_are_glyphs_not_caret_notation(self):
        with Tmux("glyphs") as tmux:
            _, title = self.start(tmux)
            screen = "\n".join(title)
            self.assertNotIn("^", screen)
            tmux.signal(signal.SIGTERM)
            self.assertEqual(tmux.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
