"""VIRURI_TERMINAL=ansi against an independent screen: the program dials a far end (a TCP peer of
the test) through its virtual modem, the far end sends byte streams, and the program's screen,
read back from tmux, must match what pyte draws for the same bytes (ansi_oracle.py says where
the PC and pyte differ on purpose). Also: ESC[6n answered on the line and a flood of them
bounded, the capture file byte-identical to what the far end sent."""

import os
import unittest

from ansi_oracle import COLS, differences, oracle, program_cells
from called_host import SHOWN_SECONDS, CalledHost
from harness import (CONNECT_SECONDS, TERMINAL_PROMPT, Program, free_port, settings_record,
                     wait_until)
RESET = b"\x1b[0m\x1b[?7h\x1b[?33l\x1b[2J"


def generated_art():
    """An ANSI screen written here: double and single boxes, the four shades and the 16
    foreground colours on each of the 8 backgrounds."""
    out = [b"\x1b[0m\x1b[2J"]
    out.append(b"\x1b[1;1H\x1b[1;37;44m\xc9" + b"\xcd" * 78 + b"\xbb")
    for row in range(2, 24):
        out.append(b"\x1b[%d;1H\xba\x1b[%d;80H\xba" % (row, row))
    out.append(b"\x1b[24;1H\xc8" + b"\xcd" * 78 + b"\xbc")
    out.append(b"\x1b[0;33m\x1b[3;4H\xda" + b"\xc4" * 20 + b"\xbf")
    out.append(b"\x1b[4;4H\xb3\x1b[1m  RED BBS \x1b[22m\xb0\xb1\xb2\xdb\xdb\xb2\xb1\xb0 \xb3")
    out.append(b"\x1b[5;4H\xc0" + b"\xc4" * 20 + b"\xd9")
    for bg in range(8):
        out.append(b"\x1b[%d;4H\x1b[0;4%dm" % (7 + bg * 2, bg))
        for fg in range(8):
            out.append(b"\x1b[3%dm\xdb\xb2\x1b[1m\xdb\xb2\x1b[22m%d " % (fg, fg))
        out.append(b"\x1b[0m")
    out.append(b"\x1b[25;1H\x1b[7m shading \xb0\xb1\xb2\xdb \x1b[27m\x1b[5;35m blink \x1b[0m")
    return b"".join(out)


def filled_screen():
    """Every row written edge to edge, in grey on black, for the erase cases."""
    rows = [b"\x1b[%d;1H" % (r + 1) + bytes([0x41 + r]) * COLS for r in range(25)]
    return b"\x1b[0m" + b"".join(rows)


# (name, bytes): every sequence the ANSI screen knows, each after RESET.
CASES = [
    ("printable and PC characters", bytes(range(0x20, 0x100))),
    ("CR LF BS TAB BEL", b"ab\r\ncd\x08e\tf\x07g\n\nh\t\t\t\t\t\t\t\t\t\t\tX"),
    ("LF keeps the column and scrolls at the bottom", b"\x1b[24;5Hxx\n\nyy\nzz\r\n\n\nw"),
    ("cursor up down forward back",
     b"\x1b[10;10HA\x1b[3AB\x1b[2BC\x1b[5CD\x1b[7DE\x1b[AF\x1b[0BG\x1b[CH\x1b[0DI"),
    ("moves stop at the edges", b"\x1b[12;40H\x1b[99AX\x1b[99DY\x1b[999BZ\x1b[999CW"),
    ("position H and f", b"\x1b[5;10Ha\x1b[7;20fb\x1b[Hc\x1b[;5Hd\x1b[3He\x1b[9;1f"),
    ("position clamped, huge numbers",
     b"\x1b[0;0Ha\x1b[1000;1000Hb\x1b[12;1" + b"0" * 30 + b"Hc\x1b[1" + b"0" * 30 + b";3Hd"),
    ("erase below and above", filled_screen() + b"\x1b[12;40H\x1b[44m\x1b[J\x1b[5;7H\x1b[1J"),
    ("erase in display 0 and 2", filled_screen() + b"\x1b[3;3H\x1b[41m\x1b[0J\x1b[42m\x1b[2Jx"),
    ("erase in line 0 1 2", filled_screen() +
     b"\x1b[3;40H\x1b[45m\x1b[K\x1b[5;40H\x1b[0K\x1b[7;40H\x1b[1K\x1b[9;40H\x1b[2K"),
    ("foreground colours, normal and bright",
     b"".join(b"\x1b[3%dmN%d\x1b[1mB%d\x1b[22m" % (c, c, c) for c in range(8))),
    ("background colours", b"".join(b"\x1b[4%dm bg%d " % (c, c) for c in range(8))),
    ("reverse, defaults and reset",
     b"\x1b[1;33;41mA\x1b[7mB\x1b[27mC\x1b[39mD\x1b[49mE\x1b[7mF\x1b[0mG\x1b[1;32m\x1b[mH"),
    ("concealed text", b"\x1b[31;46mvisible\x1b[8mhidden\x1b[0m after \x1b[1;7;8mx\x1b[0m"),
    ("blink", b"\x1b[5;36mblink\x1b[25mnot\x1b[5;1;44mboth\x1b[0m"),
    ("iCE colours: the blink bit as a bright background",
     b"\x1b[?33h\x1b[5;36mice\x1b[25mnot\x1b[5;1;44mboth\x1b[0;5;47m white "),
    ("the control bytes of ANSI art are glyphs",
     b"\x01\x02\x03\x04\x05\x06 \x0b \x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17 \x19 \x1c\x1d\x1e\x1f!"),
    ("form feed clears the screen and homes", b"\x1b[5;5Hgone\x1b[44m\x0cnew"),
    ("two-byte escapes are consumed whole", b"a\x1b(Bb\x1b)0c\x1b=d\x1b>e\x1b(0f"),
    ("OSC DCS APC PM strings are dropped",
     b"a\x1b]0;title\x07b\x1b]2;t\x1b\\c\x1bPq#0;2;0;0;0\x1b\\d\x1b_apc\x1b\\e\x1b^pm\x1b\\f"),
    ("line wrap off and on", b"\x1b[?7l\x1b[3;75H0123456789\x1b[=7h\x1b[5;75H0123456789"
     b"\x1b[=7l\x1b[7;78Habcd\x1b[?7h\x1b[9;79Hxyz"),
    ("save and restore with ESC[s and ESC[u", b"\x1b[5;5H\x1b[sA\x1b[10;10HB\x1b[uC"),
    ("save and restore with ESC 7 and ESC 8",
     b"\x1b[3;3H\x1b[1;33;44m\x1b7A\x1b[0m\x1b[20;20HB\x1b8C"),
    ("wrap at the last column", b"\x1b[3;75H0123456789\x1b[25;78Habcde"),
    ("the generated screen", generated_art()),
]


class AnsiTerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.far = CalledHost()
        cls.program = Program("ansi", env={
            "VIRURI_LISTEN": "127.0.0.1:%d" % free_port(), "VIRURI_TERMINAL": "ansi",
            "VIRURI_CAPTURE": "capture.bin"})
        cls.capture = os.path.join(cls.program.work, "capture.bin")
        cls.program.write_settings(settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % cls.far.port))
        try:
            cls.program.start_at_menu()
            cls.program.choose("1")  # Dial: a connected call goes straight into the terminal
            cls.far.accept()
            cls.program.wait_text(TERMINAL_PROMPT, timeout=CONNECT_SECONDS)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.far.close()

    def shown(self):
        pane = self.program.pane
        styled = pane.tmux("capture-pane", "-p", "-e", "-N", "-t", pane.target)
        return program_cells(styled), pane.cursor()

    def show(self, data):
        """Sends RESET + data + ESC[6n; checks the report, the cells and the cursor."""
        cells, cursor, answers = oracle(RESET + data + b"\x1b[6n")
        self.far.send(RESET + data + b"\x1b[6n")
        report = self.far.take_reports(1)[0]
        self.assertEqual(report, b"\x1b[%d;%dR" % (cursor[0] + 1, cursor[1] + 1))
        self.assertTrue(answers, "pyte gave no report")
        got = wait_until(lambda: self.shown() == (cells, cursor), SHOWN_SECONDS,
                         "the screen", fail=False)
        if not got:
            shown_cells, shown_cursor = self.shown()
            self.assertEqual(shown_cursor, cursor)
            self.fail("cells differ:\n" + differences(cells, shown_cells))

    def test_every_sequence_draws_what_the_oracle_draws(self):
        for name, data in CASES:
            with self.subTest(case=name):
                self.show(data)

    def test_sequences_cut_by_the_end_of_a_read_draw_the_same(self):
        data = b"\x1b[1;31;44mcut\x1b[12;40Hhere\x1b[0K\x1b[33mend"
        cells, cursor, _ = oracle(RESET + data)
        self.far.send(RESET)
        for at in range(len(data)):  # one byte per send: every sequence cut at every byte
            self.far.send(data[at:at + 1])
        self.far.send(b"\x1b[6n")
        self.assertEqual(self.far.take_reports(1)[0],
                         b"\x1b[%d;%dR" % (cursor[0] + 1, cursor[1] + 1))
        wait_until(lambda: self.shown() == (cells, cursor), SHOWN_SECONDS, "the cut screen")

    def test_report_flood_is_answered_far_less_than_it_costs(self):
        flood = b"\x1b[7;9H" + b"\x1b[6n" * 5000
        self.far.send(flood + b"\x1b[1;1H")
        answers = self.far.received_for(2)
        self.assertGreater(len(answers), 0)
        self.assertLessEqual(len(answers) * 4, len(flood))
        self.assertEqual(set(answers.split(b"R")[:-1]), {b"\x1b[7;9"})
        self.show(b"still drawing")  # the program goes on as before

    def test_capture_holds_every_byte_the_far_end_sent(self):
        self.far.send(bytes(range(256)) * 2 + RESET + b"\x1b[6n")
        self.far.take_reports(1)
        # The call opens as carrier comes: the modem's result for it is the first thing the
        # terminal receives, then everything the far end sent.
        expected = b"\r\nCONNECT 1200\r\n" + self.far.sent
        wait_until(lambda: os.path.getsize(self.capture) >= len(expected), SHOWN_SECONDS,
                   "the capture to catch up")
        with open(self.capture, "rb") as f:
            self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main()
