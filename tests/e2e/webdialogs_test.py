"""The HTTP service dialog and the web crawler dialogs end to end: vorlix-web-dialogs fills them
offscreen on a prepared database (an outgoing firewall rule typed as a client pattern with its
hosts on two memo lines, an alias added on the "WWW Server" page it ticks, a crawler job whose
root is typed as a bare host and port); the real server then runs on what they saved. curl
through its proxy reaches the host the rule names and is refused another; curl and urllib get the
alias's folder; the job crawls a site served by Python's http.server, its map and index are
written and its pages land in the cache with the crawler's flag, served back through the proxy."""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402
from crawler_test import Origin, cache_entries, read_map  # noqa: E402
from proxy_test import curl  # noqa: E402

HOST = "test.example.com"


class WebDialogsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.allowed = Origin("127.0.0.2")
        cls.barred = Origin("127.0.0.3")
        cls.site = Origin("127.0.0.4")
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-webdialogs-")
        cls.docs = os.path.join(cls.folder.name, "docs")
        www = os.path.join(cls.folder.name, "www")
        os.makedirs(cls.docs)
        os.makedirs(www)
        with open(os.path.join(cls.docs, "note.txt"), "wb") as f:
            f.write(b"served from the alias's folder")
        cls.server = VorlixServer()
        cls.server.prepare(services=["http"], host=HOST, extra_args=[
            "--user", "anonymous=:0x804",
            "--http", "WWWServer=0",
            "--http", "ServerRoot=" + www,
            "--http", "CacheInPool=1",
            "--set", "NetworkOption=1",
        ])
        done = subprocess.run(
            [program("vorlix-web-dialogs"), cls.server.data,
             "--firewall", "127.0.0.*=127.0.0.2,127.0.0.4",
             "--alias", "docs=" + cls.docs,
             "--crawler", "dialog=127.0.0.4:%d/" % cls.site.port],
            env=cls.server.env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        cls.saved = done.stdout.decode().splitlines()
        cls.tool_error = (done.returncode, done.stderr.decode(errors="replace"))
        cls.started = time.time() - 1
        if done.returncode == 0:
            cls.server.start().wait_ready()
        cls.proxy = "http://127.0.0.1:%d" % cls.server.port("http")
        cls.crawlers = os.path.join(cls.server.database, "crawlers")

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.server.running():
                cls.server.stop_in_order()
        finally:
            cls.server.close()
            for origin in (cls.allowed, cls.barred, cls.site):
                origin.close()
            cls.folder.cleanup()

    def setUp(self):
        self.assertEqual(self.tool_error[0], 0, self.tool_error[1])

    def test_the_dialogs_saved_what_was_typed(self):
        self.assertEqual(self.saved, [
            "firewall=127.0.0.*=127.0.0.2, 127.0.0.4",
            "alias=docs=" + self.docs,
            "crawler=dialog http://127.0.0.4:%d/ 73" % self.site.port,
        ])

    def test_the_outgoing_firewall_lets_through_and_refuses(self):
        status, _, body = curl("-x", self.proxy, self.allowed.base + "/a.html")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn(b"server server mail", body)
        self.assertIn("/a.html", self.allowed.paths())
        _, _, body = curl("-x", self.proxy, self.barred.base + "/a.html")
        self.assertIn(b"WWW Access to <EM>127.0.0.3</EM> is not permitted", body)
        self.assertEqual(self.barred.paths(), [])

    def test_the_alias_serves_its_folder(self):
        url = "http://127.0.0.1:%d/docs/note.txt" % self.server.port("http")
        status, _, body = curl(url)
        self.assertEqual((status, body), ("HTTP/1.0 200 OK", b"served from the alias's folder"))
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(url, timeout=30) as reply:
            self.assertEqual(reply.read(), b"served from the alias's folder")

    def test_the_job_crawls_its_site_into_the_cache(self):
        paths = [os.path.join(self.crawlers, "dialog" + ext) for ext in (".map", ".idx")]
        deadline = time.monotonic() + 120
        while not all(os.path.exists(p) and os.path.getmtime(p) >= self.started for p in paths):
            self.assertLess(time.monotonic(), deadline, "the crawl did not end; the site saw %s"
                            % self.site.paths())
            time.sleep(0.5)
        site = self.site.base
        depths = read_map(paths[0])
        for path, depth in (("/", 0), ("/a.html", 1), ("/deep/d.html", 2), ("/deep/e.html", 3)):
            self.assertEqual(depths.get(site + path), depth, path)
        entries = cache_entries(os.path.join(self.server.database, "cache"))
        for path in ("/", "/a.html", "/deep/e.html"):
            self.assertEqual(entries[site + path][0] & 1, 1, path)
        # The crawled page comes back through the proxy from the cache.
        before = len(self.site.paths())
        status, _, body = curl("-x", self.proxy, site + "/a.html")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn(b"server server mail", body)
        self.assertEqual(len(self.site.paths()), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
