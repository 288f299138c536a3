"""The second of quiet after a bad answer or a repeated block, on the real program over TCP: a
burst already waiting is discarded at once, so the answer comes about a second after the
burst's last byte, well within the far end's own wait, and the exchange goes on.

The far end is a scripted XMODEM peer on a loopback socket that the program dials."""

import os
import socket
import threading
import time
import unittest

from harness import Program, free_port, settings_record

SOH, EOT, ACK, NAK = 0x01, 0x04, 0x06, 0x15
WAIT = 20  # seconds for any one step of the peer


def block(number, data):
    data = data.ljust(128, b"\x1a")
    return bytes([SOH, number & 0xFF, 255 - (number & 0xFF)]) + data + bytes([sum(data) & 0xFF])


class Peer:
    """One call accepted on a loopback port; reads with a bound on every wait."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.error = None
        self.times = {}

    def accept(self):
        self.listener.settimeout(60)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(WAIT)

    def byte(self):
        data = self.conn.recv(1)
        if not data:
            raise EOFError("the program hung up")
        return data[0]

    def until(self, wanted):
        while True:
            b = self.byte()
            if b in wanted:
                return b

    def close(self):
        for s in (self.conn, self.listener):
            if s is not None:
                s.close()


class LineDrain(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.program = Program("drain", env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
        self.program.write_settings(settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % self.peer.port))
        self.program.start()
        self.program.wait_text("Release 2.1")
        self.program.key("Enter")
        self.program.wait_text("MAIN MENU")

    def tearDown(self):
        self.program.stop()
        self.peer.close()

    def dial(self):
        accepting = threading.Thread(target=self.peer.accept)
        accepting.start()
        self.program.dial()
        accepting.join(60)
        self.assertIsNotNone(self.peer.conn)

    def run_peer(self, script):
        def run():
            try:
                script()
            except Exception as e:  # noqa: BLE001 - reported by the test
                self.peer.error = e
        thread = threading.Thread(target=run)
        thread.start()
        return thread

    def test_repeated_block_with_a_burst_behind_is_answered_a_second_later(self):
        one, two = os.urandom(128), os.urandom(128)
        peer = self.peer

        def sender():
            peer.until({NAK})
            peer.conn.sendall(block(1, one))
            peer.until({ACK})
            peer.conn.sendall(block(1, one) + b"z" * 500)  # the repeat and a burst, at once
            burst_at = time.monotonic()
            answer = peer.byte()
            peer.times["answer"] = time.monotonic() - burst_at
            if answer != ACK:
                raise AssertionError("the repeat was answered with %r" % answer)
            peer.conn.sendall(block(2, two))
            peer.until({ACK})
            peer.conn.sendall(bytes([EOT]))
            peer.until({ACK})

        self.dial()
        thread = self.run_peer(sender)
        self.program.start_transfer("receive", "GOT.BIN")
        self.program.wait_text("Receive Complete.", timeout=60)
        thread.join(WAIT)
        self.assertIsNone(peer.error)
        self.assertGreaterEqual(peer.times["answer"], 0.9)
        self.assertLessEqual(peer.times["answer"], 1.5)
        with open(os.path.join(self.program.drive_a, "GOT.BIN"), "rb") as f:
            self.assertEqual(f.read(), one + two)

    def test_sender_given_a_long_wrong_answer_resends_a_second_later(self):
        data = os.urandom(200)
        with open(os.path.join(self.program.drive_a, "SRC.BIN"), "wb") as f:
            f.write(data)
        peer = self.peer
        received = []

        def receiver():
            peer.conn.sendall(bytes([NAK]))
            first = peer.until({SOH})
            frame = bytes([first]) + self.read_frame_rest()
            peer.conn.sendall(b"q" * 300)  # an answer that is not an ACK
            wrong_at = time.monotonic()
            peer.until({SOH})
            peer.times["resend"] = time.monotonic() - wrong_at
            frame = bytes([SOH]) + self.read_frame_rest()
            received.append(frame[3:131])
            peer.conn.sendall(bytes([ACK]))
            first = peer.until({SOH})
            received.append((bytes([first]) + self.read_frame_rest())[3:131])
            peer.conn.sendall(bytes([ACK]))
            peer.until({EOT})
            peer.conn.sendall(bytes([ACK]))

        self.dial()
        self.program.start_transfer("send", "SRC.BIN")
        self.program.wait_text("Sending...")
        thread = self.run_peer(receiver)
        self.program.wait_text("Send Complete.", timeout=60)
        thread.join(WAIT)
        self.assertIsNone(peer.error)
        self.assertGreaterEqual(peer.times["resend"], 0.9)
        self.assertLessEqual(peer.times["resend"], 1.5)
        self.assertEqual(b"".join(received), data + b"\0" * (256 - len(data)))

    def read_frame_rest(self):
        rest = b""
        while len(rest) < 131:
            chunk = self.peer.conn.recv(131 - len(rest))
            if not chunk:
                raise EOFError("the program hung up")
            rest += chunk
        return rest


if __name__ == "__main__":
    unittest.main()
