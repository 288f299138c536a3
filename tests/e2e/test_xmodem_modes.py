"""VIRURI_XMODEM against peers nobody here wrote and against a second instance: the CRC modes
with lrzsz (rx -c asks for CRC, sx answers 'C' with CRC blocks, sx -k sends 1024-byte blocks),
the fallback between a CRC receiver and a checksum sender both ways, and 1k to 1k. Each pair
moves a file of every byte value and a random 1 MiB file over the virtual modem; a received
file is the sent one followed only by padding to a multiple of 128 bytes (0x1A from sx, 0x00
from our sender), whatever size the blocks had. An unknown value is refused before the
terminal is taken."""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import test_transfer as base
from test_first_hour import Pty, run_program
from harness import (CALL_MENU_LAST, CONNECT_SECONDS, BIN, Program, free_port, settings_record,
                     wait_for_port)

TRANSFER_SECONDS = 240
EVERY_BYTE = bytes(range(256)) * 5 + bytes(range(77))   # 1357 bytes: a long block and a tail
BIG = random.Random(14).randbytes(1 << 20)
FILES = (("every byte", EVERY_BYTE), ("1 MiB", BIG))


def start_program(test, name, mode, settings=None, env=None):
    environment = {"VIRURI_XMODEM": mode, "VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
    environment.update(env or {})
    program = Program(name, env=environment)
    test.addCleanup(program.stop)
    if settings is not None:
        program.write_settings(settings)
    program.start()
    program.wait_text("Release 2.1")
    program.key("Enter")
    program.wait_text("MAIN MENU")
    return program


def make_dir(test, name):
    path = tempfile.mkdtemp(prefix="viruri-e2e-xmodem-%s-" % name)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def finish(program):
    program.key("Enter")
    program.wait_text(CALL_MENU_LAST)


@unittest.skipUnless(base.SOCAT and base.SX and base.RX, "needs socat and lrzsz")
class CrcModesWithLrzsz(unittest.TestCase):
    def dial_peer(self, name, mode, script, work, env=None, **settings):
        """A socat listener running the shell script (one lrzsz run per file), and the
        program in this mode dialling it (with these settings and environment besides)."""
        path = os.path.join(work, "peer.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        port = free_port()
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:/bin/sh %s" % path], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        program = start_program(self, name, mode, settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port, **settings), env)
        program.dial()
        return program

    def send_to_rx(self, mode, name):
        work = make_dir(self, name)
        script = "".join("%s -c -b -vv got%d.bin\n" % (base.RX, i) for i in range(len(FILES)))
        program = self.dial_peer(name, mode, script, work)
        for i, (what, data) in enumerate(FILES):
            with self.subTest(what):
                with open(os.path.join(program.drive_a, "OUT%d.BIN" % i), "wb") as f:
                    f.write(data)
                base.TransferWithLrzsz.send(program, "OUT%d.BIN" % i)
                program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
                finish(program)
                with open(os.path.join(work, "got%d.bin" % i), "rb") as f:
                    self.assertTrue(base.padded_copy(f.read(), data, 0x00))

    def receive_from_sx(self, sx_flags, name):
        work = make_dir(self, name)
        script = ""
        for i, (_, data) in enumerate(FILES):
            with open(os.path.join(work, "src%d.bin" % i), "wb") as f:
                f.write(data)
            script += "%s %s -vv src%d.bin\n" % (base.SX, sx_flags, i)
        program = self.dial_peer(name, "crc", script, work)
        for i, (what, data) in enumerate(FILES):
            with self.subTest(what):
                base.TransferWithLrzsz.receive(program, "IN%d.BIN" % i)
                program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
                finish(program)
                with open(os.path.join(program.drive_a, "IN%d.BIN" % i), "rb") as f:
                    self.assertTrue(base.padded_copy(f.read(), data, 0x1A))

    def test_crc_to_rx_c(self):
        self.send_to_rx("crc", "crc-rx")

    def test_1k_to_rx_c(self):
        self.send_to_rx("1k", "1k-rx")

    def test_1k_send_shows_progress(self):
        """Over a call paced at 9600 bit/s, as a real line, the send lasts long enough to read
        the message line: the bytes sent of the total, the percent, the rate and the time
        left, then the closing message as ever."""
        work = make_dir(self, "1k-progress")
        data = random.Random(15).randbytes(4 << 10)
        program = self.dial_peer("1k-progress", "1k", "%s -c -b -vv got.bin\n" % base.RX, work,
                                 env={"VIRURI_PACE": "1"}, baud_rate="9600")
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(data)
        base.TransferWithLrzsz.send(program, "OUT.BIN")
        line = re.compile(r"\d+ of 4096 bytes \(\d+%\), \d+ bytes/s, \d+:\d\d left")
        rows = program.wait_for(lambda rows: line.search(rows[22]), TRANSFER_SECONDS,
                                "the progress line")
        self.assertNotIn("Blocks Sent", rows[22])
        program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
        finish(program)
        with open(os.path.join(work, "got.bin"), "rb") as f:
            self.assertTrue(base.padded_copy(f.read(), data, 0x00))

    def test_sx_to_crc(self):
        self.receive_from_sx("", "sx-crc")

    def test_sx_k_to_crc(self):
        self.receive_from_sx("-k", "sxk-crc")


class ModesBetweenTwoPrograms(unittest.TestCase):
    """One instance answers, the other dials it; files go both ways."""

    def pair(self, answer_mode, dial_mode):
        port = free_port()
        answerer = start_program(self, "m-answer", answer_mode,
                                 env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        dialler = start_program(self, "m-dial", dial_mode, settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port))
        answerer.choose("2")
        answerer.wait_text("Waiting for modem to answer phone....")
        dialler.choose("1")
        for program in (answerer, dialler):
            program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
        return answerer, dialler

    def exchange(self, sender, receiver):
        for i, (what, data) in enumerate(FILES):
            with self.subTest(what):
                with open(os.path.join(sender.drive_a, "OUT%d.DAT" % i), "wb") as f:
                    f.write(data)
                # The sender first: its reset of the line input would otherwise discard the
                # receiver's first request.
                base.TransferWithLrzsz.send(sender, "OUT%d.DAT" % i)
                sender.wait_text("Sending...")
                base.TransferWithLrzsz.receive(receiver, "IN%d" % i)
                sender.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
                receiver.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
                with open(os.path.join(receiver.drive_a, "IN%d.vrd" % i), "rb") as f:
                    self.assertTrue(base.padded_copy(f.read(), data, 0x00))
                finish(sender)
                finish(receiver)

    def test_crc_and_checksum_both_ways(self):
        crc, checksum = self.pair("crc", "checksum")
        self.exchange(checksum, crc)   # the CRC receiver falls back to NAK
        self.exchange(crc, checksum)   # the CRC sender answers NAK with summed blocks

    def test_1k_to_1k(self):
        answerer, dialler = self.pair("1k", "1k")
        self.exchange(dialler, answerer)
        self.exchange(answerer, dialler)


class UnknownSetting(unittest.TestCase):
    def test_unknown_value_is_refused_before_the_terminal_is_taken(self):
        terminal = Pty()
        self.addCleanup(terminal.close)
        modes = terminal.modes()
        status, _, err, _, _ = run_program(env={"VIRURI_XMODEM": "fast"}, stdin=terminal.slave,
                                           stdout=terminal.slave)
        self.assertEqual(status, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 1)
        self.assertIn("VIRURI_XMODEM=fast", lines[0])
        self.assertEqual(terminal.modes(), modes)


if __name__ == "__main__":
    unittest.main()
