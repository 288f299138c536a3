"""The settings screen of the built program in tmux: its texts, the field checks as the user
meets them, F1 writing the settings file, and F2 keeping the edits for this run only."""

import os
import socket
import unittest

from harness import SETTINGS_SIZE, Tmux, base_env, free_port, settings_record, settings_text
from harness import viruri_bin

SETTINGS_TITLE = "VIEW/CHANGE COMMUNICATIONS SETTINGS"
BAUD_RATE_MESSAGE = "Baud Rate must be 300, 1200, 2400 or 9600"
LOCAL_ECHO_MESSAGE = "Local Echo must be 'Y' or 'N'"
FIELD_COLUMN = 35

class SettingsScreen(unittest.TestCase):
    def start(self, settings=None):
        """Starts the program with drive A in the test's own directory and opens the settings
        screen from the main menu."""
        self.t = Tmux("settings")
        self.addCleanup(self.t.kill)
        self.drive_a = self.t.path("a", "")
        self.settings_file = os.path.join(self.drive_a, "vrdset.dat")
        if settings is not None:
            with open(self.settings_file, "wb") as f:
                f.write(settings)
        env = base_env()
        env["VIRURI_DRIVE_A"] = self.drive_a
        env["VIRURI_LISTEN"] = "127.0.0.1:%d" % free_port()
        self.t.run([viruri_bin()], env=env)
        self.t.wait_for("Release 2.1")
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU")
        self.t.type("5")
        self.t.send_keys("Enter")
        self.t.wait_for(SETTINGS_TITLE)
        self.wait_cursor(5, FIELD_COLUMN)

    def wait_cursor(self, row, column, timeout=10):
        try:
            self.t.wait_for(lambda rows: self.t.cursor() == (row, column), timeout=timeout)
        except AssertionError:
            self.fail("cursor at %s, not %s:\n%s" % (self.t.cursor(), (row, column),
                                                      self.t.screen()))

    def wait_row(self, row, text, column=0):
        """Waits until the row shows text starting at column."""
        self.t.wait_for(lambda rows: rows[row][column:column + len(text)] == text)

    def read_settings_file(self):
        with open(self.settings_file, "rb") as f:
            return f.read()

    def leave_to_main_menu(self, key):
        self.t.send_keys(key)
        self.t.wait_for("MAIN MENU")

    def test_texts_stand_at_their_positions(self):
        self.start()
        rows = self.t.capture()
        expected = [
            (0, 22, "-" * 35),
            (1, 22, SETTINGS_TITLE),
            (2, 22, "-" * 35),
            (3, 32, "    IBM PC"),
            (5, 24, "Baud Rate: 1200"),
            (6, 21, "Phone Number:"),
            (7, 23, "Local Echo: Y"),
            (8, 23, "Modem Type: Hayes Smartmodem"),
            (9, 22, "Serial Port: 1"),
            (12, 16, "Modem Dial Prefix: ~+++~ATD"),
            (13, 16, "Modem Dial Suffix: |"),
            (14, 11, "Modem Hang Up Sequence: ~+++~ATH|ATS0=0|"),
            (15, 12, "Modem Answer Sequence: ~+++~ATS0=1|"),
            (23, 0, "F1 SAVE CHANGES AND EXIT     F2 QUIT WITHOUT SAVING CHANGES"),
        ]
        for row, column, text in expected:
            self.assertEqual(rows[row][column:column + len(text)], text,
                             "row %d:\n%s" % (row, self.t.screen()))

    def test_checks_when_leaving_a_field(self):
        self.start()
        # An invalid speed: the message, and the cursor stays in "Baud Rate:".
        self.t.type("1300")
        self.t.send_keys("Enter")
        self.wait_row(22, BAUD_RATE_MESSAGE)
        self.wait_cursor(5, FIELD_COLUMN)
        # A valid one moves on and clears the message.
        self.t.type("2400")
        self.t.send_keys("Enter")
        self.wait_cursor(6, FIELD_COLUMN)
        self.assertEqual(self.t.capture()[22], "")
        # A small echo letter is shown as its capital once the field is left.
        self.t.send_keys("Down")
        self.wait_cursor(7, FIELD_COLUMN)
        self.t.type("y")
        self.wait_row(7, "Local Echo: y", 23)
        self.t.send_keys("Down")
        self.wait_cursor(8, FIELD_COLUMN)
        self.wait_row(7, "Local Echo: Y", 23)
        self.leave_to_main_menu("F2")
        self.assertFalse(os.path.exists(self.settings_file))

    def test_quit_with_an_invalid_echo_letter_starts_the_form_again(self):
        self.start()
        self.t.send_keys("Down", "Down")
        self.wait_cursor(7, FIELD_COLUMN)
        self.t.type("x")
        self.t.send_keys("F2")
        self.wait_row(22, LOCAL_ECHO_MESSAGE)
        self.wait_row(7, "Local Echo: X", 23)
        self.wait_cursor(5, FIELD_COLUMN)
        # Still on the screen: put it right and leave.
        self.t.send_keys("Down", "Down")
        self.wait_cursor(7, FIELD_COLUMN)
        self.t.type("Y")
        self.leave_to_main_menu("F2")

    def test_accept_writes_the_settings_file(self):
        self.start()
        self.t.send_keys("Enter")
        self.wait_cursor(6, FIELD_COLUMN)
        self.t.type("5550199")
        self.leave_to_main_menu("F1")
        data = self.read_settings_file()
        self.assertEqual(len(data), SETTINGS_SIZE)
        self.assertEqual(data[94:102], b"5550199\0")
        self.assertEqual(settings_text(data, "baud_rate"), "1200")
        self.assertEqual(settings_text(data, "modem_type"), "Hayes Smartmodem")

    def test_hayes_strings_replace_custom_commands_on_saving(self):
        self.start(settings_record(dial_prefix="ATDT", answer_sequence="ATA|"))
        self.wait_row(12, "Modem Dial Prefix: ATDT", 16)
        # To "Modem Dial Prefix:" (three up from the last field), clear it and type our own.
        self.t.send_keys("C-End", "Up", "Up", "Up")
        self.wait_cursor(12, FIELD_COLUMN)
        self.t.send_keys("F10")
        self.t.type("ATDP")
        self.leave_to_main_menu("F1")
        data = self.read_settings_file()
        self.assertEqual(settings_text(data, "dial_prefix"), "~+++~ATD")
        self.assertEqual(settings_text(data, "answer_sequence"), "~+++~ATS0=1|")
        self.assertEqual(settings_text(data, "hangup_sequence"), "~+++~ATH|ATS0=0|")

    def test_a_number_left_with_f2_is_dialled_but_not_saved(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)
        number = "127.0.0.1:%d" % listener.getsockname()[1]
        original = settings_record(phone_number="127.0.0.1:1")
        self.start(original)
        self.t.send_keys("Enter")
        self.wait_cursor(6, FIELD_COLUMN)
        self.t.send_keys("F10")
        self.t.type(number)
        self.leave_to_main_menu("F2")
        self.assertEqual(self.read_settings_file(), original)
        self.t.type("1")
        self.t.send_keys("Enter")
        self.t.wait_for("Dialing." + number)
        connection, _ = listener.accept()  # bounded by the listener's time-out
        connection.close()
        self.assertEqual(self.read_settings_file(), original)


if __name__ == "__main__":
    unittest.main()
