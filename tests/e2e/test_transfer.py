"""File transfer against peers nobody here wrote: lrzsz's sx and rx, run by socat as a TCP
listener that the program dials through its virtual modem, or on the far end of a pty pair
standing in for a serial cable; and two instances of the program sending to each other.

A received file is the sent file followed only by padding to a whole number of 128-byte
blocks: sx pads with 0x1A, our sender with 0x00."""

import os
import random
import shutil
import subprocess
import unittest

from harness import (CALL_MENU_LAST, CONNECT_SECONDS, Program, free_port, settings_record,
                     wait_for_port, wait_until)

TRANSFER_SECONDS = 120
SOCAT = shutil.which("socat")
SX = shutil.which("sx")
RX = shutil.which("rx")


def test_data(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def padded_copy(received, sent, pad):
    """True when received is sent followed only by pad bytes up to a multiple of 128."""
    if len(received) % 128 or not received.startswith(sent):
        return False
    tail = received[len(sent):]
    return len(tail) < 128 and tail == bytes([pad]) * len(tail)


class Peer:
    """A process of the test (socat, an lrzsz program), ended at cleanup. With line, the
    program's standard input and output are that device; its messages go to a log."""

    def __init__(self, argv, cwd, line=None):
        self.log = open(os.path.join(cwd, "peer-%s.log" % os.path.basename(argv[0])), "ab")
        if line is None:
            self.process = subprocess.Popen(argv, cwd=cwd, stdout=self.log,
                                            stderr=subprocess.STDOUT)
        else:
            with open(line, "r+b", buffering=0) as device:
                self.process = subprocess.Popen(argv, cwd=cwd, stdin=device, stdout=device,
                                                stderr=self.log)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.log.close()

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)



@unittest.skipUnless(SOCAT and SX and RX, "needs socat and lrzsz")
class TransferWithLrzsz(unittest.TestCase):
    def start_program(self, name, env=None, settings=None):
        program = Program(name, env=env)
        self.addCleanup(program.stop)
        if settings is not None:
            program.write_settings(settings)
        program.start_at_menu()
        return program

    def peer(self, argv, cwd, line=None):
        peer = Peer(argv, cwd, line)
        self.addCleanup(peer.stop)
        return peer

    def dial_listener(self, name, peer_command, cwd):
        """A socat listener running peer_command, and the program dialling it."""
        port = free_port()
        self.peer([SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                   "EXEC:%s" % peer_command], cwd)
        wait_for_port(port)
        program = self.start_program(name, env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                                     settings=settings_record(local_echo="N",
                                                              phone_number="127.0.0.1:%d" % port))
        program.dial()
        return program

    @staticmethod
    def receive(program, name):
        program.start_transfer("receive", name)

    @staticmethod
    def send(program, name):
        program.start_transfer("send", name)

    def test_receive_from_sx_through_the_modem(self):
        data = test_data(40000 + 77, 1)
        work = self.make_dir("sx")
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(data)
        program = self.dial_listener("rx-modem", "%s -vv source.bin" % SX, work)
        self.receive(program, "GOT.BIN")
        rows = program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
        self.assertIn("Receive Complete.  %d Blocks Received." % ((len(data) + 127) // 128),
                      rows[22])
        with open(os.path.join(program.drive_a, "GOT.BIN"), "rb") as f:
            self.assertTrue(padded_copy(f.read(), data, 0x1A))

    def test_send_to_rx_through_the_modem(self):
        data = test_data(30000 + 5, 2)
        work = self.make_dir("rx")
        program = self.dial_listener("sx-modem", "%s -b -vv target.bin" % RX, work)
        with open(os.path.join(program.drive_a, "SOURCE.BIN"), "wb") as f:
            f.write(data)
        self.send(program, "SOURCE.BIN")
        program.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
        with open(os.path.join(work, "target.bin"), "rb") as f:
            self.assertTrue(padded_copy(f.read(), data, 0x00))

    def pty_pair(self):
        """Two linked ptys: the program's port and the peer's end of the 'cable'."""
        work = self.make_dir("pty")
        ours, theirs = os.path.join(work, "ours"), os.path.join(work, "theirs")
        self.peer([SOCAT, "PTY,raw,echo=0,link=%s" % ours, "PTY,raw,echo=0,link=%s" % theirs],
                  work)
        wait_until(lambda: os.path.exists(ours) and os.path.exists(theirs), 10, "socat's ptys")
        return work, os.path.realpath(ours), os.path.realpath(theirs)

    def test_receive_from_sx_over_a_serial_cable(self):
        data = test_data(20000 + 3, 3)
        work, ours, theirs = self.pty_pair()
        with open(os.path.join(work, "source.bin"), "wb") as f:
            f.write(data)
        program = self.start_program("rx-pty", env={"VIRURI_COM1": ours})
        program.choose("4")  # Continue Call: no modem on a cable
        program.wait_text(CALL_MENU_LAST)
        self.receive(program, "GOT.BIN")
        program.wait_text("Receiving...")
        self.peer([SX, "-vv", "source.bin"], work, line=theirs)
        program.wait_text("Receive Complete.", timeout=TRANSFER_SECONDS)
        with open(os.path.join(program.drive_a, "GOT.BIN"), "rb") as f:
            self.assertTrue(padded_copy(f.read(), data, 0x1A))

    def test_send_to_rx_over_a_serial_cable(self):
        # rx left on a pty flushes its output as it ends and so often drops its last ACK;
        # behind socat on the far end of the cable it speaks through pipes, as it does on a
        # modem line. The file is what counts; the sender may still end with message 14.
        data = test_data(10000 + 9, 4)
        work, ours, theirs = self.pty_pair()
        program = self.start_program("sx-pty", env={"VIRURI_COM1": ours})
        with open(os.path.join(program.drive_a, "SOURCE.BIN"), "wb") as f:
            f.write(data)
        program.choose("4")
        program.wait_text(CALL_MENU_LAST)
        peer = self.peer([SOCAT, "FILE:%s,raw,echo=0" % theirs,
                          "EXEC:%s -b -vv target.bin" % RX], work)
        self.send(program, "SOURCE.BIN")
        peer.wait(timeout=TRANSFER_SECONDS)
        with open(os.path.join(work, "target.bin"), "rb") as f:
            self.assertTrue(padded_copy(f.read(), data, 0x00))
        # Eleven unanswered EOTs take 110 s at most.
        program.wait_for(lambda rows: "Send Complete." in rows[22] or
                         "Remote System Not Responding on Completion." in rows[22],
                         TRANSFER_SECONDS, "the end of the send")

    def make_dir(self, name):
        import tempfile
        path = tempfile.mkdtemp(prefix="viruri-e2e-transfer-%s-" % name)
        self.addCleanup(shutil.rmtree, path, True)
        return path


class TransferBetweenTwoPrograms(unittest.TestCase):
    """One instance answers, the other dials it; each sends a file to the other."""

    def test_files_both_ways(self):
        port = free_port()
        answerer = Program("t-answer", env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        dialler = Program("t-dial", env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
        dialler.write_settings(settings_record(local_echo="N",
                                               phone_number="127.0.0.1:%d" % port))
        self.addCleanup(answerer.stop)
        self.addCleanup(dialler.stop)
        for program in (answerer, dialler):
            program.start_at_menu()
        answerer.choose("2")
        answerer.wait_text("Waiting for modem to answer phone....")
        dialler.choose("1")
        for program in (answerer, dialler):
            program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)

        for sender, receiver, size, seed in ((dialler, answerer, 50000 + 1, 5),
                                             (answerer, dialler, 128 * 40, 6)):
            data = test_data(size, seed)
            with open(os.path.join(sender.drive_a, "OUT.DAT"), "wb") as f:
                f.write(data)
            TransferWithLrzsz.receive(receiver, "IN")
            receiver.wait_text("Receiving...")
            TransferWithLrzsz.send(sender, "OUT.DAT")
            sender.wait_text("Send Complete.", timeout=TRANSFER_SECONDS)
            receiver.wait_text("Receive Complete.  %d Blocks Received." % ((size + 127) // 128),
                               timeout=TRANSFER_SECONDS)
            with open(os.path.join(receiver.drive_a, "IN.vrd"), "rb") as f:
                self.assertTrue(padded_copy(f.read(), data, 0x00))
            for program in (sender, receiver):
                program.key("Enter")
                program.wait_text(CALL_MENU_LAST)


if __name__ == "__main__":
    unittest.main()
