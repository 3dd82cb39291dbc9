"""Returned address checks end to end: the real vorlix with a mailing list made by vorlix-testdb
--mailslot-ini and the policy for unknown users set to refuse them (BounceOption=0). Bounces sent
with smtplib (null sender) to a member's check return address: the SMTP service accepts the
address, a delay notice leaves the member, a real bounce removes it, and the list's maintainer
finds each returned message with "(ACM)" and "X-VLX-ACM" in its mailbox (read with poplib); a
code that is not the member's keyed code changes nothing. The database's code key is written
before the start, so the test makes the member's code as the server does (HMAC-SHA-256).

The whole loop with real peers: vorlix-mail-cycle sends the checks before the start (the cycle's
mail step); one member's domain is routed to smtp-sink refusing every recipient, another's to
smtp-sink keeping what it gets. The refused check comes back as our own failure report to the
check return address and removes that member; the other gets its check from the list's check
address and stays."""

import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from delivery_test import SmtpSink, wait_for  # noqa: E402
from listcase import (HOST, ListServerCase, check_address, list_section,  # noqa: E402
                      mail_cycle, mailbox_messages)

MEMBER = "anna@remote.example.net"
CHECKS = 0x2000000


class ReturnedCheckTest(ListServerCase):
    @classmethod
    def setUpClass(cls):
        club = list_section("club", [("Anna", MEMBER), ("Bob", "bob@remote.example.net")],
                            CHECKS, VerifyDays=7)
        cls.prepare_server([club], ["keeper"], ["--set", "BounceOption=0"])
        cls.server.start().wait_ready()

    def bounce(self, to, subject):
        text = ("From: Mail Delivery System <MAILER-DAEMON@remote.example.net>\r\n"
                "To: %s\r\nSubject: %s\r\n\r\nThe message could not be delivered.\r\n"
                % (to, subject))
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.sendmail("", [to], text)

    def keeper_messages(self, count):
        return mailbox_messages(self.server, "keeper", count)

    def test_returned_checks(self):
        check = check_address("club", MEMBER)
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


class WholeLoopTest(ListServerCase):
    REFUSED = "anna@refuse.test"
    KEPT = "bob@sink.test"

    @classmethod
    def setUpClass(cls):
        club = list_section("club", [("Anna", cls.REFUSED), ("Bob", cls.KEPT)], CHECKS,
                            VerifyDays=7)
        server = cls.prepare_server([club], ["keeper"], ["--set", "NetworkOption=1"])
        cls.refuse = cls.peer(SmtpSink("-f", "RCPT"))
        cls.sink = cls.peer(SmtpSink(dump=True))
        routes = [("refuse.test", cls.refuse.port, 10), ("sink.test", cls.sink.port, 11)]
        server.write_database_file(
            "configuration/routes/static",
            "".join("%s=127.0.0.1:%d;remote;terminal;A;96;60;24;30;%d~\r\n" % route
                    for route in routes))
        server.write_database_file("templates/delivery_failure.tpl", "Refused: {RCPTLIST}\r\n")
        cls.members_before = mail_cycle(server)
        server.start().wait_ready()

    def test_a_refused_check_comes_back_and_removes_the_member(self):
        self.assertEqual(self.members_before, [("club", self.REFUSED), ("club", self.KEPT)])

        # The member that can be reached gets its check, sent from its own check address.
        def checks():
            return [d for d in self.sink.dumps() if b"Subscription Address Check" in d]
        dump = wait_for("the check at the sink", checks, timeout=150, step=0.2)
        self.assertEqual(len(dump), 1)
        self.assertIn(("X-Mail-Args: <%s>\n" % check_address("club", self.KEPT)).lower().encode(),
                      dump[0].lower())
        self.assertIn(b"X-Rcpt-Args: <%s>\n" % self.KEPT.encode(), dump[0])

        # The refused check comes back as our failure report to the check address: the member
        # is removed and the maintainer gets the report, marked.
        def returned():
            return [m for m in mailbox_messages(self.server, "keeper", 1, timeout=0)
                    if str(m["Subject"]).endswith("(ACM)")]
        report = wait_for("the returned check in the maintainer's mailbox", returned,
                          timeout=150, step=0.5)[0]
        self.assertEqual(str(report["X-VLX-ACM"]), "club: %s (Anna)" % self.REFUSED)
        self.assertIn("Delivery Report (Failure)", str(report["Subject"]))
        self.assertIn(self.REFUSED + " [500", report.get_content())

        self.server.stop_in_order()
        self.assertEqual(mail_cycle(self.server, "--members-only"), [("club", self.KEPT)])


if __name__ == "__main__":
    unittest.main()
