"""The first hour of use: what a new user meets before and around the screens.

- Without a terminal (standard input or output elsewhere, TERM=dumb) the program ends at once
  with one line on standard error and exit status 1, using next to no CPU; --help and
  --version print on standard output and end with 0, the terminal's modes unchanged; a
  VIRURI_ setting it cannot use is named with its value and the reason, exit status 1.
- With 26 rows the row below the screen is the line status row (dim): the port and
  "listening" while answering, the reason of a refused dial (also on standard error at the
  end), the reason a listener cannot listen, the device path of a pty on VIRURI_COM1; with
  25 rows there is none.
- While the terminal is too small, keys wait: they act once it has grown.

Every wait is bounded."""

import os
import pty
import resource
import socket
import subprocess
import tempfile
import time
import unittest

from harness import (base_env, free_port, pane_with_drive, pty_pair, settings_record, Tmux,
                     viruri_bin)

TERMINAL_MESSAGE = "needs an interactive terminal of at least 80x25"
START_SECONDS = 1.0
START_CPU_SECONDS = 0.1
TIMEOUT = 10


class Pty:
    """A pseudo-terminal: the program's standard input, output or both."""

    def __init__(self):
        self.master, self.slave = pty.openpty()

    def close(self):
        os.close(self.master)
        os.close(self.slave)

    def modes(self):
        """stty -g of the terminal."""
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True, text=True,
                              timeout=TIMEOUT, check=True).stdout.strip()


def run_program(args=(), env=None, stdin=None, stdout=None):
    """Runs the program to its end (bounded); its exit status, standard error, wall-clock
    and CPU seconds."""
    environment = base_env()
    environment["TERM"] = "xterm"
    environment.update(env or {})
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    result = subprocess.run([viruri_bin()] + list(args), env=environment, stdin=stdin,
                            stdout=stdout if stdout is not None else subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    out = result.stdout.decode() if isinstance(result.stdout, bytes) else ""
    return result.returncode, out, result.stderr.decode(), wall, cpu


class NoTerminal(unittest.TestCase):
    def setUp(self):
        self.pty = Pty()
        self.addCleanup(self.pty.close)

    def refused(self, **kwargs):
        status, out, err, wall, cpu = run_program(**kwargs)
        self.assertEqual(status, 1, err)
        self.assertIn(TERMINAL_MESSAGE, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("viruri: "), err)
        self.assertLess(wall, START_SECONDS)
        self.assertLessEqual(cpu, START_CPU_SECONDS)
        return err

    def test_standard_input_not_a_terminal(self):
        with open(os.devnull, "rb") as null:
            err = self.refused(stdin=null, stdout=self.pty.slave)
        self.assertIn("standard input is not a terminal", err)

    def test_standard_output_not_a_terminal(self):
        with open(os.devnull, "wb") as null:
            err = self.refused(stdin=self.pty.slave, stdout=null)
        self.assertIn("standard output is not a terminal", err)

    def test_a_terminal_that_cannot_place_the_cursor(self):
        modes = self.pty.modes()
        err = self.refused(env={"TERM": "dumb"}, stdin=self.pty.slave, stdout=self.pty.slave)
        self.assertIn("TERM=dumb cannot place the cursor", err)
        self.assertEqual(self.pty.modes(), modes)


class HelpAndVersion(unittest.TestCase):
    def setUp(self):
        self.pty = Pty()
        self.addCleanup(self.pty.close)

    def answered(self, argument):
        modes = self.pty.modes()
        status, out, err, wall, _ = run_program(args=[argument, "ignored"], stdin=self.pty.slave)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        self.assertLess(wall, START_SECONDS)
        self.assertEqual(self.pty.modes(), modes, "the terminal's modes are untouched")
        return out

    def test_help_and_its_short_form_print_the_usage(self):
        for argument in ("--help", "-h"):
            out = self.answered(argument)
            self.assertIn("Usage: viruri", out)
            for setting in ("VIRURI_COM1", "VIRURI_LISTEN", "VIRURI_PHONEBOOK", "VIRURI_PACE",
                            "VIRURI_DRIVE_A", "VIRURI_TERMINAL", "VIRURI_CAPTURE",
                            "VIRURI_TRACE", "VIRURI_TRACE_MAX"):
                self.assertIn(setting, out)
            self.assertIn("man viruri", out)

    def test_version(self):
        self.assertRegex(self.answered("--version"), r"^viruri \d+\.\d+\n$")


class Refusals(unittest.TestCase):
    """Input that the program does not take is refused before the terminal is touched: an
    argument (status 2, the usage; a device gets the setting that takes it), a VIRURI_ name
    it does not read (status 1, the nearest name it does)."""

    def setUp(self):
        self.pty = Pty()
        self.addCleanup(self.pty.close)

    def refused(self, status, args=(), env=None):
        modes = self.pty.modes()
        got, out, err, wall, _ = run_program(args=args, env=env, stdin=self.pty.slave,
                                             stdout=self.pty.slave)
        self.assertEqual(got, status, err)
        self.assertTrue(err.startswith("viruri: "), err)
        self.assertLess(wall, START_SECONDS)
        self.assertEqual(self.pty.modes(), modes, "the terminal's modes are untouched")
        return err

    def test_arguments_are_refused_with_the_usage(self):
        cases = [
            (["--bogus"], "viruri: --bogus: not an argument this program takes\n"),
            (["/dev/ttyUSB0"], "use VIRURI_COM1=/dev/ttyUSB0 viruri\n"),
            (["/dev/null"], "use VIRURI_COM1=/dev/null viruri\n"),
            (["a\x1b[2Jb"], "viruri: a?[2Jb: not an argument"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                err = self.refused(2, args=args)
                first, usage = err.split("\n", 1)
                self.assertIn(reason, err)
                self.assertIn("Usage: viruri [--help | --version]", usage)
                self.assertNotIn("\x1b", err)

    def test_an_unknown_setting_name_is_refused_with_the_nearest_known_one(self):
        cases = [
            ("VIRURI_XMODM", "VIRURI_XMODEM"),
            ("VIRURI_COM3", "VIRURI_COM1"),
            ("VIRURI_DRIVEB", "VIRURI_DRIVE_B"),
            ("VIRURI_LISTNE", "VIRURI_LISTEN"),
            ("VIRURI_TITEL", "VIRURI_TITLE"),
        ]
        for name, nearest in cases:
            with self.subTest(name=name):
                err = self.refused(1, env={name: "crc"})
                self.assertEqual(err, "viruri: %s: not a setting this program knows; did you mean "
                                      "%s?\n" % (name, nearest))


class BadSettings(unittest.TestCase):
    """Each setting the program cannot use: one line naming it, its value and why; status 1,
    the terminal's modes untouched."""

    def setUp(self):
        self.pty = Pty()
        self.addCleanup(self.pty.close)
        self.tmp = tempfile.mkdtemp(prefix="viruri-e2e-settings-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.tmp])

    def test_each_bad_setting_is_named_with_its_value_and_reason(self):
        long_path = "/dev/" + "x" * 4000
        fifo = os.path.join(self.tmp, "fifo")  # no reader: the check must not wait for one
        os.mkfifo(fifo)
        cases = [
            ("VIRURI_COM1", "/dev/ttyUSB9-missing", "No such file or directory"),
            ("VIRURI_COM2", os.devnull, "not a terminal device"),
            ("VIRURI_COM1", long_path, "File name too long"),
            ("VIRURI_LISTEN", "garbage", "not host:port"),
            ("VIRURI_LISTEN", "127.0.0.1:99999", "not host:port"),
            ("VIRURI_LISTEN", "no-such-host.invalid:2323", "host no-such-host.invalid"),
            ("VIRURI_PHONEBOOK", self.tmp, "is a directory"),
            ("VIRURI_PHONEBOOK", os.path.join(self.tmp, "missing"), "No such file or directory"),
            ("VIRURI_PACE", "yes", "not a known value"),
            ("VIRURI_XMODEM", "fast", "not a known value (known: checksum, crc, 1k)"),
            ("VIRURI_TERMINAL", "vt100", "not a known value (known: plain, ansi)"),
            ("VIRURI_CAPTURE", self.tmp, "cannot append to it: is a directory"),
            ("VIRURI_CAPTURE", fifo, "cannot append to it: is not a regular file"),
            ("VIRURI_CAPTURE", os.path.join(self.tmp, "no", "dir"), "No such file or directory"),
            ("VIRURI_TRACE", self.tmp, "cannot append to it: is a directory"),
            ("VIRURI_TRACE", "/dev/null", "cannot append to it: is not a regular file"),
            ("VIRURI_TRACE_MAX", "0", "not a size in bytes"),
            ("VIRURI_TRACE_MAX", "16MB", "not a size in bytes"),
            ("VIRURI_TRACE_MAX", "99999999999999999999", "not a size in bytes"),
        ]
        modes = self.pty.modes()
        for name, value, reason in cases:
            with self.subTest(setting=name, value=value[:40]):
                status, _, err, wall, _ = run_program(env={name: value}, stdin=self.pty.slave,
                                                      stdout=self.pty.slave)
                self.assertEqual(status, 1, err)
                self.assertEqual(err.count("\n"), 1, err)
                shown = value if len(value) <= 160 else value[:160] + "..."
                self.assertTrue(err.startswith("viruri: %s=%s: " % (name, shown)), err[:300])
                self.assertIn(reason, err)
                self.assertLess(len(err), 400)
                self.assertLess(wall, START_SECONDS)
        self.assertEqual(self.pty.modes(), modes)


class StatusRow(unittest.TestCase):
    """The row below the 80x25 screen in an 80x26 pane."""

    def start(self, env=None, height=26, record=None):
        self.t, environment = pane_with_drive(self, "status", env, record, height=height)
        self.err = self.t.path("stderr")
        self.t.run(["/bin/sh", "-c", 'exec "$0" 2>"$1"', viruri_bin(), self.err],
                   env=environment, cwd=self.t.tmp)
        self.t.past_title(TIMEOUT)

    def status_row(self, shows):
        """Waits until row 25 shows the text; the row."""
        rows = self.t.wait_for(lambda rows: shows in rows[25], TIMEOUT)
        return rows[25]

    def dim_row(self):
        styled = self.t.tmux("capture-pane", "-p", "-e", "-t", self.t.target).split("\n")
        return styled[25]

    def leave(self):
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.t.choose("0")
        return self.t.wait_exit(TIMEOUT)

    def test_answering_shows_the_port_and_listening(self):
        port = free_port()
        self.start(env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        self.t.choose("2")
        row = self.status_row("listening on 127.0.0.1:%d" % port)
        self.assertTrue(row.startswith("COM1 virtual modem  1200 8N1  DTR on  CD off"), row)
        self.assertIn("\x1b[2m", self.dim_row(), "drawn dim")
        # The screen itself is untouched: its 25 rows are the program's.
        self.assertIn("Waiting for modem to answer phone....", self.t.capture()[22])

    def test_a_refused_dial_shows_its_reason_and_tells_it_at_the_end(self):
        refused = free_port()
        address = "127.0.0.1:%d" % refused
        self.start(record=settings_record(phone_number=address))
        self.t.choose("1")
        row = self.status_row("NO CARRIER: %s: Connection refused" % address)
        # The reason does not fit beside the whole state: the state is told briefly.
        self.assertTrue(row.startswith("COM1 1200 DTR+ CD-  NO CARRIER"), row)
        self.t.send_keys("C-c")
        self.t.wait_for("Dialing aborted.", TIMEOUT)
        self.t.send_keys("Enter")
        self.assertEqual(self.leave(), 0)
        with open(self.err) as f:
            self.assertEqual(f.read(), "viruri: COM1: NO CARRIER: %s: Connection refused\n" %
                             address)

    def test_a_taken_port_shows_why_it_cannot_listen(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        address = "127.0.0.1:%d" % taken.getsockname()[1]
        self.start(env={"VIRURI_LISTEN": address})
        self.t.choose("2")
        self.status_row("cannot listen on %s: Address already in use" % address)

    def test_a_pty_on_com1_shows_its_path(self):
        ends, _ = pty_pair(self, TIMEOUT)
        self.start(env={"VIRURI_COM1": ends[0]})
        row = self.status_row("COM1 device " + ends[0])
        self.assertIn("1200 8N1  DTR on  CD on", row)  # a pty reports carrier, as a cable does

    def test_absent_with_exactly_25_rows(self):
        port = free_port()
        self.start(env={"VIRURI_LISTEN": "127.0.0.1:%d" % port}, height=25)
        self.t.choose("2")
        rows = self.t.wait_for("Waiting for modem to answer phone....", TIMEOUT)
        self.assertEqual(len(rows), 25)
        self.assertFalse(any("listening" in r or "COM1" in r for r in rows), self.t.screen())


class TooSmall(unittest.TestCase):
    def test_keys_typed_while_too_small_wait_until_the_pane_grows(self):
        t = Tmux("small")
        self.addCleanup(t.kill)
        env = base_env()
        env["VIRURI_DRIVE_A"] = t.path("a", "")
        t.run([viruri_bin()], env=env, cwd=t.tmp)
        t.past_title(TIMEOUT)
        t.resize(60, 20)
        t.wait_for(lambda rows: any("needs at least 80x25" in r for r in rows), TIMEOUT)
        t.type("5")
        t.send_keys("Enter")
        # A storm of resizes while the keys wait: still the hint, never the settings.
        for width in (70, 61, 79, 60) * 5:
            t.resize(width, 24)
        rows = t.wait_for(lambda rows: any("this terminal is 60x24" in r for r in rows), TIMEOUT)
        self.assertFalse(any("VIEW/CHANGE" in r for r in rows), t.screen())
        t.resize(80, 25)
        t.wait_for("VIEW/CHANGE COMMUNICATIONS SETTINGS", TIMEOUT)


if __name__ == "__main__":
    unittest.main()
