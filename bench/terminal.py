#!/usr/bin/env python3
"""Terminal-mode display throughput: a peer sends 4 MiB of text as fast as it can while the
program shows it in terminal mode; beside it, picocom showing the same text from a pty. Then a
coloured flood (the same lines with ANSI colour sequences inside) shown with
VIRURI_TERMINAL=ansi, beside the plain terminal mode showing the same bytes (target: the ANSI
screen at 0.8 of the plain mode's speed or better). Then the same coloured flood in a BBS
session (VIRURI_TERMINAL=ansi, its 2,000-row scrollback filling as the text scrolls) beside
picocom showing it, with the resident memory of each once the text is shown (targets: at
least picocom's speed, under 4 MB resident). Last, up to 2 MiB of the plain text with the
line traced to a file (VIRURI_TRACE), beside the same text untraced.

The road. Each program reads its line with nothing between it and the writer: our far end is
cat run by socat's EXEC with nofork, so cat writes straight into the TCP socket that our
virtual modem reads; picocom's far end is this script writing straight into the master side
of the pty whose slave picocom has open. Both run in 80x25 tmux panes, on the cores bench/run
pins.

The text is numbered lines. Each side's time runs from the peer's start to the moment the last
line is on the screen; the screen then must show the text's last lines in order (the line, the
ring buffer and the screen lost nothing on the way). Three rounds (ours, then picocom, in each);
the ratio is picocom's time over ours from the same round, beside each side's CPU per byte.

    VTEST_BIN=build/viruri bench/terminal.py [MiB, default 4] [rounds, default 3]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, resident_kib, settings_record  # noqa: E402
from transfer import cpu_of, pid_of  # noqa: E402

LIMIT = 600


# The traced rounds show at most this much: its trace (about five bytes a byte) stays under the
# trace's default size cap, so every byte is traced to the end.
TRACED_MIB = 2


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


def ours(work, text, last, env=None, keep_open=False, memory=None):
    """Seconds until the program shows the end of `text`; with keep_open the peer keeps the
    call up after the text (cat goes on reading the call), so that no tail of the text can go
    with a call the peer ended. A BBS session (VIRURI_TERMINAL=ansi) goes straight into the
    terminal; the others through the call menu. `memory`, a list, gets the resident KiB once
    the text is shown."""
    gate = os.path.join(work, "go")
    if os.path.exists(gate):  # left by an earlier run in the same directory
        os.remove(gate)
    port = free_port()
    peer = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1,nodelay" % port,
                             "EXEC:%s,nofork" % gated(work, ("cat %s -" if keep_open else "cat %s")
                                                      % text)], cwd=work,
                            stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    environment = {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}
    environment.update(env or {})
    program = Program("bench-term", env=environment)
    program.write_settings(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port))
    try:
        program.start_at_menu()
        program.choose("1")
        if (env or {}).get("VIRURI_TERMINAL") != "ansi":
            program.wait_text("0. Return to VIRURI Main Menu", timeout=40)
            program.choose("1")
        program.wait_text("Press Ctrl-X to Return to menu", timeout=40)
        pid = pid_of(program)
        cpu0 = cpu_of(pid)
        t0 = time.monotonic()
        open(gate, "w").close()
        deadline = t0 + LIMIT
        while not tail_ok(program.screen(), last):
            if time.monotonic() > deadline:
                raise RuntimeError("the text never ended on the screen")
            time.sleep(0.005)
        elapsed = time.monotonic() - t0
        if memory is not None:
            memory.append(resident_kib(pid))
        return elapsed, cpu_of(pid) - cpu0
    finally:
        program.stop()
        peer.kill()


def picocom(work, text, last, memory=None):
    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    server = "viruri-bench-picocom-%d" % os.getpid()
    try:
        subprocess.run(["tmux", "-L", server, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                        "-y", "25", "exec picocom -q %s" % device], check=True)
        subprocess.run(["tmux", "-L", server, "set-option", "-g", "status", "off"], check=True)
        time.sleep(0.5)
        pid = int(subprocess.run(["tmux", "-L", server, "display-message", "-p", "#{pane_pid}"],
                                 check=True, capture_output=True, text=True).stdout)
        cpu0 = cpu_of(pid)
        t0 = time.monotonic()
        with open(text, "rb") as source:
            while True:
                chunk = source.read(65536)
                if not chunk:
                    break
                view = memoryview(chunk)
                while view:
                    view = view[os.write(master, view):]
        deadline = t0 + LIMIT
        while True:
            rows = subprocess.run(["tmux", "-L", server, "capture-pane", "-p"], check=True,
                                  capture_output=True, text=True).stdout.split("\n")
            if tail_ok(rows, last):
                elapsed = time.monotonic() - t0
                if memory is not None:
                    memory.append(resident_kib(pid))
                return elapsed, cpu_of(pid) - cpu0
            if time.monotonic() > deadline:
                raise RuntimeError("picocom never showed the end of the text")
            time.sleep(0.005)
    finally:
        subprocess.run(["tmux", "-L", server, "kill-server"], stderr=subprocess.DEVNULL)
        os.close(master)
        os.close(slave)


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="viruri-bench-term-")
    try:
        text = os.path.join(work, "text.txt")
        last = make_text(text, mib)
        size = os.path.getsize(text)
        print("%d MiB of text shown in terminal mode (last lines checked in order), %d rounds:"
              % (mib, rounds))
        print("  %5s %10s %10s %12s %12s %7s" % ("round", "viruri s", "picocom s",
                                               "viruri ns/B", "picocom ns/B", "ratio"))
        ratios, ours_ns, ref_ns = [], [], []
        for number in range(1, rounds + 1):
            t_ours, c_ours = ours(work, text, last)
            t_ref, c_ref = picocom(work, text, last)
            ratios.append(t_ref / t_ours)
            ours_ns.append(c_ours * 1e9 / size)
            ref_ns.append(c_ref * 1e9 / size)
            print("  %5d %10.2f %10.2f %12.1f %12.1f %7.2f" % (
                number, t_ours, t_ref, ours_ns[-1], ref_ns[-1], ratios[-1]))
            sys.stdout.flush()
        print("  ratio median %.2f (%.2f-%.2f); CPU per byte: viruri %.1f ns, picocom %.1f ns"
              % (statistics.median(ratios), min(ratios), max(ratios),
                 statistics.median(ours_ns), statistics.median(ref_ns)))
        coloured = os.path.join(work, "coloured.txt")
        last = make_coloured_text(coloured, mib)
        size = os.path.getsize(coloured)
        print("%d MiB of coloured text, the ANSI screen beside the plain terminal mode, %d rounds:"
              % (mib, rounds))
        print("  %5s %10s %10s %12s %12s %7s" % ("round", "plain s", "ansi s", "plain ns/B",
                                               "ansi ns/B", "speed"))
        speeds = []
        for number in range(1, rounds + 1):
            t_plain, c_plain = ours(work, coloured, last, keep_open=True)
            t_ansi, c_ansi = ours(work, coloured, last, {"VIRURI_TERMINAL": "ansi"}, keep_open=True)
            speeds.append(t_plain / t_ansi)
            print("  %5d %10.2f %10.2f %12.1f %12.1f %7.2f" % (
                number, t_plain, t_ansi, c_plain * 1e9 / size, c_ansi * 1e9 / size, speeds[-1]))
            sys.stdout.flush()
        print("  ansi speed of plain: median %.2f (%.2f-%.2f), target 0.8"
              % (statistics.median(speeds), min(speeds), max(speeds)))
        print("%d MiB of coloured text in a BBS session (scrollback on) beside picocom, %d rounds:"
              % (mib, rounds))
        print("  %5s %10s %10s %12s %12s %7s %9s %9s" % (
            "round", "bbs s", "picocom s", "bbs ns/B", "picocom ns/B", "ratio", "bbs KiB",
            "pico KiB"))
        ratios, ours_kib, ref_kib = [], [], []
        for number in range(1, rounds + 1):
            t_bbs, c_bbs = ours(work, coloured, last, {"VIRURI_TERMINAL": "ansi"}, keep_open=True,
                                memory=ours_kib)
            t_ref, c_ref = picocom(work, coloured, last, memory=ref_kib)
            ratios.append(t_ref / t_bbs)
            print("  %5d %10.2f %10.2f %12.1f %12.1f %7.2f %9d %9d" % (
                number, t_bbs, t_ref, c_bbs * 1e9 / size, c_ref * 1e9 / size, ratios[-1],
                ours_kib[-1], ref_kib[-1]))
            sys.stdout.flush()
        print("  ratio median %.2f (%.2f-%.2f), target 1.0; resident %d KiB (target under 4096)"
              % (statistics.median(ratios), min(ratios), max(ratios), max(ours_kib)))
        traced_mib = min(mib, TRACED_MIB)
        plain_text = os.path.join(work, "traced.txt")
        last = make_text(plain_text, traced_mib)
        size = os.path.getsize(plain_text)
        trace = os.path.join(work, "line.trace")
        print("%d MiB of text with the line traced (VIRURI_TRACE), beside the same untraced, "
              "%d rounds:" % (traced_mib, rounds))
        print("  %5s %10s %10s %12s %12s %10s %7s" % ("round", "plain s", "traced s", "plain ns/B",
                                                    "traced ns/B", "trace MB", "speed"))
        speeds = []
        for number in range(1, rounds + 1):
            if os.path.exists(trace):
                os.remove(trace)
            t_plain, c_plain = ours(work, plain_text, last, keep_open=True)
            t_traced, c_traced = ours(work, plain_text, last, {"VIRURI_TRACE": trace},
                                      keep_open=True)
            speeds.append(t_plain / t_traced)
            print("  %5d %10.2f %10.2f %12.1f %12.1f %10.1f %7.2f" % (
                number, t_plain, t_traced, c_plain * 1e9 / size, c_traced * 1e9 / size,
                os.path.getsize(trace) / 1e6, speeds[-1]))
            sys.stdout.flush()
        print("  traced speed of plain: median %.2f (%.2f-%.2f)"
              % (statistics.median(speeds), min(speeds), max(speeds)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
