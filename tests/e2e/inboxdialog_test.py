"""The inbox dialog end to end: vorlix-inbox-dialog sets the size limit, the splitting into MIME
partials and an address rewriting rule through the offscreen dialog on a database that
vorlix-testdb prepared, and presses OK, which saves the configuration; the real server started
on that database refuses or accepts what smtplib sends, and poplib reads what was stored."""

import datetime
import os
import poplib
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
ALICE = "alice@" + HOST


def message(kilobytes, subject):
    line = "x" * 76 + "\r\n"
    body = line * (kilobytes * 1024 // len(line) + 1)
    return ("From: sender@remote.example\r\nTo: %s\r\nSubject: %s\r\n\r\n%s"
            % (ALICE, subject, body)).encode()


class InboxDialogTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"alice": "secret"})

    def press(self, *args):
        done = subprocess.run([program("vorlix-inbox-dialog"), self.server.data] + list(args),
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip()

    def send(self, recipient, data):
        """The SMTP reply code to the message: 250 when it was taken."""
        smtp = smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60)
        try:
            smtp.sendmail("sender@remote.example", [recipient], data)
            return 250
        except smtplib.SMTPResponseException as e:
            return e.smtp_code
        except smtplib.SMTPRecipientsRefused as e:
            return list(e.recipients.values())[0][0]
        finally:
            try:
                smtp.quit()
            except smtplib.SMTPException:
                smtp.close()

    def mailbox(self, count):
        """The messages of alice's mailbox (lists of lines), once count have arrived."""
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=60)
        while True:
            pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            try:
                pop.user("alice")
                pop.pass_("secret")
                number, _ = pop.stat()
                if number >= count or datetime.datetime.now() > deadline:
                    messages = [pop.retr(i + 1)[1] for i in range(number)]
                    pop.quit()
                    return messages
                pop.quit()
            finally:
                pop.close()
            time.sleep(0.5)

    def test_a_limit_without_partials_refuses_the_larger_message(self):
        self.assertEqual(self.press("--limit", "200", "--no-break"),
                         "size=200 break=0 rewriting=")
        self.server.start().wait_ready()
        self.assertEqual(self.send(ALICE, message(300, "big")), 452)
        self.assertEqual(self.send(ALICE, message(100, "small")), 250)
        messages = self.mailbox(1)
        self.assertEqual(len(messages), 1)
        self.assertIn(b"Subject: small", messages[0])

    def test_a_limit_with_partials_stores_two_parts(self):
        self.assertEqual(self.press("--limit", "200", "--break"), "size=200 break=1 rewriting=")
        self.server.start().wait_ready()
        self.assertEqual(self.send(ALICE, message(300, "big")), 250)
        messages = self.mailbox(2)
        self.assertEqual(len(messages), 2)
        for lines in messages:
            head = b"\n".join(lines[:lines.index(b"")]).lower()
            self.assertIn(b"message/partial", head)
            self.assertIn(b"total=2", head)

    def test_a_rewriting_rule_is_applied_by_local_delivery(self):
        rule = "bob@%s=%s" % (HOST, ALICE)
        self.assertEqual(self.press("--rewrite", rule), "size=1024 break=1 rewriting=" + rule)
        self.server.start().wait_ready()
        self.assertEqual(self.send("bob@" + HOST, message(1, "for bob")), 250)
        messages = self.mailbox(1)
        self.assertEqual(len(messages), 1)
        self.assertIn(b"Subject: for bob", messages[0])


if __name__ == "__main__":
    unittest.main()
