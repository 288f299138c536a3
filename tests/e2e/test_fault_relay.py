"""Transfers against lrzsz over a line that damages bytes: the seeded fault relay between the
program's virtual modem and a socat listener running sx or rx.

Every run either completes with the exact file plus padding (0x1A from sx, 0x00 from our
sender) or ends with its failure message on the message line, and none hangs. Plain-checksum
XMODEM has two blind spots: a lost or damaged block start lets a data byte 0x04 pass as EOT,
and faults can leave the 8-bit sum unchanged. A wrong completion is classified from the
relay's fault log as one of these two; any other wrong completion is a defect and fails the
test, with its seed. Our receiver never takes such a byte 0x04 as the end, so receiving from
sx shows the second one only (rx, on the sending runs, still has both). The same seeds run in
the crc mode too (sx answering our 'C' with CRC blocks, our sender to rx -c): there no run may
complete with a wrong file.

A file of almost 16 MiB goes each way on a clean line as well, and must arrive whole.

All runs go at once, each with its own tmux server, relay and ports; a table of them goes to
standard error. VTEST_FAULT_SEEDS="3 7" runs only those seeds; VTEST_KEEP_FAULT_RUNS=1 keeps
every run's directory (files, last screen, fault log, both streams), as is always done for a
wrong completion. The relay itself is tested first, against sockets of the test."""

import concurrent.futures
import itertools
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from harness import Program, free_port, settings_record, wait_for_port, wait_until
from fault_relay import (CORRUPT_BIT, CORRUPT_BYTE, DELAY, DROP, DUPLICATE, TO_CALLER,
                         TO_TARGET, Fault, Faults, Relay, TimedRun, apply_faults, describe)

SOCAT = shutil.which("socat")
SX = shutil.which("sx")
RX = shutil.which("rx")

SOH, EOT, CAN = 0x01, 0x04, 0x18
BLOCK = 128
FRAME = 3 + BLOCK + 1

# XMODEM's own limits end a dead exchange within about two minutes of its last progress.
RUN_SECONDS = 200
SEEDS = [int(s) for s in os.environ.get("VTEST_FAULT_SEEDS", "").split()] or range(1, 11)
MODES = ("checksum", "crc")
# Our sender also runs with 1024-byte blocks (VIRURI_XMODEM=1k) to rx -c.
SEND_MODES = MODES + ("1k",)
# The large file on a clean line: 16 MiB less a part of a block, so that the last is padded.
LARGE_SIZE = (16 << 20) - 51
LARGE_SECONDS = 400
END_POLL_SECONDS = 0.5
# Faults on the data direction: about one in 3000 bytes. The answers (ACK, NAK) are few, so
# their direction gets a higher rate, to see a few of them damaged in each run as well.
DATA_FAULTS = Faults.uniform(1 / 3000.0, max_delay_ms=3000)
ANSWER_FAULTS = Faults.uniform(1 / 150.0, max_delay_ms=3000)
ACK, NAK, STX = 0x06, 0x15, 0x02
# Bad input on the answers alone (the sender's bytes clean), one kind at a time, our 1k sender
# to rx -c: about one answer in twelve lost, garbled, doubled, or held past the sender's
# ten-second wait for it (up to 13 s).
ANSWER_ONLY = (("lost", Faults(drop=1 / 12.0)), ("garbled", Faults(corrupt=1 / 12.0)),
               ("duplicated", Faults(duplicate=1 / 12.0)),
               ("held", Faults(delay=1 / 15.0, max_delay_ms=13000)))
ANSWER_ONLY_SEEDS = (1, 2)
# The two first ACKs from rx -c arrive as 0x0E: the first long block is acknowledged only at
# its third send.
GARBLED_ACKS = Faults(rewrite=(ACK, 2, 0x0E))

RECEIVE_ENDS = ("Receive Complete.", "TIMEOUT -- Too Many Errors.", "Transfer failed.")
SEND_ENDS = ("Send Complete.", "Remote System Not Responding on Completion.",
             "Remote System Not Responding.")

EXACT = "exact"
EOT_BLIND_SPOT = "EOT blind spot"
CHECKSUM_BLIND_SPOT = "checksum blind spot"
DEFECT = "defect"


def padded(data, pad):
    return data + bytes([pad]) * (-len(data) % BLOCK)


# -- Telling a wrong file's cause from the sender's stream and the fault log ---------------------

class Frame:
    """One block as the sender put it on the line: its offset in the sender's stream."""

    def __init__(self, offset, stream):
        self.offset = offset
        self.number = stream[offset + 1]
        self.data = stream[offset + 3:offset + 3 + BLOCK]
        self.checksum = stream[offset + 3 + BLOCK]


def frames_of(stream):
    """The whole blocks in a sender's stream (it sends only blocks, EOTs and perhaps CANs)."""
    frames, i = [], 0
    while i < len(stream):
        if stream[i] == SOH and i + FRAME <= len(stream) and \
                (stream[i + 1] + stream[i + 2]) == 255:
            frames.append(Frame(i, stream))
            i += FRAME
        else:
            i += 1
    return frames


def crc_frames_of(stream):
    """(number, data) of each whole block of a CRC sender's stream, short or long, in order
    (the stream as it wrote it: blocks, EOTs and nothing else)."""
    frames, i = [], 0
    while i < len(stream):
        size = {SOH: BLOCK, STX: 1024}.get(stream[i])
        if size and i + 5 + size <= len(stream) and stream[i + 1] + stream[i + 2] == 255:
            frames.append((stream[i + 1], stream[i + 3:i + 3 + size]))
            i += 5 + size
        else:
            i += 1
    return frames


def changed_resends(stream):
    """The resends in a CRC sender's stream that differ from the send before them."""
    frames = crc_frames_of(stream)
    return ["block %d: %d bytes after %d" % (now[0], len(now[1]), len(before[1]))
            for before, now in zip(frames, frames[1:])
            if now[0] == before[0] and now[1] != before[1]]


def faults_in(frame, faults):
    return [f for f in faults if frame.offset <= f.offset < frame.offset + FRAME]


def delivered_frame(frame, stream, faults):
    """The frame's bytes as the far side got them."""
    return apply_faults(stream[frame.offset:frame.offset + FRAME],
                        [f._replace(offset=f.offset - frame.offset) for f in faults])


def receiver_views(frame, stream, faults):
    """The blocks and checksums a receiver can have read from the frame as delivered: where
    the line was held, it waited a second per missing byte and filled in 0xFF for each (up to
    three of them), then read on from the bytes that came later."""
    pieces, held = [bytearray()], 0
    by_offset = {f.offset - frame.offset: f for f in faults}
    for i, byte in enumerate(stream[frame.offset:frame.offset + FRAME]):
        f = by_offset.get(i)
        if f is not None and f.kind == DELAY:
            pieces.append(bytearray())
            held += 1
        pieces[-1] += apply_faults(bytes([byte]), [f._replace(offset=0)] if f else [])
    for fills in itertools.product(range(4), repeat=held):
        seen = bytes(pieces[0])
        for count, piece in zip(fills, pieces[1:]):
            seen += b"\xff" * count + bytes(piece)
        if len(seen) >= FRAME:
            yield seen[3:3 + BLOCK], seen[3 + BLOCK], fills


def explain_altered_block(index, got, want, frames, stream, faults):
    """Why block `index` (from 0) arrived as `got` instead of `want`, or None when nothing
    explains it: a damaged copy of that block whose 8-bit sum still matched."""
    number = (index + 1) & 0xFF
    for frame in frames:
        if frame.number != number or frame.data != want:
            continue
        hits = faults_in(frame, faults)
        if not hits:
            continue
        for block, checksum, fills in receiver_views(frame, stream, hits):
            if block == got and sum(got) & 0xFF == checksum:
                filled = " (%s bytes filled in on a held line)" % "+".join(
                    map(str, fills)) if fills else ""
                return "block %d: the sum 0x%02X did not see%s: %s" % (
                    index + 1, checksum, filled, "; ".join(describe(f) for f in hits))
    return None


def explain_early_end(blocks, frames, stream, faults):
    """Why the receiver stopped after `blocks` blocks, or None: a frame of the block it waited
    for (or a repeat of the last one) in which a fault at or before a byte 0x04 left the
    receiver hunting for a block start there, so that it took that byte as EOT."""
    for frame in frames:
        if frame.number not in ((blocks + 1) & 0xFF, blocks & 0xFF):
            continue
        hits = faults_in(frame, faults)
        if not hits:
            continue
        seen = delivered_frame(frame, stream, hits)
        first_fault = min(f.offset for f in hits) - frame.offset
        if EOT in seen[first_fault:]:
            return "after block %d: frame %d at %d: %s, then a byte 0x04" % (
                blocks, frame.number, frame.offset, "; ".join(describe(f) for f in hits))
    return None


def judge(sent_file, pad, received, stream, faults):
    """(verdict, explanation) for a file the receiver took as complete. stream is the sender's
    bytes as it wrote them, faults the relay's faults in that direction."""
    expected = padded(sent_file, pad)
    if received == expected:
        return EXACT, ""
    if len(received) % BLOCK or len(received) > len(expected):
        return DEFECT, "received %d bytes of %d" % (len(received), len(expected))
    frames = frames_of(stream)
    reasons, verdict = [], None
    for i in range(len(received) // BLOCK):
        got, want = received[i * BLOCK:(i + 1) * BLOCK], expected[i * BLOCK:(i + 1) * BLOCK]
        if got == want:
            continue
        reason = explain_altered_block(i, got, want, frames, stream, faults)
        if reason is None:
            return DEFECT, "block %d differs, and no fault explains it" % (i + 1)
        reasons.append(reason)
        verdict = CHECKSUM_BLIND_SPOT
    if len(received) < len(expected):
        reason = explain_early_end(len(received) // BLOCK, frames, stream, faults)
        if reason is None:
            return DEFECT, "ended after %d of %d blocks, and no fault explains it" % (
                len(received) // BLOCK, len(expected) // BLOCK)
        reasons.append(reason)
        verdict = EOT_BLIND_SPOT
    return verdict, "; ".join(reasons)


# -- The relay against sockets of the test -------------------------------------------------------

def exchange(relay_port, target_listener, to_target, to_caller, pieces=1):
    """Sends to_target from a caller and to_caller from the target through the relay, each
    end closing its sending side when done; returns what each end received. Bounded."""
    received = {}

    def pump(sock, data, key):
        sock.settimeout(20)
        step = max(1, len(data) // pieces)
        for i in range(0, len(data), step):
            sock.sendall(data[i:i + step])
        sock.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        received[key] = b"".join(chunks)

    caller = socket.create_connection(("127.0.0.1", relay_port), timeout=10)
    target_listener.settimeout(10)
    target, _ = target_listener.accept()
    threads = [threading.Thread(target=pump, args=(caller, to_target, TO_CALLER)),
               threading.Thread(target=pump, args=(target, to_caller, TO_TARGET))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    caller.close()
    target.close()
    assert not any(t.is_alive() for t in threads), "the exchange did not end"
    return received


class RelayLine(unittest.TestCase):
    def line(self, seed, faults, lifetime=60):
        """A target listener of the test and a relay to it."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        relay = Relay(listener.getsockname(), seed, faults, lifetime=lifetime)
        relay.start()
        self.addCleanup(relay.stop)
        return relay, listener

    def test_a_clean_line_carries_both_ways_and_passes_the_end_on(self):
        up, down = os.urandom(300000), os.urandom(70000)
        relay, listener = self.line(1, {})
        received = exchange(relay.port, listener, up, down)
        self.assertEqual(received[TO_TARGET], up)
        self.assertEqual(received[TO_CALLER], down)
        self.assertTrue(relay.wait(10))
        self.assertIsNone(relay.error)
        self.assertEqual(relay.faults, [])

    def test_a_rewrite_turns_the_first_bytes_of_a_value_into_another(self):
        up = bytes([1, 6, 2, 6, 6, 6, 3])
        relay, listener = self.line(1, {TO_CALLER: Faults(rewrite=(6, 2, 0x0E))})
        received = exchange(relay.port, listener, b"", up)
        self.assertTrue(relay.wait(10))
        self.assertEqual(received[TO_CALLER], bytes([1, 0x0E, 2, 0x0E, 6, 6, 3]))
        self.assertEqual([(f.offset, f.kind) for f in relay.faults_of(TO_CALLER)],
                         [(1, CORRUPT_BYTE), (3, CORRUPT_BYTE)])

    def test_each_kind_of_fault_is_logged_as_it_was_made(self):
        # What arrived is what the log says became of the stream sent, in both directions.
        cases = [("drop", Faults(drop=0.01), {DROP}),
                 ("corrupt", Faults(corrupt=0.01), {CORRUPT_BIT, CORRUPT_BYTE}),
                 ("duplicate", Faults(duplicate=0.01), {DUPLICATE}),
                 ("delay", Faults(delay=0.003, max_delay_ms=3), {DELAY}),
                 ("mixed", Faults.uniform(0.02, max_delay_ms=2), None)]
        for name, faults, kinds in cases:
            with self.subTest(name):
                size = 20000
                up, down = os.urandom(size), os.urandom(size)
                relay, listener = self.line(7, {TO_TARGET: faults, TO_CALLER: faults})
                received = exchange(relay.port, listener, up, down)
                self.assertTrue(relay.wait(10))
                self.assertIsNone(relay.error)
                for direction, data in ((TO_TARGET, up), (TO_CALLER, down)):
                    made = relay.faults_of(direction)
                    self.assertEqual(relay.sent(direction), data)
                    self.assertEqual(received[direction], relay.delivered(direction))
                    self.assertEqual(received[direction], apply_faults(data, made))
                    rate = faults.drop + faults.corrupt + faults.duplicate + faults.delay
                    self.assertGreater(len(made), rate * size / 3)
                    self.assertLess(len(made), rate * size * 3)
                    if kinds is not None:
                        self.assertEqual({f.kind for f in made}, kinds)
                    for f in made:
                        self.assertEqual(f.byte, data[f.offset])
                        if f.kind == CORRUPT_BIT:
                            self.assertEqual(bin(f.byte ^ f.replacement).count("1"), 1)
                        if f.kind == CORRUPT_BYTE:
                            self.assertNotEqual(f.byte, f.replacement)
                        if f.kind == DELAY:
                            self.assertTrue(1 <= f.delay_ms <= faults.max_delay_ms)

    def test_faults_follow_the_seed_and_the_offset_not_the_timing(self):
        faults = {TO_TARGET: Faults.uniform(0.01, 1), TO_CALLER: Faults.uniform(0.01, 1)}
        logs = []
        for seed, pieces in ((5, 1), (5, 97), (6, 1)):
            up, down = bytes(range(256)) * 40, bytes(reversed(range(256))) * 40
            relay, listener = self.line(seed, faults)
            exchange(relay.port, listener, up, down, pieces)
            self.assertTrue(relay.wait(10))
            logs.append([f[:4] for f in relay.faults_of(TO_TARGET)] +
                        [f[:4] for f in relay.faults_of(TO_CALLER)])
        self.assertEqual(logs[0], logs[1])
        self.assertNotEqual(logs[0], logs[2])

    def test_a_relay_nobody_calls_ends_with_its_lifetime(self):
        relay, _ = self.line(1, {}, lifetime=0.2)
        self.assertTrue(relay.wait(10))
        self.assertIsNone(relay.error)


class Judging(unittest.TestCase):
    """The classification of wrong files, on made-up streams and logs."""

    @staticmethod
    def frame(number, data):
        return bytes([SOH, number, 255 - number]) + data + bytes([sum(data) & 0xFF])

    def test_cases(self):
        blocks = [bytes([i + 1]) * 64 + bytes([EOT]) + bytes([0x30 + i]) * 63 for i in range(3)]
        # Block 3 passes its sum when a held line fills in one 0xFF and pushes its last byte
        # into the checksum's place.
        blocks[2] = blocks[2][:127] + bytes([(sum(blocks[2][:127]) - 1) & 0xFF])
        stream = b"".join(self.frame(i + 1, b) for i, b in enumerate(blocks)) + bytes([EOT])
        sent = b"".join(blocks)
        # Two corruptions in block 2 that keep its sum: +1 on one byte, -1 on another.
        data2 = FRAME + 3
        cancel = [Fault(TO_CALLER, data2 + 10, CORRUPT_BIT, 0x02, 0x03, 0),
                  Fault(TO_CALLER, data2 + 70, CORRUPT_BIT, 0x31, 0x30, 0)]
        altered = bytearray(blocks[1])
        altered[10], altered[70] = 0x03, 0x30
        lost_soh = [Fault(TO_CALLER, FRAME, DROP, SOH, None, 0)]

        def held(block, at):
            data = blocks[block - 1]
            fault = Fault(TO_CALLER, (block - 1) * FRAME + 3 + at, DELAY, data[at], None, 1500)
            return data[:at] + b"\xff" + data[at:127], [fault]
        held_3, held_3_fault = held(3, 10)
        held_2, held_2_fault = held(2, 10)
        cases = [
            ("exact", sent, [], EXACT),
            ("sum unchanged", blocks[0] + bytes(altered) + blocks[2], cancel,
             CHECKSUM_BLIND_SPOT),
            ("lost start byte", blocks[0], lost_soh, EOT_BLIND_SPOT),
            ("short, no fault", blocks[0], [], DEFECT),
            ("altered, no fault", blocks[0] + bytes(altered) + blocks[2], [], DEFECT),
            ("held line, sum unchanged", blocks[0] + blocks[1] + held_3, held_3_fault,
             CHECKSUM_BLIND_SPOT),
            ("held line, sum changed", blocks[0] + held_2 + blocks[2], held_2_fault, DEFECT),
            ("a block missing", blocks[0] + blocks[2], lost_soh, DEFECT),
            ("longer", sent + bytes(BLOCK), [], DEFECT),
        ]
        for name, received, faults, verdict in cases:
            with self.subTest(name):
                self.assertEqual(judge(sent, 0, received, stream, faults)[0], verdict)


# -- Runs against lrzsz --------------------------------------------------------------------------


_listener_lock = threading.Lock()


class Run(TimedRun):
    """One transfer: role "receive" is sx -> ours, role "send" is ours -> rx (rx -c in the crc
    mode). With a seed it goes through the fault relay with that seed; without one it is a
    large file on a clean line, dialled straight to the peer."""

    def __init__(self, role, seed=None, size=None, mode="checksum", answers=None, label=""):
        """answers: (name, Faults) for the answers' direction alone, the data's clean."""
        self.role, self.seed, self.mode = role, seed, mode
        self.answers, self.label = answers, label or (answers[0] if answers else "")
        self.stream = b""  # the sender's bytes as it wrote them (through a relay)
        if seed is not None:
            rng = random.Random("%s/%d" % (role, seed))
            self.size = 16384 + rng.randrange(16384)
            self.data = bytes(rng.randrange(256) for _ in range(self.size))
            self.limit = RUN_SECONDS
        else:
            self.size = size
            self.data = random.Random("large/%s" % role).randbytes(size)
            self.limit = LARGE_SECONDS
        self.message = None      # the final text on row 22, None when none came in time
        self.peer_status = None  # sx's or rx's exit status, None when it had not ended
        self.completed = False   # the receiving side took the file as whole
        self.verdict, self.detail = None, ""
        self.faults = {}
        self.cancelled = False   # the receiver sent CAN (a block out of sequence)
        self.seconds = 0.0
        self.error = None
        self.work = tempfile.mkdtemp(prefix="viruri-e2e-fault-%s-%s-%s-" % (role, mode, seed))
        self.cleanups = [lambda: shutil.rmtree(self.work, ignore_errors=True)]

    def name(self):
        if self.seed is None:
            return "%s %d bytes" % (self.role, self.size)
        mode = "" if self.mode == "checksum" else " " + self.mode
        label = " answers " + self.label if self.label else ""
        return "%s%s%s seed %d" % (self.role, mode, label, self.seed)

    def summary(self):
        counts = ", ".join("%s %d" % (d, len(f)) for d, f in sorted(self.faults.items()))
        return "%-16s %8d bytes %6.1f s  faults %-26s %-45s%s peer %s  %s %s%s" % (
            self.name() if self.seed is not None else self.role + " large", self.size,
            self.seconds, counts, self.message, " CAN" if self.cancelled else "",
            self.peer_status, self.verdict or "",
            self.detail, ("  error: %s" % self.error) if self.error else "")

    def _peer_listener(self, command):
        """A socat listener on a free port running command once called; the peer's exit
        status goes to the file "status"."""
        script = os.path.join(self.work, "peer.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n%s\necho $? > status\n" % command)
        log = open(os.path.join(self.work, "socat.log"), "wb")
        with _listener_lock:  # no two runs pick the same free port
            port = free_port()
            process = subprocess.Popen(
                [SOCAT, "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                 "EXEC:/bin/sh %s" % script], cwd=self.work, stdout=log, stderr=log,
                start_new_session=True)
            self.cleanups.append(lambda: self.end_peer(process, log))
            wait_for_port(port)
        if process.poll() is not None:
            raise AssertionError("socat ended at once")
        return port

    def _peer_status(self, timeout):
        path = os.path.join(self.work, "status")

        def status():
            try:
                with open(path) as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                return None
        wait_until(lambda: status() is not None, timeout, fail=False)
        return status()

    def _execute(self):
        if self.role == "receive":
            with open(os.path.join(self.work, "source.bin"), "wb") as f:
                f.write(self.data)
            peer_port = self._peer_listener("%s -vv source.bin" % SX)
            data_direction, faults = TO_CALLER, {TO_CALLER: DATA_FAULTS,
                                                 TO_TARGET: ANSWER_FAULTS}
        else:
            # rx starts once our sender waits for it, so that its first NAK is not spent
            # while the send screen is still up (the wait for "go" is bounded).
            peer_port = self._peer_listener(
                "n=0; while [ ! -e go ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                "%s%s -b -vv target.bin" % (RX, " -c" if self.mode != "checksum" else ""))
            data_direction, faults = TO_TARGET, {TO_TARGET: DATA_FAULTS,
                                                 TO_CALLER: ANSWER_FAULTS}
        if self.answers is not None:
            faults = {TO_TARGET if data_direction == TO_CALLER else TO_CALLER: self.answers[1]}
        relay, number = None, peer_port
        if self.seed is not None:
            relay = Relay(("127.0.0.1", peer_port), self.seed, faults,
                          lifetime=self.limit + 60, log_path=os.path.join(self.work, "faults.log"))
            relay.start()
            self.cleanups.append(relay.stop)
            number = relay.port

        program = Program("fault-%s-%s-%s" % (self.role, self.mode, self.seed),
                          env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port(),
                               "VIRURI_XMODEM": self.mode})
        self.cleanups.append(program.stop)
        program.write_settings(settings_record(local_echo="N",
                                               phone_number="127.0.0.1:%d" % number))
        program.start_at_menu()
        program.dial()

        if self.role == "receive":
            program.choose("3")  # Receive File
            program.wait_text("RECEIVE FILE")
            program.key("Enter")
            program.keys("GOT.BIN")
            program.key("F1")
            ends = RECEIVE_ENDS
        else:
            with open(os.path.join(program.drive_a, "SOURCE.BIN"), "wb") as f:
                f.write(self.data)
            program.choose("2")  # Send File
            program.wait_text("SEND FILE")
            program.key("Enter")
            program.keys("SOURCE.BIN")
            program.key("F1")
            program.wait_text("Sending...")
            open(os.path.join(self.work, "go"), "w").close()
            ends = SEND_ENDS

        # The final message stays until Enter, so a slow look at the screen is enough (many
        # runs share the machine, and each look starts a tmux client).
        def ended():
            rows = program.screen()
            return rows if rows[22].strip().startswith(ends) else None
        rows = wait_until(ended, self.limit, poll=END_POLL_SECONDS, fail=False)
        if rows:
            self.message = rows[22].strip()
        else:
            self.detail = "screen at the end:\n" + "\n".join(program.screen())  # a hang
        # The peer has ended, or ends soon after a completed exchange.
        self.peer_status = self._peer_status(15 if self.message else 0)

        stream, self.faults = b"", {}
        if relay is not None:
            relay.stop()
            if relay.error is not None:
                raise relay.error
            stream = relay.sent(data_direction)
            self.stream = stream
            answers = relay.sent(TO_TARGET if data_direction == TO_CALLER else TO_CALLER)
            self.cancelled = CAN in answers
            self.faults = {d: relay.faults_of(d) for d in (TO_TARGET, TO_CALLER)}

        if self.role == "receive":
            self.completed = bool(self.message) and self.message.startswith("Receive Complete.")
            path, pad = os.path.join(program.drive_a, "GOT.BIN"), 0x1A
        else:
            self.completed = self.peer_status == 0 or self.message == "Send Complete."
            path, pad = os.path.join(self.work, "target.bin"), 0x00
        received = None
        if self.completed:
            with open(path, "rb") as f:
                received = f.read()
            if self.mode == "checksum":
                self.verdict, self.detail = judge(self.data, pad, received, stream,
                                                  self.faults.get(data_direction, []))
            elif received == padded(self.data, pad):
                self.verdict = EXACT
            else:
                # A CRC-16 sees what the line can do here: any wrong file is a defect.
                self.verdict, self.detail = DEFECT, "a wrong file with CRC"
            if self.role == "receive" and self.verdict == EXACT:
                blocks = "Receive Complete.  %d Blocks Received." % (len(received) // BLOCK)
                if not self.message.startswith(blocks):
                    self.verdict, self.detail = DEFECT, "count shown: %r" % self.message
        if self.verdict not in (None, EXACT) or os.environ.get("VTEST_KEEP_FAULT_RUNS"):
            self.keep(relay, program, received)

    def keep(self, relay, program, received):
        """Leaves the run's files for a look: the file sent and received, the last screen,
        and with a relay both streams as sent and as delivered (the fault log is there)."""
        if received is not None:
            with open(os.path.join(self.work, "received.bin"), "wb") as f:
                f.write(received)
        with open(os.path.join(self.work, "sent.bin"), "wb") as f:
            f.write(self.data)
        with open(os.path.join(self.work, "screen.txt"), "w") as f:
            f.write("\n".join(program.screen()) + "\n")
        if relay is not None:
            for direction in (TO_TARGET, TO_CALLER):
                for what, take in (("sent", relay.sent), ("delivered", relay.delivered)):
                    with open(os.path.join(self.work, "%s.%s" % (direction, what)), "wb") as f:
                        f.write(take(direction))
        self.detail += " (kept: %s)" % self.work
        self.cleanups.pop(0)


_runs_lock = threading.Lock()
_runs = []


def all_runs():
    """Every run of this file, all at once (each with its own tmux server, relay and ports),
    the first time it is asked for; a report of them goes to standard error."""
    with _runs_lock:
        if _runs:
            return _runs
        runs = [Run(role, seed, mode=mode) for role, modes in (("receive", MODES),
                                                               ("send", SEND_MODES))
                for mode in modes for seed in SEEDS]
        runs += [Run("send", seed, mode="1k", answers=answers) for answers in ANSWER_ONLY
                 for seed in ANSWER_ONLY_SEEDS]
        runs.append(Run("send", 1, mode="1k", answers=("garbled ACKs", GARBLED_ACKS)))
        runs += [Run(role, size=LARGE_SIZE) for role in ("receive", "send")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            _runs.extend(pool.map(Run.execute, runs))
        report = ["", "Transfers (receive: sx -> ours, send: ours -> rx):"]
        report += [run.summary() for run in _runs]
        for mode, role in itertools.product(SEND_MODES, ("receive", "send")):
            mine = [r for r in _runs if r.role == role and r.seed is not None and
                    r.mode == mode and not r.label]
            if not mine:
                continue
            verdicts = [r.verdict for r in mine if r.completed]
            report.append(
                "%s (%s) through the fault relay: %d runs, %d exact, %d ended with a failure "
                "message, %d hung; wrong completions: %d EOT blind spot, %d checksum blind "
                "spot, %d other" % (
                    role, mode, len(mine), verdicts.count(EXACT),
                    sum(1 for r in mine if r.message and not r.completed),
                    sum(1 for r in mine if r.message is None),
                    verdicts.count(EOT_BLIND_SPOT), verdicts.count(CHECKSUM_BLIND_SPOT),
                    verdicts.count(DEFECT)))
        print("\n".join(report), file=sys.stderr)
        return _runs


@unittest.skipUnless(SOCAT and SX and RX, "needs socat and lrzsz")
class FaultyLineWithLrzsz(unittest.TestCase):
    """Ten seeded runs in each role and mode through the fault relay."""

    def check_role(self, role, mode="checksum", allowed=(EXACT, CHECKSUM_BLIND_SPOT)):
        mine = [r for r in all_runs() if r.role == role and r.seed is not None and
                r.mode == mode and not r.label]
        for run in mine:
            with self.subTest(run.name()):
                self.assertIsNone(run.error, run.summary())
                self.assertIsNotNone(run.message, "no end within %d s (hang): %s" % (
                    RUN_SECONDS, run.summary()))
                if run.completed:
                    self.assertIn(run.verdict, allowed,
                                  "wrong completion that is no known blind spot: %s" %
                                  run.summary())
        # Not a line so bad that nothing gets through.
        self.assertGreaterEqual(sum(1 for r in mine if r.verdict == EXACT), len(mine) // 3)

    def test_receiving_from_sx(self):
        # Our receiver never takes a data byte 0x04 as the end.
        self.check_role("receive")

    def test_sending_to_rx(self):
        self.check_role("send", allowed=(EXACT, EOT_BLIND_SPOT, CHECKSUM_BLIND_SPOT))

    def test_receiving_from_sx_in_crc_mode(self):
        self.check_role("receive", "crc", allowed=(EXACT,))

    def test_sending_to_rx_c_in_crc_mode(self):
        self.check_role("send", "crc", allowed=(EXACT,))

    def test_sending_long_blocks_to_rx_c(self):
        self.check_role("send", "1k", allowed=(EXACT,))
        for run in all_runs():
            if run.mode == "1k" and run.error is None:
                with self.subTest(run.name()):
                    self.assertEqual(changed_resends(run.stream), [], run.summary())

    def test_faults_on_the_answers_alone_never_complete_a_wrong_file(self):
        # Lost, garbled, doubled or held ACKs and NAKs, the blocks themselves clean: neither
        # our sender's "Send Complete." nor rx's exit status 0 ever goes with a wrong file.
        mine = [r for r in all_runs() if r.answers is not None and r.label in dict(ANSWER_ONLY)]
        self.assertEqual(len(mine), len(ANSWER_ONLY) * len(ANSWER_ONLY_SEEDS))
        for run in mine:
            with self.subTest(run.name()):
                self.assertIsNone(run.error, run.summary())
                self.assertIsNotNone(run.message, "no end (hang): %s" % run.summary())
                if run.completed:
                    self.assertEqual(run.verdict, EXACT, run.summary())
                self.assertEqual(changed_resends(run.stream), [], run.summary())
        self.assertGreater(sum(len(r.faults.get(TO_CALLER, [])) for r in mine), 0)

    def test_garbled_acks_of_a_long_block_bring_the_same_block_again(self):
        run = next(r for r in all_runs() if r.label == "garbled ACKs")
        self.assertIsNone(run.error, run.summary())
        self.assertTrue(run.message.startswith("Send Complete."), run.summary())
        self.assertEqual(run.peer_status, 0, run.summary())
        self.assertEqual(run.verdict, EXACT, run.summary())
        self.assertEqual(len(run.faults.get(TO_CALLER, [])), 2, run.summary())
        frames = crc_frames_of(run.stream)
        self.assertEqual([(n, len(d)) for n, d in frames[:3]], [(1, 1024)] * 3)
        self.assertTrue(frames[0][1] == frames[1][1] == frames[2][1])
        self.assertEqual(changed_resends(run.stream), [])

    def test_the_line_was_damaged_both_ways(self):
        for role in ("receive", "send"):
            with self.subTest(role):
                mine = [r for r in all_runs()
                        if r.role == role and r.seed is not None and r.error is None]
                for direction in (TO_TARGET, TO_CALLER):
                    self.assertGreater(sum(len(r.faults.get(direction, [])) for r in mine), 0)


@unittest.skipUnless(SOCAT and SX and RX, "needs socat and lrzsz")
class LargeFileWithLrzsz(unittest.TestCase):
    """A file of almost 16 MiB each way on a clean line arrives whole: the block numbers wrap
    512 times and the 16-bit block counts wrap too; the last block is padded."""

    def check(self, role, message):
        run = next(r for r in all_runs() if r.role == role and r.seed is None)
        self.assertIsNone(run.error, run.summary())
        self.assertIsNotNone(run.message, "no end within %d s: %s" % (LARGE_SECONDS,
                                                                      run.summary()))
        self.assertTrue(run.message.startswith(message), run.summary())
        self.assertEqual(run.peer_status, 0, run.summary())
        self.assertEqual(run.verdict, EXACT, run.summary())

    def test_from_sx(self):
        self.check("receive", "Receive Complete.  %d Blocks Received." %
                   ((LARGE_SIZE + BLOCK - 1) // BLOCK))

    def test_to_rx(self):
        self.check("send", "Send Complete.")


if __name__ == "__main__":
    unittest.main()
