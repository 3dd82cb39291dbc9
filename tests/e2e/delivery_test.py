"""SMTP delivery end to end: mail sent into the real vorlix with Python's smtplib leaves it through
the outbound router and its delivery sessions for real SMTP servers on loopback, each reached by a
static route of its own domain:

- smtp-sink (Debian's postfix) accepting and dumping each message: the lines arrive as sent
  (a lone ".", "..", a 5 MB attachment);
- smtp-sink refusing RCPT for a while (-r), RCPT for good (-f), DATA for good (-f), and dropping
  the connection after the final "." (-q): retry, a failure report in the sender's mailbox (read
  with poplib), a report, retry;
- a scripted aiosmtpd server (python3-aiosmtpd): a greeting of two "220-" lines before "220 ", a
  two-line 550 to one of two recipients, 571 to the only recipient (no DATA, no report), 452 to
  MAIL (retry), 554 to DATA (a report naming every recipient); accepted, refused and deferred
  recipients in one message; the exact bytes of a message;
- bhm (Debian's postal) with users flagged "d" (defer) and "r" (reject) beside a plain one in one
  message: what bhm answered each RCPT decides what must become of that recipient (this bhm
  accepts them all, so the scripted server covers the refusals);
- a second vorlix as the receiving host: the message arrives with the same lines.
"""

import asyncio
import glob
import os
import poplib
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

# aiosmtpd comes from Debian's package, which only Debian's own interpreter sees.
try:
    import aiosmtpd  # noqa: F401
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != \
            os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, listening_ports  # noqa: E402

HOST = "test.example.com"
SENDER = "alice@%s" % HOST
RETRY = 0x08000000
DELAYED = 0x40000000
REPORT_SUBJECT = "Delivery Report (Failure)"


def wait_for(what, test, timeout=30, step=0.05):
    """test() until it gives something true; fails after the time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for %s" % what)


def ReplyCodeOf(line):
    """The number in the first three characters of a reply line, 0 when there is none."""
    return int(line[:3]) if line[:3].isdigit() else 0


def as_root_user():
    return ["-u", "nobody"] if os.geteuid() == 0 else []


class SmtpSink:
    """smtp-sink on a loopback address and port (a free port by default) with extra options; with
    dump, every message in a file of its own below a folder (lines end LF there, dots are
    removed)."""

    def __init__(self, *options, dump=False, address="127.0.0.1", port=None):
        self.port = port or free_port()
        self.folder = tempfile.mkdtemp(prefix="vorlix-sink-")
        os.chmod(self.folder, 0o777)
        args = ["smtp-sink"] + as_root_user() + list(options)
        if dump:
            args += ["-d", os.path.join(self.folder, "msg.")]
        args += ["%s:%d" % (address, self.port), "64"]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("smtp-sink to listen", lambda: self.port in listening_ports(), timeout=10)

    def dumps(self):
        result = []
        for path in glob.glob(os.path.join(self.folder, "msg.*")):
            with open(path, "rb") as f:
                result.append(f.read())
        return result

    def close(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class ScriptedServer:
    """An aiosmtpd server whose replies the recipients and senders choose by the start of their
    names: MAIL from "tempfail" gets 452, RCPT to "twoline" a two-line 550, to "policy" 571, to
    "later" 451, DATA 554 when a
    recipient is "nodata". The greeting has two "220-" lines before its "220 ". Every accepted
    message is kept with its envelope and its exact bytes."""

    def __init__(self):
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import SMTP

        self.messages = []
        self.port = free_port()
        owner = self

        class Handler:
            async def handle_MAIL(self, server, session, envelope, address, options):
                if address.startswith("tempfail"):
                    return "452 4.3.1 try again later"
                envelope.mail_from = address
                return "250 OK"

            async def handle_RCPT(self, server, session, envelope, address, options):
                if address.startswith("twoline"):
                    return "550-5.1.1 first line of the refusal\r\n550 5.1.1 no such user here"
                if address.startswith("policy"):
                    return "571 5.7.1 delivery not authorised"
                if address.startswith("later"):
                    return "451 4.2.0 mailbox busy"
                envelope.rcpt_tos.append(address)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                owner.messages.append((envelope.mail_from, list(envelope.rcpt_tos),
                                       envelope.original_content))
                return "250 OK kept"

        class GreetingSMTP(SMTP):
            async def push(self, status):
                if status.startswith("220 ") and not getattr(self, "_greeted", False):
                    self._greeted = True
                    await super().push("220-scripted.test first greeting line")
                    await super().push("220-second greeting line")
                await super().push(status)

            async def smtp_DATA(self, arg):
                # Refused at the command itself, before any line of the message.
                if any(r.startswith("nodata") for r in self.envelope.rcpt_tos):
                    await self.push("554 5.6.0 message refused")
                    return
                await super().smtp_DATA(arg)

        class ScriptedController(Controller):
            def factory(self):
                return GreetingSMTP(self.handler, hostname="scripted.test",
                                    decode_data=False)

        self.controller = ScriptedController(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()

    def close(self):
        self.controller.stop()


class Bhm:
    """bhm on a loopback port with a user list (address, password, flag); every connection's
    dialogue goes to a debug file of its own, from which transactions() reads what happened."""

    def __init__(self, users):
        self.folder = tempfile.mkdtemp(prefix="vorlix-bhm-")
        users_file = os.path.join(self.folder, "users")
        with open(users_file, "w") as f:
            for address, flag in users:
                f.write("%s pw %s\n" % (address, flag) if flag else "%s pw\n" % address)
        # bhm binds without SO_REUSEADDR, so it cannot share a reserved port: it gets a port
        # that was free a moment ago, and another one should someone have taken it meanwhile.
        for _ in range(5):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            self.process = subprocess.Popen(
                ["bhm", "-b", "127.0.0.1", "-p", str(self.port), "-t", "4",
                 "-Z", os.path.join(self.folder, "io"), users_file],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for("bhm to listen or fail",
                        lambda: self.port in listening_ports() or self.process.poll() is not None,
                        timeout=10) and self.process.poll() is None:
                return
            self.process.wait()
        raise AssertionError("bhm found no port to listen on")

    def transactions(self):
        """Every transaction bhm saw: (replies to RCPT by recipient, message lines, reply to the
        final "."); the reply is None for a transfer that did not end."""
        found = []
        for path in glob.glob(os.path.join(self.folder, "io:*")):
            with open(path, "rb") as f:
                lines = f.read().decode(errors="replace").splitlines()
            at, current = 0, None
            while at < len(lines):
                line = lines[at]
                upper = line.upper()
                if upper.startswith("MAIL FROM:"):
                    current = ({}, [], None)
                    found.append(current)
                elif upper.startswith("RCPT TO:<") and current is not None:
                    reply = lines[at + 1] if at + 1 < len(lines) else ""
                    current[0][line[9:line.index(">")]] = reply
                elif upper == "DATA" and current is not None and at + 1 < len(lines) \
                        and lines[at + 1].startswith("354"):
                    at += 2
                    while at < len(lines) and lines[at] != ".":
                        current[1].append(lines[at])
                        at += 1
                    reply = lines[at + 1] if at + 1 < len(lines) else None
                    found[-1] = current = (current[0], current[1], reply)
                at += 1
        return found

    def close(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class DeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = []
        cls.sink = cls.peer(SmtpSink(dump=True))
        cls.rcpt4 = cls.peer(SmtpSink("-r", "RCPT"))
        cls.rcpt5 = cls.peer(SmtpSink("-f", "RCPT"))
        cls.data5 = cls.peer(SmtpSink("-f", "DATA"))
        cls.dotq = cls.peer(SmtpSink("-q", "."))
        cls.scripted = cls.peer(ScriptedServer())
        cls.bhm = cls.peer(Bhm([("plain@bhm.test", ""), ("deferred@bhm.test", "d"),
                                ("rejected@bhm.test", "r")]))

        cls.second = VorlixServer()
        cls.second.prepare(services=["smtp", "pop3"], host="second.test",
                           mailboxes={"bob": "pw"}, extra_args=["--set", "NetworkOption=1"])

        cls.server = VorlixServer()
        routes = {
            "sink.test": cls.sink.port, "rcpt4.test": cls.rcpt4.port,
            "rcpt5.test": cls.rcpt5.port, "data5.test": cls.data5.port,
            "dotq.test": cls.dotq.port, "scripted.test": cls.scripted.port,
            "bhm.test": cls.bhm.port, "second.test": None,
        }
        cls.server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"alice": "pw"},
                           extra_args=["--set", "NetworkOption=1",
                                       "--set", "RemoteSMTP=127.0.0.1:%d" % cls.sink.port,
                                       # the 5 MB message goes whole, not in partial messages
                                       "--max-message-size", "0"])
        routes["second.test"] = cls.second.port("smtp")
        lines = []
        for number, (domain, port) in enumerate(sorted(routes.items()), start=10):
            lines.append("%s=127.0.0.1:%d;remote;terminal;A;96;60;24;30;%d~"
                         % (domain, port, number))
        cls.write_file(cls.server, "configuration/routes/static", "\r\n".join(lines) + "\r\n")
        cls.write_file(cls.server, "templates/delivery_failure.tpl",
                       "Refused: {RCPTLIST}\r\nError: {ERROR}\r\n")
        cls.second.start().wait_ready()
        cls.server.start().wait_ready()

    @classmethod
    def peer(cls, peer):
        cls.peers.append(peer)
        return peer

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
            cls.second.stop_in_order()
        finally:
            cls.server.close()
            cls.second.close()
            for peer in cls.peers:
                peer.close()

    @staticmethod
    def write_file(server, relative, text):
        path = os.path.join(server.database, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode())

    # ---- helpers ----------------------------------------------------------------------------

    def send(self, recipients, subject, body_lines=("Hello there.",), sender=SENDER):
        lines = ["From: <%s>" % sender, "To: %s" % ", ".join(recipients), "Subject: %s" % subject,
                 ""] + list(body_lines)
        data = ("\r\n".join(lines) + "\r\n").encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as client:
            self.assertEqual(client.sendmail(sender, recipients, data), {})
        return data

    def outbox(self):
        """The outbox entries: name -> (attribute, stored bytes)."""
        folder = os.path.join(self.server.database, "mail", "outbox")
        try:
            with open(os.path.join(folder, "index"), "rb") as f:
                lines = f.read().decode(errors="replace").split("\r\n")
        except FileNotFoundError:
            return {}
        entries = {}
        at = 1
        while at + 6 < len(lines):
            name, attribute = lines[at + 1], int(lines[at + 3])
            try:
                with open(os.path.join(folder, name.lower()), "rb") as f:
                    entries[name] = (attribute, f.read())
            except FileNotFoundError:
                pass
            at += 7
        return entries

    def entries_with(self, marker):
        return {name: entry for name, entry in self.outbox().items()
                if marker.encode() in entry[1]}

    def wait_retry(self, marker):
        """Waits until an outbox entry of the message is tagged for retry (or already waits
        for its delay); returns the entries of the message."""
        def tagged():
            entries = self.entries_with(marker)
            if entries and all(a & (RETRY | DELAYED) for a, _ in entries.values()):
                return entries
            return None
        return wait_for("%s to be tagged for retry" % marker, tagged)

    def wait_gone(self, marker):
        wait_for("%s to leave the outbox" % marker, lambda: not self.entries_with(marker))

    @staticmethod
    def retrieve(server, mailbox):
        """The lines of every message in the mailbox, read with poplib."""
        pop = poplib.POP3("127.0.0.1", server.port("pop3"), timeout=30)
        try:
            pop.user(mailbox)
            pop.pass_("pw")
            return [pop.retr(number)[1] for number in range(1, len(pop.list()[1]) + 1)]
        finally:
            pop.quit()

    def reports(self, marker, count=1):
        """The failure reports in alice's mailbox about the message (as text), once count of
        them are there."""
        def found():
            texts = []
            for lines in self.retrieve(self.server, "alice"):
                text = b"\r\n".join(lines).decode(errors="replace")
                if REPORT_SUBJECT in text and marker in text:
                    texts.append(text)
            return texts if len(texts) >= count else None
        return wait_for("%d report(s) about %s" % (count, marker), found, step=0.2)

    # ---- smtp-sink --------------------------------------------------------------------------

    def test_sink_receives_the_lines_as_sent(self):
        marker = "sink-%s" % uuid.uuid4().hex
        attachment = [("QUJD" * 19) for _ in range(5 * 1024 * 1024 // 78)]
        body = [".", "..", ".leading dot", "plain", ""] + attachment + ["", "end of " + marker]
        self.send(["someone@sink.test", "other@sink.test"], marker, body)
        dump = wait_for("the dump of " + marker,
                        lambda: [d for d in self.sink.dumps() if marker.encode() in d
                                 and d.rstrip(b"\n").endswith(marker.encode())], timeout=60)
        self.assertEqual(len(dump), 1)
        text = dump[0]
        self.assertIn(b"X-Mail-Args: <%s>\n" % SENDER.encode(), text)
        self.assertIn(b"X-Rcpt-Args: <someone@sink.test>\nX-Rcpt-Args: <other@sink.test>\n", text)
        # The body follows the first empty line; the sink adds one line end of its own.
        sent = ("\n".join(body) + "\n").encode()
        self.assertEqual(text[text.index(b"\n\n") + 2:], sent + b"\n")
        self.assertIn(b"Subject: %s\n" % marker.encode(), text)
        self.wait_gone(marker)

    def test_rcpt_refused_for_a_while_is_retried(self):
        marker = "rcpt4-%s" % uuid.uuid4().hex
        self.send(["someone@rcpt4.test"], marker)
        entries = self.wait_retry(marker)
        self.assertEqual(len(entries), 1)

    def test_rcpt_refused_for_good_is_reported(self):
        marker = "rcpt5-%s" % uuid.uuid4().hex
        self.send(["%s@rcpt5.test" % marker], marker)
        report = self.reports(marker)[0]
        self.assertIn("%s@rcpt5.test [500" % marker, report)
        self.wait_gone(marker)

    def test_data_refused_for_good_is_reported(self):
        marker = "data5-%s" % uuid.uuid4().hex
        self.send(["one-%s@data5.test" % marker, "two-%s@data5.test" % marker], marker)
        report = self.reports(marker)[0]
        self.assertIn("Refused: one-%s@data5.test, two-%s@data5.test" % (marker, marker), report)
        self.assertIn("Error: 500", report)
        self.wait_gone(marker)

    def test_connection_dropped_after_the_data_is_retried(self):
        marker = "dotq-%s" % uuid.uuid4().hex
        self.send(["someone@dotq.test"], marker)
        self.wait_retry(marker)

    # ---- the scripted server ----------------------------------------------------------------

    def scripted_messages(self, marker):
        return [m for m in self.scripted.messages if marker.encode() in m[2]]

    def test_scripted_server_gets_the_exact_bytes_after_a_long_greeting(self):
        marker = "bytes-%s" % uuid.uuid4().hex
        body = [".", "..", "...three", "tab\there", "x" * 998, "end " + marker]
        data = self.send(["exact@scripted.test"], marker, body)
        got = wait_for("the message at the scripted server",
                       lambda: self.scripted_messages(marker))
        self.assertEqual(len(got), 1)
        sender, recipients, content = got[0]
        self.assertEqual((sender, recipients), (SENDER, ["exact@scripted.test"]))
        # Header lines of the servers on the way stand among the sent ones; the body arrives
        # byte for byte.
        self.assertEqual(content[content.index(b"\r\n\r\n"):], data[data.index(b"\r\n\r\n"):])
        for line in data[:data.index(b"\r\n\r\n")].split(b"\r\n"):
            self.assertIn(line + b"\r\n", content)
        self.wait_gone(marker)

    def test_accepted_refused_and_deferred_recipients_of_one_message(self):
        marker = "mixed-%s" % uuid.uuid4().hex
        twoline, fine, later = ("%s-%s@scripted.test" % (kind, marker)
                                for kind in ("twoline", "fine", "later"))
        self.send([twoline, fine, later], marker)
        got = wait_for("the message at the scripted server",
                       lambda: self.scripted_messages(marker))
        # The two-line refusal shifts no reply: the next recipient is accepted.
        self.assertEqual(got[0][1], [fine])
        report = self.reports(marker)[0]
        self.assertIn("Refused: \"%s [550 5.1.1 no such user here]\"" % twoline, report)
        self.assertNotIn(fine + " [", report)
        self.assertNotIn(later + " [", report)
        # The deferred recipient waits in an entry of its own.
        entries = self.wait_retry(marker)
        self.assertEqual(len(entries), 1)
        stored = list(entries.values())[0][1]
        self.assertIn(b"RCPT: %s\r\n" % later.encode(), stored)
        self.assertNotIn(b"RCPT: fine@", stored)
        self.assertNotIn(b"RCPT: twoline@", stored)
        self.assertEqual(len(self.scripted_messages(marker)), 1)

    def test_571_to_the_only_recipient_is_retried_without_report(self):
        marker = "policy-%s" % uuid.uuid4().hex
        self.send(["policy@scripted.test"], marker)
        self.wait_retry(marker)
        self.assertEqual(self.scripted_messages(marker), [])

    def test_452_to_mail_is_retried(self):
        marker = "tempfail-%s" % uuid.uuid4().hex
        self.send(["someone@scripted.test"], marker, sender="tempfail@%s" % HOST)
        self.wait_retry(marker)

    def test_554_to_data_reports_every_recipient(self):
        marker = "nodata-%s" % uuid.uuid4().hex
        nodata, also = "nodata-%s@scripted.test" % marker, "also-%s@scripted.test" % marker
        self.send([nodata, also], marker)
        report = self.reports(marker)[0]
        self.assertIn("Refused: %s, %s" % (nodata, also), report)
        self.assertIn("Error: 554 5.6.0 message refused", report)
        self.wait_gone(marker)

    # ---- bhm --------------------------------------------------------------------------------

    def test_bhm_recipients_are_delivered_once_returned_once_or_kept(self):
        marker = "bhm-%s" % uuid.uuid4().hex
        recipients = ["plain@bhm.test", "deferred@bhm.test", "rejected@bhm.test"]
        self.send(recipients, marker, ["body of " + marker])

        def settled():
            mine = self.bhm.transactions()  # only this test sends to bhm
            done = [t for t in mine if t[2] is not None]
            answered = {r for t in mine for r in t[0]}
            return mine if done and answered >= set(recipients) else None
        mine = wait_for("bhm's transaction of " + marker, settled)
        replies = {}
        for transaction in mine:
            for recipient, reply in transaction[0].items():
                replies.setdefault(recipient, reply)
        accepted = [r for r in recipients if ReplyCodeOf(replies[r]) in (250, 251)]
        refused = [r for r in recipients if 500 <= ReplyCodeOf(replies[r]) <= 599
                   and ReplyCodeOf(replies[r]) != 571]
        deferred = [r for r in recipients if r not in accepted and r not in refused]
        self.assertIn("plain@bhm.test", accepted)
        # The accepted recipients got the message in exactly one finished transfer.
        delivered = [t for t in mine if t[2] is not None and t[2].startswith("250")
                     and any(marker in l for l in t[1])]
        self.assertEqual(len(delivered), 1)
        self.assertEqual(sorted(r for r, reply in delivered[0][0].items()
                                if ReplyCodeOf(reply) in (250, 251)), sorted(accepted))
        if refused:
            report = self.reports(marker)[0]
            for recipient in refused:
                self.assertEqual(report.count(recipient + " ["), 1)
        if deferred:
            stored = b"".join(entry[1] for entry in self.wait_retry(marker).values())
            for recipient in deferred:
                self.assertIn(b"RCPT: %s\r\n" % recipient.encode(), stored)
        else:
            self.wait_gone(marker)

    # ---- a second vorlix --------------------------------------------------------------------

    def test_second_vorlix_receives_the_same_lines(self):
        marker = "second-%s" % uuid.uuid4().hex
        body = [".", "..", ".dotted", "last " + marker]
        self.send(["bob@second.test"], marker, body)

        def retrieved():
            for lines in self.retrieve(self.second, "bob"):
                if marker.encode() in b"\n".join(lines):
                    return lines
            return None
        lines = wait_for("the message at the second server", retrieved, step=0.2)
        # poplib removes the one "." each line beginning with "." got on the way.
        self.assertEqual(lines[-len(body):], [b.encode() for b in body])
        self.wait_gone(marker)


if __name__ == "__main__":
    unittest.main()
