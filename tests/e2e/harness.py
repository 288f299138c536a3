"""The shared helper of the end-to-end tests: the built program in a tmux pane of its own.

Each Tmux object is its own tmux server (tmux -L <unique name>, no configuration file) with one
80x25 pane, the status line off and remain-on-exit on, so that a program that ends leaves its
screen behind. The program runs under a small shell that records its exit status in a file
(tmux's own pane_dead_status is sometimes never filled in). Commands run with exactly the
environment and working directory given. Every wait is bounded and built on wait_until, which
polls every 50 ms up to a timeout and then fails, with the screen in the message where there
is one.

    with Tmux("menu") as t:
        t.run([viruri_bin()], env={"VIRURI_DRIVE_A": t.path("a")}, cwd=t.tmp)
        t.wait_for("Press <Enter>")
        t.send_keys("Enter")

Program is one instance of the program on such a pane with its own drives A (work/a, the
settings directory) and B (work/b), for the tests of calls and transfers between instances
and peers; settings_record builds its settings file and wait_for_port waits for a listener.
"""

import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid

POLL_SECONDS = 0.05
COMMAND_TIMEOUT = 10
DEFAULT_TIMEOUT = 10


def viruri_bin():
    """The program under test: VTEST_BIN (ctest sets it), else build/viruri."""
    return os.environ.get("VTEST_BIN") or os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "viruri"))


BIN = viruri_bin()


def free_port():
    """A TCP port on the loopback interface that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def base_env():
    """A small, predictable environment for the program: a UTF-8 locale, a home and a path."""
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
    }


class Tmux:
    """One tmux server with one pane."""

    def __init__(self, name="e2e", width=80, height=25):
        self.name = name
        self.width = width
        self.height = height
        self.socket = "viruri-%s-%d-%s" % (name, os.getpid(), uuid.uuid4().hex[:8])
        self.tmp = tempfile.mkdtemp(prefix="viruri-e2e-%s-" % name)
        self.target = "main"
        self.status_file = os.path.join(self.tmp, "exit-status")
        self._server_started = False

    # -- Lifetime ---------------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def path(self, *parts):
        """A path inside this test's own temporary directory (directories made on demand)."""
        full = os.path.join(self.tmp, *parts)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        return full

    def kill(self):
        """Ends the server, and with it whatever runs in the pane; removes the temp dir."""
        if self._server_started:
            try:
                subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                               capture_output=True, timeout=COMMAND_TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
            self._server_started = False
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- tmux itself ------------------------------------------------------------------------

    def tmux(self, *args, check=True):
        """Runs a tmux command against this server; returns its standard output."""
        result = subprocess.run(["tmux", "-L", self.socket] + list(args),
                                capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def run(self, argv, env=None, cwd=None, term="tmux-256color", after=None):
        """Starts argv in the pane with exactly env (base_env() when None) in cwd (the temp dir
        when None). The pane is sized width x height, the status line is off and the pane stays
        after the program ends. The program runs under a small shell that records its exit
        status (128 + n when signal n ended it) and then runs the shell text `after`, if any,
        on the same terminal (e.g. "stty -a > modes")."""
        environment = base_env() if env is None else dict(env)
        environment.setdefault("PATH", os.environ.get("PATH", "/usr/bin:/bin"))
        script = self.path("run.sh")
        lines = ["#!/bin/sh", "cd %s || exit 127" % shlex.quote(cwd or self.tmp)]
        lines += ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(environment.items())]
        lines.append(" ".join(shlex.quote(a) for a in argv))
        lines.append("status=$?")
        lines.append('echo "$status" > %s.new' % shlex.quote(self.status_file))
        lines.append("mv %s.new %s" % (shlex.quote(self.status_file),
                                       shlex.quote(self.status_file)))
        if after:
            lines.append(after)
        lines.append('exit "$status"')
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(script, 0o755)
        # A placeholder first, so that the options are in force before the program starts.
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", self.target,
                  "-x", str(self.width), "-y", str(self.height), "sleep 600")
        self._server_started = True
        for option in (["status", "off"], ["remain-on-exit", "on"],
                       ["default-terminal", term]):
            self.tmux("set-option", "-g", *option)
        self.tmux("set-window-option", "-g", "window-size", "manual")
        self.tmux("resize-window", "-t", self.target, "-x", str(self.width),
                  "-y", str(self.height))
        self.tmux("respawn-pane", "-k", "-t", self.target, "/bin/sh " + shlex.quote(script))

    def resize(self, width, height):
        self.width, self.height = width, height
        self.tmux("resize-window", "-t", self.target, "-x", str(width), "-y", str(height))

    # -- Keys -------------------------------------------------------------------------------

    def send_keys(self, *keys):
        """Named keys as tmux knows them: Enter, Escape, Tab, BSpace, F1..F12, Up, Down, Left,
        Right, Home, End, PPage, NPage, IC, DC, BTab, C-x, M-x ..."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def type(self, text):
        """Literal text, character by character as typed."""
        self.tmux("send-keys", "-t", self.target, "-l", text)

    # -- The screen -------------------------------------------------------------------------

    def capture(self, check=True):
        """The pane's rows, exactly height of them, trailing blanks removed (blank rows when
        check is false and the pane is gone)."""
        out = self.tmux("capture-pane", "-p", "-t", self.target, check=check)
        rows = [line.rstrip() for line in out.split("\n")]
        rows = (rows + [""] * self.height)[:self.height]
        return rows

    def screen(self):
        """The screen as one text with numbered rows, for failure messages."""
        return "\n".join("%2d|%s" % (i, row) for i, row in enumerate(self.capture(check=False)))

    def cursor(self):
        """(row, column) of the pane's cursor."""
        y, x = self.tmux("display-message", "-p", "-t", self.target,
                         "#{cursor_y} #{cursor_x}").split()
        return int(y), int(x)

    def choose(self, digit):
        """Answers a numbered menu: the digit, then Enter."""
        self.type(digit)
        self.send_keys("Enter")

    def past_title(self, timeout=DEFAULT_TIMEOUT):
        """Takes the program past its title screen to the main menu."""
        self.wait_for("Press <Enter>", timeout)
        self.send_keys("Enter")
        self.wait_for("MAIN MENU", timeout)

    def wait_for(self, what, timeout=DEFAULT_TIMEOUT, description=None):
        """Waits until the screen shows the text `what` (or until the predicate `what`, given
        the list of rows, is true); returns the rows. Fails after timeout seconds."""
        matches = what if callable(what) else (lambda rows: any(what in row for row in rows))

        def shown():
            rows = self.capture()
            return rows if matches(rows) else None
        return wait_until(shown, timeout, description or repr(what), detail=self._detail)

    def _detail(self):
        return "%s, screen:\n%s" % (self.socket, self.screen())

    # -- The program ------------------------------------------------------------------------

    def _pane(self, fmt):
        return self.tmux("display-message", "-p", "-t", self.target, fmt).strip()

    def pane_pid(self):
        """The pane's shell, which runs the program."""
        return int(self._pane("#{pane_pid}"))

    def pid(self, timeout=DEFAULT_TIMEOUT):
        """The program's process id (the child of the pane's shell)."""
        return wait_until(lambda: (child_pids(self.pane_pid()) or [None])[0], timeout,
                          "the program to start")

    def pane_dead(self):
        """True once the pane's shell ended (the program and anything run after it)."""
        return self._pane("#{pane_dead}") == "1"

    def exit_status(self):
        """The program's exit status (128 + n for signal n), or None while it runs."""
        try:
            with open(self.status_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the program ends; returns its exit status (128 + n for signal n)."""
        wait_until(lambda: self.exit_status() is not None, timeout, "the program to end",
                   detail=self._detail)
        return self.exit_status()

    def signal(self, signal_number=signal.SIGTERM):
        """Sends a signal to the program."""
        os.kill(self.pid(), signal_number)


def pane_with_drive(test, name, env=None, record=None, height=25):
    """A Tmux pane for `test` (killed with it) and the environment of a program with its drive A
    in the pane's work directory, `env` added; `record`, when given, is its settings file."""
    t = Tmux(name, height=height)
    test.addCleanup(t.kill)
    environment = base_env()
    environment["VIRURI_DRIVE_A"] = t.path("a", "")
    environment.update(env or {})
    if record is not None:
        with open(t.path("a", "vrdset.dat"), "wb") as f:
            f.write(record)
    return t, environment


def pty_pair(test, timeout=DEFAULT_TIMEOUT):
    """A socat pty pair for the life of `test`: the paths of its two ends and the socat
    process (a test may end it early to take the device away)."""
    work = tempfile.mkdtemp(prefix="viruri-e2e-pty-")
    test.addCleanup(subprocess.run, ["rm", "-rf", work])
    ends = os.path.join(work, "ttyA"), os.path.join(work, "ttyB")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + ends[0],
                              "pty,raw,echo=0,link=" + ends[1]],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(socat.wait, timeout)
    test.addCleanup(socat.terminate)
    wait_until(lambda: os.path.exists(ends[0]) and os.path.exists(ends[1]), timeout,
               "the pty pair")
    return ends, socat


def listening(port):
    """True when something listens on the loopback port, read from /proc without connecting
    (a listener such as socat's or a telnet daemon's may serve one call only)."""
    wanted = ":%04X" % port
    try:
        with open("/proc/net/tcp") as f:
            rows = [line.split() for line in f.readlines()[1:]]
    except OSError:
        return False
    return any(len(r) > 3 and r[1].endswith(wanted) and r[3] == "0A" for r in rows)


def wait_for_port(port, timeout=DEFAULT_TIMEOUT):
    """Waits until something listens on the loopback port."""
    wait_until(lambda: listening(port), timeout, "a listener on port %d" % port, poll=0.02)


# The settings file: nine NUL-terminated text fields, each name with its width and built-in
# text, in the order of the record.
SETTINGS_FIELDS = (
    ("port", 2, "1"),
    ("baud_rate", 6, "1200"),
    ("local_echo", 2, "Y"),
    ("dial_prefix", 21, "~+++~ATD"),
    ("dial_suffix", 21, "|"),
    ("hangup_sequence", 21, "~+++~ATH|ATS0=0|"),
    ("answer_sequence", 21, "~+++~ATS0=1|"),
    ("phone_number", 31, ""),
    ("modem_type", 36, "Hayes Smartmodem"),
)
SETTINGS_SIZE = sum(width for _, width, _ in SETTINGS_FIELDS)
assert SETTINGS_SIZE == 161


def settings_record(**texts):
    """The 161-byte settings file: the built-in texts with the fields given replaced, each
    filled with NULs to its width."""
    unknown = set(texts) - {name for name, _, _ in SETTINGS_FIELDS}
    assert not unknown, unknown
    record = b""
    for name, width, built_in in SETTINGS_FIELDS:
        data = texts.get(name, built_in).encode("ascii")
        assert len(data) < width, (name, data)
        record += data + b"\0" * (width - len(data))
    return record


def settings_field(record, name):
    """A field's bytes, its whole width, from a settings file image."""
    offset = 0
    for field, width, _ in SETTINGS_FIELDS:
        if field == name:
            return record[offset:offset + width]
        offset += width
    raise KeyError(name)


def settings_text(record, name):
    """A field's text from a settings file image: its bytes up to the first NUL."""
    return settings_field(record, name).split(b"\0")[0].decode("ascii")


def child_pids(pid):
    """The direct children of a process."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def resident_kib(pid):
    """A process's resident memory (VmRSS), in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith("VmRSS:"):
                return int(row.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="condition", poll=POLL_SECONDS,
               detail=None, fail=True):
    """Calls predicate (at once, then every `poll` seconds) until it gives a true value, and
    returns that value. After `timeout` seconds it fails with an AssertionError that names
    `what` and adds detail() when given (the screen, say); with fail=False it returns the
    last, false, value instead, for a wait whose end is itself the answer."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            if not fail:
                return value
            message = "waited %.1fs for %s" % (timeout, what)
            raise AssertionError(message + ("; " + detail() if detail else ""))
        if poll:
            time.sleep(poll)


# The call menu's texts, and how long a call may take to come up (the dial and answer
# countdowns are 35 seconds).
CALL_MENU_LAST = "0. Return to VIRURI Main Menu"
TERMINAL_PROMPT = "Press Ctrl-X to Return to menu"
CONNECT_SECONDS = 40


def dial(pane, timeout=CONNECT_SECONDS):
    """From the main menu of a Tmux pane: Dial, and wait until the call menu shows (the call
    is up); the screen's rows."""
    pane.choose("1")
    return pane.wait_for(CALL_MENU_LAST, timeout)


def enter_terminal(pane, timeout=DEFAULT_TIMEOUT):
    """From the call menu of a Tmux pane: Terminal, and wait for its prompt; the rows."""
    pane.choose("1")
    return pane.wait_for(TERMINAL_PROMPT, timeout)


class Program:
    """One running instance of the program in a Tmux pane, with drives of its own."""

    def __init__(self, name, env=None, make_drive_a=True):
        """Drive A (the settings directory) is work/a, created unless make_drive_a is false;
        drive B (the start directory) is work/b. env adds to base_env()."""
        self.pane = Tmux(name)
        self.work = self.pane.tmp
        self.server = self.pane.socket
        self.drive_a = os.path.join(self.work, "a")
        self.drive_b = os.path.join(self.work, "b")
        os.makedirs(self.drive_b, exist_ok=True)
        if make_drive_a:
            os.makedirs(self.drive_a, exist_ok=True)
        self.env = {"VIRURI_DRIVE_A": self.drive_a, "VIRURI_DRIVE_B": self.drive_b}
        self.env.update(env or {})
        self.started = False

    def write_settings(self, record):
        with open(os.path.join(self.drive_a, "vrdset.dat"), "wb") as f:
            f.write(record)

    def start(self):
        self.pane.run([BIN], env=dict(base_env(), **self.env), cwd=self.work)
        self.started = True

    def start_at_menu(self):
        """Starts the program and takes it past the title screen to the main menu."""
        self.start()
        self.wait_text("Release 2.1")
        self.key("Enter")
        self.wait_text("MAIN MENU")

    def stop(self):
        self.pane.kill()
        self.started = False

    def screen(self):
        """The 25 rows of the pane, each without trailing blanks (empty once it is gone)."""
        return self.pane.capture(check=False)

    def row(self, number):
        return self.screen()[number]

    def keys(self, text):
        """Types text literally."""
        self.pane.type(text)

    def key(self, name):
        """Presses a named key (Enter, C-x, ...)."""
        self.pane.send_keys(name)

    def choose(self, digit):
        """Answers a numbered menu: the digit, then Enter."""
        self.pane.choose(digit)

    def dial(self, timeout=CONNECT_SECONDS):
        """From the main menu: Dial, and wait until the call menu shows (the call is up)."""
        return dial(self.pane, timeout)

    def enter_terminal(self, timeout=DEFAULT_TIMEOUT):
        """From the call menu: Terminal, and wait for its prompt."""
        return enter_terminal(self.pane, timeout)

    def start_transfer(self, direction, name):
        """From the call menu: "send" or "receive" the file `name` (the disk field left as it
        is, Enter to the name, F1)."""
        digit, title = {"send": ("2", "SEND FILE"), "receive": ("3", "RECEIVE FILE")}[direction]
        self.choose(digit)
        self.wait_text(title)
        self.key("Enter")
        self.keys(name)
        self.key("F1")

    def wait_for(self, test, timeout, what):
        """Polls the screen until test(rows) holds; fails with the screen after timeout."""
        return self.pane.wait_for(test, timeout, what)

    def wait_text(self, text, timeout=DEFAULT_TIMEOUT):
        return self.pane.wait_for(text, timeout)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The program's exit code, once it has ended."""
        return self.pane.wait_exit(timeout)
