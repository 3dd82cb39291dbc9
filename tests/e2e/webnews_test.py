"""The web administrator's news pages on the real server: 21 articles posted with nntplib (one
with markup in its subject), then read with urllib and curl: only readable groups listed, a
masked or unconfigured group refused by address (and no store made for an unknown name), the
article list paged 20 and 1, the article with and without its headers."""

import html
import io
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402
import webadmin_test as admin  # noqa: E402
from webslots_test import parse  # noqa: E402

HOST = "test.example.com"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
COUNT = 21


class NewsPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        server.prepare(services=["http", "nntp"], host=HOST, extra_args=[
            "--newsgroup", "local.test", "--newsgroup", "local.empty",
            "--newsgroup", "masked.group",
            "--user", "anonymous=,ReadGroups=*;~masked.*,PostGroups=*",
        ])
        server.start().wait_ready()
        cls.base = "http://127.0.0.1:%d" % server.port("http")
        for n in range(COUNT):
            subject = "<b>bold</b> & more" if n == 5 else "Article %02d" % n
            cls.post("local.test", subject, "Body of article %02d.\r\n" % n)
        cls.post("masked.group", "Hidden", "Nobody may read this.\r\n")
        deadline = time.monotonic() + 60
        while cls.count("local.test") < COUNT and time.monotonic() < deadline:
            time.sleep(0.1)
        with urllib.request.urlopen(cls.base + "/$", timeout=60) as reply:
            cls.guest = KEY.search(html.unescape(reply.read().decode())).group(1)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    @classmethod
    def post(cls, group, subject, body):
        with nntplib.NNTP("127.0.0.1", cls.server.port("nntp"), timeout=60) as client:
            client.post(io.BytesIO(("From: Poster <poster@example.org>\r\nNewsgroups: %s\r\n"
                                    "Subject: %s\r\n\r\n%s" % (group, subject, body)).encode()))

    @classmethod
    def count(cls, group):
        with nntplib.NNTP("127.0.0.1", cls.server.port("nntp"), timeout=60) as client:
            return client.group(group)[1]

    def page(self, name, slot="", **params):
        url = admin.link(name, self.guest, slot)
        for param, value in params.items():
            url += "&%s=%s" % (param, urllib.parse.quote(str(value), safe=""))
        with urllib.request.urlopen(self.base + url, timeout=60) as reply:
            self.assertEqual(reply.status, 200)
            return reply.read().decode()

    def articles(self, body):
        return [html.unescape(h) for h, _ in parse(body).links if "/$/viewarticle" in h]

    def test_a_readable_groups_only(self):
        body = self.page("readnews")
        self.assertIn("<TITLE>News Groups</TITLE>", body)
        self.assertIn("Read public news lists and forums", body)
        groups = [text for h, text in parse(body).links if "/$/framegroup" in h]
        self.assertEqual(sorted(groups), ["local.empty", "local.test"])
        for name, slot in (("framegroup", "masked.group"), ("newsgroup", "masked.group"),
                           ("viewarticle", "masked.group"), ("newsgroup", "unconfigured.name"),
                           ("framegroup", "unconfigured.name")):
            with self.subTest(page=name, slot=slot):
                self.assertIn("Application not verified", self.page(name, slot=slot))
        found = []
        for folder, dirs, files in os.walk(self.server.database):
            found += [n for n in dirs + files if "unconfigured" in n]
        self.assertEqual(found, [])

    def test_b_paging_and_frames(self):
        frames = self.page("framegroup", slot="local.test")
        self.assertIn("<TITLE>Newsgroup local.test</TITLE>", frames)
        self.assertIn("Requires frame supporting browser", frames)
        self.assertIn('<FRAMESET ROWS="50%,50%">', frames)
        first = self.page("newsgroup", slot="local.test", page=0)
        self.assertEqual(len(self.articles(first)), 20)
        self.assertIn("/sys/img/pgn.gif", first)
        self.assertEqual(len(self.articles(self.page("newsgroup", slot="local.test", page=1))), 1)
        self.assertIn("&lt;b&gt;bold&lt;/b&gt; &amp; more", first + self.page(
            "newsgroup", slot="local.test", page=1))
        self.assertNotIn("<b>bold", first)
        by_subject = self.page("newsgroup", slot="local.test", sorting="subject.a")
        self.assertIn("/sys/img/colup.gif", by_subject)
        empty = self.page("newsgroup", slot="local.empty")
        self.assertIn("No messages", empty)

    def test_c_article_view(self):
        links = self.articles(self.page("newsgroup", slot="local.test", sorting="subject.a"))
        # "<b>..." sorts first by subject.
        view = self.fetch(links[0])
        self.assertIn("<TITLE>&lt;b&gt;bold&lt;/b&gt; &amp; more</TITLE>", view)
        text = view.split("<PLAINTEXT>", 1)[1]
        self.assertIn("Body of article 05.", text)
        self.assertNotIn("Newsgroups:", text)
        self.assertIn("/sys/img/yeshead.gif", view)
        toggle = [html.unescape(h) for h, _ in parse(view.split("<PLAINTEXT>")[0]).links
                  if "header=1" in html.unescape(h)]
        with_header = self.fetch(toggle[0])
        self.assertIn("Newsgroups: local.test", with_header.split("<PLAINTEXT>", 1)[1])
        self.assertIn("/sys/img/nohead.gif", with_header)
        self.assertEqual(self.page("viewarticle", slot="local.test", fn="X.nosuch"),
                         "<HTML></HTML>")

    def fetch(self, url):
        with urllib.request.urlopen(self.base + url, timeout=60) as reply:
            return reply.read().decode()

    def test_d_curl(self):
        for name in ("readnews", "framegroup", "newsgroup"):
            url = self.base + admin.link(name, self.guest, "local.test")
            done = subprocess.run(["curl", "--silent", "--include", "--max-time", "30", url],
                                  capture_output=True, timeout=60)
            text = done.stdout.decode(errors="replace")
            self.assertTrue(text.startswith("HTTP/1.0 200"), text[:200])
            self.assertNotIn("Application not", text)


if __name__ == "__main__":
    unittest.main()
