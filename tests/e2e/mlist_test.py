"""Mailing lists end to end: the real vorlix with lists made by vorlix-testdb --mailslot-ini,
postings sent with smtplib, the members' mailboxes read with poplib and parsed with Python's
email package. Each test has a list of its own (and members of its own), so the tests share one
server.

What is checked: the distribution copy rewritten in the list's name and the member named in Cc
left out; the three Reply-To modes; anonymous copies; a Sender line naming the list is a loop
reported to the maintainer; a command with the list only in Cc is a posting; a moderated member
and an attachment from a member without the right to send binaries go to the moderator, whose
copy carries the approval token; a forged Sender line naming the moderator distributes nothing;
the moderator sending the held copy back to the list distributes it once; even distribution;
the explode period; tag, tag file and the digest store; and the list commands with real clients:
subscription confirmed by the keyed code, *SET, a refused proxy subscription, *UNSUBSCRIBE."""

import email
import email.policy
import hashlib
import os
import poplib
import re
import smtplib
import sys
import time
import unittest
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from listcase import (HOST, ListServerCase, check_address, keyed_code,  # noqa: E402
                      list_section, mailbox_messages)

ANONYMOUS = 0x1
BY_MAIL = 0x2
REPLY_TO_LIST = 0x80
REPLY_TO_OTHER = 0x100
EVEN = 0x200
REPLY_TO_AUTHOR = 0x400
ADD_TAG = 0x2000
ADD_TAG_FILE = 0x4000
DIGEST = 0x8000
CONFIRM = 0x80000
WELCOME = 0x100000
GOODBYE = 0x200000
EXPLODE = 0x4000000

TEMPLATES = ["list_refused", "list_info", "list_acknowledgment", "delivery_loop",
             "list_confirmation", "list_welcome", "list_goodbye", "list_status"]


def addr(box):
    return "%s@%s" % (box, HOST)


def members(*entries):
    """(box, flags) pairs as list members."""
    return [(box.title(), addr(box), flags) for box, flags in entries]


LISTS = [
    list_section("club", members(("anna", "RS"), ("bob", "R"), ("carl", "R")), REPLY_TO_LIST),
    list_section("loopy", members(("lana", "RS"), ("leo", "R")), BY_MAIL),
    list_section("anon", members(("olga", "RS"), ("otto", "R")), ANONYMOUS),
    list_section("even", members(("erin", "RS"), ("ella", "R"), ("emma", "R")), EVEN),
    list_section("held", members(("gina", "RSM"), ("hugo", "RS")), 0, MLModerator="mod"),
    list_section("explode", members(("xena", "RS"), ("xavi", "R")), EXPLODE, ExplodeCycle=3),
    list_section("rlist", members(("rita", "RS")), REPLY_TO_LIST),
    list_section("rother", members(("rita", "RS")), REPLY_TO_OTHER,
                 MLReplyToOtherEntry="Talk <talk@example.org>"),
    list_section("rauthor", members(("rita", "RS")), REPLY_TO_AUTHOR),
    list_section("tagged", members(("tina", "RS")), ADD_TAG | ADD_TAG_FILE | DIGEST,
                 MLTag="2", MLTag0="-- tagged --", MLTag1="The tag's second line",
                 MLTagFile="tags\\tagged.txt"),
    list_section("cmd", [], BY_MAIL | CONFIRM | WELCOME | GOODBYE, description="Commands"),
    # A member of each flag: pete posts but not binaries, ivan posts binaries too, nora takes
    # binaries, rolf takes none.
    list_section("bins", members(("pete", "RS"), ("ivan", "RSI"), ("nora", "RN"), ("rolf", "R")),
                 0, MLModerator="mod2"),
    list_section("vetted", members(("vera", "RSM"), ("walt", "R")), 0, MLModerator="mod3"),
    list_section("robots", members(("ruth", "RS"), ("rudi", "R")), 0, maintainer="keeper2"),
]
BOXES = ["keeper", "mod", "anna", "bob", "carl", "lana", "leo", "olga", "otto", "erin", "ella",
         "emma", "gina", "hugo", "xena", "xavi", "rita", "tina", "nina", "pete", "ivan", "nora",
         "rolf", "mod2", "vera", "walt", "mod3", "ruth", "rudi", "keeper2"]


def approval_token(held, list_address):
    """The token the server must have put on a held copy: its drawn number, "-", and the keyed
    code over the list, the Message-ID, the body's digest and that number."""
    raw = held.as_bytes(policy=email.policy.SMTP)
    body = [line.rstrip(b" \t") for line in raw.split(b"\r\n\r\n", 1)[1].split(b"\r\n")]
    while body and body[0] == b"":
        body.pop(0)
    while body and body[-1] == b"":
        body.pop()
    digest = hashlib.sha256(b"".join(line + b"\n" for line in body)).hexdigest()
    number = str(held["X-VLX-Approval"])[:16]
    return number + "-" + keyed_code("approve", "%s\n%s\n%s\n%s" % (
        list_address, held["Message-ID"], digest, number))


def level_text(level):
    """A text part's words: lines that begin with "a" and with "--a" are no boundary lines."""
    return "Level %d\nall about a\n--ab is no boundary\n" % level


def nested(subject, sender, depth=2, boundary=None):
    """multipart/mixed > ... > application/octet-stream "x.exe", with a text part at each
    level; the outer boundary may be given."""
    inner = MIMEMultipart("mixed", boundary="inner-%d" % depth)
    inner.attach(MIMEText(level_text(depth)))
    exe = MIMEApplication(b"MZ\x90\x00binary", "octet-stream", Name="x.exe")
    exe["Content-Disposition"] = 'attachment; filename="x.exe"'
    inner.attach(exe)
    for level in range(depth - 1, 0, -1):
        outer = MIMEMultipart("mixed", boundary=(boundary if level == 1 and boundary else
                                                 "level-%d" % level))
        outer.attach(MIMEText(level_text(level)))
        outer.attach(inner)
        inner = outer
    inner["From"] = sender
    inner["To"] = addr("bins")
    inner["Subject"] = subject
    return inner


def many_parts(subject, sender, count):
    """A multipart/mixed of count parts, text and application in turn, built as bytes."""
    lines = ["From: " + sender, "To: " + addr("bins"), "Subject: " + subject,
             "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="p"', ""]
    for number in range(count):
        if number % 2 == 0:
            lines += ["--p", "Content-Type: text/plain", "", "Text %d" % number]
        else:
            lines += ["--p", "Content-Type: application/octet-stream",
                      "Content-Transfer-Encoding: base64", "", "QklOQVJZ"]
    lines.append("--p--")
    return ("\r\n".join(lines) + "\r\n").encode()


def raw_messages(server, box, count, timeout=120):
    """The mailbox's messages as bytes once it holds count (or the time is out), without
    parsing them on every look."""
    deadline = time.monotonic() + timeout
    while True:
        pop = poplib.POP3("127.0.0.1", server.port("pop3"), timeout=60)
        try:
            pop.user(box)
            pop.pass_("pw")
            held = pop.stat()[0]
            if held >= count or time.monotonic() > deadline:
                return [b"\r\n".join(pop.retr(n)[1]) + b"\r\n" for n in range(1, held + 1)]
        finally:
            pop.quit()
        time.sleep(0.2)


def application_parts(message):
    return [part for part in message.walk() if part.get_content_maintype() == "application"]


def posting(sender, to, subject, body="Hello, list.\n", **fields):
    message = EmailMessage()
    message["From"] = sender
    message["To"] = to
    message["Subject"] = subject
    for name, value in fields.items():
        message[name.replace("_", "-")] = value
    message.set_content(body)
    return message


class ListPostingTest(ListServerCase):
    @classmethod
    def setUpClass(cls):
        server = cls.prepare_server(LISTS, BOXES)
        for name in TEMPLATES:
            server.write_database_file("templates/%s.tpl" % name, "%s {LIST}\r\n" % name)
        server.write_database_file("tags/tagged.txt", "From the tag file\r\n")
        server.start().wait_ready()

    def send(self, message, sender=None, to=None):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(message, from_addr=sender,
                              to_addrs=to if to is not None else None)

    def box(self, name, count, timeout=60):
        found = mailbox_messages(self.server, name, count, timeout=timeout)
        self.assertGreaterEqual(len(found), count, "%s has %d of %d" % (name, len(found), count))
        return found

    def settled(self, name, count):
        """The mailbox once it holds count messages and a little longer (nothing more came)."""
        self.box(name, count)
        time.sleep(1.5)
        found = mailbox_messages(self.server, name, 0, timeout=0)
        self.assertEqual(len(found), count, [str(m["Subject"]) for m in found])
        return found

    def test_the_distribution_copy_speaks_for_the_list(self):
        self.send(posting(addr("anna"), addr("club"), "Club news", Cc=addr("carl"),
                          Message_ID="<news-1@%s>" % HOST))
        for box in ("anna", "bob"):
            copy = self.settled(box, 1)[0]
            self.assertEqual(str(copy["Sender"]), addr("club"))
            self.assertEqual(str(copy["To"]), "The Club <%s>" % addr("club"))
            self.assertEqual(str(copy["Reply-To"]), "The Club <%s>" % addr("club"))
            self.assertEqual(str(copy["Errors-To"]), addr("keeper"))
            self.assertEqual(str(copy["From"]), addr("anna"))
            self.assertEqual(str(copy["Message-ID"]), "<news-1@%s>" % HOST)
            self.assertTrue(str(copy["X-Ostrel-MessageClass"]).startswith("10"))
            self.assertEqual(copy["Return-Path"], "<%s>" % addr("keeper"))
            # Other systems' responders leave list mail alone.
            self.assertEqual(str(copy["Precedence"]), "list")
            self.assertEqual(str(copy["List-Id"]), "\"The Club\" <club.%s>" % HOST)
        # Carl, named in Cc, has the direct copy only.
        direct = self.settled("carl", 1)[0]
        self.assertIsNone(direct["Sender"])

    def test_reply_to_modes(self):
        for name in ("rlist", "rother", "rauthor"):
            self.send(posting("Rita <%s>" % addr("rita"), addr(name), "Mode " + name))
        found = {str(m["Subject"]): str(m["Reply-To"]) for m in self.settled("rita", 3)}
        self.assertEqual(found, {"Mode rlist": "The Club <%s>" % addr("rlist"),
                                 "Mode rother": "Talk <talk@example.org>",
                                 "Mode rauthor": "Rita <%s>" % addr("rita")})

    def test_anonymous_copies(self):
        self.send(posting(addr("olga"), addr("anon"), "Whisper", Organization="Olga's",
                          Message_ID="<olga-1@%s>" % HOST))
        copy = self.settled("otto", 1)[0]
        self.assertEqual(str(copy["From"]), "The Club <%s>" % addr("anon"))
        self.assertNotEqual(str(copy["Message-ID"]), "<olga-1@%s>" % HOST)
        self.assertTrue(str(copy["Message-ID"]).endswith("@%s>" % HOST))
        for name in ("Received", "Organization", "X-Ostrel-MessageClass", "Errors-To"):
            self.assertIsNone(copy[name], name)
        self.assertEqual(copy.get_content().strip(), "Hello, list.")

    def test_a_loop_and_a_command_in_cc(self):
        self.send(posting(addr("lana"), addr("loopy"), "Looping", Sender=addr("loopy")))
        self.send(posting(addr("lana"), "friends@example.org", "*UNSUBSCRIBE", Cc=addr("loopy")),
                  to=[addr("loopy")])
        copies = self.settled("leo", 1)
        self.assertEqual(str(copies[0]["Subject"]), "*UNSUBSCRIBE")
        # lana is still a member: she got the posting too.
        self.assertEqual([str(m["Subject"]) for m in self.settled("lana", 1)], ["*UNSUBSCRIBE"])
        loops = [m for m in self.box("keeper", 1)
                 if str(m["Subject"]) == "Delivery Report (Message Loop)"]
        self.assertEqual(len(loops), 1)

    def test_moderation_and_forgery(self):
        self.send(posting(addr("gina"), addr("held"), "Moderate me",
                          Message_ID="<gina-1@%s>" % HOST))
        attachment = posting(addr("hugo"), addr("held"), "Binary")
        attachment.add_attachment(b"\x00\x01binary", maintype="application",
                                  subtype="octet-stream", filename="x.bin")
        self.send(attachment)
        # Forged: the moderator's address in Sender, from a member and from an outsider.
        self.send(posting(addr("hugo"), addr("held"), "Forged 1", Sender=addr("mod")))
        self.send(posting("mallory@evil.example", addr("held"), "Forged 2", Sender=addr("mod")))
        # A made-up token: gina's posting is held as any other of hers.
        self.send(posting(addr("gina"), addr("held"), "Forged 3",
                          Message_ID="<gina-3@%s>" % HOST, X_VLX_Approval="0123ABCD"))
        held = {}
        deadline = time.monotonic() + 60
        while len(held) < 3 and time.monotonic() < deadline:
            held = {str(m["Subject"]): m for m in mailbox_messages(self.server, "mod", 0,
                                                                    timeout=0)
                    if m["X-Moderate-For"]}
            time.sleep(0.3)
        self.assertEqual(sorted(held), ["Binary", "Forged 3", "Moderate me"])
        copy = held["Moderate me"]
        self.assertEqual(str(copy["X-Moderate-For"]), addr("held"))
        self.assertEqual(str(copy["X-VLX-Approval"]), approval_token(copy, addr("held")))
        self.assertNotEqual(str(held["Forged 3"]["X-VLX-Approval"]), "0123ABCD")
        self.assertEqual(self.settled("hugo", 0), [])

        # The moderator sends the held copy back to the list: distributed once, without the
        # moderation fields.
        raw = copy.as_bytes(policy=email.policy.SMTP)
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.sendmail(addr("mod"), [addr("held")], raw)
        got = self.settled("hugo", 1)[0]
        self.assertEqual(str(got["Subject"]), "Moderate me")
        self.assertIsNone(got["X-Moderate-For"])
        self.assertIsNone(got["X-VLX-Approval"])
        self.assertEqual(str(got["Sender"]), addr("held"))

    def test_an_approval_covers_the_body_and_approves_once(self):
        self.send(posting(addr("vera"), addr("vetted"), "Vetted", body="The approved words.\n",
                          Message_ID="<vera-1@%s>" % HOST))
        copy = self.box("mod3", 1)[0]
        token = str(copy["X-VLX-Approval"])
        self.assertEqual(token, approval_token(copy, addr("vetted")))
        # The mark with the same Message-ID over other words: the member's posting is held
        # again (under a mark of its own), an outsider's is refused.
        for sender in (addr("vera"), "mallory@evil.example"):
            self.send(posting(sender, addr("vetted"), "Vetted", body="Other words.\n",
                              Message_ID="<vera-1@%s>" % HOST, X_VLX_Approval=token))
        held = self.box("mod3", 2)
        self.assertNotEqual(str(held[1]["X-VLX-Approval"]), token)
        # The moderator sends the held copy back: distributed once. Sent back again, it is
        # held once more, and the outsider's copy of it is refused.
        raw = copy.as_bytes(policy=email.policy.SMTP)
        for _ in range(2):
            with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
                smtp.sendmail(addr("mod3"), [addr("vetted")], raw)
        self.box("mod3", 3)
        self.send(posting("mallory@evil.example", addr("vetted"), "Vetted",
                          body="The approved words.\n", Message_ID="<vera-1@%s>" % HOST,
                          X_VLX_Approval=token))
        got = self.settled("walt", 1)
        self.assertEqual(got[0].get_content().strip(), "The approved words.")
        self.assertEqual(len(self.settled("mod3", 3)), 3)

    def test_attachments_at_any_depth(self):
        # pete may not post binaries: nested two deep, or under a boundary of one letter that
        # other lines begin with, the attachment is found and the posting held.
        self.send(nested("Nested from pete", addr("pete")))
        self.send(nested("Lettered from pete", addr("pete"), boundary="a"))
        held = {str(m["Subject"]) for m in self.box("mod2", 2)}
        self.assertEqual(held, {"Nested from pete", "Lettered from pete"})

        # ivan may: distributed; nora takes binaries, the others get none at any depth.
        self.send(nested("Nested from ivan", addr("ivan"), depth=3))
        self.send(nested("Lettered from ivan", addr("ivan"), boundary="a"))
        for count in (3, 10, 10000):
            with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=120) as smtp:
                smtp.sendmail(addr("ivan"), [addr("bins")],
                              many_parts("%d parts" % count, addr("ivan"), count))
        for box in ("nora", "rolf", "pete", "ivan"):
            got = raw_messages(self.server, box, 5)
            self.assertEqual(len(got), 5, box)
            for raw in got:
                subject = re.search(rb"^Subject: ([^\r\n]*)", raw, re.M).group(1).decode()
                with self.subTest(box=box, subject=subject):
                    if subject.endswith("parts"):
                        # Parsed by counting: the email package is slow on 10,000 parts.
                        count = int(subject.split()[0])
                        apps = raw.count(b"\r\nContent-Type: application/octet-stream\r\n")
                        self.assertEqual(apps, count // 2 if box == "nora" else 0)
                        self.assertEqual(re.findall(rb"^Text (\d+)\r$", raw, re.M),
                                         [b"%d" % n for n in range(0, count, 2)])
                        continue
                    message = email.message_from_bytes(raw, policy=email.policy.default)
                    apps = application_parts(message)
                    texts = [p.get_content().replace("\r\n", "\n").rstrip("\n")
                             for p in message.walk() if p.get_content_type() == "text/plain"]
                    self.assertEqual(len(apps), 1 if box == "nora" else 0)
                    depth = 3 if subject.startswith("Nested") else 2
                    self.assertEqual(texts, [level_text(n).rstrip("\n")
                                             for n in range(1, depth + 1)])
        self.assertEqual(len(self.settled("mod2", 2)), 2)

    def test_automatic_postings_go_to_the_maintainer(self):
        self.send(posting(addr("ruth"), addr("robots"), "Out of office",
                          Auto_Submitted="auto-replied"))
        self.assertEqual([str(m["Subject"]) for m in self.box("keeper2", 1)],
                         ["Delivery Report (Message Loop)"])
        self.settled("rudi", 0)
        # Mail a person sent says "no", or nothing.
        self.send(posting(addr("ruth"), addr("robots"), "By hand", Auto_Submitted="no"))
        self.assertEqual([str(m["Subject"]) for m in self.settled("rudi", 1)], ["By hand"])
        self.assertEqual(len(self.settled("keeper2", 1)), 1)

    def test_even_distribution(self):
        for number in range(3):
            self.send(posting(addr("erin"), addr("even"), "Turn %d" % number))
        subjects = []
        for box in ("erin", "ella", "emma"):
            subjects += [str(m["Subject"]) for m in self.settled(box, 1)]
        self.assertEqual(sorted(subjects), ["Turn 0", "Turn 1", "Turn 2"])

    def test_explode_period_three(self):
        for number in range(4):
            self.send(posting(addr("xena"), addr("explode"), "Burst %d" % number))
            self.box("xavi", number + 1)
        paths = {str(m["Subject"]): m["Return-Path"] for m in self.settled("xavi", 4)}
        exploded = "<%s>" % check_address("explode", addr("xavi"))
        routed = "<%s>" % addr("keeper")
        self.assertEqual([paths["Burst %d" % n].lower() for n in range(4)],
                         [exploded.lower(), routed, routed, exploded.lower()])

    def test_tags_and_the_digest_store(self):
        self.send(posting(addr("tina"), addr("tagged"), "Tagged"))
        copy = self.settled("tina", 1)[0]
        lines = copy.get_content().splitlines()
        self.assertEqual(lines[-3:], ["From the tag file", "-- tagged --",
                                      "The tag's second line"])
        # The list's own store, in volume mode: its entries lie in one volume file.
        with open(os.path.join(self.server.database, "mail", "inbox", "tagged.afv"), "rb") as f:
            stored = f.read()
        self.assertIn(b"Subject: Tagged", stored)
        self.assertIn(b"From the tag file\r\n-- tagged --", stored)

    def test_list_commands_by_mail(self):
        nina = addr("nina")

        def replies(count):
            return [m for m in self.box("nina", count)]

        self.send(posting(nina, addr("cmd"), "*SUBSCRIBE"))
        code = keyed_code("confirm", nina + HOST)
        request = replies(1)[0]
        self.assertEqual(str(request["Subject"]), "*SUBSCRIBE {%s}" % code)
        self.send(posting(nina, addr("cmd"), "RE: *SUBSCRIBE {%s}" % code))
        self.assertEqual(str(replies(2)[1]["Subject"]), "Subscription accepted for Commands")
        self.send(posting(nina, addr("cmd"), "*SET DIGEST"))
        self.assertEqual(str(replies(3)[2]["Subject"]), "Subscription Status")
        self.send(posting(nina, addr("cmd"), "*SUBSCRIBE someone@elsewhere.example"))
        refusal = replies(4)[3]
        self.assertEqual(str(refusal["Subject"]), "Unable to process request")
        self.assertIn("does not accept subscriptions by proxy", refusal.get_content())
        self.send(posting(nina, addr("cmd"), "*UNSUBSCRIBE"))
        self.assertEqual(str(replies(5)[4]["Subject"]), "Unsubscription received for Commands")


if __name__ == "__main__":
    unittest.main()
