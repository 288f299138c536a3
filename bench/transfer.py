#!/usr/bin/env python3
"""Transfer throughput on an unthrottled local link: TCP loopback through the virtual modem.

The road. Every program of a pairing sits directly on its TCP socket: each peer tool (sx, rx,
and the minimal C end) runs under socat with EXEC's nofork, so its standard input and output
are the socket itself with no relay process between (socat execs it, and /usr/bin/time only
waits for it); our program reaches its socket through its own virtual modem, which sets
TCP_NODELAY as the tools' sockets do. Every program shares the two cores that bench/run pins.

The pairings, all in the same round, each beside its reference from that round:
  - 128-byte blocks, checksum: sx -> rx (the reference), the minimal C end -> itself (an end that
    sleeps in blocking reads and does nothing else), sx -> ours, ours -> rx, ours -> ours;
  - 1024-byte blocks, CRC: sx -k -> rx -c (the reference), the C end -> itself, ours(1k) ->
    rx -c, sx -k -> ours(crc), ours(1k) -> ours(1k).
A ratio is the reference's time over the pairing's (1.0 = as fast, more is faster). Each
pairing reports the CPU of each side per block (microseconds), so the work per block shows
beside the C end's. A transfer's time runs from the receiver's first request to its end: the
tool's exit, or, for our receiver facing our sender, the completion notice once the whole file
is on disk (the notice is looked for only then, so the screen polling costs the cores little).

    VTEST_BIN=build/viruri bench/transfer.py [--rounds N] [sizes in MiB, default 16]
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402

CALL_MENU_LAST = "0. Return to VIRURI Main Menu"
LIMIT = 1800  # seconds for one transfer, at most
TIME = "/usr/bin/time"
C_END_SOURCE = os.path.join(HERE, "xmodem_end.c")


def build_c_end(work):
    """The minimal C end, compiled for this run."""
    binary = os.path.join(work, "xmodem_end")
    subprocess.run(["cc", "-O2", "-o", binary, C_END_SOURCE], check=True)
    return binary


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


def script(cwd, name, body):
    path = os.path.join(cwd, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    return path


def tool(cwd, command, gate=False):
    """command as socat's EXEC runs it: under /usr/bin/time (socat's EXEC address gives no
    way to quote the time format), and with gate only once the file "go" exists in cwd (a
    receiver that the far side starts when our sender is ready, as a user does). Both
    scripts exec, so the tool itself ends up on the socket."""
    timed = script(cwd, "timed.sh", 'exec %s -f "cpu=%%U %%S" "$@"\n' % TIME)
    line = "/bin/sh %s %s" % (timed, command)
    if gate:
        gated = script(cwd, "gate.sh", 'while [ ! -e go ]; do sleep 0.002; done\nexec "$@"\n')
        line = "/bin/sh %s %s" % (gated, line)
    return "EXEC:%s,nofork" % line


def listener(port, command, cwd, log, gate=False):
    return subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1,nodelay" % port,
                             tool(cwd, command, gate)],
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


def wait_size(path, size):
    deadline = time.monotonic() + LIMIT
    while not os.path.exists(path) or os.path.getsize(path) < size:
        if time.monotonic() > deadline:
            raise RuntimeError("%s never reached %d bytes" % (path, size))
        time.sleep(0.002)


def dial(program):
    program.choose("1")
    program.wait_text(CALL_MENU_LAST, timeout=40)


def tool_to_ours(work, data_path, command, mode="checksum"):
    """A tool sending to our receiver: (seconds, sender CPU, receiver CPU)."""
    port = free_port()
    log = os.path.join(work, "send.log")
    peer = listener(port, "%s %s" % (command, data_path), work, log)
    wait_listening(port)
    ours = start("b-rx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port), mode)
    try:
        dial(ours)
        open_screen(ours, "3", "RECEIVE FILE", "GOT.BIN")
        pid = pid_of(ours)
        cpu0 = cpu_of(pid)
        t0 = time.monotonic()
        ours.key("F1")
        peer.wait(timeout=LIMIT)  # the tool ends at the ACK of its EOT
        elapsed = time.monotonic() - t0
        cpu = cpu_of(pid) - cpu0
        wait_row22(ours, "Receive Complete.")
        return elapsed, timed_cpu(log), cpu
    finally:
        ours.stop()
        peer.kill()


def ours_to_tool(work, data_path, command, mode="checksum"):
    """Our sender to a receiving tool: (seconds, sender CPU, receiver CPU)."""
    port = free_port()
    log = os.path.join(work, "recv.log")
    go = os.path.join(work, "go")
    if os.path.exists(go):
        os.unlink(go)
    peer = listener(port, command, work, log, gate=True)
    wait_listening(port)
    ours = start("b-sx", {"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()},
                 settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port), mode)
    try:
        shutil.copy(data_path, os.path.join(ours.drive_a, "SRC.BIN"))
        dial(ours)
        open_screen(ours, "2", "SEND FILE", "SRC.BIN")
        ours.key("F1")
        wait_row22(ours, "Sending...")
        pid = pid_of(ours)
        cpu0 = cpu_of(pid)
        t0 = time.monotonic()
        open(go, "w").close()
        peer.wait(timeout=LIMIT)  # the tool ends once it has answered our EOT
        elapsed = time.monotonic() - t0
        cpu = cpu_of(pid) - cpu0
        wait_row22(ours, "Send Complete.")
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
        dialler.key("F1")
        wait_row22(dialler, "Sending...")
        s_pid, r_pid = pid_of(dialler), pid_of(answerer)
        s0, r0 = cpu_of(s_pid), cpu_of(r_pid)
        t0 = time.monotonic()
        answerer.key("F1")
        wait_size(os.path.join(answerer.drive_a, "GOT.BIN"), os.path.getsize(data_path))
        wait_row22(answerer, "Receive Complete.")
        elapsed = time.monotonic() - t0
        return elapsed, cpu_of(s_pid) - s0, cpu_of(r_pid) - r0
    finally:
        answerer.stop()
        dialler.stop()


def tool_to_tool(work, send, receive):
    port = free_port()
    s_log, r_log = os.path.join(work, "ref-send.log"), os.path.join(work, "ref-recv.log")
    peer = listener(port, send, work, s_log)
    wait_listening(port)
    t0 = time.monotonic()
    subprocess.run(["socat", "TCP:127.0.0.1:%d,nodelay" % port, tool(work, receive)],
                   cwd=work, stderr=open(r_log, "w"), timeout=LIMIT, check=True)
    elapsed = time.monotonic() - t0
    peer.wait(timeout=30)
    return elapsed, timed_cpu(s_log), timed_cpu(r_log)


def pairings(work, data, c_end):
    """The two groups of one round: (block size, [(name, run)]), the reference first."""
    return [
        (128, [
            ("sx -> rx (reference)", lambda: tool_to_tool(work, "sx %s" % data, "rx -b ref.out")),
            ("C end -> C end (blocking)",
             lambda: tool_to_tool(work, "%s send %s" % (c_end, data), "%s recv c.out" % c_end)),
            ("sx -> ours", lambda: tool_to_ours(work, data, "sx")),
            ("ours -> rx", lambda: ours_to_tool(work, data, "rx -b rx.out")),
            ("ours -> ours", lambda: ours_to_ours(work, data)),
        ]),
        (1024, [
            ("sx -k -> rx -c (ref.)",
             lambda: tool_to_tool(work, "sx -k %s" % data, "rx -c -b ref.out")),
            ("C end 1k -> C end (blocking)",
             lambda: tool_to_tool(work, "%s send -k %s" % (c_end, data),
                                  "%s recv -c c.out" % c_end)),
            ("ours(1k) -> rx -c", lambda: ours_to_tool(work, data, "rx -c -b rx.out", "1k")),
            ("sx -k -> ours(crc)", lambda: tool_to_ours(work, data, "sx -k", "crc")),
            ("ours(1k) -> ours(1k)", lambda: ours_to_ours(work, data, "1k")),
        ]),
    ]


def spread(values, form):
    return "%s (%s-%s)" % (form % statistics.median(values), form % min(values),
                           form % max(values))


def main():
    args = sys.argv[1:]
    rounds = 3
    if args[:1] == ["--rounds"]:
        rounds, args = int(args[1]), args[2:]
    sizes = [int(a) for a in args] or [16]
    for mib in sizes:
        work = tempfile.mkdtemp(prefix="viruri-bench-transfer-")
        try:
            c_end = build_c_end(work)
            data_path = os.path.join(work, "data.bin")
            rng = random.Random(mib)
            with open(data_path, "wb") as f:
                f.write(rng.randbytes(mib << 20))
            groups = pairings(work, data_path, c_end)
            # name -> lists of ratios and CPU microseconds per block, sender and receiver
            results = {name: ([], [], []) for _, group in groups for name, _ in group}
            print("%d MiB, %d rounds:" % (mib, rounds))
            print("  %-28s %5s %8s %6s %10s %10s" % ("pair", "round", "seconds", "ratio",
                                                     "send us/bl", "recv us/bl"))
            for number in range(1, rounds + 1):
                for block, group in groups:
                    blocks = (mib << 20) / block
                    reference = None
                    for name, run in group:
                        elapsed, sender_cpu, receiver_cpu = run()
                        reference = reference or elapsed
                        ratio = reference / elapsed
                        per_block = (sender_cpu * 1e6 / blocks, receiver_cpu * 1e6 / blocks)
                        for column, value in zip(results[name], (ratio,) + per_block):
                            column.append(value)
                        print("  %-28s %5d %8.2f %6.2f %10.1f %10.1f" % (
                            name, number, elapsed, ratio, per_block[0], per_block[1]))
                        sys.stdout.flush()
            print("  summary: median (range) over %d rounds" % rounds)
            print("  %-28s %-18s %-20s %-20s" % ("pair", "ratio", "send us/block",
                                                 "recv us/block"))
            for name, (ratios, sends, receives) in results.items():
                print("  %-28s %-18s %-20s %-20s" % (name, spread(ratios, "%.2f"),
                                                     spread(sends, "%.1f"),
                                                     spread(receives, "%.1f")))
            sys.stdout.flush()
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
