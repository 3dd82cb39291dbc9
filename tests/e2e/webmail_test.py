"""The web administrator's menu and mail reader on the real server: 45 messages sent with
smtplib into one mailbox, then read with urllib and http.client and checked with html.parser:
the menu and the directory for the guest, an ordinary user and the administrator; the message
list's pages, sort links and icons; a long message cut at 5,001 lines; subjects shown as text;
deleting, forwarding and releasing ticked entries (checked over POP3); another user refused
without a change; every link's checksum; curl's status and "Pragma: no-cache"."""

import html
import html.parser
import os
import poplib
import re
import smtplib
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, http_request  # noqa: E402
import webadmin_test as admin  # noqa: E402  (its link checksum and "X." form)

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
BOX_PASSWORD = "Box-Pw0"
OTHER_PASSWORD = "Other-Pw0"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
PLAIN = 40
LONG_LINES = 6000


class Rows(html.parser.HTMLParser):
    """The table rows of a page: each row's links, images, inputs and cell texts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []
        self.links = []
        self.images = []
        self._row = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "tr":
            self._row = {"links": [], "images": [], "inputs": [], "cells": []}
            self.rows.append(self._row)
        elif tag == "td" and self._row is not None:
            self._cell = []
            self._row["cells"].append(self._cell)
        elif tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
            if self._row is not None:
                self._row["links"].append(attrs["href"])
        elif tag == "img":
            self.images.append(attrs.get("src", ""))
            if self._row is not None:
                self._row["images"].append(attrs.get("src", ""))
        elif tag == "input" and self._row is not None:
            self._row["inputs"].append((attrs.get("name"), attrs.get("value")))

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def parse(body):
    parser = Rows()
    parser.feed(body)
    return parser


def message_rows(body):
    """The message rows of a list page: [(row number, entry value, icon, from, subject)]."""
    found = []
    for row in parse(body).rows:
        boxes = [(n, v) for n, v in row["inputs"] if n and re.fullmatch(r"P\d+", n)]
        if not boxes:
            continue
        cells = ["".join(c).strip() for c in row["cells"]]
        icon = os.path.basename(row["images"][0]) if row["images"] else ""
        found.append((int(boxes[0][0][1:]), boxes[0][1], icon, cells[1], cells[3]))
    return found


def verify_checksum(url):
    """The link's "cs" is the server's checksum of what it carries."""
    query = urllib.parse.urlsplit(url).query.replace("&amp;", "&")
    raw = dict(pair.split("=", 1) for pair in query.split("&") if "=" in pair)
    path = urllib.parse.urlsplit(url).path
    name = path[path.rfind("/") + 1:]
    text = name + raw.get("slot", "") + raw.get("user", "") + raw.get("auth", "")
    return raw.get("cs") == admin.checksum(text)


class WebMailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        server.prepare(services=["smtp", "pop3", "http"], host=HOST,
                       mailboxes={"box": BOX_PASSWORD, "other": OTHER_PASSWORD},
                       admin_password=ADMIN_PASSWORD,
                       extra_args=["--user", "erin=Erin-Pw:0", "--user", "carol=Carol-Pw:0",
                                   "--owner", "box=erin", "--owner", "other=carol"])
        server.start().wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port
        cls.seed()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    @classmethod
    def send(cls, subject, extra="", body="Hello.\r\n", to="box@" + HOST):
        data = ("From: Sender <sender@remote.example>\r\nTo: %s\r\nSubject: %s\r\n%s\r\n%s"
                % (to, subject, extra, body))
        with smtplib.SMTP("127.0.0.1", cls.server.port("smtp"), timeout=120) as client:
            client.sendmail("sender@remote.example", [to], data.encode())

    @classmethod
    def pop3_count(cls, mailbox, password):
        client = poplib.POP3("127.0.0.1", cls.server.port("pop3"), timeout=60)
        try:
            client.user(mailbox)
            client.pass_(password)
            return client.stat()[0]
        finally:
            client.quit()

    @classmethod
    def wait_count(cls, mailbox, password, count, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if cls.pop3_count(mailbox, password) == count:
                return True
            time.sleep(0.1)
        return False

    @classmethod
    def seed(cls):
        for n in range(PLAIN):
            cls.send("Message %02d" % n)
        cls.send("Delivery report", "X-Ostrel-MessageClass: 1; Delivery report\r\n")
        cls.send("Urgent report", "X-Ostrel-MessageClass: 1; Delivery report\r\n"
                 "X-Priority: 1 (High)\r\n")
        cls.send("<script>alert(1)</script> & more")
        cls.send("Long message", body="".join("line %d\r\n" % n for n in range(LONG_LINES)))
        cls.send("Held for the list", "X-Moderate-For: other@%s\r\n" % HOST)
        assert cls.wait_count("box", BOX_PASSWORD, PLAIN + 5), "the mail did not arrive"

    # ---- helpers -------------------------------------------------------------------------

    def request(self, method, path, fields=None):
        return http_request(self.port, method, path, fields)

    def login(self, user, password):
        status, _, body = self.request("POST", "/$/menu", {"user": user, "password": password})
        self.assertEqual(status, 200)
        found = KEY.search(html.unescape(body))
        self.assertIsNotNone(found, body)
        return found.group(1)

    def page(self, name, key, slot="", **params):
        url = admin.link(name, key, slot)
        for name, value in params.items():
            url += "&%s=%s" % (name, urllib.parse.quote(str(value), safe=""))
        status, headers, body = self.request("GET", url)
        self.assertEqual(status, 200)
        return body

    def all_rows(self, key):
        rows = []
        for page in range(3):
            rows += message_rows(self.page("viewmailbox", key, "box", page=page))
        return rows

    def entry_of(self, key, subject):
        for _, value, _, _, shown in self.all_rows(key):
            if shown == subject:
                return value
        self.fail("no entry %r" % subject)

    # ---- tests ---------------------------------------------------------------------------

    def test_a_menu_and_directory_by_user(self):
        with urllib.request.urlopen(self.base + "/$", timeout=60) as reply:
            guest_menu = reply.read().decode()
        guest = KEY.search(html.unescape(guest_menu)).group(1)
        self.assertIn("<TITLE>Web Administrator Menu</TITLE>", guest_menu)
        self.assertIn("Vorlix! Web Administrator Main Menu", guest_menu)
        self.assertIn("You need to log in before accessing any of your mailboxes", guest_menu)
        self.assertNotIn("System Administration", guest_menu)
        for caption in ("Directory", "Read News", "Web Sites"):
            self.assertIn(">%s</A>" % caption, guest_menu)
        admin_key = self.login("admin", ADMIN_PASSWORD)
        menu = self.page("menu", admin_key)
        self.assertIn("System Administration", menu)
        self.assertIn("Logoff the system, or login as another user.", menu)

        directory = self.page("readmail", guest)
        self.assertIn("Local Directory", directory)
        self.assertIn("Mailing List Subscriptions", directory)
        self.assertNotIn("Configure your Preferences", directory)
        self.assertNotIn("slot=box", directory)
        # The guest owns nothing: its empty "Your Mail Slots" section is pruned.
        self.assertNotIn("Your Mail Slots", directory)
        self.assertIn("Mail Slots", directory)
        erin = self.login("erin", "Erin-Pw")
        directory = self.page("readmail", erin)
        self.assertIn("Your Mail Slots", directory)
        self.assertIn("Configure your Preferences", directory)
        self.assertIn('HREF="mailto:box@%s"' % HOST, directory)
        self.assertIn("Write to ", directory)
        self.assertIn("/sys/img/read.gif", directory)
        parsed = parse(directory)
        self.assertTrue(any("/$/mailbox?slot=box" in html.unescape(link)
                            for link in parsed.links))
        # erin sees none of carol's private mailbox.
        self.assertNotIn("other", directory)
        admin_directory = self.page("readmail", admin_key)
        self.assertNotIn("Your Mail Slots", admin_directory)
        self.assertIn("slot=other", admin_directory)
        tree = self.page("slotproperties", admin_key)
        self.assertIn("<TITLE>Select Mailslot</TITLE>", tree)
        self.assertIn("/$/configmailbox?slot=box", html.unescape(tree))
        for body in (menu, directory, admin_directory, tree):
            for link in parse(body).links:
                link = html.unescape(link)
                if link.startswith("/$/") and "cs=" in link:
                    self.assertTrue(verify_checksum(link), link)

    def test_b_paging_sorting_and_icons(self):
        erin = self.login("erin", "Erin-Pw")
        first = self.page("viewmailbox", erin, "box", page=0)
        rows = message_rows(first)
        self.assertEqual([r[0] for r in rows], list(range(20)))
        images = parse(first).images
        self.assertIn("/sys/img/pgn.gif", images)
        self.assertIn("/sys/img/pge.gif", images)
        self.assertNotIn("/sys/img/pgs.gif", images)
        last_page = self.page("viewmailbox", erin, "box", page=2)
        self.assertEqual([r[0] for r in message_rows(last_page)], list(range(40, 45)))
        parsed = parse(last_page)
        self.assertIn("/sys/img/pgs.gif", parsed.images)
        self.assertIn("/sys/img/pgp.gif", parsed.images)
        self.assertNotIn("/sys/img/pgn.gif", parsed.images)
        last_links = [html.unescape(link) for link in parse(first).links
                      if "page=2" in html.unescape(link)]
        self.assertTrue(last_links)
        beyond = message_rows(self.page("viewmailbox", erin, "box", page=9))
        self.assertEqual([r[0] for r in beyond], [44])
        for link in parsed.links:
            link = html.unescape(link)
            if link.startswith("/$/"):
                self.assertTrue(verify_checksum(link), link)

        # Sorting: by subject ascending with its "colup" image; its link sorts descending.
        by_subject = self.page("viewmailbox", erin, "box", sorting="subject.a", page=0)
        subjects = [r[4] for r in message_rows(by_subject)]
        self.assertEqual(subjects, sorted(subjects, key=str.lower))
        self.assertIn("/sys/img/colup.gif", parse(by_subject).images)
        self.assertTrue(any("sorting=subject.d" in html.unescape(link)
                            for link in parse(by_subject).links))
        down = self.page("viewmailbox", erin, "box", sorting="subject.d", page=0)
        self.assertIn("/sys/img/coldown.gif", parse(down).images)
        self.assertEqual([r[4] for r in message_rows(down)][0], "Urgent report")

        icons = {r[4]: r[2] for r in self.all_rows(erin)}
        self.assertEqual(icons["Urgent report"], "msgi.gif")
        self.assertEqual(icons["Delivery report"], "dr.gif")
        self.assertEqual(icons["Message 00"], "msg.gif")
        self.assertIn("<script>alert(1)</script> & more", icons)
        for page in range(3):
            body = self.page("viewmailbox", erin, "box", page=page)
            self.assertNotIn("<script", body.lower())

    def test_c_message_view(self):
        erin = self.login("erin", "Erin-Pw")
        long_entry = self.entry_of(erin, "Long message")
        body = self.page("viewmessage", erin, "box", fn=long_entry)
        self.assertIn("<TITLE>Long message</TITLE>", body)
        self.assertIn("From: Sender", body)
        text = body.split("<PLAINTEXT>", 1)[1]
        lines = text.split("\r\n")[:-1]
        self.assertEqual(len(lines), 5001)
        self.assertIn("line 4999", lines)
        self.assertNotIn("line 5001", lines)
        self.assertIn("/sys/img/yeshead.gif", body)
        with_header = self.page("viewmessage", erin, "box", fn=long_entry, header=1)
        self.assertIn("/sys/img/nohead.gif", with_header)
        self.assertIn("\r\nSubject: Long message\r\n", with_header.split("<PLAINTEXT>", 1)[1])

        script_entry = self.entry_of(erin, "<script>alert(1)</script> & more")
        body = self.page("viewmessage", erin, "box", fn=script_entry)
        head = body.split("<PLAINTEXT>", 1)[0]
        self.assertIn("<TITLE>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</TITLE>", head)
        self.assertNotIn("<script", head.lower())
        self.assertNotIn("/sys/img/mod.gif", head)
        held = self.entry_of(erin, "Held for the list")
        self.assertIn("/sys/img/mod.gif", self.page("viewmessage", erin, "box", fn=held))
        self.assertEqual(self.page("viewmessage", erin, "box", fn="X.nosuch"), "<HTML></HTML>")
        # The frameset: two frames and the list in its NOFRAMES part.
        frames = self.page("mailbox", erin, "box")
        self.assertIn("<TITLE>Mailbox box</TITLE>", frames)
        self.assertIn('<FRAMESET ROWS="50%,50%">', frames)
        self.assertIn("NAME=list", frames)
        self.assertIn("NAME=sub", frames)
        self.assertIn("NAME=P0", frames)
        for name in ("", "nosuch"):
            body = self.page("viewmailbox", erin, name)
            self.assertIn("No Mailbox Specified" if not name else "Not Found", body)

    def test_d_rights_delete_forward_and_moderate(self):
        erin = self.login("erin", "Erin-Pw")
        carol = self.login("carol", "Carol-Pw")
        rows = message_rows(self.page("viewmailbox", erin, "box", page=1))
        ticked = [rows[0], rows[2]]
        before = self.pop3_count("box", BOX_PASSWORD)
        # Another user: refused, nothing deleted.
        status, _, body = self.request(
            "POST", admin.link("viewmailbox", carol, "box") + "&page=1",
            {"command": "Delete", "P%d" % ticked[0][0]: ticked[0][1]})
        self.assertIn("Application not verified", body)
        body = self.page("viewmessage", carol, "box", fn=ticked[0][1])
        self.assertIn("Application not verified", body)
        self.assertEqual(self.pop3_count("box", BOX_PASSWORD), before)

        status, _, body = self.request(
            "POST", admin.link("viewmailbox", erin, "box") + "&page=1",
            {"command": "Delete", "param": "",
             "P%d" % ticked[0][0]: ticked[0][1], "P%d" % ticked[1][0]: ticked[1][1]})
        self.assertEqual(status, 200)
        self.assertEqual(self.pop3_count("box", BOX_PASSWORD), before - 2)
        left = {r[1] for r in self.all_rows(erin)}
        self.assertNotIn(ticked[0][1], left)
        self.assertNotIn(ticked[1][1], left)
        # Again: the entries are gone, which is no error.
        status, _, body = self.request(
            "POST", admin.link("viewmailbox", erin, "box") + "&page=1",
            {"command": "Delete", "P%d" % ticked[0][0]: ticked[0][1]})
        self.assertEqual(status, 200)
        self.assertEqual(self.pop3_count("box", BOX_PASSWORD), before - 2)

        # Forward a ticked row to a typed local address.
        other_before = self.pop3_count("other", OTHER_PASSWORD)
        row = message_rows(self.page("viewmailbox", erin, "box", page=0))[0]
        self.request("POST", admin.link("viewmailbox", erin, "box") + "&page=0",
                     {"command": "Forward", "param": "other@" + HOST, "P0": row[1]})
        self.assertTrue(self.wait_count("other", OTHER_PASSWORD, other_before + 1))
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        try:
            client.user("other")
            client.pass_(OTHER_PASSWORD)
            text = b"\n".join(client.retr(other_before + 1)[1]).decode()
        finally:
            client.quit()
        self.assertIn("Resent-From:", text)
        self.assertEqual(self.pop3_count("box", BOX_PASSWORD), before - 2)

        # Release the held copy: it goes to its X-Moderate-For address and leaves the box.
        held = self.entry_of(erin, "Held for the list")
        self.page("mailbox", erin, "box", command="moderate", param=held)
        self.assertTrue(self.wait_count("other", OTHER_PASSWORD, other_before + 2))
        self.assertTrue(self.wait_count("box", BOX_PASSWORD, before - 3))

    def test_e_curl_status_and_no_cache(self):
        erin = self.login("erin", "Erin-Pw")
        for page in ("menu", "readmail", "mailbox", "viewmailbox", "slotproperties"):
            done = subprocess.run(
                ["curl", "--silent", "--include", "--max-time", "30",
                 self.base + admin.link(page, erin, "box")],
                capture_output=True, timeout=60)
            head = done.stdout.decode(errors="replace").split("\r\n\r\n", 1)[0]
            self.assertTrue(head.startswith("HTTP/1.0 200"), head)
            self.assertIn("Pragma: no-cache", head)


if __name__ == "__main__":
    unittest.main()
