"""The web administrator's router on the real server, asked by urllib, http.client and curl:
"/$" opens a guest session whose links carry its key; logins (a password holding "&", "+" and
a blank among them) give one session key per user, a wrong one shows the login page again and
is logged without the password, and ten wrong ones from one address refuse the right one too. A
setting is changed only by a POST with a valid link from a session whose user may change it:
a tampered link, a GET, an unknown page or an ordinary user's post changes nothing (the
mailbox password each tries to set is checked over POP3). An address sent as "auth" is an
unknown key, and every answer carries "Referrer-Policy: no-referrer"."""

import html
import os
import poplib
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, http_request, read_logs, wait_for_log  # noqa: E402

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
AMP_PASSWORD = "fish & chips+1 =2"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")


def checksum(text):
    """The server's link checksum of a text (upper-cased first)."""
    h = 0x2F6B1D3B
    for c in text.upper().encode():
        h = ((h << 5) | (h >> 27)) & 0xFFFFFFFF
        h ^= c
        h = (h * 0x9E3779B1) & 0xFFFFFFFF
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & 0xFFFFFFFF
    h ^= h >> 13
    return "%08X" % (h & 0x7FFFFFFF)


def link(page, key, slot=""):
    """A link to the page as the server's pages make them, with its checksum."""
    query = "auth=%s" % key
    if slot:
        query = "slot=%s&%s" % (slot, query)
    return "/$/%s?%s&cs=%s&cx=7F" % (page, query, checksum(page + slot + key))


def x_name(text):
    """The "X." form of a field name."""
    if all(c.isalnum() or c == "." for c in text):
        return text
    return "X." + "".join(c if c.isalnum() else ".%02X" % ord(c) for c in text)


class WebAdministratorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        cls.log_folder = os.path.join(server.root, "logs")
        os.makedirs(cls.log_folder)
        server.prepare(services=["http", "pop3"], host=HOST, admin_password=ADMIN_PASSWORD,
                       extra_args=[
                           "--user", "carol=Carol-Pw:0x40",
                           "--user", "amp=%s:0" % AMP_PASSWORD,
                           "--user", "dave=:0",
                           "--user", "erin=Erin-Pw:0",
                           "--property", "sys/addmailbox=box",
                           "--property", "sys/mailslots/box/password=Box-Pw0",
                           "--owner", "box=erin",
                           "--set", "LogToFile=1",
                           "--set", "LogFilename=" + os.path.join(cls.log_folder, "web.txt"),
                       ])
        server.start().wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port
        cls.box_password = "Box-Pw0"

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- helpers -------------------------------------------------------------------------

    def request(self, method, path, fields=None, headers=None):
        """One request; (status, headers, body). Fields go urlencoded in the body of a POST."""
        return http_request(self.port, method, path, fields, headers)

    def login(self, user, password):
        """The session key of a login through the login form; None when refused."""
        status, _, body = self.request("POST", "/$/menu", {"user": user, "password": password})
        self.assertEqual(status, 200)
        if "Log In" in body:
            return None
        found = KEY.search(html.unescape(body))
        self.assertIsNotNone(found, body)
        return found.group(1)

    def log(self):
        return read_logs(self.log_folder)

    def wait_for_log(self, text, timeout=30):
        return wait_for_log(self.log_folder, text, timeout)

    def pop3_accepts(self, password):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        try:
            client.user("box")
            client.pass_(password)
            client.quit()
            return True
        except poplib.error_proto:
            client.close()
            return False

    def set_box_password(self, new):
        """Makes the administrator set the box's password through a valid form post."""
        key = self.login("admin", ADMIN_PASSWORD)
        self.assertIsNotNone(key)
        status, _, body = self.request("POST", link("configmailbox", key, "box"),
                                       {x_name("sys/mailslots/box/password"): new})
        self.assertEqual(status, 200)
        self.box_password = new

    # ---- tests ---------------------------------------------------------------------------

    def test_a_guest_session_whose_links_carry_its_key(self):
        with urllib.request.urlopen(self.base + "/$", timeout=60) as reply:
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.headers["Referrer-Policy"], "no-referrer")
            body = html.unescape(reply.read().decode())
        keys = KEY.findall(body)
        self.assertTrue(keys, body)
        self.assertEqual(len(set(keys)), 1)
        # The guests share the guest's one session; curl's "/" (web server off) gets it too.
        done = subprocess.run(["curl", "--silent", "--max-time", "30", self.base + "/"],
                              capture_output=True, timeout=60)
        self.assertIn(keys[0], html.unescape(done.stdout.decode()))

    def test_logins(self):
        carol = self.login("carol", "Carol-Pw")
        self.assertIsNotNone(carol)
        self.assertEqual(self.login("CAROL", "Carol-Pw"), carol)
        amp = self.login("amp", AMP_PASSWORD)
        self.assertIsNotNone(amp)
        self.assertNotEqual(amp, carol)
        # Refused: a wrong password, a user whose stored password is empty, a wrong case.
        for user, password in (("carol", "Wrong-Pw-77"), ("dave", ""), ("carol", "carol-pw")):
            with self.subTest(user=user, password=password):
                status, headers, body = self.request("POST", "/$/menu",
                                                     {"user": user, "password": password})
                self.assertEqual(status, 200)
                self.assertEqual(headers["Referrer-Policy"], "no-referrer")
                self.assertIn("not found to be valid", body)
                self.assertIn('NAME=user SIZE=40 MAXLENGTH=256 VALUE="%s"' % user, body)
        self.assertTrue(self.wait_for_log('Failed web administrator login as "carol" from '
                                          '127.0.0.1'))
        self.assertNotIn("Wrong-Pw-77", self.log())
        # The session's key works; an address as "auth" is an unknown key.
        status, _, body = self.request("GET", "/$/menu?auth=" + carol)
        self.assertIn(carol, body)
        self.assertNotIn("Log In", body)
        status, _, body = self.request("GET", "/$/menu?auth=127.0.0.1")
        self.assertIn("Please enter your user name and password below.", body)
        self.assertNotIn("auth=127.0.0.1", body)

    def test_settings_change_only_after_every_check(self):
        self.set_box_password("Box-Pw1")
        self.assertTrue(self.pop3_accepts("Box-Pw1"))
        admin = self.login("admin", ADMIN_PASSWORD)
        carol = self.login("carol", "Carol-Pw")
        field = x_name("sys/mailslots/box/password")
        # Each of these is refused and changes nothing.
        tampered = link("configmailbox", admin, "box").replace("slot=box", "slot=bo%78")
        status, _, body = self.request("POST", tampered, {field: "Changed-1"})
        self.assertIn("Application not verified", body)
        status, _, body = self.request(
            "GET", link("configmailbox", admin, "box") + "&" + field + "=Changed-2")
        self.assertEqual(status, 200)
        status, _, body = self.request("POST", link("nosuchpage", admin), {field: "Changed-3"})
        self.assertIn("Application not found", body)
        self.assertIn("<EM>/nosuchpage</EM>", body)
        # An ordinary user (with the description right) posting another owner's slot, or an
        # administrator's preference.
        status, _, body = self.request("POST", link("configmailbox", carol, "box"),
                                       {field: "Changed-4",
                                        x_name("sys/users/admin/prefs/readmailrows"): "7"})
        self.assertEqual(status, 200)
        # A key that is not a session's.
        self.request("POST", link("configmailbox", "0" * 32, "box"), {field: "Changed-5"})
        for password in ("Changed-1", "Changed-2", "Changed-4"):
            self.assertFalse(self.pop3_accepts(password), password)
        self.assertTrue(self.pop3_accepts("Box-Pw1"))

    def test_dialling_page_and_disabled_paths(self):
        status, headers, body = self.request(
            "GET", "/$/causedialup?url=" + urllib.parse.quote("http://www.example.com/a?b=1"))
        self.assertEqual(status, 200)
        self.assertEqual(headers["Referrer-Policy"], "no-referrer")
        self.assertIn("<TITLE>Dialling...</TITLE>", body)
        self.assertIn('<A HREF="http://www.example.com/a?b=1">', body)
        status, _, body = self.request("GET", "/$/causedialup?url=javascript:alert(1)")
        self.assertNotIn("<A HREF", body)
        status, _, body = self.request("GET", "/$/login")
        self.assertIn("<TITLE>Login</TITLE>", body)
        self.assertIn("<B>20</B> minutes.", body)

    def test_z_guessing_blocks_the_address(self):
        """Ten wrong passwords from one address (sent at once) refuse the right one from there
        (the service admits loopback's own address only, so this runs last)."""
        errors = []

        def guess(n):
            try:
                self.assertIsNone(self.login("erin", "guess-%d" % n))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=guess, args=(n,)) for n in range(10)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        self.assertIsNone(self.login("erin", "Erin-Pw"))
        self.assertTrue(self.wait_for_log("Too many failed logins from 127.0.0.1"))
        self.assertTrue(self.wait_for_log('Web administrator login as "erin" from 127.0.0.1 '
                                          'refused unchecked'))
        self.assertNotIn("guess-", self.log())

if __name__ == "__main__":
    unittest.main()
