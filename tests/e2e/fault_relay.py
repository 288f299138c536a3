"""A seeded TCP relay that damages the line, for real-time transfers against peers.

The relay listens on a free loopback port, takes one call, connects to its target and then
forwards bytes both ways. On the way it drops, corrupts (one bit, or the whole byte),
duplicates and delays single bytes, each direction at its own configurable rate per byte. A
delay holds the line: the delayed byte and everything after it wait, so bytes keep their order.

Faults are drawn from random.Random, one generator per direction seeded from the seed and the
direction's name, and one draw decides each byte whatever its value. So the faults fall on the
same byte offsets of each direction in every run with the same seed, however the peers' timing
interleaves the two streams.

Every fault is logged (direction, offset in the stream as sent, kind, byte before and after,
delay). The relay also keeps both streams as sent and as delivered, so that a test can tell
afterwards what the far side saw. Every wait is bounded: the relay ends by itself when its
lifetime runs out, and stop() waits a bounded time for its thread.

    relay = Relay(("127.0.0.1", peer_port), seed=7,
                  faults={TO_TARGET: Faults.uniform(1 / 3000), TO_CALLER: Faults()})
    relay.start()
    ... dial 127.0.0.1:relay.port ...
    relay.stop()
    relay.faults  # [Fault(...), ...]
"""

import collections
import errno
import os
import random
import select
import socket
import subprocess
import threading
import time

TO_TARGET = "to_target"  # bytes from the side that called the relay
TO_CALLER = "to_caller"  # bytes from the target back to the caller
DIRECTIONS = (TO_TARGET, TO_CALLER)

DROP = "drop"
CORRUPT_BIT = "corrupt_bit"
CORRUPT_BYTE = "corrupt_byte"
DUPLICATE = "duplicate"
DELAY = "delay"

READ_SIZE = 65536
POLL_SECONDS = 0.2


class Faults:
    """Chances per byte of each kind of fault, and the longest delay in milliseconds."""

    def __init__(self, drop=0.0, corrupt=0.0, duplicate=0.0, delay=0.0, max_delay_ms=3000,
                 rewrite=None):
        """rewrite=(byte, count, replacement): the first count bytes of that value in the
        direction arrive as replacement (a fault aimed at one answer, logged as a corrupted
        byte), whatever the chances say."""
        if min(drop, corrupt, duplicate, delay) < 0 or drop + corrupt + duplicate + delay > 1:
            raise ValueError("fault chances must be at least 0 and add up to at most 1")
        if max_delay_ms < 1:
            raise ValueError("the longest delay is at least 1 ms")
        self.drop, self.corrupt, self.duplicate, self.delay = drop, corrupt, duplicate, delay
        self.max_delay_ms = max_delay_ms
        self.rewrite = rewrite

    @classmethod
    def uniform(cls, rate, max_delay_ms=3000):
        """One fault in 1/rate bytes on average, the four kinds equally likely."""
        return cls(rate / 4, rate / 4, rate / 4, rate / 4, max_delay_ms)

    def __repr__(self):
        return "Faults(drop=%g, corrupt=%g, duplicate=%g, delay=%g, max_delay_ms=%d%s)" % (
            self.drop, self.corrupt, self.duplicate, self.delay, self.max_delay_ms,
            ", rewrite=%r" % (self.rewrite,) if self.rewrite else "")


Fault = collections.namedtuple("Fault", "direction offset kind byte replacement delay_ms")
Fault.__doc__ = """One fault: the byte at `offset` of `direction`'s stream as sent was dropped,
replaced by `replacement`, sent twice, or held back `delay_ms` milliseconds (with the line)."""


def describe(fault):
    """One line of the fault log."""
    text = "%s %6d %-12s 0x%02X" % (fault.direction, fault.offset, fault.kind, fault.byte)
    if fault.replacement is not None:
        text += " -> 0x%02X" % fault.replacement
    if fault.delay_ms:
        text += " held %d ms" % fault.delay_ms
    return text


class FaultModel:
    """The faults of one direction, decided byte by byte from a seeded generator."""

    def __init__(self, seed, direction, faults):
        self.random = random.Random("%s/%s" % (seed, direction))
        self.direction = direction
        self.faults = faults
        self.offset = 0
        self.rewritten = 0

    def next(self, byte):
        """The bytes to deliver for the next byte of the stream, how long to hold the line
        before them (ms), and the fault made (or None)."""
        offset = self.offset
        self.offset += 1
        f = self.faults
        draw = self.random.random()
        if f.rewrite and byte == f.rewrite[0] and self.rewritten < f.rewrite[1]:
            self.rewritten += 1
            new = f.rewrite[2]
            return bytes([new]), 0, Fault(self.direction, offset, CORRUPT_BYTE, byte, new, 0)
        if draw < f.drop:
            return b"", 0, Fault(self.direction, offset, DROP, byte, None, 0)
        draw -= f.drop
        if draw < f.corrupt:
            if self.random.random() < 0.5:
                new = byte ^ (1 << self.random.randrange(8))
                kind = CORRUPT_BIT
            else:
                new = (byte + self.random.randrange(1, 256)) & 0xFF
                kind = CORRUPT_BYTE
            return bytes([new]), 0, Fault(self.direction, offset, kind, byte, new, 0)
        draw -= f.corrupt
        if draw < f.duplicate:
            return bytes([byte, byte]), 0, Fault(self.direction, offset, DUPLICATE, byte, None, 0)
        draw -= f.duplicate
        if draw < f.delay:
            held = self.random.randint(1, f.max_delay_ms)
            return bytes([byte]), held, Fault(self.direction, offset, DELAY, byte, None, held)
        return bytes([byte]), 0, None


def apply_faults(sent, faults):
    """What a stream `sent` becomes on the far side after `faults` (of its direction): the
    delivered stream, for checking the log against what went out."""
    by_offset = {f.offset: f for f in faults}
    out = bytearray()
    for offset, byte in enumerate(sent):
        fault = by_offset.get(offset)
        if fault is None or fault.kind == DELAY:
            out.append(byte)
        elif fault.kind in (CORRUPT_BIT, CORRUPT_BYTE):
            out.append(fault.replacement)
        elif fault.kind == DUPLICATE:
            out += bytes([byte, byte])
    return bytes(out)


class _Direction:
    """One way through the relay: its fault model, the queue of bytes waiting for their moment
    (deque of [due time, bytearray], due times never decreasing) and what went through."""

    def __init__(self, name, source, sink, model):
        self.name = name
        self.source, self.sink = source, sink
        self.model = model
        self.queue = collections.deque()
        self.held_until = 0.0
        self.sent = bytearray()       # as the source wrote it
        self.delivered = bytearray()  # as the sink was given it
        self.source_ended = False
        self.sink_closed = False

    def take(self, data, now, log):
        """Runs freshly read bytes through the fault model into the queue."""
        self.sent += data
        if self.sink_closed:
            return
        for byte in data:
            out, hold_ms, fault = self.model.next(byte)
            if fault is not None:
                log(fault)
            if hold_ms:
                self.held_until = max(self.held_until, now) + hold_ms / 1000.0
            if not out:
                continue
            due = max(self.held_until, now)
            if self.queue and self.queue[-1][0] == due:
                self.queue[-1][1].extend(out)
            else:
                self.queue.append([due, bytearray(out)])

    def next_due(self):
        return self.queue[0][0] if self.queue else None

    def flush(self, now):
        """Writes what is due without blocking; True when the sink would block."""
        while self.queue and self.queue[0][0] <= now and not self.sink_closed:
            chunk = self.queue[0][1]
            try:
                written = self.sink.send(chunk)
            except BlockingIOError:
                return True
            except OSError:
                self.sink_closed = True
                self.queue.clear()
                return False
            self.delivered += chunk[:written]
            del chunk[:written]
            if chunk:
                return True
            self.queue.popleft()
        return False


class Relay:
    """The relay for one call. target is (host, port); faults maps TO_TARGET and TO_CALLER to
    Faults (a missing direction has none). The relay ends by itself lifetime seconds after
    start(), or when both directions have ended and everything was delivered."""

    def __init__(self, target, seed, faults=None, lifetime=600.0, log_path=None):
        self.target = target
        self.seed = seed
        self.fault_settings = dict(faults or {})
        self.lifetime = lifetime
        self.log_path = log_path
        self.faults = []
        self.error = None
        self._log_file = None
        self._directions = {}
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._run, name="fault-relay-%d" % self.port,
                                        daemon=True)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self._thread.start()

    def stop(self, timeout=10.0):
        """Ends the relay (closing both sides) and waits up to timeout for its thread."""
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(timeout)
        if self._thread.is_alive():
            raise RuntimeError("the relay on port %d did not stop" % self.port)

    def finished(self):
        return not self._thread.is_alive()

    def wait(self, timeout):
        """Waits up to timeout for the relay to end by itself; True when it has."""
        self._thread.join(timeout)
        return not self._thread.is_alive()

    def sent(self, direction):
        """The bytes of a direction as its source wrote them."""
        with self._lock:
            d = self._directions.get(direction)
            return bytes(d.sent) if d else b""

    def delivered(self, direction):
        """The bytes of a direction as they were handed on."""
        with self._lock:
            d = self._directions.get(direction)
            return bytes(d.delivered) if d else b""

    def faults_of(self, direction):
        with self._lock:
            return [f for f in self.faults if f.direction == direction]

    def _log(self, fault):
        self.faults.append(fault)
        if self._log_file:
            self._log_file.write(describe(fault) + "\n")

    def _run(self):
        self._log_file = open(self.log_path, "a") if self.log_path else None
        caller = target = None
        try:
            deadline = time.monotonic() + self.lifetime
            caller = self._accept(deadline)
            if caller is None:
                return
            target = socket.create_connection(self.target, timeout=10)
            for s in (caller, target):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.setblocking(False)
            with self._lock:
                for name, source, sink in ((TO_TARGET, caller, target),
                                           (TO_CALLER, target, caller)):
                    model = FaultModel(self.seed, name, self.fault_settings.get(name, Faults()))
                    self._directions[name] = _Direction(name, source, sink, model)
            self._pump(deadline)
        except Exception as e:  # reported to the test through self.error
            self.error = e
        finally:
            for s in (caller, target, self._listener):
                if s is not None:
                    s.close()
            if self._log_file:
                self._log_file.close()

    def _accept(self, deadline):
        while not self._stop.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self._listener], [], [], min(left, POLL_SECONDS))
            if ready:
                connection, _ = self._listener.accept()
                return connection
        return None

    def _pump(self, deadline):
        directions = list(self._directions.values())
        while not self._stop.is_set():
            now = time.monotonic()
            if now >= deadline:
                return
            readers, writers = [], []
            timeout = min(POLL_SECONDS, deadline - now)
            with self._lock:
                for d in directions:
                    if d.flush(now):
                        writers.append(d.sink)
                    if not d.queue and d.source_ended and not d.sink_closed:
                        # The source ended and all its bytes are out: pass the end on.
                        try:
                            d.sink.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass
                        d.sink_closed = True
                    if not d.source_ended:
                        readers.append(d.source)
                    due = d.next_due()
                    if due is not None and d.sink not in writers:
                        timeout = min(timeout, max(0.0, due - now))
            if all(d.source_ended and d.sink_closed for d in directions):
                return
            readable, writable, _ = select.select(readers, writers, [], timeout)
            now = time.monotonic()
            with self._lock:
                for d in directions:
                    if d.source in readable:
                        try:
                            data = d.source.recv(READ_SIZE)
                        except (BlockingIOError, InterruptedError):
                            continue
                        except OSError as e:
                            if e.errno not in (errno.ECONNRESET, errno.EPIPE):
                                raise
                            data = b""
                        if data:
                            d.take(data, now, self._log)
                        else:
                            d.source_ended = True


class TimedRun:
    """One transfer of a batch run side by side: `_execute` does the work; `execute` times it,
    keeps what it raised as `error` (the test reports it with the run's name) and runs the
    cleanups, last added first, whatever happened. Subclasses set `cleanups` (a list)."""

    error = None
    seconds = 0.0

    def execute(self):
        started = time.monotonic()
        try:
            self._execute()
        except Exception as e:  # reported by the test, with the run's name
            self.error = "%s: %s" % (type(e).__name__, e)
        finally:
            self.seconds = time.monotonic() - started
            for cleanup in reversed(self.cleanups):
                try:
                    cleanup()
                except Exception:
                    pass
        return self

    @staticmethod
    def end_peer(process, log):
        """Ends a peer that socat runs (the two share their own process group), then its log."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, 15)
                process.wait(timeout=5)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                os.killpg(process.pid, 9)
                process.wait(timeout=5)
        log.close()
