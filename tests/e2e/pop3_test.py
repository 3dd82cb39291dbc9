"""The POP3 service of the real server on loopback, read by real clients: Python's poplib (stat,
list, uidl, retr, top, dele, quit), curl (pop3://) and fetchmail (with --keep and without).
Mail is put into the mailbox store before the server starts (vorlix-pop3-store, the way local
delivery stores it); what a client retrieves is the stored message line for line, with the
"Return-Path" line the server adds on top: lines that begin with ".", 8-bit text, a line of
3,000 characters and a 5 MB attachment included. Also: logins that fail, a second session on a
held mailbox, marks dropped with the connection, UIDL values across a restart, and a mailbox
made through system-variable paths (vorlix-testdb --property)."""

import email
import email.policy
import os
import poplib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

SENDER = "carol@example.org"
# poplib refuses lines over 2,048 bytes; the server sends stored lines whole, whatever their
# length (one test message has a line of 3,000 characters).
poplib._MAXLINE = 1 << 20
HOST = "test.example.com"


def message_dots():
    return (b"From: Carol <carol@example.org>\r\nTo: alice@test.example.com\r\n"
            b"Subject: dots\r\nMessage-ID: <dots@example.org>\r\n\r\n"
            b"A line with one dot follows.\r\n.\r\n.hidden line\r\n..two dots\r\n"
            b". a dot and a blank\r\nend.\r\n")


def message_8bit():
    return ("From: carol@example.org\r\nTo: alice@test.example.com\r\n"
            "Subject: =?utf-8?q?8-bit?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "Gr\u00fc\u00dfe aus K\u00f6ln, \u00e7a va? \u65e5\u672c\u8a9e\r\n"
            ".\u00e4 starts with a dot\r\n").encode("utf-8") + b"latin-1 \xe4\xf6\xfc\xff\r\n"


def message_long_line():
    return (b"From: carol@example.org\r\nSubject: long line\r\n\r\n" + b"." + b"x" * 2999 +
            b"\r\n" + b"y" * 1200 + b"\r\n")


def message_attachment(payload):
    outer = MIMEMultipart()
    outer["From"] = "carol@example.org"
    outer["To"] = "alice@test.example.com"
    outer["Subject"] = "5 MB attachment"
    outer.attach(MIMEText("See the attachment.\n.\nBye.\n"))
    part = MIMEApplication(payload, Name="data.bin")
    part["Content-Disposition"] = 'attachment; filename="data.bin"'
    outer.attach(part)
    return outer.as_bytes(policy=email.policy.SMTP)


def lines_of(data):
    """The lines of a message text as POP3 carries them (CR LF ends a line)."""
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def expected_lines(data):
    return [("Return-Path: <%s>" % SENDER).encode()] + lines_of(data)


def octets(lines):
    return sum(len(line) + 2 for line in lines)


class POP3Server(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.work = tempfile.mkdtemp(prefix="vorlix-pop3-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def prepare(self, messages, mailboxes=None):
        """Prepares the database with the POP3 service and stores the messages (bytes) in
        alice's mailbox; returns the entry names."""
        boxes = {"alice": "secret", "bob": "b0b-pw", "open": ""}
        boxes.update(mailboxes or {})
        self.server.prepare(services=["pop3"], host=HOST, mailboxes=boxes)
        names = []
        for i, data in enumerate(messages):
            path = os.path.join(self.work, "m%d.eml" % i)
            with open(path, "wb") as f:
                f.write(data)
            done = subprocess.run([program("vorlix-pop3-store"), self.server.data, "alice", SENDER,
                                   path], capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            names.append(done.stdout.decode().strip())
        return names

    def pop(self, user="alice", password="secret"):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        self.addCleanup(client.close)
        client.user(user)
        client.pass_(password)
        return client

    def pop_when_free(self, user="alice", password="secret", timeout=30):
        """pop(), tried again while another session still holds the mailbox."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.pop(user, password)
            except poplib.error_proto as refused:
                if b"in use" not in refused.args[0] or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def test_poplib_reads_the_stored_messages_line_for_line(self):
        payload = os.urandom(5 * 1024 * 1024)
        texts = [message_dots(), message_8bit(), message_long_line(), message_attachment(payload)]
        names = self.prepare(texts)
        self.server.start().wait_ready()
        expected = [expected_lines(t) for t in texts]
        sizes = [octets(lines) for lines in expected]

        client = self.pop()
        self.assertTrue(client.getwelcome().startswith(b"+OK test.example.com ready for action ("))
        self.assertEqual(client.stat(), (len(texts), sum(sizes)))
        resp, listing, _ = client.list()
        self.assertEqual([line.split()[:2] for line in listing],
                         [[str(i + 1).encode(), str(s).encode()] for i, s in enumerate(sizes)])
        self.assertEqual(client.list(2).split()[:3], [b"+OK", b"2", str(sizes[1]).encode()])
        resp, uids, _ = client.uidl()
        uids = [line.split()[1] for line in uids]
        self.assertEqual(uids, [n.encode() for n in names])
        self.assertTrue(all(0 < len(u) <= 70 for u in uids))

        for i, lines in enumerate(expected):
            with self.subTest(message=i + 1):
                resp, got, size = client.retr(i + 1)
                self.assertEqual(resp, b"+OK %d" % sizes[i])
                self.assertEqual(got, lines)
                self.assertEqual(size, sizes[i])
        # The attachment survives whole.
        parsed = email.message_from_bytes(b"\r\n".join(client.retr(4)[1]) + b"\r\n")
        attachment = [p for p in parsed.walk() if p.get_filename() == "data.bin"][0]
        self.assertEqual(attachment.get_payload(decode=True), payload)

        header = expected[0][:expected[0].index(b"") + 1]
        self.assertEqual(client.top(1, 0)[1], header)
        self.assertEqual(client.top(1, 3)[1], expected[0][:len(header) + 3])
        self.assertEqual(client.top(4, 0)[1], expected[3][:expected[3].index(b"") + 1])

        # DELE marks; the mark goes with QUIT only.
        self.assertTrue(client.dele(1).startswith(b"+OK"))
        with self.assertRaises(poplib.error_proto):
            client.retr(1)
        self.assertEqual(client.stat(), (len(texts), sum(sizes)))
        self.assertEqual(len(client.list()[1]), len(texts) - 1)
        self.assertEqual(client.noop(), b"+OK twiddling thumbs")
        self.assertTrue(client.quit().startswith(b"+OK"))

        client = self.pop()
        self.assertEqual(client.stat(), (len(texts) - 1, sum(sizes[1:])))
        self.assertEqual([line.split()[1] for line in client.uidl()[1]], uids[1:])
        client.quit()
        self.server.stop_in_order()

    def test_failed_logins_marks_on_a_dropped_connection_and_a_held_mailbox(self):
        names = self.prepare([message_dots(), message_8bit()])
        self.server.start().wait_ready()

        for user, password in (("alice", "wrong"), ("alice", "SECRET"), ("nobody", "secret"),
                               ("open", ""), ("open", "anything")):
            with self.subTest(user=user, password=password):
                client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
                client.user(user)
                with self.assertRaises(poplib.error_proto) as refused:
                    client.pass_(password)
                self.assertIn(b"not authorised", refused.exception.args[0])
                client.close()

        # Marks, then the connection drops: nothing is deleted.
        client = self.pop()
        client.dele(1)
        client.dele(2)
        sock, client.sock = client.sock, None
        client.file.close()
        sock.close()

        # While one session holds the mailbox, a second login is refused. (The dropped session
        # lets go of it once it has seen the connection close.)
        first = self.pop_when_free()
        self.assertEqual(first.stat()[0], 2)
        second = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        second.user("alice")
        with self.assertRaises(poplib.error_proto) as held:
            second.pass_("secret")
        self.assertIn(b"in use", held.exception.args[0])
        first.dele(2)
        first.quit()
        second.user("alice")
        second.pass_("secret")
        self.assertEqual([line.split()[1] for line in second.uidl()[1]], [names[0].encode()])
        second.quit()

        # UIDL values stay the same across a restart.
        self.server.stop_in_order()
        self.server.start().wait_ready()
        client = self.pop()
        self.assertEqual([line.split()[1] for line in client.uidl()[1]], [names[0].encode()])
        client.quit()
        self.server.stop_in_order()

    def test_mailbox_made_through_system_variable_paths(self):
        """vorlix-testdb writes system-variable paths as the console does: a mailbox made by the
        "addmailbox" command, its password set through its own path, is read over POP3."""
        self.server.prepare(services=["pop3"], host=HOST, extra_args=[
            "--property", "sys/addmailbox=Dave",
            "--property", "SYS/Mailslots/DAVE/Password=Dave-Pw9"])
        self.server.start().wait_ready()
        for password in ("dave-pw9", "Dave-Pw"):
            with self.subTest(password=password):
                client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
                client.user("dave")
                with self.assertRaises(poplib.error_proto):
                    client.pass_(password)
                client.close()
        client = self.pop("dave", "Dave-Pw9")
        self.assertEqual(client.stat(), (0, 0))
        client.quit()
        self.server.stop_in_order()

    def test_curl_lists_and_retrieves(self):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        texts = [message_dots(), message_long_line()]
        names = self.prepare(texts)
        self.server.start().wait_ready()
        url = "pop3://127.0.0.1:%d/" % self.server.port("pop3")

        def curl(*args):
            done = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "alice:secret"]
                                  + list(args), capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        sizes = [octets(expected_lines(t)) for t in texts]
        self.assertEqual(lines_of(curl(url)),
                         [b"%d %d %s" % (i + 1, s, n.encode())
                          for i, (s, n) in enumerate(zip(sizes, names))])
        for i, text in enumerate(texts):
            with self.subTest(message=i + 1):
                self.assertEqual(lines_of(curl(url + str(i + 1))), expected_lines(text))
        self.assertEqual(lines_of(curl("-X", "UIDL", url)),
                         [b"%d %s" % (i + 1, n.encode()) for i, n in enumerate(names)])
        self.server.stop_in_order()

    def test_fetchmail_with_keep_and_without(self):
        if shutil.which("fetchmail") is None:
            self.skipTest("fetchmail is not installed")
        texts = [message_dots(), message_8bit(), message_long_line()]
        self.prepare(texts)
        self.server.start().wait_ready()

        home = os.path.join(self.work, "home")
        os.makedirs(home, mode=0o700)
        saver = os.path.join(self.work, "save.py")
        with open(saver, "w") as f:
            f.write("import os, sys, uuid\n"
                    "open(os.path.join(sys.argv[1], uuid.uuid4().hex), 'wb')"
                    ".write(sys.stdin.buffer.read())\n")

        def fetch(keep):
            out = os.path.join(self.work, "keep" if keep else "fetch")
            os.makedirs(out)
            rc = os.path.join(home, ".fetchmailrc")
            with open(rc, "w") as f:
                f.write('poll 127.0.0.1 service %d protocol pop3 no dns\n'
                        '  user "alice" there with password "secret"\n'
                        '  sslproto "" mda "%s %s %s"\n'
                        % (self.server.port("pop3"), sys.executable, saver, out))
            os.chmod(rc, 0o600)
            # Its own pid file: as root fetchmail would otherwise share one with every other
            # fetchmail on the machine and refuse to run beside it.
            args = ["fetchmail", "-f", rc, "--nosyslog", "--fetchall", "-v",
                    "--pidfile", os.path.join(home, "fetchmail.pid")]
            if keep:
                args.append("--keep")
            env = dict(os.environ, HOME=home, FETCHMAILHOME=home)
            done = subprocess.run(args, capture_output=True, timeout=300, env=env)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            got = []
            for name in os.listdir(out):
                with open(os.path.join(out, name), "rb") as f:
                    got.append(f.read())
            return got

        def bodies(messages):
            return sorted(m.replace(b"\r\n", b"\n").split(b"\n\n", 1)[1] for m in messages)

        want = bodies(texts)
        self.assertEqual(bodies(fetch(keep=True)), want)
        client = self.pop()
        self.assertEqual(client.stat()[0], len(texts), "--keep leaves the messages")
        client.quit()
        self.assertEqual(bodies(fetch(keep=False)), want)
        client = self.pop()
        self.assertEqual(client.stat(), (0, 0), "without --keep they are deleted")
        client.quit()
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
