"""The web administrator's user, status, web-site, search and web-cache pages on the real server,
asked by http.client and curl, pages read with html.parser and their links followed.

Sites: a fixture site of 25 pages (Python's http.server on 127.0.0.2) crawled by a job of
vorlix-testdb's --crawler at start-up, beside a private job: "/crawlers" shows each user the
jobs it may see and the cache link only to the administrator; a search for a word on every
page gives pages of 10, 10 and 5 with Last pointing to page 2; one result says " was", two say
"s were"; "mail+server" and a typed "mail, server" search the two words; a title holding "<i>"
shows as text; "/cache" lists the fixture host and, under it, its pages.

Status and users: the simulated dial-up line (as http_test.py starts it): offline "/status"
offers "Go Online With..." (the configured entry selected) and "Schedule a Connection Now";
"goonline" with another entry dials it and the next page shows "Online" and only "Go Offline";
curl -N with a Firefox user agent gets live parts; a link (GET) or an ordinary user runs no
command. "/configuser" offers "Manage Mailslots" only to a user allowed to create mailslots;
a user's preferences post changes its own preferences only: five rows a page on the mailbox
list, frames side by side."""

import html
import html.parser
import os
import re
import smtplib
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, http_request  # noqa: E402

for _name in ("no_proxy", "NO_PROXY"):
    os.environ.pop(_name, None)

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"


def x_name(text):
    """The "X." form of a field name."""
    if all(c.isalnum() or c == "." for c in text):
        return text
    return "X." + "".join(c if c.isalnum() else ".%02X" % ord(c) for c in text)


class Page(html.parser.HTMLParser):
    """A page's links (href, text), forms (action, [(type, name, value, checked)]), selects and
    definition-list terms."""

    def __init__(self, body):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.forms = []
        self.selects = {}
        self.terms = []
        self._link = None
        self._term = None
        self._select = None
        self.feed(body)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and "href" in attrs:
            self._link = [attrs["href"], "", attrs.get("onmouseover") or ""]
            self.links.append(self._link)
        elif tag == "form":
            self.forms.append((attrs.get("action", ""), []))
        elif tag == "input" and self.forms:
            self.forms[-1][1].append((attrs.get("type"), attrs.get("name"), attrs.get("value"),
                                      "checked" in attrs))
        elif tag == "select":
            self._select = attrs.get("name")
            self.selects[self._select] = []
        elif tag == "option" and self._select is not None:
            self.selects[self._select].append((attrs.get("value"), "selected" in attrs))
        elif tag == "dt":
            self._term = []
            self.terms.append(self._term)

    def handle_endtag(self, tag):
        if tag == "a":
            self._link = None
        elif tag == "dt":
            self._term = None
        elif tag == "select":
            self._select = None

    def handle_data(self, data):
        if self._link is not None:
            self._link[1] += data
        if self._term is not None:
            self._term.append(data)

    def link(self, text):
        """The first link whose text (stripped) is text."""
        for href, shown, _ in self.links:
            if shown.strip() == text:
                return href
        return None

    def hinted(self, hint):
        """The first link whose status-bar hint is hint."""
        for href, _, over in self.links:
            if "'%s'" % hint in over:
                return href
        return None

    def term_texts(self):
        return ["".join(t).strip() for t in self.terms]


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
    """A link to a page as the server makes them: its checksum covers page, slot, user, key."""
    query = ("slot=%s&" % slot if slot else "") + "auth=" + key
    return "/$/%s?%s&cs=%s&cx=7F" % (page, query, checksum(page + slot + key))


class AdminClient:
    """Logins and requests against one server."""

    def __init__(self, port):
        self.port = port

    def request(self, method, path, fields=None, headers=None):
        return http_request(self.port, method, path, fields, headers)

    def login(self, user, password):
        status, _, body = self.request("POST", "/$/menu", {"user": user, "password": password})
        assert status == 200, status
        found = KEY.search(html.unescape(body))
        assert found and "Log In" not in body, body
        return found.group(1), body

    def follow(self, href, method="GET", fields=None, headers=None):
        """Requests a link as a page has it (entities undone)."""
        return self.request(method, html.unescape(href), fields, headers)

    def page_link(self, body, page):
        """The session's link to a page, taken from the body that offers it."""
        for href, _, _ in Page(body).links:
            if href.startswith("/$/%s?" % page):
                return href
        raise AssertionError("no link to %s in %s" % (page, body))


# ---- sites, search and cache ---------------------------------------------------------------

SPECIAL = {
    1: ("An <i>italic</i> title", "zebra unique"),
    2: ("Page 02", "zebra pair"),
    3: ("Page 03", "zebra pair"),
    4: ("Page 04", "zebra mail server"),
    5: ("Page 05", "zebra mail"),
    6: ("Page 06", "zebra server"),
    7: ("Page 07", "zebra server mail"),
}


def fixture_pages():
    pages = {}
    links = " ".join('<a href="p%02d.html">%d</a>' % (n, n) for n in range(1, 25))
    pages["/"] = "<html><head><title>Root</title></head><body>zebra %s</body></html>" % links
    for n in range(1, 25):
        title, words = SPECIAL.get(n, ("Page %02d" % n, "zebra"))
        pages["/p%02d.html" % n] = ("<html><head><title>%s</title></head><body>%s number%d"
                                    "</body></html>" % (title, words, n))
    return pages


class Origin:
    def __init__(self, address):
        import http.server
        pages = fixture_pages()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = pages.get(self.path)
                data = (body or "missing").encode()
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.port = free_port()
        self.base = "http://%s:%d" % (address, self.port)
        self.httpd = http.server.ThreadingHTTPServer((address, self.port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class SitesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = Origin("127.0.0.2")
        cls.server = VorlixServer()
        server = cls.server
        server.prepare(services=["http"], host=HOST, admin_password=ADMIN_PASSWORD, extra_args=[
            "--user", "erin=Erin-Pw:0",
            "--http", "CacheInPool=1",
            "--set", "NetworkOption=1",
            "--crawler", "site,RootURL=%s/,CrawlOptions=0x73,Description=Fixture <Site>"
            % cls.origin.base,
            "--crawler", "secret,RootURL=%s/,CrawlOptions=0x33,Description=Private Job,"
            "Visibility=0,UserOwner=0" % cls.origin.base,
        ])
        started = time.time() - 1
        server.start().wait_ready()
        cls.client = AdminClient(server.port("http"))
        index = os.path.join(server.database, "crawlers", "site.idx")
        deadline = time.monotonic() + 120
        while not (os.path.exists(index) and os.path.getmtime(index) >= started):
            if time.monotonic() > deadline:
                raise AssertionError("the crawl did not end")
            time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            cls.origin.close()

    def search_form(self, key_body):
        """The search page of the job "site" reached from "/crawlers": (page, form action)."""
        _, _, body = self.client.follow(self.client.page_link(key_body, "crawlers"))
        href = Page(body).link("Search")
        self.assertIsNotNone(href, body)
        _, _, page = self.client.follow(href)
        action = Page(page).forms[0][0]
        return page, action

    def search(self, action, expr):
        status, _, body = self.client.follow(action, "POST", {"expr": expr, "Search": "Search"})
        self.assertEqual(status, 200)
        return body

    def test_crawlers_page_per_user(self):
        _, menu = self.client.login("erin", "Erin-Pw")
        _, _, body = self.client.follow(self.client.page_link(menu, "crawlers"))
        self.assertIn("Fixture &lt;Site&gt;", body)
        self.assertNotIn("Private Job", body)
        self.assertNotIn("Examine the Web Cache", body)
        page = Page(body)
        self.assertEqual(page.link("Fixture <Site>"), self.origin.base + "/")
        _, admin_menu = self.client.login("admin", ADMIN_PASSWORD)
        _, _, body = self.client.follow(self.client.page_link(admin_menu, "crawlers"))
        self.assertIn("Private Job", body)
        self.assertIn("Examine the Web Cache", body)

    def test_search_pages_and_wording(self):
        _, menu = self.client.login("erin", "Erin-Pw")
        page, action = self.search_form(menu)
        self.assertIn("Enter a list of words to search for", page)
        self.assertIn('NAME=expr SIZE=30', page)

        body = self.search(action, "zebra")
        self.assertIn("<B>25</B> matching documents were found.", body)
        first = Page(body)
        numbers = [t.split(".")[0] for t in first.term_texts()]
        self.assertEqual(numbers, [str(n) for n in range(1, 11)])
        last = first.hinted("Go to Last Page")
        self.assertIsNotNone(last, body)
        self.assertIn("page=2", last)
        self.assertIsNone(first.hinted("Go to First Page"))
        _, _, second = self.client.follow(first.hinted("Go to Next Page"))
        self.assertEqual([t.split(".")[0] for t in Page(second).term_texts()],
                         [str(n) for n in range(11, 21)])
        _, _, third = self.client.follow(last)
        self.assertEqual([t.split(".")[0] for t in Page(third).term_texts()],
                         [str(n) for n in range(21, 26)])
        # The last page offers First and Previous, no Next.
        self.assertIn("Go to First Page", third)
        self.assertNotIn("Go to Next Page", third)

        for expr, wording in (("unique", "<B>1</B> matching document was found."),
                              ("pair", "<B>2</B> matching documents were found."),
                              ("mail, server", "<B>2</B> matching documents were found.")):
            with self.subTest(expr=expr):
                self.assertIn(wording, self.search(action, expr))
        body = self.search(action, "nothingatall")
        self.assertIn("No matching documents were found.  Please enter different search "
                      "criteria, and try again.", body)
        # "+" in the expression of a link is a blank: the two words.
        query = html.unescape(action).replace("/$/search?", "/$/search?expr=mail%2Bserver&")
        _, _, body = self.client.request("GET", query)
        self.assertIn("<B>2</B> matching documents were found.", body)
        found = {h for h, _, _ in Page(body).links if h.startswith(self.origin.base)}
        self.assertEqual(found, {self.origin.base + "/p04.html", self.origin.base + "/p07.html"})
        self.assertIn('VALUE="mail server"', body)
        # A crawled title is text, never markup.
        body = self.search(action, "unique")
        self.assertIn("An &lt;i&gt;italic&lt;/i&gt; title", body)
        self.assertNotIn("<i>italic", body)
        # curl sees the same page.
        done = subprocess.run(["curl", "--silent", "--max-time", "30", "--data", "expr=zebra",
                               "http://127.0.0.1:%d%s" % (self.client.port, html.unescape(action))],
                              capture_output=True, timeout=60)
        self.assertIn(b"<B>25</B> matching documents were found.", done.stdout)

    def test_search_rights(self):
        _, menu = self.client.login("erin", "Erin-Pw")
        _, action = self.search_form(menu)
        unknown = html.unescape(action).replace("id=site", "id=SITE")
        _, _, body = self.client.request("POST", unknown, {"expr": "zebra"})
        self.assertIn("Application not found", body)
        private = html.unescape(action).replace("id=site", "id=secret")
        _, _, body = self.client.request("POST", private, {"expr": "zebra"})
        self.assertIn("Application not verified", body)
        admin, _ = self.client.login("admin", ADMIN_PASSWORD)
        _, _, body = self.client.request("POST", link("search", admin) + "&id=secret",
                                         {"expr": "zebra"})
        self.assertIn("Web Search", body)
        self.assertNotIn("Application not verified", body)

    def test_cache_browser(self):
        _, admin_menu = self.client.login("admin", ADMIN_PASSWORD)
        _, _, sites = self.client.follow(self.client.page_link(admin_menu, "crawlers"))
        _, _, body = self.client.follow(Page(sites).link("Examine the Web Cache"))
        self.assertIn("Examine Web Cache", body)
        href = Page(body).link("127.0.0.2")
        self.assertIsNotNone(href, body)
        _, _, body = self.client.follow(href)
        pages = [h for h, _, _ in Page(body).links if h.startswith(self.origin.base)]
        self.assertIn(self.origin.base + "/p01.html", pages)
        self.assertEqual(len(pages), 24)  # the root "/" matches no page mask
        self.assertEqual(pages, sorted(pages))
        # An ordinary user may not browse the cache.
        key, _ = self.client.login("erin", "Erin-Pw")
        admin_key = KEY.search(html.unescape(href)).group(1)
        _, _, body = self.client.follow(href.replace(admin_key, key))
        self.assertIn("Application not verified", body)


# ---- status and user pages -------------------------------------------------------------------

class StatusAndUserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        server.prepare(services=["http", "smtp"], host=HOST, admin_password=ADMIN_PASSWORD,
                       extra_args=[
                           "--user", "erin=Erin-Pw:0",
                           "--user", "carol=Carol-Pw:0x2",
                           "--property", "sys/addmailbox=erinbox",
                           "--owner", "erinbox=erin",
                           "--set", "RASEntry=Provider",
                           "--dialup-entry", "Provider=dan:dial-pw",
                           "--dialup-entry", "Backup=bob:dial-pw2",
                       ])
        os.makedirs(server.run, mode=0o700, exist_ok=True)
        with open(os.path.join(server.run, "simulated-line"), "w") as f:
            f.write("entry Provider\nentry Backup\ndelay 100\n")
        server.start(VORLIX_DIALUP="simulated").wait_ready()
        cls.client = AdminClient(server.port("http"))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def status_page(self, key):
        return self.client.request("GET", link("status", key))

    def wait_for(self, key, text, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            _, _, body = self.status_page(key)
            if text in body or time.monotonic() > deadline:
                return body
            time.sleep(0.3)

    def test_status_commands(self):
        admin, _ = self.client.login("admin", ADMIN_PASSWORD)
        erin, _ = self.client.login("erin", "Erin-Pw")
        _, _, body = self.status_page(admin)
        self.assertIn("<B>Offline</B>", body)
        self.assertIn("Next Schedule", body)
        page = Page(body)
        actions = {a.split("?")[1].split("&")[0]: a for a, _ in page.forms}
        self.assertEqual(set(actions), {"command=goonline", "command=schedulenow"})
        self.assertEqual(page.selects["param"], [("Provider", True), ("Backup", False)])
        self.assertIn('VALUE="Go Online With..."', body)
        self.assertIn('VALUE="Schedule a Connection Now"', body)
        self.assertNotIn("Go Offline", body)

        # Not from a link, not for an ordinary user.
        go = html.unescape(actions["command=goonline"])
        self.client.request("GET", go + "&param=Backup")
        self.client.request("POST", go.replace(admin, erin), {"com": "x", "param": "Backup"})
        _, _, body = self.client.request("POST", go.replace(admin, erin),
                                         {"com": "x", "param": "Backup"})
        self.assertIn("Application not verified", body)
        time.sleep(1.5)
        self.assertIn("<B>Offline</B>", self.status_page(admin)[2])

        started = time.monotonic()
        _, _, body = self.client.request("POST", go, {"com": "Go Online With...",
                                                      "param": "Backup"})
        self.assertGreaterEqual(time.monotonic() - started, 1.0)  # the one-second wait
        body = self.wait_for(admin, "<B>Online</B>")
        self.assertIn("<B>Online</B> since ", body)
        self.assertIn("Backup", body)
        page = Page(body)
        self.assertEqual([a.split("?")[1].split("&")[0] for a, _ in page.forms],
                         ["command=gooffline"])
        self.assertNotIn("Go Online With...", body)

        # A browser that takes a stream gets parts every few seconds.
        done = subprocess.run(["curl", "--silent", "-N", "--max-time", "5", "-A", FIREFOX,
                               "http://127.0.0.1:%d%s" % (self.client.port,
                                                          link("status", admin))],
                              capture_output=True, timeout=60)
        self.assertGreaterEqual(done.stdout.count(b"X----BOUNDARY-STRING----X"), 3)
        self.assertIn(b"<B>Online</B>", done.stdout)

        off = html.unescape(page.forms[0][0])
        self.client.request("POST", off, {"com": "Go Offline"})
        body = self.wait_for(admin, "<B>Offline</B>")
        self.assertIn("<B>Offline</B>", body)
        # The entry chosen to go online is the configured one now.
        self.assertEqual(Page(body).selects["param"], [("Provider", False), ("Backup", True)])

        # A connection dialled by the HTTP service's schedule names it and its reason.
        now = html.unescape([a for a, _ in Page(body).forms if "command=schedulenow" in a][0])
        self.client.request("POST", now, {"com": "Schedule a Connection Now"})
        body = self.wait_for(admin, "<B>Online</B>")
        self.assertIn("<B>Schedule</B>", body)
        self.assertIn("<I>Initiated by 127.0.0.1 (HTTP Server)</I>", body)
        off = html.unescape(Page(body).forms[0][0])
        self.client.request("POST", off, {"com": "Go Offline"})
        self.assertIn("<B>Offline</B>", self.wait_for(admin, "<B>Offline</B>"))

    def test_user_settings_menu(self):
        for user, password, manage in (("erin", "Erin-Pw", False), ("carol", "Carol-Pw", True)):
            with self.subTest(user=user):
                key, _ = self.client.login(user, password)
                _, _, body = self.client.request("GET", link("configuser", key))
                self.assertIn("User Settings", body)
                self.assertIn("Web Administrator Preferences", body)
                self.assertEqual("Manage Mailslots" in body, manage)
        # The guest gets an empty page.
        _, _, menu = self.client.request("GET", "/$/menu")
        guest = KEY.search(html.unescape(menu)).group(1)
        _, _, body = self.client.request("GET", link("configuser", guest))
        self.assertEqual(body, "<HTML></HTML>")

    def test_preferences_change_the_users_own(self):
        # Seven messages for erin's mailbox.
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as smtp:
            for n in range(7):
                smtp.sendmail("someone@example.org", ["erinbox@" + HOST],
                              "Subject: note %d\r\n\r\nbody %d\r\n" % (n, n))
        key, _ = self.client.login("erin", "Erin-Pw")
        _, _, body = self.client.request("GET", link("userpreferences", key))
        self.assertIn("Reading Mail and News", body)
        self.assertIn("Mailing List Subscribers", body)
        page = Page(body)
        action, inputs = page.forms[0]
        self.assertTrue(html.unescape(action).startswith("/$/readmail?"))
        names = {name for _, name, _, _ in inputs}
        for pref in ("readmailframe", "readmailrows", "subscribersframe", "subscribersrows"):
            self.assertIn(x_name("sys/users/erin/prefs/" + pref), names)
        carol_rows = x_name("sys/users/carol/prefs/readmailrows")
        status, _, body = self.client.follow(action, "POST", {
            x_name("sys/users/erin/prefs/readmailframe"): "v",
            x_name("sys/users/erin/prefs/readmailrows"): "5",
            carol_rows: "3",
            x_name("sys/users/erin/prefs/password"): "x",
        })
        self.assertEqual(status, 200)
        self.assertIn("Local Directory", body)
        _, _, body = self.client.request("GET", link("userpreferences", key))
        inputs = {(name, value): checked for _, name, value, checked in Page(body).forms[0][1]}
        self.assertTrue(inputs[(x_name("sys/users/erin/prefs/readmailframe"), "v")])
        self.assertIn((x_name("sys/users/erin/prefs/readmailrows"), "5"), inputs)
        # carol's preference is as it was.
        carol, _ = self.client.login("carol", "Carol-Pw")
        _, _, body = self.client.request("GET", link("userpreferences", carol))
        rows = [v for _, n, v, _ in Page(body).forms[0][1]
                if n == x_name("sys/users/carol/prefs/readmailrows")]
        self.assertEqual(rows, [""])
        # Five rows a page, frames side by side.
        deadline = time.monotonic() + 30
        while True:
            _, _, body = self.client.request("GET", link("viewmailbox", key, "erinbox"))
            shown = re.findall(r'NAME=P\d+', body)
            if len(shown) == 5 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(len(shown), 5, body)
        _, _, body = self.client.request("GET", link("mailbox", key, "erinbox"))
        self.assertIn('<FRAMESET COLS="50%,50%">', body)


if __name__ == "__main__":
    unittest.main()
