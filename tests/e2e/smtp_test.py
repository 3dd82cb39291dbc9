"""SMTP reception end to end: the real vorlix on a loopback port, driven by clients nobody here
wrote (Python's smtplib, swaks, curl). Every accepted message must be on disk in the stored form
of a queued message: "FROM:", one "RCPT:" per recipient, the three-line "Received:" header, then
the message's own lines, dots unstuffed. Once the inbound router runs, a queue file may already
have been delivered when we look; then the message's lines must stand in a file of the mail
stores instead. A client outside the local network cannot relay."""

import email
import email.policy
import os
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
RECEIVED = re.compile(
    rb"Received: from (?P<helo>[^ ]*) \(\[(?P<peer>[0-9.]+)\]\) by " + re.escape(HOST.encode()) +
    rb"\r\n          with SMTP \(Vorlix!/[^)]+\) id (?P<id>[A-Za-z0-9]+)(?P<tail>.*?)\r\n"
    rb"          (?P<third>[^\r\n]*)\r\n")
DATE = rb"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}"


def crlf(text):
    """The text's lines ended by CR LF, with a final line end."""
    data = text.encode() if isinstance(text, str) else text
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return data if data.endswith(b"\r\n") else data + b"\r\n"


class SMTPReceptionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "a", "bob": "b"})
        cls.server.start().wait_ready()
        cls.port = cls.server.port("smtp")
        cls.pending = os.path.join(cls.server.database, "mail", "pending")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- finding what was stored -----------------------------------------------------------

    def find_stored(self, marker, timeout=10):
        """("pending", bytes) of the queue file holding the marker, or ("delivered", bytes) of
        the file of the mail stores that holds it once the router has taken the queue file."""
        marker = marker.encode()
        mail = os.path.join(self.server.database, "mail")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for folder, kind in ((self.pending, "pending"), (mail, "delivered")):
                for root, _dirs, files in os.walk(folder):
                    if kind == "delivered" and os.path.abspath(root).startswith(
                            os.path.abspath(self.pending)):
                        continue
                    for name in files:
                        try:
                            with open(os.path.join(root, name), "rb") as f:
                                data = f.read()
                        except OSError:
                            continue  # taken away while we looked
                        if marker in data:
                            return kind, data
            time.sleep(0.05)
        self.fail("no stored message holds %r" % marker)

    def check_stored(self, marker, sender, recipients, lines, helo=None, peer="127.0.0.1"):
        """The message is stored with the envelope and the lines (bytes, CR LF each); returns
        what follows the Received header in a queue file (or the delivered file's bytes)."""
        kind, data = self.find_stored(marker)
        if kind == "delivered":
            # Delivery may add header fields (Return-Path, Message-ID); the body is untouched.
            self.assertIn(lines[lines.find(b"\r\n\r\n"):], data,
                          "the delivered entry holds the message's body")
            return data
        envelope = b"FROM: " + sender.encode() + b"\r\n" + b"".join(
            b"RCPT: " + r.encode() + b"\r\n" for r in recipients)
        self.assertTrue(data.startswith(envelope), data[:300])
        received = RECEIVED.match(data, len(envelope))
        self.assertIsNotNone(received, data[:600])
        if helo is not None:
            self.assertEqual(received.group("helo"), helo.encode())
        self.assertEqual(received.group("peer"), peer.encode())
        if len(recipients) == 1:
            self.assertEqual(received.group("tail"), b"")
            self.assertRegex(received.group("third"),
                             b"^for " + re.escape(recipients[0].encode()) + b"; " + DATE + b"$")
        else:
            self.assertEqual(received.group("tail"), b";")
            self.assertRegex(received.group("third"), b"^" + DATE + b"$")
        body = data[received.end():]
        self.assertEqual(body, lines, "the message's own lines, as the client meant them")
        return body

    def marker(self):
        return "m-" + uuid.uuid4().hex

    # ---- smtplib ---------------------------------------------------------------------------

    def test_smtplib_plain_message_with_dotted_lines(self):
        mark = self.marker()
        text = ("From: bob@example.net\nTo: alice@%s\nSubject: %s\n\n"
                "Hello.\n.a line that begins with a dot\n..two dots\n.\nend\n" % (HOST, mark))
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="client.example",
                          timeout=30) as client:
            code, banner = client.ehlo()
            self.assertEqual((code, banner), (250, HOST.encode()))
            self.assertEqual(client.sendmail("bob@example.net", ["alice@" + HOST], text), {})
        self.check_stored(mark, "bob@example.net", ["alice@" + HOST], crlf(text),
                          helo="client.example")

    def test_smtplib_send_message_of_a_multipart_message(self):
        mark = self.marker()
        message = EmailMessage()
        message["From"] = "Bob <bob@example.net>"
        message["To"] = "alice@" + HOST
        message["Subject"] = mark
        message.set_content("The text part.\n.dotted line\n")
        attachment = bytes(range(256)) * 40
        message.add_attachment(attachment, maintype="application", subtype="octet-stream",
                               filename="data.bin")
        message.add_attachment("second text\n", subtype="plain", filename="notes.txt")
        message.set_boundary("==boundary-" + mark)
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="client.example",
                          timeout=30) as client:
            self.assertEqual(client.send_message(message), {})
        kind, data = self.find_stored(mark)
        if kind == "pending":
            data = self.check_stored(mark, "bob@example.net", ["alice@" + HOST],
                                     crlf(message.as_bytes(policy=email.policy.SMTP)))
        parsed = email.message_from_bytes(data[data.find(b"From: Bob"):],
                                          policy=email.policy.default)
        self.assertEqual(parsed["Subject"], mark)
        parts = list(parsed.iter_attachments())
        self.assertEqual(parts[0].get_content(), attachment)
        self.assertEqual(parts[1].get_content().replace("\r\n", "\n"), "second text\n")
        self.assertEqual(parsed.get_body(("plain",)).get_content().replace("\r\n", "\n"),
                         "The text part.\n.dotted line\n")

    def test_smtplib_several_recipients(self):
        mark = self.marker()
        text = "Subject: %s\n\nto three\n" % mark
        recipients = ["alice@" + HOST, "bob@" + HOST, "carol@far.example"]
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="client.example",
                          timeout=30) as client:
            self.assertEqual(client.sendmail("", recipients, text), {})
        self.check_stored(mark, "", recipients, crlf(text))

    def test_a_relaying_attempt_from_outside_the_local_network_is_refused(self):
        # 127.0.0.1 is always admitted; 127.0.0.2 matches no local network and no firewall.
        mark = self.marker()
        text = "Subject: %s\n\nrelay me\n" % mark
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="outsider.example",
                          source_address=("127.0.0.2", 0), timeout=30) as client:
            with self.assertRaises(smtplib.SMTPRecipientsRefused) as refused:
                client.sendmail("spammer@outside.example", ["victim@far.example",
                                                           "victim%far.example@" + HOST], text)
            for code, reply in refused.exception.recipients.values():
                self.assertEqual((code, reply), (550, b"unable to deliver this message"))
            # Local recipients stay open to everyone.
            self.assertEqual(client.sendmail("someone@outside.example", ["alice@" + HOST], text),
                             {})
        self.check_stored(mark, "someone@outside.example", ["alice@" + HOST], crlf(text),
                          helo="outsider.example", peer="127.0.0.2")

    def test_pipelined_commands_are_answered_in_order(self):
        mark = self.marker()
        body = crlf("Subject: %s\n\n..pipelined\n" % mark)
        exchange = (b"EHLO pipe.example\r\nMAIL FROM:<p@example.net>\r\n"
                    b"RCPT TO:<alice@" + HOST.encode() + b">\r\nRCPT TO:<nobody@far.example>\r\n"
                    b"DATA\r\n" + body + b".\r\nNOOP\r\nQUIT\r\n")
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as client:
            client.sendall(exchange)
            replies = b""
            while True:
                chunk = client.recv(4096)
                if not chunk:
                    break
                replies += chunk
        self.assertEqual(replies.split(b"\r\n")[1:], [
            b"250 " + HOST.encode(), b"250 receiving from p@example.net",
            b"250 will send to alice@" + HOST.encode(), b"250 will send to nobody@far.example",
            b'354 send the message, terminate with "."', b"250 received the message, thanks",
            b"250 doing nothing", b"221 have a nice day (SMTP Closing)", b""])
        self.check_stored(mark, "p@example.net", ["alice@" + HOST, "nobody@far.example"],
                          body.replace(b"..pipelined", b".pipelined"))

    # ---- swaks and curl ----------------------------------------------------------------------

    def run_tool(self, args):
        done = subprocess.run(args, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[-2000:] +
                         done.stderr.decode(errors="replace")[-2000:])
        return done.stdout.decode(errors="replace")

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_swaks_plain_and_pipelined(self):
        for extra in ([], ["--pipeline"]):
            with self.subTest(extra=extra):
                mark = self.marker()
                output = self.run_tool(
                    ["swaks", "--server", "127.0.0.1", "--port", str(self.port), "--helo",
                     "swaks.example", "--from", "carol@example.net", "--to", "bob@" + HOST,
                     "--header", "Subject: " + mark, "--body", ".dotted\nplain"] + extra)
                self.assertIn("250 received the message, thanks", output)
                kind, data = self.find_stored(mark)
                self.assertIn(b"\r\n\r\n.dotted\r\nplain\r\n", data)
                if kind == "pending":
                    self.assertTrue(data.startswith(b"FROM: carol@example.net\r\nRCPT: bob@" +
                                                    HOST.encode() + b"\r\nReceived: from "
                                                    b"swaks.example ([127.0.0.1]) by "), data)

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_smtp_upload(self):
        mark = self.marker()
        text = "From: dave@example.net\r\nSubject: %s\r\n\r\nsent by curl\r\n.dot\r\n" % mark
        with tempfile.NamedTemporaryFile("wb", suffix=".eml", delete=False) as f:
            f.write(text.encode())
            path = f.name
        try:
            self.run_tool(["curl", "--silent", "--show-error", "--url",
                           "smtp://127.0.0.1:%d/curl.example" % self.port,
                           "--mail-from", "dave@example.net", "--mail-rcpt", "alice@" + HOST,
                           "--upload-file", path])
        finally:
            os.unlink(path)
        self.check_stored(mark, "dave@example.net", ["alice@" + HOST], text.encode(),
                          helo="curl.example")


if __name__ == "__main__":
    unittest.main(verbosity=2)
