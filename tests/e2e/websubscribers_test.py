"""A mailing list's subscriber pages on the real server: 120 members prepared with
vorlix-testdb --mailslot-ini, read with urllib and html.parser: pages of 50, 50 and 20 rows,
sorting by join date both ways through the column header, three ticked members removed at
once, a member's name, flags and password edited (read back with vorlix-getprop), the guest
template without "Recipient" and "Public Listing", another user refused without a change, and
curl for the three pages."""

import html
import os
import re
import subprocess
import sys
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402
import webadmin_test as admin  # noqa: E402
from webslots_test import browser_pairs, get_properties, parse  # noqa: E402

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
COUNT = 120
USERS = {"erin": "Erin-Pw", "carol": "Carol-Pw"}


def address(n):
    return "m%03d@example.com" % n


def member_path(member, name, slot="club"):
    return "sys/mailslots/%s/subscribers/%s/%s" % (slot, member, name)


class SubscriberPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        ini = os.path.join(server.root, "club.ini")
        lines = ["[club]", "Name=club", "ObjectType=6", "MLName=The Club",
                 "Aliases=%d" % COUNT]
        for n in range(COUNT):
            name = "Ann <b>Bold</b>" if n == 7 else "Member %03d" % n
            # Joined on consecutive days: join order is member order.
            joined = "%02d/%02d/2020 10:00:00" % (1 + n % 28, 1 + n // 28)
            lines.append("Aliases%d=%s|%s|%s|%s|%s|0|0|RS||Details %d|pw%03d"
                         % (n, name, address(n), address(n), joined, joined, n, n))
        with open(ini, "w") as f:
            f.write("\r\n".join(lines) + "\r\n")
        args = ["--mailslot-ini", ini, "--owner", "club=erin"]
        for name, password in USERS.items():
            args += ["--user", "%s=%s:0" % (name, password)]
        server.prepare(services=["http"], host=HOST, admin_password=ADMIN_PASSWORD,
                       extra_args=args)
        server.start().wait_ready()
        cls.base = "http://127.0.0.1:%d" % server.port("http")
        cls.keys = {}

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def key(self, user):
        if user not in self.keys:
            password = ADMIN_PASSWORD if user == "admin" else USERS[user]
            body = self.fetch("/$/menu", [("user", user), ("password", password)])
            self.keys[user] = KEY.search(html.unescape(body)).group(1)
        return self.keys[user]

    def fetch(self, url, pairs=None):
        data = urllib.parse.urlencode(pairs).encode() if pairs is not None else None
        with urllib.request.urlopen(self.base + url, data=data, timeout=60) as reply:
            self.assertEqual(reply.status, 200)
            return reply.read().decode()

    def page(self, name, user, slot="club", **params):
        url = admin.link(name, self.key(user), slot)
        for param, value in params.items():
            url += "&%s=%s" % (param, urllib.parse.quote(str(value), safe=""))
        return self.fetch(url)

    def rows(self, body):
        """The member rows of a table page: (address, remove box value)."""
        found = []
        remove = admin.x_name("sys/mailslots/club/removesubscriber")
        for control in parse(body).forms[0]["controls"]:
            if control["name"] == remove:
                found.append(control["value"])
        return found

    def test_a_pages_and_sorting(self):
        pages = [self.rows(self.page("listsubscribers", "erin", page=n)) for n in range(3)]
        self.assertEqual([len(p) for p in pages], [50, 50, 20])
        self.assertEqual(pages[0][0], admin.x_name(address(7)))  # "Ann ..." sorts first
        first = self.page("listsubscribers", "erin", page=0)
        last_links = [html.unescape(h) for h, _ in parse(first).links
                      if "page=2" in html.unescape(h)]
        self.assertTrue(last_links)
        self.assertIn("Ann &lt;b&gt;Bold&lt;/b&gt;", first)
        self.assertNotIn("<b>Bold", first)
        self.assertIn("<TITLE>Subscribers</TITLE>", first)
        self.assertIn("<I>club</I> &#151; The Club", first)
        # Newest first; the "Join Date" header then asks for "J.a", read as "j.a".
        newest = self.page("listsubscribers", "erin", sorting="j.d")
        self.assertEqual(self.rows(newest)[0], admin.x_name(address(COUNT - 1)))
        self.assertIn("/sys/img/coldown.gif", newest)
        join = [html.unescape(h) for h, text in parse(newest).links if text == "Join Date"]
        self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(join[0]).query)["sorting"],
                         ["J.a"])
        oldest = self.fetch(join[0])
        self.assertEqual(self.rows(oldest)[0], admin.x_name(address(0)))
        self.assertIn("/sys/img/colup.gif", oldest)
        by_email = self.page("listsubscribers", "erin", sorting="e.d")
        self.assertEqual(self.rows(by_email)[0], admin.x_name(address(COUNT - 1)))

    def test_b_edit_a_member(self):
        member = address(3)
        detail = self.page("subscriber", "erin", sub=admin.x_name(member))
        self.assertIn("<TITLE>Subscriber %s</TITLE>" % member, detail)
        form = parse(detail).forms[0]
        self.assertIn("/$/listsubscribers", html.unescape(form["action"]))
        password_boxes = [c for c in form["controls"] if c["kind"] == "password"]
        self.assertEqual([c["value"] for c in password_boxes], [""])
        self.assertNotIn("pw003", detail)
        pairs = browser_pairs(form, typed={member_path(member, "name"): "Renamed Three",
                                           member_path(member, "details"): "<i>new</i>"},
                              tick=[member_path(member, "sfdigest")],
                              untick=[member_path(member, "sfsender")])
        answer = self.fetch(html.unescape(form["action"]), pairs)
        self.assertIn("<TITLE>Subscribers</TITLE>", answer)
        values = get_properties(self.server, [member_path(member, n) for n in
                                              ("name", "details", "sfdigest", "sfsender",
                                               "sfrecipient", "password")])
        self.assertEqual(values, ["Renamed Three", "<i>new</i>", "1", "0", "1", "pw003"])
        # A typed password replaces it.
        detail = self.page("subscriber", "erin", sub=admin.x_name(member))
        form = parse(detail).forms[0]
        self.fetch(html.unescape(form["action"]),
                   browser_pairs(form, typed={member_path(member, "password"): "fresh-pw"}))
        self.assertEqual(get_properties(self.server, [member_path(member, "password")]),
                         ["fresh-pw"])
        # Changing the address keeps the other edits of the same post.
        detail = self.page("subscriber", "erin", sub=admin.x_name(member))
        form = parse(detail).forms[0]
        self.fetch(html.unescape(form["action"]),
                   browser_pairs(form, typed={member_path(member, "email"): "three@example.com",
                                              member_path(member, "name"): "Third"}))
        self.assertEqual(get_properties(self.server,
                                        [member_path("three@example.com", "name")]), ["Third"])

    def test_c_templates(self):
        guest = self.page("subscriber", "erin", sub=".guest")
        self.assertIn("Guest Subscriber Properties", guest)
        for caption in ("Recipient", "Public Listing"):
            self.assertNotIn(caption, guest)
        self.assertNotIn("Password:", guest)
        self.assertIn("Receive Binaries", guest)
        default = self.page("subscriber", "erin", sub=".default")
        self.assertIn("New Subscriber Properties", default)
        self.assertIn("Recipient", default)
        self.assertIn("Public Listing", default)
        form = parse(default).forms[0]
        self.fetch(html.unescape(form["action"]),
                   browser_pairs(form, tick=[member_path(".default", "sfdigest")]))
        self.assertEqual(get_properties(self.server, [member_path(".default", "sfdigest")]),
                         ["1"])
        self.assertIn("No subscriber selected", self.page("subscriber", "admin", "nosuch",
                                                          sub=".guest"))

    def test_d_remove_three_and_others_refused(self):
        victims = [address(n) for n in (10, 11, 12)]
        # Another user: refused, nothing removed.
        remove = admin.x_name("sys/mailslots/club/removesubscriber")
        body = self.fetch(admin.link("listsubscribers", self.key("carol"), "club"),
                          [(remove, admin.x_name(v)) for v in victims])
        self.assertIn("Application not verified", body)
        for name in ("framesubscribers", "subscriber"):
            self.assertIn("Application not verified", self.page(name, "carol"))
        self.assertEqual(get_properties(self.server, [member_path(v, "email") for v in victims]),
                         victims)
        page = self.page("listsubscribers", "erin")
        form = parse(page).forms[0]
        pairs = [p for p in browser_pairs(form, button="delete") if p[0] != remove]
        pairs += [(remove, admin.x_name(v)) for v in victims]
        after = self.fetch(html.unescape(form["action"]), pairs)
        self.assertEqual(get_properties(self.server, [member_path(v, "email") for v in victims]),
                         ["", "", ""])
        self.assertNotIn(admin.x_name(victims[0]), after)
        self.assertIn(admin.x_name(address(13)), after)

    def test_e_frames_and_curl(self):
        frames = self.page("framesubscribers", "erin")
        self.assertIn("<TITLE>Mailing List Subscribers</TITLE>", frames)
        self.assertIn('<FRAMESET COLS="80%,*">', frames)
        self.assertIn("NAME=list", frames)
        self.assertIn("NAME=sub", frames)
        erin = self.key("erin")
        for name in ("framesubscribers", "listsubscribers", "subscriber"):
            done = subprocess.run(["curl", "--silent", "--include", "--max-time", "30",
                                   self.base + admin.link(name, erin, "club")],
                                  capture_output=True, timeout=60)
            head = done.stdout.decode(errors="replace").split("\r\n\r\n", 1)[0]
            self.assertTrue(head.startswith("HTTP/1.0 200"), head)


if __name__ == "__main__":
    unittest.main()
