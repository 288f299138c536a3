"""The host a test's program calls over its virtual modem: a listening socket, one call,
every byte the program sends kept until a test takes it. Every wait is bounded."""

import socket

from harness import CONNECT_SECONDS, free_port, wait_until

SHOWN_SECONDS = 10
SEND_SECONDS = 60
LOOK_SECONDS = 0.05  # one look at the socket for what the program sent


class CalledHost:
    def __init__(self):
        self.port = free_port()
        self.listener = socket.create_server(("127.0.0.1", self.port))
        self.listener.settimeout(CONNECT_SECONDS)
        self.conn = None
        self.got = b""   # received from the program and not yet taken
        self.sent = b""  # everything sent to the program

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(LOOK_SECONDS)

    def send(self, data):
        """Sends all of `data`, waiting as long as the program takes to read it (bounded)."""
        self.conn.settimeout(SEND_SECONDS)
        try:
            self.conn.sendall(data)
            self.sent += data
        finally:
            self.conn.settimeout(LOOK_SECONDS)

    def read(self):
        """One look for more from the program; everything received and not yet taken."""
        try:
            self.got += self.conn.recv(65536)
        except socket.timeout:
            pass
        return self.got

    def wait_for(self, wanted, timeout=SHOWN_SECONDS):
        """Everything received once it holds `wanted`; the kept bytes start afresh after it."""
        wait_until(lambda: wanted in self.read(), timeout,
                   "%r from the program, got %r" % (wanted, self.got[-60:]))
        at = self.got.index(wanted) + len(wanted)
        before, self.got = self.got[:at], self.got[at:]
        return before

    def received_for(self, seconds):
        """Everything the program sends within `seconds` (a bounded look, for a flood)."""
        wait_until(lambda: self.read() and False, seconds, "", fail=False)
        data, self.got = self.got, b""
        return data

    def take_reports(self, count, timeout=SHOWN_SECONDS):
        """The next `count` cursor reports (ESC [ row ; col R) the program sends."""
        wait_until(lambda: self.read().count(b"R") >= count, timeout,
                   "%d cursor reports, got %r" % (count, self.got[-40:]))
        reports = self.got.split(b"R")
        self.got = b"R".join(reports[count:])
        return [r + b"R" for r in reports[:count]]

    def close(self):
        for s in (self.conn, self.listener):
            if s is not None:
                s.close()
