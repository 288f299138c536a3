#!/usr/bin/env python3
"""Idle cost of a receive waiting on a connected, silent call (the far end sends nothing, so
the receiver sits in its waits for a block start, NAK every eleven seconds), against the same
program in terminal mode on that call. CPU time, wake-ups and VmRSS over IDLE_SECONDS (10).

    VTEST_BIN=build/viruri bench/idle_receive.py
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402
from harness import wait_for_port as wait_listening  # noqa: E402
from idle_call import IDLE, measure, report  # noqa: E402
from transfer import pid_of  # noqa: E402


def main():
    port = free_port()
    peer = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1,nodelay" % port,
                             "EXEC:sleep %d,nofork" % int(IDLE * 3 + 60)],
                            stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    wait_listening(port)
    program = Program("bench-idle-receive",
                      env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
    program.write_settings(settings_record(local_echo="N", phone_number="127.0.0.1:%d" % port))
    try:
        program.start_at_menu()
        program.choose("1")
        program.wait_text("0. Return to VIRURI Main Menu", timeout=40)
        pid = pid_of(program)
        program.choose("1")
        program.wait_text("Press Ctrl-X to Return to menu")
        time.sleep(0.5)
        call = measure(pid)
        program.key("C-x")
        program.wait_text("0. Return to VIRURI Main Menu")
        program.start_transfer("receive", "SILENT.BIN")
        program.wait_text("Receiving...")
        time.sleep(0.5)
        receive = measure(pid)
        report(("terminal mode", "receiving"), call, receive)
    finally:
        program.stop()
        peer.kill()


if __name__ == "__main__":
    main()
