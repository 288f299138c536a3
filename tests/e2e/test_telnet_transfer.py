"""XMODEM through a real telnet host: the program's virtual modem dials busybox's telnetd, which
runs lrzsz's rx or sx on its pseudo-terminal, and a file holding every byte value crosses the
telnet protocol both ways unchanged (IAC, CR NUL, NUL at the end of a write...). One call is
dialled as "telnet:127.0.0.1:PORT", the other as a telephone number from the phonebook."""

import os
import shutil
import tempfile
import unittest

from harness import Program, free_port, settings_record, wait_until
from telnet_peer import TelnetPeer, require_telnetd, xmodem_receive, xmodem_send

TRANSFER_SECONDS = 120

# Every byte value, then the sequences a telnet path is most likely to damage; 9 whole blocks,
# so that neither side's padding enters the comparison.
DATA = (bytes(range(256)) + bytes(range(255, -1, -1))) * 2 + \
    b"\r\x00\xff\r\n\x00\xff\xff\r\r\x00\x00\xff\xfd\x01\x00" * 8
assert len(DATA) % 128 == 0


@unittest.skipUnless(shutil.which("rx") and shutil.which("sx"), "needs lrzsz")
class TransferThroughATelnetHost(unittest.TestCase):
    def setUp(self):
        require_telnetd(self)

    def make_dir(self, name):
        path = tempfile.mkdtemp(prefix="viruri-e2e-telnet-%s-" % name)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def host(self, command, cwd):
        peer = TelnetPeer(command, cwd=cwd, ready_marker=False)
        peer.start()
        self.addCleanup(peer.stop)
        return peer

    def dial(self, name, phone_number, env=None):
        """The program started with `phone_number` in its settings, dialled into the call menu."""
        environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
        environment.update(env or {})
        program = Program(name, env=environment)
        self.addCleanup(program.stop)
        program.write_settings(settings_record(local_echo="N", phone_number=phone_number))
        program.start_at_menu()
        program.dial()
        return program

    @staticmethod
    def wait_for_file(path, size, timeout=15):
        """The content of `path` once it has `size` bytes (the host's program writes it last)."""
        def content():
            try:
                with open(path, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        wait_until(lambda: len(content() or b"") >= size, timeout, fail=False)
        return content()

    def test_send_to_rx_on_a_host_dialled_as_telnet(self):
        work = self.make_dir("rx")
        peer = self.host(xmodem_receive("got.bin"), work)
        program = self.dial("tn-send", "telnet:" + peer.address)
        with open(os.path.join(program.drive_a, "SOURCE.BIN"), "wb") as f:
            f.write(DATA)
        program.start_transfer("send", "SOURCE.BIN")
        rows = program.wait_for(lambda rows: "Send Complete." in rows[22] or
                                "Not Responding" in rows[22] or "Aborted" in rows[22],
                                TRANSFER_SECONDS, "the end of the send")
        self.assertIn("Send Complete.", rows[22])
        got = self.wait_for_file(os.path.join(work, "got.bin"), len(DATA))
        self.assertEqual(got, DATA)

    def test_receive_from_sx_on_a_host_dialled_by_its_phonebook_number(self):
        work = self.make_dir("sx")
        with open(os.path.join(work, "file.bin"), "wb") as f:
            f.write(DATA)
        peer = self.host(xmodem_send("file.bin"), work)
        book = os.path.join(work, "phonebook")
        with open(book, "w") as f:
            f.write("# the hosts of this test\n\n555-0100 127.0.0.1:1\nnot a line at all\n"
                    "(555) 012-3 telnet:%s   # the telnet host\n" % peer.address)
        program = self.dial("tn-recv", "555-0123", env={"VIRURI_PHONEBOOK": book})
        program.start_transfer("receive", "GOT.BIN")
        rows = program.wait_for(lambda rows: "Receive Complete." in rows[22] or
                                "Aborted" in rows[22] or "Errors" in rows[22],
                                TRANSFER_SECONDS, "the end of the receive")
        self.assertIn("Receive Complete.  %d Blocks Received." % (len(DATA) // 128), rows[22])
        with open(os.path.join(program.drive_a, "GOT.BIN"), "rb") as f:
            self.assertEqual(f.read(), DATA)


if __name__ == "__main__":
    unittest.main()
