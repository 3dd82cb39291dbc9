"""The console's report, mail-group, routing and user dialogs end to end: vorlix-console-dialogs opens
each dialog offscreen on a database that vorlix-testdb prepared and presses its buttons with the
server's own code ("Send Report Now" on the barring report with a line in its report file;
"End Accounting Period" on a group that is due in 30 days and has a member mailbox; a static
route added in the routing table dialog); the real server then delivers what they queued, and
poplib reads it from the recipient's mailbox, or sends mail for the routed domain, which
smtplib hands it, to the route's host: smtp-sink on a loopback port. A user added in the user
manager logs in to the web administrator with curl. A mailbox imported from a comma-separated
file by the console's import takes mail through smtplib and logs in through poplib with the
password the file gave it."""

import datetime
import html
import os
import poplib
import re
import smtplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402
from delivery_test import SmtpSink, wait_for  # noqa: E402

HOST = "test.example.com"
RECIPIENT = "alice@" + HOST
GROUP_ID = 4343


def parse(text):
    return datetime.datetime.strptime(text, "%d/%m/%Y %H:%M:%S")


class ConsoleDialogsTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.folder = tempfile.TemporaryDirectory(prefix="vorlix-consoledialogs-")
        self.addCleanup(self.folder.cleanup)
        ini = os.path.join(self.folder.name, "mailslots.ini")
        with open(ini, "w") as f:
            f.write("[member]\r\nName=member\r\nObjectType=4\r\nMailGroup=%d\r\n"
                    "StoreMail=1\r\n" % GROUP_ID)
        group = ("sales,Id=%d,EnableAccounting=1,SendReport=1,ReportTo=%s,NextPeriod=30"
                 % (GROUP_ID, RECIPIENT))
        self.server.prepare(services=["pop3"], host=HOST, mailboxes={"alice": "secret"},
                            extra_args=["--mailgroup", group, "--mailslot-ini", ini])

    def press(self, *args):
        done = subprocess.run([program("vorlix-console-dialogs"), self.server.data] + list(args),
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip()

    def read_mailbox(self, count):
        """The subjects and bodies of the recipient's messages, once count have arrived."""
        self.server.start().wait_ready()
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
                    break
                pop.quit()
            finally:
                pop.close()
            subprocess.run(["sleep", "0.5"])
        self.server.stop_in_order()
        result = []
        for lines in messages:
            split = lines.index(b"")
            subject = [line for line in lines[:split] if line.lower().startswith(b"subject:")]
            result.append((subject[0].split(b":", 1)[1].strip() if subject else b"",
                           lines[split + 1:]))
        return result

    def test_send_report_now_mails_the_report_file(self):
        reports = os.path.join(self.server.database, "reports")
        os.makedirs(reports, mode=0o700, exist_ok=True)
        with open(os.path.join(reports, "barring"), "wb") as f:
            f.write(b"03/03/2026 10:15:00|Sender spam@bad.example barred\r\n")
        before = datetime.datetime.now().replace(microsecond=0)
        line = self.press("--send-report", "barring=" + RECIPIENT)
        match = re.fullmatch(r"last-sent=(.*) next-due=(.*)", line)
        self.assertIsNotNone(match, line)
        self.assertGreaterEqual(parse(match.group(1)), before)
        self.assertGreater(parse(match.group(2)), before + datetime.timedelta(days=6))
        self.assertFalse(os.path.exists(os.path.join(reports, "barring")), "the mailed line went")

        messages = self.read_mailbox(1)
        self.assertEqual(len(messages), 1)
        subject, body = messages[0]
        self.assertRegex(subject, rb"^Mail Barring Report for ")
        self.assertIn(b"03/03/2026 10:15:00 : Sender spam@bad.example barred", body)

    def test_end_accounting_period_moves_the_period_and_sends_the_groups_report(self):
        before = datetime.datetime.now().replace(microsecond=0)
        line = self.press("--end-period", "SALES")
        match = re.fullmatch(r"current=(.*) next=(.*)", line)
        self.assertIsNotNone(match, line)
        current, following = parse(match.group(1)), parse(match.group(2))
        self.assertGreaterEqual(current, before - datetime.timedelta(seconds=1))
        self.assertLessEqual(following, before + datetime.timedelta(days=2),
                             "a daily period from now, not the one due in 30 days")
        self.assertGreater(following, current)

        messages = self.read_mailbox(1)
        self.assertEqual(len(messages), 1)
        self.assertRegex(messages[0][0], rb'^Accounting for Mail Group "sales" ')



class RoutingDialogTest(unittest.TestCase):
    def setUp(self):
        self.sink = SmtpSink(dump=True)
        self.addCleanup(self.sink.close)
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["smtp"], host=HOST,
                            extra_args=["--set", "NetworkOption=1"])

    def test_a_route_added_in_the_dialog_carries_mail_for_its_domain(self):
        host = "127.0.0.1:%d" % self.sink.port
        done = subprocess.run([program("vorlix-console-dialogs"), self.server.data,
                               "--add-route", "*.routed.test=" + host],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertTrue(done.stdout.decode().startswith("*.routed.test=%s;" % host),
                        done.stdout.decode())
        with open(os.path.join(self.server.database, "configuration", "routes", "static"),
                  "rb") as f:
            self.assertIn(("*.routed.test=%s;" % host).encode(), f.read())

        self.server.start().wait_ready()
        data = ("From: <carl@%s>\r\nTo: <dora@mail.routed.test>\r\nSubject: routed by the "
                "dialog\r\n\r\nHello.\r\n" % HOST).encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as client:
            self.assertEqual(client.sendmail("carl@" + HOST, ["dora@mail.routed.test"], data), {})
        wait_for("the routed message at the sink",
                 lambda: any(b"routed by the dialog" in dump for dump in self.sink.dumps()),
                 timeout=60)
        self.server.stop_in_order()



class UserManagerTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["http"], host=HOST)

    def curl_login(self, user, password):
        done = subprocess.run(["curl", "-sS", "--max-time", "30",
                               "--data-urlencode", "user=" + user,
                               "--data-urlencode", "password=" + password,
                               "http://127.0.0.1:%d/$/menu" % self.server.port("http")],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return html.unescape(done.stdout.decode(errors="replace"))

    def test_a_user_added_in_the_user_manager_logs_in_to_the_web_administrator(self):
        done = subprocess.run([program("vorlix-console-dialogs"), self.server.data,
                               "--add-user", "frank=Fr4nk pw&"],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertRegex(done.stdout.decode(), r"^user=frank id=[1-9]\d*\n$")

        self.server.start().wait_ready()
        body = self.curl_login("frank", "Fr4nk pw&")
        self.assertNotIn("Log In", body)
        self.assertRegex(body, r"auth=[0-9A-F]{32}\b")
        self.assertIn("Log In", self.curl_login("frank", "wrong"))
        self.server.stop_in_order()


class ImportMailboxesTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["smtp", "pop3"], host=HOST)
        self.folder = tempfile.TemporaryDirectory(prefix="vorlix-importmailboxes-")
        self.addCleanup(self.folder.cleanup)

    def test_a_mailbox_imported_from_csv_receives_mail_and_logs_in_with_its_password(self):
        csv = os.path.join(self.folder.name, "boxes.csv")
        with open(csv, "w") as f:
            f.write('erin,"Erin, Sales",Er1n pw\r\n')
        done = subprocess.run([program("vorlix-console-dialogs"), self.server.data,
                               "--import-mailboxes", csv],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(done.stdout.decode(), "mailbox=erin\n")

        self.server.start().wait_ready()
        data = ("From: <carl@%s>\r\nTo: <erin@%s>\r\nSubject: for the imported box\r\n\r\n"
                "Hello Erin.\r\n" % (HOST, HOST)).encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as client:
            self.assertEqual(client.sendmail("carl@" + HOST, ["erin@" + HOST], data), {})
        with self.assertRaises(poplib.error_proto):
            self.server.pop3_login("erin", "wrong")
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=60)
        while True:
            pop = self.server.pop3_login("erin", "Er1n pw")
            try:
                number, _ = pop.stat()
                if number >= 1 or datetime.datetime.now() > deadline:
                    self.assertEqual(number, 1)
                    self.assertIn(b"Hello Erin.", pop.retr(1)[1])
                    pop.quit()
                    break
                pop.quit()
            finally:
                pop.close()
            subprocess.run(["sleep", "0.5"])
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
