"""News set up through the console's news dialogs (vorlix-news-dialogs, offscreen, on a database
that vorlix-testdb prepared), then used by the real server and real clients: the news host added
in "News Properties" on the server's own NNTP service is collected at start-up and its full group
list stored; an article posted with nntplib to the local group made with "Create a new news
group" (its name lower-cased) whose "News To Mail Gateway" entry names a local mailbox is read
from that mailbox with poplib."""

import glob
import io
import os
import subprocess
import sys
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program, wait_for  # noqa: E402

HOST = "test.example.com"
NEWS_HOST = "127.0.0.1"


class NewsDialogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        try:
            cls.server.prepare(
                services=["nntp", "pop3"], host=HOST, mailboxes={"alice": "alice-pw"},
                extra_args=["--user", "anonymous=,ReadGroups=*,PostGroups=*",
                            "--newsgroup", "office.archive"])
            done = subprocess.run(
                [program("vorlix-news-dialogs"), cls.server.data, "--host", NEWS_HOST,
                 "--local-group", "Office.Talk", "--gateway", "alice@" + HOST],
                env=cls.server.env(), stdin=subprocess.DEVNULL, capture_output=True,
                timeout=120)
            assert done.returncode == 0, done.stderr.decode(errors="replace")
            cls.printed = dict(line.split("=", 1) for line in done.stdout.decode().splitlines())
            # The host's NNTP service is the server's own.
            cls.server.start(
                VORLIX_SERVICE_PORTS="nntp=%d" % cls.server.port("nntp")).wait_ready()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def test_the_dialogs_configured_host_group_and_gateway(self):
        self.assertEqual(self.printed["hosts"], NEWS_HOST)
        self.assertEqual(self.printed["default"], NEWS_HOST)
        self.assertEqual(self.printed["group"], "office.talk")
        self.assertEqual(self.printed["gateways"], "alice@%s=office.talk@%s" % (HOST, HOST))

    def test_the_host_collects_and_stores_the_group_list(self):
        def stored_list():
            for path in glob.glob(os.path.join(self.server.database, "news", "hosts", "*")):
                if path.endswith(".tmp"):
                    continue
                with open(path, "rb") as f:
                    names = [line.split()[0] for line in f.read().split(b"\r\n") if line]
                if b"office.talk" in names:
                    return names
            return None
        names = wait_for(stored_list, what="the stored group list")
        self.assertIn(b"office.archive", names)

    def test_an_article_posted_to_the_group_reaches_the_gateway_mailbox(self):
        article = (b"From: Erin <erin@example.org>\r\nNewsgroups: office.talk\r\n"
                   b"Subject: minutes\r\nMessage-ID: <minutes@example.org>\r\n\r\n"
                   b"The minutes.\r\n.dotted line\r\n")
        with nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=60) as client:
            self.assertTrue(client.post(io.BytesIO(article)).startswith("240"))
            self.assertEqual(client.group("office.talk")[1], 1)

        lines = wait_for(lambda: self.server.pop3_message(
            "alice", "alice-pw", b"Message-ID: <minutes@example.org>"), what="the gateway's mail")
        head = lines[:lines.index(b"")]
        self.assertIn(b"To: office.talk@" + HOST.encode(), head)
        self.assertEqual(lines[lines.index(b"") + 1:], [b"The minutes.", b".dotted line"])


if __name__ == "__main__":
    unittest.main()
