"""Renaming a mailbox in the "Mailbox Properties" dialog: vorlix-mailbox-dialog types the new name
offscreen on a database that vorlix-testdb prepared and presses OK with the server's own code;
the real server then serves the mailbox's old messages to poplib under the new name. A rename onto
a name whose store files are already on disk is refused, and the mailbox keeps its name and
mail."""

import os
import poplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
SENDER = "carol@example.org"


class MailboxDialog(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.work = tempfile.mkdtemp(prefix="vorlix-mbdialog-")
        self.server.prepare(services=["pop3"], host=HOST, mailboxes={"anna": "annapw"})
        for subject in ("first", "second"):
            path = os.path.join(self.work, subject + ".eml")
            with open(path, "wb") as f:
                f.write(("From: %s\r\nTo: anna@%s\r\nSubject: %s\r\n\r\nBody of %s\r\n"
                         % (SENDER, HOST, subject, subject)).encode())
            done = subprocess.run([program("vorlix-pop3-store"), self.server.data, "anna",
                                   SENDER, path], capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)

    def rename(self, old, new):
        done = subprocess.run([program("vorlix-mailbox-dialog"), self.server.data,
                               "--rename", "%s=%s" % (old, new)],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip(), done.stderr.decode(errors="replace")

    def subjects(self, user, password):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        try:
            client.user(user)
            client.pass_(password)
            count = client.stat()[0]
            found = []
            for i in range(count):
                for line in client.top(i + 1, 0)[1]:
                    if line.lower().startswith(b"subject:"):
                        found.append(line[8:].strip().decode())
            return sorted(found)
        finally:
            client.quit()

    def test_the_renamed_mailbox_keeps_its_messages(self):
        out, _ = self.rename("anna", "annie")
        self.assertEqual(out, "name=annie")
        self.server.start().wait_ready()
        self.assertEqual(self.subjects("annie", "annapw"), ["first", "second"])
        with self.assertRaises(poplib.error_proto):
            self.subjects("anna", "annapw")

    def test_a_rename_onto_existing_store_files_is_refused(self):
        inbox = None
        for root, dirs, files in os.walk(self.server.data):
            if any(name.startswith("anna.") for name in files) and "inbox" in root:
                inbox = root
        self.assertIsNotNone(inbox, "the mailbox's store files")
        with open(os.path.join(inbox, "ghost.afv"), "wb") as f:
            f.write(b"not this mailbox's")
        out, err = self.rename("anna", "ghost")
        self.assertEqual(out, "name=anna")
        self.assertIn("could not be renamed", err)
        self.server.start().wait_ready()
        self.assertEqual(self.subjects("anna", "annapw"), ["first", "second"])


if __name__ == "__main__":
    unittest.main()
