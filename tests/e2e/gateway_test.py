"""The spool-directory mail gateway end to end: a small writer drops messages into the real
server's spool folder as a KA9Q NOS installation (".TXT" with its ".WRK" envelope, in upper and
lower case) and Pegasus Mail (".CNO") write them; poplib reads them from the mailbox with the
gateway's trace lines. Mail for a mailbox that goes through the gateway lands in its spool
folder as a ".TXT" and ".WRK" pair."""

import glob
import os
import poplib
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_ports  # noqa: E402

HOST = "test.example.com"


def write_ka9q(folder, base, sender, recipients, lines, upper=True):
    """Writes a KA9Q outgoing pair: the message, then its envelope (line 1 the destination host,
    line 2 the sender, one recipient a line after that), CR LF line ends."""
    text_ext, work_ext = (".TXT", ".WRK") if upper else (".txt", ".wrk")
    with open(os.path.join(folder, base + text_ext), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    envelope = [HOST, sender] + list(recipients)
    with open(os.path.join(folder, base + work_ext), "wb") as f:
        f.write(("\r\n".join(envelope) + "\r\n").encode())


def write_pegasus(folder, name, sender, recipients, lines):
    """A Pegasus outgoing file: the sender, "T" recipient lines, a blank line, the message."""
    content = [sender] + ["T " + r for r in recipients] + [""] + list(lines)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(("\r\n".join(content) + "\r\n").encode())


class GatewayTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        smtp, pop3 = free_ports(2)
        self.server.prepare(
            services={"smtp": smtp, "pop3": pop3, "gateway": "mail\\ka9q"}, host=HOST,
            mailboxes={"alice": "secret", "nos": "nos-secret"},
            extra_args=["--property", "sys/mailslots/nos/mbgatewayka9qqueue=1"])
        self.spool = os.path.join(self.server.database, "mail", "ka9q")
        self.server.start().wait_ready()

    def mailbox(self, user, password):
        pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        pop.user(user)
        pop.pass_(password)
        return pop

    def wait_for_messages(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            pop = self.mailbox("alice", "secret")
            have = pop.stat()[0]
            if have >= count or time.monotonic() > deadline:
                return pop, have
            pop.quit()
            time.sleep(0.2)

    def test_spool_files_reach_the_mailbox(self):
        self.assertTrue(os.path.isdir(self.spool))
        # A first message, imported by the service's first pass (5 seconds after it starts) or
        # by the change it makes: once it is in, the service waits for the next change.
        write_ka9q(self.spool, "PROBE", "carol@example.org", ["alice@" + HOST],
                   ["Subject: probe", "", "first"])
        pop, count = self.wait_for_messages(1)
        pop.quit()
        self.assertEqual(count, 1)
        dropped = time.monotonic()
        write_ka9q(self.spool, "AB12CD34", "carol@example.org", ["alice@" + HOST],
                   ["From: carol@example.org", "To: alice@" + HOST, "Subject: upper case",
                    "", "Sent from NOS.", ".a dot line"])
        write_ka9q(self.spool, "ef56", "dave@example.org", ["alice@" + HOST],
                   ["From: dave@example.org", "Subject: lower case", "", "second"], upper=False)
        write_pegasus(self.spool, "1F.CNO", "erin@example.org", ["alice@" + HOST],
                      ["From: erin@example.org", "Subject: pegasus", "", "third"])
        # A message without its envelope stays where it is.
        with open(os.path.join(self.spool, "LONELY.TXT"), "wb") as f:
            f.write(b"Subject: no envelope\r\n\r\nwaits\r\n")

        pop, count = self.wait_for_messages(4)
        arrived = time.monotonic() - dropped
        self.assertEqual(count, 4)
        # Picked up after the pause that lets the other program finish writing.
        self.assertGreaterEqual(arrived, 4.5)
        messages = {}
        for number in range(1, count + 1):
            lines = pop.retr(number)[1]
            subject = [l for l in lines if l.startswith(b"Subject: ")][0]
            messages[subject.decode()] = lines
        pop.quit()
        self.assertEqual(sorted(messages), ["Subject: lower case", "Subject: pegasus",
                                            "Subject: probe", "Subject: upper case"])

        upper = messages["Subject: upper case"]
        header = upper[:upper.index(b"")]
        body = upper[upper.index(b"") + 1:]
        received = [i for i, l in enumerate(header)
                    if l.startswith(b"Received: from %s by %s with KA9Q/" % (HOST.encode(),
                                                                            HOST.encode()))]
        self.assertEqual(len(received), 1, header)
        self.assertTrue(header[received[0] + 1].startswith(b"          id "), header)
        self.assertEqual(body, [b"Sent from NOS.", b".a dot line"])
        self.assertTrue(any(l.startswith(b"Received: from %s" % HOST.encode())
                            for l in messages["Subject: lower case"]))

        left = sorted(os.listdir(self.spool))
        self.assertIn("LONELY.TXT", left)
        for name in ("AB12CD34.TXT", "AB12CD34.WRK", "ef56.txt", "ef56.wrk", "1F.CNO"):
            self.assertNotIn(name, left)
        self.server.stop_in_order()

    def test_outgoing_mail_lands_in_the_spool(self):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as client:
            self.assertEqual(client.sendmail(
                "carol@example.org", ["nos@" + HOST],
                b"From: carol@example.org\r\nTo: nos@test.example.com\r\n"
                b"Subject: for the spool\r\n\r\nFrom the office.\r\nBye.\r\n"), {})
        folder = os.path.join(self.spool, "nos")
        deadline = time.monotonic() + 60
        while not glob.glob(os.path.join(folder, "*.WRK")) and time.monotonic() < deadline:
            time.sleep(0.2)
        works = glob.glob(os.path.join(folder, "*.WRK"))
        self.assertEqual(len(works), 1, os.listdir(self.spool))
        with open(works[0], "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[1:3],
                             [b"carol@example.org", b"nos@" + HOST.encode()])
        with open(works[0][:-4] + ".TXT", "rb") as f:
            text = f.read()
        self.assertIn(b"Subject: for the spool\r\n", text)
        # "From " at a line's start is quoted for the other program's mailbox format.
        self.assertIn(b"\r\n>From the office.\r\n", text)
        # The gateway watches its folder, not the mailboxes' folders below it.
        time.sleep(7)
        self.assertTrue(os.path.exists(works[0]))
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
