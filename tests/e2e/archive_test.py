"""Archives by mail end to end: the real vorlix with archives made by vorlix-testdb
--mailslot-ini, requests sent with smtplib, answers read with poplib and parsed with Python's
email package.

What is checked: *ADD numbers the entries and "*SEND 1-3,8" returns exactly 1, 2, 3 and 8 with
Sender, To, Date and Reply-To changed and no Received field; "*SEND readme" returns the named
entry; a selection that finds nothing gets "The specified message(s) could not be found", or the
default message of an archive that has one; *DIGEST returns one MIME collection with its table of
contents; *INDEX and *HELP send their templates; under membership a non-member that may add is
stored, not answered; a copy whose To does not name the archive is stored; the archive writing to
itself gives the loop report to the maintainer; a proxy request is served with the option and
refused without it; "*TEMPLATE=welcome" replaces the entry welcome as a plain entry whose braces
come back verbatim, "*TEMPLATE=../x" is numbered; a template entry written before the start as the
console's import writes it (attribute 1) is expanded by *SEND and left out of *DIGEST."""

import os
import smtplib
import subprocess
import sys
import time
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from listcase import (HOST, PASSWORD, ListServerCase, mailbox_messages,  # noqa: E402
                      mailslot_section)
from server import program  # noqa: E402

MEMBERSHIP = 0x80
BY_PROXY = 0x1000
DEFAULT = 0x2000


def addr(box):
    return "%s@%s" % (box, HOST)


def archive(name, options=0, members=(), **settings):
    return mailslot_section(name, 40, visibility=2, options=options, members=members, **settings)


SECTIONS = [
    archive("files"),
    archive("closed", MEMBERSHIP, members=[("anna", "RS")]),
    archive("proxy", BY_PROXY),
    archive("noproxy"),
    # Its entries info (a message) and greeting (a template) are written before the start.
    archive("docs", DEFAULT, DefaultMessage="info"),
]
BOXES = ["keeper", "anna", "bea", "carl", "dora", "emil", "fay", "gus"]


def request(sender, subject, to, body="", reply_to=None):
    message = EmailMessage()
    message["From"] = sender
    message["To"] = to
    message["Subject"] = subject
    if reply_to:
        message["Reply-To"] = reply_to
    message.set_content(body or "Text of %s\n" % subject)
    return message


class ArchiveCommands(ListServerCase):
    @classmethod
    def setUpClass(cls):
        server = cls.prepare_server(SECTIONS, BOXES)
        # The archives' passwords: poplib lists their stores, so a test knows what is stored.
        for section in SECTIONS:
            name = section[0].strip("[]")
            server.testdb("--property", "sys/mailslots/%s/password=%s" % (name, PASSWORD))
        server.write_database_file("templates/archive_index.tpl",
                                   "INDEX {ARCHIVE} {SHOW_FROM}\r\n")
        server.write_database_file("templates/archive_help.tpl", "HELP {ARCHIVE}\r\n")
        entries = [("docs", "info", 0, "From: docs\nSubject: Information\n\nWhat is here.\n"),
                   ("docs", "greeting", 1,
                    "From: files\nSubject: Greeting\n\nYou asked for {SUBJECT}.\n")]
        for store, name, attribute, text in entries:
            path = os.path.join(cls.folder.name, name + ".txt")
            with open(path, "w") as f:
                f.write(text)
            done = subprocess.run([program("vorlix-archive-entry"), server.data, store, name,
                                   str(attribute), path], capture_output=True, timeout=120)
            if done.returncode != 0:
                raise AssertionError(done.stderr.decode(errors="replace"))
        server.start().wait_ready()

    def send(self, message):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(message)

    def settled(self, box, count):
        found = mailbox_messages(self.server, box, count)
        self.assertGreaterEqual(len(found), count)
        time.sleep(1.5)
        found = mailbox_messages(self.server, box, 0, timeout=0)
        self.assertEqual(len(found), count, [str(m["Subject"]) for m in found])
        return found

    def stored(self, archive, count):
        found = mailbox_messages(self.server, archive, count)
        self.assertEqual(len(found), count, [str(m["Subject"]) for m in found])
        return found

    def error_reason(self, message):
        self.assertEqual(str(message["Subject"]), "Unable to process request")
        return message.get_content().splitlines()[-1].strip()

    def test_1_add_send_digest_and_nothing_found(self):
        for number in range(1, 10):
            self.send(request(addr("bea"), "*ADD Item %d" % number, addr("files")))
        self.send(request(addr("bea"), "*TEMPLATE=readme Read me", addr("files")))
        # Stored without an answer (the store lists its entries in number order, the named one
        # last); the entries are served back.
        stored = [str(m["Subject"]) for m in self.stored("files", 10)]
        self.assertEqual(stored[9], "Read me")
        self.send(request(addr("anna"), "*SEND 1-3,8", addr("files"),
                          reply_to=addr("carl")))
        got = self.settled("carl", 4)
        self.assertEqual(sorted(str(m["Subject"]) for m in got),
                         sorted(stored[0:3] + [stored[7]]))
        for message in got:
            self.assertEqual(str(message["Sender"]), addr("files"))
            self.assertEqual(str(message["To"]), addr("carl"))
            self.assertIsNone(message["Reply-To"])
            self.assertIsNone(message["Received"])
            self.assertIsNotNone(message["Date"])
        self.send(request(addr("dora"), "*SEND readme", addr("files")))
        [readme] = self.settled("dora", 1)
        self.assertEqual(str(readme["Subject"]), "Read me")
        self.assertEqual(self.settled("bea", 0), [])

        self.send(request(addr("emil"), "*DIGEST 1-2", addr("files")))
        [digest] = self.settled("emil", 1)
        self.assertEqual(str(digest["Subject"]), "File Request from Archive The Files")
        self.assertEqual(digest.get_content_type(), "multipart/mixed")
        parts = list(digest.iter_parts())
        self.assertIn("Table of contents", parts[0].get_content())
        inner = [part.get_content() for part in parts[1:]]
        self.assertEqual([str(m["Subject"]) for m in inner], stored[0:2])

        self.send(request(addr("fay"), "*SEND 40-45", addr("files")))
        [error] = self.settled("fay", 1)
        self.assertEqual(self.error_reason(error), "The specified message(s) could not be found")
        self.assertEqual(str(error["From"].addresses[0].addr_spec), addr("files"))
        self.send(request(addr("fay"), "*SEND nothing", addr("docs")))
        got = self.settled("fay", 2)
        self.assertIn("Information", [str(m["Subject"]) for m in got])

    def test_2_index_and_help(self):
        self.send(request(addr("gus"), "*INDEX", addr("files")))
        self.send(request(addr("gus"), "*HELP", addr("files")))
        got = {str(m["Subject"]): m for m in self.settled("gus", 2)}
        self.assertEqual(sorted(got), ["Help for archive The Files", "Index of The Files"])
        self.assertEqual(got["Index of The Files"].get_content().strip(), "INDEX files FALSE")
        self.assertEqual(got["Help for archive The Files"].get_content().strip(), "HELP files")

    def test_3_stored_rather_than_answered_and_the_loop(self):
        # Under membership a non-member that may add is stored; anna, a member, gets it back.
        # (Stored with the Subject that follows the command.)
        self.send(request(addr("bea"), "*SEND 1", addr("closed")))
        self.stored("closed", 1)
        self.send(request(addr("anna"), "*SEND 1", addr("closed"), reply_to=addr("carl")))
        found = mailbox_messages(self.server, "carl", 5)
        self.assertEqual(len(found), 5)
        self.assertIn("Text of *SEND 1", [m.get_content().strip() for m in found])
        # A copy whose To names another address is stored, not answered.
        message = request(addr("dora"), "*SEND readme", addr("sales"))
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(message, to_addrs=[addr("files")])
        # The archive as its own requester: the loop report goes to the maintainer.
        self.send(request(addr("files"), "*SEND 1", addr("files")))
        [report] = self.settled("keeper", 1)
        self.assertEqual(str(report["Subject"]), "Delivery Report (Failure)")
        self.assertIn("MAIL ADMINISTRATION ERROR", report.get_content())
        time.sleep(1)
        self.assertEqual(len(mailbox_messages(self.server, "dora", 0, timeout=0)), 1)

    def test_4_proxy(self):
        for store in ("proxy", "noproxy"):
            self.send(request(addr("keeper"), "*ADD Shared", addr(store)))
            self.stored(store, 1)
        self.send(request(addr("emil"), "*SEND 1 %s" % addr("gus"), addr("noproxy")))
        errors = [m for m in mailbox_messages(self.server, "emil", 2)
                  if str(m["Subject"]) == "Unable to process request"]
        self.assertEqual([self.error_reason(m) for m in errors],
                         ["Requests by proxy are not permitted"])
        self.send(request(addr("emil"), "*SEND 1 %s" % addr("gus"), addr("proxy")))
        found = mailbox_messages(self.server, "gus", 3)
        self.assertIn("Shared", [str(m["Subject"]) for m in found])

    def test_5_templates(self):
        before = len(mailbox_messages(self.server, "files", 0, timeout=0))
        self.send(request(addr("bea"), "*TEMPLATE=welcome Old", addr("files")))
        self.stored("files", before + 1)
        self.send(request(addr("bea"), "*TEMPLATE=welcome New", addr("files"),
                          body="Hello {SUBJECT} and {X}\n"))
        self.send(request(addr("bea"), "*TEMPLATE=../x Climb", addr("files")))
        subjects = [str(m["Subject"]) for m in self.stored("files", before + 2)]
        self.assertIn("Climb", subjects)
        self.assertNotIn("Old", subjects)
        self.send(request(addr("anna"), "*SEND welcome", addr("files"), reply_to=addr("fay")))
        self.send(request(addr("anna"), "*SEND greeting", addr("docs"), reply_to=addr("dora")))
        found = {str(m["Subject"]): m for m in mailbox_messages(self.server, "fay", 3)}
        self.assertIn("New", found)
        self.assertNotIn("Old", found)
        self.assertEqual(found["New"].get_content().strip(), "Hello {SUBJECT} and {X}")
        found = {str(m["Subject"]): m for m in mailbox_messages(self.server, "dora", 2)}
        self.assertEqual(found["Greeting"].get_content().strip(), "You asked for greeting.")
        self.send(request(addr("anna"), "*DIGEST greeting info", addr("docs"),
                          reply_to=addr("keeper")))
        found = [m for m in mailbox_messages(self.server, "keeper", 2)
                 if str(m["Subject"]).startswith("File Request")]
        self.assertEqual(len(found), 1)
        inner = [part.get_content() for part in list(found[0].iter_parts())[1:]]
        self.assertEqual([str(m["Subject"]) for m in inner], ["Information"])


if __name__ == "__main__":
    unittest.main()
