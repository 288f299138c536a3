"""Hostile files, limits and lines: a FIFO in a drive directory is refused with the file
library's report and never blocks; a file-size limit, a full disk and a read-only mount never
leave a damaged settings file; SIGTERM in a blocking wait and a terminal that goes away with
SIGHUP blocked end the program in order with the terminal's modes restored; a BEL flood leaves
the keyboard answering; a far end that floods blocks while a receive fails on a full disk gets
no block acknowledged that is not in the file, and memory and keys stay as they were; a caller
that hangs up behind unread data frees the answer line."""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (CALL_MENU_LAST, base_env, dial, free_port, resident_kib, settings_record,
                     Tmux, viruri_bin, wait_for_port, wait_until)

SETTINGS_TITLE = "VIEW/CHANGE COMMUNICATIONS SETTINGS"
WRITE_PROTECTED = "Write-protected diskette while writing on drive A.  Abort or Retry? "
SOCAT = shutil.which("socat")
SX = shutil.which("sx")
PRLIMIT = shutil.which("prlimit")

# Starts the program with its terminal modes recorded before it, and SIGHUP blocked when asked.
WRAPPER = ("import os, signal, subprocess, sys\n"
           "subprocess.run('stty -g > before', shell=True)\n"
           "if sys.argv[1] == 'block': signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})\n"
           "os.execv(sys.argv[2], sys.argv[2:])\n")


def connect_or_none(port):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class XmodemFlood:
    """A far end that answers one call and, from the receiver's first NAK on, sends checksum
    blocks of `total` bytes of random data back to back, never waiting for an ACK; it keeps
    everything the program sends it and stops when the program hangs up or the test ends."""

    SOH, ACK, NAK = 0x01, 0x06, 0x15

    def __init__(self, total):
        self.data = os.urandom(total)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sent = 0  # bytes of blocks on the line
        self.heard = bytearray()
        self.stop = threading.Event()
        self.hung_up = threading.Event()
        self.worker = threading.Thread(target=self.serve, daemon=True)
        self.worker.start()

    def close(self):
        self.stop.set()
        self.worker.join(10)
        self.listener.close()

    def blocks(self, first, count):
        out = bytearray()
        for n in range(first, min(first + count, len(self.data) // 128)):
            data = self.data[n * 128:(n + 1) * 128]
            number = (n + 1) & 0xFF
            out += bytes([self.SOH, number, 255 - number]) + data + bytes([sum(data) & 0xFF])
        return bytes(out)

    def acks(self):
        return bytes(self.heard).count(self.ACK)

    def serve(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
                break
            except socket.timeout:
                continue
        else:
            return
        with conn:
            conn.setblocking(False)
            pending, next_block = b"", 0
            while not self.stop.is_set():
                flooding = self.NAK in self.heard
                if flooding and not pending:
                    pending = self.blocks(next_block, 32)
                    next_block += 32
                readable, writable, _ = select.select([conn], [conn] if pending else [], [],
                                                      0.05)
                try:
                    if readable:
                        got = conn.recv(65536)
                        if not got:
                            break
                        self.heard += got
                    if writable:
                        put = conn.send(pending)
                        pending = pending[put:]
                        self.sent += put
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    break
        self.hung_up.set()


class Hostile(unittest.TestCase):
    def start(self, settings=None, env=None, prefix=(), block_hangup=False, drive_a=None,
              size=(80, 25)):
        self.t = Tmux("hostile", width=size[0], height=size[1])
        self.addCleanup(self.t.kill)
        self.drive_a = drive_a or self.t.path("a", "")
        if settings is not None:
            with open(os.path.join(self.drive_a, "vrdset.dat"), "wb") as f:
                f.write(settings)
        environment = base_env()
        environment["VIRURI_DRIVE_A"] = self.drive_a
        environment["VIRURI_LISTEN"] = "127.0.0.1:%d" % free_port()
        environment.update(env or {})
        argv = [sys.executable, "-c", WRAPPER, "block" if block_hangup else "-"]
        argv += list(prefix) + [viruri_bin()]
        if prefix:
            argv[4] = shutil.which(prefix[0])
        self.t.run(argv, env=environment, after="stty -g > after")

    def to_main_menu(self, report=None):
        self.t.wait_for("Release 2.1")
        self.t.send_keys("Enter")
        if report is not None:
            self.t.wait_for(lambda rows: rows[22].startswith(report))
            self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")

    def modes(self, name):
        with open(self.t.path(name)) as f:
            return f.read().strip()

    def expect_orderly_end(self, timeout=3):
        self.assertEqual(self.t.wait_exit(timeout), 0)
        wait_until(lambda: os.path.exists(self.t.path("after")), 5, "the modes after the end")
        time.sleep(0.1)
        self.assertEqual(self.modes("after"), self.modes("before"))

    def settings_screen_f1(self):
        self.t.choose("5")
        self.t.wait_for(SETTINGS_TITLE)
        self.t.send_keys("F1")

    # -- Names that are no files -------------------------------------------------------------

    def test_send_and_receive_refuse_a_fifo_and_stay_usable(self):
        self.start()
        os.mkfifo(os.path.join(self.drive_a, "pipe.dat"))
        self.to_main_menu()
        self.t.choose("4")  # Continue Call: the call menu without a call
        for digit, title in (("2", "SEND FILE"), ("3", "RECEIVE FILE")):
            self.t.wait_for(CALL_MENU_LAST)
            self.t.choose(digit)
            self.t.wait_for(title)
            self.t.send_keys("Enter")
            self.t.type("pipe.dat")
            self.t.send_keys("F1")
            rows = self.t.wait_for(lambda rows: rows[22].startswith("Error: "), 5)
            self.assertEqual(rows[22], "Error: Not a regular file, file: A:pipe.dat (uopen)"
                                       " Press <Enter>")
            self.t.send_keys("Enter")
            self.t.wait_for(lambda rows: rows[22] == "")
            self.t.send_keys("F2")  # the screen still answers
        self.t.wait_for(CALL_MENU_LAST)
        self.t.choose("0")
        self.t.wait_for("MAIN MENU")
        self.t.choose("0")
        self.expect_orderly_end()

    def test_a_fifo_settings_file_gives_the_report_and_the_built_in_settings(self):
        self.start()
        os.mkfifo(os.path.join(self.drive_a, "vrdset.dat"))
        self.to_main_menu("Error: Not a regular file, file: A:vrdset.dat (uopen)")
        self.t.choose("5")
        self.t.wait_for("Hayes Smartmodem")
        self.t.send_keys("F2")
        self.t.wait_for("MAIN MENU")
        self.t.signal(signal.SIGTERM)
        self.expect_orderly_end()

    def test_sigterm_at_the_report_ends_in_order(self):
        self.start()
        os.mkfifo(os.path.join(self.drive_a, "vrdset.dat"))
        self.t.wait_for("Release 2.1")
        self.t.send_keys("Enter")
        self.t.wait_for(lambda rows: rows[22].startswith("Error: Not a regular file"))
        self.t.signal(signal.SIGTERM)
        self.expect_orderly_end()

    def test_sigterm_while_the_shell_blocks_ends_within_a_second(self):
        # The shell's program ignores the hang-up the program gives it, so only the bound on
        # the orderly end can end the wait.
        shell = self.t_path_script = os.path.join("/tmp", "viruri-stubborn-%d.sh" % os.getpid())
        pid_file = shell + ".pid"
        with open(shell, "w") as f:
            f.write("#!/bin/sh\necho $$ > %s\ntrap '' HUP TERM\necho STUBBORN\n"
                    "while :; do sleep 1; done\n" % pid_file)
        os.chmod(shell, 0o755)
        self.addCleanup(os.remove, shell)
        self.addCleanup(self.kill_stubborn_shell, pid_file)
        self.start(env={"COMSPEC": shell})
        self.to_main_menu()
        self.t.send_keys("C-]")
        self.t.wait_for("STUBBORN")
        started = time.monotonic()
        self.t.signal(signal.SIGTERM)
        self.expect_orderly_end(timeout=3)
        self.assertLess(time.monotonic() - started, 2.0)

    @staticmethod
    def kill_stubborn_shell(pid_file):
        """The shell outlives the program by design; it goes with the test."""
        try:
            with open(pid_file) as f:
                os.kill(int(f.read()), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        finally:
            if os.path.exists(pid_file):
                os.remove(pid_file)

    # -- Limits and file systems -------------------------------------------------------------

    @unittest.skipUnless(PRLIMIT, "needs prlimit")
    def test_file_size_limit_reports_and_keeps_the_previous_file(self):
        previous = settings_record(phone_number="5550100")
        self.start(settings=previous, prefix=("prlimit", "--fsize=100"))
        self.to_main_menu()
        self.settings_screen_f1()
        rows = self.t.wait_for(lambda rows: rows[22].startswith("Error: "), 5)
        self.assertEqual(rows[22], "Error: File too large, file: A:vrdset.dat (uwrite)"
                                   " Press <Enter>")
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")
        with open(os.path.join(self.drive_a, "vrdset.dat"), "rb") as f:
            self.assertEqual(f.read(), previous)
        self.t.choose("0")
        self.expect_orderly_end()

    def mount(self, *args):
        target = args[-1]
        result = subprocess.run(["mount"] + list(args), capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest("mounting is not permitted here: %s" % result.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", target], capture_output=True)

    def small_disk(self):
        """A 64 KiB file system of the test's own, mounted on a fresh directory."""
        tmp = tempfile.mkdtemp(prefix="viruri-full-")
        self.addCleanup(shutil.rmtree, tmp, True)
        self.mount("-t", "tmpfs", "-o", "size=64k", "tmpfs", tmp)
        return tmp

    @staticmethod
    def fill(disk, leave=0):
        """Fills the disk with a file of its own, then gives `leave` bytes of it back."""
        path = os.path.join(disk, "filler")
        filler = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(filler, b"x" * 1024) > 0:
                pass
        except OSError:
            pass
        os.close(filler)
        os.truncate(path, max(0, os.path.getsize(path) - leave))

    def test_a_full_disk_leaves_no_settings_file(self):
        tmp = self.small_disk()
        self.fill(tmp)
        self.start(drive_a=tmp + "/")
        self.to_main_menu()
        self.settings_screen_f1()
        rows = self.t.wait_for(lambda rows: rows[22].startswith("Error: "), 5)
        self.assertEqual(rows[22], "Error: No space left on device, file: A:vrdset.dat"
                                   " (uwrite) Press <Enter>")
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")
        self.assertFalse(os.path.exists(os.path.join(tmp, "vrdset.dat")))
        self.t.choose("0")
        self.expect_orderly_end()

    def test_a_flood_while_a_receive_fails_on_a_full_disk_keeps_file_memory_and_keys(self):
        flood = XmodemFlood(4 << 20)
        self.addCleanup(flood.close)
        disk = self.small_disk()
        with open(os.path.join(disk, "vrdset.dat"), "wb") as f:
            f.write(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % flood.port))
        self.fill(disk, leave=8 << 10)
        self.start(drive_a=disk + "/")
        self.to_main_menu()
        dial(self.t, 15)
        self.t.choose("3")
        self.t.wait_for("RECEIVE FILE")
        self.t.send_keys("Enter")
        self.t.type("GOT.BIN")
        before = resident_kib(self.t.pid())
        self.t.send_keys("F1")
        failed = "Transfer failed.  Press <Enter>"
        self.t.wait_for(failed, 15)
        # The flood goes on into the program's line until the line holds no more.
        wait_until(lambda: flood.sent >= 256 << 10, 15, "256 KiB of blocks on the line")
        grown = resident_kib(self.t.pid()) - before
        self.assertLess(grown, 2048, "memory grew with the flood")

        # The file holds the blocks acknowledged, in order, and after them at most the start
        # of the block that did not fit; the far end heard the first NAK and those ACKs only.
        with open(os.path.join(disk, "GOT.BIN"), "rb") as f:
            got = f.read()
        blocks = len(got) // 128
        self.assertGreater(blocks, 0)
        self.assertEqual(got, flood.data[:len(got)])
        self.assertEqual(os.statvfs(disk).f_bavail, 0, "the disk was not full")
        conversation = bytes([flood.NAK]) + bytes([flood.ACK]) * blocks
        wait_until(lambda: bytes(flood.heard) == conversation, 5,
                   "the NAK and %d ACKs, heard %r" % (blocks, bytes(flood.heard)[-8:]))

        self.t.send_keys("Enter")
        self.t.wait_for(lambda rows: CALL_MENU_LAST in "\n".join(rows) and
                        failed not in "\n".join(rows), 5)
        self.t.choose("0")
        self.t.wait_for("MAIN MENU")
        self.assertEqual(bytes(flood.heard), conversation)
        self.t.choose("3")  # Hang up, with the flood still waiting on the line
        wait_until(flood.hung_up.is_set, 15, "the far end to see the hang-up")
        self.t.wait_for(lambda rows: "MAIN MENU" in "\n".join(rows) and
                        "Hanging up" not in "\n".join(rows), 15)
        self.t.choose("0")
        self.expect_orderly_end()

    def test_a_read_only_mount_starts_with_its_settings_and_asks_on_saving(self):
        source = os.path.join("/tmp", "viruri-ro-src-%d" % os.getpid())
        target = os.path.join("/tmp", "viruri-ro-%d" % os.getpid())
        for d in (source, target):
            os.makedirs(d, exist_ok=True)
            self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(source, "vrdset.dat"), "wb") as f:
            f.write(settings_record(phone_number="5550123"))
        self.mount("--bind", source, target)
        self.mount("-o", "remount,bind,ro", target)
        self.start(drive_a=target + "/")
        self.to_main_menu()
        self.t.choose("5")
        self.t.wait_for("5550123")
        self.t.send_keys("F1")
        rows = self.t.wait_for(lambda rows: rows[22].startswith("Write-protected"), 5)
        self.assertEqual(rows[22], WRITE_PROTECTED.rstrip())
        self.t.type("A")
        self.t.send_keys("Enter")
        self.expect_orderly_end()

    # -- Lines -------------------------------------------------------------------------------

    def test_ctrl_x_answers_at_once_during_a_bel_flood(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        stop = threading.Event()

        def flood():
            conn, _ = server.accept()
            try:
                while not stop.is_set():
                    conn.sendall(b"\a" * 256)
            except OSError:
                pass
            conn.close()

        worker = threading.Thread(target=flood, daemon=True)
        worker.start()
        self.addCleanup(server.close)
        self.addCleanup(stop.set)
        self.start(settings=settings_record(phone_number="127.0.0.1:%d" % port))
        self.to_main_menu()
        dial(self.t, 15)
        self.t.choose("1")  # Terminal
        self.t.wait_for(lambda rows: CALL_MENU_LAST not in "\n".join(rows))
        time.sleep(1.0)  # the flood in full swing
        started = time.monotonic()
        self.t.send_keys("C-x")
        self.t.wait_for(CALL_MENU_LAST, 30)
        self.assertLess(time.monotonic() - started, 0.5)

    def test_a_caller_that_hangs_up_behind_its_data_frees_the_line(self):
        self.start()
        listen = int(self.t_listen_port())
        self.to_main_menu()
        self.t.choose("2")  # Answer
        self.t.wait_for("Waiting for modem")
        first = wait_until(lambda: connect_or_none(listen), 10, "the modem to listen")
        with first:
            self.t.wait_for(CALL_MENU_LAST, 10)
            first.sendall(b"d" * 10000)
            time.sleep(0.3)
        with socket.create_connection(("127.0.0.1", listen), timeout=5) as second:
            second.settimeout(3)
            second.sendall(b"SECOND-CALLER")
            self.t.choose("1")  # Terminal: the second caller's bytes show
            self.t.wait_for("SECOND-CALLER", 5)
            second.setblocking(False)
            try:
                heard = second.recv(100)
            except BlockingIOError:
                heard = b""
            self.assertNotIn(b"BUSY", heard)
        self.t.send_keys("C-x")
        self.t.wait_for(CALL_MENU_LAST)

    def t_listen_port(self):
        with open(self.t.path("run.sh")) as f:
            for line in f:
                if line.startswith("export VIRURI_LISTEN="):
                    return line.strip().rsplit(":", 1)[1].strip("'")
        raise AssertionError("no VIRURI_LISTEN")

    @unittest.skipUnless(SOCAT and SX, "needs socat and lrzsz")
    def test_the_pane_killed_mid_receive_with_sighup_blocked_ends_the_program(self):
        work = self.t_work = os.path.join("/tmp", "viruri-sx-%d" % os.getpid())
        os.makedirs(work, exist_ok=True)
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.write(os.urandom(8 * 1024 * 1024))
        port = free_port()
        peer = subprocess.Popen([SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                                 "EXEC:%s big.bin" % SX], cwd=work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(peer.kill)
        wait_for_port(port)
        self.start(settings=settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port),
                   block_hangup=True)
        self.to_main_menu()
        dial(self.t, 15)
        self.t.choose("3")
        self.t.wait_for("RECEIVE FILE")
        self.t.send_keys("Enter")
        self.t.type("GOT.BIN")
        self.t.send_keys("F1")
        self.t.wait_for("Blocks Received", 15)
        pid = self.t.pid()
        self.t.tmux("kill-server", check=False)
        started = time.monotonic()
        wait_until(lambda: not alive(pid), 3, "the program to end")
        self.assertLess(time.monotonic() - started, 1.5)

    def test_the_pane_killed_under_the_size_hint_with_sighup_blocked_ends_the_program(self):
        """A 70x20 terminal shows the hint and holds the keys typed; its window closed with
        SIGHUP blocked, the program still sees the terminal go and ends within a second."""
        self.start(block_hangup=True, size=(70, 20))
        self.t.wait_for("needs at least 80x25; this terminal is 70x20")
        self.t.send_keys("Enter")  # held until the terminal is big enough
        pid = self.t.pid()
        self.addCleanup(lambda: alive(pid) and os.kill(pid, signal.SIGKILL))
        self.t.tmux("kill-server", check=False)
        started = time.monotonic()
        wait_until(lambda: not alive(pid), 3, "the program to end")
        self.assertLess(time.monotonic() - started, 1.0)


if __name__ == "__main__":
    unittest.main()
