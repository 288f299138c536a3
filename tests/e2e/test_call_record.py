"""What a call tells the user beyond the screen: with VIRURI_TERMINAL=ansi a telnet host learns
the terminal type "ANSI" and the window 80x25 (busybox's telnetd sets its pty to that size; a
host of the test asks for the type), with plain both are refused; VIRURI_TRACE records a dial,
a call and a hang-up; VIRURI_CAPTURE says "capture on" on the status row, and a capture file
on a full file system stops with its reason while the call goes on."""

import os
import re
import shlex
import shutil
import socket
import subprocess
import unittest

from called_host import CalledHost
from harness import (CALL_MENU_LAST, CONNECT_SECONDS, TERMINAL_PROMPT, Program, Tmux, base_env,
                     free_port, settings_record, viruri_bin, wait_until)
from telnet_peer import DO, IAC, SB, SE, WILL, WONT, TelnetPeer, require_telnetd

WAIT_SECONDS = 15
TTYPE, NAWS = 24, 31


def dialled(test, name, phone_number, env=None):
    """The program in terminal mode on a call to `phone_number`."""
    environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
    environment.update(env or {})
    program = Program(name, env=environment)
    test.addCleanup(program.stop)
    program.write_settings(settings_record(local_echo="N", phone_number=phone_number))
    program.start_at_menu()
    program.choose("1")  # Dial
    return program


def enter_terminal(program, bbs=False):
    """Into terminal mode once the call is up: from the call menu, or at once in a BBS session
    (VIRURI_TERMINAL=ansi), which goes straight there."""
    if bbs:
        program.wait_text("Press Ctrl-X to Return to menu", timeout=CONNECT_SECONDS)
        return
    program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
    program.enter_terminal()


class TelnetTerminalAnswers(unittest.TestCase):
    def host_asks(self, env):
        """A telnet host of the test asks for the terminal type and the window size; returns
        everything the program answered."""
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        listener.settimeout(CONNECT_SECONDS)
        port = listener.getsockname()[1]
        dialled(self, "ttype", "telnet:127.0.0.1:%d" % port, env)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        conn.settimeout(0.2)
        conn.sendall(bytes([IAC, DO, TTYPE, IAC, DO, NAWS]))
        got = bytearray()

        def answered(wanted):
            try:
                got.extend(conn.recv(4096))
            except socket.timeout:
                pass
            return wanted(bytes(got))
        wait_until(lambda: answered(lambda g: bytes([TTYPE]) in g and bytes([NAWS]) in g),
                   WAIT_SECONDS, "answers to DO TTYPE and DO NAWS")
        if bytes([IAC, WILL, TTYPE]) in got:
            conn.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
            wait_until(lambda: answered(lambda g: g.count(bytes([IAC, SE])) >= 2),
                       WAIT_SECONDS, "the terminal type")
        return bytes(got)

    def test_ansi_tells_type_and_window(self):
        got = self.host_asks({"VIRURI_TERMINAL": "ansi"})
        self.assertIn(bytes([IAC, WILL, TTYPE]), got)
        self.assertIn(bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE]), got)
        self.assertIn(bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]), got)

    def test_plain_refuses_both(self):
        got = self.host_asks({})
        self.assertIn(bytes([IAC, WONT, TTYPE]), got)
        self.assertIn(bytes([IAC, WONT, NAWS]), got)
        self.assertNotIn(bytes([IAC, SB]), got)

    def test_telnetd_sizes_its_terminal_80x25(self):
        require_telnetd(self)
        # The host tells its terminal's size once a key comes from terminal mode.
        script = 'head -c 1 >/dev/null; echo "size $(stty size)"; exec cat'
        peer = TelnetPeer(["sh", "-c", script], ready_marker=False)
        peer.start()
        self.addCleanup(peer.stop)
        program = dialled(self, "naws", "telnet:" + peer.address, {"VIRURI_TERMINAL": "ansi"})
        enter_terminal(program, bbs=True)
        program.keys("x")
        program.wait_text("size 25 80", timeout=WAIT_SECONDS)


def trace_entries(text):
    """(port, what, bytes) for every entry: what is "sent", "received" or an event's text."""
    entries = []
    stamp = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (COM\d) (.*)$")
    for line in text.split("\n"):
        match = stamp.match(line)
        if match:
            port, rest = match.groups()
            kind = rest.split()[0] if rest.split()[0] in ("sent", "received") else rest
            entries.append([port, kind, b""])
        elif line.startswith("    ") and entries:
            hex_part = line[10:10 + 16 * 3]
            entries[-1][2] += bytes(int(h, 16) for h in hex_part.split())
    return entries


class Trace(unittest.TestCase):
    def test_a_dial_a_call_and_a_hang_up(self):
        far = CalledHost()
        self.addCleanup(far.close)
        program = dialled(self, "trace", "127.0.0.1:%d" % far.port,
                          {"VIRURI_TRACE": "line.trace"})
        far.accept()
        enter_terminal(program)
        far.send(b"hello from afar")
        program.wait_text("hello from afar")
        program.keys("x")
        wait_until(lambda: far.received_for(0.2) == b"x", WAIT_SECONDS, "the typed key")
        program.key("C-x")
        program.wait_text(CALL_MENU_LAST)
        program.choose("0")
        program.wait_text("MAIN MENU")
        program.choose("3")  # Hang up
        program.wait_text("Hanging up")
        program.wait_for(lambda rows: not any("Hanging up" in r for r in rows), WAIT_SECONDS,
                         "the hang-up to end")
        program.choose("0")
        self.assertEqual(program.wait_exit(), 0)
        with open(os.path.join(program.work, "line.trace")) as f:
            entries = trace_entries(f.read())
        sent = b"".join(e[2] for e in entries if e[1] == "sent")
        received = b"".join(e[2] for e in entries if e[1] == "received")
        events = [e[1] for e in entries if e[1] not in ("sent", "received")]
        self.assertIn(b"ATD127.0.0.1:%d\r" % far.port, sent)
        self.assertIn(b"CONNECT 1200", received)
        self.assertIn(b"hello from afar", received)
        after_dial = sent[sent.index(b"ATD"):]
        self.assertIn(b"x+++ATH\r", after_dial)
        self.assertIn("CD on", events)
        self.assertIn("DTR off", events)
        self.assertTrue(any(e.startswith("NO CARRIER") for e in events), events)
        self.assertTrue(all(e[0] == "COM1" for e in entries))
        self.assertTrue(any(e.startswith("CONNECT") for e in events), events)

    def test_the_trace_stops_at_its_cap_with_a_last_line(self):
        far = CalledHost()
        self.addCleanup(far.close)
        program = dialled(self, "trace-cap", "127.0.0.1:%d" % far.port,
                          {"VIRURI_TRACE": "line.trace", "VIRURI_TRACE_MAX": "4K"})
        far.accept()
        enter_terminal(program)
        far.send(b"x" * 3000 + b"\x1b[2Jhalf way")  # the trace passes its cap here
        program.wait_text("half way")
        far.send(b"\x1b[2Jstill here")  # the call goes on
        program.wait_text("still here")
        program.key("C-x")
        program.wait_text(CALL_MENU_LAST)
        program.choose("0")
        program.wait_text("MAIN MENU")
        program.choose("0")
        program.wait_text("Do you wish to hang up")
        program.keys("Y")
        program.key("Enter")
        self.assertEqual(program.wait_exit(), 0)
        with open(os.path.join(program.work, "line.trace")) as f:
            text = f.read()
        self.assertLessEqual(len(text), 4096)
        self.assertGreater(len(text), 3000)
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertRegex(lines[-2], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} COM1 "
                         r"trace stopped: VIRURI_TRACE_MAX of 4096 bytes reached$")
        self.assertNotIn("still here", text)


class EndOfTheCall(unittest.TestCase):
    def test_a_sequence_cut_by_the_end_of_the_call_leaves_no_carrier_readable(self):
        far = CalledHost()
        self.addCleanup(far.close)
        program = dialled(self, "cut", "127.0.0.1:%d" % far.port, {"VIRURI_TERMINAL": "ansi"})
        far.accept()
        enter_terminal(program, bbs=True)
        far.send(b"\x1b[2J\x1b[1;31mbye\x1b[1;3")
        program.wait_text("bye")
        far.conn.close()
        far.conn = None
        program.wait_for(lambda rows: any(r.strip() == "NO CARRIER" for r in rows), WAIT_SECONDS,
                         "NO CARRIER")
        program.key("C-x")
        program.wait_text(CALL_MENU_LAST)


class CaptureStatus(unittest.TestCase):
    def run_program(self, tmux, command, env):
        environment = base_env()
        environment.update({"VIRURI_DRIVE_A": tmux.path("a", ""),
                            "VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
        environment.update(env)
        tmux.run(["/bin/sh", "-c", command], env=environment, cwd=tmux.tmp)

    def test_status_row_says_capture_on(self):
        with Tmux("capture-on", height=26) as tmux:
            self.run_program(tmux, shlex.quote(viruri_bin()), {"VIRURI_CAPTURE": "call.cap"})
            tmux.wait_for(lambda rows: "capture on" in rows[25], WAIT_SECONDS)
            tmux.send_keys("Enter")
            tmux.wait_for("MAIN MENU", WAIT_SECONDS)
            tmux.type("0")
            tmux.send_keys("Enter")
            self.assertEqual(tmux.wait_exit(WAIT_SECONDS), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "needs root to mount a small file system of its own")
    def test_a_full_disk_stops_the_capture_and_the_call_goes_on(self):
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=10)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here")
        far = CalledHost()
        self.addCleanup(far.close)
        with Tmux("capture-full", height=26) as tmux:
            disk = tmux.path("disk", "")
            tmux.path("a", "")
            with open(tmux.path("a", "vrdset.dat"), "wb") as f:
                f.write(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % far.port))
            # A 64 KiB file system of the program's own mount namespace; what it holds is
            # copied out once the program has ended.
            inner = ("mount -t tmpfs -o size=64k tmpfs %s || exit 99; %s 2>%s; s=$?; "
                     "cp %s/call.cap %s; exit $s" % (
                         shlex.quote(disk), shlex.quote(viruri_bin()),
                         shlex.quote(tmux.path("stderr")), shlex.quote(disk),
                         shlex.quote(tmux.path("kept.cap"))))
            command = "exec unshare -m --propagation private sh -c %s" % shlex.quote(inner)
            self.run_program(tmux, command, {"VIRURI_CAPTURE": os.path.join(disk, "call.cap")})
            tmux.wait_for("Press <Enter>", WAIT_SECONDS)
            tmux.send_keys("Enter")
            tmux.wait_for("MAIN MENU", WAIT_SECONDS)
            for key in ("1", "Enter"):  # Dial
                tmux.send_keys(key)
            far.accept()
            tmux.wait_for(CALL_MENU_LAST, CONNECT_SECONDS)
            for key in ("1", "Enter"):  # Terminal
                tmux.send_keys(key)
            tmux.wait_for(TERMINAL_PROMPT, WAIT_SECONDS)
            block = bytes(range(32, 127)) * 100
            for _ in range(12):  # more than the disk holds
                far.send(block)
            tmux.wait_for(lambda rows: "capture stopped: No space left on device" in rows[25],
                          WAIT_SECONDS)
            far.send(b"\x1b[2Jstill here")  # the call goes on
            tmux.wait_for("still here", WAIT_SECONDS)
            tmux.send_keys("C-x")
            tmux.wait_for(CALL_MENU_LAST, WAIT_SECONDS)
            for key in ("0", "Enter", "3", "Enter"):
                tmux.send_keys(key)
            tmux.wait_for(lambda rows: any("MAIN MENU" in r for r in rows) and
                          not any("Hanging up" in r for r in rows), WAIT_SECONDS)
            for key in ("0", "Enter"):
                tmux.send_keys(key)
            self.assertEqual(tmux.wait_exit(WAIT_SECONDS), 0)
            with open(tmux.path("kept.cap"), "rb") as f:
                kept = f.read()
            with open(tmux.path("stderr")) as f:
                err = f.read()
        self.assertGreater(len(kept), 0)
        self.assertEqual(kept, far.sent[:len(kept)])  # nothing lost that was written
        self.assertIn("viruri: capture stopped: %s: No space left on device"
                      % os.path.join(disk, "call.cap"), err)


if __name__ == "__main__":
    unittest.main()
