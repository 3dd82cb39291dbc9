"""The web administrator's system pages on the real server, driven with urllib, http.client,
smtplib, poplib and curl: the settings menu; the schedule editor (adding, applying, deleting
several at once, weekdays cleared, minutes past the hour, unknown ids); the connection list (an
smtplib session closed by its "K" link, the inbound mail router suspended and resumed while
mail waits, a stopped finger service started once, the page pushed to a Firefox user agent);
and the mail-slot page (cleaned names, one mailbox per owner, an ordinary user's limits, a
mailbox deleted under a POP3 session). Every refused request changes nothing."""

import html
import os
import poplib
import re
import smtplib
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, http_request  # noqa: E402
import webadmin_test as admin  # noqa: E402  (its link checksum and "X." form)

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
BOX_PASSWORD = "Box-Pw0"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
NOT_VERIFIED = "Application not verified"
LIMIT_TEXT = ("The specified user has already reached their limit for mailbox ownership.  "
              "Consider creating an archive instead")
FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"


def actions(body):
    """The ACTION addresses of a page's forms, as a browser reads them."""
    return [html.unescape(a) for a in re.findall(r'<FORM [^>]*ACTION="([^"]*)"', body)]


def hrefs(body):
    return [html.unescape(h) for h in re.findall(r'HREF="([^"]*)"', body)]


def schedule_ids(body):
    """The schedule ids of the list page, in order."""
    return [int(i) for i in re.findall(r'/\$/schedule\?sched=(-?\d+)', html.unescape(body))]


def field_value(body, name):
    """The VALUE of the text field of that (encoded) name."""
    found = re.search(r'NAME=%s SIZE=\d+ MAXLENGTH=256 VALUE="([^"]*)"' % re.escape(name), body)
    return found.group(1) if found else None


def checked(body, name, value="1"):
    """Whether the checkbox or radio button of that name and value is checked."""
    found = re.search(r'TYPE=(?:checkbox|radio) NAME=%s VALUE="%s" (checked)?'
                      % (re.escape(name), re.escape(value)), body)
    return bool(found and found.group(1))


class SystemPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        # A finger service on a port of its own, then switched off by the services that run.
        cls.finger_port = free_port()
        server.testdb("--service", "finger=%d" % cls.finger_port)
        server.prepare(services=["smtp", "pop3", "http"], host=HOST,
                       mailboxes={"box": BOX_PASSWORD}, admin_password=ADMIN_PASSWORD,
                       extra_args=["--user", "erin=Erin-Pw:0",
                                   "--user", "olga=Olga-Pw:0x2",
                                   "--user", "nina=Nina-Pw:0x10",
                                   "--dialup-entry", "Provider",
                                   "--dialup-entry", "Backup Line",
                                   "--owner", "box=erin"])
        server.start().wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port
        cls.admin_key = cls.login("admin", ADMIN_PASSWORD)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- helpers -------------------------------------------------------------------------

    @classmethod
    def login(cls, user, password):
        status, _, body = http_request(cls.port, "POST", "/$/menu",
                                       {"user": user, "password": password})
        assert status == 200, status
        return KEY.search(html.unescape(body)).group(1)

    def get(self, page, key, **params):
        path = admin.link(page, key)
        for name, value in params.items():
            path += "&%s=%s" % (name, urllib.parse.quote(str(value), safe=""))
        status, _, body = http_request(self.port, "GET", path)
        self.assertEqual(status, 200)
        return body

    def post(self, action, fields):
        """Posts the fields (a list of pairs, in order) to a form's ACTION."""
        status, _, body = http_request(self.port, "POST", action, fields)
        self.assertEqual(status, 200)
        return body

    def schedules(self, key=None):
        return schedule_ids(self.get("schedules", key or self.admin_key))

    # ---- the menu and the schedules ------------------------------------------------------

    def test_menu_and_frames_for_the_administrator_only(self):
        menu = self.get("server", self.admin_key)
        self.assertIn("System Configuration", menu)
        for caption in ("Schedule", "Dial-Up Status", "Active Connections", "Manage Mail Slots"):
            self.assertIn(">%s</A>" % caption, menu)
        frames = self.get("configschedules", self.admin_key, sched=5)
        self.assertIn("Requires Frames Capable Browser", frames)
        self.assertEqual(len(re.findall(r"<FRAME NAME=(list|sub) ", frames)), 2)
        erin = self.login("erin", "Erin-Pw")
        for page in ("server", "configschedules", "schedules", "schedule", "activeconnections",
                     "managemailslots"):
            self.assertIn(NOT_VERIFIED, self.get(page, erin), page)

    def test_add_apply_and_delete_schedules(self):
        key = self.admin_key
        before = self.schedules()
        list_page = self.get("schedules", key)
        action = actions(list_page)[0]
        self.assertIn("/$/configschedules", action)
        # "Apply" alone adds nothing; "Add Schedule" appends one named "Timed".
        self.post(action, [("submit", "Apply")])
        self.assertEqual(self.schedules(), before)
        self.post(action, [(admin.x_name("sys/addschedule"), "Add Schedule")])
        self.post(action, [(admin.x_name("sys/addschedule"), "Add Schedule")])
        after = self.schedules()
        self.assertEqual(after[:len(before)], before)
        added = after[len(before):]
        self.assertEqual(len(added), 2)
        # An ordinary user's post changes nothing.
        erin = self.login("erin", "Erin-Pw")
        refused = self.post(admin.link("configschedules", erin),
                            [(admin.x_name("sys/addschedule"), "Add Schedule"),
                             (admin.x_name("sys/removeschedule"), str(added[0]))])
        self.assertIn(NOT_VERIFIED, refused)
        self.assertEqual(self.schedules(), after)
        # Two ticked boxes remove both.
        self.post(action, [(admin.x_name("sys/removeschedule"), str(added[0])),
                           (admin.x_name("sys/removeschedule"), str(added[1])),
                           ("submit", "Apply")])
        self.assertEqual(self.schedules(), before)

    def test_one_schedule_page(self):
        key = self.admin_key
        action = actions(self.get("schedules", key))[0]
        self.post(action, [(admin.x_name("sys/addschedule"), "Add Schedule")])
        sched = self.schedules()[-1]
        base = "sys/schedules/%d/" % sched
        name = lambda prop: admin.x_name(base + prop)  # noqa: E731
        page = self.get("schedule", key, sched=sched)
        self.assertIn('<OPTION VALUE="Provider"', page)
        self.assertIn('<OPTION VALUE="Backup Line"', page)
        self.assertIn('TYPE=hidden NAME=%s VALUE="0"' % name("eventdayofweek"), page)
        form = actions(page)[0]
        self.assertIn("/$/schedules", form)
        days = ("sun", "mon", "tue", "wed", "thu", "fri", "sat")

        # Every 90 minutes, on Monday and Friday; the minutes past the hour then read 30.
        fields = [(name("rasdialup"), "Backup Line"), (name("eventday"), "2"),
                  (name("eventdayofweek"), "0")]
        for day in days:
            fields.append((name("eventdayofweek." + day), "0"))
            if day in ("mon", "fri"):
                fields.append((name("eventdayofweek." + day), "1"))
        fields += [(name("option"), "everyxminutes"), (name("eventtimeinminutes.every"), "90"),
                   ("submit", "Apply")]
        self.post(form, fields)
        page = self.get("schedule", key, sched=sched)
        self.assertTrue(checked(page, name("option"), "everyxminutes"))
        self.assertTrue(checked(page, name("eventday"), "2"))
        self.assertEqual(field_value(page, name("eventtimeinminutes.every")), "90")
        self.assertEqual(field_value(page, name("eventtimeinminutes.past")), "30")
        self.assertEqual([d for d in days if checked(page, name("eventdayofweek." + d))],
                         ["mon", "fri"])
        self.assertIn('<OPTION VALUE="Backup Line" selected', page)

        # Unticking every weekday stores an empty set.
        fields = [(name("eventdayofweek"), "0")] + [(name("eventdayofweek." + d), "0")
                                                   for d in days]
        self.post(form, fields + [("submit", "Apply")])
        page = self.get("schedule", key, sched=sched)
        self.assertEqual([d for d in days if checked(page, name("eventdayofweek." + d))], [])
        self.assertIn("Never", self.get("schedules", key))

        # An unknown or non-numeric id gives an empty page.
        for bad in ("x1", str(sched ^ 0x5A5A), ""):
            self.assertEqual(self.get("schedule", key, sched=bad), "<HTML></HTML>")

    # ---- connections ---------------------------------------------------------------------

    def connection_rows(self, body):
        """(index, action letter, description, status, peer) of each row."""
        rows = []
        for found in re.finditer(r"<TR >(.*?)</TR>", body, re.S):
            row = found.group(1)
            link = re.search(r"conn=([KPR])(\d+)", html.unescape(row))
            if not link:
                continue
            cells = [re.sub(r"<[^>]*>", "", c).strip()
                     for c in re.findall(r"<TD[^>]*>(.*?)</TD>", row, re.S)]
            rows.append((int(link.group(2)), link.group(1), html.unescape(cells[1]),
                         html.unescape(cells[2]), cells[3]))
        return rows

    def row_link(self, body, letter, index):
        for href in hrefs(body):
            if re.search(r"conn=%s%d(&|$)" % (letter, index), href):
                return href
        self.fail("no %s%d link" % (letter, index))

    def test_close_a_connection_and_a_letter_alone(self):
        key = self.admin_key
        client = smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30)
        try:
            client.ehlo("closer.example")
            page = self.get("activeconnections", key)
            mine = [r for r in self.connection_rows(page)
                    if r[1] == "K" and r[2].startswith("SMTP") and r[4] == "closer.example"]
            self.assertEqual(len(mine), 1, self.connection_rows(page))
            index = mine[0][0]
            # "K" alone closes nothing.
            self.get("activeconnections", key, conn="K")
            self.assertEqual(client.noop()[0], 250)
            status, _, _ = http_request(self.port, "GET", self.row_link(page, "K", index))
            self.assertEqual(status, 200)
            with self.assertRaises((smtplib.SMTPServerDisconnected, OSError)):
                for _ in range(50):
                    client.noop()
                    time.sleep(0.1)
        finally:
            client.close()

    def pop3_count(self, password=BOX_PASSWORD):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
        try:
            client.user("box")
            client.pass_(password)
            return client.stat()[0]
        finally:
            client.quit()

    def test_suspend_and_resume_the_mail_router(self):
        key = self.admin_key
        page = self.get("activeconnections", key)
        router = [r for r in self.connection_rows(page) if r[2] == "Mail Router (In)"]
        self.assertEqual(len(router), 1, self.connection_rows(page))
        index, letter = router[0][0], router[0][1]
        self.assertEqual(letter, "P")
        self.assertIn("/sys/img/service.gif", page)
        paused = self.post(self.row_link(page, "P", index), {})
        rows = [r for r in self.connection_rows(paused) if r[2] == "Mail Router (In)"]
        self.assertEqual(rows[0][1], "R")
        self.assertIn("/sys/img/suspsvc.gif", paused)
        try:
            before = self.pop3_count()
            with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
                client.sendmail("sender@example.org", ["box@" + HOST],
                                "Subject: while paused\r\n\r\nwaits\r\n")
            time.sleep(2)
            self.assertEqual(self.pop3_count(), before)
        finally:
            page = self.get("activeconnections", key)
            rows = [r for r in self.connection_rows(page) if r[2] == "Mail Router (In)"]
            self.post(self.row_link(page, "R", rows[0][0]), {})
        deadline = time.monotonic() + 30
        while self.pop3_count() == before and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.pop3_count(), before + 1)

    def finger_answers(self):
        try:
            with socket.create_connection(("127.0.0.1", self.finger_port), timeout=5):
                return True
        except OSError:
            return False

    def test_start_a_stopped_service_once(self):
        key = self.admin_key
        page = self.get("activeconnections", key)
        caption = "FINGER - User Information Server (%d)" % self.finger_port
        found = re.search(r'<OPTION VALUE="(S\d+)">%s' % re.escape(caption), page)
        self.assertIsNotNone(found, page)
        self.assertIn("SMTP - Mail Server (%d)" % self.server.port("smtp"), page)
        self.assertFalse(self.finger_answers())
        start = [a for a in actions(page) if "activeconnections" in a][0]
        started = self.post(start, [("submit", "Start Service"), ("conn", found.group(1))])
        self.assertIn("started", started)
        deadline = time.monotonic() + 15
        while not self.finger_answers() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.finger_answers())
        again = self.post(start, [("submit", "Start Service"), ("conn", found.group(1))])
        self.assertIn("is already running", again)
        # An index that names no service changes nothing.
        self.assertNotIn("started", self.get("activeconnections", key, conn="S999"))

    def test_pushed_to_a_streaming_browser(self):
        url = self.base + admin.link("activeconnections", self.admin_key)
        started = time.monotonic()
        curl = subprocess.Popen(["curl", "--silent", "-N", "--max-time", "8", "-A", FIREFOX, url],
                                stdout=subprocess.PIPE)
        try:
            # A connection made after the first part shows in a later one.
            time.sleep(1)
            with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
                client.ehlo("pushed.example")
                body = curl.communicate(timeout=60)[0].decode(errors="replace")
        finally:
            if curl.poll() is None:
                curl.kill()
                curl.wait()
        elapsed = time.monotonic() - started
        parts = body.split("X----BOUNDARY-STRING----X")
        pages = [p for p in parts if "<TITLE>Active Connections</TITLE>" in p]
        self.assertGreaterEqual(len(pages), 2, body[:500])
        self.assertLessEqual(len(pages), 4)
        self.assertGreaterEqual(elapsed, 3)
        self.assertNotIn("pushed.example", pages[0])
        self.assertIn("pushed.example", pages[-1])

    # ---- mail slots ----------------------------------------------------------------------

    def create(self, key, fields, expect_refusal=False):
        page = self.get("managemailslots", key)
        create = [a for a in actions(page) if "command=create" in a][0]
        body = self.post(create, fields)
        if expect_refusal:
            self.assertIn(NOT_VERIFIED, body)
        return body

    def delete(self, key, name):
        page = self.get("managemailslots", key)
        delete = [a for a in actions(page) if "command=delete" in a][0]
        return self.post(delete, [("slotname", name), ("submit", "Delete")])

    def slot_names(self, key):
        page = self.get("managemailslots", key)
        delete_form = page[page.index("command=delete"):]
        return re.findall(r'<OPTION VALUE="([^"]*)"', delete_form)

    def test_create_mail_slots(self):
        key = self.admin_key
        status, _, users = http_request(self.port, "GET", admin.link("managemailslots", key))
        erin = re.search(r'<OPTION VALUE="(-?\d+)"[^>]*>[^<]*\(erin\)', users).group(1)
        body = self.create(key, [("slotname", "my box!"), ("objecttype", "4"),
                                 ("visibility", "2"), ("group", "Root"), ("username", "0"),
                                 ("submit", "Create Mail Slot")])
        self.assertIn("Mailbox ", body)
        self.assertIn(">mybox</A> created.", body)
        self.assertIn("mybox", self.slot_names(key))
        # The same name again gets a free one.
        body = self.create(key, [("slotname", "mybox"), ("objecttype", "6"), ("username", "0")])
        again = re.search(r"Mailing List <A [^>]*>([^<]*)</A> created\.", body)
        self.assertIsNotNone(again, body)
        self.assertNotEqual(again.group(1), "mybox")
        # erin owns "box" already: a second mailbox is refused, an archive is made.
        body = self.create(key, [("slotname", "erin2"), ("objecttype", "4"), ("username", erin)])
        self.assertIn(LIMIT_TEXT, body)
        self.assertNotIn("erin2", self.slot_names(key))
        body = self.create(key, [("slotname", "erin2"), ("objecttype", "40"), ("username", erin)])
        self.assertIn(">erin2</A> created.", body)
        # Nothing left of the name, or a name no mailbox may have, creates nothing.
        for bad in ("!!!", "..", ".hidden"):
            body = self.create(key, [("slotname", bad), ("objecttype", "40")])
            self.assertIn("Could not create mailslot", body)

    def test_an_ordinary_users_limits(self):
        olga = self.login("olga", "Olga-Pw")
        page = self.get("managemailslots", olga)
        self.assertNotIn('<OPTION VALUE="40"', page)
        self.create(olga, [("slotname", "olgarch"), ("objecttype", "40")], expect_refusal=True)
        self.assertNotIn("olgarch", self.slot_names(self.admin_key))
        # The owner posted is ignored: olga owns what she creates.
        body = self.create(olga, [("slotname", "olgabox"), ("objecttype", "4"),
                                  ("username", "0")])
        self.assertIn(">olgabox</A> created.", body)
        self.assertEqual(self.slot_names(olga), ["", "olgabox"])
        # Another's slot is not hers to delete; an empty choice deletes nothing.
        self.assertIn(NOT_VERIFIED, self.delete(olga, "box"))
        self.assertIn("box", self.slot_names(self.admin_key))
        body = self.delete(olga, "")
        self.assertNotIn("deleted", body)
        self.assertIn("Mail slot <B>olgabox</B> deleted", self.delete(olga, "olgabox"))
        self.assertNotIn("olgabox", self.slot_names(self.admin_key))
        # nina may create archives only.
        nina = self.login("nina", "Nina-Pw")
        self.create(nina, [("slotname", "ninabox"), ("objecttype", "4")], expect_refusal=True)
        body = self.create(nina, [("slotname", "ninarch"), ("objecttype", "40")])
        self.assertIn(">ninarch</A> created.", body)

    def test_delete_a_mailbox_in_use(self):
        key = self.admin_key
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
            client.sendmail("sender@example.org", ["box@" + HOST],
                            "Subject: before\r\n\r\nold mail\r\n")
        deadline = time.monotonic() + 30
        while self.pop3_count() == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        session = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
        session.user("box")
        session.pass_(BOX_PASSWORD)
        self.assertGreater(session.stat()[0], 0)
        self.assertIn("Mail slot <B>box</B> deleted", self.delete(key, "box"))
        self.assertNotIn("box", self.slot_names(key))
        self.assertTrue(session.quit().startswith(b"+OK"))
        # A new mailbox of that name starts empty (erin, who owned the old one, owns it).
        page = self.get("managemailslots", key)
        erin = re.search(r'<OPTION VALUE="(-?\d+)"[^>]*>[^<]*\(erin\)', page).group(1)
        body = self.create(key, [("slotname", "box"), ("objecttype", "4"), ("username", erin)])
        self.assertIn(">box</A> created.", body)
        self.post(admin.link("configmailbox", key, "box"),
                  {admin.x_name("sys/mailslots/box/password"): "New-Pw0"})
        self.assertEqual(self.pop3_count("New-Pw0"), 0)
        # Put back what the other tests expect.
        self.post(admin.link("configmailbox", key, "box"),
                  {admin.x_name("sys/mailslots/box/password"): BOX_PASSWORD})


if __name__ == "__main__":
    unittest.main(verbosity=2)
