"""The built program in tmux: the title screen and its wait for Enter, the main menu where the
menu area puts it, the range message with its beep, leaving with exit code 0 and the terminal
restored, and a patched copy of the program whose configuration block changes the Enter label."""

import os
import shutil
import unittest

from harness import Tmux, base_env, viruri_bin, wait_until

MARKER = b"<<cFg>>\0"
LABEL_ENTER_OFFSET = 0x154
LABEL_ENTER_SIZE = 10
TITLE = "Y V A   C O M M U N I C A T I O N S"


def at(rows, row, column):
    """The text of a row from a column on."""
    return rows[row][column:]


class Spine(unittest.TestCase):
    # A shell around the program notes the terminal modes before and after it and its exit
    # status, then stays, so that the pane's terminal can be looked at once the program ended.
    WRAPPER = ('stty -g > "$1"; "$4"; code=$?; stty -g > "$2"; echo "$code" > "$3.part"; '
               'mv "$3.part" "$3"; echo program-ended; exec sleep 60')

    def start(self, program=None, name="spine"):
        self.t = Tmux(name)
        self.addCleanup(self.t.kill)
        env = base_env()
        env["VIRURI_DRIVE_A"] = self.t.path("a", "")
        env["VIRURI_DRIVE_B"] = self.t.path("b", "")
        self.bells = self.t.path("bells")
        open(self.bells, "w").close()
        self.modes_before = self.t.path("modes-before")
        self.modes_after = self.t.path("modes-after")
        self.rc = self.t.path("rc")
        self.t.run(["/bin/sh", "-c", self.WRAPPER, "sh", self.modes_before, self.modes_after,
                    self.rc, program or viruri_bin()], env=env, cwd=self.t.tmp)
        # Every bell the pane rings leaves a word in the file.
        self.t.tmux("set-option", "-g", "monitor-bell", "on")
        self.t.tmux("set-option", "-g", "bell-action", "any")
        self.t.tmux("set-hook", "-g", "alert-bell", "run-shell 'echo bell >> %s'" % self.bells)
        return self.t.wait_for(TITLE)

    def exit_code(self):
        """The program's exit status, once it has ended."""
        wait_until(lambda: os.path.exists(self.rc), 10, "the end of the program")
        with open(self.rc) as f:
            return int(f.read())

    def pane_format(self, fmt):
        return self.t.tmux("display-message", "-p", "-t", self.t.target, fmt).strip()

    def bell_count(self):
        with open(self.bells) as f:
            return len(f.read().split())

    def to_main_menu(self):
        self.t.wait_for(lambda rows: rows[22] == " Press <Enter>")
        self.t.send_keys("Enter")
        return self.t.wait_for(lambda rows: rows[15].startswith(" " * 25 + "Please enter"))

    def test_title_screen_texts_at_their_places(self):
        self.start()
        rows = self.t.wait_for(lambda rows: rows[22] == " Press <Enter>")
        expected = [
            (2, 16, "-" * 45),
            (3, 16, "K I N W R I G H T"),
            (4, 16, "-" * 45),
            (6, 27, "A GENEALOGICAL MANAGEMENT"),
            (7, 34, "SYSTEM FOR"),
            (8, 32, "HOME COMPUTERS"),
            (11, 22, TITLE),
            (14, 34, "Release 2.1"),
            (15, 3, "-" * 73),
            (20, 3, "-" * 73),
        ]
        for row, column, text in expected:
            self.assertEqual(rows[row], " " * column + text, "row %d\n%s" % (row, self.t.screen()))
        self.assertEqual(len(rows[16]) - len(rows[16].lstrip()), 24)
        for row in (17, 18, 19):
            self.assertEqual(len(rows[row]) - len(rows[row].lstrip()), 3)

    def test_only_enter_leaves_the_title_screen(self):
        self.start()
        self.t.wait_for(lambda rows: rows[22] == " Press <Enter>")
        self.t.type("xY0")
        self.t.send_keys("Escape", "F1", "Space", "Tab")
        # The keys are taken and ignored: the title stays for the half second watched.
        def left():
            rows = self.t.capture()
            return rows[11] != " " * 22 + TITLE or rows[22] != " Press <Enter>"
        self.assertFalse(wait_until(left, 0.5, fail=False), self.t.screen())
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")
        self.assertEqual(self.bell_count(), 0)

    def test_main_menu_places_and_range_message_with_beep(self):
        self.start()
        rows = self.to_main_menu()
        self.assertEqual(rows[0], " " * 31 + "-" * 18)
        self.assertEqual(rows[1], " " * 31 + "YVA COMMUNICATIONS")
        self.assertEqual(rows[2], " " * 31 + "-" * 18)
        self.assertEqual(rows[6], " " * 35 + "MAIN MENU")
        items = ["1. Dial", "2. Answer", "3. Hang up", "4. Continue Call",
                 "5. View/Change Settings", "0. Return to System"]
        for i, item in enumerate(items):
            self.assertEqual(rows[8 + i], " " * 28 + item, self.t.screen())
        self.assertEqual(rows[15], " " * 25 + "Please enter your selection:")
        wait_until(lambda: self.t.cursor() == (15, 54), 5, "the cursor at the answer position")

        self.t.type("9")
        rows = self.t.wait_for(lambda rows: rows[23].strip() != "")
        self.assertEqual(rows[23], " " * 27 + "You must enter 1 to 5 or 0", self.t.screen())
        wait_until(lambda: self.bell_count() == 1, 5, "one bell")

        # A valid digit waits for Enter; accepting erases the range message.
        self.t.type("3")
        self.t.wait_for(lambda rows: rows[15] == " " * 25 + "Please enter your selection: 3")
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.exit_code(), 0)

    def test_return_to_system_ends_with_code_0_and_restores_the_terminal(self):
        self.start()
        self.to_main_menu()
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.exit_code(), 0)
        self.t.wait_for("program-ended")
        with open(self.modes_before) as before, open(self.modes_after) as after:
            self.assertEqual(before.read(), after.read(), "terminal modes restored")
        self.assertEqual(self.pane_format("#{alternate_on}"), "0")
        self.assertEqual(self.pane_format("#{cursor_flag}"), "1")
        self.assertEqual(self.bell_count(), 0)

    def test_patched_enter_label_in_a_copy_of_the_program(self):
        holder = Tmux("spine-copy")
        self.addCleanup(holder.kill)
        copy = holder.path("viruri-patched")
        shutil.copyfile(viruri_bin(), copy)
        os.chmod(copy, 0o755)
        with open(copy, "rb") as f:
            image = bytearray(f.read())
        self.assertEqual(image.count(MARKER), 1, "the marker occurs once in the program")
        block = image.index(MARKER)
        label = image[block + LABEL_ENTER_OFFSET:block + LABEL_ENTER_OFFSET + LABEL_ENTER_SIZE]
        self.assertEqual(bytes(label).rstrip(b"\0"), b"Enter")
        new = b"Return".ljust(LABEL_ENTER_SIZE, b"\0")
        image[block + LABEL_ENTER_OFFSET:block + LABEL_ENTER_OFFSET + LABEL_ENTER_SIZE] = new
        with open(copy, "wb") as f:
            f.write(image)

        self.start(copy, name="spine-patched")
        rows = self.t.wait_for(lambda rows: rows[22].strip() != "")
        self.assertEqual(rows[22], " Press <Return>", self.t.screen())
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")
        self.t.type("0")
        self.t.send_keys("Enter")
        self.assertEqual(self.exit_code(), 0)


if __name__ == "__main__":
    unittest.main()
