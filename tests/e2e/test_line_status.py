"""The line status row tells the line's state as it is, not as it was last sampled.

In an 80x26 pane, CD goes off on the row within a second of each kind of end of a call,
while the program sits at a menu and looks at nothing: our own hang-up (main menu 3), the far
end hanging up (its socket closed), and a device that went away (the pty pair's other side
gone). Every wait is bounded."""

import os
import socket
import subprocess
import tempfile
import unittest

from harness import base_env, free_port, settings_record, Tmux, viruri_bin, wait_until

TIMEOUT = 10
CD_OFF_SECONDS = 1.0  # an end is on the row within this


class LineEnds(unittest.TestCase):
    def start(self, env=None, record=None):
        self.t = Tmux("linestatus", height=26)
        self.addCleanup(self.t.kill)
        environment = base_env()
        environment["VIRURI_DRIVE_A"] = self.t.path("a", "")
        environment.update(env or {})
        if record is not None:
            with open(self.t.path("a", "vrdset.dat"), "wb") as f:
                f.write(record)
        self.t.run([viruri_bin()], env=environment, cwd=self.t.tmp)
        self.t.wait_for("Press <Enter>", TIMEOUT)
        self.t.send_keys("Enter")
        self.t.wait_for("MAIN MENU", TIMEOUT)

    def choose(self, digit):
        self.t.type(digit)
        self.t.send_keys("Enter")

    def row_shows(self, text, timeout=TIMEOUT):
        return self.t.wait_for(lambda rows: text in rows[25], timeout, "row 26 shows %r" % text)[25]

    def cd_off(self, timeout):
        """Waits for CD off on the row, told in full ("CD off") or briefly ("CD-")."""
        return self.t.wait_for(lambda rows: "CD off" in rows[25] or " CD- " in rows[25],
                               timeout, "CD off on row 26")[25]

    def call_a_listener(self):
        """Dials a listening socket of the test's own; the accepted far end."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        address = "127.0.0.1:%d" % listener.getsockname()[1]
        self.start(record=settings_record(phone_number=address))
        self.choose("1")
        listener.settimeout(TIMEOUT)
        far_end, _ = listener.accept()
        self.addCleanup(far_end.close)
        self.t.wait_for("Return to VIRURI Main Menu", TIMEOUT)
        self.assertIn("CD on", self.row_shows("CONNECT 1200: " + address))
        return far_end

    def test_our_hang_up(self):
        self.call_a_listener()
        self.choose("0")
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.assertIn("CD on", self.t.capture()[25], "the call is still up at the main menu")
        self.choose("3")
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("DTR", row)
        # Seen at the main menu again, where the program only waits for a key.
        self.t.wait_for("MAIN MENU", TIMEOUT)
        self.assertIn("CD off", self.t.capture()[25])

    def test_the_far_end_hangs_up_while_we_sit_at_the_call_menu(self):
        far_end = self.call_a_listener()
        far_end.close()
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("NO CARRIER: the far end hung up", row)
        self.assertIn("Return to VIRURI Main Menu", "\n".join(self.t.capture()))

    def test_a_device_that_goes_away_at_the_main_menu(self):
        work = tempfile.mkdtemp(prefix="viruri-e2e-ptyend-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        ends = os.path.join(work, "ttyA"), os.path.join(work, "ttyB")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + ends[0],
                                  "pty,raw,echo=0,link=" + ends[1]],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(socat.wait, TIMEOUT)
        self.addCleanup(socat.kill)
        wait_until(lambda: os.path.exists(ends[0]) and os.path.exists(ends[1]), TIMEOUT,
                   "the pty pair")
        self.start(env={"VIRURI_COM1": ends[0]})
        self.assertIn("CD on", self.row_shows("COM1 device " + ends[0]))
        socat.terminate()
        socat.wait(TIMEOUT)
        row = self.cd_off(CD_OFF_SECONDS)
        self.assertIn("gone", row)
        self.assertIn("MAIN MENU", "\n".join(self.t.capture()))


if __name__ == "__main__":
    unittest.main()
