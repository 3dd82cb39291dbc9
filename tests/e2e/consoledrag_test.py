"""Messages dragged in the console from one mailbox onto another: the offscreen console
(vorlix-console-drag) puts copies into the pending queue with the envelope sender and a "Sender"
field naming the mailbox they came from; the real server started on that database delivers them,
and poplib reads them from the target mailbox while the source keeps its own."""

import email
import glob
import os
import poplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
SENDER = "carol@example.org"


class ConsoleDrag(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.work = tempfile.mkdtemp(prefix="vorlix-drag-")

    def store(self, mailbox, subjects):
        for subject in subjects:
            path = os.path.join(self.work, subject + ".eml")
            with open(path, "wb") as f:
                f.write(("From: Carol <%s>\r\nTo: %s@%s\r\nSubject: %s\r\n\r\nBody of %s\r\n"
                         % (SENDER, mailbox, HOST, subject, subject)).encode())
            done = subprocess.run([program("vorlix-pop3-store"), self.server.data, mailbox,
                                   SENDER, path], capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)

    def pop_messages(self, user, password, count, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
            try:
                client.user(user)
                client.pass_(password)
                have = client.stat()[0]
                if have >= count or time.monotonic() > deadline:
                    return [email.message_from_bytes(b"\r\n".join(client.retr(i + 1)[1]))
                            for i in range(have)]
            except poplib.error_proto:
                if time.monotonic() > deadline:
                    raise
            finally:
                client.quit()
            time.sleep(0.25)

    def test_dragged_messages_are_delivered_to_the_target(self):
        self.server.prepare(services=["smtp", "pop3"], host=HOST,
                            mailboxes={"anna": "annapw", "dora": "dorapw"})
        self.store("anna", ["first", "second"])

        done = subprocess.run([program("vorlix-console-drag"), self.server.data, "anna", "dora"],
                              env=self.server.env(), capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().strip(), "2")

        # Both copies wait in the pending queue, addressed to dora, with the Sender field.
        queued = glob.glob(os.path.join(self.server.database, "mail", "pending", "*"))
        self.assertEqual(len(queued), 2, queued)
        for path in queued:
            with open(path, "rb") as f:
                lines = f.read().split(b"\r\n")
            self.assertEqual(lines[0], b"FROM: anna")
            self.assertEqual(lines[1], b"RCPT: dora")
            self.assertIn(b"Sender: anna@" + HOST.encode(), lines)

        self.server.start().wait_ready()
        delivered = self.pop_messages("dora", "dorapw", 2)
        self.assertEqual(sorted(m["Subject"] for m in delivered), ["first", "second"])
        for message in delivered:
            self.assertEqual(message["Sender"], "anna@" + HOST)
            self.assertEqual(message["From"], "Carol <%s>" % SENDER)
        # The source keeps its messages.
        kept = self.pop_messages("anna", "annapw", 2)
        self.assertEqual(sorted(m["Subject"] for m in kept), ["first", "second"])
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
