"""The line status: on the row below the screen and in the terminal's title.

- In an 80x26 pane, CD goes off on the row within a second of each kind of end of a call,
  while the program sits at a menu and looks at nothing: our own hang-up (main menu 3), the
  far end hanging up (its socket closed), and a device that went away (the pty pair's other
  side gone).
- In an 80x25 pane, where there is no row for it, the line status is the terminal's title
  (tmux's pane_title): a refused dial's reason; the title the pane had before comes back at
  the end. On a pty the bytes themselves: the title kept (CSI 22;0t) before the first one is
  set and given back (CSI 23;0t) after the last; nothing at all for a terminal without a
  title (TERM=linux, vt100) or with VIRURI_TITLE=0.
- A default-mode transfer facing a peer that speaks only the CRC variants (rx -c, sx -k)
  says which setting would talk to it, in the title.
- A reason shown while the terminal is made too small: the size hint, then the reason on the
  row again once it has grown.
Every wait is bounded."""

import fcntl
import os
import pty
import re
import select
import socket
import struct
import subprocess
import tempfile
import termios
import unittest

import test_transfer as base
from harness import (CALL_MENU_LAST, base_env, free_port, pane_with_drive, Program, pty_pair,
                     settings_record, Tmux, viruri_bin, wait_for_port, wait_until)

TIMEOUT = 10
CD_OFF_SECONDS = 1.0  # an end is on the row within this


class LineEnds(unittest.TestCase):
    def start(self, env=None, record=None):
        self.t, environment = pane_with_drive(self, "linestatus", env, record, height=26)
        self.t.run([viruri_bin()], env=environment, cwd=self.t.tmp)
        self.t.past_title(TIMEOUT)

    def row_shows(self, text, timeout=TIMEOUT):
        return self.t.wait_for(lambda rows: text in rows[25], timeout, "row 26 shows %r" % text)[25]

    def cd_off(self, timeout):
        """Waits for CD off on the row, told in full ("CD off") or briefly ("CD-")."""
        return self.t.wait_for(lambda rows: "CD off" in rows[25] or " CD- " in rows[25],
                               timeout, "CD off on row 26")[25]

    def call_a_listener(self):
        """Dials a listening socket of the test's own; the accepted far end."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        address = "127.0.0.1:%d" % listener.getsockname()[1]
        self.start(record=settings_record(phone_number=address))
        self.t.choose("1")
        listener.settimeout(TIMEOUT)
        far_end, _ = listener.accept()
        self.addCleanup(far_end.close)
        self.t.wait_for(CALL_MENU_LAST, TIMEOUT)
        self.assertIn("CD on", self.row_shows("CONNECT 1200: " + address))
        return far_end

    def test_our_hang_up(self):
        self.call_a_listener()
        self.t.choose("0")
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.assertIn("CD on", self.t.capture()[25], "the call is still up at the main menu")
        self.t.choose("3")
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("DTR", row)
        # Seen at the main menu again, where the program only waits for a key.
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.assertIn("CD off", self.t.capture()[25])

    def test_the_far_end_hangs_up_while_we_sit_at_the_call_menu(self):
        far_end = self.call_a_listener()
        far_end.close()
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("NO CARRIER: the far end hung up", row)
        self.assertIn(CALL_MENU_LAST, "\n".join(self.t.capture()))

    def test_a_device_that_goes_away_at_the_main_menu(self):
        ends, socat = pty_pair(self, TIMEOUT)
        self.start(env={"VIRURI_COM1": ends[0]})
        self.assertIn("CD on", self.row_shows("COM1 device " + ends[0]))
        socat.terminate()
        socat.wait(TIMEOUT)
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("gone", row)
        self.assertIn("MAIN MENU", "\n".join(self.t.capture()))


def refused_address():
    return "127.0.0.1:%d" % free_port()


class TitleInTmux(unittest.TestCase):
    def pane_title(self):
        return self.t.tmux("display-message", "-p", "-t", self.t.target, "#{pane_title}").strip()

    def test_the_reason_is_the_title_at_80x25_and_the_old_title_comes_back(self):
        self.t = Tmux("title")
        self.addCleanup(self.t.kill)
        address = refused_address()
        with open(self.t.path("a", "vrdset.dat"), "wb") as f:
            f.write(settings_record(phone_number=address))
        env = base_env()
        env["VIRURI_DRIVE_A"] = self.t.path("a", "")
        # The pane's own title first, as a shell prompt would set it.
        self.t.run(["/bin/sh", "-c", 'printf "\\033]2;my shell\\007"; sleep 0.3; exec "$0"',
                    viruri_bin()], env=env, cwd=self.t.tmp)
        self.t.past_title(TIMEOUT)
        wait_until(lambda: self.pane_title() == "VIRURI COM1: virtual modem", TIMEOUT,
                   "the title once the port is open", detail=self.pane_title)
        self.t.type("1")
        self.t.send_keys("Enter")
        wait_until(lambda: self.pane_title() ==
                   "VIRURI COM1: NO CARRIER: %s: Connection refused" % address, TIMEOUT,
                   "the reason in the title", detail=self.pane_title)
        self.assertEqual(len(self.t.capture()), 25)
        self.t.send_keys("C-c")
        self.t.wait_for("Dialing aborted.", TIMEOUT)
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.t.wait_exit(TIMEOUT), 0)
        wait_until(lambda: self.pane_title() == "my shell", TIMEOUT, "the pane's own title back",
                   detail=self.pane_title)


class TitleBytes(unittest.TestCase):
    """The program on a pty of the test's own, 80x25: what it writes."""

    def run_to_the_end(self, term, extra_env=None):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        work = tempfile.mkdtemp(prefix="viruri-e2e-titlebytes-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        env = base_env()
        env.update({"TERM": term, "VIRURI_DRIVE_A": work})
        env.update(extra_env or {})
        program = subprocess.Popen([viruri_bin()], stdin=slave, stdout=slave, stderr=slave,
                                   env=env, cwd=work, start_new_session=True)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        out = bytearray()

        def read_until(predicate, what):
            def step():
                if select.select([master], [], [], 0.05)[0]:
                    try:
                        out.extend(os.read(master, 65536))
                    except OSError:
                        return predicate()
                return predicate()
            wait_until(step, TIMEOUT, what, poll=0)

        read_until(lambda: b"Press <Enter>" in out or b"Press" in out, "the title screen")
        os.write(master, b"\r")
        read_until(lambda: b"MAIN MENU" in out, "the main menu")
        os.write(master, b"0\r")
        read_until(lambda: program.poll() is not None, "the end")
        self.assertEqual(program.wait(TIMEOUT), 0)
        return bytes(out)

    def test_the_title_is_kept_set_and_given_back(self):
        out = self.run_to_the_end("xterm")
        keep, title, back = out.find(b"\x1b[22;0t"), out.find(b"\x1b]2;VIRURI COM1: virtual modem\x07"), \
            out.rfind(b"\x1b[23;0t")
        self.assertGreaterEqual(keep, 0, out[:200])
        self.assertGreater(title, keep)
        self.assertGreater(back, out.rfind(b"\x1b]2;"), "given back after the last title")
        self.assertEqual(out.count(b"\x1b[22;0t"), 1)

    def test_nothing_for_a_terminal_without_a_title_or_with_the_title_off(self):
        for term, env in (("linux", {}), ("vt100", {}), ("xterm", {"VIRURI_TITLE": "0"})):
            with self.subTest(term=term, env=env):
                out = self.run_to_the_end(term, env)
                self.assertNotIn(b"\x1b]", out)
                self.assertNotIn(b"22;0t", out)
                self.assertNotIn(b"23;0t", out)
                self.assertNotIn(b"VIRURI COM1", out)


@unittest.skipUnless(base.SOCAT and base.SX and base.RX, "needs socat and lrzsz")
class CrcHint(unittest.TestCase):
    """Our default mode against lrzsz in its CRC forms: the hint in the 80x25 pane's title."""

    HINT = "VIRURI COM1: the far end speaks XMODEM-CRC/1K: set VIRURI_XMODEM=crc"

    def dial_peer(self, name, command):
        work = tempfile.mkdtemp(prefix="viruri-e2e-crchint-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        with open(os.path.join(work, "data.bin"), "wb") as f:
            f.write(b"x" * 3000)
        port = free_port()
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:%s" % command], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        program = Program(name, env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
        self.addCleanup(program.stop)
        program.write_settings(settings_record(local_echo="N",
                                               phone_number="127.0.0.1:%d" % port))
        program.start_at_menu()
        program.dial()
        return program

    def title(self, program):
        return program.pane.tmux("display-message", "-p", "-t", program.pane.target,
                                 "#{pane_title}").strip()

    def wait_for_hint(self, program):
        wait_until(lambda: self.title(program) == self.HINT, 30, "the hint in the title",
                   detail=lambda: self.title(program))
        program.key("C-c")

    def test_sending_to_rx_c(self):
        program = self.dial_peer("hint-rx", "%s -c -b got.bin" % base.RX)
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(b"y" * 1000)
        program.start_transfer("send", "OUT.BIN")
        self.wait_for_hint(program)

    def test_receiving_from_sx_k(self):
        program = self.dial_peer("hint-sx", "%s -k -b data.bin" % base.SX)
        program.start_transfer("receive", "IN.BIN")
        self.wait_for_hint(program)


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def documented_rows():
    """The status row examples of the README (its "Line status row" section) and of the
    manual page (its .nf blocks): (where, row)."""
    rows = []
    with open(os.path.join(SOURCE, "README.md")) as f:
        section = f.read().split("## Line status row", 1)[1].split("\n## ", 1)[0]
    rows += [("README.md", line[4:]) for line in section.split("\n")
             if line.startswith("    COM1 ")]
    with open(os.path.join(SOURCE, "doc", "viruri.1")) as f:
        rows += [("doc/viruri.1", line[2:]) for line in f.read().split("\n")
                 if line.startswith("  COM1 ")]
    return rows


class StatusRowExamples(unittest.TestCase):
    """Each documented row is what the program draws, with the test's own address in place
    of the documented one."""

    def test_every_documented_row_is_the_programs_own(self):
        examples = documented_rows()
        self.assertEqual({where for where, _ in examples}, {"README.md", "doc/viruri.1"})
        for where, documented in examples:
            with self.subTest(where=where, row=documented):
                self.assertEqual(self.drawn(documented), documented)

    def drawn(self, documented):
        """Brings the program to the documented result; the row it draws, with the
        documented address put back in place of the test's."""
        match = re.search(r"127\.0\.0\.1:\d+", documented)
        self.assertIsNotNone(match, documented)
        address = "127.0.0.1:%d" % free_port()
        t = Tmux("examples", height=26)
        self.addCleanup(t.kill)
        env = base_env()
        env["VIRURI_DRIVE_A"] = t.path("a", "")
        if "listening on" in documented:
            env["VIRURI_LISTEN"] = address
            choice, result = "2", "listening on " + address
        elif "Connection refused" in documented:
            with open(t.path("a", "vrdset.dat"), "wb") as f:
                f.write(settings_record(phone_number=address))
            choice, result = "1", "NO CARRIER: %s: Connection refused" % address
        else:
            self.fail("no way known to bring about " + documented)
        t.run([viruri_bin()], env=env, cwd=t.tmp)
        t.past_title(TIMEOUT)
        t.type(choice)
        t.send_keys("Enter")
        row = t.wait_for(lambda rows: result in rows[25], TIMEOUT, result)[25]
        return row.replace(address, match.group(0))


class ResizedWhileAReasonIsShown(unittest.TestCase):
    def test_the_hint_then_the_reason_again(self):
        t = Tmux("resize", height=26)
        self.addCleanup(t.kill)
        address = refused_address()
        with open(t.path("a", "vrdset.dat"), "wb") as f:
            f.write(settings_record(phone_number=address))
        env = base_env()
        env["VIRURI_DRIVE_A"] = t.path("a", "")
        t.run([viruri_bin()], env=env, cwd=t.tmp)
        t.past_title(TIMEOUT)
        t.type("1")
        t.send_keys("Enter")
        reason = "NO CARRIER: %s: Connection refused" % address
        t.wait_for(lambda rows: reason in rows[25], TIMEOUT, "the reason on the row")
        t.resize(70, 20)
        t.wait_for(lambda rows: any("needs at least 80x25; this terminal is 70x20" in r
                                    for r in rows), TIMEOUT, "the size hint")
        t.resize(80, 26)
        rows = t.wait_for(lambda rows: reason in rows[25], TIMEOUT, "the reason again")
        self.assertTrue(any("Dialing" in r or "Redial" in r or "dial" in r.lower()
                            for r in rows[:25]), t.screen())


if __name__ == "__main__":
    unittest.main()
