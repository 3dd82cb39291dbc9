"""Returned address checks end to end: the real vorlix with a mailing list made by vorlix-testdb
--mailslot-ini and the policy for unknown users set to refuse them (BounceOption=0). Bounces sent
with smtplib (null sender) to a member's check return address: the SMTP service accepts the
address, a delay notice leaves the member, a real bounce removes it, and the list's maintainer
finds each returned message with "(ACM)" and "X-VLX-ACM" in its mailbox (read with poplib); a
code that is not the member's keyed code changes nothing. The database's code key is written
before the start, so the test makes the member's code as the server does (HMAC-SHA-256)."""

import email
import email.policy
import hashlib
import hmac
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
KEY = bytes(range(32))
MEMBER = "anna@remote.example.net"


def check_address(delivery):
    code = hmac.new(KEY, b"check\0" + delivery.encode(), hashlib.sha256).digest()[:4]
    return "club.%s@%s" % (code.hex().upper(), HOST)


class ReturnedCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-mlistcheck-")
        ini = os.path.join(cls.folder.name, "mailslots.ini")
        with open(ini, "w") as f:
            f.write("[club]\r\nName=club\r\nObjectType=6\r\nStoreMail=0\r\nExpandAliases=1\r\n"
                    "MLName=The Club\r\nMLMaintainer=keeper\r\nOptionWord=0x2000000\r\n"
                    "VerifyDays=7\r\nAliases=2\r\n"
                    "Aliases0=Anna|%s|%s\r\n"
                    "Aliases1=Bob|bob@remote.example.net|bob@remote.example.net\r\n"
                    % (MEMBER, MEMBER))
        cls.server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"keeper": "pw"},
                           extra_args=["--mailslot-ini", ini, "--set", "BounceOption=0"])
        cls.server.write_database_file("configuration/codekey", KEY.hex() + "\r\n")
        cls.server.start().wait_ready()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            cls.folder.cleanup()

    def bounce(self, to, subject):
        text = ("From: Mail Delivery System <MAILER-DAEMON@remote.example.net>\r\n"
                "To: %s\r\nSubject: %s\r\n\r\nThe message could not be delivered.\r\n"
                % (to, subject))
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.sendmail("", [to], text)

    def keeper_messages(self, count):
        deadline = time.monotonic() + 60
        while True:
            pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            try:
                pop.user("keeper")
                pop.pass_("pw")
                found = [email.message_from_bytes(b"\r\n".join(pop.retr(n)[1]),
                                                  policy=email.policy.default)
                         for n in range(1, len(pop.list()[1]) + 1)]
            finally:
                pop.quit()
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.2)

    def test_returned_checks(self):
        check = check_address(MEMBER)
        # A wrong code is accepted at RCPT (the list exists) and then routed as an unknown user.
        self.bounce("club.0123ABCD@%s" % HOST, "Undeliverable")
        self.bounce(check.lower(), "Delivery Report (Delay)")
        self.bounce(check, "Undeliverable: Subscription Address Check")
        # Once removed, the member's code names nobody.
        self.bounce(check, "Undeliverable again")
        messages = self.keeper_messages(2)
        time.sleep(1)
        messages = self.keeper_messages(2)
        subjects = sorted(str(m["Subject"]) for m in messages)
        self.assertEqual(subjects, ["Delivery Report (Delay) (ACM)",
                                    "Undeliverable: Subscription Address Check (ACM)"])
        notes = {str(m["Subject"]): str(m["X-VLX-ACM"] or "") for m in messages}
        self.assertEqual(notes["Delivery Report (Delay) (ACM)"], "")
        self.assertEqual(notes["Undeliverable: Subscription Address Check (ACM)"],
                         "club: %s (Anna)" % MEMBER)

    def test_unknown_local_users_are_still_refused(self):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.ehlo_or_helo_if_needed()
            smtp.mail("")
            code, _ = smtp.rcpt("nobody.0123ABCD@%s" % HOST)
            self.assertEqual(code, 550)
            code, _ = smtp.rcpt("nobody@%s" % HOST)
            self.assertEqual(code, 550)


if __name__ == "__main__":
    unittest.main()
