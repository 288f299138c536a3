"""A settings drive that is not there when the program starts: the critical-error question
on the message line, Abort ending the program in order, Retry going on once it exists."""

import os
import unittest

from harness import Program

QUESTION = "Drive not ready while reading on drive A.  Abort or Retry?"


class SettingsDriveNotReady(unittest.TestCase):
    def setUp(self):
        self.program = Program("fault", make_drive_a=False)
        self.missing = self.program.drive_a
        self.addCleanup(self.program.stop)
        self.program.start()
        self.program.wait_text("Y V A   C O M M U N I C A T I O N S")
        self.program.wait_text("Release 2.1")
        self.program.key("Enter")
        rows = self.program.wait_for(lambda rows: rows[22].startswith(QUESTION), 10,
                                     "the question on row 22")
        self.assertEqual(rows[22].rstrip(), QUESTION)

    def test_abort_ends_the_program_with_exit_code_0(self):
        self.program.keys("A")
        self.program.key("Enter")
        self.assertEqual(self.program.wait_exit(), 0)

    def test_retry_after_the_directory_appears_goes_on_to_the_main_menu(self):
        os.makedirs(self.missing)
        self.program.keys("R")
        self.program.key("Enter")
        self.program.wait_text("MAIN MENU")
        self.program.wait_text("Return to System")
        self.program.choose("0")
        self.assertEqual(self.program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
