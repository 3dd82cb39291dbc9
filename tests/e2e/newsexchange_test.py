"""News exchange between two real servers on loopback. Server A serves local groups; server B
has A as its news host (MaxThreads 2, the group list asked for) and fetches A's groups by each
collection method (NEWNEWS, XHDR, XOVER, article numbers): every article once, nothing on a
second exchange; a group with CutoffSize 100 keeps only the header of a 250-line article; a
cross-post lands in both of B's groups with an "XRef" field and is skipped when the second
group's turn comes; one connection writes the group list. An article posted to B with nntplib
for a group of A reaches A and leaves B's news outbox empty. Lines that begin with "." and lines
over 2,000 characters survive both trips; nntplib reads the fetched articles from B as A has
them (and over() the fetched cross-post, its Xref field named), and the group's news-to-mail
gateway mails the fetched article from the postmaster with the group as its Sender (read with
poplib).

A scripted host in Python gives the replies a vorlix host never gives: the XOVER ranges by
ServerNumber, 480 (login and repeat) and 502 twice (one repeat only), a refused greeting
(exactly Attempts connections), a group list cut off before "." (the old list file stays, the
".tmp" is written), a refused post (a "news_failure" report to the article's reply address
quoting the refusal, also when it is a 480 after the article; the queued file gone), article
numbers up to 2,147,483,647 by every collection method (fetched once, nothing asked above them
next time), and lines of 100 MB in the greeting, LIST, GROUP and an article (bounded memory, the
replies in step, the article refused)."""

import glob
import io
import os
import poplib
import socket
import socketserver
import sys
import threading
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, wait_for  # noqa: E402

nntplib._MAXLINE = 1 << 20
poplib._MAXLINE = 1 << 20
HOST_A = "a.example.com"
HOST_B = "b.example.com"
NEWS_HOST = "127.0.0.1"
MAX_NUMBER = 2147483647
FETCHED = ["ex.plain", "ex.big", "ex.x1", "ex.x2", "ex.post"]
LONG_LINE = b"L" * 3000
DOT_BODY = [b"First line.", b".", b".hidden line", b"..two dots", b". dot and blank", LONG_LINE,
            b"." + b"y" * 2100, b"end."]


def article(message_id, groups, subject, body):
    head = [b"From: Carol <carol@example.org>", b"Newsgroups: " + groups.encode(),
            b"Subject: " + subject.encode(), b"Message-ID: " + message_id.encode()]
    return b"".join(line + b"\r\n" for line in head + [b""] + body)


def body_of(lines):
    return lines[lines.index(b"") + 1:]


def article_count(server, group):
    with nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60) as client:
        return client.group(group)[1]


def peak_memory(process):
    """The peak resident size of a running process in bytes (VmHWM)."""
    with open("/proc/%d/status" % process.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % process.pid)


def read_log(server):
    text = ""
    for path in glob.glob(os.path.join(server.root, "LOG*.TXT")):
        with open(path, "rb") as f:
            text += f.read().decode("latin-1")
    return text


class NewsExchange(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = VorlixServer()
        cls.a.prepare(services=["nntp"], host=HOST_A, extra_args=[
            "--user", "anonymous=,ReadGroups=*,PostGroups=*",
            *sum((["--newsgroup", name] for name in FETCHED), [])])
        cls.a.start().wait_ready()
        # 20 articles in ex.plain (the first with dots and long lines), a 250-line article in
        # ex.big, a cross-post to ex.x1 and ex.x2.
        cls.post_to(cls.a, article("<plain1@example.org>", "ex.plain", "plain 1", DOT_BODY))
        for i in range(2, 21):
            cls.post_to(cls.a, article("<plain%d@example.org>" % i, "ex.plain", "plain %d" % i,
                                       [b"Text %d." % i]))
        cls.post_to(cls.a, article("<big@example.org>", "ex.big", "big",
                                   [b"line %d" % i for i in range(250)]).replace(
            b"Subject: big\r\n", b"Subject: big\r\nLines: 250\r\n"))
        cls.post_to(cls.a, article("<cross@example.org>", "ex.x1,ex.x2", "cross", [b"Both."]))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.a.stop_in_order()
        finally:
            cls.a.close()

    @staticmethod
    def post_to(server, data):
        with nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60) as client:
            response = client.post(io.BytesIO(data))
            assert response.startswith("240"), response

    def reader(self, server):
        client = nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60)
        self.addCleanup(client.__exit__)
        return client

    def count(self, server, group):
        return article_count(server, group)

    def host_option(self, method, group_list, max_threads=2):
        return ("%s,MaxThreads=%d,GroupList=%d,LAN=1,CollectionMethod=%d,Attempts=3"
                % (NEWS_HOST, max_threads, group_list, method))

    def make_b(self, method, gateway=False):
        b = VorlixServer()
        self.addCleanup(b.close)
        groups = []
        for name in FETCHED:
            options = name + ",NewsHost=%s,NGLocalGroup=0" % NEWS_HOST
            if name == "ex.big":
                options += ",OverrideDefaults=1,CutoffSize=100"
            if name == "ex.post" and gateway:
                options += ",NGEnableNewsToMailGW=1,NGMailGateways=alice@" + HOST_B
            groups += ["--newsgroup", options]
        services = ["nntp", "pop3"] if gateway else ["nntp"]
        mailbox = ["--mailbox", "alice=alice-pw"] if gateway else []
        b.prepare(services=services, host=HOST_B, extra_args=mailbox + [
            "--user", "anonymous=,ReadGroups=*,PostGroups=*",
            "--set", "LogToFile=1", "--set", "LogFilename=" + os.path.join(b.root, "LOG.TXT"),
            "--newshost", self.host_option(method, 1), *groups])
        return b

    def start_b(self, b):
        b.start(VORLIX_SERVICE_PORTS="nntp=%d" % self.a.port("nntp")).wait_ready()

    def wait_exchange(self, b, rounds):
        """Until every group was asked for rounds times and the exchange has gone quiet."""
        def asked():
            log = read_log(b)
            return all(log.count("GROUP %s  --->  211" % name) >= rounds for name in FETCHED)
        wait_for(asked, what="the exchange's GROUP commands")
        last = None
        while True:
            log = read_log(b)
            size = log.count("  --->  ")
            if size == last:
                return log
            last = size
            time.sleep(1.5)

    @staticmethod
    def fetches(log):
        """The exchange's ARTICLE and HEAD commands in the log (not B's own sessions')."""
        return [line for line in log.splitlines()
                if "  --->  " in line and ("ARTICLE <" in line or "HEAD <" in line
                                           or "ARTICLE " in line or "HEAD " in line)]

    def test_each_method_fetches_every_article_once(self):
        for method in [int(m) for m in os.environ.get("NEWS_METHODS", "0123")]:
            with self.subTest(method=method):
                self.exchange_by(method)

    def exchange_by(self, method):
        b = self.make_b(method)
        self.start_b(b)
        wait_for(lambda: self.count(b, "ex.plain") == 20, what="20 articles in ex.plain")
        log = self.wait_exchange(b, 1)
        self.assertEqual(log.count("Retrieving full news group list from " + NEWS_HOST), 1)
        self.assertEqual(log.count("NNTP: (Success) Connecting to " + NEWS_HOST), 2)
        lists = glob.glob(os.path.join(b.database, "news", "hosts", "*"))
        names = sorted(os.path.basename(p) for p in lists)
        self.assertEqual(len(names), 2, names)
        self.assertEqual(names[0] + ".tmp", names[1])
        with open(sorted(lists)[0], "rb") as f:
            listed = f.read().split(b"\r\n")
        for name in FETCHED:
            self.assertIn(name.encode(), listed)

        client = self.reader(b)
        self.assertEqual(client.group("ex.big")[1], 1)
        resp, info = client.article("<big@example.org>")
        self.assertIn(b"Lines: 250", info.lines)
        self.assertEqual([line for line in body_of(info.lines + [b""]) if line], [])
        for group in ("ex.x1", "ex.x2"):
            self.assertEqual(client.group(group)[1], 1, group)
        resp, info = client.head("<cross@example.org>")
        xref = [line.lower() for line in info.lines if line.lower().startswith(b"xref:")]
        self.assertEqual(xref, [b"xref: " + HOST_B.encode() + b" ex.x1:1 ex.x2:1"])
        # A newsreader's overview of the fetched cross-post: the format says "Xref:full" and the
        # line names the field, as over() wants.
        client.group("ex.x1")
        resp, overviews = client.over((1, 1))
        self.assertEqual([(n, o["message-id"], o["xref"]) for n, o in overviews],
                         [(1, "<cross@example.org>", HOST_B + " ex.x1:1 ex.x2:1")])
        # Read from B as A has it.
        theirs = self.reader(self.a)
        resp, mine = client.body("<plain1@example.org>")
        resp, original = theirs.body("<plain1@example.org>")
        self.assertEqual(mine.lines, original.lines)
        self.assertEqual([line for line in mine.lines if line], DOT_BODY)
        client.quit()

        # A second exchange fetches nothing new.
        fetches = len(self.fetches(log))
        b.stop_in_order()
        b.testdb("--newshost", self.host_option(method, 0))
        self.start_b(b)
        log = self.wait_exchange(b, 2)
        self.assertEqual(log.count("Retrieving full news group list"), 1)
        fetched = self.fetches(log)
        self.assertEqual(len(fetched), fetches, "\n".join(fetched))
        for name, count in (("ex.plain", 20), ("ex.big", 1), ("ex.x1", 1), ("ex.x2", 1)):
            self.assertEqual(self.count(b, name), count, name)
        b.stop_in_order()

    def test_an_article_posted_to_b_reaches_a(self):
        b = self.make_b(2, gateway=True)
        self.start_b(b)
        self.wait_exchange(b, 1)
        data = article("<posted-at-b@example.org>", "ex.post", "from B", DOT_BODY)
        self.post_to(b, data)
        outbox = os.path.join(b.database, "news", "outbox")
        self.assertTrue([p for p in os.listdir(outbox) if "~" in p])
        b.stop_in_order()
        # One connection: it posts before it takes the groups, so the post comes back at once.
        b.testdb("--newshost", self.host_option(2, 0, max_threads=1))
        self.start_b(b)
        wait_for(lambda: self.count(self.a, "ex.post") == 1, what="the post at A")
        self.wait_exchange(b, 2)
        self.assertEqual([p for p in os.listdir(outbox) if "~" in p], [])
        theirs = self.reader(self.a)
        resp, info = theirs.body("<posted-at-b@example.org>")
        self.assertEqual([line for line in info.lines if line], DOT_BODY)
        # And fetched back into B's own copy of the group.
        wait_for(lambda: self.count(b, "ex.post") == 1, what="the post back at B")
        resp, mine = self.reader(b).body("<posted-at-b@example.org>")
        self.assertEqual([line for line in mine.lines if line], DOT_BODY)

        # The group's news-to-mail gateway got the fetched article, from the postmaster, with
        # the group as its Sender; its lines as they were.
        def gatewayed():
            client = poplib.POP3("127.0.0.1", b.port("pop3"), timeout=30)
            try:
                client.user("alice")
                client.pass_("alice-pw")
                return [client.retr(i + 1)[1] for i in range(client.stat()[0])]
            finally:
                client.quit()
        mails = wait_for(gatewayed, what="the gatewayed mail")
        self.assertEqual(len(mails), 1)
        lines = mails[0]
        self.assertEqual(lines[0], b"Return-Path: <postmaster@" + HOST_B.encode() + b">")
        self.assertIn(b"Sender: ex.post@" + HOST_B.encode(), lines)
        self.assertEqual([line for line in body_of(lines) if line], DOT_BODY)
        b.stop_in_order()


class StubHost:
    """A scripted NNTP host on loopback. Records every command line per connection, and counts
    the connections that have ended. With hold, each greeting waits after its reply code until
    hold is set."""

    def __init__(self, greeting="200 stub ready", behaviour=None, hold=None,
                 address=("127.0.0.1", 0)):
        self.greeting = greeting if isinstance(greeting, bytes) else greeting.encode()
        self.behaviour = behaviour or (lambda conn, line, state: None)
        self.hold = hold
        self.connections = []
        self.ended = 0
        self.lock = threading.Lock()
        stub = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                try:
                    self.converse()
                finally:
                    with stub.lock:
                        stub.ended += 1

            def converse(self):
                commands = []
                with stub.lock:
                    stub.connections.append(commands)
                state = {"authed": False, "user": None}
                # The reply code goes at once, so the server waits in the line, not for it.
                self.wfile.write(stub.greeting[:4])
                if stub.hold is not None:
                    stub.hold.wait()
                self.wfile.write(stub.greeting[4:] + b"\r\n")
                while True:
                    raw = self.rfile.readline()
                    if not raw:
                        return
                    line = raw.rstrip(b"\r\n").decode("latin-1")
                    with stub.lock:
                        commands.append(line)
                    reply = stub.behaviour(self, line, state)
                    if reply is None:
                        reply = stub.default(self, line, state)
                    if reply == "CLOSE":
                        return
                    if reply:
                        self.wfile.write(reply.encode("latin-1") + b"\r\n")

        class Server(socketserver.ThreadingTCPServer):
            allow_reuse_address = True
            daemon_threads = True

        self.server = Server(address, Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def default(self, conn, line, state):
        verb = line.split(" ")[0].upper()
        if verb == "AUTHINFO":
            if line.upper().startswith("AUTHINFO USER"):
                state["user"] = line[14:]
                return "381 more"
            state["authed"] = state["user"] == "u" and line[14:] == "p-secret"
            return "281 ok" if state["authed"] else "481 no"
        if verb == "SLAVE":
            return "202 ok"
        if verb == "GROUP":
            return "211 21 100 120 " + line.split(" ")[1]
        if verb in ("XOVER", "XHDR", "NEWNEWS", "LIST"):
            return {"XOVER": "224", "XHDR": "221", "NEWNEWS": "230", "LIST": "215"}[verb] + \
                " list\r\n."
        if verb == "QUIT":
            return "CLOSE"
        return "500 what"

    def commands(self):
        with self.lock:
            return [list(c) for c in self.connections]

    def ended_count(self):
        with self.lock:
            return self.ended

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class StubbedExchange(unittest.TestCase):
    def run_b(self, stub, host_options, groups, extra=(), before_start=None):
        b = VorlixServer()
        self.addCleanup(b.close)
        args = ["--set", "LogToFile=1", "--set", "LogFilename=" + os.path.join(b.root, "LOG.TXT"),
                "--newshost", NEWS_HOST + ",LAN=1,MaxThreads=1," + host_options]
        for group in groups:
            args += ["--newsgroup", group + ",NewsHost=%s,NGLocalGroup=0" % NEWS_HOST]
        b.prepare(services=["nntp", "pop3"], host=HOST_B, extra_args=args + list(extra))
        if before_start:
            before_start(b)
        b.start(VORLIX_SERVICE_PORTS="nntp=%d" % stub.port).wait_ready()
        return b

    def stub(self, **kwargs):
        stub = StubHost(**kwargs)
        self.addCleanup(stub.close)
        return stub

    def test_xover_asks_above_the_server_number(self):
        stub = self.stub()
        b = self.run_b(stub, "CollectionMethod=2,GroupList=0",
                       ["g.above,ServerNumber=110", "g.below,ServerNumber=90"])
        wait_for(lambda: sum(1 for c in stub.commands() for l in c if l.startswith("XOVER"))
                 == 2, what="two XOVER commands")
        sent = [l for c in stub.commands() for l in c]
        self.assertIn("XOVER 111-120", sent)
        self.assertIn("XOVER 100-120", sent)
        self.assertEqual(sent[0], "SLAVE")
        b.stop_in_order()

    def test_login_on_480_and_one_repeat_on_502(self):
        def behaviour(conn, line, state):
            if line == "GROUP g.auth" and not state["authed"]:
                return "480 login first"
            if line == "GROUP g.never":
                return "502 no permission"
            return None
        stub = self.stub(behaviour=behaviour)
        b = self.run_b(stub, "CollectionMethod=2,GroupList=0,Username=u,Password=p-secret",
                       ["g.auth", "g.never"])
        wait_for(lambda: any("XOVER 100-120" in c for c in stub.commands()), what="XOVER")
        wait_for(lambda: [l for c in stub.commands() for l in c].count("GROUP g.never") >= 2,
                 what="GROUP g.never twice")
        time.sleep(2)
        sent = [l for c in stub.commands() for l in c]
        at = sent.index("GROUP g.auth")
        self.assertEqual(sent[at:at + 4], ["GROUP g.auth", "AUTHINFO USER u",
                                           "AUTHINFO PASS p-secret", "GROUP g.auth"])
        self.assertEqual(sent.count("GROUP g.never"), 2)
        log = read_log(b)
        self.assertIn("AUTHINFO PASS *****", log)
        self.assertNotIn("p-secret", log)
        b.stop_in_order()

    def test_a_refused_greeting_is_tried_attempts_times(self):
        stub = self.stub(greeting="400 not now")
        b = self.run_b(stub, "Attempts=3,GroupList=0", ["g.one"])
        wait_for(lambda: len(stub.commands()) >= 3, what="three connections")
        time.sleep(3)
        self.assertEqual(len(stub.commands()), 3)
        b.stop_in_order()

    def test_a_list_cut_off_keeps_the_old_list(self):
        def behaviour(conn, line, state):
            if line == "LIST":
                conn.wfile.write(b"215 list follows\r\nalt.one 10 1 y\r\nalt.two 5 1 n\r\n")
                return "CLOSE"
            return None
        stub = self.stub(behaviour=behaviour)
        hosts = []

        def old_list(b):
            folder = os.path.join(b.database, "news", "hosts")
            os.makedirs(folder, exist_ok=True)
            hosts.append(os.path.join(folder, "127_0_0_1"))
            with open(hosts[0], "wb") as f:
                f.write(b"old.group\r\n")
        b = self.run_b(stub, "GroupList=1", [], before_start=old_list)
        tmp = hosts[0] + ".tmp"
        wait_for(lambda: os.path.exists(tmp), what="the .tmp list")
        with open(tmp, "rb") as f:
            self.assertEqual(f.read(), b"alt.one\r\nalt.two n\r\n")
        with open(hosts[0], "rb") as f:
            self.assertEqual(f.read(), b"old.group\r\n")
        b.stop_in_order()

    def test_numbers_at_the_32_bit_end(self):
        """Hosts that number their articles up to 2,147,483,647, one per collection method (on
        127.0.0.1 to .4, one port): each fetches the three articles once, and the next exchange
        asks for nothing above the largest number."""
        numbers = [MAX_NUMBER - 2, MAX_NUMBER - 1, MAX_NUMBER]

        def name(n, group):
            return "<n%d.%s@max>" % (n, group)

        def behaviour(conn, line, state):
            words = line.split(" ")
            group = state.get("group")
            if words[0] == "GROUP":
                state["group"] = words[1]
                return "211 3 %d %d %s" % (numbers[0], numbers[-1], words[1])
            if words[0] == "XHDR":
                return "221 ids\r\n" + "".join("%d %s\r\n" % (n, name(n, group))
                                                for n in numbers) + "."
            if words[0] == "XOVER":
                return "224 overview\r\n" + "".join(
                    "%d\ts\tf\td\t%s\t\t10\t1\r\n" % (n, name(n, group)) for n in numbers) + "."
            if words[0] == "NEWNEWS":
                return "230 new\r\n" + "".join(name(n, group) + "\r\n" for n in numbers) + "."
            if words[0] == "ARTICLE":
                wanted = [n for n in numbers if words[1] in (str(n), name(n, group))]
                if not wanted:
                    return "423 no such article"
                n = wanted[0]
                return ("220 %d %s\r\nFrom: x@example.org\r\nNewsgroups: %s\r\n"
                        "Subject: number %d\r\nMessage-ID: %s\r\n\r\nBody.\r\n."
                        % (n, name(n, group), group, n, name(n, group)))
            return None
        stubs = [self.stub(behaviour=behaviour)]
        stubs += [self.stub(behaviour=behaviour, address=("127.0.0.%d" % (i + 1), stubs[0].port))
                  for i in range(1, 4)]
        hosts = ["127.0.0.%d,LAN=1,MaxThreads=1,CollectionMethod=%d,GroupList=0" % (i + 1, i)
                 for i in range(4)]
        extra = ["--user", "anonymous=,ReadGroups=*"]
        for i in range(1, 4):
            extra += ["--newshost", hosts[i],
                      "--newsgroup", "g.max%d,NewsHost=127.0.0.%d,NGLocalGroup=0" % (i, i + 1)]
        b = self.run_b(stubs[0], hosts[0].split(",", 2)[2], ["g.max0"], extra=extra)

        def exchanges(count):
            wait_for(lambda: all(stub.ended_count() == count for stub in stubs),
                     what="exchange %d with every host" % count)
            for method in range(4):
                self.assertEqual(article_count(b, "g.max%d" % method), 3, method)
        exchanges(1)
        b.stop_in_order()
        # The hosts anew (so that they are due again); the groups keep their marks.
        b.testdb(*sum((["--newshost", host] for host in hosts), []))
        b.start(VORLIX_SERVICE_PORTS="nntp=%d" % stubs[0].port).wait_ready()
        exchanges(2)
        b.stop_in_order()

        for method, stub in enumerate(stubs):
            with self.subTest(method=method):
                group = "g.max%d" % method
                first, second = stub.commands()
                fetched = [l for l in first if l.startswith("ARTICLE")]
                self.assertEqual(fetched, ["ARTICLE %s" % (n if method == 3 else name(n, group))
                                           for n in numbers])
                asked = {1: "XHDR message-id 2147483645-2147483647",
                         2: "XOVER 2147483645-2147483647"}
                if method in asked:
                    self.assertIn(asked[method], first)
                # Nothing above the largest number, nothing fetched twice.
                self.assertEqual(second[:2], ["SLAVE", "GROUP " + group])
                self.assertEqual([l.split(" ")[0] for l in second[2:]],
                                 ["NEWNEWS"] if method == 0 else [])
        log = read_log(b)
        self.assertNotIn("-2147483648", log)
        self.assertNotIn("EXCEPTION", log)

    def test_lines_of_100_mb_are_bounded(self):
        """A 100 MB line in the greeting, a LIST reply, a GROUP reply and an article: the replies
        after each come as they should, the list and the other articles are kept, an article line
        of 3 MB stays whole under a 4 MB limit, the article of 100 MB is refused, and the server's
        peak memory grows by a small part of one such line."""
        junk = b"x" * (100 << 20)
        long_line = b"y" * (3 << 20)
        bodies = {"<l1@long>": junk, "<l2@long>": long_line, "<l3@long>": b"short"}

        def behaviour(conn, line, state):
            if line == "LIST":
                conn.wfile.write(b"215 list follows\r\nalt.one 10 1 y\r\n")
                conn.wfile.write(junk)
                conn.wfile.write(b"\r\nalt.two 5 1 n\r\n.\r\n")
                return ""
            if line == "GROUP g.long":
                conn.wfile.write(b"211 3 1 3 g.long ")
                conn.wfile.write(junk)
                conn.wfile.write(b"\r\n")
                return ""
            if line.startswith("XOVER"):
                return "224 overview\r\n" + "".join(
                    "%d\ts\tf\td\t%s\t\t10\t1\r\n" % (i + 1, name)
                    for i, name in enumerate(sorted(bodies))) + "."
            if line.startswith("ARTICLE <"):
                name = line[8:]
                conn.wfile.write(("220 0 %s\r\nFrom: x@example.org\r\nNewsgroups: g.long\r\n"
                                  "Subject: s\r\nMessage-ID: %s\r\n\r\n" % (name, name)).encode())
                conn.wfile.write(bodies[name])
                conn.wfile.write(b"\r\n.\r\n")
                return ""
            return None
        hold = threading.Event()
        stub = self.stub(greeting=b"200 ready " + junk, behaviour=behaviour, hold=hold)
        b = self.run_b(stub, "CollectionMethod=2,GroupList=1", ["g.long"],
                       extra=["--user", "anonymous=,ReadGroups=*", "--set", "BreakIntoPartials=0",
                              "--set", "MaximumMessageSize=4096"])
        wait_for(lambda: stub.commands(), what="the connection")
        before = peak_memory(b.process)
        hold.set()
        # Seconds where a search from the line's start after every read took minutes.
        wait_for(lambda: stub.ended_count() == 1, what="the exchange's end")
        grown = peak_memory(b.process) - before

        self.assertEqual(stub.commands()[0], ["SLAVE", "LIST", "GROUP g.long", "XOVER 1-3",
                                              "ARTICLE <l1@long>", "ARTICLE <l2@long>",
                                              "ARTICLE <l3@long>"])
        hosts = os.path.join(b.database, "news", "hosts", "127_0_0_1")
        for path in (hosts, hosts + ".tmp"):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"alt.one\r\nalt.two n\r\n")
        self.assertEqual(article_count(b, "g.long"), 2)
        saved = nntplib._MAXLINE
        nntplib._MAXLINE = 8 << 20
        self.addCleanup(setattr, nntplib, "_MAXLINE", saved)
        client = nntplib.NNTP("127.0.0.1", b.port("nntp"), timeout=60)
        self.addCleanup(client.__exit__)
        self.assertEqual(client.body("<l2@long>")[1].lines, [b"", long_line])
        self.assertEqual(client.body("<l3@long>")[1].lines, [b"", b"short"])
        client.quit()
        self.assertIn("Article <l1@long> of g.long not stored: larger than 4194304 bytes",
                      read_log(b))
        self.assertLess(grown, 64 << 20, "the peak grew by %d bytes" % grown)
        b.stop_in_order()

    def refused_post(self, refusal, host_options=""):
        """A post that the stub answers with refusal after its "." line: the texts of the mails
        in alice's mailbox once the queued post is gone, and the stub's commands."""
        def behaviour(conn, line, state):
            if line == "POST":
                conn.wfile.write(b"340 send it\r\n")
                while conn.rfile.readline() not in (b".\r\n", b""):
                    pass
                return refusal
            if line.startswith("AUTHINFO PASS"):
                return "281 welcome"
            return None
        stub = self.stub(behaviour=behaviour)

        def template(b):
            folder = os.path.join(b.database, "templates")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "news_failure.tpl"), "wb") as f:
                f.write(b"Failed: {ERROR}\r\nServer: {SERVER}\r\n")
        # First run: the host is not active, so the post stays queued.
        b = self.run_b(stub, "GroupList=0,Active=0", ["g.post"],
                       extra=["--mailbox", "alice=alice-pw", "--user",
                              "anonymous=,ReadGroups=*,PostGroups=*"], before_start=template)
        NewsExchange.post_to(b, article("<refused@example.org>", "g.post", "refused",
                                        [b"Body."]).replace(
            b"From: Carol <carol@example.org>", b"From: Alice <alice@" + HOST_B.encode() + b">"))
        outbox = os.path.join(b.database, "news", "outbox")
        self.assertTrue([p for p in os.listdir(outbox) if "~" in p])
        b.stop_in_order()
        b.testdb("--newshost", NEWS_HOST + ",LAN=1,MaxThreads=1,GroupList=0" + host_options)
        b.start(VORLIX_SERVICE_PORTS="nntp=%d" % stub.port).wait_ready()
        wait_for(lambda: "POST" in [l for c in stub.commands() for l in c], what="the POST")
        wait_for(lambda: not [p for p in os.listdir(outbox) if "~" in p], what="the outbox empty")

        def report():
            client = poplib.POP3("127.0.0.1", b.port("pop3"), timeout=30)
            try:
                client.user("alice")
                client.pass_("alice-pw")
                count = client.stat()[0]
                return [b"\n".join(client.retr(i + 1)[1]) for i in range(count)]
            finally:
                client.quit()
        messages = wait_for(report, what="the failure report")
        b.stop_in_order()
        self.assertEqual(len(messages), 1)
        self.assertIn(b"Server: " + NEWS_HOST.encode(), messages[0])
        self.assertIn(b"Subject: News Delivery Report (Failure)", messages[0])
        return messages[0], [l for c in stub.commands() for l in c]

    def test_a_refused_post_is_reported_and_dropped(self):
        report, sent = self.refused_post("441 posting failed")
        self.assertIn(b"Failed: 441 posting failed", report)
        self.assertEqual(sent.count("POST"), 1)

    def test_a_post_refused_for_a_login_reports_the_refusal(self):
        # 480 after the article: a login (answered "281 welcome"), the article once more, 480
        # again; the report quotes the refusal, not the login's reply.
        report, sent = self.refused_post("480 login first", ",Username=u,Password=p-secret")
        self.assertIn(b"Failed: 480 login first", report)
        self.assertNotIn(b"281", report)
        at = sent.index("POST")
        self.assertEqual(sent[at:at + 4], ["POST", "AUTHINFO USER u", "AUTHINFO PASS p-secret",
                                           "POST"])
        self.assertEqual(sent.count("POST"), 2)


if __name__ == "__main__":
    unittest.main()
