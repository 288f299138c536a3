"""YMODEM batch against lrzsz (sb sends a batch, rb receives), choosing the protocol with F3 on
the transfer screens, and the hint when the far end speaks another protocol than the one
chosen. Files keep their exact sizes: no padding reaches the disk."""

import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import test_transfer as base
import test_xmodem_modes as modes
from fault_relay import TO_CALLER, TO_TARGET, Faults, Relay, TimedRun, describe
from harness import Program, free_port, settings_record, wait_for_port, wait_until

SB = base.shutil.which("sb")
RB = base.shutil.which("rb")
RZ = base.shutil.which("rz")
FIRST = bytes(range(256)) * 5 + bytes(range(77))    # 1357 bytes: long blocks and a tail
SECOND = random.Random(32).randbytes(40000 + 77)


@unittest.skipUnless(base.SOCAT and SB and RB and RZ and base.SX, "needs socat and lrzsz")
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

    def test_ours_in_checksum_mode_to_rz_hints_at_once(self):
        # rz starts once our sender waits, so that its first greeting is not cleared with the
        # line's input as the send begins (the wait for "go" is bounded).
        work = modes.make_dir(self, "to-rz")
        program = self.dial_peer(
            "y-rz", {"VIRURI_PROTOCOL": "checksum"},
            "n=0; while [ ! -e go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
            "%s -vv 2>rz.log\necho $? > status\n" % RZ, work)
        with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
            f.write(SECOND)
        base.TransferWithLrzsz.send(program, "OUT.BIN")
        program.wait_text("Sending...")
        open(os.path.join(work, "go"), "w").close()
        # At once: rz greets as it starts; the waits for a NAK would take a minute.
        program.wait_text("The far end speaks ZMODEM: choose it with F3, then start again.",
                          timeout=10)
        self.assertNotIn("Not Responding", "\n".join(program.screen()))
        # Our cancel ended rz, with a failure, and it made no file.
        def status():
            try:
                with open(os.path.join(work, "status")) as f:
                    return f.read().strip()
            except OSError:
                return ""
        self.assertNotEqual(wait_until(status, 20, "rz's end"), "0")
        self.assertFalse(os.path.exists(os.path.join(work, "OUT.BIN")))
        modes.finish(program)


# -- Through the fault relay ---------------------------------------------------------------------

# The texts a YMODEM transfer may end with on the message line; each waits for Enter.
FAULT_ENDS = ("Receive Complete.", "Send Complete.", "TIMEOUT -- Too Many Errors.",
              "Transfer failed.", "Cancelled by the far end.", "Transfer cancelled by the far end.",
              "Remote System Not Responding", "Phase Error.")
FAULT_SEEDS = [int(s) for s in os.environ.get("VTEST_FAULT_SEEDS", "").split()] or [1, 2, 3]
# A dead exchange ends within its own limits (ten waits of ten seconds, at most): the bound
# of one run, all runs going at once.
FAULT_RUN_SECONDS = 170
# About one fault in 25000 bytes of the data, one in 150 of the answers (one byte a block,
# so a few of them are hit in each run too); stalls of up to two seconds.
FAULT_DATA = Faults.uniform(1 / 25000, 2000)
FAULT_ANSWERS = Faults.uniform(1 / 150, 2000)
_fault_lock = threading.Lock()
_fault_runs = []


class FaultRun(TimedRun):
    """One YMODEM transfer through the relay: "receive" is sb's batch of two to ours, "send"
    is ours to rb. Ends with the last message line, the peer's exit status and the files."""

    def __init__(self, role, seed):
        self.role, self.seed = role, seed
        rng = random.Random("ymodem/%s/%d" % (role, seed))
        self.files = [("first.bin", rng.randbytes(1357)),
                      ("second.dat", rng.randbytes(100000 + rng.randrange(4096)))]
        if role == "send":
            self.files = self.files[1:]
        self.work = tempfile.mkdtemp(prefix="viruri-e2e-ymodem-fault-%s-%d-" % (role, seed))
        self.message = None      # the closing text of row 22; None: no end in time
        self.menu_after = False  # Enter took it back to the call menu
        self.peer_status = None
        self.got = {}            # name: bytes, what our receiver or rb left on disk
        self.faults = {}
        self.error = None
        self.detail = ""         # the screen, when no end came
        self.seconds = 0.0
        self.cleanups = []

    def name(self):
        return "%s seed %d" % (self.role, self.seed)

    def summary(self):
        counts = ", ".join("%s %d" % (d, n) for d, n in sorted(self.faults.items()))
        return "%-15s %5.1f s faults %-24s %-50s peer %s files %s%s%s" % (
            self.name(), self.seconds, counts, self.message, self.peer_status,
            {k: len(v) for k, v in self.got.items()}, "  error: %s" % self.error
            if self.error else "", self.detail)

    def execute(self):
        TimedRun.execute(self)
        if self.message and not os.environ.get("VTEST_KEEP_FAULT_RUNS"):
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            self.detail += " (kept: %s)" % self.work
        return self

    def _listener(self, command):
        with open(os.path.join(self.work, "peer.sh"), "w") as f:
            f.write("#!/bin/sh\n%s\necho $? > status\n" % command)
        log = open(os.path.join(self.work, "socat.log"), "wb")
        with _fault_lock:  # no two runs pick the same free port
            port = free_port()
            process = subprocess.Popen(
                [base.SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                 "EXEC:/bin/sh peer.sh"], cwd=self.work, stdout=log, stderr=log,
                start_new_session=True)
            wait_for_port(port)
        self.cleanups.append(lambda: self.end_peer(process, log))
        return port

    def _status(self, timeout):
        def status():
            try:
                with open(os.path.join(self.work, "status")) as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                return None
        wait_until(status, timeout, poll=0.2, fail=False)
        return status()

    def _execute(self):
        receiving = self.role == "receive"
        if receiving:
            for file_name, data in self.files:
                with open(os.path.join(self.work, file_name), "wb") as f:
                    f.write(data)
            port = self._listener("%s -vv %s 2>sb.log" % (SB, " ".join(n for n, _ in self.files)))
        else:
            port = self._listener("mkdir got && (cd got && exec %s -vv 2>../rb.log)" % RB)
        data, answers = (TO_CALLER, TO_TARGET) if receiving else (TO_TARGET, TO_CALLER)
        relay = Relay(("127.0.0.1", port), self.seed, {data: FAULT_DATA, answers: FAULT_ANSWERS},
                      lifetime=FAULT_RUN_SECONDS + 60)
        relay.start()
        self.cleanups.append(relay.stop)
        program = Program("y-fault-%s-%d" % (self.role, self.seed),
                          env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port(),
                               "VIRURI_PROTOCOL": "ymodem"})
        self.cleanups.append(program.stop)
        program.write_settings(settings_record(local_echo="N",
                                               phone_number="127.0.0.1:%d" % relay.port))
        program.start_at_menu()
        program.dial()
        if not receiving:
            with open(os.path.join(program.drive_a, "OUT.BIN"), "wb") as f:
                f.write(self.files[0][1])
        program.start_transfer("receive" if receiving else "send",
                               "IN.BIN" if receiving else "OUT.BIN")

        def ended():
            rows = program.screen()
            return rows if len(rows) > 22 and rows[22].strip().startswith(FAULT_ENDS) else None
        rows = wait_until(ended, FAULT_RUN_SECONDS, poll=0.5, fail=False)
        if not rows:  # a hang: no message
            self.detail = "\nthe screen at the end:\n" + "\n".join(program.screen())
            with open(os.path.join(self.work, "faults.log"), "w") as f:
                f.write("\n".join(describe(fault) for fault in relay.faults) + "\n")
            return
        self.message = rows[22].strip()
        program.key("Enter")
        self.menu_after = bool(wait_until(
            lambda: modes.CALL_MENU_LAST in "\n".join(program.screen()), 20, fail=False))
        self.peer_status = self._status(15)
        relay.stop()
        self.faults = {d: len(relay.faults_of(d)) for d in (TO_TARGET, TO_CALLER)}
        where = program.drive_a if receiving else os.path.join(self.work, "got")
        for name in os.listdir(where):
            if name.upper() in ("IN.BIN", "SECOND.DAT", "OUT.BIN"):
                with open(os.path.join(where, name), "rb") as f:
                    self.got[name.upper()] = f.read()


def fault_runs():
    """Every run of the class, all at once, the first time they are asked for; a table of
    them goes to standard error."""
    with _fault_lock:
        if _fault_runs:
            return _fault_runs
    runs = [FaultRun(role, seed) for role in ("receive", "send") for seed in FAULT_SEEDS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
        done = list(pool.map(FaultRun.execute, runs))
    print("\n".join(["", "YMODEM through the fault relay:"] + [r.summary() for r in done]),
          file=sys.stderr)
    with _fault_lock:
        _fault_runs[:] = done
    return _fault_runs


@unittest.skipUnless(base.SOCAT and SB and RB, "needs socat and lrzsz")
class OnAFaultyLine(unittest.TestCase):
    """Through the fault relay (drops, flipped bits and bytes, inserted bytes, stalls, both
    ways): every run ends with a message that says how, Enter returns to the call menu, and
    nothing is reported complete unless every byte of every file is right."""

    def check_end(self, run):
        self.assertIsNone(run.error, run.summary())
        self.assertIsNotNone(run.message, "no end within %d s: %s" % (
            FAULT_RUN_SECONDS, run.summary()))
        self.assertTrue(run.menu_after, run.summary())

    def test_sb_batch_to_ours(self):
        for run in fault_runs():
            if run.role != "receive":
                continue
            with self.subTest(run.name()):
                self.check_end(run)
                if run.message.startswith("Receive Complete."):
                    self.assertTrue(run.message.startswith(
                        "Receive Complete.  2 Files Received."), run.summary())
                    self.assertEqual(run.got.get("IN.BIN"), run.files[0][1], run.summary())
                    self.assertEqual(run.got.get("SECOND.DAT"), run.files[1][1], run.summary())
                # Whatever the end, no file holds bytes that were not sent there.
                for name, data in (("IN.BIN", run.files[0][1]), ("SECOND.DAT", run.files[1][1])):
                    if name in run.got:
                        self.assertTrue(data.startswith(run.got[name]),
                                        "%s: %s" % (name, run.summary()))

    def test_ours_to_rb(self):
        for run in fault_runs():
            if run.role != "send":
                continue
            with self.subTest(run.name()):
                self.check_end(run)
                if run.message.startswith("Send Complete.") or run.peer_status == 0:
                    self.assertEqual(list(run.got.values()), [run.files[0][1]], run.summary())

    def test_the_line_was_damaged_and_some_runs_got_through(self):
        runs = fault_runs()
        for direction in (TO_TARGET, TO_CALLER):
            self.assertGreater(sum(r.faults.get(direction, 0) for r in runs), 0)
        self.assertTrue(any(r.message and "Complete." in r.message for r in runs),
                        "\n".join(r.summary() for r in runs))


if __name__ == "__main__":
    unittest.main()
