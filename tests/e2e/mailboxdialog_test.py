"""The mailslot dialogs with the server's own code, offscreen, on a database that vorlix-testdb
prepared (vorlix-mailbox-dialog), then the real server with real clients.

Renaming a mailbox in the "Mailbox Properties" dialog: the real server serves the mailbox's old
messages to poplib under the new name. A rename onto a name whose store files are already on disk
is refused, and the mailbox keeps its name and mail.

Who may retrieve from an archive, set on the pages of the "Archive Properties" dialog: a member
(added by mailbox name, as the dialog's list offers it) that sends "*SEND" by smtplib gets the
entry back, read with poplib; a requester on neither list gets "Unable to process request" with
"You are not permitted to access this archive"."""

import os
import poplib
import smtplib
import subprocess
import sys
import tempfile
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from listcase import PASSWORD, mailbox_messages, mailslot_section, write_lists  # noqa: E402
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


def run_dialog(server, *args):
    done = subprocess.run([program("vorlix-mailbox-dialog"), server.data] + list(args),
                          env=server.env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    if done.returncode != 0:
        raise AssertionError(done.stderr.decode(errors="replace"))
    return done.stdout.decode().strip()


class ArchiveDialog(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        folder = tempfile.TemporaryDirectory(prefix="vorlix-ardialog-")
        self.addCleanup(folder.cleanup)
        ini = write_lists(folder.name, [mailslot_section("minutes", 40, visibility=2)])
        self.server.prepare(services=["smtp", "pop3"], host=HOST,
                            mailboxes={box: PASSWORD for box in ("keeper", "anna", "bea")},
                            extra_args=["--mailslot-ini", ini])
        entry = os.path.join(folder.name, "agenda.txt")
        with open(entry, "w") as f:
            f.write("From: keeper@%s\nSubject: Agenda of May\n\nItem one.\n" % HOST)
        done = subprocess.run([program("vorlix-archive-entry"), self.server.data, "minutes",
                               "agenda", "0", entry], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def request(self, box):
        message = EmailMessage()
        message["From"] = "%s@%s" % (box, HOST)
        message["To"] = "minutes@%s" % HOST
        message["Subject"] = "*SEND agenda"
        message.set_content("Please.\n")
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(message)

    def test_retrieval_obeys_the_membership_set_in_the_dialog(self):
        run_dialog(self.server, "--archive", "minutes", "--members", "anna",
                   "--administrators", "keeper@" + HOST)
        self.server.start().wait_ready()
        self.request("anna")
        self.request("bea")
        [answer] = mailbox_messages(self.server, "anna", 1)
        self.assertEqual(str(answer["Subject"]), "Agenda of May")
        self.assertEqual(answer.get_content().strip(), "Item one.")
        [refusal] = mailbox_messages(self.server, "bea", 1)
        self.assertEqual(str(refusal["Subject"]), "Unable to process request")
        self.assertEqual(refusal.get_content().splitlines()[-1].strip(),
                         "You are not permitted to access this archive")
        self.assertNotIn("Item one.", refusal.get_content())


if __name__ == "__main__":
    unittest.main()
