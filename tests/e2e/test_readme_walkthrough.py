"""The README's "A first call in five minutes", to the letter: the same keys in the same order,
in two tmux panes of 80x25 and again of 80x26 (with the line status row), ending with the
received file checked and both modems hung up (the answering one no longer answers). The
calling side first types the name into "Disk for file:" by mistake and recovers as the
README says. Only the directories and the listening port are this test's own (tests run in
parallel), and every wait is bounded. Should the README's steps change, this test changes
with them."""

import os
import random
import shutil
import socket
import unittest

from harness import (CALL_MENU_LAST, TERMINAL_PROMPT, Tmux, base_env, free_port, viruri_bin,
                     wait_until)

TITLE = "Release 2.1"
MAIN_MENU = "MAIN MENU"
SETTINGS_TITLE = "VIEW/CHANGE COMMUNICATIONS SETTINGS"
CONNECT_SECONDS = 45      # the dial and answer countdowns are 35 seconds
TRANSFER_SECONDS = 90     # the receiver's NAK may need a retry before the first block
TIMEOUT = 10


class Side:
    def __init__(self, test, name, height):
        self.t = Tmux(name, height=height)
        test.addCleanup(self.t.kill)
        self.drive_a = self.t.path(name, "")

    def start(self, env):
        environment = base_env()
        environment.update(env)
        self.t.run([viruri_bin()], env=environment, cwd=self.t.tmp)
        self.wait(TITLE)

    def wait(self, text, timeout=TIMEOUT):
        return self.t.wait_for(text, timeout=timeout)

    def type(self, text):
        self.t.type(text)

    def press(self, key):
        self.t.send_keys(key)


def refused(address):
    host, port = address.split(":")
    with socket.socket() as s:
        return s.connect_ex((host, int(port))) != 0


class ReadmeWalkthrough(unittest.TestCase):
    def test_the_first_call_as_the_readme_tells_it_in_80x25(self):
        self.walk(25)

    def test_the_first_call_as_the_readme_tells_it_in_80x26(self):
        self.walk(26)

    def carrier_shown(self, side, height, on):
        """With 26 rows, waits until the status row shows CD on or off (in full, "CD on", or
        briefly, "CD+", when a long result leaves no room)."""
        if height > 25:
            texts = ("CD on", " CD+ ") if on else ("CD off", " CD- ")
            side.t.wait_for(lambda rows: any(t in rows[25] for t in texts), TIMEOUT,
                            "row 26 shows %s" % (texts,))

    def walk(self, height):
        dial = Side(self, "dial", height)
        answer = Side(self, "answer", height)
        address = "127.0.0.1:%d" % free_port()  # the README's 127.0.0.1:2323

        # 1. The calling side sets the number to call.
        dial.start({"VIRURI_DRIVE_A": dial.drive_a})
        dial.press("Enter")
        dial.wait(MAIN_MENU)
        dial.type("5")
        dial.press("Enter")
        dial.wait(SETTINGS_TITLE)
        dial.press("Down")
        dial.type(address)
        dial.press("F1")
        dial.wait(MAIN_MENU)
        with open(os.path.join(dial.drive_a, "vrdset.dat"), "rb") as f:
            self.assertIn(address.encode(), f.read())

        # 2. The answering side answers; the calling side dials.
        answer.start({"VIRURI_DRIVE_A": answer.drive_a, "VIRURI_LISTEN": address})
        answer.press("Enter")
        answer.wait(MAIN_MENU)
        answer.type("2")
        answer.press("Enter")
        answer.wait("Waiting for modem to answer phone....")
        dial.type("1")
        dial.press("Enter")
        for side in (dial, answer):
            side.wait(CALL_MENU_LAST, timeout=CONNECT_SECONDS)
            self.carrier_shown(side, height, True)

        # 3. The terminal on both sides, text both ways, Ctrl-X back.
        for side in (dial, answer):
            side.type("1")
            side.press("Enter")
            side.wait(TERMINAL_PROMPT)
        dial.type("hello from the dial side")
        answer.wait("hello from the dial side")
        answer.type("hello from the answer side")
        dial.wait("hello from the answer side")
        for side in (dial, answer):
            side.press("C-x")
            side.wait(CALL_MENU_LAST)

        # 4. A file from the calling side to the answering side.
        notes = os.path.join(dial.drive_a, "notes.txt")
        if os.path.exists("/etc/services"):
            shutil.copyfile("/etc/services", notes)
        else:
            with open(notes, "wb") as f:
                f.write(bytes(random.Random(1).randrange(256) for _ in range(5000)))
        # The name typed into "Disk for file:" by mistake, and the way out of it.
        dial.type("2")
        dial.press("Enter")
        rows = dial.wait("Disk for file:")
        self.assertIn("Disk for file: A:", rows[13])
        dial.type("notes.txt")
        dial.press("Enter")
        dial.type("notes.txt")
        dial.press("F1")
        dial.wait("File not found.")
        dial.press("F2")
        dial.wait(CALL_MENU_LAST)
        dial.type("2")
        dial.press("Enter")
        rows = dial.wait("Disk for file:")
        self.assertIn("Disk for file: notes.txt", rows[13], "the mistake stays for the run")
        dial.press("F10")
        dial.type("A:")
        dial.press("Enter")
        dial.type("notes.txt")
        dial.press("F1")
        dial.wait("Sending...")
        answer.type("3")
        answer.press("Enter")
        rows = answer.wait("Disk for file:")
        self.assertIn("Disk for file: A:", rows[13])
        answer.press("Enter")
        answer.type("copy.txt")
        answer.press("F1")
        answer.wait("Receive Complete.", timeout=TRANSFER_SECONDS)
        answer.press("Enter")
        dial.wait("Send Complete.", timeout=TRANSFER_SECONDS)
        dial.press("Enter")
        for side in (dial, answer):
            side.wait(CALL_MENU_LAST)
        with open(notes, "rb") as f:
            sent = f.read()
        with open(os.path.join(answer.drive_a, "copy.txt"), "rb") as f:
            self.assertEqual(f.read(), sent + b"\0" * (-len(sent) % 128))

        # 5. Back to the main menu and hang up, on both sides; leave on both.
        for side in (dial, answer):
            side.type("0")
            side.press("Enter")
            side.wait(MAIN_MENU)
            side.type("3")
            side.press("Enter")
        for side in (dial, answer):
            side.t.wait_for(lambda rows: not any("Hanging up" in r for r in rows) and
                            any(MAIN_MENU in r for r in rows), timeout=20)
            self.carrier_shown(side, height, False)
        wait_until(lambda: refused(address), TIMEOUT, "the answering modem no longer answers")
        for side in (dial, answer):
            side.type("0")
            side.press("Enter")
        for side in (dial, answer):
            self.assertEqual(side.t.wait_exit(TIMEOUT), 0, side.t.screen())


if __name__ == "__main__":
    unittest.main()
