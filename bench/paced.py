#!/usr/bin/env python3
"""XMODEM over a paced 9600 bit/s call: the virtual modem with VIRURI_PACE=1 and the settings'
baud rate at 9600, so that each side of ours passes 960 bytes a second, as the real line would.

A 32 KiB file, our sender to our receiver (both paced), our sender to lrzsz's rx and lrzsz's sx
to our receiver (ours paced, lrzsz on the far end of socat). Each time is reported as a share
of the protocol's limit: 128 payload bytes for every 133 bytes on the line (a 132-byte block
and its ACK) at 960 bytes a second is 924 payload bytes a second, so 32 KiB take 35.5 s at
best. The goal is at least 99%.

The clock runs from the receiver's first NAK (our receiver's F1, or rx started) to the end
shown on our screen; the screen is read every 10 ms, so a figure is good to about 0.1%.
lrzsz's rx waits about a second before it acknowledges EOT, whatever the line; that wait is
measured on its own (rx driven directly over unpaced loopback) and a second figure for
"ours -> rx" leaves it out.

    VTEST_BIN=build/viruri bench/paced.py [size in KiB, default 32]
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("VTEST_BIN", os.path.join(HERE, "..", "build", "viruri"))

from harness import Program, free_port, settings_record  # noqa: E402
from transfer import CALL_MENU_LAST, dial, open_screen, wait_listening  # noqa: E402

LIMIT_BYTES_PER_SECOND = 924.0
SPEED = "9600"
LIMIT = 600  # seconds for one transfer, at most


def paced_env(listen_port):
    return {"VIRURI_LISTEN": "127.0.0.1:%d" % listen_port, "VIRURI_PACE": "1"}


def start(name, env, phone_number=""):
    program = Program(name, env=env)
    program.write_settings(settings_record(baud_rate=SPEED, local_echo="N",
                                           phone_number=phone_number))
    program.start_at_menu()
    return program




def wait_row22(program, text):
    deadline = time.monotonic() + LIMIT
    while text not in program.row(22):
        if time.monotonic() > deadline:
            raise RuntimeError("%s never showed %r: %r" % (program.server, text, program.row(22)))
        time.sleep(0.01)
    return time.monotonic()






def listener(work, port, command):
    log = open(os.path.join(work, "peer.log"), "w")
    return subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr,bind=127.0.0.1" % port,
                             "EXEC:%s" % command],
                            cwd=work, stderr=log, stdout=subprocess.DEVNULL)


def same_file(path, data, pad):
    with open(path, "rb") as f:
        got = f.read()
    tail = got[len(data):]
    return got.startswith(data) and len(tail) < 128 and tail == bytes([pad]) * len(tail)


def ours_to_ours(work, data_path, data):
    port = free_port()
    answerer = start("p-ans", paced_env(port))
    dialler = start("p-dial", paced_env(free_port()), "127.0.0.1:%d" % port)
    try:
        shutil.copy(data_path, os.path.join(dialler.drive_a, "SRC.BIN"))
        answerer.choose("2")
        answerer.wait_text("Waiting for modem")
        dial(dialler)
        answerer.wait_text(CALL_MENU_LAST, timeout=40)
        open_screen(dialler, "2", "SEND FILE", "SRC.BIN")
        open_screen(answerer, "3", "RECEIVE FILE", "GOT.BIN")
        dialler.key("F1")
        wait_row22(dialler, "Sending...")
        t0 = time.monotonic()
        answerer.key("F1")
        t1 = wait_row22(answerer, "Receive Complete.")
        assert same_file(os.path.join(answerer.drive_a, "GOT.BIN"), data, 0), "file differs"
        return t1 - t0
    finally:
        answerer.stop()
        dialler.stop()


def ours_to_rx(work, data_path, data):
    port = free_port()
    go = os.path.join(work, "go")
    gate = os.path.join(work, "gate.sh")
    with open(gate, "w") as f:
        f.write('#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.002; done\nexec "$@"\n')
    peer = listener(work, port, "/bin/sh %s rx -b rx.out" % gate)
    wait_listening(port)
    ours = start("p-sx", paced_env(free_port()), "127.0.0.1:%d" % port)
    try:
        shutil.copy(data_path, os.path.join(ours.drive_a, "SRC.BIN"))
        dial(ours)
        open_screen(ours, "2", "SEND FILE", "SRC.BIN")
        ours.key("F1")
        wait_row22(ours, "Sending...")
        t0 = time.monotonic()
        open(go, "w").close()
        t1 = wait_row22(ours, "Send Complete.")
        peer.wait(timeout=30)
        assert same_file(os.path.join(work, "rx.out"), data, 0), "file differs"
        return t1 - t0
    finally:
        ours.stop()
        peer.kill()


def sx_to_ours(work, data_path, data):
    port = free_port()
    peer = listener(work, port, "sx %s" % data_path)
    wait_listening(port)
    ours = start("p-rx", paced_env(free_port()), "127.0.0.1:%d" % port)
    try:
        dial(ours)
        open_screen(ours, "3", "RECEIVE FILE", "GOT.BIN")
        t0 = time.monotonic()
        ours.key("F1")
        t1 = wait_row22(ours, "Receive Complete.")
        peer.wait(timeout=30)
        assert same_file(os.path.join(ours.drive_a, "GOT.BIN"), data, 0x1A), "file differs"
        return t1 - t0
    finally:
        ours.stop()
        peer.kill()


def rx_eot_wait(work):
    """How long rx takes to acknowledge EOT after one block, driven directly over TCP."""
    port = free_port()
    peer = listener(work, port, "rx -b eot.out")
    wait_listening(port)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            if s.recv(1) != b"\x15":
                raise RuntimeError("rx did not start with NAK")
            block = bytes(128)
            s.sendall(bytes([1, 1, 254]) + block + bytes([0]))
            if s.recv(1) != b"\x06":
                raise RuntimeError("rx refused the block")
            t0 = time.monotonic()
            s.sendall(b"\x04")
            if s.recv(1) != b"\x06":
                raise RuntimeError("rx did not acknowledge EOT")
            return time.monotonic() - t0
    finally:
        peer.wait(timeout=30)


def main():
    kib = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    work = tempfile.mkdtemp(prefix="viruri-bench-paced-")
    try:
        data = bytes(random.Random(kib).getrandbits(8) for _ in range(kib << 10))
        data_path = os.path.join(work, "data.bin")
        with open(data_path, "wb") as f:
            f.write(data)
        best = len(data) / LIMIT_BYTES_PER_SECOND
        print("%d KiB at %s bit/s, paced; the protocol limit is %.2f s" % (kib, SPEED, best))
        print("  %-14s %9s %14s" % ("pair", "seconds", "of the limit"))
        for name, run in (("ours -> ours", ours_to_ours), ("ours -> rx", ours_to_rx),
                          ("sx -> ours", sx_to_ours)):
            elapsed = run(work, data_path, data)
            print("  %-14s %9.2f %13.1f%%" % (name, elapsed, 100.0 * best / elapsed))
            if run is ours_to_rx:
                wait = rx_eot_wait(work)
                print("  %-14s %9.2f %13.1f%%   (rx's own %.2f s before its EOT ACK left out)" % (
                    "ours -> rx", elapsed - wait, 100.0 * best / (elapsed - wait), wait))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
