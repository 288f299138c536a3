"""Two instances of the program on one machine, joined by their virtual modems: one answers,
the other dials the first one's listening address from its settings file."""

import os
import unittest

from harness import CALL_MENU_LAST, CONNECT_SECONDS, Program, free_port, settings_record

HANG_UP_SECONDS = 15


class CallBetweenTwoPrograms(unittest.TestCase):
    def setUp(self):
        port = free_port()
        self.answerer = Program("answer", env={"VIRURI_LISTEN": "127.0.0.1:%d" % port})
        # The dialler's own modem listens elsewhere, so the two never collide.
        self.dialler = Program("dial", env={"VIRURI_LISTEN": "127.0.0.1:%d" % free_port()})
        self.dialler.write_settings(settings_record(
            local_echo="N", phone_number="127.0.0.1:%d" % port))
        self.addCleanup(self.answerer.stop)
        self.addCleanup(self.dialler.stop)
        for program in (self.answerer, self.dialler):
            program.start_at_menu()

    def connect(self):
        self.answerer.choose("2")  # Answer
        self.answerer.wait_text("Waiting for modem to answer phone....")
        self.dialler.choose("1")   # Dial
        self.dialler.wait_text("Dialing.127.0.0.1:")
        for program in (self.answerer, self.dialler):
            program.wait_text(CALL_MENU_LAST, timeout=CONNECT_SECONDS)

    def test_terminal_both_ways_then_hang_up_drops_the_far_side(self):
        self.connect()
        for program in (self.answerer, self.dialler):
            program.enter_terminal()

        # The dialler has no local echo: its text shows only on the far side.
        self.dialler.keys("hello")
        self.answerer.wait_text("hello")
        self.assertFalse(any("hello" in r for r in self.dialler.screen()))

        # The answerer echoes locally, and its text reaches the dialler.
        self.answerer.keys("world")
        self.dialler.wait_text("world")
        self.answerer.wait_text("helloworld")

        self.dialler.key("C-x")
        self.dialler.wait_text(CALL_MENU_LAST)
        self.dialler.choose("0")  # back to the main menu
        self.dialler.wait_text("MAIN MENU")
        self.dialler.choose("3")  # Hang up
        self.dialler.wait_text("Hanging up....")
        # The answerer, still in terminal mode, sees its modem lose the carrier.
        self.answerer.wait_text("NO CARRIER", timeout=HANG_UP_SECONDS)

        # With the call hung up, leaving asks nothing.
        self.dialler.wait_text("MAIN MENU", timeout=HANG_UP_SECONDS)
        self.dialler.choose("0")
        self.assertEqual(self.dialler.wait_exit(), 0)

        self.answerer.key("C-x")
        self.answerer.wait_text(CALL_MENU_LAST)
        self.answerer.choose("0")
        self.answerer.wait_text("MAIN MENU")
        # An answered call is not this program's to hang up: no question on leaving.
        self.answerer.choose("0")
        self.assertEqual(self.answerer.wait_exit(), 0)

    def test_leaving_the_dialler_with_the_call_up_asks_to_hang_up(self):
        self.connect()
        self.answerer.enter_terminal()

        self.dialler.choose("0")
        self.dialler.wait_text("MAIN MENU")
        self.dialler.choose("0")  # Return to System
        rows = self.dialler.wait_text("Do you wish to hang up current phone call? (Y/N)")
        self.assertTrue(rows[22].startswith("Do you wish to hang up current phone call? (Y/N)"),
                        rows[22])
        self.dialler.keys("Y")
        self.dialler.key("Enter")
        self.assertEqual(self.dialler.wait_exit(timeout=HANG_UP_SECONDS), 0)
        self.answerer.wait_text("NO CARRIER", timeout=HANG_UP_SECONDS)


if __name__ == "__main__":
    unittest.main()
