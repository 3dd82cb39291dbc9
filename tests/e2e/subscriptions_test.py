"""The newsgroup subscriptions window end to end. Server A (a real vorlix) serves four local
groups; server B has A as its news host and, with no group of its own yet, only fetches A's group
list (its LIST) into "news/hosts/127_0_0_1". vorlix-subscriptions then opens the subscriptions
window offscreen on B's database: the tree of that list shows the expected hierarchies and
counts, and one group is subscribed through it and "Done" saves. The next exchange collects that
group (and no other) from A, and nntplib reads its articles from B as A has them."""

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

HOST_A = "a.example.com"
HOST_B = "b.example.com"
NEWS_HOST = "127.0.0.1"
GROUPS = ["ex.chat", "ex.lang.c", "ex.lang.py", "other.misc"]
TREE = """127.0.0.1
  ex (2 groups)
    ex.chat
    ex.lang (2 groups)
      ex.lang.c
      ex.lang.py
  other (1 groups)
    other.misc
group=ex.lang.py host=127.0.0.1"""


def article(message_id, group, subject, body):
    lines = [b"From: Carol <carol@example.org>", b"Newsgroups: " + group.encode(),
             b"Subject: " + subject.encode(), b"Message-ID: " + message_id.encode(), b""] + body
    return b"".join(line + b"\r\n" for line in lines)


class SubscriptionsWindow(unittest.TestCase):
    def setUp(self):
        self.a = VorlixServer()
        self.addCleanup(self.a.close)
        self.a.prepare(services=["nntp"], host=HOST_A, extra_args=[
            "--user", "anonymous=,ReadGroups=*,PostGroups=*",
            *sum((["--newsgroup", name] for name in GROUPS), [])])
        self.a.start().wait_ready()
        for i in range(1, 4):
            self.post(self.a, article("<py%d@example.org>" % i, "ex.lang.py", "py %d" % i,
                                      [b"Text %d." % i, b".dotted"]))
        self.post(self.a, article("<chat@example.org>", "ex.chat", "chat", [b"Hello."]))

        self.b = VorlixServer()
        self.addCleanup(self.b.close)
        self.b.prepare(services=["nntp"], host=HOST_B, extra_args=[
            "--user", "anonymous=,ReadGroups=*,PostGroups=*",
            "--newshost", self.host_option(group_list=1)])

    @staticmethod
    def host_option(group_list):
        return "%s,MaxThreads=1,GroupList=%d,LAN=1,Attempts=3" % (NEWS_HOST, group_list)

    @staticmethod
    def post(server, data):
        with nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60) as client:
            response = client.post(io.BytesIO(data))
            assert response.startswith("240"), response

    def start_b(self):
        self.b.start(VORLIX_SERVICE_PORTS="nntp=%d" % self.a.port("nntp")).wait_ready()

    def subscribe(self, *groups):
        args = [program("vorlix-subscriptions"), self.b.data, "--host", NEWS_HOST]
        for group in groups:
            args += ["--subscribe", group]
        done = subprocess.run(args, env=self.b.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip()

    def count(self, group):
        with nntplib.NNTP("127.0.0.1", self.b.port("nntp"), timeout=60) as client:
            try:
                return client.group(group)[1]
            except nntplib.NNTPTemporaryError:
                return None

    def test_a_group_subscribed_in_the_window_is_collected(self):
        # The first exchange writes A's group list.
        listed = os.path.join(self.b.database, "news", "hosts", "127_0_0_1")
        self.start_b()
        wait_for(lambda: os.path.exists(listed), what="the group list file")
        self.b.stop_in_order()
        with open(listed, "rb") as f:
            self.assertEqual(sorted(f.read().split(b"\r\n")[:-1]),
                             sorted(name.encode() for name in GROUPS))

        self.assertEqual(self.subscribe("ex.lang.py"), TREE)

        # The next exchange collects the subscribed group only.
        self.b.testdb("--newshost", self.host_option(group_list=0))
        self.start_b()
        wait_for(lambda: self.count("ex.lang.py") == 3, what="3 articles in ex.lang.py at B")
        self.assertIsNone(self.count("ex.chat"))
        with nntplib.NNTP("127.0.0.1", self.b.port("nntp"), timeout=60) as mine, \
                nntplib.NNTP("127.0.0.1", self.a.port("nntp"), timeout=60) as theirs:
            for i in range(1, 4):
                message_id = "<py%d@example.org>" % i
                self.assertEqual(mine.body(message_id)[1].lines,
                                 theirs.body(message_id)[1].lines, message_id)
        self.b.stop_in_order()
        self.a.stop_in_order()


if __name__ == "__main__":
    unittest.main()
