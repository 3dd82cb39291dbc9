"""The MIME helpers on messages that Python's email package builds: vorlix-mime loads each one in
the stored form as the server loads a queue file, prints its boundary and part types, deletes
the parts of a content type through the mail services (as the scripting library does) and
writes what is left, which the email package parses again. The large case holds a 2 MB
attachment, so its body is kept in a file while it is stripped."""

import email
import email.policy
import os
import subprocess
import sys
import tempfile
import unittest
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.message import Message

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import program  # noqa: E402


def as_bytes(message):
    return message.as_bytes(policy=email.policy.SMTP)


def multipart(*parts, boundary=None):
    message = MIMEMultipart("mixed", boundary=boundary)
    message["From"] = "anna@example.com"
    message["To"] = "club@example.com"
    message["Subject"] = "Parts"
    message.preamble = "This is a multi-part message in MIME format."
    for part in parts:
        message.attach(part)
    return message


def octets(size=48):
    return MIMEApplication(bytes(range(256)) * (size // 256 + 1), "octet-stream")


class MimeHelpersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vorlix-mime-")

    def tearDown(self):
        self.folder.cleanup()

    def run_tool(self, message, delete="application"):
        source = os.path.join(self.folder.name, "in")
        out = os.path.join(self.folder.name, "out")
        raw = message if isinstance(message, bytes) else as_bytes(message)
        with open(source, "wb") as f:
            f.write(b"FROM: anna@example.com\r\nRCPT: club@example.com\r\n" + raw)
        done = subprocess.run([program("vorlix-mime"), source, "--delete", delete, "--out", out],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        facts = dict(line.split(": ", 1) if ": " in line else (line.rstrip(":"), "")
                     for line in done.stdout.decode().splitlines())
        with open(out, "rb") as f:
            left = f.read()
        return facts, left, email.message_from_bytes(left, policy=email.policy.default)

    def types(self, parsed):
        return [part.get_content_type() for part in parsed.iter_parts()]

    def test_a_quoted_boundary_and_an_application_part(self):
        message = multipart(MIMEText("Hello"), octets(), boundary="=_quoted boundary 1")
        self.assertIn(b'boundary="=_quoted boundary 1"', as_bytes(message))
        facts, left, parsed = self.run_tool(message)
        self.assertEqual(facts["boundary"], "=_quoted boundary 1")
        self.assertEqual(facts["types"], "text/plain, application/octet-stream")
        self.assertEqual(self.types(parsed), ["text/plain"])
        self.assertEqual(parsed.get_body(("plain",)).get_content().strip(), "Hello")
        self.assertEqual(parsed.preamble.strip(), "This is a multi-part message in MIME format.")
        self.assertTrue(left.rstrip().endswith(b"--=_quoted boundary 1--"))
        self.assertFalse(parsed.defects)

    def test_a_part_without_content_type_follows_the_part_before(self):
        bare = MIMEBase("text", "plain")
        bare.set_payload("No type of my own.")
        del bare["Content-Type"]
        del bare["MIME-Version"]
        kept = MIMEText("Kept")
        message = multipart(MIMEText("First"), octets(), bare, kept)
        facts, _, parsed = self.run_tool(message)
        self.assertEqual(facts["types"], "text/plain, application/octet-stream, text/plain")
        self.assertEqual([p.get_content().strip() for p in parsed.iter_parts()],
                         ["First", "Kept"])

    def test_deleting_an_other_type(self):
        message = multipart(MIMEText("Text"), MIMEText("<p>Html</p>", "html"), octets())
        facts, _, parsed = self.run_tool(message, delete="TEXT/HTML")
        self.assertEqual(self.types(parsed), ["text/plain", "application/octet-stream"])

    def test_messages_without_parts_are_left_alone(self):
        plain = Message()
        plain["From"] = "anna@example.com"
        plain["Subject"] = "No type"
        plain.set_payload("application/octet-stream is only text here.\r\n")
        text = MIMEText("Content-Type: application/x in the body")
        text["Subject"] = "Plain"
        for message in (plain, text):
            raw = as_bytes(message)
            facts, left, _ = self.run_tool(raw)
            self.assertEqual(facts["boundary"], "")
            self.assertEqual(facts["types"], "")
            self.assertEqual(left.rstrip(b"\r\n"), raw.rstrip(b"\r\n"))

    def test_a_two_megabyte_attachment_in_a_file_held_body(self):
        message = multipart(MIMEText("Big one follows."), octets(2 * 1024 * 1024),
                            MIMEText("Trailer"))
        facts, left, parsed = self.run_tool(message)
        self.assertEqual(facts["in-file"], "1")
        self.assertEqual(facts["types"], "text/plain, application/octet-stream, text/plain")
        self.assertLess(len(left), 4096)
        self.assertEqual([p.get_content().strip() for p in parsed.iter_parts()],
                         ["Big one follows.", "Trailer"])


if __name__ == "__main__":
    unittest.main()
