#!/usr/bin/env python3
"""ZMODEM throughput on a road: a relay that holds each direction D milliseconds.

Every pairing goes through the same relay (relay.py's Relay, in this process): lrzsz's
sz -> rz (the reference), sz -> ours (our receiver, started from the Receive File screen) and
ours -> rz (our sender). The tools run under socat with EXEC's nofork, so each sits on its
socket; ours reaches the relay through its virtual modem. A ratio is the reference's time
over the pairing's (1.0 = as fast); CPU is per MiB of the file, each side apart. A transfer's
time runs from the start key (or, for rz, the moment the receiver is let go) to the tool's
exit.

    VTEST_BIN=build/viruri bench/zmodem.py [--rounds N] [--delays 0,2,20] [--mib-at-0 N] [MiB]
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import transfer as base  # noqa: E402
from relay import started as relay_started  # noqa: E402
from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402

LIMIT = base.LIMIT


def start(name, env, settings):
    program = Program(name, env=dict(env, VIRURI_PROTOCOL="zmodem"))
    program.write_settings(settings)
    program.start_at_menu()
    return program


def tool_to_tool(work, delay, data):
    port = free_port()
    s_log, r_log = os.path.join(work, "ref-send.log"), os.path.join(work, "ref-recv.log")
    peer = base.listener(port, "sz -q %s" % data, work, s_log)
    wait_listening(port)
    relay = relay_started(port, delay)
    try:
        out = os.path.join(work, "ref")
        os.makedirs(out, exist_ok=True)
        t0 = time.monotonic()
        subprocess.run(["socat", "TCP:127.0.0.1:%d,nodelay" % relay.port,
                        base.tool(out, "rz -q -y")],
                       cwd=out, stderr=open(r_log, "w"), timeout=LIMIT, check=True)
        elapsed = time.monotonic() - t0
        peer.wait(timeout=30)
        return elapsed, base.timed_cpu(s_log), base.timed_cpu(r_log)
    finally:
        relay.stop()
        peer.kill()


def tool_to_ours(work, delay, data):
    port = free_port()
    log = os.path.join(work, "send.log")
    peer = base.listener(port, "sz -q %s" % data, work, log)
    wait_listening(port)
    relay = relay_started(port, delay)
    ours = start("z-rx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % relay.port))
    try:
        base.dial(ours)
        base.open_screen(ours, "3", "RECEIVE FILE", "GOT.BIN")
        pid = base.pid_of(ours)
        cpu0 = base.cpu_of(pid)
        t0 = time.monotonic()
        ours.key("F1")
        peer.wait(timeout=LIMIT)
        elapsed = time.monotonic() - t0
        cpu = base.cpu_of(pid) - cpu0
        base.wait_row22(ours, "Receive Complete.")
        return elapsed, base.timed_cpu(log), cpu
    finally:
        ours.stop()
        relay.stop()
        peer.kill()


def ours_to_tool(work, delay, data):
    port = free_port()
    log = os.path.join(work, "recv.log")
    out = os.path.join(work, "rz-out")
    os.makedirs(out, exist_ok=True)
    go = os.path.join(out, "go")
    if os.path.exists(go):
        os.unlink(go)
    peer = base.listener(port, "rz -q -y", out, log, gate=True)
    wait_listening(port)
    relay = relay_started(port, delay)
    ours = start("z-sx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % relay.port))
    try:
        shutil.copy(data, os.path.join(ours.drive_a, "SRC.BIN"))
        base.dial(ours)
        base.open_screen(ours, "2", "SEND FILE", "SRC.BIN")
        ours.key("F1")
        base.wait_row22(ours, "Sending")
        pid = base.pid_of(ours)
        cpu0 = base.cpu_of(pid)
        t0 = time.monotonic()
        open(go, "w").close()
        peer.wait(timeout=LIMIT)
        elapsed = time.monotonic() - t0
        cpu = base.cpu_of(pid) - cpu0
        base.wait_row22(ours, "Send Complete.")
        return elapsed, cpu, base.timed_cpu(log)
    finally:
        ours.stop()
        relay.stop()
        peer.kill()


def spread(values, form):
    return "%s (%s-%s)" % (form % statistics.median(values), form % min(values),
                           form % max(values))


def main():
    args = sys.argv[1:]
    rounds, delays, mib_at_0 = 3, [0, 2, 20], 64
    while args[:1] and args[0].startswith("--"):
        if args[0] == "--rounds":
            rounds = int(args[1])
        elif args[0] == "--delays":
            delays = [int(d) for d in args[1].split(",")]
        elif args[0] == "--mib-at-0":
            mib_at_0 = int(args[1])
        args = args[2:]
    mib = int(args[0]) if args else 16
    work = tempfile.mkdtemp(prefix="viruri-bench-zmodem-")
    try:
        for delay in delays:
            size = mib_at_0 if delay == 0 else mib
            data = os.path.join(work, "data.bin")
            with open(data, "wb") as f:
                f.write(random.Random(size).randbytes(size << 20))
            pairs = [("sz -> rz (reference)", lambda: tool_to_tool(work, delay, data)),
                     ("sz -> ours", lambda: tool_to_ours(work, delay, data)),
                     ("ours -> rz", lambda: ours_to_tool(work, delay, data))]
            results = {name: ([], [], [], []) for name, _ in pairs}
            print("D = %d ms each way, %d MiB, %d rounds:" % (delay, size, rounds))
            print("  %-22s %5s %8s %9s %6s %11s %11s" % ("pair", "round", "seconds", "MB/s",
                                                        "ratio", "send ms/MiB", "recv ms/MiB"))
            for number in range(1, rounds + 1):
                reference = None
                for name, run in pairs:
                    elapsed, s_cpu, r_cpu = run()
                    reference = reference or elapsed
                    row = (reference / elapsed, s_cpu * 1000 / size, r_cpu * 1000 / size,
                           (size << 20) / elapsed / 1e6)
                    for column, value in zip(results[name], row):
                        column.append(value)
                    print("  %-22s %5d %8.2f %9.2f %6.2f %11.1f %11.1f" % (
                        name, number, elapsed, row[3], row[0], row[1], row[2]))
                    sys.stdout.flush()
            print("  summary: median (range)")
            print("  %-22s %-20s %-18s %-22s %-22s" % ("pair", "MB/s", "ratio", "send ms/MiB",
                                                       "recv ms/MiB"))
            for name, (ratios, sends, receives, rates) in results.items():
                print("  %-22s %-20s %-18s %-22s %-22s" % (
                    name, spread(rates, "%.2f"), spread(ratios, "%.2f"),
                    spread(sends, "%.1f"), spread(receives, "%.1f")))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
