"""A real telnet host for the end-to-end tests: busybox's telnetd on a free loopback port.

Each connection gets its own pseudo-terminal running one program (cat, rx, sx...) in a given
directory. A small login script puts the terminal in raw mode without echo first, so every byte
value passes the terminal unchanged, then optionally prints READY_MARKER so that a client knows
the program is listening, and execs the program. Every wait is bounded, and the teardown ends
the daemon and every program it started.

    with TelnetPeer(["cat"]) as peer:
        client = TelnetClient(peer.port)
        client.wait_for(READY_MARKER)

    with TelnetPeer(xmodem_receive("got.bin"), cwd=directory) as peer:
        ...dial peer.address ("telnet:127.0.0.1:PORT") and send a file by XMODEM

TelnetClient speaks the protocol by the same rules as the program's own telnet codec: at
connect it offers binary mode and suppress-go-ahead both ways and asks the host to echo; it
agrees to those options, refuses others politely (DONT for WILL, WONT for DO) and never answers
a request that only confirms the state in force; IAC is doubled; while our side is not in
binary mode CR goes as CR NUL, and a CR NUL from the host is a bare CR only once the host has
refused binary mode (busybox's telnetd never answers DO BINARY and sends its program's output
unchanged, so from it CR NUL is data).

The telnetd applet is in Debian's busybox-static package (the plain busybox package lacks it).
"""

import os
import select
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import free_port, listening, wait_until

READY_MARKER = b"VIRURI-PEER-READY\r\n"
START_TIMEOUT = 5
READ_SECONDS = 0.2  # the longest one look at the connection waits
STOP_TIMEOUT = 5

IAC, DONT, DO, WONT, WILL, SB, NOP, SE = 255, 254, 253, 252, 251, 250, 241, 240
BINARY, ECHO, SGA = 0, 1, 3
LOCAL_OPTIONS = {BINARY, SGA}          # what we agree to do
REMOTE_OPTIONS = {BINARY, SGA, ECHO}   # what we agree to let the host do


def busybox_telnetd():
    """The busybox that has the telnetd applet, or None."""
    path = shutil.which("busybox")
    if path is None:
        return None
    try:
        applets = subprocess.run([path, "--list"], capture_output=True, timeout=5).stdout.split()
    except (OSError, subprocess.TimeoutExpired):
        return None
    return path if b"telnetd" in applets else None


def require_telnetd(test):
    """Skips `test` (a TestCase) when no telnetd is installed; fails instead under CI, where a
    missing peer means a missing install step."""
    if busybox_telnetd() is not None:
        return
    message = "busybox with telnetd not installed (Debian package busybox-static)"
    if os.environ.get("CI") == "true":
        test.fail(message)
    raise unittest.SkipTest(message)


def xmodem_receive(name):
    """The command of a host that receives the file `name` by XMODEM (lrzsz's rx). rx talks
    through pipes: at its end it flushes its terminal's output, which on the pseudo-terminal
    would throw away its last ACK before telnetd has read it."""
    return ["sh", "-c", "cat | rx -q %s 2>/dev/null | cat" % shlex.quote(name)]


def xmodem_send(name):
    """The command of a host that sends the file `name` by XMODEM (lrzsz's sx), as above."""
    return ["sh", "-c", "cat | sx -q %s 2>/dev/null | cat" % shlex.quote(name)]


class TelnetPeer:
    """busybox telnetd serving `command` (an argv list) in `cwd` on its own free port."""

    def __init__(self, command, cwd=None, ready_marker=True):
        self.command = list(command)
        self.tmp = tempfile.mkdtemp(prefix="viruri-telnetd-")
        self.cwd = cwd or self.tmp
        self.ready_marker = ready_marker
        self.port = None
        self.process = None
        self._pids = os.path.join(self.tmp, "pids")
        self._log = None

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def _write_login(self):
        login = os.path.join(self.tmp, "login.sh")
        lines = [
            "#!/bin/sh",
            "echo $$ >> %s" % shlex.quote(self._pids),
            "stty raw -echo 2>/dev/null",
            "cd %s || exit 1" % shlex.quote(self.cwd),
        ]
        if self.ready_marker:
            lines.append("printf 'VIRURI-PEER-READY\\r\\n'")
        lines.append("exec " + " ".join(shlex.quote(a) for a in self.command))
        with open(login, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(login, 0o755)
        issue = os.path.join(self.tmp, "issue")
        open(issue, "w").close()
        return login, issue

    def start(self):
        busybox = busybox_telnetd()
        if busybox is None:
            raise RuntimeError("busybox telnetd not installed (Debian package busybox-static)")
        login, issue = self._write_login()
        self._log = open(os.path.join(self.tmp, "telnetd.log"), "wb")
        for _attempt in range(3):  # another test may take the free port first
            self.port = free_port()
            self.process = subprocess.Popen(
                [busybox, "telnetd", "-F", "-b", "127.0.0.1", "-p", str(self.port),
                 "-l", login, "-f", issue],
                stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                start_new_session=True)
            up = wait_until(lambda: self.process.poll() is not None or listening(self.port),
                            START_TIMEOUT, poll=0.02, fail=False)
            if up and self.process.poll() is None:
                return self
            self._stop_daemon()
        raise RuntimeError("telnetd did not start: %s" % self.log())

    def log(self):
        try:
            with open(os.path.join(self.tmp, "telnetd.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _stop_daemon(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_TIMEOUT)
        self.process = None

    def _stop_programs(self):
        """Ends the programs the login script started (it wrote their process ids)."""
        try:
            with open(self._pids) as f:
                pids = [int(p) for p in f.read().split()]
        except (OSError, ValueError):
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass

    def stop(self):
        self._stop_daemon()
        self._stop_programs()
        if self._log is not None:
            self._log.close()
            self._log = None
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


class TelnetClient:
    """A telnet client over a real socket, by the program's codec rules; every read bounded."""

    def __init__(self, port, host="127.0.0.1", timeout=5):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.local = {}    # option -> "no" | "yes" | "asked": what we do
        self.remote = {}   # option -> "no" | "yes" | "asked": what the host does
        self.received = bytearray()  # decoded data from the host
        self.requests_seen = []      # (verb, option) as the host sent them
        self.answers_sent = bytearray()
        self._state = "data"
        self._verb = 0
        opening = bytearray()
        for option in (BINARY, SGA):
            self.local[option] = "asked"
            opening += bytes([IAC, WILL, option])
            self.remote[option] = "asked"
            opening += bytes([IAC, DO, option])
        self.remote[ECHO] = "asked"
        opening += bytes([IAC, DO, ECHO])
        self.sock.sendall(bytes(opening))

    def close(self):
        self.sock.close()

    def binary_to_network(self):
        return self.local.get(BINARY) == "yes"

    def binary_from_network(self):
        return self.remote.get(BINARY) == "yes"

    def host_sends_cr_nul(self):
        return self.remote.get(BINARY, "no") == "no"

    def remote_echo(self):
        return self.remote.get(ECHO) == "yes"

    # -- The codec -----------------------------------------------------------------------

    def _command(self, verb, option, answers):
        self.requests_seen.append((verb, option))
        host_side = verb in (WILL, WONT)
        enable = verb in (WILL, DO)
        table = self.remote if host_side else self.local
        supported = option in (REMOTE_OPTIONS if host_side else LOCAL_OPTIONS)
        agree, refuse = (DO, DONT) if host_side else (WILL, WONT)
        state = table.get(option, "no")
        if state == "asked":
            table[option] = "yes" if enable else "no"
        elif state == "no" and enable:
            if supported:
                table[option] = "yes"
                answers += bytes([IAC, agree, option])
            else:
                answers += bytes([IAC, refuse, option])
        elif state == "yes" and not enable:
            table[option] = "no"
            answers += bytes([IAC, refuse, option])

    def decode(self, data):
        """Decodes bytes from the host; returns (data for us, answers for the host)."""
        out, answers = bytearray(), bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            i += 1
            if self._state == "after_cr":
                self._state = "data"
                if b == 0:
                    continue
            if self._state == "data":
                if b == IAC:
                    self._state = "iac"
                else:
                    out.append(b)
                    if b == 13 and self.host_sends_cr_nul():
                        self._state = "after_cr"
            elif self._state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self._state = "data"
                elif b >= WILL:
                    self._verb = b
                    self._state = "option"
                elif b == SB:
                    self._state = "sub"
                else:
                    self._state = "data"
            elif self._state == "option":
                self._command(self._verb, b, answers)
                self._state = "data"
            elif self._state == "sub":
                if b == IAC:
                    self._state = "sub_iac"
            elif self._state == "sub_iac":
                if b == SE:
                    self._state = "data"
                elif b == IAC:
                    self._state = "sub"
                else:
                    self._state = "iac"
                    i -= 1
        return bytes(out), bytes(answers)

    def encode(self, data):
        """Our data for the host: IAC doubled, CR as CR NUL outside binary mode, IAC NOP after a
        final NUL."""
        out = bytearray()
        for b in data:
            out.append(b)
            if b == IAC:
                out.append(IAC)
            elif b == 13 and not self.binary_to_network():
                out.append(0)
        if out.endswith(b"\0"):  # busybox's telnetd drops a NUL that ends a read
            out += bytes([IAC, NOP])
        return bytes(out)

    # -- Traffic -------------------------------------------------------------------------

    def send(self, data):
        self.sock.sendall(self.encode(data))

    def wait_for(self, wanted, timeout=5):
        """Reads until `wanted` (bytes, or a predicate on the data so far) holds; fails with
        what came after `timeout` seconds."""
        check = wanted if callable(wanted) else (lambda got: wanted in got)

        def arrived():
            if check(bytes(self.received)):
                return True
            if self._read_some() is None:
                raise AssertionError("telnet host closed; it sent %r" %
                                     bytes(self.received[-200:]))
            return check(bytes(self.received))
        # No pause between reads: each waits in select for up to READ_SECONDS.
        wait_until(arrived, timeout, "what was awaited from the telnet host", poll=0,
                   detail=lambda: "it sent %r" % bytes(self.received[-200:]))
        return bytes(self.received)

    def _read_some(self):
        """Takes what the host sent within READ_SECONDS, answering its negotiation: the data
        (b"" when nothing came), or None when the host has closed."""
        ready, _, _ = select.select([self.sock], [], [], READ_SECONDS)
        if not ready:
            return b""
        chunk = self.sock.recv(65536)
        if not chunk:
            return None
        data, answers = self.decode(chunk)
        self.received += data
        if answers:
            self.answers_sent += answers
            self.sock.sendall(answers)
        return data

    def take(self, count, timeout=5):
        """The next `count` bytes of data from the host, waited for at most `timeout` s."""
        self.wait_for(lambda got: len(got) >= count, timeout)
        head = bytes(self.received[:count])
        del self.received[:count]
        return head

    def discard_through(self, marker):
        """Drops the data received up to the end of `marker` (what follows it is kept)."""
        at = self.received.find(marker)
        if at >= 0:
            del self.received[:at + len(marker)]

    def wait_closed(self, timeout=5):
        """True when the host closes the connection within `timeout` seconds."""
        return wait_until(lambda: self._read_some() is None, timeout, poll=0, fail=False)
