"""A TCP relay that holds each direction `delay` seconds, as a road tens of milliseconds long
does: whatever arrives on one side leaves on the other `delay` after it arrived, in order, as
fast as the far socket takes it. One connection at a time; Relay.port is where it listens."""

import collections
import socket
import threading
import time

CHUNK = 1 << 16


class Relay:
    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.stopped = threading.Event()

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.stopped.set()
        for s in self.sockets + [self.listener]:
            try:
                s.close()
            except OSError:
                pass

    def _accept(self):
        try:
            near, _ = self.listener.accept()
        except OSError:
            return
        far = socket.create_connection(("127.0.0.1", self.target_port))
        for s in (near, far):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sockets += [near, far]
        for source, sink in ((near, far), (far, near)):
            queue = collections.deque()
            ready = threading.Condition()
            threading.Thread(target=self._read, args=(source, sink, queue, ready),
                             daemon=True).start()
            threading.Thread(target=self._write, args=(sink, queue, ready), daemon=True).start()

    def _read(self, source, sink, queue, ready):
        while not self.stopped.is_set():
            try:
                data = source.recv(CHUNK)
            except OSError:
                data = b""
            with ready:
                queue.append((time.monotonic() + self.delay, data))
                ready.notify()
            if not data:
                return

    def _write(self, sink, queue, ready):
        while not self.stopped.is_set():
            with ready:
                while not queue:
                    ready.wait(1)
                    if self.stopped.is_set():
                        return
                due, data = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)
            except OSError:
                return


def started(target_port, delay_ms):
    """A relay to target_port holding each direction delay_ms, listening already."""
    relay = Relay(target_port, delay_ms / 1000.0)
    relay.start()
    return relay
