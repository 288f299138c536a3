#!/usr/bin/env python3
"""Terminal-mode display throughput: a peer sends 4 MiB of text as fast as it can while the
program shows it in terminal mode; beside it, picocom showing the same text from a pty. Then a
coloured flood (the same lines with ANSI colour sequences inside) shown with
VIRURI_TERMINAL=ansi, beside the plain terminal mode showing the same bytes (target: the ANSI
screen at 0.8 of the plain mode's speed or better).

The text is numbered lines. Each side's time runs from the peer's start to the moment the last
line is on the screen; the screen then must show the text's last lines in order (the line, the
ring buffer and the screen lost nothing on the way). Both run in 80x25 tmux panes.

    VIRURI_BIN=build/viruri bench/terminal.py [MiB, default 4]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VIRURI_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402

LIMIT = 600


def make_text(path, mib):
    """Numbered lines of 64 characters, mib MiB in all; the last line is returned."""
    size = mib << 20
    written = 0
    number = 0
    with open(path, "w") as f:
        while written < size:
            number += 1
            line = ("%08d " % number) + "the quick brown fox jumps over the lazy dog 0123456"[:54] + "\r\n"
            f.write(line)
            written += len(line)
    return number


def make_coloured_text(path, mib):
    """Numbered lines with five colour changes each; shown by the plain terminal mode (the
    sequences as text) they still fit one row. The last line number is returned."""
    size = mib << 20
    written = 0
    number = 0
    words = ["quick", "brown", "foxes", "jumps", "overs"]
    with open(path, "wb") as f:
        while written < size:
            number += 1
            line = b"%08d " % number
            for k, word in enumerate(words):
                line += b"\x1b[%d;3%dm%s " % (k % 2, (number + k) % 8, word.encode())
            line += b"\x1b[0m\r\n"
            f.write(line)
            written += len(line)
    return number


def tail_ok(rows, last):
    """True when the screen shows lines ... last-1 and last in order (row 24 may be empty)."""
    numbers = [r[:8] for r in rows if r[:8].isdigit()]
    if not numbers or int(numbers[-1]) != last:
        return False
    values = [int(n) for n in numbers]
    return values == list(range(last - len(values) + 1, last + 1))


def gated(work, command):
    script = os.path.join(work, "gate.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.002; done\nexec "$@"\n')
    return "/bin/sh %s %s" % (script, command)


def ours(work, text, last, env=None, keep_open=False):
    """Seconds until the program shows the end of `text`; with keep_open the peer keeps the
    call up after the text (cat goes on reading the call), so that no tail of the text can go
    with a call the peer ended."""
    gate = os.path.join(work, "go")
    if os.path.exists(gate):  # left by an earlier run in the same directory
        os.remove(gate)
    port = free_port()
    peer = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                             "EXEC:%s" % gated(work, ("cat %s -" if keep_open else "cat %s") % text)],
                            cwd=work,
                            stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
    environment.update(env or {})
    program = Program("bench-term", env=environment)
    program.write_settings(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port))
    try:
        program.start_at_menu()
        program.choose("1")
        program.wait_text("0. Return to VIRURI Main Menu", timeout=40)
        program.choose("1")
        program.wait_text("Press Ctrl-X to Return to menu")
        t0 = time.monotonic()
        open(os.path.join(work, "go"), "w").close()
        deadline = t0 + LIMIT
        while not tail_ok(program.screen(), last):
            if time.monotonic() > deadline:
                raise RuntimeError("the text never ended on the screen")
            time.sleep(0.005)
        return time.monotonic() - t0
    finally:
        program.stop()
        peer.kill()


def picocom(work, text, last):
    a, b = os.path.join(work, "pty-a"), os.path.join(work, "pty-b")
    pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % a, "pty,raw,echo=0,link=%s" % b],
                            stderr=subprocess.DEVNULL)
    server = "viruri-bench-picocom-%d" % os.getpid()
    try:
        for _ in range(200):
            if os.path.exists(b):
                break
            time.sleep(0.01)
        subprocess.run(["tmux", "-L", server, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                        "-y", "25", "exec picocom -q %s" % a], check=True)
        subprocess.run(["tmux", "-L", server, "set-option", "-g", "status", "off"], check=True)
        time.sleep(0.5)
        t0 = time.monotonic()
        with open(b, "wb") as port, open(text, "rb") as source:
            shutil.copyfileobj(source, port, 65536)
        deadline = t0 + LIMIT
        while True:
            rows = subprocess.run(["tmux", "-L", server, "capture-pane", "-p"], check=True,
                                  capture_output=True, text=True).stdout.split("\n")
            if tail_ok(rows, last):
                return time.monotonic() - t0
            if time.monotonic() > deadline:
                raise RuntimeError("picocom never showed the end of the text")
            time.sleep(0.005)
    finally:
        subprocess.run(["tmux", "-L", server, "kill-server"], stderr=subprocess.DEVNULL)
        pair.kill()


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    work = tempfile.mkdtemp(prefix="viruri-bench-term-")
    try:
        text = os.path.join(work, "text.txt")
        last = make_text(text, mib)
        size = os.path.getsize(text)
        t_ours = ours(work, text, last)
        t_ref = picocom(work, text, last)
        print("%d MiB of text shown in terminal mode (last lines checked in order):" % mib)
        print("  %-10s %9.2f s %12.0f bytes/s" % ("viruri", t_ours, size / t_ours))
        print("  %-10s %9.2f s %12.0f bytes/s   ratio %.2f" % ("picocom", t_ref, size / t_ref,
                                                                t_ref / t_ours))
        coloured = os.path.join(work, "coloured.txt")
        last = make_coloured_text(coloured, mib)
        size = os.path.getsize(coloured)
        t_plain = ours(work, coloured, last, keep_open=True)
        t_ansi = ours(work, coloured, last, {"VIRURI_TERMINAL": "ansi"}, keep_open=True)
        print("%d MiB of coloured text, the ANSI screen beside the plain terminal mode:" % mib)
        print("  %-10s %9.2f s %12.0f bytes/s" % ("plain", t_plain, size / t_plain))
        print("  %-10s %9.2f s %12.0f bytes/s   speed %.2f of plain (target 0.8)"
              % ("ansi", t_ansi, size / t_ansi, t_plain / t_ansi))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
