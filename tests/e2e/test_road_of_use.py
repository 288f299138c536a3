"""The road of a typical use, as a user walks it in the built program: start, the title screen,
the main menu, the settings changed and saved, a call to a second instance of the program,
text both ways in terminal mode, a file received and a file sent, hanging up and leaving; and
the same program answering a call that a second instance makes.

Each instance runs in its own tmux server with its own drives and its own listening address.
A received file is the sent file followed by zero bytes up to a whole number of 128-byte
blocks (our sender fills the last block with zeros). Every wait is bounded."""

import os
import random
import unittest

from harness import CALL_MENU_LAST, TERMINAL_PROMPT, SETTINGS_SIZE, settings_field, settings_record
from harness import Tmux, base_env, free_port, viruri_bin

TITLE = "Release 2.1"
MAIN_MENU = "MAIN MENU"
SETTINGS_TITLE = "VIEW/CHANGE COMMUNICATIONS SETTINGS"
BAUD_ROW, PHONE_ROW, FIELD_COLUMN = 5, 6, 35
SPEED = "9600"            # a Baud Rate other than the built-in one

CONNECT_SECONDS = 45      # the dial and answer countdowns are 35 seconds
TRANSFER_SECONDS = 90     # the receiver's NAK may need a 10-second retry before the first block
HANG_UP_SECONDS = 20

# Main menu and call menu choices.
DIAL, ANSWER, HANG_UP, SETTINGS, RETURN_TO_SYSTEM = "1", "2", "3", "5", "0"
TERMINAL, SEND_FILE, RECEIVE_FILE, BACK_TO_MAIN_MENU = "1", "2", "3", "0"


def file_bytes(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def zero_padded(data):
    return data + b"\0" * (-len(data) % 128)


class Instance:
    """One running program in its own tmux pane, with drive A in its own directory and its
    modem listening on its own loopback port."""

    def __init__(self, test, name, phone_number=None):
        """With phone_number, the instance starts from a settings file at SPEED that dials
        it; without, from the built-in settings."""
        self.t = Tmux(name)
        test.addCleanup(self.t.kill)
        self.drive_a = self.t.path("a", "")
        self.listen_port = free_port()
        self.address = "127.0.0.1:%d" % self.listen_port
        if phone_number is not None:
            self.write_file("vrdset.dat", settings_record(baud_rate=SPEED,
                                                          phone_number=phone_number))

    def start(self):
        env = base_env()
        env["VIRURI_DRIVE_A"] = self.drive_a
        env["VIRURI_LISTEN"] = self.address
        self.t.run([viruri_bin()], env=env, cwd=self.t.path("start", ""))
        self.wait(TITLE)
        self.t.send_keys("Enter")
        self.wait(MAIN_MENU)

    def wait(self, text, timeout=10):
        return self.t.wait_for(text, timeout=timeout)

    def choose(self, digit):
        """Answers a numbered menu: the digit, then Enter."""
        self.t.choose(digit)

    def write_file(self, name, data):
        with open(os.path.join(self.drive_a, name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(os.path.join(self.drive_a, name), "rb") as f:
            return f.read()

    def transfer_screen(self, choice, title, name):
        """From the call menu: the send or receive screen, past the disk field, the name, F1."""
        self.t.choose(choice)
        self.wait(title)
        self.t.send_keys("Enter")
        self.t.type(name)
        self.t.send_keys("F1")

    def end_notice(self, text, timeout=TRANSFER_SECONDS):
        """Waits for a closing notice of a transfer and takes it away with Enter."""
        rows = self.wait(text, timeout=timeout)
        self.t.send_keys("Enter")
        self.wait(CALL_MENU_LAST)
        return rows

    def leave(self):
        """From the main menu, once no hang-up is under way: Return to System; the exit
        status."""
        self.t.wait_for(lambda rows: any(MAIN_MENU in r for r in rows) and
                        not any("Hanging up" in r for r in rows), timeout=HANG_UP_SECONDS)
        self.t.choose(RETURN_TO_SYSTEM)
        return self.t.wait_exit(timeout=HANG_UP_SECONDS)


def transfer(sender, receiver, data, send_name, receive_name):
    """One file from sender to receiver, both in their call menus. The sender starts first,
    so the receiver's first NAK finds it waiting."""
    sender.write_file(send_name, data)
    sender.transfer_screen(SEND_FILE, "SEND FILE", send_name)
    sender.wait("Sending...")
    receiver.transfer_screen(RECEIVE_FILE, "RECEIVE FILE", receive_name)
    blocks = (len(data) + 127) // 128
    rows = receiver.end_notice("Receive Complete.")
    sender.end_notice("Send Complete.")
    return rows, blocks


class RoadOfUse(unittest.TestCase):
    def terminal_both_ways(self, caller, answerer):
        for side in (caller, answerer):
            side.choose(TERMINAL)
            side.wait(TERMINAL_PROMPT)
        caller.t.type("ping from the caller")
        answerer.wait("ping from the caller")
        answerer.t.type("pong from the answerer")
        caller.wait("pong from the answerer")
        for side in (caller, answerer):
            side.t.send_keys("C-x")
            side.wait(CALL_MENU_LAST)

    def test_settings_dial_terminal_receive_send_hang_up_and_leave(self):
        peer = Instance(self, "road-peer", phone_number="")
        user = Instance(self, "road-user")
        peer.start()
        user.start()

        # The settings screen: a faster Baud Rate, and the Phone Number becomes the peer's
        # address; F1 saves them.
        user.choose(SETTINGS)
        user.wait(SETTINGS_TITLE)
        user.t.wait_for(lambda rows: user.t.cursor() == (BAUD_ROW, FIELD_COLUMN))
        user.t.send_keys("F10")  # clear to the end of the field
        user.t.type(SPEED)
        user.t.send_keys("Enter")
        user.t.wait_for(lambda rows: user.t.cursor() == (PHONE_ROW, FIELD_COLUMN))
        user.t.type(peer.address)
        user.t.send_keys("F1")
        user.wait(MAIN_MENU)
        saved = user.read_file("vrdset.dat")
        self.assertEqual(len(saved), SETTINGS_SIZE)
        for name, text in (("baud_rate", SPEED), ("phone_number", peer.address)):
            field = settings_field(saved, name)
            self.assertEqual(field.split(b"\0")[0], text.encode("ascii"))
            self.assertIn(b"\0", field)

        # The call: the peer answers, the user dials the number just saved.
        peer.choose(ANSWER)
        peer.wait("Waiting for modem to answer phone....")
        user.choose(DIAL)
        user.wait("Dialing." + peer.address)
        for side in (user, peer):
            side.wait(CALL_MENU_LAST, timeout=CONNECT_SECONDS)

        self.terminal_both_ways(user, peer)

        # A file from the peer, then a file to the peer.
        incoming = file_bytes(5000, 1)
        rows, blocks = transfer(peer, user, incoming, "OFFER.BIN", "GOT.BIN")
        self.assertIn("Receive Complete.  %d Blocks Received." % blocks, rows[22])
        self.assertEqual(user.read_file("GOT.BIN"), zero_padded(incoming))

        outgoing = file_bytes(3 * 128, 2)  # whole blocks: nothing to fill
        transfer(user, peer, outgoing, "REPORT.BIN", "TAKEN.BIN")
        self.assertEqual(peer.read_file("TAKEN.BIN"), zero_padded(outgoing))

        # Back to the main menu, hang up, leave; the peer sees the carrier go and leaves too.
        user.choose(BACK_TO_MAIN_MENU)
        user.wait(MAIN_MENU)
        user.choose(HANG_UP)
        user.wait("Hanging up....")
        self.assertEqual(user.leave(), 0)

        peer.choose(BACK_TO_MAIN_MENU)
        self.assertEqual(peer.leave(), 0)

    def test_answering_a_call_from_a_second_instance(self):
        user = Instance(self, "road-answer", phone_number="")
        caller = Instance(self, "road-caller", phone_number=user.address)
        user.start()
        caller.start()

        user.choose(ANSWER)
        user.wait("Waiting for modem to answer phone....")
        caller.choose(DIAL)
        for side in (user, caller):
            side.wait(CALL_MENU_LAST, timeout=CONNECT_SECONDS)

        self.terminal_both_ways(caller, user)

        # The caller sends a file to the user, and takes one back.
        offered = file_bytes(1000, 3)
        transfer(caller, user, offered, "OFFER.BIN", "GOT.BIN")
        self.assertEqual(user.read_file("GOT.BIN"), zero_padded(offered))
        returned = file_bytes(129, 4)
        transfer(user, caller, returned, "BACK.BIN", "BACK.BIN")
        self.assertEqual(caller.read_file("BACK.BIN"), zero_padded(returned))

        # The caller hangs up; the user, who answered, leaves without being asked.
        caller.choose(BACK_TO_MAIN_MENU)
        caller.wait(MAIN_MENU)
        caller.choose(HANG_UP)
        caller.wait("Hanging up....")
        self.assertEqual(caller.leave(), 0)
        user.choose(BACK_TO_MAIN_MENU)
        self.assertEqual(user.leave(), 0)


if __name__ == "__main__":
    unittest.main()
