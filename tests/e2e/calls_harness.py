"""Runs the built program in its own tmux server, in an 80x25 pane with the status line off,
with its own drive directories, and reads the screen back. Every wait is bounded."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import uuid

BIN = os.environ.get("VIRURI_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "viruri")
POLL_SECONDS = 0.05


def free_port():
    """A TCP port on the loopback interface that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10):
    """Waits until something listens on the loopback port, without connecting to it (a
    listener such as socat's may serve one call only)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as f:
            if any((":%04X" % port) in line.split()[1] and line.split()[3] == "0A"
                   for line in f.readlines()[1:]):
                return
        time.sleep(0.02)
    raise AssertionError("nothing listens on port %d" % port)


def settings_record(port="1", baud_rate="1200", local_echo="Y", dial_prefix="~+++~ATD",
                    dial_suffix="|", hangup_sequence="~+++~ATH|ATS0=0|",
                    answer_sequence="~+++~ATS0=1|", phone_number="",
                    modem_type="Hayes Smartmodem"):
    """The 161-byte settings file: nine NUL-filled text fields."""
    fields = [(port, 2), (baud_rate, 6), (local_echo, 2), (dial_prefix, 21), (dial_suffix, 21),
              (hangup_sequence, 21), (answer_sequence, 21), (phone_number, 31), (modem_type, 36)]
    record = b""
    for text, width in fields:
        data = text.encode("ascii")
        assert len(data) < width, text
        record += data + b"\0" * (width - len(data))
    assert len(record) == 161
    return record


class Program:
    """One running instance of the program in a tmux pane."""

    def __init__(self, name, env=None, make_drive_a=True):
        """Drive A (the settings directory) is work/a, created unless make_drive_a is false;
        drive B (the start directory) is work/b."""
        self.work = tempfile.mkdtemp(prefix="viruri-e2e-%s-" % name)
        self.server = "viruri-%s-%s" % (name, uuid.uuid4().hex[:10])
        self.drive_a = os.path.join(self.work, "a")
        self.drive_b = os.path.join(self.work, "b")
        os.makedirs(self.drive_b, exist_ok=True)
        if make_drive_a:
            os.makedirs(self.drive_a, exist_ok=True)
        self.rc_file = os.path.join(self.work, "rc")
        self.env = {"VIRURI_DRIVE_A": self.drive_a, "VIRURI_DRIVE_B": self.drive_b}
        self.env.update(env or {})
        self.started = False

    def write_settings(self, record):
        with open(os.path.join(self.drive_a, "vrdset.dat"), "wb") as f:
            f.write(record)

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.server, "-f", self.conf] + list(args),
                              check=check, capture_output=True, text=True, timeout=10)

    def start(self):
        self.conf = os.path.join(self.work, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit off\n")
        exports = " ".join("%s=%s" % (k, _quote(v)) for k, v in self.env.items())
        command = "cd %s && env %s %s; echo $? > %s" % (
            _quote(self.work), exports, _quote(os.path.abspath(BIN)), _quote(self.rc_file))
        self._tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "main",
                   "sh", "-c", command)
        self.started = True

    def stop(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False
        shutil.rmtree(self.work, ignore_errors=True)

    def screen(self):
        """The 25 rows of the pane, each without trailing blanks."""
        out = self._tmux("capture-pane", "-p", "-t", "main", check=False).stdout
        rows = out.split("\n")[:25]
        return [r.rstrip() for r in rows] + [""] * (25 - len(rows))

    def row(self, number):
        return self.screen()[number]

    def keys(self, text):
        """Types text literally."""
        self._tmux("send-keys", "-t", "main", "-l", text)

    def key(self, name):
        """Presses a named key (Enter, C-x, ...)."""
        self._tmux("send-keys", "-t", "main", name)

    def choose(self, digit):
        """Answers a numbered menu: the digit, then Enter."""
        self.keys(digit)
        self.key("Enter")

    def wait_for(self, test, timeout, what):
        """Polls the screen until test(rows) holds; fails with the screen after timeout."""
        deadline = time.monotonic() + timeout
        rows = self.screen()
        while not test(rows):
            if time.monotonic() > deadline:
                raise AssertionError("%s: timed out waiting for %s; screen:\n%s" % (
                    self.server, what, "\n".join("%2d|%s" % (i, r) for i, r in enumerate(rows))))
            time.sleep(POLL_SECONDS)
            rows = self.screen()
        return rows

    def wait_text(self, text, timeout=10):
        return self.wait_for(lambda rows: any(text in r for r in rows), timeout, repr(text))

    def wait_exit(self, timeout=10):
        """The program's exit code, once it has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() <= deadline:
            try:
                with open(self.rc_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            except FileNotFoundError:
                pass
            time.sleep(POLL_SECONDS)
        raise AssertionError("%s: the program did not end; screen:\n%s" % (
            self.server, "\n".join(self.screen())))


def _quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"
