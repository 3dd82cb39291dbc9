"""The web proxy of the real server on loopback, used by real clients: curl (-x and -p) and
urllib (ProxyHandler with ProxyBasicAuthHandler), against origins made of Python's http.server
on 127.0.0.2 and openssl s_server. The cache answers a second fetch and keeps what it may (a
404, a keep-alive origin's reply) but not what it must not (a 500, a 304, a reply to a request
with credentials); "Pragma: no-cache" goes to the origin; a POST body and a 10 MB reply pass
whole; CONNECT tunnels TLS and plain bytes; a host that does not resolve, a refused port and a
barred host get their pages; a second server as the upstream proxy receives the absolute request
line with "Location" added; offline, a GET gets the confirmation page and the forced-dial marker
dials the simulated line once."""

import hashlib
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, read_logs  # noqa: E402

HOST = "test.example.com"
ORIGIN = "127.0.0.2"
BARRED = "127.0.0.3"
BIG = 10 * 1024 * 1024

# urllib must not pass the origins by: every request here goes through the proxy.
for _name in ("no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)


def curl(*args, timeout=30):
    """Runs curl; returns (status line, headers text, body bytes)."""
    done = subprocess.run(["curl", "--silent", "--show-error", "--max-time", str(timeout),
                           "--include", "--noproxy", ""] + list(args), capture_output=True, timeout=timeout + 30)
    out = done.stdout
    head, _, body = out.partition(b"\r\n\r\n")
    # A tunnel's "200 Connection Established" and a retried 407 come before the last head.
    while body.startswith(b"HTTP/") and b"\r\n\r\n" in body:
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    return lines[0], "\r\n".join(lines[1:]), body


class Origin:
    """An origin server on 127.0.0.2: http.server with a handler that records every request
    (path, headers, body) and answers by path."""

    def __init__(self, keep_alive=False):
        self.requests = []
        self.lock = threading.Lock()
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1" if keep_alive else "HTTP/1.0"

            def log_message(self, *args):
                pass

            def record(self, body=b""):
                with origin.lock:
                    origin.requests.append((self.command, self.path, dict(self.headers.items()),
                                            self.raw_requestline, body))

            def reply(self, code, body, extra=()):
                self.send_response(code)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.record()
                path = self.path.split("?")[0]
                if path.endswith("/error"):
                    self.reply(500, b"broken")
                elif path.endswith("/missing"):
                    self.reply(404, b"not here")
                elif path.endswith("/cond") and "If-Modified-Since" in self.headers:
                    self.send_response(304)
                    self.end_headers()
                elif path.endswith("/big"):
                    self.reply(200, big_body())
                else:
                    self.reply(200, ("page %s\n" % path).encode() * 20)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.record(body)
                self.reply(200, b"echo:" + body)

        self.server = http.server.ThreadingHTTPServer((ORIGIN, 0), Handler)
        self.port = self.server.server_address[1]
        self.base = "http://%s:%d" % (ORIGIN, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def count(self, path):
        with self.lock:
            return sum(1 for r in self.requests if r[1] == path)

    def last(self, path):
        with self.lock:
            return [r for r in self.requests if r[1] == path][-1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


_big = None


def big_body():
    global _big
    if _big is None:
        _big = os.urandom(BIG)
    return _big


def refused_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = Origin()
        cls.keep_alive = Origin(keep_alive=True)
        cls.server = VorlixServer()
        cls.log_folder = os.path.join(cls.server.root, "logs")
        os.makedirs(cls.log_folder)
        cls.server.prepare(services=["http"], host=HOST, extra_args=[
            "--http", "CacheInPool=1",
            "--http", "OutgoingFirewall=127.0.0.1 = 127.0.0.2 *.invalid",
            "--user", "carol=pw:0x800",
            "--set", "NetworkOption=1",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + os.path.join(cls.log_folder, "proxy.txt"),
        ])
        cls.server.start().wait_ready()
        cls.proxy = "http://127.0.0.1:%d" % cls.server.port("http")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            cls.origin.close()
            cls.keep_alive.close()

    def fetch(self, url, *args):
        return curl("-x", self.proxy, "--proxy-user", "carol:pw", *args, url)

    def log(self):
        return read_logs(self.log_folder)

    def test_the_second_fetch_comes_from_the_cache(self):
        url = self.origin.base + "/cached.html"
        first = self.fetch(url)
        second = self.fetch(url)
        self.assertEqual(first[0], "HTTP/1.0 200 OK")
        self.assertEqual(first, second)
        self.assertEqual(self.origin.count("/cached.html"), 1)
        self.assertIn("Cache Hit: " + url, self.log())
        # The origin got one request, its connection lines replaced, the proxy's credentials gone.
        _, _, headers, line, _ = self.origin.last("/cached.html")
        self.assertEqual(line, b"GET /cached.html HTTP/1.1\r\n")
        self.assertEqual(headers.get("Connection"), "close")
        self.assertNotIn("Proxy-Authorization", headers)
        self.assertNotIn("Proxy-Connection", headers)
        # Online, "Pragma: no-cache" goes to the origin (a fresh reply: its Date may differ).
        fresh = self.fetch(url, "-H", "Pragma: no-cache")
        self.assertEqual((fresh[0], fresh[2]), (first[0], first[2]))
        self.assertEqual(self.origin.count("/cached.html"), 2)

    def test_what_is_kept_and_what_is_not(self):
        for path, status, kept in (("/missing", "HTTP/1.0 404 Not Found", True),
                                   ("/error", "HTTP/1.0 500 Internal Server Error", False)):
            with self.subTest(path=path):
                url = self.origin.base + path
                self.assertEqual(self.fetch(url)[0], status)
                self.assertEqual(self.fetch(url)[0], status)
                self.assertEqual(self.origin.count(path), 1 if kept else 2)
        # A 304 to a conditional request leaves the cached page.
        url = self.origin.base + "/cond"
        page = self.fetch(url)
        self.assertEqual(page[0], "HTTP/1.0 200 OK")
        conditional = self.fetch(url, "-H", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT")
        self.assertEqual(conditional[0], "HTTP/1.0 304 Not Modified")
        self.assertEqual(self.fetch(url), page)
        self.assertEqual(self.origin.count("/cond"), 2)
        # Credentials for the origin go on, and the reply is never kept.
        url = self.origin.base + "/private"
        for _ in range(2):
            self.assertEqual(self.fetch(url, "--user", "olive:secret")[0], "HTTP/1.0 200 OK")
        self.assertEqual(self.origin.count("/private"), 2)
        headers = self.origin.last("/private")[2]
        self.assertTrue(headers.get("Authorization", "").startswith("Basic "))
        self.assertNotIn("Proxy-Authorization", headers)

    def test_a_keep_alive_origin_is_told_to_close_and_its_reply_kept(self):
        url = self.keep_alive.base + "/kept"
        started = time.monotonic()
        first = self.fetch(url)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(first[0], "HTTP/1.1 200 OK")
        self.assertEqual(self.keep_alive.last("/kept")[2].get("Connection"), "close")
        self.assertEqual(self.fetch(url), first)
        self.assertEqual(self.keep_alive.count("/kept"), 1)

    def test_urllib_posts_through_the_proxy_with_its_credentials(self):
        passwords = urllib.request.HTTPPasswordMgr()
        passwords.add_password(HOST, self.proxy, "carol", "pw")
        opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({"http": self.proxy}),
            urllib.request.ProxyBasicAuthHandler(passwords))
        body = b"name=value&" + os.urandom(3000).hex().encode()
        with opener.open(self.origin.base + "/echo", data=body, timeout=30) as reply:
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.read(), b"echo:" + body)
        self.assertEqual(self.origin.last("/echo")[4], body)
        with opener.open(self.origin.base + "/get.html", timeout=30) as reply:
            self.assertIn(b"page /get.html", reply.read())

    def test_ten_megabytes_arrive_whole_and_quickly(self):
        started = time.monotonic()
        status, _, body = self.fetch(self.origin.base + "/big")
        elapsed = time.monotonic() - started
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(big_body()).hexdigest())
        self.assertLess(elapsed, 20)

    def test_failures_get_their_pages(self):
        status, _, body = self.fetch("http://nowhere.invalid/")
        self.assertEqual(status, "HTTP/1.0 404 Host Not Found")
        self.assertIn(b'Host "nowhere.invalid" Not Found', body)
        status, _, body = self.fetch("http://%s:%d/" % (ORIGIN, refused_port()))
        self.assertEqual(status, "HTTP/1.0 500 Winsock Error")
        self.assertIn(b"WinSock Error 10061", body)
        status, _, body = self.fetch("http://%s/" % BARRED)
        self.assertIn(b"WWW Access to <EM>%s</EM> is not permitted" % BARRED.encode(), body)
        # The same for a tunnel: curl reports the proxy's refusal.
        done = subprocess.run(["curl", "--silent", "--max-time", "30", "-p", "-x", self.proxy,
                               "--proxy-user", "carol:pw", "-o", os.devnull, "-w",
                               "%{http_connect}", "http://%s:%d/" % (ORIGIN, refused_port())],
                              capture_output=True, timeout=60)
        self.assertEqual(done.stdout, b"500")

    def test_connect_tunnels_plain_bytes(self):
        status, _, body = curl("-p", "-x", self.proxy, "--proxy-user", "carol:pw",
                               self.origin.base + "/tunnelled")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn(b"page /tunnelled", body)
        # The tunnel forwards bytes as they are: the origin saw curl's own request.
        self.assertEqual(self.origin.last("/tunnelled")[3], b"GET /tunnelled HTTP/1.1\r\n")

    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_connect_tunnels_tls(self):
        folder = tempfile.mkdtemp(prefix="vorlix-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.2"],
                       capture_output=True, check=True, timeout=60)
        port = free_port()
        tls = subprocess.Popen(["openssl", "s_server", "-accept", "%s:%d" % (ORIGIN, port),
                                "-key", key, "-cert", cert, "-www", "-quiet"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(tls.wait)
        self.addCleanup(tls.kill)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection((ORIGIN, port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        status, _, body = curl("-k", "-x", self.proxy, "--proxy-user", "carol:pw",
                               "https://%s:%d/" % (ORIGIN, port))
        self.assertEqual(status, "HTTP/1.0 200 ok")
        self.assertIn(b"s_server", body)


class UpstreamTest(unittest.TestCase):
    def test_a_second_server_as_the_upstream_proxy(self):
        origin = Origin()
        self.addCleanup(origin.close)
        upstream = VorlixServer()
        self.addCleanup(upstream.close)
        log_folder = os.path.join(upstream.root, "logs")
        os.makedirs(log_folder)
        upstream.prepare(services=["http"], host="upstream.example.com", extra_args=[
            "--user", "anonymous=:0x800", "--set", "NetworkOption=1",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + os.path.join(log_folder, "upstream.txt"),
        ])
        upstream.start().wait_ready()
        front = VorlixServer()
        self.addCleanup(front.close)
        front.prepare(services=["http"], host=HOST, extra_args=[
            "--http", "UpstreamLink=1",
            "--http", "UpstreamHost=127.0.0.1",
            "--http", "UpstreamPort=%d" % upstream.port("http"),
            "--user", "carol=pw:0x800", "--set", "NetworkOption=1",
        ])
        front.start().wait_ready()
        url = origin.base + "/via?x=1"
        status, _, body = curl("-x", "http://127.0.0.1:%d" % front.port("http"),
                               "--proxy-user", "carol:pw", url)
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn(b"page /via", body)
        # The upstream logged the absolute request line as the client sent it...
        line = "127.0.0.1 : GET %s HTTP/1.1" % url
        deadline = time.monotonic() + 10
        text = ""
        while line not in text and time.monotonic() < deadline:
            text = read_logs(log_folder)
            time.sleep(0.05)
        self.assertIn(line, text)
        # ... and passed the "Location" the front added on to the origin.
        headers = origin.last("/via?x=1")[2]
        self.assertEqual(headers.get("Location"), ORIGIN)
        self.assertEqual(headers.get("Connection"), "close")
        front.stop_in_order()
        upstream.stop_in_order()


class DialupTest(unittest.TestCase):
    def test_offline_the_confirmation_page_and_the_marker_dials_once(self):
        origin = Origin()
        self.addCleanup(origin.close)
        server = VorlixServer()
        self.addCleanup(server.close)
        log_folder = os.path.join(server.root, "logs")
        os.makedirs(log_folder)
        server.prepare(services=["http"], host=HOST, extra_args=[
            "--user", "carol=pw:0x800",
            "--set", "NetworkOption=0", "--set", "RASEntry=Provider",
            "--dialup-entry", "Provider=dan:dial-pw",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + os.path.join(log_folder, "dial.txt"),
        ])
        os.makedirs(server.run, mode=0o700, exist_ok=True)
        with open(os.path.join(server.run, "simulated-line"), "w") as f:
            f.write("entry Provider\ndelay 300\n")
        server.start(VORLIX_DIALUP="simulated").wait_ready()
        proxy = ["-x", "http://127.0.0.1:%d" % server.port("http"), "--proxy-user", "carol:pw"]

        def log():
            return read_logs(log_folder)

        url = origin.base + "/dial.html"
        status, _, body = curl(*proxy, url)
        self.assertEqual(status, "HTTP/1.0 300 Conditional Connection")
        self.assertIn(b"Connect to the Internet", body)
        self.assertEqual(origin.count("/dial.html"), 0)
        self.assertNotIn("Connecting to Provider", log())
        # The page's button repeats the request with the marker: the line dials, the page comes.
        status, _, body = curl(*proxy, url + "?VLXFORCEDIALUP=TRUE", timeout=60)
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn(b"page /dial.html", body)
        self.assertEqual(origin.last("/dial.html")[3], b"GET /dial.html HTTP/1.1\r\n")
        # Online now: straight through.
        self.assertEqual(curl(*proxy, origin.base + "/later.html")[0], "HTTP/1.0 200 OK")
        text = log()
        self.assertEqual(text.count("Connecting to Provider"), 1, text)
        server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
