#!/usr/bin/env python3
"""YMODEM batch throughput on a road: every pairing goes through the same relay, which holds
each direction D ms (D = 0 and 20), so a protocol that waits for an answer per block pays the
round trip as it would on a call to a host tens of milliseconds away.

The pairings, each round in the same run, each beside the reference from that round:
  sb -k -> rb (the reference), sb -k -> ours (VIRURI_PROTOCOL=ymodem), ours -> rb.
A ratio is the reference's time over the pairing's (1.0 = as fast, more is faster). A
transfer's time runs from the start of the exchange to the tool's exit (sb ends at the ACK of
the empty block 0; rb once it has taken it). The relay is relay.py's, the same for every
pairing.

    VTEST_BIN=build/viruri bench/ymodem.py [--rounds N] [--delays 0,20]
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
import transfer as xm  # noqa: E402  (the XMODEM bench's helpers: tools under socat, screens)

from relay import started as relay_started  # noqa: E402
from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402

SIZES = {0: 8 << 20, 2: 2 << 20, 20: 1 << 19}  # bytes a file per delay: minutes, not hours


def start(name, env, settings=None):
    program = Program(name, env=dict(env, VIRURI_PROTOCOL="ymodem"))
    if settings:
        program.write_settings(settings)
    program.start_at_menu()
    return program


def fresh_dir(work, name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def tool_to_tool(work, data_path, delay):
    out = fresh_dir(work, "ref")
    port = free_port()
    s_log = os.path.join(out, "send.log")
    peer = xm.listener(port, "sb -k %s" % data_path, out, s_log)
    wait_listening(port)
    relay = relay_started(port, delay)
    try:
        t0 = time.monotonic()
        subprocess.run(["socat", "TCP:127.0.0.1:%d,nodelay" % relay.port, xm.tool(out, "rb")],
                       cwd=out, stderr=open(os.path.join(out, "recv.log"), "w"),
                       timeout=xm.LIMIT, check=True)
        elapsed = time.monotonic() - t0
        peer.wait(timeout=30)
        return elapsed
    finally:
        relay.stop()
        peer.kill()


def tool_to_ours(work, data_path, delay):
    out = fresh_dir(work, "sb")
    port = free_port()
    peer = xm.listener(port, "sb -k %s" % data_path, out, os.path.join(out, "send.log"))
    wait_listening(port)
    relay = relay_started(port, delay)
    ours = start("y-rx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % relay.port))
    try:
        xm.dial(ours)
        xm.open_screen(ours, "3", "RECEIVE FILE", "GOT.BIN")
        t0 = time.monotonic()
        ours.key("F1")
        peer.wait(timeout=xm.LIMIT)
        elapsed = time.monotonic() - t0
        xm.wait_row22(ours, "Receive Complete.")
        if os.path.getsize(os.path.join(ours.drive_a, "GOT.BIN")) != os.path.getsize(data_path):
            raise RuntimeError("sb -> ours: the file differs in size")
        return elapsed
    finally:
        ours.stop()
        peer.kill()
        relay.stop()


def ours_to_tool(work, data_path, delay):
    out = fresh_dir(work, "rb")
    port = free_port()
    go = os.path.join(out, "go")
    peer = xm.listener(port, "rb", out, os.path.join(out, "recv.log"), gate=True)
    wait_listening(port)
    relay = relay_started(port, delay)
    ours = start("y-sx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % relay.port))
    try:
        shutil.copy(data_path, os.path.join(ours.drive_a, "SRC.BIN"))
        xm.dial(ours)
        xm.open_screen(ours, "2", "SEND FILE", "SRC.BIN")
        ours.key("F1")
        xm.wait_row22(ours, "Sending...")
        t0 = time.monotonic()
        open(go, "w").close()
        peer.wait(timeout=xm.LIMIT)
        elapsed = time.monotonic() - t0
        xm.wait_row22(ours, "Send Complete.")
        got = [n for n in os.listdir(out) if n.lower() == "src.bin"]  # rb may lower the case
        if not got or os.path.getsize(os.path.join(out, got[0])) != os.path.getsize(data_path):
            raise RuntimeError("ours -> rb: the file differs in size")
        return elapsed
    finally:
        ours.stop()
        peer.kill()
        relay.stop()


def main():
    args = sys.argv[1:]
    rounds, delays = 3, [0, 20]
    while args:
        if args[0] == "--rounds":
            rounds, args = int(args[1]), args[2:]
        elif args[0] == "--delays":
            delays, args = [int(d) for d in args[1].split(",")], args[2:]
        else:
            raise SystemExit(__doc__)
    pairs = [("sb -k -> rb (ref.)", tool_to_tool), ("sb -k -> ours", tool_to_ours),
             ("ours -> rb", ours_to_tool)]
    for delay in delays:
        size = SIZES.get(delay, 1 << 19)
        work = tempfile.mkdtemp(prefix="viruri-bench-ymodem-")
        try:
            data_path = os.path.join(work, "data.bin")
            with open(data_path, "wb") as f:
                f.write(random.Random(delay).randbytes(size - 77))  # not whole blocks
            print("relay %d ms each way, %d KiB, %d rounds:" % (delay, size >> 10, rounds))
            print("  %-22s %5s %8s %9s %6s" % ("pair", "round", "seconds", "KB/s", "ratio"))
            ratios = {name: [] for name, _ in pairs}
            for number in range(1, rounds + 1):
                reference = None
                for name, run in pairs:
                    elapsed = run(work, data_path, delay)
                    reference = reference or elapsed
                    ratios[name].append(reference / elapsed)
                    print("  %-22s %5d %8.2f %9.1f %6.2f" % (name, number, elapsed,
                                                          size / elapsed / 1000,
                                                          reference / elapsed))
                    sys.stdout.flush()
            print("  median ratio (range): " + ", ".join(
                "%s %.2f (%.2f-%.2f)" % (name, statistics.median(r), min(r), max(r))
                for name, r in ratios.items()))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
