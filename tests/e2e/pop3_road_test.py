"""The whole road of a message through the real server: smtplib hands it to the SMTP service,
the server routes it into the mailbox, and poplib takes it out again. What comes out is what went
in, byte for byte in its header and body, apart from the header lines the server adds: lines that
begin with ".", 8-bit text and a 5 MB attachment included."""

import email
import email.policy
import os
import poplib
import smtplib
import sys
import time
import unittest
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

SENDER = "carol@example.org"
RECIPIENT = "alice@test.example.com"
poplib._MAXLINE = 1 << 20


def messages(payload):
    dots = (b"From: Carol <carol@example.org>\r\nTo: alice@test.example.com\r\n"
            b"Subject: dots\r\n\r\nOne dot follows.\r\n.\r\n.hidden\r\n..two\r\nend\r\n")
    eight = ("From: carol@example.org\r\nTo: alice@test.example.com\r\nSubject: 8-bit\r\n"
             "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n"
             "Gr\u00fc\u00dfe aus K\u00f6ln \u65e5\u672c\u8a9e\r\n.\u00e4 dot first\r\n"
             ).encode("utf-8")
    outer = MIMEMultipart()
    outer["From"] = "carol@example.org"
    outer["To"] = RECIPIENT
    outer["Subject"] = "5 MB attachment"
    outer.attach(MIMEText("See the attachment.\n.\nBye.\n"))
    part = MIMEApplication(payload, Name="data.bin")
    part["Content-Disposition"] = 'attachment; filename="data.bin"'
    outer.attach(part)
    return [dots, eight, outer.as_bytes(policy=email.policy.SMTP)]


def split(lines):
    at = lines.index(b"")
    return lines[:at], lines[at:]


class POP3Road(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def test_smtp_in_pop3_out(self):
        payload = os.urandom(5 * 1024 * 1024)
        sent = messages(payload)
        # No size limit: a message over the limit would arrive split into partial messages.
        self.server.prepare(services=["smtp", "pop3"], mailboxes={"alice": "secret"},
                            extra_args=["--max-message-size", "0"])
        self.server.start().wait_ready()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=120) as client:
            for data in sent:
                self.assertEqual(client.sendmail(SENDER, [RECIPIENT], data), {})

        deadline = time.monotonic() + 120
        while True:
            pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=120)
            pop.user("alice")
            pop.pass_("secret")
            count = pop.stat()[0]
            if count >= len(sent) or time.monotonic() > deadline:
                break
            pop.quit()
            time.sleep(0.25)
        self.assertEqual(count, len(sent))

        got = [pop.retr(i + 1)[1] for i in range(count)]
        got.sort(key=lambda lines: [l for l in lines if l.startswith(b"Subject:")])
        want = sorted([data.split(b"\r\n")[:-1] for data in sent],
                      key=lambda lines: [l for l in lines if l.startswith(b"Subject:")])
        for retrieved, original in zip(got, want):
            with self.subTest(subject=[l for l in original if l.startswith(b"Subject:")]):
                got_header, got_body = split(retrieved)
                want_header, want_body = split(original)
                self.assertEqual(got_body, want_body)
                # Every header line that was sent arrives unchanged and in order; the server
                # adds lines of its own (Return-Path, Received, ...).
                self.assertEqual([l for l in got_header if l in want_header], want_header)
        parsed = email.message_from_bytes(b"\r\n".join(got[0]) + b"\r\n")
        attachment = [p for p in parsed.walk() if p.get_filename() == "data.bin"][0]
        self.assertEqual(attachment.get_payload(decode=True), payload)
        pop.quit()
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
