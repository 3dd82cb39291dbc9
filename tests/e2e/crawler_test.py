"""The web crawlers of the real server on loopback, started by its online cycle, against fixture
sites served by Python's http.server: one on 127.0.0.2 (cached) with nested links, a redirect, a
20 KB page without a length, a page cut short, a ".zip" the masks refuse and a link to another
host; a copy of it on 127.0.0.1 (an alias of the server, so nothing is cached and the big page
is indexed whole); a third one crawled by a job limited to 5 files. Each job runs two threads. The ".map" files hold
the expected depths, the ".idx" files read back here hold titles, summaries and word hashes, the
cache entries carry the crawler's flag and come back whole through the server's own proxy
(urllib and curl). A second crawl sends If-Modified-Since; its 304 keeps the cached copy."""

import http.server
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port  # noqa: E402

for _name in ("no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

BIG_WORDS = 3400
BIG_BODY = "<html><head><title>Big Page</title></head><body>" + "lorem " * BIG_WORDS + "</body></html>"


def site_pages(other):
    """The fixture site's pages by path: (status, headers, body)."""
    html = {"Content-Type": "text/html"}
    return {
        "/": (200, html, "<html><head><title>Fixture Home</title></head><body>"
              "<h1>Welcome</h1> mail server for the office. "
              "<a href=\"a.html\">A</a> <a href=\"/b.html\">B</a> <a href='big.html'>big</a> "
              "<a href=\"redirect\">moved</a> <a href=\"file.zip\">zip</a> "
              "<a href=\"cut.html\">cut</a> "
              "<a href=\"%s/other.html\">elsewhere</a> <img src=\"logo.gif\"></body></html>" % other),
        "/a.html": (200, html, "<title>Page A</title><body>server server mail "
                    "<a href=\"deep/d.html\">deeper</a></body>"),
        "/b.html": (200, {"Content-Type": "text/plain"}, "plain words here"),
        "/logo.gif": (200, {"Content-Type": "image/gif"}, "GIF89a..."),
        "/deep/d.html": (200, html, "<title>D</title><a href=\"e.html\">e</a>"),
        "/deep/e.html": (200, html, "<title>E</title><a href=\"f.html\">too deep</a>"),
        "/deep/f.html": (200, html, "<title>F</title>"),
        "/redirect": (302, {"Location": "/target.html", "Content-Type": "text/html"}, "moved"),
        "/target.html": (200, html, "<title>Target</title><body>arrived</body>"),
        "/big.html": (200, dict(html, **{"X-No-Length": "1"}), BIG_BODY),
        "/file.zip": (200, {"Content-Type": "application/zip"}, "PK"),
        # Promises more than it sends, then closes.
        "/cut.html": (200, dict(html, **{"X-Length": "5000"}), "<title>Cut</title>short body"),
    }


class Origin:
    """A fixture site on a loopback address: records every request (path, headers); answers a
    request with If-Modified-Since by "304 Not Modified"."""

    def __init__(self, address, other="http://127.0.0.3:1"):
        self.requests = []
        self.lock = threading.Lock()
        self.port = free_port()
        self.base = "http://%s:%d" % (address, self.port)
        pages = site_pages(other)
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with origin.lock:
                    origin.requests.append((self.path, dict(self.headers)))
                if self.headers.get("If-Modified-Since"):
                    self.send_response(304)
                    self.end_headers()
                    return
                status, headers, body = pages.get(self.path, (404, {"Content-Type": "text/html"},
                                                              "<title>none</title>missing"))
                data = body.encode()
                self.send_response(status)
                for name, value in headers.items():
                    if not name.startswith("X-"):
                        self.send_header(name, value)
                if "X-No-Length" not in headers:
                    self.send_header("Content-Length", headers.get("X-Length", str(len(data))))
                self.send_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
                self.end_headers()
                self.wfile.write(data)

        self.httpd = http.server.ThreadingHTTPServer((address, self.port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        with self.lock:
            return [path for path, _ in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def read_map(path):
    with open(path, "rb") as f:
        text = f.read().decode()
    assert text.endswith("\r\n"), text
    result = {}
    for line in text.split("\r\n")[:-1]:
        url, depth = line.rsplit(" ", 1)
        result[url] = int(depth)
    return result


def read_index(path):
    """The site index file: {url: (title, summary, [hashes])}."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0

    def u32():
        nonlocal at
        value, = struct.unpack_from("<I", data, at)
        at += 4
        return value

    def text():
        nonlocal at
        n = u32()
        value = data[at:at + n].decode()
        at += n
        return value

    pages = {}
    for _ in range(u32()):
        url, title, summary = text(), text(), text()
        n = u32()
        assert n % 4 == 0
        hashes = list(struct.unpack_from("<%di" % (n // 4), data, at))
        at += n
        pages[url] = (title, summary, hashes)
    assert at == len(data)
    return pages


def cache_entries(folder):
    """{url: (flags, reply bytes)} of the cache files."""
    entries = {}
    for name in os.listdir(folder):
        if name == "index" or name.endswith(".new"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        flags, = struct.unpack_from("<i", data, 20)
        url = data[132:260].split(b"\0", 1)[0].decode()
        entries[url] = (flags, data[260:])
    return entries


class CrawlerTest(unittest.TestCase):
    def setUp(self):
        self.site = Origin("127.0.0.2", other="http://127.0.0.3:%d" % free_port())
        self.local = Origin("127.0.0.1")
        self.five = Origin("127.0.0.4")
        for origin in (self.site, self.local, self.five):
            self.addCleanup(origin.close)
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["http"], extra_args=[
            "--user", "anonymous=:0x800",
            "--http", "CacheInPool=1",
            "--set", "NetworkOption=1",
            "--set", "MaxCrawlers=6",
            "--crawler", "site,RootURL=%s/,CrawlOptions=0x73" % self.site.base,
            "--crawler", "local,RootURL=%s/,CrawlOptions=0x73" % self.local.base,
            "--crawler", "five,RootURL=%s/,CrawlOptions=0x73,FileCount=5" % self.five.base,
            "--crawler", "manual,RootURL=%s/,CrawlOptions=0x33" % self.site.base,
        ])
        self.crawlers = os.path.join(self.server.database, "crawlers")
        self.cache = os.path.join(self.server.database, "cache")

    def wait_for_crawls(self, names, since, extensions=(".map", ".idx"), timeout=120):
        """Until the last thread of each job wrote its files (after since)."""
        deadline = time.monotonic() + timeout
        paths = [os.path.join(self.crawlers, n + ext) for n in names for ext in extensions]
        while time.monotonic() < deadline:
            if all(os.path.exists(p) and os.path.getmtime(p) >= since for p in paths):
                return
            time.sleep(0.5)
        self.fail("the crawls of %s did not end; origin saw %s" % (names, self.site.paths()))

    def test_crawl_cache_index_and_recrawl(self):
        started = time.time() - 1
        self.server.start().wait_ready()
        self.wait_for_crawls(["site", "local", "five"], started)

        # The map: depths from the root; the zip, the other host and the page past the depth
        # limit are not in it; the redirect's target is one deeper than the redirect.
        site = self.site.base
        self.assertEqual(read_map(os.path.join(self.crawlers, "site.map")), {
            site + "/": 0, site + "/a.html": 1, site + "/b.html": 1, site + "/big.html": 1,
            site + "/redirect": 1, site + "/logo.gif": 1, site + "/cut.html": 1,
            site + "/deep/d.html": 2,
            site + "/target.html": 2, site + "/deep/e.html": 3,
        })
        # Two threads, each URL fetched once; never the zip, the other host or f.html.
        paths = sorted(self.site.paths())
        self.assertEqual(paths, sorted(["/", "/a.html", "/b.html", "/big.html", "/redirect",
                                        "/logo.gif", "/cut.html", "/deep/d.html",
                                        "/target.html", "/deep/e.html"]))
        first = dict(self.site.requests)
        self.assertEqual(first["/a.html"].get("Connection"), "close")
        self.assertEqual(first["/a.html"].get("Accept"), "*/*")
        self.assertNotIn("If-Modified-Since", first["/a.html"])
        # The job limited to 5 files asked for 5.
        self.assertEqual(len(self.five.paths()), 5, self.five.paths())
        self.assertFalse(os.path.exists(os.path.join(self.crawlers, "manual.map")))

        # The index: text pages only, URLs lower-cased, titles, summaries and word hashes.
        index = read_index(os.path.join(self.crawlers, "site.idx"))
        self.assertEqual(set(index), {u.lower() for u in (
            site + "/", site + "/a.html", site + "/b.html", site + "/big.html",
            site + "/redirect", site + "/cut.html", site + "/deep/d.html",
            site + "/target.html", site + "/deep/e.html")})
        title, summary, hashes = index[site + "/"]
        self.assertEqual(title, "Fixture Home")
        self.assertTrue(summary.startswith("Welcome mail server for the office. A B big"), summary)
        self.assertLessEqual(len(summary), 160)
        _, _, a_hashes = index[site + "/a.html"]
        self.assertEqual(len(a_hashes), 6)  # page a server server mail deeper
        self.assertEqual(a_hashes[2], a_hashes[3])
        self.assertIn(a_hashes[4], hashes)  # "mail" is on the root page too
        self.assertEqual(len(index[site + "/b.html"][2]), 3)
        self.assertEqual(index[site + "/cut.html"][:2], ("Cut", "Cut short body"))
        big_title, _, big_hashes = index[site + "/big.html"]
        self.assertEqual(big_title, "Big Page")

        # The cache: every page of 127.0.0.2 but the one cut short (whose words are indexed all
        # the same) with the crawler's flag, the 20 KB page whole; the
        # site on 127.0.0.1 is the server's own: nothing of it is cached, its big page is
        # indexed whole all the same.
        entries = cache_entries(self.cache)
        cached = {u for u in entries if u.startswith(site)}
        self.assertEqual(cached, {site + p for p in ("/", "/a.html", "/b.html", "/big.html",
                                                     "/redirect", "/logo.gif", "/deep/d.html",
                                                     "/target.html", "/deep/e.html")})
        for url in cached:
            self.assertEqual(entries[url][0] & 1, 1, url)
        head, _, body = entries[site + "/big.html"][1].partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
        self.assertEqual(body, BIG_BODY.encode())
        self.assertFalse(any(u.startswith(self.local.base) for u in entries))
        local_index = read_index(os.path.join(self.crawlers, "local.idx"))
        _, _, local_hashes = local_index[(self.local.base + "/big.html").lower()]
        self.assertEqual(len(local_hashes), BIG_WORDS + 2)  # "big", "page" and every "lorem"
        self.assertEqual(max(local_hashes.count(h) for h in set(local_hashes)), BIG_WORDS)
        self.assertEqual(len(big_hashes), BIG_WORDS + 2)

        # The crawled pages come back through the server's proxy from the cache: the origin
        # sees no new request.
        before = len(self.site.paths())
        proxy = "http://127.0.0.1:%d" % self.server.port("http")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy}))
        with opener.open(site + "/big.html", timeout=30) as reply:
            self.assertEqual(reply.read(), BIG_BODY.encode())
        done = subprocess.run(["curl", "--silent", "--max-time", "30", "-x", proxy,
                               site + "/a.html"], capture_output=True, timeout=60)
        self.assertIn(b"server server mail", done.stdout)
        self.assertEqual(len(self.site.paths()), before)

        # A second crawl: If-Modified-Since for each cached page, whose 304 keeps the copy.
        self.server.stop_in_order()
        with self.site.lock:
            self.site.requests.clear()
        self.server.testdb("--crawler", "site,LastUpdate=-2")
        # The first crawl's map may have been written within the last second (at the stop):
        # only a later one is the second crawl's.
        started = max(time.time() - 1,
                      os.path.getmtime(os.path.join(self.crawlers, "site.map")) + 0.001)
        self.server.start().wait_ready()
        # Nothing changed, so only the map is written again.
        self.wait_for_crawls(["site"], started, extensions=(".map",))
        second = dict(self.site.requests)
        self.assertIn("/a.html", second)
        self.assertTrue(second["/a.html"].get("If-Modified-Since", "").endswith(" GMT"), second)
        after = cache_entries(self.cache)
        self.assertEqual(after[site + "/a.html"], entries[site + "/a.html"])
        self.assertEqual(read_index(os.path.join(self.crawlers, "site.idx"))[site + "/a.html"],
                         index[site + "/a.html"])
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
