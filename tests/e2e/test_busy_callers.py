"""Callers all at once while the program waits for a call: one of them rings (and is
answered), every other hears BUSY and is let go within a second or two, none left connected
on its side."""

import errno
import os
import signal
import socket
import time
import unittest

from harness import Program, free_port, wait_until

CALLERS = 500
LET_GO_SECONDS = 2


class ManyCallers(unittest.TestCase):
    def test_all_but_one_hear_busy_and_are_closed(self):
        port = free_port()
        program = Program("busy", env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        self.addCleanup(program.stop)
        program.start_at_menu()
        program.choose("2")  # Answer
        program.wait_text("Waiting for modem to answer phone....")
        wait_until(lambda: _listening(port), 10, "the modem to listen")

        # They arrive while the program is stopped, so that all of them are in the queue at once.
        pid = program.pane.pid()
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(_continue, pid)
        callers = []
        for _ in range(CALLERS):
            s = socket.socket()
            self.addCleanup(s.close)
            s.setblocking(False)
            code = s.connect_ex(("127.0.0.1", port))
            self.assertIn(code, (0, errno.EINPROGRESS))
            callers.append([s, b"", False])
        os.kill(pid, signal.SIGCONT)
        started = time.monotonic()

        def still_open():
            count = 0
            for c in callers:
                if c[2]:
                    continue
                try:
                    data = c[0].recv(64)
                    if data:
                        c[1] += data
                    else:
                        c[2] = True
                except BlockingIOError:
                    pass
                except OSError:
                    c[2] = True
                count += not c[2]
            return count
        wait_until(lambda: still_open() <= 1, LET_GO_SECONDS, "all but one caller let go",
                   poll=0.05, fail=False)
        left = still_open()
        took = time.monotonic() - started
        self.assertLessEqual(left, 1, "%d callers still open after %.1f s, heard %r; %s" % (
            left, took, [c[1] for c in callers if not c[2]], "\n".join(program.screen())))
        busy = sum(1 for c in callers if c[2] and c[1] == b"BUSY\r\n")
        self.assertEqual(busy, CALLERS - 1)


def _continue(pid):
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass


def _listening(port):
    with socket.socket() as probe:
        probe.settimeout(1)
        if probe.connect_ex(("127.0.0.1", port)) != 0:
            return False
    return True


if __name__ == "__main__":
    unittest.main()
