"""The settings pages of mailboxes, mailing lists and archives on the real server. Forms are
read with html.parser and posted as a browser would (every hidden field, ticked boxes only, the
chosen radio button, the clicked button) with urllib; what they changed is read back with
vorlix-getprop (TConfig::GetProperty) from a copy of the running server's database, so each
form is seen to change exactly its own properties. Menus by rights; the password page checked
with poplib; users who may not use a page refused without a change; curl for every page."""

import html
import html.parser
import os
import poplib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program, read_logs, wait_for_log  # noqa: E402
import webadmin_test as admin  # noqa: E402  (its link checksum and "X." form)

HOST = "test.example.com"
ADMIN_PASSWORD = "Adm1n-Pw"
BOX_PASSWORD = "Box-Pw0"
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
# The owners' usual rights: descriptions, forwarding, auto-responder, password, expiry.
OWNER_BITS = 0x40 | 0x80 | 0x100 | 0x200 | 0x1000
USERS = {"erin": ("Erin-Pw", OWNER_BITS), "carol": ("Carol-Pw", OWNER_BITS),
         "ann": ("Ann-Pw", 0x100), "boss": ("Boss-Pw", 0x1), "dan": ("Dan-Pw", 0)}
OWNERS = {"box": "erin", "team": "erin", "store": "erin", "other": "carol", "annbox": "ann",
          "danlist": "dan", "danarch": "dan", "danbox": "dan"}
# Every property the forms name, by kind of slot (one option bit means different things for
# different kinds, and a mailbox's forwarding list is an archive's member list), read before
# and after each post.
COMMON = ["description", "mbexpiremail", "expirehours", "mbexpirenotify", "mbexpireforward",
          "expireforward", "aliases"]
KIND_PROPERTIES = {
    "mailbox": COMMON + ["mbautoresponder", "autorespondertext", "enableforwarding", "storemail",
                         "forwardto"],
    "list": ["description", "aliases", "mlevendistribution", "maintainer", "mlreplytodefault",
             "mlreplytoauthor", "mlreplytolist", "mlreplytoother", "replyto", "mlanonymous",
             "mlsubscriptionbymail", "mlsubscriptionbyproxy", "mlproxyisadministrator",
             "mlconfirmsubscription", "mlsecure", "mlmoderated", "moderator", "mldigest",
             "mldigesttime", "digesttime", "mldigestsize", "digestsize", "nextdigest",
             "mlsendwelcome", "mlsendgoodbye", "mlsendack", "mlsendhelp", "welcometemplate",
             "goodbyetemplate", "acktemplate", "helptemplate", "confirmationtemplate"],
    "archive": COMMON + ["arlimitmembership", "members", "arlimitadministration",
                         "administrators"],
}
SLOT_KINDS = {"box": "mailbox", "other": "mailbox", "annbox": "mailbox", "danbox": "mailbox",
              "team": "list", "danlist": "list", "store": "archive", "danarch": "archive"}


def path(slot, name):
    return "sys/mailslots/%s/%s" % (slot, name)


class Page(html.parser.HTMLParser):
    """A page's forms (action and controls in order), definition-list terms' links, and the
    texts of its links."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms = []
        self.links = []  # (href, text)
        self._link = None
        self._area = None
        self._in_dt = False
        self.terms = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.forms.append({"action": attrs.get("action", ""), "controls": []})
        elif tag == "input" and self.forms:
            self.forms[-1]["controls"].append({
                "kind": (attrs.get("type") or "text").lower(), "name": attrs.get("name"),
                "value": attrs.get("value", ""), "checked": "checked" in attrs})
        elif tag == "textarea" and self.forms:
            self._area = {"kind": "textarea", "name": attrs.get("name"), "value": ""}
            self.forms[-1]["controls"].append(self._area)
        elif tag == "a" and "href" in attrs:
            self._link = [attrs["href"], ""]
            self.links.append(self._link)
        elif tag == "dt":
            self._in_dt = True

    def handle_endtag(self, tag):
        if tag == "textarea" and self._area is not None:
            # Browsers drop the line break right after the opening tag.
            value = self._area["value"]
            if value.startswith("\r\n"):
                value = value[2:]
            elif value.startswith("\n"):
                value = value[1:]
            self._area["value"] = value
            self._area = None
        elif tag == "a" and self._link is not None:
            if self._in_dt:
                self.terms.append(self._link[1])
            self._link = None
        elif tag == "dt":
            self._in_dt = False

    def handle_data(self, data):
        if self._area is not None:
            self._area["value"] += data
        if self._link is not None:
            self._link[1] += data


def parse(body):
    page = Page()
    page.feed(body)
    return page


def browser_pairs(form, typed=None, tick=(), untick=(), radio=None, button="apply"):
    """The pairs a browser posts for the form: typed values of fields and text areas by path
    (or plain name), boxes ticked and unticked by path, a radio group's chosen value, the
    clicked submit button."""
    typed = {admin.x_name(k): v for k, v in (typed or {}).items()}
    tick = {admin.x_name(k) for k in tick}
    untick = {admin.x_name(k) for k in untick}
    radio = {admin.x_name(k): v for k, v in (radio or {}).items()}
    pairs = []
    for control in form["controls"]:
        name, kind = control["name"], control["kind"]
        if not name:
            continue
        if kind == "checkbox":
            on = (control["checked"] or name in tick) and name not in untick
            if on:
                pairs.append((name, control["value"]))
        elif kind == "radio":
            chosen = radio.get(name)
            if (chosen == control["value"]) if chosen is not None else control["checked"]:
                pairs.append((name, control["value"]))
        elif kind == "submit":
            if name == button:
                pairs.append((name, control["value"]))
        elif kind == "reset":
            continue
        else:
            pairs.append((name, typed.get(name, control["value"])))
    return pairs


def get_properties(server, paths):
    """The values of the paths as TConfig::GetProperty reads them now, from a copy of the
    running server's database (every mail-slot write is on disk when its page answers)."""
    copy = tempfile.mkdtemp(prefix="vorlix-getprop-")
    try:
        shutil.copytree(server.data, os.path.join(copy, "data"))
        done = subprocess.run([program("vorlix-getprop"), os.path.join(copy, "data")] + paths,
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(done.stderr.decode(errors="replace"))
    finally:
        shutil.rmtree(copy, ignore_errors=True)
    values, out = [], done.stdout
    for _ in paths:
        size, out = out.split(b"\n", 1)
        values.append(out[:int(size)].decode())
        out = out[int(size) + 1:]
    return values


class SlotSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        cls.log_folder = os.path.join(server.root, "logs")
        os.makedirs(cls.log_folder)
        ini = os.path.join(server.root, "slots.ini")
        sections = [("team", 6, "The Team", ["LastDigest=03/03/1997 14:05:00"]),
                    ("danlist", 6, "Dan's List", []), ("store", 40, "The Store", []),
                    ("danarch", 40, "Dan's Archive", [])]
        with open(ini, "w") as f:
            for name, kind, description, extra in sections:
                f.write("\r\n".join(["[%s]" % name, "Name=%s" % name, "ObjectType=%d" % kind,
                                     "MLName=%s" % description] + extra) + "\r\n")
        args = ["--mailslot-ini", ini,
                "--set", "LogToFile=1",
                "--set", "LogFilename=" + os.path.join(cls.log_folder, "web.txt")]
        for name, (password, bits) in USERS.items():
            args += ["--user", "%s=%s:0x%X" % (name, password, bits)]
        for slot, owner in OWNERS.items():
            args += ["--owner", "%s=%s" % (slot, owner)]
        server.prepare(services=["http", "pop3"], host=HOST, admin_password=ADMIN_PASSWORD,
                       mailboxes={"box": BOX_PASSWORD, "other": "Other-Pw0",
                                  "annbox": "Ann-Box-0", "danbox": "Dan-Box-0"},
                       extra_args=args)
        server.start().wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port
        cls.keys = {}

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- helpers -------------------------------------------------------------------------

    def key(self, user):
        if user not in self.keys:
            password = ADMIN_PASSWORD if user == "admin" else USERS[user][0]
            body = self.fetch("/$/menu", [("user", user), ("password", password)])
            found = KEY.search(html.unescape(body))
            self.assertIsNotNone(found, body)
            self.keys[user] = found.group(1)
        return self.keys[user]

    def fetch(self, url, pairs=None):
        """GET the URL (POST of the pairs when given) with urllib; the body."""
        data = urllib.parse.urlencode(pairs).encode() if pairs is not None else None
        with urllib.request.urlopen(self.base + url, data=data, timeout=60) as reply:
            self.assertEqual(reply.status, 200)
            return reply.read().decode()

    def page(self, name, user, slot, **params):
        url = admin.link(name, self.key(user), slot)
        for param, value in params.items():
            url += "&%s=%s" % (param, urllib.parse.quote(str(value), safe=""))
        return self.fetch(url)

    def submit(self, body, **changes):
        """Posts the page's form as a browser would; the answer."""
        form = parse(body).forms[0]
        return self.fetch(html.unescape(form["action"]), browser_pairs(form, **changes))

    def props(self, slot, names=None):
        """The slot's properties as TConfig::GetProperty reads them now."""
        names = names or KIND_PROPERTIES[SLOT_KINDS[slot]]
        return dict(zip(names, get_properties(self.server, [path(slot, n) for n in names])))

    def changed(self, slot, before):
        after = self.props(slot)
        return {n for n in before if after[n] != before[n]}, after

    def refused(self, body):
        self.assertIn("Application not verified", body)

    # ---- tests ---------------------------------------------------------------------------

    def test_a_menus_by_rights(self):
        # An owner holding only the auto-responder bit sees only that item.
        menu = self.page("configmailbox", "ann", "annbox")
        self.assertEqual(parse(menu).terms, ["Auto-Responder"])
        self.assertIn("<TITLE>Mailbox Configuration</TITLE>", menu)
        self.assertIn("Configure the mailbox properties", menu)
        self.assertNotIn("Generated by", menu)
        # An administrator without the expiry bit still sees "Auto Expiry", and the aliases.
        self.assertEqual(parse(self.page("configmailbox", "boss", "box")).terms,
                         ["Auto Expiry", "Mailbox Aliases"])
        self.assertEqual(parse(self.page("configmailbox", "admin", "box")).terms,
                         ["Mailbox Description", "Mailbox Forwarding", "Auto-Responder",
                          "Mailbox Password", "Auto Expiry", "Mailbox Aliases"])
        # Without the description bit: six items on the list menu.
        list_menu = self.page("configlist", "boss", "team")
        self.assertEqual(parse(list_menu).terms,
                         ["Subscribers", "List Settings", "Access Control", "Digest Control",
                          "Templates", "Change Mailbox Aliases"])
        self.assertIn("<TITLE>Mailing List</TITLE>", list_menu)
        self.assertIn("<I>team</I> &#151; The Team", list_menu)
        self.assertEqual(parse(self.page("configlist", "erin", "team")).terms,
                         ["Mailbox Description", "Subscribers", "List Settings", "Access Control",
                          "Digest Control", "Templates"])
        self.assertEqual(parse(self.page("configarchive", "dan", "danarch")).terms,
                         ["Archive Settings", "Auto Expiry", "Aliases"])
        # Every link carries its slot and a good checksum.
        for body in (menu, list_menu):
            for href, _ in parse(body).links:
                href = html.unescape(href)
                if "cs=" in href and "/$/" in href:
                    self.assertTrue(self.checksum_ok(href), href)
        # Neither owner nor administrator: refused; a list's pages for a mailbox's owner too.
        for name, user, slot in (("configmailbox", "carol", "box"),
                                 ("listsettings", "carol", "team"),
                                 ("configarchive", "carol", "store"),
                                 ("mailboxautoresponder", "dan", "danbox"),
                                 ("slotexpiry", "dan", "danbox"), ("slotaliases", "erin", "box"),
                                 ("slotaliases", "erin", "team"), ("configlist", "erin", "box"),
                                 ("mailboxpassword", "boss", "box")):
            with self.subTest(page=name, user=user, slot=slot):
                self.refused(self.page(name, user, slot))
        # An archive's owner needs no bit for its expiry and aliases.
        self.assertIn("Archive Message Expiry", self.page("slotexpiry", "dan", "danarch"))
        self.assertIn("Archive Aliases", self.page("slotaliases", "dan", "danarch"))
        # Unknown slots.
        for name in ("slotdescription", "slotexpiry", "slotaliases", "listdigest"):
            self.assertEqual(self.page(name, "admin", "nosuch"), "<HTML></HTML>")

    def checksum_ok(self, href):
        query = urllib.parse.urlsplit(href).query
        raw = dict(pair.split("=", 1) for pair in query.split("&") if "=" in pair)
        link_path = urllib.parse.urlsplit(href).path
        text = (link_path[link_path.rfind("/") + 1:] + raw.get("slot", "") + raw.get("user", "")
                + raw.get("auth", ""))
        return raw.get("cs") == admin.checksum(text)

    def test_b_mailbox_forms_change_only_their_own(self):
        before = self.props("box")
        page = self.page("mailboxforwarding", "erin", "box")
        self.assertIn("<TITLE>Mailbox Forwarding</TITLE>", page)
        self.assertIn("Forward to these email addresses :&#151;", page)
        self.assertIn("Mailbox</FONT></A>", page)  # the way back to the mailbox menu
        answer = self.submit(page, tick=[path("box", "enableforwarding")],
                             untick=[path("box", "storemail")],
                             typed={path("box", "forwardto"): "one@example.com\r\ntwo@example.com"})
        self.assertIn("<TITLE>Mailbox Configuration</TITLE>", answer)
        changed, after = self.changed("box", before)
        self.assertEqual(changed, {"enableforwarding", "storemail", "forwardto"})
        self.assertEqual(after["storemail"], "0")
        self.assertEqual(after["enableforwarding"], "1")
        self.assertEqual(after["forwardto"].split("\r\n"), ["one@example.com", "two@example.com"])
        # Cleared again: the emptied list clears the setting.
        self.submit(self.page("mailboxforwarding", "erin", "box"),
                    typed={path("box", "forwardto"): ""})
        self.assertEqual(self.props("box", ["forwardto"])["forwardto"], "")

        # The auto-responder: an ordinary user's braces become brackets, the administrator's
        # stay.
        before = self.props("box")
        page = self.page("mailboxautoresponder", "erin", "box")
        self.assertIn("Avoid using the \"{\" and \"}\" characters", page)
        self.submit(page, tick=[path("box", "mbautoresponder")],
                    typed={path("box", "autorespondertext"): "Away {until} Monday"})
        changed, after = self.changed("box", before)
        self.assertEqual(changed, {"mbautoresponder", "autorespondertext"})
        self.assertEqual(after["autorespondertext"].strip(), "Away [until] Monday")
        self.submit(self.page("mailboxautoresponder", "admin", "box"),
                    typed={path("box", "autorespondertext"): "Away {until} Monday"})
        self.assertEqual(self.props("box", ["autorespondertext"])["autorespondertext"].strip(),
                         "Away {until} Monday")

        # The description, shown escaped afterwards.
        before = self.props("box")
        self.submit(self.page("slotdescription", "erin", "box"),
                    typed={path("box", "description"): "Erin's <box> & more"})
        changed, after = self.changed("box", before)
        self.assertEqual(changed, {"description"})
        self.assertEqual(after["description"], "Erin's <box> & more")
        menu = self.page("configmailbox", "erin", "box")
        self.assertIn("<I>box</I> &#151; Erin's &lt;box&gt; &amp; more", menu)
        self.assertNotIn("<box>", menu)

        # Expiry.
        before = after
        page = self.page("slotexpiry", "erin", "box")
        self.assertIn("Mailbox Message Expiry", page)
        self.submit(page, tick=[path("box", "mbexpiremail"), path("box", "mbexpireforward")],
                    typed={path("box", "expirehours"): "48",
                           path("box", "expireforward"): "keeper@example.com"})
        changed, after = self.changed("box", before)
        self.assertEqual(changed, {"mbexpiremail", "mbexpireforward", "expirehours",
                                   "expireforward"})
        self.assertEqual(after["expirehours"], "48")

        # Aliases: the administrator's for a mailbox; an owner's post changes nothing.
        before = after
        self.fetch(admin.link("configmailbox", self.key("erin"), "box"),
                   [(admin.x_name(path("box", "aliases")), "erin-alias")])
        self.assertEqual(self.changed("box", before)[0], set())
        self.submit(self.page("slotaliases", "admin", "box"),
                    typed={path("box", "aliases"): "boxalias\r\nboxtwo"})
        self.assertEqual(self.props("box", ["aliases"])["aliases"].split(), ["boxalias", "boxtwo"])

        # Another user (with every owner's bit) posting the same forms for the box.
        before = self.props("box")
        carol = self.key("carol")
        body = self.fetch(admin.link("configmailbox", carol, "box"),
                          [(admin.x_name(path("box", "description")), "taken"),
                           (admin.x_name(path("box", "forwardto")), "thief@example.com"),
                           (admin.x_name(path("box", "storemail")), "1")])
        self.refused(body)
        self.fetch(admin.link("configmailbox", carol, "other"),
                   [(admin.x_name(path("box", "description")), "taken")])
        self.assertEqual(self.changed("box", before)[0], set())

    def pop3_accepts(self, mailbox, password):
        client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
        try:
            client.user(mailbox)
            client.pass_(password)
            return True
        except poplib.error_proto:
            return False
        finally:
            try:
                client.quit()
            except (poplib.error_proto, OSError):
                client.close()

    def test_c_password(self):
        page = self.page("mailboxpassword", "erin", "box")
        self.assertIn("<TITLE>Mailbox Password</TITLE>", page)
        self.assertIn('Please enter a new password and select "Apply" to make the change.', page)
        self.assertIn("NAME=P1 SIZE=20 MAXLENGTH=20", page)
        answer = self.submit(page, typed={"P1": "one-thing", "P2": "another"})
        self.assertIn("The two passwords do not match, please try again.", answer)
        for blank in ("", "   "):
            answer = self.submit(page, typed={"P1": blank, "P2": blank})
            self.assertIn("The password may not be empty, please try again.", answer)
        self.assertTrue(self.pop3_accepts("box", BOX_PASSWORD))
        # Asked with the fields in the address: shown the form, nothing set.
        answer = self.page("mailboxpassword", "erin", "box", PX="1", P1="Via-Get-1",
                           P2="Via-Get-1")
        self.assertIn("Please enter a new password", answer)
        self.assertFalse(self.pop3_accepts("box", "Via-Get-1"))
        # Another user with the password bit: refused.
        self.refused(self.page("mailboxpassword", "carol", "box"))

        answer = self.submit(page, typed={"P1": "p&q r", "P2": "p&q r"})
        self.assertIn("Password successfully changed.", answer)
        self.assertIn('VALUE="Continue"', answer)
        self.assertIn("/$/configmailbox", html.unescape(parse(answer).forms[0]["action"]))
        self.assertTrue(self.pop3_accepts("box", "p&q r"))
        self.assertFalse(self.pop3_accepts("box", BOX_PASSWORD))
        self.assertTrue(wait_for_log(self.log_folder,
                                     'the password of mailbox "box" was changed by "erin"'))
        self.assertNotIn("p&q r", read_logs(self.log_folder))
        self.assertNotIn("p%26q", read_logs(self.log_folder))

    def test_d_list_forms(self):
        # The reply choice: list, then author, then list again, as one radio group.
        self.fetch(admin.link("configlist", self.key("admin"), "team"),
                   [(admin.x_name(path("team", "mlreply")), "mlreplytolist")])
        page = self.page("listsettings", "erin", "team")
        self.assertIn("<TITLE>team settings</TITLE>", page)
        self.assertIn("Mailing List Settings", page)
        group = admin.x_name(path("team", "mlreply"))
        radios = [c for c in parse(page).forms[0]["controls"] if c["kind"] == "radio"]
        self.assertEqual([(c["name"], c["value"], c["checked"]) for c in radios],
                         [(group, "mlreplytodefault", False), (group, "mlreplytoauthor", False),
                          (group, "mlreplytolist", True), (group, "mlreplytoother", False)])
        before = self.props("team")
        answer = self.submit(page, radio={path("team", "mlreply"): "mlreplytoauthor"})
        self.assertIn("<TITLE>Mailing List</TITLE>", answer)
        changed, after = self.changed("team", before)
        self.assertEqual(changed, {"mlreplytoauthor", "mlreplytolist"})
        self.assertEqual((after["mlreplytoauthor"], after["mlreplytolist"]), ("1", "0"))
        page = self.page("listsettings", "erin", "team")
        self.submit(page, radio={path("team", "mlreply"): "mlreplytolist"})
        after = self.props("team")
        self.assertEqual((after["mlreplytoauthor"], after["mlreplytolist"]), ("0", "1"))
        self.assertEqual(after["mlreplytodefault"], "0")

        # Access control: the secure box is set and shows ticked.
        before = after
        page = self.page("listaccess", "erin", "team")
        self.assertIn("Default Subscriber Properties</A> &#151; Settings acquired by new "
                      "subscribers", page)
        self.assertTrue(any("sub=.guest" in html.unescape(h) for h, _ in parse(page).links))
        self.submit(page, tick=[path("team", "mlsecure")])
        changed, after = self.changed("team", before)
        self.assertEqual(changed, {"mlsecure"})
        self.assertEqual(after["mlsecure"], "1")
        boxes = [c for c in parse(self.page("listaccess", "erin", "team")).forms[0]["controls"]
                 if c["kind"] == "checkbox" and c["name"] == admin.x_name(path("team", "mlsecure"))]
        self.assertTrue(boxes[0]["checked"])

        # The digest page: the last digest's date, and its own fields.
        page = self.page("listdigest", "erin", "team")
        self.assertIn("The digest was last distributed on <I>Monday 3 March, 1997 at 14:05:00</I>",
                      page)
        before = after
        self.submit(page, tick=[path("team", "mldigest"), path("team", "mldigesttime")],
                    typed={path("team", "digesttime"): "7",
                           path("team", "nextdigest"): "01/02/2030 06:00:00"})
        changed, after = self.changed("team", before)
        self.assertEqual(changed, {"mldigest", "mldigesttime", "digesttime", "nextdigest"})
        self.assertEqual(after["nextdigest"], "01/02/2030 06:00:00")

        # Templates: the list of five, one edited through "tpl" in any case.
        page = self.page("listtemplates", "erin", "team")
        links = [html.unescape(h) for h, text in parse(page).links if text == "Edit the template"]
        self.assertEqual([urllib.parse.parse_qs(urllib.parse.urlsplit(h).query)["tpl"][0]
                          for h in links], ["welcome", "goodbye", "ack", "help", "confirm"])
        before = after
        self.submit(page, tick=[path("team", "mlsendack")])
        self.assertEqual(self.changed("team", before)[0], {"mlsendack"})
        page = self.page("listtemplate", "erin", "team", tpl="ACK")
        self.assertIn("&quot;Acknowledgement&quot; Template", html.escape(html.unescape(page)))
        form = parse(page).forms[0]
        self.assertEqual([c["name"] for c in form["controls"] if c["kind"] == "textarea"],
                         [admin.x_name(path("team", "acktemplate"))])
        self.assertIn("/$/listtemplates", html.unescape(form["action"]))
        answer = self.submit(page, typed={path("team", "acktemplate"):
                                          "Thanks, {sender}.\r\nYour note reached the list.\r\n"})
        self.assertIn("Mailing List Templates", answer)
        changed, after = self.changed("team", before)
        self.assertEqual(changed, {"mlsendack", "acktemplate"})
        self.assertIn("Your note reached the list.", after["acktemplate"])
        self.assertIn("[sender]", after["acktemplate"])
        # An unknown template: an unnamed text area that changes nothing.
        page = self.page("listtemplate", "erin", "team", tpl="nosuch")
        self.assertIn('<TEXTAREA COLS=72 ROWS=25></TEXTAREA>', page)
        before = after
        self.submit(page)
        self.assertEqual(self.changed("team", before)[0], set())

    def test_e_owner_without_the_description_bit(self):
        # Dan owns a list but may not change descriptions: the settings page shows it as text,
        # and a posted description changes nothing while his other fields apply.
        page = self.page("listsettings", "dan", "danlist")
        self.assertNotIn(admin.x_name(path("danlist", "description")), page)
        self.assertIn("<B>Dan's List</B>", page)
        before = self.props("danlist")
        self.fetch(admin.link("configlist", self.key("dan"), "danlist"),
                   [(admin.x_name(path("danlist", "description")), "Renamed"),
                    (admin.x_name(path("danlist", "moderator")), "mod@example.com")])
        changed, after = self.changed("danlist", before)
        self.assertEqual(changed, {"moderator"})
        self.refused(self.page("slotdescription", "dan", "danlist"))

    def test_f_archive_forms(self):
        page = self.page("archivesettings", "erin", "store")
        self.assertIn("Archive settings", page)
        self.assertIn("Archive</FONT></A>", page)
        before = self.props("store")
        self.submit(page, tick=[path("store", "arlimitmembership")],
                    typed={path("store", "members"): "ann@example.com\r\nbob@example.com",
                           path("store", "description"): "The Big Store"})
        changed, after = self.changed("store", before)
        self.assertEqual(changed, {"arlimitmembership", "members", "description"})
        self.assertEqual(after["members"].split(), ["ann@example.com", "bob@example.com"])
        # An archive's own expiry and aliases by an owner without any bit.
        before = self.props("danarch")
        self.submit(self.page("slotexpiry", "dan", "danarch"),
                    tick=[path("danarch", "mbexpiremail")],
                    typed={path("danarch", "expirehours"): "12"})
        self.submit(self.page("slotaliases", "dan", "danarch"),
                    typed={path("danarch", "aliases"): "oldnews"})
        changed, after = self.changed("danarch", before)
        self.assertEqual(changed, {"mbexpiremail", "expirehours", "aliases"})

    def test_g_curl(self):
        erin = self.key("erin")
        for name, slot in (("configmailbox", "box"), ("mailboxautoresponder", "box"),
                           ("slotdescription", "box"), ("mailboxforwarding", "box"),
                           ("mailboxpassword", "box"), ("slotexpiry", "box"),
                           ("configlist", "team"), ("listsettings", "team"),
                           ("listaccess", "team"), ("listdigest", "team"),
                           ("listtemplates", "team"), ("listtemplate", "team"),
                           ("configarchive", "store"), ("archivesettings", "store"),
                           ("slotaliases", "store")):
            with self.subTest(page=name):
                done = subprocess.run(
                    ["curl", "--silent", "--include", "--max-time", "30",
                     self.base + admin.link(name, erin, slot)],
                    capture_output=True, timeout=60)
                text = done.stdout.decode(errors="replace")
                head, _, body = text.partition("\r\n\r\n")
                self.assertTrue(head.startswith("HTTP/1.0 200"), head)
                self.assertIn("Pragma: no-cache", head)
                self.assertNotIn("Application not", body)
                self.assertIn("</HTML>", body)


if __name__ == "__main__":
    unittest.main()
