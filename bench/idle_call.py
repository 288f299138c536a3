#!/usr/bin/env python3
"""Idle cost on a connected, silent call: the program in terminal mode while the far end (a
process sitting on its socket, socat EXEC with nofork) sends nothing, against the same program
at its main menu. CPU time, wake-ups (voluntary and involuntary context switches of every
thread) and VmRSS over IDLE_SECONDS (10).

    VTEST_BIN=build/viruri bench/idle_call.py
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402
from transfer import pid_of  # noqa: E402

IDLE = float(os.environ.get("IDLE_SECONDS", "10"))


def sample(pid):
    """(CPU ms of all threads, context switches of all threads, VmRSS kB)."""
    ns = switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            ns += int(f.read().split()[0])
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if "ctxt_switches" in line:
                    switches += int(line.split()[1])
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
    return ns / 1e6, switches, rss


def measure(pid):
    cpu0, sw0, _ = sample(pid)
    time.sleep(IDLE)
    cpu1, sw1, rss = sample(pid)
    return cpu1 - cpu0, sw1 - sw0, rss


def report(names, first, second):
    """The two measures side by side, each row a figure."""
    print("idle for %.0f s                     %12s %12s" % (IDLE, names[0], names[1]))
    print("%-34s %12.1f %12.1f" % ("CPU ms (on-CPU, all threads)", first[0], second[0]))
    print("%-34s %12d %12d" % ("wake-ups (context switches)", first[1], second[1]))
    print("%-34s %12d %12d" % ("VmRSS kB", first[2], second[2]))


def main():
    port = free_port()
    peer = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1,nodelay" % port,
                             "EXEC:sleep %d,nofork" % int(IDLE * 3 + 60)],
                            stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    wait_listening(port)
    program = Program("bench-idle-call", env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
    program.write_settings(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port))
    try:
        program.start_at_menu()
        time.sleep(0.5)
        pid = pid_of(program)
        menu = measure(pid)
        program.choose("1")
        program.wait_text("0. Return to VIRURI Main Menu", timeout=40)
        program.choose("1")
        program.wait_text("Press Ctrl-X to Return to menu")
        time.sleep(0.5)
        call = measure(pid)
        report(("main menu", "terminal mode"), menu, call)
    finally:
        program.stop()
        peer.kill()


if __name__ == "__main__":
    main()
