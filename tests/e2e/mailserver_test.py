"""The mail server and the news server end to end: the real vorlix with its objects made by
vorlix-testdb --mailslot-ini, commands sent with smtplib, replies read with poplib and parsed
with Python's email package, articles read with nntplib.

What is checked: a body line LIST gives one information message, with what a local sender and an
outside sender may see; a message without any command gets one too, and a Subject beginning with
a reply prefix keeps the prefix as its command word; "subscribe talk" reaches the list as a
command and subscribes the sender (the list's welcome arrives); an unknown word for a list gets
the error notice; "send files 1" reaches the archive as "*send 1" (which it answers); a message
to the news server is posted to the group the guest may post to and not to the other.

FETCH with real peers: the POP3 account's entries are made before the server starts by a
leave-on-server run of vorlix-pop3-collect whose filter keeps every message on a scripted POP3
server; "FETCH account 1-3" from 127.0.0.1 makes the next run (after the server stops) retrieve
exactly those, while the same command from 127.0.0.2 (outside the local network) and one with a
forged "([127.0.0.1])" in its HELO text change nothing and are named in the log.

List digests: postings sent with smtplib wait in the list's store until it outgrows its size;
the cycle's mail step (vorlix-mail-cycle) sends the three kinds, which Python's email package
parses: message/rfc822 parts of multipart/mixed and multipart/digest, and plain text."""

import glob
import json
import os
import smtplib
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
from email.message import EmailMessage

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from listcase import (HOST, PASSWORD, ListServerCase, list_section,  # noqa: E402
                      mail_cycle, mailbox_messages, write_lists)
from listcase import mailslot_section as section  # noqa: E402
from server import VorlixServer, program  # noqa: E402

BY_MAIL = 0x2
WELCOME = 0x100000
POP3_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mail",
                           "pop3script.py")


def addr(box):
    return "%s@%s" % (box, HOST)


# A new database has its mail server "mailserver" and news server "newsserver".
SECTIONS = [
    section("club", 6, visibility=2, options=BY_MAIL, members=[("anna", "RS")]),
    section("talk", 6, visibility=2, options=BY_MAIL | WELCOME),
    section("files", 40, visibility=2, store=1),
    section("desk", 4, visibility=1, store=1),
    section("sales", 4, visibility=2, store=1),
]
BOXES = ["keeper", "anna", "bea", "carl", "dora"]
INFO = ("RCPTS={RCPTS}\r\nLISTS={LISTS}\r\nARCHIVES={ARCHIVES}\r\nMEMBERS={MEMBERS}\r\n"
        "RCPTMEMBERS={RCPTMEMBERS}\r\n")


def command(sender, subject, body="", reply_to=None, to=None):
    message = EmailMessage()
    message["From"] = sender
    message["To"] = to or addr("mailserver")
    message["Subject"] = subject
    if reply_to:
        message["Reply-To"] = reply_to
    message.set_content(body)
    return message


def info_variables(message):
    """The information message's variables as sets of names."""
    found = {}
    for line in message.get_content().splitlines():
        name, _, value = line.partition("=")
        found[name] = set(filter(None, value.split(",")))
    return found


class MailServerCommands(ListServerCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = []
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-mailserver-")
        server = cls.server = VorlixServer()
        ini = write_lists(cls.folder.name, SECTIONS)
        server.prepare(services=["smtp", "pop3", "nntp"], host=HOST,
                       mailboxes={box: PASSWORD for box in BOXES},
                       extra_args=["--mailslot-ini", ini,
                                   "--newsgroup", "local.talk", "--newsgroup", "local.closed",
                                   "--user", "anonymous=,PostGroups=local.talk"])
        # The archive's password, once the archive exists (its mail is read with poplib).
        server.testdb("--property", "sys/mailslots/files/password=" + PASSWORD)
        server.write_database_file("templates/mailserver_info.tpl", INFO)
        server.write_database_file("templates/mailserver_error.tpl", "Error: {COMMAND}\r\n")
        server.write_database_file("templates/list_welcome.tpl", "Welcome to {LIST}\r\n")
        server.start().wait_ready()

    def send(self, message, source="127.0.0.1"):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30,
                          source_address=(source, 0)) as smtp:
            smtp.send_message(message)

    def settled(self, box, count):
        found = mailbox_messages(self.server, box, count)
        self.assertGreaterEqual(len(found), count)
        time.sleep(1.5)
        found = mailbox_messages(self.server, box, 0, timeout=0)
        self.assertEqual(len(found), count, [str(m["Subject"]) for m in found])
        return found

    def test_information_for_a_local_and_an_outside_sender(self):
        self.send(command(addr("anna"), "hello", "LIST\n"))
        [local] = self.settled("anna", 1)
        self.assertEqual(str(local["Subject"]), "Mail Server Information")
        self.assertEqual(info_variables(local), {
            "RCPTS": {"desk", "sales"}, "LISTS": {"club", "talk"}, "ARCHIVES": {"files"},
            "MEMBERS": {"club"}, "RCPTMEMBERS": {"club"}})

        # From outside (the reply goes to bea, named in Reply-To): no protected objects, no
        # memberships; an empty body and a Subject naming nothing.
        self.send(command("zed@example.org", "what is here", reply_to=addr("bea")))
        [outside] = self.settled("bea", 1)
        self.assertEqual(info_variables(outside), {
            "RCPTS": {"sales"}, "LISTS": {"club", "talk"}, "ARCHIVES": {"files"},
            "MEMBERS": set(), "RCPTMEMBERS": set()})

    def test_a_reply_prefix_stays_the_command_word(self):
        self.send(command(addr("dora"), "Re: frobnicate club"))
        [reply] = self.settled("dora", 1)
        self.assertEqual(str(reply["Subject"]), "Mail Server Information")

    def test_commands_reach_the_list_and_the_archive(self):
        self.send(command(addr("carl"), "commands",
                          "> subscribe talk\nfrobnicate club now\nsend files 1\n"))
        # The archive answers its own command: it holds no entry 1.
        replies = {str(m["Subject"]): m for m in self.settled("carl", 3)}
        self.assertEqual(sorted(replies), ["Mail Server Error", "Subscription accepted for The Talk",
                                           "Unable to process request"])
        self.assertIn("  *send 1",
                      replies["Unable to process request"].get_content().splitlines())
        error = replies["Mail Server Error"]
        self.assertEqual(error.get_content().strip(), "Error: frobnicate now")
        self.assertEqual(str(error["X-Ostrel-MessageClass"]).split(";")[0], "1")
        [forwarded] = self.settled("files", 1)
        self.assertEqual(str(forwarded["Subject"]), "*send 1")
        self.assertEqual(str(forwarded["To"]), addr("files"))
        self.assertEqual(str(forwarded["From"]), addr("carl"))

    def test_the_news_server_posts_what_the_guest_may_post(self):
        message = command(addr("anna"), "News by mail", "An article.\n", to=addr("newsserver"))
        message["Newsgroups"] = "local.talk, local.closed"
        message["Message-ID"] = "<news-by-mail@%s>" % HOST
        self.send(message)
        deadline = time.monotonic() + 60
        with nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=60) as reader:
            while True:
                count = reader.group("local.talk")[1]
                if count >= 1 or time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            self.assertEqual(count, 1)
            _, info = reader.article("<news-by-mail@%s>" % HOST)
            self.assertIn(b"Subject: News by mail", info.lines)
            self.assertEqual(reader.group("local.closed")[1], 0)


class ScriptedPOP3:
    """tests/mail/pop3script.py serving the provider's mailbox on loopback; its report lines
    are read and dropped as they come, so it never blocks on a full pipe."""

    def __init__(self, folder, scenario):
        path = os.path.join(folder, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.process = subprocess.Popen([sys.executable, POP3_SCRIPT, path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        if first[:1] != ["PORT"]:
            self.close()
            raise AssertionError("pop3script.py did not start: %r" % first)
        self.port = int(first[1])
        self.drain = threading.Thread(target=lambda: [None for _ in self.process.stdout],
                                      daemon=True)
        self.drain.start()

    def close(self):
        self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdin.close()
        self.drain.join(timeout=30)
        self.process.stdout.close()


class MailServerFetch(unittest.TestCase):
    PROVIDER_PASSWORD = "provider-pw"

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="vorlix-fetch-")
        self.addCleanup(folder.cleanup)
        messages = [{"uid": "m%d" % n,
                     "lines": ["From: Dan <dan@sender.example>", "To: %s" % addr("anna"),
                               "Subject: left %d" % n, "", "Body %d" % n]}
                    for n in range(1, 6)]
        self.provider = ScriptedPOP3(folder.name, {"user": "office",
                                                   "password": self.PROVIDER_PASSWORD,
                                                   "messages": messages})
        self.addCleanup(self.provider.close)
        self.account = "office@127.0.0.1:%d" % self.provider.port
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.log = os.path.join(self.server.root, "LOG.TXT")
        self.server.prepare(services=["smtp", "pop3"], host=HOST,
                            mailboxes={"anna": PASSWORD},
                            extra_args=["--set", "LogToFile=1", "--set", "LogFilename=" + self.log])

    def collect(self):
        """One leave-on-server run whose filter keeps every new message on the provider: the
        store's entries by name with their attributes, and the files it queued."""
        done = subprocess.run(
            [program("vorlix-pop3-collect"), self.server.data, "--account", self.account,
             "--password", self.PROVIDER_PASSWORD, "--leave", "--filter", "#minsize = 100000000",
             "--no-route"],
            env=self.server.env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        entries = {}
        pending = None
        for line in done.stdout.decode().splitlines():
            words = line.split()
            if words[0] == "entry":
                entries[words[1]] = int(words[2])
            elif words[0] == "pending":
                pending = int(words[1])
        return entries, pending

    def log_lines(self, text, count, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            found = []
            # LOG.TXT by its rotated name ("LOG_17.TXT" on the 17th).
            for path in glob.glob(os.path.join(self.server.root, "LOG*.TXT")):
                with open(path, encoding="utf-8", errors="replace") as f:
                    found += [line.rstrip() for line in f if text in line]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.2)

    def fetch(self, source="127.0.0.1", helo=None):
        message = command(addr("anna"), "FETCH %s 1-3" % self.account)
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30,
                          local_hostname=helo, source_address=(source, 0)) as smtp:
            smtp.send_message(message)

    def test_fetch_marks_exactly_the_ranges_for_a_trusted_client(self):
        entries, pending = self.collect()
        self.assertEqual(sorted(entries), ["m1", "m2", "m3", "m4", "m5"])
        self.assertEqual(set(entries.values()), {0})
        self.assertEqual(pending, 0)

        # From outside the local network, and with our own trace line forged in the HELO text.
        self.server.start().wait_ready()
        self.fetch(source="127.0.0.2")
        self.fetch(source="127.0.0.2", helo="x ([127.0.0.1]) by " + HOST)
        refused = self.log_lines("mailserver: refused FETCH " + self.account, 2)
        self.assertEqual(len(refused), 2)
        self.assertTrue(all("anna@" + HOST in line and "127.0.0.2" in line for line in refused),
                        refused)
        self.server.stop_in_order()
        entries, pending = self.collect()
        self.assertEqual(set(entries.values()), {0})
        self.assertEqual(pending, 0)

        self.server.start().wait_ready()
        self.fetch()
        self.assertEqual(len(self.log_lines("mailserver: FETCH %s 1-3 by anna@%s"
                                            % (self.account, HOST), 1)), 1)
        self.server.stop_in_order()
        entries, pending = self.collect()
        self.assertEqual(pending, 3)
        retrieved = sorted(name for name, attribute in entries.items() if attribute & 1)
        self.assertEqual(retrieved, ["m1", "m2", "m3"])


def lines(text):
    """The text with CR LF line ends made "\\n" (poplib's lines are joined with CR LF)."""
    return text.replace("\r\n", "\n")


def file_bytes(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


DIGEST = 0x8000
DIGEST_TIME = 0x10000
DIGEST_SIZE = 0x20000
DIGEST_CONTENTS = 0x40000


class ListDigests(ListServerCase):
    """A list whose digest is due by size (a kilobyte) and not by date: postings sent with
    smtplib wait in its store until it outgrows the size, the cycle's mail step
    (vorlix-mail-cycle, while the server is stopped) sends the digests, and the members read
    them with poplib; Python's email package parses each kind."""

    @classmethod
    def setUpClass(cls):
        members = [("Dana", addr("dana"), "SD"), ("Gary", addr("gary"), "SG"),
                   ("Tess", addr("tess"), "ST")]
        server = cls.prepare_server(
            [list_section("news", members,
                          DIGEST | DIGEST_TIME | DIGEST_SIZE | DIGEST_CONTENTS,
                          description="The News", DigestTime=7, DigestSize=1,
                          LastDigest="01/12/2019 00:00:00", NextDigest="01/01/2035 00:00:00")],
            ["keeper", "dana", "gary", "tess"])
        server.start().wait_ready()

    def test_the_three_kinds_parse(self):
        subjects = ["First news", "Second news"]
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            for subject in subjects:
                smtp.send_message(command("Dana <%s>" % addr("dana"), subject,
                                          "About %s.\n" % subject, to=addr("news")))
        # Both postings in the list's store: its members receive nothing but digests. The
        # running server's own cycle may send the digest first, when its first mail step comes
        # after both postings; otherwise the mail step of the stopped server sends it.
        inbox = os.path.join(self.server.database, "mail", "inbox")
        store = os.path.join(inbox, "news.afv")

        def stored():
            return all(subject.encode() in file_bytes(store) for subject in subjects)

        def digested():
            return all(subjects[-1].encode() in file_bytes(os.path.join(inbox, box + ".afv"))
                       for box in ("dana", "gary", "tess"))

        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not stored() and not digested():
            time.sleep(0.3)
        self.assertTrue(stored() or digested())
        if not digested():
            self.server.stop_in_order()
            mail_cycle(self.server)
            self.server.start().wait_ready()

        digest = {}
        for box in ("dana", "gary", "tess"):
            found = mailbox_messages(self.server, box, 1)
            self.assertEqual(len(found), 1, box)
            digest[box] = found[0]
            self.assertTrue(str(found[0]["Subject"]).startswith(
                "Digest for the period 01/12/2019 - "), str(found[0]["Subject"]))
            sender = found[0]["From"].addresses[0]
            self.assertEqual((sender.display_name, sender.addr_spec), ("The News", addr("news")))

        mixed = digest["dana"]
        self.assertEqual(mixed.get_content_type(), "multipart/mixed")
        parts = list(mixed.iter_parts())
        self.assertEqual([p.get_content_type() for p in parts],
                         ["text/plain", "message/rfc822", "message/rfc822"])
        self.assertTrue(lines(parts[0].get_content()).startswith(
            "Table of contents\n" + "-" * 54 + "\nFirst news (Dana)\nSecond news (Dana)"))
        self.assertEqual([str(p.get_content()["Subject"]) for p in parts[1:]], subjects)
        self.assertIn("About First news.", parts[1].get_content().get_content())

        md = digest["gary"]
        self.assertEqual(md.get_content_type(), "multipart/digest")
        parts = list(md.iter_parts())
        self.assertEqual([p.get_content_type() for p in parts],
                         ["text/plain", "message/rfc822", "message/rfc822"])
        self.assertEqual([str(p.get_content()["Subject"]) for p in parts[1:]], subjects)

        text = digest["tess"]
        self.assertEqual(text.get_content_type(), "text/plain")
        body = lines(text.get_content())
        self.assertTrue(body.startswith("Table of contents\n"), body[:80])
        self.assertEqual(body.count("-" * 56 + "\n"), 2)
        self.assertIn("From: Dana  Date: ", body)
        self.assertIn("Subject: Second news\n\nAbout Second news.", body)


if __name__ == "__main__":
    unittest.main()
