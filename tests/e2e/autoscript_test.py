"""Automatic message scripts end to end: the real vorlix with scripts of its own language, mail
sent with Python's smtplib and read back with poplib. The scripts are made before the start
(vorlix-testdb --autoscript-ini, the INI form of automatic scripts). A script of the inbound
delivery stage runs on the router's thread for every message (its Property lines are its
variables, and it leaves a file behind); a script before it takes the messages matching its
filter on a thread of its own: they are not delivered, and the walk ends there."""

import os
import poplib
import smtplib
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
SCRIPTS = """\
[AutoScript0]
Active=1
Description=Secret keeper
Script=keeper
ExecWhen=0
EnableFilter=1
Filter=(Any) subject = *secret*
Asynchronous=1
Handoff=1

[AutoScript1]
Active=1
Description=Tagger
Script=tagger
Property=1
Property0=colour=blue
ExecWhen=0
"""


class AutoScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-autoscript-")
        ini = os.path.join(cls.folder.name, "scripts.ini")
        with open(ini, "w", newline="\r\n") as f:
            f.write(SCRIPTS)
        cls.server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"carol": "pw"},
                           extra_args=["--autoscript-ini", ini])
        cls.server.write_database_file("scripts/tagger.vqs",
                                       'h := CREATEFILE("tagged.txt"), WRITE(h, colour ++ " tag"), '
                                       'CLOSEFILE(h)\r\n')
        cls.server.write_database_file("scripts/keeper.vqs",
                                       'h := CREATEFILE("taken.txt"), WRITE(h, "taken"), '
                                       'CLOSEFILE(h)\r\n')
        cls.server.start().wait_ready()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            cls.folder.cleanup()

    def send(self, subject):
        data = ("From: <someone@%s>\r\nTo: <carol@%s>\r\nSubject: %s\r\n\r\nHello.\r\n"
                % (HOST, HOST, subject)).encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
            client.sendmail("someone@%s" % HOST, ["carol@%s" % HOST], data)

    def mailbox(self):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
        try:
            client.user("carol")
            client.pass_("pw")
            count, _ = client.stat()
            return [b"\r\n".join(client.retr(i)[1]).decode() for i in range(1, count + 1)]
        finally:
            client.quit()

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def file_text(self, name):
        path = os.path.join(self.server.database, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            text = f.read().strip()
        return text or None

    def test_scripts_run_and_take_messages(self):
        self.send("the secret plan")
        self.send("an ordinary note")
        self.assertEqual(self.wait_for(lambda: self.file_text("taken.txt"), "the keeper's file"),
                         b"taken")
        self.assertEqual(self.wait_for(lambda: self.file_text("tagged.txt"), "the tagger's file"),
                         b"blue tag")
        messages = self.wait_for(self.mailbox, "the ordinary note")
        # The secret was taken (the keeper has run) and the note delivered: only the note is in.
        self.assertEqual(len(messages), 1)
        self.assertIn("Subject: an ordinary note", messages[0])
        lost = os.path.join(self.server.database, "mail", "pending", "lost+found")
        self.assertFalse(os.path.isdir(lost) and os.listdir(lost), "no script failed")


if __name__ == "__main__":
    unittest.main()
