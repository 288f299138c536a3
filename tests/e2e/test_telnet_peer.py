"""The telnet host of the end-to-end tests, proven usable: negotiation by our codec's rules,
every byte value through `cat`, the call closed when the program ends, and an XMODEM upload
to lrzsz's rx through it."""

import os
import unittest

from telnet_peer import (DO, DONT, ECHO, IAC, READY_MARKER, WILL, WONT, TelnetClient,
                         TelnetPeer, require_telnetd, xmodem_receive, xmodem_send)

NAWS = 31


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


class TelnetPeerTest(unittest.TestCase):
    def setUp(self):
        require_telnetd(self)

    def connect(self, peer):
        client = TelnetClient(peer.port)
        self.addCleanup(client.close)
        client.wait_for(READY_MARKER)
        client.discard_through(READY_MARKER)
        return client

    def test_negotiation_follows_the_codec_rules(self):
        with TelnetPeer(["cat"]) as peer:
            client = self.connect(peer)
            # The host asks us to echo and to report the window size: both refused. Its WILL
            # ECHO and WILL SGA answer our own requests and get no reply.
            self.assertIn((DO, ECHO), client.requests_seen)
            self.assertIn((DO, NAWS), client.requests_seen)
            self.assertEqual(bytes(client.answers_sent), bytes([IAC, WONT, ECHO, IAC, WONT, NAWS]))
            self.assertTrue(client.remote_echo())
            self.assertNotIn(bytes([IAC, DONT]), bytes(client.answers_sent))
            self.assertNotIn(bytes([IAC, WILL]), bytes(client.answers_sent))

    def test_every_byte_value_comes_back_through_cat(self):
        data = bytes(range(256)) + b"\r\n\r\x00\xff\xff\r" + bytes(range(255, -1, -1))
        with TelnetPeer(["cat"]) as peer:
            client = self.connect(peer)
            client.send(data)
            self.assertEqual(client.take(len(data)), data)
            client.send(data)
            self.assertEqual(client.take(len(data)), data)

    def test_the_connection_closes_when_the_program_ends(self):
        with TelnetPeer(["sh", "-c", "printf done"]) as peer:
            client = self.connect(peer)
            client.wait_for(b"done")
            self.assertTrue(client.wait_closed(timeout=5), "telnetd kept the call after exit")

    def test_xmodem_upload_to_rx_arrives_whole(self):
        payload = bytes(range(256)) * 2
        with TelnetPeer(xmodem_receive("got.bin")) as peer:
            client = self.connect(peer)
            start = client.take(1, timeout=15)
            self.assertIn(start, (b"C", b"\x15"), "rx did not ask for the first block")
            crc_mode = start == b"C"
            for number, offset in enumerate(range(0, len(payload), 128), start=1):
                block = payload[offset:offset + 128]
                check = (crc16(block).to_bytes(2, "big") if crc_mode
                         else bytes([sum(block) & 0xFF]))
                client.send(bytes([1, number & 0xFF, 0xFF - (number & 0xFF)]) + block + check)
                self.assertEqual(client.take(1, timeout=10), b"\x06", "block %d" % number)
            client.send(b"\x04")
            self.assertEqual(client.take(1, timeout=10), b"\x06", "EOT")
            with open(os.path.join(peer.cwd, "got.bin"), "rb") as f:
                self.assertEqual(f.read(), payload)

    def test_xmodem_download_from_sx_arrives_whole(self):
        payload = bytes(range(256)) + (b"\r\x00\xff\r\n\x00" * 43)[:256]  # CR NUL as data
        with TelnetPeer(xmodem_send("file.bin")) as peer:
            with open(os.path.join(peer.cwd, "file.bin"), "wb") as f:
                f.write(payload)
            client = self.connect(peer)
            client.send(b"\x15")  # checksum mode
            got = b""
            for number in range(1, len(payload) // 128 + 1):
                block = client.take(132, timeout=15)
                self.assertEqual(block[:3], bytes([1, number, 0xFF - number]))
                self.assertEqual(block[131], sum(block[3:131]) & 0xFF)
                got += block[3:131]
                client.send(b"\x06")
            self.assertEqual(client.take(1, timeout=10), b"\x04")
            client.send(b"\x06")
            self.assertEqual(got, payload)


if __name__ == "__main__":
    unittest.main()
