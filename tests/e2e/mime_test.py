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

    def run_tool(self, message, delete="application", parse=True):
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
        parsed = email.message_from_bytes(left, policy=email.policy.default) if parse else None
        return facts, left, parsed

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

    def test_a_part_without_content_type_is_text_and_stays(self):
        bare = MIMEBase("text", "plain")
        bare.set_payload("No type of my own.")
        del bare["Content-Type"]
        del bare["MIME-Version"]
        kept = MIMEText("Kept")
        message = multipart(MIMEText("First"), octets(), bare, kept)
        facts, _, parsed = self.run_tool(message)
        self.assertEqual(facts["types"],
                         "text/plain, application/octet-stream, text/plain, text/plain")
        self.assertEqual([p.get_content().strip() for p in parsed.iter_parts()],
                         ["First", "No type of my own.", "Kept"])

    def test_nested_parts_at_any_depth(self):
        """multipart/mixed > multipart/mixed > application/octet-stream, nested 2 and 1,000
        deep (built by hand: the email package recurses), with a boundary one letter long that
        other lines begin with, and folded Content-Type fields: every application part goes,
        every text part stays."""
        def deep(depth):
            lines = [b"From: anna@example.com", b"Subject: Deep", b"MIME-Version: 1.0",
                     b'Content-Type: multipart/mixed; boundary="d1"', b""]
            for level in range(1, depth + 1):
                lines += [b"--d%d" % level, b"Content-Type: text/plain", b"",
                          b"Level %d" % level, b"--d%d" % level]
                if level < depth:
                    lines += [b'Content-Type: multipart/mixed; boundary="d%d"' % (level + 1), b""]
                else:
                    lines += [b"Content-Type: application/octet-stream; name=x.exe",
                              b"Content-Transfer-Encoding: base64", b"", b"TVqQAAMAAAAEAAAA"]
            lines += [b"--d%d--" % level for level in range(depth, 0, -1)]
            return b"".join(line + b"\r\n" for line in lines)

        for depth in (2, 1000):
            with self.subTest(depth=depth):
                facts, left, _ = self.run_tool(deep(depth), parse=False)
                types = facts["types"].split(", ")
                self.assertEqual(types.count("application/octet-stream"), 1)
                self.assertEqual(types.count("text/plain"), depth)
                self.assertNotIn(b"TVqQ", left)
                self.assertNotIn(b"x.exe", left)
                for level in range(1, depth + 1):
                    self.assertIn(b"\r\nLevel %d\r\n" % level, left)
                    self.assertIn(b"\r\n--d%d--\r\n" % level, left)

        # "a": every body line that begins with "a", or with "--a" and more, is no boundary.
        outer = multipart(MIMEText("about\na line\n--ab not a boundary\n--a- neither\n"),
                          octets(), MIMEText("after"), boundary="a")
        facts, left, parsed = self.run_tool(outer)
        self.assertEqual(facts["types"], "text/plain, application/octet-stream, text/plain")
        self.assertEqual([p.get_content().replace("\r\n", "\n").strip()
                          for p in parsed.iter_parts()],
                         ["about\na line\n--ab not a boundary\n--a- neither", "after"])

        folded = (b"From: anna@example.com\r\nSubject: Folded\r\nMIME-Version: 1.0\r\n"
                  b"Content-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n\r\n"
                  b"--outer\r\nContent-Type: multipart/alternative;\r\n boundary=inner\r\n\r\n"
                  b"--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                  b"--inner\r\nContent-Type:\r\n application/x-msdownload;\r\n name=x.exe\r\n\r\n"
                  b"TVqQAAMAAAAEAAAA\r\n--inner--\r\n"
                  b"--outer  \r\nContent-Type: text/plain; name=application.txt\r\n\r\n"
                  b"named like an application\r\n--outer--\r\n")
        facts, left, parsed = self.run_tool(folded)
        self.assertEqual(facts["types"],
                         "multipart/alternative, text/plain, application/x-msdownload, text/plain")
        self.assertNotIn(b"TVqQ", left)
        self.assertEqual([p.get_content().strip() for p in parsed.walk()
                          if p.get_content_type() == "text/plain"],
                         ["plain", "named like an application"])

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
