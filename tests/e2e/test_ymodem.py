"""YMODEM batch against lrzsz (sb sends a batch, rb receives), choosing the protocol with F3 on
the transfer screens, and the hint when the far end speaks another protocol than the one
chosen. Files keep their exact sizes: no padding reaches the disk."""

import os
import random
import unittest

import test_transfer as base
import test_xmodem_modes as modes
from harness import Program, free_port, settings_record, wait_for_port

SB = base.shutil.which("sb")
RB = base.shutil.which("rb")
FIRST = bytes(range(256)) * 5 + bytes(range(77))    # 1357 bytes: long blocks and a tail
SECOND = random.Random(32).randbytes(40000 + 77)


@unittest.skipUnless(base.SOCAT and SB and RB and base.SX, "needs socat and lrzsz")
class YmodemWithLrzsz(unittest.TestCase):
    def dial_peer(self, name, env, script, work):
        path = os.path.join(work, "peer.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        port = free_port()
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:/bin/sh %s" % path], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
        environment.update(env)
        program = Program(name, env=environment)
        self.addCleanup(program.stop)
        program.write_settings(settings_record(local_echo="N",
                                               phone_number="127.0.0.1:%d" % port))
        program.start()
        program.wait_text("Release 2.1")
        program.key("Enter")
        program.wait_text("MAIN MENU")
        program.choose("1")
        program.wait_text(modes.CALL_MENU_LAST, timeout=modes.CONNECT_SECONDS)
        return program

    def batch_source(self, name):
        work = modes.make_dir(self, name)
        for file_name, data in (("first.bin", FIRST), ("second.dat", SECOND)):
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(work, file_name), (1700000000, 1700000000))
        return work

    def assert_batch(self, program):
        program.wait_text("Receive Complete.  2 Files Received.", timeout=modes.TRANSFER_SECONDS)
        with open(os.path.join(program.drive_a, "IN.BIN"), "rb") as f:
            self.assertEqual(f.read(), FIRST)   # the typed name gets the first file
        with open(os.path.join(program.drive_a, "SECOND.DAT"), "rb") as f:
            self.assertEqual(f.read(), SECOND)  # the sender's name, made safe
        for name in ("IN.BIN", "SECOND.DAT"):  # each keeps the time its block 0 told
            self.assertEqual(int(os.path.getmtime(os.path.join(program.drive_a, name))),
                             1700000000)
        modes.finish(program)

    def test_sb_batch_of_two_to_ours(self):
        work = self.batch_source("sb-batch")
        program = self.dial_peer("y-sb", {"VIRURI_PROTOCOL": "ymodem"},
                                 "%s -vv first.bin second.dat\n" % SB, work)
        base.TransferWithLrzsz.receive(program, "IN.BIN")
        self.assert_batch(program)

    def test_ours_to_rb_exact_size(self):
        work = modes.make_dir(self, "rb")
        program = self.dial_peer("y-rb", {"VIRURI_PROTOCOL": "ymodem"}, "%s -vv\n" % RB, work)
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(SECOND)
        base.TransferWithLrzsz.send(program, "OUT.BIN")
        program.wait_text("Send Complete.", timeout=modes.TRANSFER_SECONDS)
        modes.finish(program)
        # rb may write an upper-case name in small letters.
        got = [name for name in os.listdir(work) if name.lower() == "out.bin"]
        self.assertEqual(len(got), 1, os.listdir(work))
        with open(os.path.join(work, got[0]), "rb") as f:
            self.assertEqual(f.read(), SECOND)
        # Block 0 carried the file's time, which rb gives the file it made.
        self.assertEqual(int(os.path.getmtime(os.path.join(work, got[0]))),
                         int(os.path.getmtime(os.path.join(program.drive_a, "OUT.BIN"))))

    def test_f3_to_ymodem_then_sb_k(self):
        work = self.batch_source("f3")
        program = self.dial_peer("y-f3", {"VIRURI_PROTOCOL": "checksum"},
                                 "%s -k -vv first.bin second.dat\n" % SB, work)
        program.choose("3")
        program.wait_text("RECEIVE FILE")
        program.wait_text("F3 PROTOCOL")
        for shown in ("XMODEM-CRC", "XMODEM-1K", "YMODEM"):
            program.key("F3")
            program.wait_text("Protocol: %s" % shown)
        program.key("Enter")
        program.keys("IN.BIN")
        program.key("F1")
        self.assert_batch(program)

    def test_f3_does_nothing_without_opting_in(self):
        work = modes.make_dir(self, "no-f3")
        program = self.dial_peer("y-nof3", {}, "sleep 60\n", work)
        program.choose("3")
        program.wait_text("RECEIVE FILE")
        program.key("Enter")  # to the name field
        program.key("F3")
        program.keys("X")  # typed into the field after the F3: the key was read and ignored
        program.wait_text("File to receive to: X")
        screen = "\n".join(program.screen())
        self.assertNotIn("Protocol:", screen)
        self.assertNotIn("PROTOCOL", screen)
        program.key("F2")
        program.wait_text(modes.CALL_MENU_LAST)

    def test_sx_k_into_checksum_mode_hints_and_leaves_no_file(self):
        work = modes.make_dir(self, "sxk")
        with open(os.path.join(work, "src.bin"), "wb") as f:
            f.write(SECOND)
        program = self.dial_peer("y-sxk", {"VIRURI_PROTOCOL": "checksum"},
                                 "%s -k -vv src.bin\n" % base.SX, work)
        base.TransferWithLrzsz.receive(program, "IN.BIN")
        program.wait_text("The far end speaks XMODEM-1K: choose it with F3",
                          timeout=modes.TRANSFER_SECONDS)
        self.assertFalse(os.path.exists(os.path.join(program.drive_a, "IN.BIN")))
        modes.finish(program)


if __name__ == "__main__":
    unittest.main()
