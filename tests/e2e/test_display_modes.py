"""Display modes 1 and 2 in tmux: copies of the built program whose configuration block selects
mode 1 (the BIOS video service) or mode 2 (bytes and escape sequences straight to the terminal)
show the title screen and the main menu exactly where the delivered program (mode 0) shows
them, and end with exit code 0."""

import os
import unittest

from harness import Tmux, base_env, viruri_bin

MARKER = b"<<cFg>>\0"
DISPLAY_MODE_OFFSET = 0x15E
ANSI_NORMAL_OFFSET = 0x1A1
ANSI_REVERSE_OFFSET = 0x1AB
ANSI_BRIGHT_OFFSET = 0x1B5
ESC = 27
TITLE = "Y V A   C O M M U N I C A T I O N S"
MENU_PROMPT = "Please enter your selection:"
TIMEOUT = 10


def patched_copy(directory, mode, patches=()):
    """A copy of the program with the display mode byte of its configuration block set, and
    further (offset, byte) patches of the block."""
    with open(viruri_bin(), "rb") as f:
        data = bytearray(f.read())
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        raise AssertionError("the configuration block's marker must occur exactly once")
    data[at + DISPLAY_MODE_OFFSET] = mode
    for offset, byte in patches:
        data[at + offset] = byte
    path = os.path.join(directory, "viruri-mode%d" % mode)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)
    return path


class DisplayModes(unittest.TestCase):
    def launch(self, mode, patches=()):
        t = Tmux("display%s" % mode)
        self.addCleanup(t.kill)
        env = base_env()
        env["VIRURI_DRIVE_A"] = t.path("a", "")
        env["VIRURI_DRIVE_B"] = t.path("b", "")
        program = viruri_bin() if mode is None else patched_copy(t.tmp, mode, patches)
        t.run([program], env=env, cwd=t.tmp)
        return t

    def screens(self, mode):
        """The title screen and the main menu of the program in a display mode (None: the
        delivered program), with the cursor on each; then the program is left by "0"."""
        t = self.launch(mode)

        title = t.wait_for(lambda rows: TITLE in rows[11] and rows[22] == " Press <Enter>",
                           TIMEOUT)
        title_cursor = t.cursor()
        t.send_keys("Enter")
        menu = t.wait_for(lambda rows: MENU_PROMPT in rows[15] and TITLE not in rows[11],
                          TIMEOUT)
        menu_cursor = t.cursor()

        t.type("0")
        t.send_keys("Enter")
        self.assertEqual(t.wait_exit(TIMEOUT), 0, t.screen())
        return (title, title_cursor), (menu, menu_cursor)

    @classmethod
    def setUpClass(cls):
        cls.reference = None

    def delivered(self):
        if DisplayModes.reference is None:
            DisplayModes.reference = self.screens(None)
        return DisplayModes.reference

    def check_mode(self, mode):
        (title, title_cursor), (menu, menu_cursor) = self.delivered()
        (title_n, title_cursor_n), (menu_n, menu_cursor_n) = self.screens(mode)
        for name, want, got in (("title", title, title_n), ("main menu", menu, menu_n)):
            for row, (w, g) in enumerate(zip(want, got)):
                self.assertEqual(g, w, "mode %d, %s, row %d:\n%s" %
                                 (mode, name, row, "\n".join(got)))
        self.assertEqual(title_cursor_n, title_cursor, "mode %d, cursor on the title" % mode)
        self.assertEqual(menu_cursor_n, menu_cursor, "mode %d, cursor in the menu" % mode)

    def test_reference_screens_at_their_places(self):
        (title, _), (menu, cursor) = self.delivered()
        self.assertEqual(title[11].index(TITLE), (80 - len(TITLE)) // 2)
        self.assertEqual(title[14].strip(), "Release 2.1")
        self.assertEqual(menu[6].strip(), "MAIN MENU")
        self.assertEqual(menu[15].index(MENU_PROMPT), 25)
        self.assertEqual(cursor[0], 15)

    def test_mode_1_shows_the_screens_as_mode_0(self):
        self.check_mode(1)

    def test_mode_2_shows_the_screens_as_mode_0(self):
        self.check_mode(2)

    def test_mode_2_sends_attribute_strings_made_into_sequences(self):
        # ESC in the first byte of each attribute string makes it the sequence stored after
        # its NUL: the message line's notice is then bright, the title normal.
        t = self.launch(2, [(ANSI_NORMAL_OFFSET, ESC), (ANSI_REVERSE_OFFSET, ESC),
                            (ANSI_BRIGHT_OFFSET, ESC)])
        t.wait_for(lambda rows: TITLE in rows[11] and rows[22] == " Press <Enter>", TIMEOUT)
        styled = t.tmux("capture-pane", "-p", "-e", "-t", t.target).split("\n")
        self.assertIn("\x1b[1m", styled[22], styled[22])
        self.assertNotIn("\x1b[1m", styled[11], styled[11])
        t.send_keys("Enter")
        t.wait_for(lambda rows: MENU_PROMPT in rows[15], TIMEOUT)
        t.type("0")
        t.send_keys("Enter")
        self.assertEqual(t.wait_exit(TIMEOUT), 0, t.screen())


if __name__ == "__main__":
    unittest.main()
