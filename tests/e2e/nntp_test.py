"""The NNTP service of the real server on loopback, used by real newsreaders: Python's nntplib
(MODE READER, LIST ACTIVE with a pattern, LIST OVERVIEW.FMT, GROUP, XOVER through over, ARTICLE,
HEAD, BODY and STAT by number and identifier, NEWGROUPS, NEWNEWS, XHDR, POST, AUTHINFO), rpost
and suck. An article with lines that begin with "." and 8-bit text comes back as it was posted
(apart from the header lines the server adds); mail to a group's mail-to-news address lands in
the group and an article in a gatewayed group reaches the gateway's mailbox (read with poplib);
a masked group and a post without the right are refused; a client that vanishes leaves the
server whole."""

import concurrent.futures
import datetime
import io
import os
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, wait_for  # noqa: E402

HOST = "test.example.com"
# Fields the server adds to (or sets in) a posted article.
ADDED_FIELDS = {b"path", b"lines", b"date", b"message-id", b"to"}


def article_dots_8bit(message_id, group="local.test"):
    return (b"From: Carol <carol@example.org>\r\n"
            b"Newsgroups: " + group.encode() + b"\r\n"
            b"Subject: =?utf-8?q?dots_and_8-bit?=\r\n"
            b"Message-ID: " + message_id.encode() + b"\r\n"
            b"MIME-Version: 1.0\r\n"
            b"Content-Type: text/plain; charset=utf-8\r\n"
            b"Content-Transfer-Encoding: 8bit\r\n"
            b"\r\n"
            b"A line with one dot follows.\r\n"
            b".\r\n"
            b".hidden line\r\n"
            b"..two dots\r\n"
            b". a dot and a blank\r\n"
            + "Gr\u00fc\u00dfe aus K\u00f6ln \u65e5\u672c\u8a9e\r\n".encode("utf-8")
            + b"latin-1 \xe4\xf6\xfc\xff\r\n"
            b"end.\r\n")


def split_article(lines):
    """(header lines, body lines) of an article's lines as nntplib gives them."""
    blank = lines.index(b"")
    return lines[:blank], lines[blank + 1:]


def field_name(line):
    return line.split(b":", 1)[0].strip().lower()


def without_added(header):
    return [line for line in header if field_name(line) not in ADDED_FIELDS]


class NNTPService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.server.prepare(
            services=["nntp", "smtp", "pop3"], host=HOST, mailboxes={"alice": "alice-pw"},
            extra_args=[
                "--newsgroup", "local.test",
                "--newsgroup", "local.empty",
                "--newsgroup", "local.burst",
                "--newsgroup", "local.stalled",
                "--newsgroup", "local.mail,NGEnableMailToNewsGW=1",
                "--newsgroup", "local.gw,NGEnableNewsToMailGW=1,NGMailGateways=alice@" + HOST,
                "--newsgroup", "comp.lang.misc",
                "--newsgroup", "local.one",
                "--newsgroup", "local.two",
                "--newsgroup", "masked.group",
                "--newsgroup", "masked.other",
                "--newsgroup", "local.hostile",
                "--newsgroup", "local.quiet",
                "--newsgroup", "public.after",
                "--newsgroup", "restricted.group",
                "--newsgroup", "hidden.group",
                "--user", "anonymous=,ReadGroups=*;~masked.*;~hidden.*,PostGroups=local.*;comp.*",
                "--user", "bob=bob-pw,ReadGroups=*,PostGroups=*",
            ])
        cls.server.start().wait_ready()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def reader(self, **kwargs):
        client = nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=60, **kwargs)
        self.addCleanup(client.__exit__)
        return client

    def post(self, data, **kwargs):
        client = self.reader(**kwargs)
        response = client.post(io.BytesIO(data))
        client.quit()
        return response

    def test_nntplib_reads_lists_and_searches(self):
        for i in range(1, 4):
            self.assertTrue(self.post(
                b"From: x@example.org\r\nNewsgroups: comp.lang.misc\r\nSubject: topic %d\r\n"
                b"Message-ID: <topic%d@example.org>\r\n\r\nText %d.\r\n" % (i, i, i))
                .startswith("240"))
        client = self.reader()
        self.assertTrue(client.getwelcome().startswith(
            "200 %s ready for action (Vorlix! " % HOST))
        client.quit()
        client = self.reader(readermode=True)
        self.assertEqual(client.getwelcome(), "200 okay")

        resp, groups = client.list("comp.*")
        self.assertEqual([(g.group, g.last, g.first, g.flag) for g in groups],
                         [("comp.lang.misc", "3", "1", "y")])
        resp, groups = client.list()
        names = [g.group for g in groups]
        self.assertIn("local.empty", names)
        self.assertNotIn("masked.group", names)
        self.assertEqual([g for g in groups if g.group == "local.empty"][0][1:],
                         ("0", "1", "y"))
        # The overview format that over() reads first.
        self.assertEqual(client._getoverviewfmt(),
                         ["subject", "from", "date", "message-id", "references", ":bytes",
                          ":lines", "xref"])

        resp, count, first, last, name = client.group("comp.lang.misc")
        self.assertEqual((count, first, last, name), (3, 1, 3, "comp.lang.misc"))
        resp, overviews = client.over((1, 3))
        self.assertEqual([(n, o["subject"], o["message-id"]) for n, o in overviews],
                         [(i, "topic %d" % i, "<topic%d@example.org>" % i) for i in (1, 2, 3)])
        self.assertTrue(all(int(o[":bytes"]) > 0 for n, o in overviews))

        resp, info = client.article(2)
        self.assertEqual((info.number, info.message_id), (2, "<topic2@example.org>"))
        self.assertEqual(split_article(info.lines)[1], [b"Text 2."])
        resp, info = client.head("<topic3@example.org>")
        self.assertEqual(info.number, 0)
        self.assertIn(b"Subject: topic 3", info.lines)
        self.assertNotIn(b"", info.lines)
        # BODY begins with the empty line that ends the header.
        resp, info = client.body(1)
        self.assertEqual(info.lines, [b"", b"Text 1."])
        self.assertEqual(client.stat(3)[1:], (3, "<topic3@example.org>"))
        self.assertEqual(client.stat("<topic1@example.org>")[1:], (0, "<topic1@example.org>"))
        with self.assertRaises(nntplib.NNTPTemporaryError) as missing:
            client.stat("<nowhere@example.org>")
        self.assertTrue(str(missing.exception).startswith("430"))

        resp, headers = client.xhdr("subject", "2-")
        self.assertEqual(headers, [("2", "topic 2"), ("3", "topic 3")])
        resp, new = client.newnews("comp.lang.misc", datetime.datetime(2000, 1, 1))
        self.assertEqual(sorted(new), ["<topic%d@example.org>" % i for i in (1, 2, 3)])
        resp, new = client.newnews("comp.lang.misc", datetime.datetime(2049, 1, 1))
        self.assertEqual(new, [])
        resp, groups = client.newgroups(datetime.date(2000, 1, 1))
        self.assertIn("local.test", [g.group for g in groups])
        self.assertNotIn("masked.group", [g.group for g in groups])
        resp, groups = client.newgroups(datetime.date(2049, 1, 1))
        self.assertEqual(groups, [])
        resp, text = client.help()
        self.assertIn("  XOVER first-last               - retrieve overview for range of "
                      "articles", text)
        self.assertTrue(client.quit().startswith("205 %s is outta here" % HOST))

    def test_an_article_comes_back_as_it_was_posted(self):
        posted = article_dots_8bit("<dots-8bit@example.org>")
        posted_header, posted_body = split_article(posted.split(b"\r\n")[:-1])
        self.assertTrue(self.post(posted).startswith("240"))
        # The same article again through rpost, under another identifier.
        second = article_dots_8bit("<dots-8bit-rpost@example.org>")
        done = subprocess.run(["rpost", "127.0.0.1", "-N", str(self.server.port("nntp")), "-M"],
                              input=second, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(b"240 article posted ok", done.stdout)

        client = self.reader()
        resp, count, first, last, name = client.group("local.test")
        by_number = {}
        for number in range(first, last + 1):
            resp, info = client.article(number)
            by_number[info.message_id] = info
        for message_id, data in (("<dots-8bit@example.org>", posted),
                                 ("<dots-8bit-rpost@example.org>", second)):
            with self.subTest(message_id=message_id):
                header, body = split_article(data.split(b"\r\n")[:-1])
                resp, info = client.article(message_id)
                for got in (info, by_number[message_id]):
                    got_header, got_body = split_article(got.lines)
                    self.assertEqual(got_body, body)
                    self.assertEqual(without_added(got_header), without_added(header))
                    path = [line for line in got_header if field_name(line) == b"path"]
                    self.assertEqual(path, [b"Path: %s!anonymous" % HOST.encode()])
        self.assertEqual(posted_body[1], b".")
        client.quit()

    def test_posts_from_many_sessions_at_once_are_each_stored_once(self):
        # Posts that arrive together are stored and flushed together: each must still get its
        # own answer and its own entry.
        sessions, each = 8, 12

        def post_share(session):
            client = nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=60)
            try:
                return [client.post(io.BytesIO(
                    b"From: p@example.org\r\nNewsgroups: local.burst\r\nSubject: %d.%d\r\n"
                    b"Message-ID: <burst-%d-%d@example.org>\r\n\r\nbody %d %d\r\n"
                    % ((session, n) * 3)))[:3] for n in range(each)]
            finally:
                client.quit()

        with concurrent.futures.ThreadPoolExecutor(max_workers=sessions) as pool:
            answers = [a for share in pool.map(post_share, range(sessions)) for a in share]
        self.assertEqual(answers, ["240"] * (sessions * each))
        client = self.reader()
        resp, count, first, last, name = client.group("local.burst")
        self.assertEqual((count, first, last), (sessions * each, 1, sessions * each))
        resp, overviews = client.over((first, last))
        ids = sorted(fields["message-id"] for number, fields in overviews)
        self.assertEqual(ids, sorted("<burst-%d-%d@example.org>" % (s, n)
                                     for s in range(sessions) for n in range(each)))
        for s, n in ((0, 0), (sessions - 1, each - 1), (3, 5)):
            resp, info = client.body("<burst-%d-%d@example.org>" % (s, n))
            self.assertEqual(info.lines, [b"", b"body %d %d" % (s, n)])  # BODY keeps the blank line
        client.quit()

    def test_a_stalled_poster_holds_up_no_one_and_is_stored_when_it_sends(self):
        # A client that was told "340" and sends nothing is waited for by one batch at most;
        # the posts of others are answered meanwhile, and its own article, once it comes, is
        # stored with them.
        def article(tag):
            return (b"From: p@example.org\r\nNewsgroups: local.stalled\r\nSubject: %s\r\n"
                    b"Message-ID: <stalled-%s@example.org>\r\n\r\nbody %s\r\n"
                    % ((tag.encode(),) * 3))

        stalled = self.server.connect("nntp", timeout=60)
        self.addCleanup(stalled.close)
        reply = stalled.makefile("rb")
        self.assertTrue(reply.readline().startswith(b"20"))
        stalled.sendall(b"POST\r\n")
        self.assertTrue(reply.readline().startswith(b"340"))

        def post_share(session):
            client = nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=60)
            try:
                return [client.post(io.BytesIO(article("%d-%d" % (session, n))))[:3]
                        for n in range(10)]
            finally:
                client.quit()

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            answers = [a for share in pool.map(post_share, range(4)) for a in share]
        self.assertEqual(answers, ["240"] * 40)
        stalled.sendall(article("late") + b".\r\n")
        self.assertTrue(reply.readline().startswith(b"240"))
        client = self.reader()
        resp, count, first, last = client.group("local.stalled")[:4]
        self.assertEqual(count, 41)
        resp, overviews = client.over((first, last))
        self.assertIn("<stalled-late@example.org>",
                      [fields["message-id"] for number, fields in overviews])
        client.quit()

    def test_masked_groups_posting_rights_and_logins(self):
        client = self.reader()
        with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
            client.group("masked.group")
        self.assertEqual(str(refused.exception), "480 need authentication")
        with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
            client.post(io.BytesIO(b"From: g@example.org\r\nNewsgroups: restricted.group\r\n"
                                   b"Subject: no right\r\n\r\nNo.\r\n"))
        self.assertEqual(str(refused.exception), "480 need authorisation")
        client.quit()
        with self.assertRaises(nntplib.NNTPTemporaryError):
            self.reader(user="bob", password="wrong")

        client = self.reader(user="bob", password="bob-pw")
        self.assertEqual(client.group("masked.group")[1:], (0, 1, 0, "masked.group"))
        client.post(io.BytesIO(b"From: bob@example.org\r\nNewsgroups: restricted.group\r\n"
                               b"Subject: with the right\r\n\r\nYes.\r\n"))
        self.assertEqual(client.group("restricted.group")[1], 1)
        client.quit()

        # rpost hears the refusal only once the article is sent.
        done = subprocess.run(["rpost", "127.0.0.1", "-N", str(self.server.port("nntp")), "-M"],
                              input=b"From: g@example.org\nNewsgroups: restricted.group\n"
                                    b"Subject: rpost\n\nNo.\n",
                              capture_output=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"480 need authorisation", done.stdout + done.stderr)
        client = self.reader()
        self.assertEqual(client.group("restricted.group")[1], 1)
        client.quit()

    def test_mail_to_news_and_news_to_mail(self):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=60) as smtp:
            smtp.sendmail("dave@example.org", ["local.mail@" + HOST],
                          b"From: dave@example.org\r\nTo: local.mail@" + HOST.encode() +
                          b"\r\nSubject: by mail\r\nMessage-ID: <by-mail@example.org>\r\n\r\n"
                          b".dotted\r\nMailed.\r\n")
        client = self.reader()
        wait_for(lambda: client.group("local.mail")[1] == 1, what="the mailed article")
        resp, info = client.article("<by-mail@example.org>")
        self.assertEqual(split_article(info.lines)[1], [b".dotted", b"Mailed."])
        client.quit()

        self.assertTrue(self.post(
            b"From: erin@example.org\r\nNewsgroups: local.gw\r\nSubject: to the gateway\r\n"
            b"Message-ID: <to-gateway@example.org>\r\n\r\n.line\r\nGatewayed.\r\n")
            .startswith("240"))

        lines = wait_for(lambda: self.server.pop3_message(
            "alice", "alice-pw", b"Message-ID: <to-gateway@example.org>"), what="the gateway's mail")
        self.assertEqual(lines[lines.index(b"") + 1:], [b".line", b"Gatewayed."])

    def suck(self, newsrc, *options):
        """Runs suck against the server with the given sucknewsrc; answers its folders and run."""
        work = tempfile.mkdtemp(prefix="vorlix-suck-")
        self.addCleanup(shutil.rmtree, work, True)
        folders = {name: os.path.join(work, name) for name in ("data", "tmp", "articles")}
        for folder in folders.values():
            os.makedirs(folder)
        with open(os.path.join(folders["data"], "sucknewsrc"), "w") as f:
            f.write(newsrc)
        done = subprocess.run(
            ["suck", "127.0.0.1", "-N", str(self.server.port("nntp")), "-M", *options, "-m", "-c",
             "-dd", folders["data"], "-dt", folders["tmp"], "-dm", folders["articles"]],
            capture_output=True, timeout=120, cwd=work)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return folders, done

    def test_suck_fetches_a_group(self):
        texts = {}
        for i in range(1, 4):
            data = (b"From: f@example.org\r\nNewsgroups: local.test\r\nSubject: suck %d\r\n"
                    b"Message-ID: <suck%d@example.org>\r\n\r\n.dot %d\r\nbody %d\r\n"
                    % (i, i, i, i))
            self.assertTrue(self.post(data).startswith("240"))
            texts["<suck%d@example.org>" % i] = [b".dot %d" % i, b"body %d" % i]
        folders, _ = self.suck("local.test -100\n", "-H")
        fetched = {}
        for name in os.listdir(folders["articles"]):
            with open(os.path.join(folders["articles"], name), "rb") as f:
                lines = f.read().split(b"\n")[:-1]
            header, body = lines[:lines.index(b"")], lines[lines.index(b"") + 1:]
            ids = [line.split(b":", 1)[1].strip().decode() for line in header
                   if field_name(line) == b"message-id"]
            fetched[ids[0]] = body
        for message_id, body in texts.items():
            self.assertEqual(fetched.get(message_id), body, message_id)
        # suck remembers where it stopped.
        with open(os.path.join(folders["data"], "sucknewsrc")) as f:
            self.assertRegex(f.read(), r"^local\.test [1-9][0-9]*\n")

    def test_a_message_id_names_its_article_in_every_readable_group(self):
        # One article only in local.one, one cross-posted to local.one and local.two: suck lists
        # both groups and then asks for each identifier with the last group selected.
        posts = {"<only-one@example.org>": b"local.one",
                 "<both@example.org>": b"local.one,local.two"}
        for message_id, groups in posts.items():
            self.assertTrue(self.post(
                b"From: x@example.org\r\nNewsgroups: " + groups + b"\r\nSubject: where\r\n"
                b"Message-ID: " + message_id.encode() + b"\r\n\r\nBody.\r\n")
                .startswith("240"))
        folders, done = self.suck("local.one -100\nlocal.two -100\n")
        self.assertEqual(len(os.listdir(folders["articles"])), 2, done.stdout + done.stderr)

        # bob, who reads every group, posts to a group that the guest may not read.
        client = self.reader(user="bob", password="bob-pw")
        client.post(io.BytesIO(b"From: bob@example.org\r\nNewsgroups: hidden.group\r\n"
                               b"Subject: hidden\r\nMessage-ID: <hidden@example.org>\r\n\r\n"
                               b"Secret.\r\n"))
        self.assertEqual(client.stat("<hidden@example.org>")[1:], (0, "<hidden@example.org>"))
        client.quit()

        client = self.reader()
        client.group("local.two")
        self.assertEqual(client.stat(1)[1:], (1, "<both@example.org>"))
        for verb in (client.stat, client.head, client.body, client.article):
            resp = verb("<only-one@example.org>")
            self.assertTrue(resp[0].startswith("22"), resp)
        # The current article is still the one selected by number.
        self.assertEqual(client.stat()[1:], (1, "<both@example.org>"))
        with self.assertRaises(nntplib.NNTPTemporaryError) as hidden:
            client.stat("<hidden@example.org>")
        self.assertTrue(str(hidden.exception).startswith("430"))
        client.quit()

    def test_over_reads_articles_with_and_without_xref(self):
        self.assertTrue(self.post(
            b"From: o@example.org\r\nNewsgroups: local.empty\r\nSubject: no xref\r\n\r\nA.\r\n")
            .startswith("240"))
        client = self.reader()
        resp, count, first, last, name = client.group("local.empty")
        resp, overviews = client.over((first, last))
        self.assertEqual([o["subject"] for n, o in overviews], ["no xref"])
        self.assertIsNone(overviews[0][1]["xref"])
        # The overview line names the Xref field, as "Xref:full" in the format says.
        self.assertTrue(client.post(io.BytesIO(
            b"From: o@example.org\r\nNewsgroups: local.empty\r\nSubject: with xref\r\n"
            b"Xref: " + HOST.encode() + b" local.empty:2\r\n\r\nB.\r\n")).startswith("240"))
        client.group("local.empty")
        resp, overviews = client.over((first, last + 1))
        self.assertEqual([(o["subject"], o["xref"]) for n, o in overviews],
                         [("no xref", None), ("with xref", HOST + " local.empty:2")])
        client.quit()

    def test_a_vanishing_client_leaves_the_service_serving(self):
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", self.server.port("nntp")),
                                          timeout=30) as raw:
                self.assertTrue(raw.recv(1024).startswith(b"200 "))
                raw.sendall(b"GROUP local.test\r\nARTI")
        client = self.reader()
        self.assertEqual(client.group("local.empty")[4], "local.empty")
        client.quit()

    # ---- hostile posts and commands -----------------------------------------------------------

    def raw_session(self):
        raw = socket.create_connection(("127.0.0.1", self.server.port("nntp")), timeout=30)
        self.addCleanup(raw.close)
        reader = raw.makefile("rb")
        self.assertTrue(reader.readline().startswith(b"200 "))

        def command(line):
            raw.sendall(line + b"\r\n")
            return reader.readline()
        return raw, reader, command

    def test_an_overlong_command_line_is_refused_whole(self):
        self.assertTrue(self.post(article_dots_8bit("<before-overlong@example.org>"))
                        .startswith("240"))
        raw, reader, command = self.raw_session()
        self.assertTrue(command(b"GROUP local.quiet").startswith(b"211 0 "))
        hidden = b"NOOP " + b"x" * 2536 + b"GROUP local.test"
        self.assertEqual(command(hidden), b"501 line too long\r\n")
        # The group selected before is still the one: the hidden GROUP never ran (in local.test
        # STAT would find an article).
        self.assertTrue(command(b"STAT").startswith(b"4"), "local.quiet, with no article")
        self.assertTrue(command(b"QUIT").startswith(b"205"))

    def test_posts_stored_nowhere_or_with_overlong_fields_are_refused(self):
        def refused(data):
            with self.assertRaises(nntplib.NNTPTemporaryError) as caught:
                self.post(data)
            return str(caught.exception)[:3]

        self.assertTrue(self.post(b"From: d@example.org\r\nNewsgroups: local.hostile\r\n"
                                  b"Subject: first\r\nMessage-ID: <twice@example.org>\r\n"
                                  b"\r\nonce\r\n").startswith("240"))
        cases = {
            "a Message-ID stored already": b"From: d@example.org\r\nNewsgroups: local.hostile"
                                          b"\r\nSubject: again\r\n"
                                          b"Message-ID: <twice@example.org>\r\n\r\nagain\r\n",
            "only unknown groups": b"From: d@example.org\r\nNewsgroups: no.such.group,"
                                   b"nor.this\r\nSubject: lost\r\n\r\nlost\r\n",
            "a Subject of 100 KB": b"From: d@example.org\r\nNewsgroups: local.hostile\r\n"
                                   b"Subject: " + b"s" * 100000 + b"\r\n\r\nlong\r\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.assertEqual(refused(data), "441")
        # A long body line is the article's own business: it is stored as it came.
        long_body = b"b" * 1500  # over the header limit, under nntplib's own line limit
        self.assertTrue(self.post(b"From: d@example.org\r\nNewsgroups: local.hostile\r\n"
                                  b"Subject: long body\r\n\r\n" + long_body + b"\r\n")
                        .startswith("240"))
        client = self.reader()
        resp, count, first, last, name = client.group("local.hostile")
        self.assertEqual(count, 2, "neither the copy nor the long Subject was stored")
        resp, overviews = client.over((first, last))
        self.assertEqual(sorted(fields["subject"] for number, fields in overviews),
                         ["first", "long body"])
        resp, info = client.body(last)
        self.assertEqual(info.lines, [b"", long_body])  # BODY keeps the blank line
        client.quit()

    def test_a_refused_group_shows_nothing_of_its_articles(self):
        bob = self.reader(user="bob", password="bob-pw")
        for group, ident in (("masked.other", b"<in-masked@example.org>"),
                             ("public.after", b"<in-public@example.org>")):
            bob.post(io.BytesIO(b"From: bob@example.org\r\nNewsgroups: " + group.encode() +
                                b"\r\nSubject: s\r\nMessage-ID: " + ident + b"\r\n\r\nb\r\n"))
        bob.quit()
        raw, reader, command = self.raw_session()
        # Searches by identifier walk the stores; the one left open must not answer for the
        # refused group.
        self.assertTrue(command(b"STAT <in-public@example.org>").startswith(b"223 "))
        self.assertTrue(command(b"STAT <nowhere@example.org>").startswith(b"430"))
        self.assertTrue(command(b"STAT <in-masked@example.org>").startswith(b"430"))
        self.assertTrue(command(b"GROUP masked.other").startswith(b"480"))
        for line in (b"LISTGROUP", b"XOVER 1-100", b"STAT 1"):
            with self.subTest(line=line):
                self.assertEqual(command(line)[:1], b"4", "no listing of the refused group")
        self.assertTrue(command(b"LISTGROUP masked.other").startswith(b"480"))


class NNTPGuestWithoutPostingRights(unittest.TestCase):
    """The guest of a new configuration may post nowhere: POST is refused before the article
    is sent, so rpost logs in and posts again."""

    def test_rpost_logs_in_when_asked(self):
        server = VorlixServer()
        self.addCleanup(server.close)
        server.prepare(services=["nntp"], host=HOST,
                       extra_args=["--newsgroup", "local.test", "--user", "bob=bob-pw"])
        server.start().wait_ready()
        port = str(server.port("nntp"))
        article = (b"From: bob@example.org\nNewsgroups: local.test\nSubject: rpost login\n"
                   b"\n.Posted by rpost.\n")
        done = subprocess.run(["rpost", "127.0.0.1", "-N", port, "-M"], input=article,
                              capture_output=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"480 need authorisation", done.stdout + done.stderr)
        done = subprocess.run(["rpost", "127.0.0.1", "-N", port, "-M", "-U", "bob", "-P",
                               "bob-pw"], input=article, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(b"Authentication succeeded", done.stdout)
        client = nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60)
        resp, count, first, last, name = client.group("local.test")
        self.assertEqual(count, 1)
        resp, info = client.article(first)
        self.assertEqual(split_article(info.lines)[1], [b".Posted by rpost."])
        self.assertIn(b"Path: %s!bob" % HOST.encode(), info.lines)
        client.quit()
        server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
