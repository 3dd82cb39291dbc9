"""Event reports end to end: a report file in a prepared database is mailed by the server's own
report code and local delivery (vorlix-send-reports does what the cycle's automatic-mail step
does), and the report is read back from the real server with poplib. A report without a file
sends nothing but moves its schedule; one 20 days overdue with a period of 7 is sent once and
is next due a day from now."""

import datetime
import os
import poplib
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

RECIPIENT = "alice@test.example.com"
BARRING_LINES = [
    ("03/03/2026 10:15:00", "Sender spam@bad.example barred"),
    ("04/03/2026 11:00:05", ".a line that begins with a dot"),
]


def parse(text):
    return datetime.datetime.strptime(text, "%d/%m/%Y %H:%M:%S")


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["pop3"], mailboxes={"alice": "secret"})

    def send_reports(self, *args):
        done = subprocess.run([program("vorlix-send-reports"), self.server.data] + list(args),
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        schedules = {}
        for line in done.stdout.decode().splitlines():
            match = re.fullmatch(r"(\w+) enabled=(\d) last-sent=(.*) next-due=(.*)", line)
            self.assertIsNotNone(match, line)
            schedules[match.group(1)] = (match.group(2) == "1", match.group(3), match.group(4))
        return schedules

    def report_file(self, name):
        return os.path.join(self.server.database, "reports", name)

    def test_a_due_report_is_mailed_once_and_read_back_over_pop3(self):
        os.makedirs(os.path.dirname(self.report_file("barring")), mode=0o700, exist_ok=True)
        with open(self.report_file("barring"), "wb") as f:
            for when, text in BARRING_LINES:
                f.write(("%s|%s\r\n" % (when, text)).encode())
        before = datetime.datetime.now().replace(microsecond=0)
        schedules = self.send_reports("--report", "barring=" + RECIPIENT,
                                      "--report", "delivery=" + RECIPIENT,
                                      "--overdue", "20", "--period", "7")
        after = datetime.datetime.now()

        self.assertFalse(os.path.exists(self.report_file("barring")), "the mailed lines went")
        for kind in ("barring", "delivery"):
            with self.subTest(kind=kind):
                enabled, last_sent, next_due = schedules[kind]
                self.assertTrue(enabled)
                self.assertTrue(before <= parse(last_sent) <= after, last_sent)
                # Three periods on: a day after now, at the time of day it had.
                due = parse(next_due)
                self.assertTrue(before + datetime.timedelta(days=1) - datetime.timedelta(
                    seconds=1) <= due <= after + datetime.timedelta(days=1), next_due)
        self.assertFalse(schedules["dialup"][0])

        self.server.start().wait_ready()
        pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
        try:
            pop.user("alice")
            pop.pass_("secret")
            count, _ = pop.stat()
            self.assertEqual(count, 1, "one report: the delivery report had no file")
            _, lines, _ = pop.retr(1)
            pop.quit()
        finally:
            pop.close()
        header = lines[:lines.index(b"")]
        body = lines[lines.index(b"") + 1:]
        fields = {line.split(b":", 1)[0].lower(): line.split(b":", 1)[1].strip()
                  for line in header if b":" in line and not line.startswith(b" ")}
        self.assertRegex(fields[b"subject"],
                         rb"^Mail Barring Report for \d\d/\d\d/\d{4} - \d\d/\d\d/\d{4}$")
        self.assertIn(b"<postmaster@test.example.com>", fields[b"from"])
        self.assertEqual(fields[b"to"], RECIPIENT.encode())
        self.assertIn(b"date", fields)
        self.assertEqual(body, [b""] + [("%s : %s" % line).encode() for line in BARRING_LINES])
        self.server.stop_in_order()

    def test_a_report_that_is_not_due_is_left_alone(self):
        os.makedirs(os.path.dirname(self.report_file("dialup")), mode=0o700, exist_ok=True)
        with open(self.report_file("dialup"), "wb") as f:
            f.write(b"03/03/2026 10:00:00|Scheduled Dialup\r\n03/03/2026 10:30:20|@ disconnect\r\n")
        schedules = self.send_reports("--report", "dialup=" + RECIPIENT, "--overdue", "-1")
        self.assertTrue(os.path.exists(self.report_file("dialup")))
        enabled, _, next_due = schedules["dialup"]
        self.assertTrue(enabled)
        self.assertLessEqual(abs(parse(next_due) - datetime.datetime.now()
                                 - datetime.timedelta(days=1)),
                             datetime.timedelta(minutes=5), "unchanged: due tomorrow")


if __name__ == "__main__":
    unittest.main(verbosity=2)
