"""POP3 collection against real POP3 servers on loopback: Dovecot's (Debian's dovecot-pop3d,
started by the test with a configuration of its own, Maildirs and a passwd file in a temporary
folder) and the server's own POP3 service. Each run is the real collector on a test database
with its real store, pending queue and inbound router (vorlix-pop3-collect: nothing in the
running server starts a run yet); the collected mail is then read back with poplib from vorlix
started on that database.

What is checked: leaving mail on the server (unique ids; nothing fetched twice; an entry goes
once its message has left the server), delete mode (the mailbox ends empty), a 3 MB message
filtered by size and left alone or deleted, a refused password (Error 1, QUIT still sent), and
that a collected message reads back byte for byte as it was put on the provider, apart from the
two trace lines the collector adds and the hop count local delivery adds: lines that begin with
".", a body line "..", 8-bit text and long lines included. getmail6 collecting the same Dovecot
mailbox gives the same bytes (a second opinion on line and dot handling)."""

import os
import poplib
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dovecot import DovecotUnavailable, TestDovecot  # noqa: E402
from getmail import GetmailRun, GetmailUnavailable  # noqa: E402
from server import VorlixServer, program  # noqa: E402

poplib._MAXLINE = 1 << 20
HOST = "test.example.com"
PROVIDER_PASSWORD = "provider-Pw"
SENDER = "dan@sender.example"
RECEIVED = re.compile(rb"^Received: from 127\.0\.0\.1 by test\.example\.com with POP3 "
                      rb"\(Vorlix!/[^)]+\)$")
RECEIVED_ID = re.compile(rb"^          id [^;]+; \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} "
                         rb"[+-]\d{4}$")


def message(subject, body_lines, to="alice@" + HOST):
    header = ["Return-Path: <%s>" % SENDER, "From: Dan <%s>" % SENDER, "To: %s" % to,
              "Subject: %s" % subject, "Message-ID: <%s@sender.example>" % subject]
    lines = [line.encode("utf-8") for line in header] + [b""] + body_lines
    return b"".join(line + b"\r\n" for line in lines)


def sample_messages():
    return [
        message("dots", [b"One dot follows.", b".", b".hidden", b"..", b"...", b"..two",
                         b"end."]),
        message("eightbit", ["Gr\u00fc\u00dfe aus K\u00f6ln \u65e5\u672c\u8a9e".encode(),
                             ".\u00e4 dot first".encode(), b"latin-1 \xe4\xf6\xfc"]),
        message("long", [b"." + b"x" * 2999, b"y" * 1278 + b".", b"", b"z" * 5000]),
    ]


def lines_of(data):
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def subject_of(lines):
    for line in lines:
        if line.startswith(b"Subject: "):
            return line[9:].decode()
    return None


class Collected:
    """What a vorlix-pop3-collect call printed."""

    def __init__(self, output):
        self.error = None
        self.entries = {}
        self.pending = None
        for line in output.splitlines():
            words = line.split()
            if words[0] == "error":
                self.error = int(words[1])
            elif words[0] == "entry":
                self.entries[words[1]] = int(words[2])
            elif words[0] == "pending":
                self.pending = int(words[1])


class CollectionCase(unittest.TestCase):
    """A test database for the collector (mailboxes alice and bob) and helpers."""

    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["pop3"], host=HOST,
                            mailboxes={"alice": "alice-pw", "bob": "bob-pw"},
                            extra_args=["--max-message-size", "0"])

    def collect(self, account, *options, password=PROVIDER_PASSWORD):
        done = subprocess.run([program("vorlix-pop3-collect"), self.server.data, "--account",
                               account, "--password", password] + list(options),
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        result = Collected(done.stdout.decode())
        self.assertEqual(result.pending, 0, "mail left in the pending queue")
        return result

    def read_mailbox(self, name, password):
        """Starts vorlix on the database, reads every message of the mailbox with poplib, and
        stops it; the messages' lines by Subject."""
        self.server.start().wait_ready()
        try:
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            client.user(name)
            client.pass_(password)
            messages = {}
            for number in range(1, client.stat()[0] + 1):
                lines = client.retr(number)[1]
                messages[subject_of(lines)] = lines
            client.quit()
        finally:
            self.server.stop_in_order()
        return messages

    def assertCollectedAs(self, lines, original):
        """The collected message is the original with the two trace lines after its first line
        (its Return-Path) and the hop count local delivery adds at the end of the header."""
        want = lines_of(original)
        self.assertGreaterEqual(len(lines), len(want) + 3)
        self.assertEqual(lines[0], want[0])
        self.assertRegex(lines[1], RECEIVED)
        self.assertRegex(lines[2], RECEIVED_ID)
        end = want.index(b"")
        self.assertEqual(lines[3:end + 2], want[1:end])
        self.assertEqual(lines[end + 2], b"X-Hops: 1")
        self.assertEqual(lines[end + 3:], want[end:])


class DovecotCollection(CollectionCase):
    def setUp(self):
        super().setUp()
        try:
            self.dovecot = TestDovecot({"provider": PROVIDER_PASSWORD})
        except DovecotUnavailable as e:
            self.skipTest(str(e))
        self.addCleanup(self.dovecot.close)
        self.account = "provider@127.0.0.1:%d" % self.dovecot.port

    def last_session(self):
        """Dovecot's log line for the last POP3 session that logged out."""
        lines = [line for line in self.dovecot.log_text().splitlines()
                 if "Disconnected: Logged out" in line]
        self.assertTrue(lines, self.dovecot.log_text())
        return lines[-1]

    def test_leave_on_server_fetches_once_and_forgets_what_left(self):
        sent = sample_messages()
        files = [self.dovecot.add_message("provider", data) for data in sent]
        first = self.collect(self.account, "--leave")
        self.assertEqual(first.error, 0)
        self.assertEqual(len(first.entries), 3)
        self.assertEqual(set(first.entries.values()), {1})
        self.assertIn("retr=3/", self.last_session())

        # Nothing is looked at or fetched again; the mail stays on the server.
        second = self.collect(self.account, "--leave")
        self.assertEqual(second.entries, first.entries)
        self.assertIn("top=0/0, retr=0/0, del=0/3", self.last_session())
        self.assertEqual(len(self.dovecot.message_files("provider")), 3)

        # A message that left the server leaves the store.
        os.remove([f for f in self.dovecot.message_files("provider")
                   if os.path.basename(f).startswith(files[0])][0])
        third = self.collect(self.account, "--leave")
        self.assertEqual(len(third.entries), 2)
        self.assertTrue(set(third.entries) < set(first.entries))

        self.assertEqual(sorted(self.read_mailbox("alice", "alice-pw")),
                         ["dots", "eightbit", "long"])

    def test_delete_mode_empties_the_mailbox(self):
        for data in sample_messages():
            self.dovecot.add_message("provider", data)
        result = self.collect(self.account)
        self.assertEqual(result.entries, {"1": 3, "2": 3, "3": 3})
        self.assertEqual(self.dovecot.message_files("provider"), [])
        self.assertIn("del=3/3", self.last_session())
        # The next run finds nothing and starts with an empty store.
        self.assertEqual(self.collect(self.account).entries, {})
        self.assertEqual(len(self.read_mailbox("alice", "alice-pw")), 3)

    def test_a_big_message_is_filtered_by_size(self):
        big = message("big", [b"b" * 998] * 3100)
        self.assertGreater(len(big), 3 * 1000 * 1000)
        for delete in (False, True):
            with self.subTest(delete_unwanted=delete):
                for path in self.dovecot.message_files("provider"):
                    os.remove(path)
                big_file = self.dovecot.add_message("provider", big)
                self.dovecot.add_message("provider", message("small-%s" % delete, [b"fine"]))
                options = ["--leave", "--filter", ""] + (["--delete-unwanted"] if delete else [])
                result = self.collect(self.account, *options)
                self.assertEqual(sorted(result.entries.values()), sorted([1, 2 if delete else 0]))
                left = [os.path.basename(f) for f in self.dovecot.message_files("provider")]
                self.assertEqual(any(f.startswith(big_file) for f in left), not delete)
                if not delete:
                    # Filtered and left alone: remembered, so not looked at again.
                    self.collect(self.account, *options)
                    self.assertIn("top=0/0, retr=0/0", self.last_session())
        self.assertEqual(sorted(self.read_mailbox("alice", "alice-pw")),
                         ["small-False", "small-True"])

    def test_a_refused_password_sets_error_1_and_still_says_quit(self):
        self.dovecot.add_message("provider", sample_messages()[0])
        result = self.collect(self.account, "--leave", password="wrong")
        self.assertEqual(result.error, 1)
        self.assertEqual(result.entries, {})
        self.assertIn("Aborted login by logging out (auth failed", self.dovecot.log_text())
        self.assertEqual(len(self.dovecot.message_files("provider")), 1)

    def test_collected_mail_reads_back_as_it_was_sent_and_getmail_agrees(self):
        sent = {subject_of(lines_of(data)): data for data in sample_messages()}
        for data in sent.values():
            self.dovecot.add_message("provider", data)
        self.collect(self.account, "--leave")
        received = self.read_mailbox("alice", "alice-pw")
        self.assertEqual(sorted(received), sorted(sent))
        for subject, data in sent.items():
            with self.subTest(subject=subject):
                self.assertCollectedAs(received[subject], data)

        # getmail6 takes the same mailbox into a Maildir (lines ending LF there).
        theirs = self.getmail()
        self.assertEqual(sorted(theirs), sorted(sent))
        for subject, lines in received.items():
            with self.subTest(subject=subject, second_opinion="getmail6"):
                ours = [line for i, line in enumerate(lines) if i not in (1, 2)]
                ours.remove(b"X-Hops: 1")
                self.assertEqual(b"".join(line + b"\n" for line in ours), theirs[subject])

    def getmail(self):
        """The provider's messages as getmail6 collects them, by Subject."""
        try:
            run = GetmailRun(self.dovecot.port, "provider", PROVIDER_PASSWORD, delete=False)
        except GetmailUnavailable as e:
            self.skipTest(str(e))
        with run:
            run.collect()
            return {subject_of(data.split(b"\n")): data for data in run.messages()}


class OwnServerAsProvider(CollectionCase):
    def test_collect_from_the_servers_own_pop3_service(self):
        sent = {subject_of(lines_of(data)): data for data in sample_messages()}
        with VorlixServer() as provider:
            provider.prepare(services=["pop3"], host="provider.example",
                             mailboxes={"box": PROVIDER_PASSWORD})
            folder = os.path.join(provider.root, "messages")
            os.makedirs(folder)
            paths = []
            for subject, data in sent.items():
                path = os.path.join(folder, subject + ".eml")
                with open(path, "wb") as f:
                    # vorlix-pop3-store adds the Return-Path line itself.
                    f.write(data.split(b"\r\n", 1)[1])
                paths.append(path)
            subprocess.run([program("vorlix-pop3-store"), provider.data, "box", SENDER] + paths,
                           check=True, stdout=subprocess.DEVNULL, env=provider.env())
            provider.start().wait_ready()
            result = self.collect("box@127.0.0.1:%d" % provider.port("pop3"))
            self.assertEqual(result.error, 0)
            self.assertEqual(sorted(result.entries.values()), [3, 3, 3])
            client = poplib.POP3("127.0.0.1", provider.port("pop3"), timeout=30)
            client.user("box")
            client.pass_(PROVIDER_PASSWORD)
            self.assertEqual(client.stat()[0], 0)
            client.quit()
            provider.stop_in_order()
        received = self.read_mailbox("alice", "alice-pw")
        self.assertEqual(sorted(received), sorted(sent))
        for subject, data in sent.items():
            with self.subTest(subject=subject):
                self.assertCollectedAs(received[subject], data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
