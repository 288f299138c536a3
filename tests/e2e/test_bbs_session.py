"""The BBS session (VIRURI_TERMINAL=ansi) as a caller meets it: the program dials a far end of
the test (a TCP host, or a telnet host that negotiates its echo) and goes straight into the
terminal; the host's probe at the instant of connection is answered; the keys reach the far end
as the ANSI-BBS sequences; the host's screen survives the call menu; every report of a burst is
answered; the scrollback opens over what scrolled away while the host goes on; a host that
echoes turns the local echo off. And the plain default, beside it, as it always was."""

import random
import re
import time
import unittest

from ansi_oracle import oracle, program_cells
from called_host import SHOWN_SECONDS, CalledHost
from harness import (CALL_MENU_LAST, CONNECT_SECONDS, Program, free_port, resident_kib,
                     settings_record, wait_until)
from harness import TERMINAL_PROMPT as HEADER
IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
ECHO = 1


def dialled(test, name, number, env, echo="N", on_accept=None):
    """A program that has dialled `number` (its far end accepted by `host`, if given)."""
    program = Program(name, env=dict({"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()}, **env))
    test.addCleanup(program.stop)
    program.write_settings(settings_record(local_echo=echo, phone_number=number))
    program.start_at_menu()
    program.choose("1")  # Dial
    return program


def shown(program):
    pane = program.pane
    return program_cells(pane.tmux("capture-pane", "-p", "-e", "-N", "-t", pane.target))


class StraightIntoTheTerminal(unittest.TestCase):
    def test_probe_at_connect_is_answered_and_the_greeting_shows_whole(self):
        host = CalledHost()
        self.addCleanup(host.close)
        program = dialled(self, "probe", "127.0.0.1:%d" % host.port, {"VIRURI_TERMINAL": "ansi"})
        host.accept()
        greeting = b"\x1b[6n\x1b[1;33mWelcome, caller, to the board of the test\x1b[0m\r\n"
        host.send(greeting)  # at the instant of connection, as a BBS asks
        asked = time.monotonic()
        report = host.wait_for(b"R", timeout=SHOWN_SECONDS)
        self.assertLess(time.monotonic() - asked, 1.0, "the probe answered within a second")
        self.assertRegex(report, rb"^\x1b\[\d+;1R$")
        program.wait_text("Welcome, caller, to the board of the test")
        self.assertIn(HEADER, program.screen()[0])
        title = lambda: program.pane.tmux("display-message", "-p", "-t", program.pane.target,
                                          "#{pane_title}").strip()
        wait_until(lambda: re.search(r"ANSI on line since \d\d:\d\d  Alt-B scrollback", title()),
                   SHOWN_SECONDS, "the emulation and the time on line in the title", detail=title)
        program.key("C-x")  # Ctrl-X still leads to the call menu
        program.wait_text(CALL_MENU_LAST)
        host.conn.close()  # the far end hangs up
        host.conn = None
        program.choose("0")
        program.wait_text("MAIN MENU")
        program.choose("0")  # Return to System: no question about a call that is gone
        self.assertEqual(program.wait_exit(), 0)


class Session(unittest.TestCase):
    """One BBS call shared by the tests: each leaves the program in its terminal."""

    @classmethod
    def setUpClass(cls):
        cls.host = CalledHost()
        cls.program = Program("bbs", env={
            "VIRURI_LISTEN": "127.0.0.1:%d" % free_port(), "VIRURI_TERMINAL": "ansi"})
        cls.program.write_settings(settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % cls.host.port))
        try:
            cls.program.start_at_menu()
            cls.program.choose("1")
            cls.host.accept()
            cls.program.wait_text(HEADER, timeout=CONNECT_SECONDS)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.host.close()

    def setUp(self):
        self.host.send(b"\x1b[0m\x1b[2J\x1b[6n")
        self.host.wait_for(b"\x1b[1;1R")

    def test_keys_reach_the_far_end_as_the_bbs_sequences(self):
        keys = [("Up", b"\x1b[A"), ("Down", b"\x1b[B"), ("Right", b"\x1b[C"), ("Left", b"\x1b[D"),
                ("Home", b"\x1b[H"), ("End", b"\x1b[K"), ("PPage", b"\x1b[V"),
                ("NPage", b"\x1b[U"), ("IC", b"\x1b[@"), ("DC", b"\x7f"), ("BSpace", b"\x08"),
                ("F1", b"\x1bOP"), ("F4", b"\x1bOS"), ("F5", b"\x1bOt"), ("F10", b"\x1b[21~"),
                ("F12", b"\x1b[24~"), ("M-d", b"\x1bd"), ("Enter", b"\r")]
        for name, sequence in keys:
            with self.subTest(key=name):
                self.program.key(name)
                self.program.keys("|")
                self.assertEqual(self.host.wait_for(b"|"), sequence + b"|")

    def test_three_reports_in_one_burst_are_answered_in_order(self):
        self.host.send(b"\x1b[3;4H\x1b[6nab\x1b[6n\x1b[25;80H\x1b[6n")
        self.assertEqual(self.host.wait_for(b"\x1b[25;80R"),
                         b"\x1b[3;4R\x1b[3;6R\x1b[25;80R")

    def test_the_screen_survives_the_call_menu(self):
        drawn = (b"\x1b[5;10H\x1b[1;33;44mkept\x1b[s\x1b[0;32m\x1b[12;1Hgreen "
                 b"\x1b[5;31mblink\x1b[0;35m\x1b[20;30H\x1b[4")
        later = b"1mafter\x1b[u!"  # ends the cut ESC[4..., then the saved cursor
        cells, cursor, _ = oracle(b"\x1b[0m\x1b[2J" + drawn + later)
        self.host.send(drawn)
        self.program.wait_text("green blink")
        self.program.key("C-x")
        self.program.wait_text(CALL_MENU_LAST)
        self.host.send(later)  # arrives while the call menu is shown
        time.sleep(0.3)
        self.assertNotIn("after", "\n".join(self.program.screen()))
        self.program.choose("1")
        wait_until(lambda: shown(self.program) == cells and self.program.pane.cursor() == cursor,
                   SHOWN_SECONDS, "the kept screen with what came meanwhile")

    def test_scrollback_opens_over_300_lines_while_the_host_goes_on(self):
        self.host.send(b"".join(b"line %03d\r\n" % i for i in range(300)) + b"\x1b[6n")
        self.host.wait_for(b"R")
        self.program.key("M-b")
        self.program.wait_text("SCROLLBACK")
        self.program.key("Home")  # the oldest row kept
        self.program.wait_for(lambda rows: "SCROLLBACK" in rows[24], SHOWN_SECONDS, "the bar")
        self.program.key("End")
        self.program.key("PPage")
        self.program.key("PPage")
        # The live screen's top is line 276 (rows 0-23 are lines 276-299); two pages up.
        self.program.wait_for(lambda rows: rows[0] == "line 228", SHOWN_SECONDS, "line 228")
        self.host.send(b"".join(b"more %d\r\n" % i for i in range(30)))  # the view stays put
        time.sleep(0.5)
        self.assertEqual(self.program.screen()[0], "line 228")
        self.program.key("Escape")
        self.program.wait_for(lambda rows: rows[23] == "more 29", SHOWN_SECONDS, "the live screen")
        self.host.send(b"\x1b[6n")
        self.host.wait_for(b"\x1b[25;1R")

    def test_a_report_flood_is_bounded_and_keys_still_go_out(self):
        flood = b"\x1b[7;9H" + b"\x1b[6n" * 50000
        self.host.send(flood[:len(flood) // 2])
        self.program.keys("k")  # typed while the flood is being read
        self.host.send(flood[len(flood) // 2:] + b"\x1b[H")
        self.host.wait_for(b"k", timeout=SHOWN_SECONDS)
        answers = self.host.received_for(1)
        self.assertLessEqual(len(self.host.got) + len(answers), len(flood) // 4)
        self.program.keys("j")
        self.assertTrue(self.host.wait_for(b"j").endswith(b"j"))

    def test_resize_storms_while_the_scrollback_is_open(self):
        self.host.send(b"".join(b"row %03d\r\n" % i for i in range(100)))
        self.program.key("M-b")
        self.program.wait_text("SCROLLBACK")
        for i in range(40):
            self.program.pane.resize(60 + i % 3 * 20, 20 + i % 2 * 6)
            self.host.send(b"storm %d\r\n" % i)
        self.program.pane.resize(80, 25)
        self.program.wait_text("SCROLLBACK")
        self.program.key("Escape")
        self.program.wait_for(lambda rows: rows[23] == "storm 39", SHOWN_SECONDS, "the live screen")
        self.host.send(b"\x1b[6n")
        self.host.wait_for(b"\x1b[25;1R")

    def test_random_bytes_keep_memory_bounded_and_ctrl_x_answers(self):
        chunk = random.Random(31).randbytes(1 << 20)
        before = resident_kib(self.program.pane.pid())
        for _ in range(50):  # 50 MiB
            self.host.send(chunk)
            self.host.read()  # the reports it asks for
        self.host.send(b"\x18\x1b[0m\x1b[2J\x1b[6n")  # CAN ends whatever the noise began
        self.host.wait_for(b"\x1b[1;1R", timeout=120)
        after = resident_kib(self.program.pane.pid())
        self.assertLess(after - before, 1024, "resident memory grew by %d KiB" % (after - before))
        self.program.key("C-x")
        self.program.wait_text(CALL_MENU_LAST)
        self.program.choose("1")
        self.program.wait_for(lambda rows: CALL_MENU_LAST not in "\n".join(rows), SHOWN_SECONDS,
                              "the terminal again")


class TelnetHost:
    """A telnet host of the test: offers WILL ECHO (or withdraws it) and echoes when it does."""

    def __init__(self):
        self.host = CalledHost()
        self.echoing = False

    def accept(self):
        """The call, with binary mode agreed both ways (so CR goes as itself)."""
        self.host.accept()
        self.host.send(bytes([IAC, DO, 0, IAC, WILL, 0]))

    def negotiate(self, echo):
        self.echoing = echo
        self.host.send(bytes([IAC, WILL if echo else WONT, ECHO]))

    def data(self):
        """The program's data bytes so far, telnet commands left out; echoed when echoing."""
        got = self.host.read()
        out = b""
        i = 0
        while i < len(got):
            if got[i] == IAC and i + 1 < len(got):
                i += 3 if got[i + 1] >= WILL else 2
                continue
            out += got[i:i + 1]
            i += 1
        return out


class TelnetEcho(unittest.TestCase):
    def test_a_host_that_echoes_turns_the_local_echo_off(self):
        telnet = TelnetHost()
        self.addCleanup(telnet.host.close)
        program = dialled(self, "echo", "telnet:127.0.0.1:%d" % telnet.host.port,
                          {"VIRURI_TERMINAL": "ansi"}, echo="Y")
        telnet.accept()
        program.wait_text(HEADER, timeout=CONNECT_SECONDS)
        telnet.negotiate(True)
        time.sleep(0.3)
        program.keys("abc")
        program.key("Enter")
        wait_until(lambda: telnet.data().endswith(b"abc\r"), SHOWN_SECONDS, "abc CR alone")
        telnet.host.send(b"abc\r\n")  # the host's echo: shown once
        # Below the header, the modem's CONNECT line: the call opened as carrier came.
        program.wait_for(lambda rows: rows[3] == "abc", SHOWN_SECONDS, "abc once")
        telnet.negotiate(False)  # the host stops echoing: the local echo is back
        time.sleep(0.3)
        program.keys("de")
        program.key("Enter")
        wait_until(lambda: telnet.data().endswith(b"abc\rde\r\n"), SHOWN_SECONDS, "de CR LF")
        program.wait_for(lambda rows: rows[4] == "de", SHOWN_SECONDS, "de shown locally")
        for _ in range(200):  # a host that toggles in a loop
            telnet.negotiate(True)
            telnet.negotiate(False)
        telnet.negotiate(True)
        time.sleep(0.5)
        program.keys("f")
        wait_until(lambda: telnet.data().endswith(b"f"), SHOWN_SECONDS, "f")
        time.sleep(0.3)
        self.assertEqual(program.screen()[5], "")
        program.key("C-x")
        program.wait_text(CALL_MENU_LAST)


class PlainDefault(unittest.TestCase):
    def test_plain_terminal_is_as_it_always_was(self):
        telnet = TelnetHost()
        self.addCleanup(telnet.host.close)
        program = dialled(self, "plain", "telnet:127.0.0.1:%d" % telnet.host.port, {}, echo="Y")
        telnet.accept()
        program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)  # the call menu first
        program.choose("1")
        program.wait_text(HEADER)
        telnet.negotiate(True)  # the host's echo changes nothing in the plain terminal
        time.sleep(0.3)
        program.keys("ab")
        program.key("Enter")
        program.key("Up")
        wait_until(lambda: telnet.data().endswith(b"ab\r\n\x00H"), SHOWN_SECONDS,
                   "ab CR LF, then Up as NUL and its scan code")
        program.wait_for(lambda rows: rows[1] == "ab", SHOWN_SECONDS, "the local echo")
        telnet.host.send(b"\x1b[31m\xc1")  # no emulation, seven bits
        program.wait_for(lambda rows: rows[2].endswith("H [31mA"), SHOWN_SECONDS, "plain text")


if __name__ == "__main__":
    unittest.main()
