"""The default templates end to end: the real vorlix started on a database without templates
writes its default scripts and templates, and the mail it generates comes from them. Carol
writes through smtplib to Alice, whose mailbox answers automatically, and twice to Bob, whose
mail group's mailbox limit (1 byte) lets only the first message in; the autoresponse and the
full-mailbox report reach Carol's mailbox, read with poplib. The finger program asks for the
directory and for single mail slots: only public slots are listed or described; it speaks only
to port 79, so that test runs the server and the program in a network namespace of their own
(skipped where none can be made)."""

import email
import email.policy
import os
import poplib
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
GROUP_ID = 7301
IN_NAMESPACE = "VORLIX_DEFTEMPLATES_NAMESPACE"


def prepare(server, services):
    """Alice (public, with an autoresponder), Bob (private, in a group with a full mailbox
    limit) and Carol; no template in the database."""
    folder = tempfile.TemporaryDirectory(prefix="vorlix-deftemplates-")
    ini = os.path.join(folder.name, "mailslots.ini")
    with open(ini, "w") as f:
        f.write("[bob]\r\nName=bob\r\nObjectType=4\r\nMailGroup=%d\r\nStoreMail=1\r\n"
                "Description=Bob Private\r\n" % GROUP_ID)
    group = ("full-group,Id=%d,EnableAccounting=1,EnableMailboxLimit=1,MailboxLimit=1,"
             "NextPeriod=30" % GROUP_ID)
    server.prepare(services=services, host=HOST, mailboxes={"alice": "pw-a", "carol": "pw-c"},
                   extra_args=["--property", "sys/mailslots/alice/description=Alice Example",
                               "--property", "sys/mailslots/alice/visibility=public",
                               "--property", "sys/mailslots/alice/mbautoresponder=1",
                               "--mailgroup", group, "--mailslot-ini", ini])
    folder.cleanup()
    templates = os.path.join(server.database, "templates")
    assert not os.path.exists(templates) or not os.listdir(templates), os.listdir(templates)


class DefaultTemplatesMailTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        prepare(self.server, ["smtp", "pop3"])
        self.server.start().wait_ready()
        self.server.wait_listening()

    def send(self, to, subject):
        data = ("From: Carol <carol@%s>\r\nTo: <%s@%s>\r\nSubject: %s\r\n\r\nHello.\r\n"
                % (HOST, to, HOST, subject)).encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
            client.sendmail("carol@%s" % HOST, ["%s@%s" % (to, HOST)], data)

    def carols_mail(self, count, timeout=60):
        """Carol's messages, once she has count of them."""
        deadline = time.time() + timeout
        while True:
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            try:
                client.user("carol")
                client.pass_("pw-c")
                number = len(client.list()[1])
                if number >= count or time.time() > deadline:
                    messages = [email.message_from_bytes(b"\r\n".join(client.retr(i + 1)[1]),
                                                         policy=email.policy.default)
                                for i in range(number)]
                    return messages
            finally:
                client.quit()
            time.sleep(0.5)

    def test_generated_mail_comes_from_the_default_templates(self):
        database = self.server.database
        names = sorted(os.listdir(os.path.join(database, "templates")))
        self.assertEqual(len([n for n in names if n.endswith(".tpl")]), 28, names)
        self.assertIn("props.ini", names)
        self.assertEqual(sorted(os.listdir(os.path.join(database, "scripts"))),
                         ["dialogues.vlx", "mime.vlx"])

        self.send("alice", "Lunch on Friday")
        self.send("bob", "First to Bob")
        self.send("bob", "Second to Bob")
        messages = self.carols_mail(2)
        by_subject = {str(m["Subject"]): m for m in messages}
        self.assertEqual(sorted(by_subject),
                         ["Automatic Reply from Alice Example", "Delivery Report (Failure)"])

        reply = by_subject["Automatic Reply from Alice Example"]
        body = reply.get_content()
        self.assertIn("Subject: Lunch on Friday", body)
        self.assertIn("has been received by Alice Example.", body)
        self.assertEqual(reply["X-Ostrel-MessageClass"], "9; Autoresponder")

        report = by_subject["Delivery Report (Failure)"]
        body = report.get_content()
        self.assertIn("Subject: Second to Bob", body)
        self.assertIn("could not be successfully delivered to the following recipients :-",
                      body)
        self.assertIn("\n    bob\n", body.replace("\r\n", "\n"))
        self.assertIn("Mailbox is Full", body)
        self.assertIn("Your message is quoted below :-", body)
        for text in (reply.get_content(), body):
            for mark in ("<NO_SUCH_FUNCTION", "<ERROR>", "<TOKENISATION_ERROR>"):
                self.assertNotIn(mark, text)
        self.server.stop_in_order()

    def test_a_second_start_keeps_an_edited_template(self):
        path = os.path.join(self.server.database, "templates", "autoresponder.tpl")
        self.server.stop_in_order()
        with open(path, "w", newline="") as f:
            f.write("Our own words.\r\n")
        os.remove(os.path.join(self.server.database, "templates", "bounce.tpl"))
        self.server.start().wait_ready()
        self.server.wait_listening()
        with open(path, newline="") as f:
            self.assertEqual(f.read(), "Our own words.\r\n")
        self.assertTrue(os.path.exists(os.path.join(self.server.database, "templates",
                                                    "bounce.tpl")))
        self.send("alice", "Again")
        reply = self.carols_mail(1)[0]
        self.assertEqual(str(reply["Subject"]), "Automatic Response")
        self.assertEqual(reply.get_content().strip(), "Our own words.")
        self.server.stop_in_order()


def namespace_works():
    try:
        done = subprocess.run(["unshare", "--net", "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 0


class DefaultFingerProgramTest(unittest.TestCase):
    """Runs DefaultFingerInNamespace in a network namespace of its own."""

    def test_the_finger_program(self):
        if not namespace_works():
            self.skipTest("no network namespace can be made here")
        env = dict(os.environ)
        env[IN_NAMESPACE] = "1"
        done = subprocess.run(
            ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
             sys.executable, os.path.abspath(__file__), "DefaultFingerInNamespace"],
            env=env, capture_output=True, timeout=240)
        report = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, report)
        self.assertIn("test_public_slots_only", report)
        self.assertNotIn("skipped", report)


class DefaultFingerInNamespace(unittest.TestCase):
    def setUp(self):
        if not os.environ.get(IN_NAMESPACE):
            self.skipTest("runs only in its own network namespace")
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        prepare(self.server, {"finger": 79})
        self.server.start().wait_ready()
        self.server.wait_listening()

    def finger(self, *args):
        done = subprocess.run(["finger"] + list(args), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The program may name the host it asked before the answer.
        return [line.rstrip() for line in done.stdout.decode("latin-1").splitlines()
                if line != "[127.0.0.1]"]

    def test_public_slots_only(self):
        directory = self.finger("@127.0.0.1")
        self.assertEqual(directory[0], "Mail Slot Directory")
        self.assertIn("alice - Alice Example", directory)
        self.assertFalse([line for line in directory if "bob" in line or "carol" in line],
                         directory)

        alice = self.finger("alice@127.0.0.1")
        self.assertEqual(len(alice), 5, alice)
        self.assertEqual(alice[0], "Mail Slot: alice@%s" % HOST)
        self.assertEqual(alice[1], "Name: Alice Example")
        self.assertTrue(alice[2].startswith("Last Collected Mail: "), alice)
        self.assertEqual(alice[3:], ["", "There are 0 message(s) waiting"])

        self.assertEqual(self.finger("bob@127.0.0.1"), ["Mail Slot bob not found."])
        self.assertEqual(self.finger("nobody@127.0.0.1"), ["Mail Slot nobody not found."])
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
