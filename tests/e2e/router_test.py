"""Inbound routing end to end: the real vorlix on a loopback port, mail sent with Python's
smtplib, and what the inbound router made of it found on disk: a local mailbox's store holds the
stored form with "Return-Path" first within a second of the "250"; an alias reaches its targets,
a forwarding mailbox its members; an autoresponder's reply, its template expanded by the
scripting language, arrives in the sender's own mailbox; a message beyond the hop limit ends in
the postmaster's store as a "failed." entry; mail for a remote host waits in the outbox with
only its remote recipients; mail to the postmaster reaches the postmaster's mailbox. The
database is prepared with vorlix-testdb and vorlix-router-setup."""

import email
import email.utils
import glob
import os
import poplib
import smtplib
import subprocess
import sys
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
AUTORESPONSE = "Dave is out of the office until Monday."


class InboundRoutingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        mailboxes = {name: "pw" for name in ("alice", "bob", "carl", "dave", "away")}
        cls.server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes=mailboxes)
        done = subprocess.run(
            [program("vorlix-router-setup"), cls.server.data, "--max-hops", "3",
             "--forward", "team=alice@%s,carl@%s,friend@remote.example.net" % (HOST, HOST),
             "--autoresponder", "away"],
            env=cls.server.env(), capture_output=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("vorlix-router-setup failed:\n%s"
                                 % done.stderr.decode(errors="replace"))
        cls.server.write_database_file("configuration/aliases",
                                       "# sales goes to two people\r\n"
                                       "sales: bob@%s,\r\n\tcarl@%s\r\n" % (HOST, HOST))
        cls.server.write_database_file("templates/autoresponder~away.tpl",
                                       "// the sender gives: mailbox\r\n" + AUTORESPONSE + "\r\n"
                                       + 'Mailbox {mailbox}: back in {LENGTH("four")} days.\r\n')
        cls.server.start().wait_ready()
        cls.port = cls.server.port("smtp")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- sending and finding ----------------------------------------------------------------

    def send(self, sender, recipients, subject, extra_headers="", body="Hello there.\n"):
        text = "From: <%s>\nTo: %s\nSubject: %s\n%s\n%s" % (
            sender, ", ".join(recipients), subject, extra_headers, body)
        data = text.replace("\n", "\r\n").encode()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as client:
            refused = client.sendmail(sender, recipients, data)
            accepted = time.monotonic()  # the "250" after the data
        self.assertEqual(refused, {})
        return accepted

    def store(self, mailbox):
        return os.path.join(self.server.database, "mail", "inbox", mailbox + ".afv")

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_in_store(self, mailbox, marker, timeout=10):
        """The bytes of the stored entry holding the marker (from its "FROM:" line on); fails
        after the time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.read(self.store(mailbox))
            at = data.find(marker.encode())
            if at >= 0:
                start = data.rfind(b"FROM: ", 0, at)
                return data[start:]
            time.sleep(0.005)
        self.fail("%s did not reach the mailbox %s" % (marker, mailbox))

    def not_in_store(self, mailbox, marker):
        self.assertNotIn(marker.encode(), self.read(self.store(mailbox)))

    def queue_is_empty(self, timeout=10):
        pending = os.path.join(self.server.database, "mail", "pending")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not [n for n in os.listdir(pending) if not n.startswith(".") and
                    os.path.isfile(os.path.join(pending, n))]:
                return
            time.sleep(0.02)
        self.fail("the pending queue was not emptied: %s" % os.listdir(pending))

    # ---- the tests --------------------------------------------------------------------------

    def test_local_mailbox_within_a_second(self):
        marker = "local-%s" % uuid.uuid4().hex
        accepted = self.send("someone@example.org", ["alice@%s" % HOST], marker)
        entry = self.wait_in_store("alice", marker, timeout=5)
        self.assertLess(time.monotonic() - accepted, 1.0, "stored more than a second after 250")
        self.assertTrue(entry.startswith(
            b"FROM: someone@example.org\r\nRCPT: alice@%s\r\nReturn-Path: <someone@example.org>\r\n"
            b"Received: " % HOST.encode()), entry[:300])
        self.assertIn(b"\r\nX-Hops: 1\r\n", entry)
        self.queue_is_empty()

    def test_alias_reaches_its_targets(self):
        marker = "alias-%s" % uuid.uuid4().hex
        self.send("someone@example.org", ["sales@%s" % HOST], marker)
        for target in ("bob", "carl"):
            entry = self.wait_in_store(target, marker)
            self.assertIn(b"RCPT: %s@%s\r\n" % (target.encode(), HOST.encode()), entry[:200])

    def test_forwarding_mailbox_copies_to_its_members(self):
        marker = "forward-%s" % uuid.uuid4().hex
        self.send("someone@example.org", ["team@%s" % HOST], marker,
                  extra_headers="Cc: carl@%s\n" % HOST)
        entry = self.wait_in_store("alice", marker)
        self.assertTrue(entry.startswith(b"FROM: someone@example.org\r\n"))
        outbox = self.wait_in_outbox(marker)
        self.assertIn(b"RCPT: friend@remote.example.net\r\n", outbox)
        self.queue_is_empty()
        self.not_in_store("carl", marker)   # named in Cc: no second copy
        self.not_in_store("team", marker)   # the forwarding mailbox keeps none

    def test_autoresponder_reply_reaches_the_sender(self):
        marker = "away-%s" % uuid.uuid4().hex
        self.send("dave@%s" % HOST, ["away@%s" % HOST], marker)
        self.wait_in_store("away", marker)
        reply = self.wait_in_store("dave", AUTORESPONSE)
        self.assertIn(b"Subject: Automatic Response\r\n", reply)
        self.assertIn(b"RCPT: dave@%s\r\n" % HOST.encode(), reply[:200])
        self.assertIn(b"X-Ostrel-MessageClass: 9", reply)
        self.assertIn(b"\r\nMailbox away: back in 4 days.\r\n", reply)
        self.assertNotIn(b"// the sender gives", reply)
        # Read as a mail client reads it: replies and failures both go to the autoresponder,
        # which is also the envelope sender.
        pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        try:
            pop.user("dave")
            pop.pass_("pw")
            found = [pop.retr(n)[1] for n in range(1, pop.stat()[0] + 1)]
        finally:
            pop.quit()
        lines = [m for m in found if AUTORESPONSE.encode() in m][0]
        header = email.message_from_bytes(b"\r\n".join(lines[:lines.index(b"")]) + b"\r\n")
        self.assertEqual(email.utils.parseaddr(header["From"])[1], "away@%s" % HOST)
        self.assertEqual(header["Reply-To"], header["From"])
        self.assertEqual(header["Errors-To"], header["From"])
        self.assertEqual(header["Return-Path"], "<away@%s>" % HOST)

    def test_hop_limit_ends_in_the_postmasters_store(self):
        marker = "loop-%s" % uuid.uuid4().hex
        self.send("someone@example.org", ["alice@%s" % HOST], marker, extra_headers="X-Hops: 10\n")
        self.wait_in_store("postmaster", marker)
        self.queue_is_empty()
        self.not_in_store("alice", marker)
        index = self.read(os.path.join(self.server.database, "mail", "inbox", "postmaster.idx"))
        self.assertIn(b"\r\nfailed.", index)

    def wait_in_outbox(self, marker, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for path in glob.glob(os.path.join(self.server.database, "mail", "outbox", "*")):
                if os.path.basename(path).startswith("index"):
                    continue    # the store's index lists the entry's description, not the entry
                data = self.read(path)
                if marker.encode() in data:
                    return data
            time.sleep(0.02)
        self.fail("%s did not reach the outbox" % marker)

    def test_remote_recipient_waits_in_the_outbox(self):
        marker = "remote-%s" % uuid.uuid4().hex
        self.send("alice@%s" % HOST, ["bob@%s" % HOST, "someone@remote.example.net"], marker)
        self.wait_in_store("bob", marker)
        entry = self.wait_in_outbox(marker)
        self.assertTrue(entry.startswith(b"FROM: alice@%s\r\nRCPT: someone@remote.example.net\r\n"
                                         % HOST.encode()), entry[:200])
        self.assertNotIn(b"RCPT: bob@", entry)

    def test_postmaster(self):
        marker = "postmaster-%s" % uuid.uuid4().hex
        self.send("someone@example.org", ["postmaster@%s" % HOST], marker)
        entry = self.wait_in_store("postmaster", marker)
        self.assertIn(b"Return-Path: <someone@example.org>\r\n", entry[:300])


class KilledWhileRoutingTest(unittest.TestCase):
    """kill -9 of the server while it takes and routes 200 messages: after a restart every
    accepted message is in its mailbox once or, at worst, twice; none is missing."""

    MESSAGES = 200

    def test_every_accepted_message_survives_a_kill(self):
        server = VorlixServer()
        try:
            server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "a", "bob": "b"})
            server.start().wait_ready()
            port = server.port("smtp")
            accepted = []
            stop_sending = threading.Event()

            def sender():
                try:
                    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
                        for i in range(self.MESSAGES):
                            if stop_sending.is_set():
                                return
                            marker = "crash-%d-%s" % (i, uuid.uuid4().hex)
                            box = ("alice", "bob")[i % 2]
                            data = ("From: <x@example.org>\r\nTo: %s@%s\r\nSubject: %s\r\n\r\n"
                                    "Message %d\r\n" % (box, HOST, marker, i)).encode()
                            client.sendmail("x@example.org", ["%s@%s" % (box, HOST)], data)
                            accepted.append((box, marker))
                except (OSError, smtplib.SMTPException):
                    pass  # the server went away: what was not accepted does not count

            thread = threading.Thread(target=sender)
            thread.start()
            deadline = time.monotonic() + 60
            while len(accepted) < self.MESSAGES // 2 and time.monotonic() < deadline:
                time.sleep(0.002)
            server.process.kill()
            server.wait()
            stop_sending.set()
            thread.join(60)
            self.assertGreater(len(accepted), 0)

            server.start().wait_ready()
            pending = os.path.join(server.database, "mail", "pending")
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if not [n for n in os.listdir(pending) if not n.startswith(".") and
                        os.path.isfile(os.path.join(pending, n))]:
                    break
                time.sleep(0.05)
            stores = {}
            for box in ("alice", "bob"):
                with open(os.path.join(server.database, "mail", "inbox", box + ".afv"), "rb") as f:
                    stores[box] = f.read()
            for box, marker in accepted:
                copies = stores[box].count(("Subject: %s\r\n" % marker).encode())
                self.assertIn(copies, (1, 2), "%s in %s" % (marker, box))
            server.stop_in_order()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
