"""The POP3 collector against a hostile provider written here (hostilepop3.py): the real
collector (vorlix-pop3-collect) on a test database, the collected mail read back with poplib
from vorlix started on it.

What is checked: unique ids compared exactly (an id that differs from another only in letter
case is its own message, also when it comes in a later run; a repeated id is collected by
its place among the messages of that id; nothing is fetched twice, also when the numbers move,
and an entry goes once its message left); a million-entry
listing and a message of 1,500,000 header lines cost the collector a bounded amount of memory
(its peak resident size, with AddressSanitizer's quarantine made small so that freed memory
does not count); a reply trickled a line at a time ends at the run's deadline, keeping what was
stored and deleting nothing; an endless line is given up at the largest message the server
takes, without being stored or deleted, and a size announced as a lie (far too small or
absurdly large) changes nothing else."""

import os
import poplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostilepop3 import PASSWORD as PROVIDER_PASSWORD  # noqa: E402
from hostilepop3 import USER as PROVIDER_USER  # noqa: E402
from hostilepop3 import Message, Provider  # noqa: E402
from server import VorlixServer, program  # noqa: E402

poplib._MAXLINE = 1 << 20
HOST = "test.example.com"
RETRIEVED, DELETED, TO_DELETE, TO_RETRIEVE = 1, 2, 4, 8
# Runs the program given and tells its peak resident size (KB) on standard error.
LAUNCHER = """import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
sys.stderr.write("PEAK %d\\n" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def message(subject, header=(), body=(b"Hello.",)):
    lines = [b"From: Dan <dan@sender.example>", b"To: alice@" + HOST.encode(),
             b"Subject: " + subject.encode()] + list(header) + [b""] + list(body)
    return b"\r\n".join(lines) + b"\r\n"


class Run:
    """What one vorlix-pop3-collect call printed, and its peak resident size (KB)."""

    def __init__(self, output, peak):
        self.entries = {}
        self.pending = None
        self.seconds = None
        self.peak = peak
        for line in output.splitlines():
            if line.startswith("entry "):
                name, attribute = line[6:].rsplit(" ", 1)
                self.entries[name] = int(attribute)
            elif line.startswith("pending "):
                self.pending = int(line.split()[1])
            elif line.startswith("seconds "):
                self.seconds = float(line.split()[1])


class HostileProvider(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["pop3"], host=HOST, mailboxes={"alice": "pw"})

    def provider(self, messages, **options):
        provider = Provider(messages, **options)
        self.addCleanup(provider.close)
        return provider

    def collect_measured(self, provider, *options):
        """One collection run; what it printed, with the peak resident size of the collector
        process. A small Python process starts it, so that the peak is the collector's own and
        not that of this process's copy, which a child has until it runs the program."""
        env = self.server.env()
        # Freed memory held back by AddressSanitizer would count in the peak.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1"
        args = [program("vorlix-pop3-collect"), self.server.data, "--account",
                "%s@127.0.0.1:%d" % (PROVIDER_USER, provider.port), "--password",
                PROVIDER_PASSWORD, "--recipients", "alice@" + HOST] + list(options)
        done = subprocess.run([sys.executable, "-c", LAUNCHER] + args, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        errors = done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, errors)
        return Run(done.stdout.decode(), int(errors.rsplit("PEAK ", 1)[1].split()[0]))

    def subjects(self):
        self.server.start().wait_ready()
        try:
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
            client.user("alice")
            client.pass_("pw")
            found = []
            for number in range(1, client.stat()[0] + 1):
                found += [line[9:].decode() for line in client.retr(number)[1]
                          if line.startswith(b"Subject: ")]
            client.quit()
        finally:
            self.server.stop_in_order()
        return sorted(found)

    def test_unique_ids_are_exact_and_repeats_go_by_number(self):
        abc, upper, dup1, dup2 = (Message("abc", message("lower")),
                                  Message("ABC", message("upper")),
                                  Message("dup", message("first dup")),
                                  Message("dup", message("second dup")))
        provider = self.provider([abc, dup1])
        self.assertEqual(self.collect_measured(provider, "--leave").entries,
                         {"abc": RETRIEVED, "dup": RETRIEVED})
        # ABC after abc, and dup given twice: each collected once, by exact id or by place.
        provider.messages = [abc, upper, dup1, dup2]
        run = self.collect_measured(provider, "--leave")
        self.assertEqual(len(run.entries), 4, run.entries)
        self.assertEqual(run.entries.get("dup #2"), RETRIEVED, run.entries)
        self.assertTrue([n for n in run.entries if n.startswith("ABC ~")], run.entries)
        self.assertEqual(len(provider.saw("RETR")), 4, provider.commands)
        # abc and the first dup leave the server, and the numbers move: their entries go, the
        # others stay, nothing is fetched again.
        provider.messages = [upper, dup2]
        run = self.collect_measured(provider, "--leave")
        self.assertNotIn("abc", run.entries)
        self.assertEqual(len(run.entries), 2, run.entries)
        self.assertEqual(len(provider.saw("RETR")), 4)
        self.assertEqual(provider.deleted, [])
        self.assertEqual(self.subjects(), ["first dup", "lower", "second dup", "upper"])

    def test_memory_stays_bounded_whatever_the_provider_sends(self):
        small = self.provider([Message("u1", message("small"))])
        base = self.collect_measured(small, "--leave", "--no-route").peak

        def listing():
            for number in range(1, 1000001):
                yield "%d uid-%07d-%s" % (number, number, "x" * 40)

        huge_list = self.provider([], listing=listing)
        run = self.collect_measured(huge_list, "--leave", "--no-route")
        # The listing came whole (the run looked at its last messages), and cost little.
        self.assertIn("TOP 1000000 10", huge_list.saw("TOP 1000000"))
        self.assertEqual(huge_list.saw("TOP 950000 "), [])
        self.assertLess(run.peak - base, 64 * 1024, "peak %d KB, at rest %d KB" % (run.peak, base))

        header = [b"X-H%07d: value" % n for n in range(1500000)]
        many = message("many headers", header)
        heavy = self.provider([Message("h1", many)])
        run = self.collect_measured(heavy, "--leave", "--no-route")
        self.assertEqual(run.pending, 2, "the small message and this one")
        self.assertEqual(run.entries, {"h1": RETRIEVED})
        self.assertLess(run.peak - base, 64 * 1024, "peak %d KB, at rest %d KB" % (run.peak, base))
        queued = os.path.join(self.server.database, "mail", "pending")
        texts = []
        for name in os.listdir(queued):
            if os.path.isfile(os.path.join(queued, name)):
                with open(os.path.join(queued, name), "rb") as f:
                    texts.append(f.read())
        text = max(texts, key=len)
        self.assertEqual(text.count(b"\r\nX-H"), len(header))
        self.assertTrue(text.endswith(b"\r\n\r\nHello.\r\n"))

    def test_a_trickled_reply_ends_at_the_deadline(self):
        trickle = Message("t2", message("two"), retr="trickle")
        provider = self.provider([Message("t1", message("one")), trickle,
                                  Message("t3", message("three"))], trickle_seconds=0.5)
        run = self.collect_measured(provider, "--leave", "--session-seconds", "4")
        # Five minutes would be the base; four seconds here, plus two for each message looked
        # at: the run ended then, with what it had stored kept and nothing deleted.
        self.assertLess(run.seconds, 60)
        self.assertGreater(run.seconds, 9)
        self.assertEqual(run.entries, {"t1": RETRIEVED, "t2": TO_RETRIEVE, "t3": TO_RETRIEVE})
        self.assertEqual(provider.saw("DELE"), [])
        self.assertEqual(provider.saw("QUIT"), [])
        # The next run, with the provider mended, collects the rest once.
        trickle.retr = "normal"
        run = self.collect_measured(provider, "--leave")
        self.assertEqual(run.entries, {"t1": RETRIEVED, "t2": RETRIEVED, "t3": RETRIEVED})
        self.assertEqual(len(provider.saw("RETR 1")), 1)
        self.assertEqual(self.subjects(), ["one", "three", "two"])

    def test_an_endless_line_and_lying_sizes(self):
        endless = Message("e1", message("endless"), size=100, retr="endless")
        absurd = Message("e2", message("absurd"), size=999999999999999999)
        small = Message("e3", message("small") + b"x" * 5000 + b"\r\n", size=10)
        provider = self.provider([endless, absurd, small])
        base = self.collect_measured(self.provider([Message("b", message("b"))]),
                                     "--no-route").peak
        run = self.collect_measured(provider, "--leave")
        # Given up at the largest message the server takes (40 MB), with the rest of the run.
        self.assertEqual(run.entries["e1"], 0)
        self.assertEqual(run.entries["e2"], TO_RETRIEVE)
        self.assertEqual(provider.saw("QUIT"), [])
        self.assertLess(run.peak - base, 64 * 1024)
        run = self.collect_measured(provider, "--leave")
        self.assertEqual(run.entries, {"e1": 0, "e2": RETRIEVED, "e3": RETRIEVED})
        self.assertEqual(len(provider.saw("RETR 1")), 1)
        self.assertEqual(provider.deleted, [])
        self.assertEqual(self.subjects(), ["absurd", "b", "small"])


if __name__ == "__main__":
    unittest.main()
