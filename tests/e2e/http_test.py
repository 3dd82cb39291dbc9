"""The HTTP service of the real server on loopback, asked by real clients: curl, Python's
http.client and urllib (through the proxy, with its own answer to the 407). With the web server
off, "/" reaches the web administrator's menu, "/index.html" is refused and "/sys/..." passes
to the web server; the proxy answers 407 with the realm until a user holding "Use the Web
Proxy" authorises (never one with an empty password), and bars hosts its firewall does not
allow; the forced-dial marker makes one dial request of the online cycle on the simulated line and is gone from the
request line the log shows; DELETE gets no reply; a 2 MB form gets 413. Then slowhttptest in
slow-header and slow-body modes: other clients are served throughout, and no session thread is
left afterwards."""

import http.client
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, read_logs, wait_for_log  # noqa: E402

HOST = "test.example.com"
# The proxy's origins: 127.0.0.2 is allowed by the firewall, 127.0.0.3 is not. Nothing needs to
# listen there: the gate is decided before the proxy connects anywhere.
ALLOWED = "127.0.0.2"
BARRED = "127.0.0.3"


def curl(*args):
    """Runs curl; returns (status line, headers text, body)."""
    done = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30",
                           "--include", "--noproxy", ""] + list(args),
                          capture_output=True, timeout=60)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    # curl shows a "100 Continue" or "407" head before the last one when it retries.
    while body.startswith(b"HTTP/") and b"\r\n\r\n" in body:
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    return lines[0], "\r\n".join(lines[1:]), body.decode(errors="replace")


class HTTPServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        # The log file's name gets the rotation's day: read whatever the folder holds.
        cls.log_folder = os.path.join(server.root, "logs")
        os.makedirs(cls.log_folder)
        server.prepare(services=["http"], host=HOST, extra_args=[
            "--http", "OutgoingFirewall=127.0.0.1 = %s" % ALLOWED,
            "--user", "carol=pw:0x800",
            "--user", "dave=:0x800",
            "--user", "erin=pw:0",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + os.path.join(cls.log_folder, "http.txt"),
            "--set", "RASEntry=Provider",
            "--dialup-entry", "Provider=dan:dial-pw",
        ])
        os.makedirs(server.run, mode=0o700, exist_ok=True)
        with open(os.path.join(server.run, "simulated-line"), "w") as f:
            f.write("entry Provider\ndelay 100\n")
        server.start(VORLIX_DIALUP="simulated").wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def get(self, method, path, body=None, headers=None):
        """One request with http.client; (status, reason, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, reply.reason, reply.read().decode(errors="replace")
        finally:
            connection.close()

    def log(self):
        return read_logs(self.log_folder)

    def wait_for_log(self, text, timeout=30):
        return wait_for_log(self.log_folder, text, timeout)

    def test_with_the_web_server_off_only_the_administrator_and_sys_answer(self):
        status, _, body = curl(self.base + "/")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        # The administrator's menu, in a guest session.
        self.assertIn("auth=", body)
        self.assertEqual(self.get("GET", "/index.html")[:2], (200, "OK"))
        self.assertIn("WWW Server not enabled", self.get("GET", "/index.html")[2])
        # /sys/ reaches the local web server: the system folder's image, a missing file.
        status, reason, body = self.get("GET", "/sys/img/mg.gif")
        self.assertEqual((status, reason), (200, "OK"))
        self.assertTrue(body.startswith("GIF89a"))
        status, reason, body = self.get("GET", "/sys/img/none.gif")
        self.assertEqual((status, reason), (404, "Object Not Found"))
        self.assertIn('File "/sys/img/none.gif" could not be found', body)

    def test_the_proxy_needs_a_user_with_the_proxy_right(self):
        proxy = ["--proxy", self.base]
        url = "http://%s:9/page" % ALLOWED
        status, head, body = curl(*proxy, url)
        self.assertEqual(status, "HTTP/1.0 407 Require Proxy Authorisation")
        self.assertIn('Proxy-Authenticate: basic realm="%s"' % HOST, head)
        self.assertIn("Not Authorised to use Proxy", body)
        # carol holds the right: the request passes the gate and meets the proxy itself, which
        # asks to dial while offline and finds nobody listening once online (the marker's test
        # dials).
        passed = r"^HTTP/1.0 (300 Conditional Connection|500 Winsock Error)$"
        status, _, body = curl(*proxy, "--proxy-user", "carol:pw", url)
        self.assertRegex(status, passed)
        for user in ("carol:wrong", "dave:", "dave:anything", "erin:pw"):
            with self.subTest(user=user):
                status, _, _ = curl(*proxy, "--proxy-user", user, url)
                self.assertEqual(status, "HTTP/1.0 407 Require Proxy Authorisation")
        # urllib answers the 407 with the credentials of the realm it names.
        passwords = urllib.request.HTTPPasswordMgr()
        passwords.add_password(HOST, self.base, "carol", "pw")
        opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({"http": self.base}),
            urllib.request.ProxyBasicAuthHandler(passwords))
        with self.assertRaises(urllib.error.HTTPError) as caught:
            opener.open(url, timeout=30)
        self.assertIn(caught.exception.code, (300, 500))
        caught.exception.close()

    def test_a_barred_host_is_refused(self):
        status, _, body = curl("--proxy", self.base, "--proxy-user", "carol:pw",
                               "http://%s/secret" % BARRED)
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertIn("Access to Host Barred", body)
        self.assertIn("<EM>%s</EM> is not permitted" % BARRED, body)

    def test_the_marker_dials_once_and_is_cut_from_the_request(self):
        status, _, body = self.get("GET", "/sys/dial.html?VLXFORCEDIALUP=TRUE")
        self.assertEqual(status, 404)
        self.assertIn('"/sys/dial.html"', body)
        self.assertTrue(self.wait_for_log("127.0.0.1 : GET /sys/dial.html HTTP/1.1"), self.log())
        self.assertTrue(self.wait_for_log("Connection successful"), self.log())
        # Online now: the marker asks again, but nothing is dialled.
        self.get("GET", "/sys/again.html?a=1&VLXFORCEDIALUP=TRUE")
        self.assertTrue(self.wait_for_log("127.0.0.1 : GET /sys/again.html?a=1 HTTP/1.1"))
        log = self.log()
        self.assertEqual(log.count("Initiated by 127.0.0.1 (HTTP Server)"), 1, log)
        self.assertEqual(log.count("Connecting to Provider"), 1, log)
        self.assertNotIn("VLXFORCEDIALUP", log)

    def test_delete_gets_no_reply(self):
        with self.assertRaises(http.client.RemoteDisconnected):
            self.get("DELETE", "/sys/file.txt")

    def test_a_form_of_two_megabytes_is_refused(self):
        form = b"a=" + b"x" * (2 * 1024 * 1024)
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        status, reason, body = self.get("POST", "/$login", form, headers)
        self.assertEqual((status, reason), (413, "Request Entity Too Large"))
        self.assertIn("Request Entity Too Large", body)
        path = os.path.join(self.server.root, "form.txt")
        with open(path, "wb") as f:
            f.write(form)
        status, _, _ = curl("--data-binary", "@" + path, "--header",
                            "Content-Type: application/x-www-form-urlencoded",
                            self.base + "/$login")
        self.assertEqual(status, "HTTP/1.0 413 Request Entity Too Large")
        # A small form is read and answered.
        status, _, body = self.get("POST", "/$login", b"user=carol&password=pw", headers)
        self.assertEqual(status, 200)
        self.assertTrue(self.wait_for_log("127.0.0.1 : POST /$login HTTP/1.1"))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


@unittest.skipUnless(shutil.which("slowhttptest"), "slowhttptest is not installed")
class SlowClientsTest(unittest.TestCase):
    """Slow clients hold a session each until the idle time-out; the rest are served."""

    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["http"], host=HOST, extra_args=[
            "--http", "ConnectionLimit=400", "--http", "IdleTimeout=4"])
        self.server.start().wait_ready()
        self.port = self.server.port("http")

    def probe(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", "/index.html")
            return connection.getresponse().status
        finally:
            connection.close()

    def attack(self, mode):
        pid = self.server.process.pid
        self.assertEqual(self.probe(), 200)
        baseline = thread_count(pid)
        attack = subprocess.Popen(
            ["slowhttptest", mode, "-c", "150", "-r", "100", "-i", "1", "-x", "8", "-l", "8",
             "-p", "3", "-s", "65536", "-u", "http://127.0.0.1:%d/" % self.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Other clients are served while the attack holds its sessions.
            deadline = time.monotonic() + 6
            served = 0
            most = baseline
            while time.monotonic() < deadline:
                self.assertEqual(self.probe(), 200)
                served += 1
                most = max(most, thread_count(pid))
                time.sleep(0.2)
            self.assertGreater(served, 5)
            self.assertGreater(most, baseline + 50)
        finally:
            try:
                attack.wait(timeout=60)
            except subprocess.TimeoutExpired:
                attack.kill()
                attack.wait()
        # Every slow session ends at its time-out: the threads go back to what they were.
        deadline = time.monotonic() + 60
        while thread_count(pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(thread_count(pid), baseline)
        self.assertEqual(self.probe(), 200)

    def test_slow_headers(self):
        self.attack("-H")
        self.server.stop_in_order()

    def test_slow_bodies(self):
        self.attack("-B")
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
