"""Every transfer ends, on the real program over TCP through its virtual modem: by its
deadlines whatever the far end says before them, at once when the far end cancels with two
CANs, within two seconds when the call ends, within a second of the abort key in the middle
of a block or a drain, and within half a minute of a NAK flood.

The far end is a scripted XMODEM peer on a loopback socket that the program dials; each test
times the program against the waits it is meant to keep."""

import os
import threading
import time
import unittest

from harness import Program, free_port, settings_record
from test_line_drain import ACK, NAK, SOH, Peer, block

CAN = 0x18
CALL_MENU_LAST = "0. Return to VIRURI Main Menu"
WAIT = 20               # seconds for any one step of the peer
START_WAIT = 10         # the receiver's wait for a block start
QUIET = 1               # the drain's second of quiet
REQUEST_WAIT = 6        # the sender's wait for the first NAK
REQUEST_WAITS = 11      # ... at most this many
CALL_ENDED_SECONDS = 2  # a dropped call ends the transfer within this
ABORT_SECONDS = 1       # the abort key acts within this
FLOOD_LIMIT = 30        # a NAK flood makes the sender give up within this
SLACK = 0.6             # the pane's polling and the key's way through tmux

CALL_ENDED = "Transfer stopped: the call ended.  Press <Enter>"
CANCELLED = "Transfer cancelled by the far end.  Press <Enter>"
ABORTED = "File transfer aborted by user.  Press <Enter>"
NOT_RESPONDING = "Remote System Not Responding.  Press <Enter>"


class TransferEnds(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.stop_flood = threading.Event()
        self.program = None
        self.start_program()

    def start_program(self, env=None, **settings):
        """The program at its main menu, dialling the peer; env and settings fields added."""
        if self.program is not None:
            self.program.stop()
        environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
        environment.update(env or {})
        self.program = Program("ends", env=environment)
        self.program.write_settings(settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % self.peer.port, **settings))
        self.program.start_at_menu()

    def tearDown(self):
        self.stop_flood.set()
        self.program.stop()
        self.peer.close()

    def dial(self):
        accepting = threading.Thread(target=self.peer.accept)
        accepting.start()
        self.program.choose("1")
        self.program.wait_text(CALL_MENU_LAST, timeout=40)
        accepting.join(60)
        self.assertIsNotNone(self.peer.conn)

    def run_peer(self, script):
        def run():
            try:
                script()
            except Exception as e:  # noqa: BLE001 - reported by the test
                self.peer.error = e
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread

    def flood(self, byte):
        """Sends byte without a pause until the test ends (or the program stops reading)."""
        def run():
            chunk = bytes([byte]) * 64
            try:
                while not self.stop_flood.is_set():
                    self.peer.conn.sendall(chunk)
                    time.sleep(0.002)
            except OSError:
                pass
        threading.Thread(target=run, daemon=True).start()

    def read_frame(self):
        """The rest of a block after its SOH: number, complement, 128 bytes, checksum."""
        rest = b""
        while len(rest) < 131:
            chunk = self.peer.conn.recv(131 - len(rest))
            if not chunk:
                raise EOFError("the program hung up")
            rest += chunk
        return rest

    def send_file(self, size=300):
        with open(os.path.join(self.program.drive_a, "SRC.BIN"), "wb") as f:
            f.write(os.urandom(size))
        self.program.start_transfer("send", "SRC.BIN")
        self.program.wait_text("Sending...")

    def message_within(self, text, since, at_most, at_least=0.0):
        """Waits for text; it must come between at_least and at_most seconds after since."""
        self.program.wait_text(text, timeout=at_most + 5)
        took = time.monotonic() - since
        self.assertLessEqual(took, at_most + SLACK, "%r took %.1f s" % (text, took))
        self.assertGreaterEqual(took, at_least, "%r came after only %.1f s" % (text, took))
        return took

    # -- Deadlines that hold whatever comes before them.
    def test_receiver_asks_again_after_a_bbs_text_and_silence(self):
        """A far end that missed the first NAK, prints its prompt and waits for the next one
        gets it after the wait for a block start and the second of quiet; its cancel then
        ends the receive at once."""
        peer = self.peer

        def bbs():
            peer.until({NAK})
            time.sleep(1)  # the receiver is well into its wait when the prompt comes
            peer.conn.sendall(b"Start your receiver now.\r\n")
            said = time.monotonic()
            peer.until({NAK})
            peer.times["next_nak"] = time.monotonic() - said
            peer.conn.sendall(bytes([CAN, CAN]))
            peer.times["cancelled"] = time.monotonic()

        self.dial()
        thread = self.run_peer(bbs)
        self.program.start_transfer("receive", "GOT.BIN")
        thread.join(START_WAIT + QUIET + WAIT)
        self.assertIsNone(peer.error)
        self.assertGreaterEqual(peer.times["next_nak"], START_WAIT - 0.5)
        self.assertLessEqual(peer.times["next_nak"], START_WAIT + QUIET + 1)
        self.message_within(CANCELLED, peer.times["cancelled"], 1)
        self.assertNotIn("Receive Complete", "\n".join(self.program.screen()))

    def test_receiver_keeps_its_deadlines_when_its_naks_come_back(self):
        """Half a block, then a far end that only echoes what it hears (a modem back in its
        command state does): the cut block fails, and every echoed NAK is line noise that
        the next wait for a block start outlasts; the NAK after it comes on time."""
        peer = self.peer

        def echoing():
            peer.until({NAK})
            peer.conn.sendall(block(1, os.urandom(128))[:60])
            peer.until({NAK})
            peer.conn.sendall(bytes([NAK]))  # the echo
            echoed = time.monotonic()
            peer.until({NAK})
            peer.times["next_nak"] = time.monotonic() - echoed

        self.dial()
        thread = self.run_peer(echoing)
        self.program.start_transfer("receive", "ECHO.BIN")
        thread.join(START_WAIT + QUIET + WAIT)
        self.assertIsNone(peer.error)
        self.assertGreaterEqual(peer.times["next_nak"], START_WAIT - 0.5)
        self.assertLessEqual(peer.times["next_nak"], START_WAIT + QUIET + 1)

    def test_sender_counts_stray_bytes_then_silent_waits(self):
        """Eight stray bytes while the sender waits for the first NAK count as eight failed
        waits; the three silent waits of six seconds after them end it."""
        self.dial()
        self.send_file()
        self.peer.conn.sendall(b"garbage\r")
        sent = time.monotonic()
        silent = REQUEST_WAITS - len(b"garbage\r")
        self.message_within(NOT_RESPONDING, sent, silent * REQUEST_WAIT + 0.5,
                            silent * REQUEST_WAIT - 0.5)

    # -- The call ends, or the far end cancels.
    def test_hang_up_mid_block_ends_the_receive_with_the_call(self):
        """The far end hangs up in the middle of block 2: the receive ends within two
        seconds, block 1 kept, and the modem's words after the hang-up change nothing."""
        one = os.urandom(128)
        peer = self.peer

        def sender():
            peer.until({NAK})
            peer.conn.sendall(block(1, one))
            peer.until({ACK})
            peer.conn.sendall(block(2, os.urandom(128))[:60])
            peer.conn.close()
            peer.conn = None
            peer.times["hung_up"] = time.monotonic()

        self.dial()
        thread = self.run_peer(sender)
        self.program.start_transfer("receive", "CUT.BIN")
        thread.join(WAIT)
        self.assertIsNone(peer.error)
        self.message_within(CALL_ENDED, peer.times["hung_up"], CALL_ENDED_SECONDS)
        with open(os.path.join(self.program.drive_a, "CUT.BIN"), "rb") as f:
            self.assertEqual(f.read(), one)

    def test_far_end_cancel_ends_the_send_at_once(self):
        peer = self.peer
        self.dial()
        self.send_file()
        peer.conn.sendall(bytes([NAK]))
        peer.until({SOH})
        self.read_frame()
        peer.conn.sendall(bytes([CAN, CAN]))
        self.message_within(CANCELLED, time.monotonic(), 1)

    # -- The abort key, mid-block and mid-drain.
    def test_abort_key_mid_block(self):
        """Half a block, then a live line that says nothing more: the key acts within a
        second, not after a second a missing byte."""
        peer = self.peer
        self.dial()
        self.program.start_transfer("receive", "HALF.BIN")
        peer.until({NAK})
        peer.conn.sendall(block(1, os.urandom(128))[:40])
        time.sleep(0.5)
        pressed = time.monotonic()
        self.program.key("C-c")
        self.message_within(ABORTED, pressed, ABORT_SECONDS)

    def test_abort_key_while_a_block_goes_out_on_a_slow_line(self):
        """At 300 bit/s a block takes four seconds to go out: the key acts within a second
        of it, in the middle of the block."""
        self.start_program(env={"VIRURI_PACE": "1"}, baud_rate="300")
        peer = self.peer
        self.dial()
        self.send_file()
        peer.conn.sendall(bytes([NAK]))
        peer.until({SOH})  # the block has begun to go out
        time.sleep(0.5)
        pressed = time.monotonic()
        self.program.key("C-c")
        self.message_within(ABORTED, pressed, ABORT_SECONDS)

    def test_nak_flood_gives_up_in_time_and_the_abort_key_acts_in_its_drain(self):
        """A receiver that answers the first block with a flood of NAKs: the sender gives up
        within the tries in under half a minute; a second run is stopped by the abort key in
        the middle of a drain."""
        peer = self.peer
        self.dial()
        self.send_file()
        peer.conn.sendall(bytes([NAK]))
        peer.until({SOH})
        self.flood(NAK)
        flooded = time.monotonic()
        self.message_within(NOT_RESPONDING, flooded, FLOOD_LIMIT)
        self.stop_flood.set()
        self.program.key("Enter")
        self.program.wait_text(CALL_MENU_LAST)

        self.stop_flood = threading.Event()
        time.sleep(0.3)
        self.send_file()
        self.flood(NAK)
        time.sleep(3)  # the first block has gone and its answer is being drained
        pressed = time.monotonic()
        self.program.key("C-c")
        self.message_within(ABORTED, pressed, ABORT_SECONDS)


if __name__ == "__main__":
    unittest.main()
