"""VIRURI_PROTOCOL=zmodem against lrzsz's sz and rz over the virtual modem, and between two
instances: files arrive with their exact size (no padding), in every escape mode and
subpacket size lrzsz offers, a cut transfer resumes from where it stopped, the abort key
sends the cancel and the far end's cancel ends ours with its own message."""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import test_transfer as base
from harness import BIN, Program, free_port, settings_record, wait_for_port, wait_until
from fault_relay import TO_CALLER, TO_TARGET, Faults, Relay
from telnet_peer import TelnetPeer, require_telnetd

CALL_MENU_LAST = base.CALL_MENU_LAST
CONNECT_SECONDS = 40
TRANSFER_SECONDS = int(os.environ.get("ZTEST_SECONDS", "120"))
SZ = shutil.which("sz")
RZ = shutil.which("rz")
EVERY_BYTE = bytes(range(256)) * 5 + bytes(range(77))   # every value, 1357 bytes
# Every byte value, then what a telnet path is most likely to damage.
TELNET_DATA = (bytes(range(256)) * 8 + b"\r\x00\xff\r\n\x00\xff\xff\r\r\x00\xff\xfd\x01" * 64
               + random.Random(8).randbytes(200000))
BIG = random.Random(30).randbytes((1 << 20) + 333)


def start_program(test, name, settings=None, env=None):
    environment = {"VIRURI_PROTOCOL": "zmodem", "VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
    environment.update(env or {})
    program = Program(name, env=environment)
    test.addCleanup(program.stop)
    if settings is not None:
        program.write_settings(settings)
    program.start_at_menu()
    return program


def make_dir(test, name):
    path = tempfile.mkdtemp(prefix="viruri-e2e-zmodem-%s-" % name)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def finish(program):
    program.key("Enter")
    program.wait_text(CALL_MENU_LAST)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(base.SOCAT and SZ and RZ, "needs socat and lrzsz")
class ZmodemWithLrzsz(unittest.TestCase):
    def dial_peer(self, name, script, work):
        """A socat listener running the shell script, and the program dialling it."""
        path = os.path.join(work, "peer.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        port = free_port()
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:/bin/sh %s" % path], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        program = start_program(self, name, settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port))
        program.choose("1")
        program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        return program, peer

    def receive_from_sz(self, flags, name, data=BIG):
        work = make_dir(self, name)
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(data)
        os.utime(os.path.join(work, "source.bin"), (1700000000, 1700000000))
        program, _ = self.dial_peer(name, "%s %s source.bin 2>sz.log\n" % (SZ, flags), work)
        program.start_transfer("receive", "GOT.BIN")
        program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
        self.assertIn("GOT.BIN: %d bytes." % len(data), program.row(22))
        finish(program)
        self.assertEqual(read(os.path.join(program.drive_a, "GOT.BIN")), data)
        # The file keeps the time its sender told.
        self.assertEqual(int(os.path.getmtime(os.path.join(program.drive_a, "GOT.BIN"))),
                         1700000000)
        return program

    def test_sz_to_ours(self):
        self.receive_from_sz("", "sz")

    def test_sz_escape_all(self):
        self.receive_from_sz("-e", "sz-e", EVERY_BYTE * 50)

    def test_sz_8k_subpackets(self):
        self.receive_from_sz("-8", "sz-8")

    def test_sz_batch_names_made_safe(self):
        """The typed name takes the first file, the others their own names made safe, an
        existing file numbered rather than overwritten."""
        work = make_dir(self, "batch")
        os.makedirs(os.path.join(work, "sub"))
        files = {"first.bin": EVERY_BYTE, "sub/Second File.text": b"two\n" * 999,
                 "readme.txt": b"three"}
        for path, data in files.items():
            with open(os.path.join(work, path), "wb") as f:
                f.write(data)
        program, _ = self.dial_peer(
            "batch", "%s first.bin 'sub/Second File.text' readme.txt 2>sz.log\n" % SZ, work)
        with open(os.path.join(program.drive_a, "README.TXT"), "wb") as f:
            f.write(b"already here")
        program.start_transfer("receive", "ONE.BIN")
        program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
        self.assertIn("3 files", program.row(22))
        finish(program)
        a = program.drive_a
        self.assertEqual(read(os.path.join(a, "ONE.BIN")), EVERY_BYTE)
        self.assertEqual(read(os.path.join(a, "SECOND_F.TEX")), b"two\n" * 999)
        self.assertEqual(read(os.path.join(a, "README.TXT")), b"already here")
        self.assertEqual(read(os.path.join(a, "README~1.TXT")), b"three")

    def test_sz_resume_after_a_cut(self):
        """sz -r continues a file the drive holds part of, from its last whole KiB."""
        work = make_dir(self, "resume")
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(BIG)
        program, _ = self.dial_peer("resume", "%s -r source.bin 2>sz.log\n" % SZ, work)
        # What a cut transfer left: the first part, its last KiB partly there and wrong.
        part = BIG[:300 * 1024 + 500]
        with open(os.path.join(program.drive_a, "SOURCE.BIN"), "wb") as f:
            f.write(part[:-500] + bytes(500))
        # Received under the sender's own name: the file of the drive that name gives.
        program.choose("3")
        program.wait_text("RECEIVE FILE")
        program.key("Enter")
        program.keys("SOURCE.BIN")
        program.key("F1")
        program.wait_text("Use it anyway?")
        program.keys("Y")
        program.key("Enter")
        program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
        finish(program)
        self.assertEqual(read(os.path.join(program.drive_a, "SOURCE.BIN")), BIG)
        log = read(os.path.join(work, "sz.log")).decode("latin-1")
        first = re.search(r"Bytes Sent: *(\d+)/", log)
        self.assertTrue(first and int(first.group(1)) >= 300 * 1024, "sz started over")

    def test_ours_to_rz(self):
        work = make_dir(self, "rz")
        program, _ = self.dial_peer("rz", "cd %s && %s -y 2>rz.log\n" % (work, RZ), work)
        for name, data in (("OUT.BIN", BIG), ("SMALL.BIN", EVERY_BYTE)):
            with open(os.path.join(program.drive_a, name), "wb") as f:
                f.write(data)
        os.utime(os.path.join(program.drive_a, "OUT.BIN"), (1600000000, 1600000000))
        program.start_transfer("send", "OUT.BIN")
        program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
        finish(program)
        self.assertEqual(read(os.path.join(work, "OUT.BIN")), BIG)
        # rz gives the file the time our ZFILE told.
        self.assertEqual(int(os.path.getmtime(os.path.join(work, "OUT.BIN"))), 1600000000)

    def test_ours_to_rz_escape_all(self):
        work = make_dir(self, "rz-e")
        program, _ = self.dial_peer("rz-e", "cd %s && %s -e -y 2>rz.log\n" % (work, RZ), work)
        with open(os.path.join(program.drive_a, "ALL.BIN"), "wb") as f:
            f.write(EVERY_BYTE * 40)
        program.start_transfer("send", "ALL.BIN")
        program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
        finish(program)
        self.assertEqual(read(os.path.join(work, "ALL.BIN")), EVERY_BYTE * 40)

    def test_abort_key_cancels_sz(self):
        work = make_dir(self, "abort")
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(random.Random(2).randbytes(64 << 20))
        program, peer = self.dial_peer("abort", "%s source.bin 2>sz.log\n" % SZ, work)
        program.start_transfer("receive", "GOT.BIN")
        program.wait_for(lambda rows: "bytes/s" in rows[22], TRANSFER_SECONDS, "progress")
        program.key("C-c")
        program.wait_text("File transfer aborted by user.", timeout=30)
        finish(program)
        peer.process.wait(timeout=30)  # sz took the cancel and ended
        self.assertLess(os.path.getsize(os.path.join(program.drive_a, "GOT.BIN")), 64 << 20)

    def test_far_end_cancel(self):
        """sz killed mid-file: its cancel sequence (sent by the script) ends our receive."""
        work = make_dir(self, "far-cancel")
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(random.Random(3).randbytes(64 << 20))
        script = ("%s source.bin 2>sz.log & pid=$!\nsleep 1\nkill -STOP $pid\n"
                  "printf '\\030\\030\\030\\030\\030\\030\\030\\030\\010\\010\\010\\010'\n"
                  "kill -KILL $pid\nsleep 5\n" % SZ)
        program, _ = self.dial_peer("far-cancel", script, work)
        program.start_transfer("receive", "GOT.BIN")
        program.wait_text("Transfer cancelled by the far end.", timeout=60)
        finish(program)


@unittest.skipUnless(base.SOCAT and SZ and RZ, "needs socat and lrzsz")
class StartedByTheHost(unittest.TestCase):
    """In terminal mode the host's sz starts a receive and its rz the Send File screen; text
    that only looks like the start of one starts nothing."""

    dial_peer = ZmodemWithLrzsz.dial_peer

    def terminal(self, name, script, work):
        program, peer = self.dial_peer(name, script, work)
        program.choose("1")
        program.wait_text("Press Ctrl-X to Return to menu")
        return program, peer

    def test_host_sz_starts_a_receive_and_the_terminal_goes_on(self):
        work = make_dir(self, "auto-sz")
        os.makedirs(os.path.join(work, "dir"))
        with open(os.path.join(work, "dir", "report.txt"), "wb") as f:
            f.write(BIG)
        script = ("sleep 3\nprintf 'Welcome to the board\\r\\n'\nsleep 1\n%s dir/report.txt 2>sz.log\n"
                  "printf 'back at the prompt\\r\\n'\nsleep 30\n" % SZ)
        program, _ = self.terminal("auto-sz", script, work)
        program.wait_text("Receive Complete.  REPORT.TXT: %d bytes." % len(BIG),
                          timeout=TRANSFER_SECONDS)
        program.wait_text("back at the prompt")
        rows = program.screen()
        self.assertTrue(any("Welcome to the board" in row for row in rows), rows)
        self.assertEqual(read(os.path.join(program.drive_a, "REPORT.TXT")), BIG)

    def test_host_rz_opens_the_send_screen(self):
        work = make_dir(self, "auto-rz")
        script = "sleep 3\ncd %s && %s -y 2>rz.log\nsleep 30\n" % (work, RZ)
        program, _ = self.terminal("auto-rz", script, work)
        with open(os.path.join(program.drive_a, "UP.BIN"), "wb") as f:
            f.write(EVERY_BYTE)
        program.wait_text("SEND FILE", timeout=20)
        program.key("Enter")
        program.keys("UP.BIN")
        program.key("F1")
        program.wait_text("Send Complete.  UP.BIN: %d bytes." % len(EVERY_BYTE),
                          timeout=TRANSFER_SECONDS)
        program.wait_text("Press Ctrl-X to Return to menu")
        self.assertEqual(read(os.path.join(work, "UP.BIN")), EVERY_BYTE)

    def test_look_alikes_start_nothing(self):
        work = make_dir(self, "look-alike")
        script = ("sleep 3\nprintf '**B00000000000000\\r\\n'\n"
                  "printf '**\\030B0000000000000z\\r\\n'\n"
                  "printf '**\\030B01000000001234\\r\\n'\n"
                  "printf 'after the look-alikes\\r\\n'\nsleep 30\n")
        program, _ = self.terminal("look-alike", script, work)
        program.wait_text("after the look-alikes")
        rows = program.screen()
        self.assertFalse(any("RECEIVE" in r or "SEND FILE" in r or "Receiv" in r for r in rows))
        self.assertEqual(os.listdir(program.drive_a), ["vrdset.dat"])


@unittest.skipUnless(SZ and RZ, "needs lrzsz")
class ThroughATelnetHost(unittest.TestCase):
    """busybox telnetd runs sz and rz on its pseudo-terminal: every byte value crosses the
    telnet protocol whole both ways (IAC doubled, BINARY asked for by the virtual modem)."""

    def setUp(self):
        require_telnetd(self)

    def call(self, name, command, work):
        peer = TelnetPeer(["sh", "-c", command], cwd=work, ready_marker=False)
        peer.start()
        self.addCleanup(peer.stop)
        program = start_program(self, name, settings_record(
            local_echo="N", phone_number="telnet:" + peer.address))
        program.choose("1")
        program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        return program

    def test_host_sz_started_in_terminal_mode(self):
        work = make_dir(self, "tn-sz")
        with open(os.path.join(work, "all.bin"), "wb") as f:
            f.write(TELNET_DATA)
        program = self.call("tn-sz", "sleep 3; cat | sz -q all.bin 2>/dev/null | cat", work)
        program.choose("1")
        program.wait_text("Receive Complete.  ALL.BIN: %d bytes." % len(TELNET_DATA),
                          timeout=TRANSFER_SECONDS)
        self.assertEqual(read(os.path.join(program.drive_a, "ALL.BIN")), TELNET_DATA)

    def test_ours_to_host_rz(self):
        # rz as a host runs it: on its pseudo-terminal (which it makes raw itself), or through
        # pipes; with and without every control character escaped (-e).
        commands = [("pty", "rz -q -y 2>/dev/null"),
                    ("pipes", "cat | rz -q -y 2>/dev/null | cat"),
                    ("pipes-e", "cat | rz -e -q -y 2>/dev/null | cat")]
        for label, command in commands:
            with self.subTest(label):
                work = make_dir(self, "tn-rz-" + label)
                program = self.call("tn-rz-" + label, command, work)
                with open(os.path.join(program.drive_a, "ALL.BIN"), "wb") as f:
                    f.write(TELNET_DATA)
                program.start_transfer("send", "ALL.BIN")
                program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
                path = os.path.join(work, "ALL.BIN")
                wait_until(lambda: os.path.exists(path)
                           and os.path.getsize(path) == len(TELNET_DATA), 15, fail=False)
                self.assertEqual(read(path), TELNET_DATA)
                program.stop()


@unittest.skipUnless(base.SOCAT and SZ and RZ, "needs socat and lrzsz")
class OnAFaultyLine(unittest.TestCase):
    """Through the fault relay (drops, flipped bits and bytes, inserted bytes, stalls, both
    ways): every run ends, never with a wrong file reported complete, and any failure says
    why and returns to the call menu."""

    ENDS = ("Receive Complete.", "Send Complete.", "Transfer failed:", "cancelled by the far end",
            "aborted")
    DATA = random.Random(9).randbytes(300000)

    def run_seed(self, seed, sending):
        work = make_dir(self, "fault-%d" % seed)
        if sending:
            command = "cd %s && %s -y 2>rz.log" % (work, RZ)
        else:
            with open(os.path.join(work, "source.bin"), "wb") as f:
                f.write(self.DATA)
            command = "%s source.bin 2>sz.log" % SZ
        port = free_port()
        path = os.path.join(work, "peer.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n%s\n" % command)
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:/bin/sh %s" % path], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        # A fault every 60000 bytes of the peer's side, every 3000 of ours (ours is headers
        # and answers), stalls of up to a second.
        data, answers = Faults.uniform(1 / 60000, 1000), Faults.uniform(1 / 3000, 1000)
        relay = Relay(("127.0.0.1", port), seed, {TO_TARGET: data if sending else answers,
                                                   TO_CALLER: answers if sending else data})
        relay.start()
        self.addCleanup(relay.stop)
        program = start_program(self, "fault-%d" % seed, settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % relay.port))
        program.choose("1")
        program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        if sending:
            with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
                f.write(self.DATA)
        program.start_transfer("send" if sending else "receive", "OUT.BIN" if sending else "GOT.BIN")
        rows = program.wait_for(lambda rows: any(e in rows[22] for e in self.ENDS), 150,
                                "the end of the transfer")
        if "Complete." in rows[22] and not sending:
            self.assertEqual(read(os.path.join(program.drive_a, "GOT.BIN")), self.DATA, seed)
        finish(program)
        return rows[22]

    def test_receiving_from_sz(self):
        for seed in range(1, 4):
            with self.subTest(seed=seed):
                self.run_seed(seed, False)

    def test_sending_to_rz(self):
        for seed in range(1, 4):
            with self.subTest(seed=seed):
                self.run_seed(seed, True)


class TheSetting(unittest.TestCase):
    def test_the_protocol_in_force_is_in_the_title(self):
        program = start_program(self, "z-title")
        title = lambda: program.pane.tmux("display-message", "-p", "-t", program.pane.target,
                                          "#{pane_title}").strip()
        wait_until(lambda: title() == "VIRURI COM1 ZMODEM: virtual modem", 10, "the title",
                   detail=title)

    def test_the_two_names_set_to_different_values_are_refused(self):
        main, side = os.openpty()
        self.addCleanup(os.close, main)
        env = dict(os.environ, VIRURI_PROTOCOL="zmodem", VIRURI_XMODEM="crc", TERM="xterm")
        done = subprocess.run([BIN], stdin=side, stdout=side, stderr=subprocess.PIPE, env=env,
                              timeout=10)
        os.close(side)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().splitlines(), [
            "viruri: VIRURI_PROTOCOL=zmodem: VIRURI_XMODEM=crc says otherwise: set only one "
            "of the two"])


class ZmodemBetweenTwoPrograms(unittest.TestCase):
    def test_both_ways(self):
        port = free_port()
        answerer = start_program(self, "z-answer", env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        dialler = start_program(self, "z-dial", settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port))
        answerer.choose("2")
        answerer.wait_text("Waiting for modem")
        dialler.choose("1")
        dialler.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        answerer.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        for sender, receiver, data in ((dialler, answerer, BIG), (answerer, dialler, EVERY_BYTE)):
            with open(os.path.join(sender.drive_a, "OUT.BIN"), "wb") as f:
                f.write(data)
            receiver.start_transfer("receive", "IN.BIN")
            receiver.wait_text("Receiving", timeout=10)
            sender.start_transfer("send", "OUT.BIN")
            receiver.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
            sender.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
            finish(receiver)
            finish(sender)
            self.assertEqual(read(os.path.join(receiver.drive_a, "IN.BIN")), data)
            os.unlink(os.path.join(receiver.drive_a, "IN.BIN"))


if __name__ == "__main__":
    unittest.main()
