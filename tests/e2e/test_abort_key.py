"""The abort key (Ctrl-C) wherever the program checks it: the dial and answer countdowns, the
receiver waiting on a silent line and in the middle of a file from sx, the sender waiting for
the first NAK and in the middle of a file to rx, each transfer in the plain protocol and with
1024-byte blocks. Each checks the message, how soon it came, and that Enter brings the menu
back. The files are several MiB, so that an abort in the middle really is in the middle.

A key held down (auto-repeat) in the middle of a file aborts once, and nothing of the keys
reaches the line or the file."""

import os
import re
import time
import unittest

import test_transfer as base
from harness import CALL_MENU_LAST, Program, free_port, settings_record, wait_for_port, wait_until

ABORTED = "File transfer aborted by user.  Press <Enter>"
BIG = os.urandom(6 << 20)
PROGRESS_BLOCKS = 200          # blocks moved before the key is pressed
MID_TRANSFER_SECONDS = 1.0     # the key is checked at every block
COUNTDOWN_SECONDS = 1.6        # ... once a second in a countdown
FIRST_NAK_SECONDS = 9          # ... after each wait of 6 s for the first NAK
SILENT_RECEIVER_SECONDS = 12   # ... before each wait of 10 s for a block start
SILENT = "sleep 600"           # a far end that answers the call and never says a word


def message_row(program):
    return program.screen()[22] if len(program.screen()) > 22 else ""


def blocks_moved(program):
    """The 128-byte blocks that the progress notice counts, else 0: checksum mode counts blocks
    ("%ld Blocks Received", "%ld Blocks Sent"), the other modes bytes ("%ld bytes, ...", "%ld of
    %ld bytes ..."). An end message ("Receive Complete.  N Blocks Received.") is no progress."""
    row = message_row(program)
    if "Complete." in row:
        return 0
    found = re.search(r"(\d+) Blocks (Received|Sent)", row)
    if found:
        return int(found.group(1))
    found = re.search(r"(\d+)(?: of \d+)? bytes", row)
    return int(found.group(1)) // 128 if found else 0


@unittest.skipUnless(base.SOCAT and base.SX and base.RX, "needs socat and lrzsz")
class AbortKey(unittest.TestCase):
    def start_program(self, name, env=None, settings=None):
        environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
        environment.update(env or {})
        program = Program(name, env=environment)
        self.addCleanup(program.stop)
        program.write_settings(settings or settings_record(local_echo="N"))
        program.start_at_menu()
        return program

    def dial_peer(self, name, command, work, mode="checksum"):
        """A socat listener running command on the call, and the program dialling it."""
        port = free_port()
        peer = base.Peer([base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                          "EXEC:%s" % command], work)
        self.addCleanup(peer.stop)
        wait_for_port(port)
        program = self.start_program(name, env={"VIRURI_XMODEM": mode}, settings=settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port))
        program.dial()
        return program

    def make_dir(self, name):
        return base.TransferWithLrzsz.make_dir(self, name)

    def abort_within(self, program, seconds, keys=("C-c",)):
        """Presses the abort key: the message within `seconds`, then Enter gives the call
        menu back. Returns how long the message took."""
        pressed = time.monotonic()
        program.pane.send_keys(*keys)
        program.wait_text(ABORTED, timeout=seconds + 5)
        took = time.monotonic() - pressed
        self.assertLessEqual(took, seconds, "the abort took %.1f s" % took)
        program.key("Enter")
        program.wait_text(CALL_MENU_LAST)
        return took

    def countdown_step(self, program, pattern):
        """Waits until the countdown's number changes, so that a key comes early in a step."""
        def number():
            found = re.search(pattern, message_row(program))
            return int(found.group(1)) if found else None
        wait_until(lambda: number() is not None, 10, "the countdown")
        first = number()
        wait_until(lambda: number() not in (None, first), 3, "the countdown's next step")

    # -- The countdowns.
    def test_abort_key_ends_the_dial_countdown(self):
        refused = "127.0.0.1:%d" % free_port()
        program = self.start_program("abort-dial", settings=settings_record(
            local_echo="N", phone_number=refused))
        program.choose("1")
        self.countdown_step(program, r"Dialing\..*\.\.\.(\d+)")
        pressed = time.monotonic()
        program.key("C-c")
        program.wait_text("Dialing aborted.  Press <Enter>", timeout=COUNTDOWN_SECONDS + 5)
        self.assertLessEqual(time.monotonic() - pressed, COUNTDOWN_SECONDS)
        program.key("Enter")
        program.wait_text("MAIN MENU")

    def test_abort_key_ends_the_answer_countdown(self):
        program = self.start_program("abort-answer")
        program.choose("2")
        self.countdown_step(program, r"Waiting for modem to answer phone\.\.\.\.(\d+)")
        pressed = time.monotonic()
        program.key("C-c")
        program.wait_text("Answering aborted.  Press <Enter>", timeout=COUNTDOWN_SECONDS + 5)
        self.assertLessEqual(time.monotonic() - pressed, COUNTDOWN_SECONDS)
        program.key("Enter")
        program.wait_text("MAIN MENU")

    # -- The receiver.
    def test_receiver_waiting_on_a_silent_line(self):
        program = self.dial_peer("abort-rx-silent", SILENT, self.make_dir("silent"))
        base.TransferWithLrzsz.receive(program, "GOT.BIN")
        program.wait_text("Receiving...")
        self.abort_within(program, SILENT_RECEIVER_SECONDS)

    def receive_mid_transfer(self, name, mode, sx, keys=("C-c",)):
        work = self.make_dir(name)
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(BIG)
        program = self.dial_peer(name, "%s source.bin" % sx, work, mode)
        base.TransferWithLrzsz.receive(program, "GOT.BIN")
        program.wait_for(lambda rows: blocks_moved(program) >= PROGRESS_BLOCKS, 60,
                         "blocks received")
        self.abort_within(program, MID_TRANSFER_SECONDS, keys)
        with open(os.path.join(program.drive_a, "GOT.BIN"), "rb") as f:
            got = f.read()
        self.assertLess(len(got), len(BIG), "the whole file came before the abort")
        self.assertEqual(got, BIG[:len(got)], "what was received is the file's beginning")
        return program

    def test_receiver_mid_transfer_from_sx(self):
        self.receive_mid_transfer("abort-rx", "checksum", base.SX)

    def test_receiver_mid_transfer_from_sx_with_long_blocks(self):
        self.receive_mid_transfer("abort-rx-1k", "1k", base.SX + " -k")

    # -- The sender.
    def test_sender_waiting_for_the_first_nak(self):
        program = self.dial_peer("abort-sx-silent", SILENT, self.make_dir("silent"))
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(BIG[:4096])
        base.TransferWithLrzsz.send(program, "OUT.BIN")
        program.wait_text("Sending...")
        self.abort_within(program, FIRST_NAK_SECONDS)

    def send_mid_transfer(self, name, mode, rx, keys=("C-c",)):
        work = self.make_dir(name)
        program = self.dial_peer(name, "%s -b target.bin" % rx, work, mode)
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(BIG)
        base.TransferWithLrzsz.send(program, "OUT.BIN")
        program.wait_for(lambda rows: blocks_moved(program) >= PROGRESS_BLOCKS, 60, "blocks sent")
        self.abort_within(program, MID_TRANSFER_SECONDS, keys)
        with open(os.path.join(work, "target.bin"), "rb") as f:
            got = f.read()
        self.assertLess(len(got), len(BIG), "the whole file went before the abort")
        self.assertEqual(got, BIG[:len(got)], "what went is the file's beginning")
        return program

    def test_sender_mid_transfer_to_rx(self):
        self.send_mid_transfer("abort-sx", "checksum", base.RX)

    def test_sender_mid_transfer_to_rx_with_long_blocks(self):
        self.send_mid_transfer("abort-sx-1k", "1k", base.RX + " -c")

    # -- Bad input.
    def test_a_held_down_key_aborts_once_and_reaches_neither_line_nor_file(self):
        """Auto-repeat: a run of letters, then of Ctrl-C, as fast as the terminal sends them.
        The file received, and the file the far end received, are the sent file's beginning;
        after the one abort, Enter gives the call menu with no second abort behind it."""
        held = ["a"] * 60 + ["C-c"] * 60
        for direction, run in (("receive", lambda: self.receive_mid_transfer(
                "abort-held-rx", "checksum", base.SX, keys=held)),
                               ("send", lambda: self.send_mid_transfer(
                "abort-held-sx", "checksum", base.RX, keys=held))):
            with self.subTest(direction):
                program = run()
                screen = "\n".join(program.screen())
                self.assertIn(CALL_MENU_LAST, screen)
                self.assertNotIn(ABORTED, screen)


if __name__ == "__main__":
    unittest.main()
