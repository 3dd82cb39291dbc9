"""The online cycle in the running server.

On the simulated dial-up line (VORLIX_DIALUP=simulated, steered by the run folder's
"simulated-line"), a connection made outside the server to the configured entry is found by the
cycle: LOG.TXT shows "Connection detected" and the dial-up report gets its line; when the line
goes down the report gets "@ disconnect". With a permanent connection (NetworkOption 1) and a
POP3 account collected every minute, the cycle collects the mail from a Dovecot on loopback by
itself, and poplib reads it from the server's own POP3 service."""

import glob
import os
import poplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dovecot import DovecotUnavailable, TestDovecot  # noqa: E402
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
# The cycle's first pass comes 10 seconds after the start; a few passes more under sanitizers.
CYCLE_WAIT = 60


def wait_for(condition, timeout=CYCLE_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def read_log(root):
    """The server's log: LOG.TXT by its rotated name ("LOG_17.TXT" on the 17th)."""
    return "".join(read(path) for path in glob.glob(os.path.join(root, "LOG*.TXT")))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


class DialupDetection(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        log = os.path.join(self.server.root, "LOG.TXT")
        self.server.prepare(services=["smtp"], host=HOST, extra_args=[
            "--dialup-entry", "Provider=dan:dial-secret",
            "--set", "NetworkOption=0",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + log])
        # The dial-up report, enabled and due a month ahead (nothing is mailed meanwhile).
        done = subprocess.run([program("vorlix-send-reports"), self.server.data, "--report",
                               "dialup=postmaster@" + HOST, "--overdue", "-30"],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        os.makedirs(self.server.run, mode=0o700, exist_ok=True)
        self.line = os.path.join(self.server.run, "simulated-line")
        self.report = os.path.join(self.server.database, "reports", "dialup")

    def set_line(self, text):
        with open(self.line + ".new", "w") as f:
            f.write(text)
        os.replace(self.line + ".new", self.line)

    def test_a_connection_made_outside_is_detected_and_reported(self):
        self.set_line("entry Provider\nup Provider\n")
        self.server.start(VORLIX_DIALUP="simulated").wait_ready()
        self.assertTrue(wait_for(lambda: "Connection detected" in read_log(self.server.root)),
                        read_log(self.server.root))
        self.assertTrue(wait_for(lambda: "|Connection Detected" in read(self.report)))
        # The line goes down outside too.
        self.set_line("entry Provider\n")
        self.assertTrue(wait_for(lambda: "|@ disconnect" in read(self.report)),
                        read(self.report))
        self.server.stop_in_order()
        # The password never reaches the log.
        self.assertNotIn("dial-secret", read_log(self.server.root))


class CycleCollection(unittest.TestCase):
    def setUp(self):
        try:
            self.dovecot = TestDovecot({"provider": "provider-Pw"})
        except DovecotUnavailable as e:
            self.skipTest(str(e))
        self.addCleanup(self.dovecot.close)
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def test_the_cycle_collects_pop3_mail_by_itself(self):
        self.server.prepare(services=["pop3"], host=HOST, mailboxes={"alice": "alice-pw"},
                            extra_args=[
                                "--set", "NetworkOption=1",
                                "--pop3-account",
                                "provider@127.0.0.1:%d,Active=1,Password=provider-Pw,"
                                "Frequency=1,Routing=1" % self.dovecot.port])
        self.dovecot.add_message(
            "provider", b"From: Dan <dan@sender.example>\r\nTo: alice@" + HOST.encode() +
            b"\r\nSubject: collected by the cycle\r\n\r\nHello.\r\n.dotted\r\n")
        self.server.start().wait_ready()

        def subjects():
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            try:
                client.user("alice")
                client.pass_("alice-pw")
                found = []
                for number in range(1, client.stat()[0] + 1):
                    lines = client.retr(number)[1]
                    found += [line for line in lines if line.startswith(b"Subject:")]
                    found += [line for line in lines if line == b".dotted"]
                return found
            finally:
                client.quit()

        got = []
        self.assertTrue(wait_for(lambda: got.extend(subjects()) or got, timeout=90))
        self.assertEqual(got, [b"Subject: collected by the cycle", b".dotted"])
        # Delete mode: the provider's mailbox is empty.
        self.assertTrue(wait_for(lambda: self.dovecot.message_files("provider") == []))
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
