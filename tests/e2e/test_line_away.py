"""A far end that floods a serial cable while the program is away from the line, in the command
shell or in a question that waits for its answer: the line is still read into the ring buffer as
the receive interrupt would fill it, the rest waits in the cable (the far end cannot finish), the
program's memory stays bounded, the question takes its keys as ever, and once the program is
back in terminal mode the whole flood is shown and the screen ends with its last lines, whole
and in order.
(That every byte arrives is checked byte by byte in the platform tests, LineService.*.)

The cable is a socat pty pair."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

from harness import CALL_MENU_LAST, base_env, resident_kib, viruri_bin

SOCAT = shutil.which("socat")
TOTAL = 4 << 20  # bytes the far end sends
LINE = re.compile(r"^L(\d{7}) ([0-9a-f]{48})$")
LIMIT = 240  # seconds for the whole flood to be shown


def flood_lines():
    lines = []
    size = 0
    n = 0
    while size < TOTAL:
        text = "L%07d %s\r\n" % (n, ("%08x" % (n * 2654435761 % (1 << 32))) * 6)
        lines.append(text.encode("ascii"))
        size += len(text)
        n += 1
    return lines


@unittest.skipUnless(SOCAT, "needs socat")
class LineWhileAway(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="viruri-e2e-away-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.server = "viruri-away-%s" % uuid.uuid4().hex[:10]
        ours, theirs = os.path.join(self.work, "ours"), os.path.join(self.work, "theirs")
        self.cable = subprocess.Popen(
            [SOCAT, "PTY,raw,echo=0,link=%s" % ours, "PTY,raw,echo=0,link=%s" % theirs],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.cable.kill)
        self.wait(lambda: os.path.exists(ours) and os.path.exists(theirs), 10, "the cable")
        self.ours, self.theirs = os.path.realpath(ours), os.path.realpath(theirs)
        conf = os.path.join(self.work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        self.tmux_base = ["tmux", "-L", self.server, "-f", conf]
        self.addCleanup(subprocess.run, self.tmux_base + ["kill-server"], capture_output=True)

    def tmux(self, *args):
        return subprocess.run(self.tmux_base + list(args), check=True, capture_output=True,
                              text=True, timeout=30).stdout

    def rows(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def screen_has(self, text):
        return any(text in row for row in self.rows())

    def wait(self, test, timeout, what):
        deadline = time.monotonic() + timeout
        while not test():
            if time.monotonic() > deadline:
                raise AssertionError("never saw %s" % what)
            time.sleep(0.05)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def start_at_the_call_menu(self):
        for drive in ("a", "b"):
            os.makedirs(os.path.join(self.work, drive))
        env = base_env()
        env.update({"VIRURI_DRIVE_A": os.path.join(self.work, "a"),
                    "VIRURI_DRIVE_B": os.path.join(self.work, "b"),
                    "VIRURI_COM1": self.ours, "SHELL": "/bin/sh", "COMSPEC": "/bin/sh",
                    "TERM": "tmux-256color"})
        program = viruri_bin()
        command = " ".join(["env", "-i"] + ["%s=%s" % kv for kv in env.items()] + [program])
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", self.work, command)
        self.wait(lambda: self.screen_has("Press <Enter>"), 10, "the title screen")
        self.keys("Enter")
        self.wait(lambda: self.screen_has("Please enter your selection:"), 10, "the main menu")
        self.keys("4", "Enter")  # Continue Call: a cable has no modem to dial
        self.wait(lambda: self.screen_has(CALL_MENU_LAST), 10, "the call menu")

    def start_flood(self, lines):
        """The far end writes every line into the cable; returns (done, bytes written so far)."""
        done = threading.Event()
        written = [0]

        def far_end():
            fd = os.open(self.theirs, os.O_WRONLY | os.O_NOCTTY)
            try:
                for line in lines:
                    os.write(fd, line)
                    written[0] += len(line)
            finally:
                os.close(fd)
                done.set()
        threading.Thread(target=far_end, daemon=True).start()
        return done, written

    def resident_kib(self):
        return resident_kib(int(self.tmux("display-message", "-p", "-t", "0",
                                          "#{pane_pid}").strip()))

    def check_the_flood_is_shown_whole(self, lines, done):
        """In terminal mode from the call menu: the flood's last lines, whole and in order."""
        self.keys("1", "Enter")  # Terminal
        last = lines[-1].decode("ascii").strip()
        self.wait(lambda: done.is_set() and self.screen_has(last), LIMIT, "the flood's end")
        shown = [row.rstrip() for row in self.rows()]
        self.keys("C-x")
        self.wait(lambda: self.screen_has(CALL_MENU_LAST), 10, "the call menu after the flood")
        numbers = [int(m.group(1)) for m in (LINE.match(row) for row in shown) if m]
        self.assertGreaterEqual(len(numbers), 10, shown)
        self.assertEqual(numbers, list(range(len(lines) - len(numbers), len(lines))), shown)
        for row in shown:
            m = LINE.match(row)
            if m:
                self.assertEqual(row + "\r\n", lines[int(m.group(1))].decode("ascii"))

    def test_flood_while_in_the_shell_is_shown_whole_afterwards(self):
        self.start_at_the_call_menu()
        self.keys("C-]")
        self.keys("-l", "echo in-the-$((6*7))-shell")
        self.keys("Enter")
        self.wait(lambda: self.screen_has("in-the-42-shell"), 10, "the shell")

        lines = flood_lines()
        done, _ = self.start_flood(lines)
        time.sleep(2)  # the program stays away while the far end floods the cable
        self.assertFalse(done.is_set(), "the cable took 4 MiB while nobody read it")
        self.keys("-l", "exit")
        self.keys("Enter")
        self.wait(lambda: self.screen_has(CALL_MENU_LAST), 10, "the call menu again")
        self.check_the_flood_is_shown_whole(lines, done)

    def test_flood_during_a_question_leaves_its_keys_and_the_flood_whole(self):
        self.start_at_the_call_menu()
        with open(os.path.join(self.work, "a", "GOT.BIN"), "wb") as f:
            f.write(b"kept")
        self.keys("3", "Enter")
        self.wait(lambda: self.screen_has("RECEIVE FILE"), 10, "the receive screen")
        self.keys("Enter")
        self.keys("-l", "GOT.BIN")
        self.keys("F1")
        question = "That file name is already in use.  Use it anyway? (Y/N)"
        self.wait(lambda: self.screen_has(question), 10, "the question")
        before = self.resident_kib()

        lines = flood_lines()
        done, written = self.start_flood(lines)
        # The flood fills what the program holds for the line and then waits in the cable.
        self.wait(lambda: written[0] >= 16 << 10, 30, "16 KiB into the cable")
        self.assertFalse(done.is_set(), "the cable took 4 MiB while nobody read it")
        self.assertLess(self.resident_kib() - before, 2048, "memory grew with the flood")
        self.keys("N")  # the letter shown, as ever; Enter takes it
        self.wait(lambda: any(row.startswith(question + " N") for row in self.rows()), 10,
                  "the answer shown")
        self.keys("Enter")
        self.wait(lambda: not self.screen_has(question), 10, "the question answered")
        self.assertTrue(self.screen_has("RECEIVE FILE"), self.rows())
        with open(os.path.join(self.work, "a", "GOT.BIN"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.keys("F2")
        self.wait(lambda: self.screen_has(CALL_MENU_LAST), 10, "the call menu again")
        self.check_the_flood_is_shown_whole(lines, done)


if __name__ == "__main__":
    unittest.main()
