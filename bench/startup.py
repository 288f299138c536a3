#!/usr/bin/env python3
"""Start-up time: from the program's start to its title screen on the terminal, over 20 runs
on a pseudo-terminal of 80x25 (median and worst); beside it picocom's start on a quiet pty
until it says it is ready.

    VTEST_BIN=build/viruri bench/startup.py [runs, default 20]
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("VTEST_BIN") or os.path.join(HERE, "..", "build", "viruri")


def time_until(argv, marker, env, cwd):
    """Seconds from spawning argv on a new 80x25 pty until marker appears in its output."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, env)
    t0 = time.monotonic()
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    seen = b""
    try:
        while time.monotonic() - t0 < 10:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
                if marker in seen:
                    return time.monotonic() - t0
        raise RuntimeError("%s never showed %r" % (argv[0], marker))
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


def summary(times):
    times = sorted(times)
    return times[len(times) // 2] * 1000, times[-1] * 1000


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    work = tempfile.mkdtemp(prefix="viruri-bench-start-")
    try:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8", "VIRURI_DRIVE_A": work, "HOME": work}
        ours = [time_until([os.path.abspath(BIN)], b"Release 2.1", env, work) for _ in range(runs)]
        a, b = os.path.join(work, "pty-a"), os.path.join(work, "pty-b")
        pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % a,
                                 "pty,raw,echo=0,link=%s" % b], stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if os.path.exists(b):
                    break
                time.sleep(0.01)
            picocom = shutil.which("picocom")
            ref = [time_until([picocom, a], b"Terminal ready", env, work) for _ in range(runs)]
        finally:
            pair.kill()
        print("start-up to the first screen, %d runs:  median ms   worst ms" % runs)
        print("  %-34s %8.1f %10.1f" % ("viruri (title screen)", *summary(ours)))
        print("  %-34s %8.1f %10.1f" % ("picocom (\"Terminal ready\")", *summary(ref)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
