"""The program under limits of the system: an address space too small for the line's receive
thread or for the thread of a host-name lookup, and too few descriptors. It runs on where it
can (telling on the status row what it does without), or refuses with its reason and exit
status 1; it never aborts (exit status 134)."""

import shutil
import socket
import unittest

from harness import pane_with_drive, settings_record, viruri_bin

TIMEOUT = 15
PRLIMIT = shutil.which("prlimit")
# The address-space limit at which the receive thread's stack no longer fits, and one at
# which the program and that thread fit but a second thread, the host-name lookup's, does not.
NO_RECEIVE_THREAD = 10240000
# An address space the program's image fits in, with too little room left to take the terminal.
TOO_SMALL = 5000000
NO_LOOKUP_THREAD = 16 << 20


@unittest.skipUnless(PRLIMIT, "needs prlimit")
class Limits(unittest.TestCase):
    def start(self, limit, record=None, env=None, term="tmux-256color"):
        """The program under `prlimit limit` in an 80x26 pane, standard error to a file."""
        self.t, environment = pane_with_drive(self, "limits", env, record, height=26)
        self.err = self.t.path("stderr")
        self.t.run(["/bin/sh", "-c", 'exec "$0" "$1" "$2" 2>"$3"', PRLIMIT, limit, viruri_bin(),
                    self.err], env=environment, cwd=self.t.tmp, term=term)

    def stderr(self):
        with open(self.err) as f:
            return f.read()

    def to_main_menu(self):
        self.t.past_title(TIMEOUT)

    def leave(self):
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.t.choose("0")
        return self.t.wait_exit(TIMEOUT)

    def test_no_room_for_the_receive_thread_runs_on_and_says_so(self):
        self.start("--as=%d" % NO_RECEIVE_THREAD)
        self.to_main_menu()
        rows = self.t.wait_for(lambda rows: "no receive thread" in rows[25], TIMEOUT)
        self.assertTrue(rows[25].startswith("COM1 virtual modem"), rows[25])
        self.assertEqual(self.leave(), 0)
        self.assertIn("no receive thread (", self.stderr())
        self.assertIn("the line is read only while the program waits", self.stderr())

    def test_no_room_for_the_lookup_thread_is_no_carrier_with_the_reason(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        self.start("--as=%d" % NO_LOOKUP_THREAD,
                   record=settings_record(phone_number="localhost:%d" % port))
        self.to_main_menu()
        self.t.choose("1")
        rows = self.t.wait_for(lambda rows: "NO CARRIER" in rows[25], TIMEOUT)
        self.assertIn("no thread for the name lookup", rows[25])
        self.t.send_keys("C-c")
        self.t.wait_for("Dialing aborted.", TIMEOUT)
        self.t.send_keys("Enter")
        self.assertEqual(self.leave(), 0)
        self.assertIn("NO CARRIER: localhost:%d: no thread for the name lookup" % port,
                      self.stderr())

    def test_too_few_descriptors_are_named_as_the_cause(self):
        self.start("--nofile=7")
        self.assertEqual(self.t.wait_exit(TIMEOUT), 1)
        self.assertEqual(self.stderr(), "viruri: too few file descriptors to take over the "
                         "terminal (the limit on open files is 7)\n")

    def test_a_term_with_escape_bytes_is_shown_with_question_marks(self):
        self.start("--nofile=64", env={"TERM": "x\x1b[31mred\x07"})
        self.assertEqual(self.t.wait_exit(TIMEOUT), 1)
        self.assertTrue(self.stderr().startswith(
            "viruri: TERM=x?[31mred? is not a terminal type this system knows;"), self.stderr())

    def test_every_limit_runs_or_refuses_with_a_reason_never_aborts(self):
        # Address spaces from too small for the program itself (but with room for the loader
        # to map it: below that the loader, not the program, refuses) up: each start ends at
        # the main menu or with exit status 1 and one line that says why.
        for limit in ("--as=%d" % TOO_SMALL, "--as=%d" % NO_RECEIVE_THREAD, "--as=12000000",
                      "--as=%d" % NO_LOOKUP_THREAD, "--nofile=5", "--nofile=7", "--nofile=9"):
            with self.subTest(limit):
                self.start(limit)
                self.t.wait_for(
                    lambda rows: "Press <Enter>" in "\n".join(rows) or self.t.exit_status()
                    is not None, TIMEOUT, "the title or the end")
                status = self.t.exit_status()
                if status is None:
                    self.t.send_keys("Enter")
                    self.t.wait_for(
                        lambda rows: "MAIN MENU" in "\n".join(rows) or self.t.exit_status()
                        is not None, TIMEOUT, "the main menu or the end")
                    status = self.t.exit_status()
                    if status is None:
                        self.assertEqual(self.leave(), 0)
                        continue
                self.assertEqual(status, 1, self.stderr())
                self.assertRegex(self.stderr(), r"^viruri: .+\n$")
                self.t.kill()


if __name__ == "__main__":
    unittest.main()
