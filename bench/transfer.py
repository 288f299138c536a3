#!/usr/bin/env python3
"""Transfer throughput on an unthrottled local link: TCP loopback through the virtual modem.

For a 1 MiB and a 16 MiB file, in the same run: sx to our receiver, our sender to rx, our
sender to our receiver, and sx to rx as the reference; then with 1024-byte blocks (VIRURI_XMODEM
=1k) our sender to our receiver and to rx -c, against sx -k to rx -c as their reference. Each
is reported as its time, its throughput as a ratio to its reference (1.0 = as fast; the goal is
at least 1.0, below 0.5 is a defect), and the CPU seconds of each side.

    VTEST_BIN=build/viruri bench/transfer.py [sizes in MiB, default 1 16]
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402

CALL_MENU_LAST = "0. Return to VIRURI Main Menu"
LIMIT = 1800  # seconds for one transfer, at most
TIME = "/usr/bin/time"


def cpu_of(pid):
    """User + system CPU seconds of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pid_of(program):
    """The pid of a Program's viruri process (found by its own drive directory)."""
    marker = ("VIRURI_DRIVE_A=%s" % program.drive_a).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/comm" % entry) as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm == "viruri" and marker in env:
            return int(entry)
    raise RuntimeError("viruri not found")


def timed_cpu(log):
    """The CPU seconds that /usr/bin/time -f 'cpu=%U %S' left in log."""
    with open(log) as f:
        for line in reversed(f.read().splitlines()):
            if line.startswith("cpu="):
                user, system = line[4:].split()
                return float(user) + float(system)
    return float("nan")


def timed(cwd, command):
    """command run under /usr/bin/time through a small script (socat's EXEC address gives no
    way to quote the time format)."""
    script = os.path.join(cwd, "timed.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nexec %s -f "cpu=%%U %%S" "$@"\n' % TIME)
    return "/bin/sh %s %s" % (script, command)


def gated(cwd, command):
    """command started only once the file "go" exists in cwd: a receiver that the far side
    starts when our sender is ready, as a user does, so that its first NAK is not spent while
    our sender still shows its screen."""
    script = os.path.join(cwd, "gate.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.002; done\nexec "$@"\n')
    return "/bin/sh %s %s" % (script, command)


def listener(port, command, cwd, log):
    return subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                             "EXEC:%s" % timed(cwd, command)],
                            cwd=cwd, stderr=open(log, "w"), stdout=subprocess.DEVNULL)



def start(name, env, settings=None, mode="checksum"):
    program = Program(name, env=dict(env, VIRURI_XMODEM=mode))
    if settings:
        program.write_settings(settings)
    program.start_at_menu()
    return program


def open_screen(program, item, title, name):
    program.choose(item)
    program.wait_text(title)
    program.key("Enter")
    program.keys(name)


def wait_row22(program, text):
    deadline = time.monotonic() + LIMIT
    while text not in program.row(22):
        if time.monotonic() > deadline:
            raise RuntimeError("%s never showed %r" % (program.server, text))
        time.sleep(0.01)


def dial(program):
    program.choose("1")
    program.wait_text(CALL_MENU_LAST, timeout=40)


def sx_to_ours(work, data_path):
    port = free_port()
    log = os.path.join(work, "sx.log")
    peer = listener(port, "sx %s" % data_path, work, log)
    wait_listening(port)
    ours = start("b-rx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port))
    try:
        dial(ours)
        open_screen(ours, "3", "RECEIVE FILE", "GOT.BIN")
        cpu0 = cpu_of(pid_of(ours))
        t0 = time.monotonic()
        ours.key("F1")
        wait_row22(ours, "Receive Complete.")
        elapsed = time.monotonic() - t0
        cpu = cpu_of(pid_of(ours)) - cpu0
        peer.wait(timeout=30)
        return elapsed, timed_cpu(log), cpu
    finally:
        ours.stop()
        peer.kill()


def ours_to_rx(work, data_path, mode="checksum", rx_flags=""):
    port = free_port()
    log = os.path.join(work, "rx.log")
    go = os.path.join(work, "go")
    if os.path.exists(go):
        os.unlink(go)
    peer = listener(port, gated(work, "rx %s -b rx.out" % rx_flags), work, log)
    wait_listening(port)
    ours = start("b-sx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port), mode)
    try:
        shutil.copy(data_path, os.path.join(ours.drive_a, "SRC.BIN"))
        dial(ours)
        open_screen(ours, "2", "SEND FILE", "SRC.BIN")
        cpu0 = cpu_of(pid_of(ours))
        t0 = time.monotonic()
        ours.key("F1")
        wait_row22(ours, "Sending...")
        open(go, "w").close()
        wait_row22(ours, "Send Complete.")
        elapsed = time.monotonic() - t0
        cpu = cpu_of(pid_of(ours)) - cpu0
        peer.wait(timeout=30)
        return elapsed, cpu, timed_cpu(log)
    finally:
        ours.stop()
        peer.kill()


def ours_to_ours(work, data_path, mode="checksum"):
    port = free_port()
    answerer = start("b-ans", {"VIRURI_LISTEN": "127.0.0.1:%d" % port}, mode=mode)
    dialler = start("b-dial", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                    settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port), mode)
    try:
        shutil.copy(data_path, os.path.join(dialler.drive_a, "SRC.BIN"))
        answerer.choose("2")
        answerer.wait_text("Waiting for modem")
        dial(dialler)
        answerer.wait_text(CALL_MENU_LAST, timeout=40)
        # The sender first, as users do: its reset of the line input would otherwise discard
        # a NAK sent before it was ready, and the exchange would start only at the next one.
        open_screen(dialler, "2", "SEND FILE", "SRC.BIN")
        open_screen(answerer, "3", "RECEIVE FILE", "GOT.BIN")
        s_pid, r_pid = pid_of(dialler), pid_of(answerer)
        s0, r0 = cpu_of(s_pid), cpu_of(r_pid)
        t0 = time.monotonic()
        dialler.key("F1")
        wait_row22(dialler, "Sending...")
        answerer.key("F1")
        wait_row22(answerer, "Receive Complete.")
        elapsed = time.monotonic() - t0
        return elapsed, cpu_of(s_pid) - s0, cpu_of(r_pid) - r0
    finally:
        answerer.stop()
        dialler.stop()


def sx_to_rx(work, data_path, sx_flags="", rx_flags=""):
    port = free_port()
    s_log, r_log = os.path.join(work, "ref-sx.log"), os.path.join(work, "ref-rx.log")
    peer = listener(port, "sx %s %s" % (sx_flags, data_path), work, s_log)
    wait_listening(port)
    t0 = time.monotonic()
    subprocess.run(["socat", "TCP:127.0.0.1:%d" % port,
                    "EXEC:%s" % timed(work, "rx %s -b ref.out" % rx_flags)],
                   cwd=work, stderr=open(r_log, "w"), timeout=LIMIT, check=True)
    elapsed = time.monotonic() - t0
    peer.wait(timeout=30)
    return elapsed, timed_cpu(s_log), timed_cpu(r_log)


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1, 16]
    for mib in sizes:
        work = tempfile.mkdtemp(prefix="viruri-bench-transfer-")
        try:
            data_path = os.path.join(work, "data.bin")
            rng = random.Random(mib)
            with open(data_path, "wb") as f:
                f.write(bytes(rng.getrandbits(8) for _ in range(mib << 20)))
            groups = [
                [("sx -> rx (reference)", sx_to_rx(work, data_path)),
                 ("sx -> ours", sx_to_ours(work, data_path)),
                 ("ours -> rx", ours_to_rx(work, data_path)),
                 ("ours -> ours", ours_to_ours(work, data_path))],
                [("sx -k -> rx -c (ref.)", sx_to_rx(work, data_path, "-k", "-c")),
                 ("ours(1k) -> rx -c", ours_to_rx(work, data_path, "1k", "-c")),
                 ("ours(1k) -> ours(1k)", ours_to_ours(work, data_path, "1k"))],
            ]
            print("%d MiB:" % mib)
            print("  %-22s %9s %7s %12s %14s" % ("pair", "seconds", "ratio", "sender CPU",
                                                "receiver CPU"))
            for results in groups:
                reference = results[0][1][0]
                for name, (elapsed, sender_cpu, receiver_cpu) in results:
                    print("  %-22s %9.2f %7.2f %11.2fs %13.2fs" % (
                        name, elapsed, reference / elapsed, sender_cpu, receiver_cpu))
            sys.stdout.flush()
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
