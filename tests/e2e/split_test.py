"""Large messages split into partial messages, attacked: through SMTP (smtplib) and through the
POP3 collector (vorlix-pop3-collect against a provider written here), read back with poplib and
joined again as the MIME rules for message/partial say (the fields of part 1's own header but
its content fields, Subject and Message-ID, then the enclosed header at the start of part 1's
body, then the bodies in order).

What is checked: with the split size lowered to 16 KB, messages whose header and lines make each
part larger than the limit again are split once (no part split again, no Subject with two part
marks), every part arrives once, the parts join to the message as sent, and the queue drains;
with the default size, a header of 20,000 lines and a folded field of 100 KB reaches the
recipient whole across the split, while 100,000 header lines or one header line of 10 MB are
refused before the "250"; through the collector, a body that is one line of 2 MB arrives whole
(not split, not cut), a header of 100,000 lines arrives whole, and a message of ordinary lines is
split and joins again."""

import collections
import os
import poplib
import re
import smtplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from durability_test import queue_files, wait_queue_empty  # noqa: E402
from hostilepop3 import PASSWORD as PROVIDER_PASSWORD  # noqa: E402
from hostilepop3 import USER as PROVIDER_USER  # noqa: E402
from hostilepop3 import Message, Provider  # noqa: E402
from server import VorlixServer, program  # noqa: E402

poplib._MAXLINE = 8 << 20
HOST = "test.example.com"
# Fields the server adds on the way to a mailbox.
ADDED = (b"return-path:", b"received:", b"x-hops:")
ENCLOSED = re.compile(rb"^(content-|subject:|message-id:|encrypted:|mime-version:)", re.I)
PART_TYPE = re.compile(rb"message/partial; number=(\d+); total=(\d+); id=(\S+)", re.I)


def fields(header_lines):
    """The header lines grouped into fields (each a tuple of its lines)."""
    grouped = []
    for line in header_lines:
        if line[:1] in (b" ", b"\t") and grouped:
            grouped[-1].append(line)
        else:
            grouped.append([line])
    return [tuple(field) for field in grouped]


def mailbox(server, box, password="pw"):
    """Every message of the mailbox as its list of lines."""
    client = poplib.POP3("127.0.0.1", server.port("pop3"), timeout=120)
    try:
        client.user(box)
        client.pass_(password)
        return [client.retr(n)[1] for n in range(1, client.stat()[0] + 1)]
    finally:
        client.quit()


def join_parts(messages):
    """The messages that are parts, grouped by id and joined; the rest as they are. Returns
    (joined: id -> (header fields, body lines), whole: [lines]); asserts each set of parts is
    complete, each part there once."""
    groups = collections.defaultdict(dict)
    whole = []
    for lines in messages:
        blank = lines.index(b"")
        header = lines[:blank]
        kind = [PART_TYPE.search(line) for line in header if line.lower().startswith(b"content-type:")]
        if not kind or kind[0] is None:
            whole.append(lines)
            continue
        number, total, ident = int(kind[0].group(1)), int(kind[0].group(2)), kind[0].group(3)
        subjects = [line for line in header if line.lower().startswith(b"subject:")]
        assert len(re.findall(rb"\[\d+/\d+\]", subjects[0])) == 1, subjects[0][-60:]
        assert number not in groups[ident], "part %d of %s came twice" % (number, ident)
        groups[ident][number] = (total, header, lines[blank + 1:])
    joined = {}
    for ident, parts in groups.items():
        totals = {total for total, _, _ in parts.values()}
        assert len(totals) == 1, totals
        total = totals.pop()
        assert sorted(parts) == list(range(1, total + 1)), (ident, sorted(parts), total)
        _, outer, first = parts[1]
        enclosed_end = first.index(b"")
        header = [f for f in fields(outer) if not ENCLOSED.match(f[0])]
        header += fields(first[:enclosed_end])
        body = first[enclosed_end + 1:]
        for number in range(2, total + 1):
            body += parts[number][2]
        joined[ident] = (header, body, total)
    return joined, whole


def own_fields(header):
    """The fields but those the server adds on the way."""
    return collections.Counter(f for f in header if not f[0].lower().startswith(ADDED))


def sent_fields(data):
    head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    return collections.Counter(fields(head))


def sent_body(data):
    body = data.split(b"\r\n\r\n", 1)[1].split(b"\r\n")
    if body and body[-1] == b"":
        body.pop()
    return body


def message(subject, header_lines, body_lines):
    head = [b"From: Dan <dan@sender.example>", b"To: alice@" + HOST.encode(),
            b"Subject: " + subject.encode(), b"Message-ID: <%s@sender.example>" % subject.encode(),
            b"MIME-Version: 1.0", b"Content-Type: text/plain; charset=us-ascii"]
    return b"\r\n".join(head + header_lines + [b""] + body_lines) + b"\r\n"


def traces(count, width=40):
    return [b"X-Trace-%05d: %s" % (n, b"t" * width) for n in range(count)]


def lines(count, width, marker):
    return [(b"." if n % 97 == 0 else b"") + b"%s %06d %s" % (marker, n, b"b" * width)
            for n in range(count)]


class SplitThroughSMTP(unittest.TestCase):
    def start(self, size_kb):
        server = VorlixServer()
        self.addCleanup(server.close)
        args = ["--max-message-size", str(size_kb)] if size_kb is not None else []
        server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"alice": "pw"},
                       extra_args=args)
        server.start().wait_ready()
        return server

    def send(self, server, data):
        with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=120) as client:
            client.sendmail("dan@sender.example", ["alice@" + HOST], data)

    def test_a_part_is_never_split_again(self):
        server = self.start(16)
        # A header of 15 KB and lines of 1,000 bytes: each part is larger than the limit.
        sent = {}
        for number, (header, width, count) in enumerate([(265, 1000, 150), (265, 200, 700),
                                                         (10, 1000, 150)]):
            subject = "split%d" % number
            data = message(subject, traces(header), lines(count, width, subject.encode()))
            self.send(server, data)
            sent[subject] = data
        self.assertTrue(wait_queue_empty(server, timeout=120), queue_files(server))
        joined, whole = join_parts(mailbox(server, "alice"))
        self.assertEqual(whole, [])
        self.assertEqual(len(joined), 3)
        for header, body, total in joined.values():
            subject = [f for f in header if f[0].startswith(b"Subject:")][0][0][9:].decode()
            with self.subTest(subject=subject, parts=total):
                self.assertGreater(total, 5)
                self.assertEqual(body, sent_body(sent[subject]))
                self.assertEqual(own_fields(header), sent_fields(sent[subject]))
        lost = os.path.join(server.database, "mail", "pending", "lost+found")
        self.assertFalse(os.path.isdir(lost) and os.listdir(lost))
        server.stop_in_order()

    def test_every_header_line_arrives_or_the_message_is_refused(self):
        server = self.start(None)  # the default: split above 1 MB
        folded = [b"X-Folded: start"] + [b"\t" + b"f" * 998 for _ in range(100)]
        data = message("headers", traces(20000, 10) + folded, lines(25000, 90, b"body"))
        self.assertGreater(len(data), 3 << 20)
        self.send(server, data)
        for refused in (message("many", traces(100000, 10), [b"x"]),
                        message("one", [b"X-Long: " + b"L" * (10 << 20)], [b"x"])):
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                self.send(server, refused)
            self.assertEqual(caught.exception.smtp_code, 452)
        self.assertTrue(wait_queue_empty(server, timeout=120), queue_files(server))
        joined, whole = join_parts(mailbox(server, "alice"))
        self.assertEqual(whole, [], "only the split message arrived")
        self.assertEqual(len(joined), 1)
        header, body, total = list(joined.values())[0]
        self.assertGreaterEqual(total, 3)
        self.assertEqual(body, sent_body(data))
        self.assertEqual(own_fields(header), sent_fields(data))
        server.stop_in_order()


class SplitThroughTheCollector(unittest.TestCase):
    def test_long_lines_and_long_headers_arrive_whole(self):
        server = VorlixServer()
        self.addCleanup(server.close)
        server.prepare(services=["pop3"], host=HOST, mailboxes={"alice": "pw"})
        one_line = message("oneline", [], [b"L" * (2 << 20)])
        long_header = message("longheader", traces(100000, 20), [b"short body"])
        ordinary = message("ordinary", traces(50), lines(16000, 90, b"ordinary"))
        provider = Provider([Message("u1", one_line), Message("u2", long_header),
                             Message("u3", ordinary)])
        self.addCleanup(provider.close)
        done = subprocess.run(
            [program("vorlix-pop3-collect"), server.data, "--account",
             "%s@127.0.0.1:%d" % (PROVIDER_USER, provider.port), "--password",
             PROVIDER_PASSWORD, "--recipients", "alice@" + HOST],
            env=server.env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertIn("pending 0", done.stdout.decode())
        self.assertEqual(sorted(provider.deleted), ["u1", "u2", "u3"])

        server.start().wait_ready()
        joined, whole = join_parts(mailbox(server, "alice"))
        server.stop_in_order()
        by_subject = {}
        for lines_ in whole:
            blank = lines_.index(b"")
            subject = [l for l in lines_[:blank] if l.startswith(b"Subject: ")][0][9:]
            by_subject[subject.decode()] = (fields(lines_[:blank]), lines_[blank + 1:])
        self.assertEqual(sorted(by_subject), ["longheader", "oneline"])
        for subject, data in (("oneline", one_line), ("longheader", long_header)):
            header, body = by_subject[subject]
            self.assertEqual(body, sent_body(data), subject)
            self.assertEqual(own_fields(header), sent_fields(data), subject)
        self.assertEqual(len(joined), 1)
        header, body, total = list(joined.values())[0]
        self.assertEqual(total, 2)
        self.assertEqual(body, sent_body(ordinary))
        self.assertEqual(own_fields(header), sent_fields(ordinary))


if __name__ == "__main__":
    unittest.main()
