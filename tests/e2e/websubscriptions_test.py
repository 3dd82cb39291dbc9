"""A user's own list memberships on the real server, with urllib and curl: the memberships of
one's mail slots, one membership's settings (the password field only on a list that asks for
passwords, the digest box only with a digest), subscribing and unsubscribing one's own mail
slots; another user's slot, a list that takes no subscriptions, and a flag the page does not
offer all change nothing (read back with vorlix-getprop)."""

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
KEY = re.compile(r"auth=([0-9A-F]{32})\b")
USERS = {"erin": "Erin-Pw", "carol": "Carol-Pw"}
BY_MAIL = 0x2
DIGEST = 0x8000
SECURE = 0x1000000


def member(list_name, box, prop):
    return "sys/mailslots/%s/subscribers/%s@%s/%s" % (list_name, box, HOST, prop)


class SubscriptionPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        ini = os.path.join(server.root, "lists.ini")
        lines = []
        for name, options, members in (("open", BY_MAIL, ["box", "other"]),
                                       ("closed", 0, []),
                                       ("secure", BY_MAIL | SECURE | DIGEST, ["box"])):
            lines += ["[%s]" % name, "Name=%s" % name, "ObjectType=6", "Visibility=2",
                      "MLName=The %s list" % name.title(), "OptionWord=%X" % options,
                      "Aliases=%d" % len(members)]
            for n, box in enumerate(members):
                address = "%s@%s" % (box, HOST)
                lines.append("Aliases%d=%s|%s|%s|||0|0|RS||Details|pw-%s" % (
                    n, box.title(), address, address, box))
        with open(ini, "w") as f:
            f.write("\r\n".join(lines) + "\r\n")
        args = ["--mailslot-ini", ini, "--owner", "box=erin", "--owner", "box2=erin",
                "--owner", "other=carol"]
        for name, password in USERS.items():
            args += ["--user", "%s=%s:0" % (name, password)]
        server.prepare(services=["http"], host=HOST,
                       mailboxes={"box": "Box-Pw0", "box2": "Box2-Pw0", "other": "Other-Pw0"},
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
            if user == "guest":
                body = self.fetch("/$")
            else:
                body = self.fetch("/$/menu", [("user", user), ("password", USERS[user])])
            self.keys[user] = KEY.search(html.unescape(body)).group(1)
        return self.keys[user]

    def fetch(self, url, pairs=None):
        data = urllib.parse.urlencode(pairs).encode() if pairs is not None else None
        with urllib.request.urlopen(self.base + url, data=data, timeout=60) as reply:
            self.assertEqual(reply.status, 200)
            return reply.read().decode()

    def page(self, name, user, slot="", **params):
        url = admin.link(name, self.key(user), slot)
        for param, value in params.items():
            url += "&%s=%s" % (param, urllib.parse.quote(str(value), safe=""))
        return self.fetch(url)

    def post(self, name, user, pairs):
        return self.fetch(admin.link(name, self.key(user)),
                          [(admin.x_name(k), v) for k, v in pairs])

    def is_member(self, list_name, box):
        # A bare name finds the member however its address was stored.
        path = "sys/mailslots/%s/subscribers/%s/email" % (list_name, box)
        return get_properties(self.server, [path])[0] != ""

    def test_a_memberships(self):
        mine = self.page("subscriptions", "erin")
        self.assertIn("<TITLE>List Subscriptions</TITLE>", mine)
        self.assertIn("The following mail slots are currently subscribers of local lists", mine)
        links = [html.unescape(h) for h, _ in parse(mine).links if "/$/subscription?" in
                 html.unescape(h)]
        lists = sorted(urllib.parse.parse_qs(urllib.parse.urlsplit(h).query)["list"][0]
                       for h in links)
        self.assertEqual(lists, ["open", "secure"])
        self.assertIn("The Open list", mine)
        self.assertNotIn("other@", mine)
        self.assertIn("None of your mail slots are subscribed to any local lists",
                      self.page("subscriptions", "guest"))

    def test_b_one_membership(self):
        plain = self.page("subscription", "erin", slot="box", list="open")
        self.assertIn("<TITLE>List Subscription</TITLE>", plain)
        self.assertIn("You are subscribed to \"The Open list\" as <B>box@%s</B>" % HOST, plain)
        self.assertNotIn("TYPE=password", plain)
        self.assertNotIn("daily digest", plain)
        secure = self.page("subscription", "erin", slot="box", list="secure")
        self.assertIn("TYPE=password", secure)
        self.assertIn("You wish to receive the daily digest", secure)
        self.assertNotIn("pw-box", secure)
        # Another user's membership: refused.
        self.assertIn("Application not verified",
                      self.page("subscription", "erin", slot="other", list="open"))
        # The form: the offered settings change; a flag it does not offer, a password on a
        # list that takes none, and another user's membership do not.
        form = parse(plain).forms[0]
        pairs = browser_pairs(form, typed={member("open", "box", "name"): "Erin's Box"},
                              tick=[member("open", "box", "sfpublic")], button="Submit")
        pairs += [(admin.x_name(member("open", "box", "sfadmin")), "1"),
                  (admin.x_name(member("open", "box", "sfbarred")), "1"),
                  (admin.x_name(member("open", "box", "password")), "mine"),
                  (admin.x_name(member("open", "other", "name")), "Taken")]
        self.fetch(html.unescape(form["action"]), pairs)
        self.assertEqual(get_properties(self.server, [
            member("open", "box", "name"), member("open", "box", "sfpublic"),
            member("open", "box", "sfadmin"), member("open", "box", "sfbarred"),
            member("open", "box", "password"), member("open", "other", "name")]),
            ["Erin's Box", "1", "0", "0", "pw-box", "Other"])
        form = parse(secure).forms[0]
        self.fetch(html.unescape(form["action"]),
                   browser_pairs(form, typed={member("secure", "box", "password"): "new-pw"},
                                 tick=[member("secure", "box", "sfdigest")], button="Submit"))
        self.assertEqual(get_properties(self.server, [member("secure", "box", "password"),
                                                      member("secure", "box", "sfdigest")]),
                         ["new-pw", "1"])

    def test_c_subscribe_and_unsubscribe_own_slots(self):
        page = self.page("listsubscriptions", "erin", slot="open")
        self.assertIn("The following mail slots are currently subscribed to this mailing list",
                      page)
        self.assertIn("You may add any of the mail slots listed below", page)
        forms = parse(page).forms
        select_name = admin.x_name("sys/mailslots/open/addsubscriber")
        self.assertIn('<SELECT TYPE=select NAME=%s SIZE=1>' % select_name, page)
        self.assertIn('<OPTION VALUE="box2"', page)
        self.assertNotIn('VALUE="other"', page)
        # Another user's slot, and an address of it, change nothing.
        self.post("readmail", "erin", [("sys/mailslots/open/addsubscriber", "other"),
                                       ("sys/mailslots/open/removesubscriber",
                                        admin.x_name("other@" + HOST))])
        self.assertTrue(self.is_member("open", "other"))
        # One's own slot joins, then leaves.
        add_form = [f for f in forms if any(c["name"] == "Submit" and
                                            c["value"] == "Subscribe Mail Slot"
                                            for c in f["controls"])][0]
        self.fetch(html.unescape(add_form["action"]),
                   [(select_name, "box2"), ("Submit", "Subscribe Mail Slot")])
        self.assertTrue(self.is_member("open", "box2"))
        page = self.page("listsubscriptions", "erin", slot="open")
        remove = admin.x_name("sys/mailslots/open/removesubscriber")
        form = [f for f in parse(page).forms if any(c["name"] == remove
                                                    for c in f["controls"])][0]
        boxes = [c["value"] for c in form["controls"] if c["name"] == remove]
        self.assertEqual(len(boxes), 2)
        ticked = [v for v in boxes if admin.x_name("box2") in v or "box2" in v]
        self.fetch(html.unescape(form["action"]),
                   [(remove, ticked[0]), ("Submit", "Unsubscribe selected mail slots")])
        self.assertFalse(self.is_member("open", "box2"))
        self.assertTrue(self.is_member("open", "box"))
        # A list that takes no subscriptions: no candidates, the mail form, and a post changes
        # nothing.
        closed = self.page("listsubscriptions", "erin", slot="closed")
        self.assertIn('VALUE="Subscribe to list"', closed)
        self.assertIn('ACTION="mailto:closed@%s?subject=subscribe"' % HOST, closed)
        self.assertNotIn("You may add any", closed)
        self.post("readmail", "erin", [("sys/mailslots/closed/addsubscriber", "box2")])
        self.assertFalse(self.is_member("closed", "box2"))
        # Unknown list: no page.
        self.assertIn("Application not found",
                      self.page("listsubscriptions", "erin", slot="nosuch"))

    def test_d_delete_selection_and_curl(self):
        self.post("subscriptions", "carol", [("sys/mailslots/secure/removesubscriber",
                                              admin.x_name("box@" + HOST))])
        self.assertTrue(self.is_member("secure", "box"))
        page = self.page("subscriptions", "erin")
        form = parse(page).forms[0]
        remove = admin.x_name("sys/mailslots/secure/removesubscriber")
        pairs = [p for p in browser_pairs(form, button="Submit")] + [
            (remove, admin.x_name("box@" + HOST))]
        self.fetch(html.unescape(form["action"]), pairs)
        self.assertFalse(self.is_member("secure", "box"))
        self.assertTrue(self.is_member("open", "box"))
        erin = self.key("erin")
        for name, slot in (("subscriptions", ""), ("listsubscriptions", "open")):
            done = subprocess.run(["curl", "--silent", "--include", "--max-time", "30",
                                   self.base + admin.link(name, erin, slot)],
                                  capture_output=True, timeout=60)
            text = done.stdout.decode(errors="replace")
            self.assertTrue(text.startswith("HTTP/1.0 200"), text[:200])
            self.assertNotIn("Application not", text)


if __name__ == "__main__":
    unittest.main()
