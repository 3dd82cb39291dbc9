"""Abuse from the network against the real vorlix on loopback, with Python's smtplib and poplib.
A client bound to 127.0.0.2 stands for a host on the Internet (the default local-network rules
do not admit it); 127.0.0.1 and 127.0.0.3 are the office and another host.

- Relaying: from outside, every address form that the router would send off-site (quoted user
  parts, "%" hops, source routes, two "@") is refused; local forms are accepted, and nothing
  reaches the outbox.
- Smuggling: a data line with NUL bytes next to its "." never ends the data, so the commands
  after it stay part of the one message and no second envelope is made.
- A command line ended by a bare LF is answered at once; one longer than the reader's limit
  is refused as a whole, and no command hidden behind its cut runs.
- 300 connections held open by one host outside: the office still gets its greeting and sends
  (or collects) its mail within 5 seconds.
- Password guessing: after ten wrong passwords from one address, the eleventh and the right one
  are refused from there, while a user elsewhere logs in.
- A crowd of idle connections (500 from the office's own address, 500 from three hosts outside,
  in a network namespace of their own where this machine allows one) on SMTP, HTTP and NNTP at
  once: smtplib, curl and nntplib from the office, and smtplib from a fourth host outside, are
  served within 10 seconds.
"""

import ctypes
import os
import poplib
import resource
import smtplib
import socket
import subprocess
import sys
import threading
import time
import unittest
import uuid
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
OUTSIDE = "127.0.0.2"
ELSEWHERE = "127.0.0.3"
RELAY_REFUSED = (550, b"unable to deliver this message")


class POP3From(poplib.POP3):
    """poplib's client, connecting from a loopback address of the test's choice."""

    def __init__(self, source, host, port, timeout=30):
        self._source = source
        super().__init__(host, port, timeout=timeout)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(self._source, 0))


class AbuseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.server.prepare(services=["smtp", "pop3"], host=HOST,
                           mailboxes={"alice": "a-secret", "bob": "b-secret"})
        cls.server.start().wait_ready()
        cls.smtp_port = cls.server.port("smtp")
        cls.pop3_port = cls.server.port("pop3")
        cls.mail = os.path.join(cls.server.database, "mail")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    # ---- helpers -----------------------------------------------------------------------------

    def smtp(self, source=None, timeout=30):
        return smtplib.SMTP("127.0.0.1", self.smtp_port, local_hostname="client.example",
                            source_address=(source, 0) if source else None, timeout=timeout)

    def files_holding(self, marker, folder):
        """The files below the folder of the mail stores whose bytes hold the marker, with how
        often each holds it."""
        found = {}
        for root, _dirs, files in os.walk(os.path.join(self.mail, folder)):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        count = f.read().count(marker)
                except OSError:
                    continue  # taken away while we looked
                if count:
                    found[os.path.relpath(path, self.mail)] = count
        return found

    def store(self, mailbox):
        return os.path.join("inbox", mailbox + ".afv")

    def wait_routed(self, marker, mailbox, timeout=20):
        """Waits until the router has taken the message out of the pending queue and stored it
        in the mailbox; returns the stored entry from its envelope on."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.files_holding(marker, "pending"):
                try:
                    with open(os.path.join(self.mail, self.store(mailbox)), "rb") as f:
                        data = f.read()
                except FileNotFoundError:
                    data = b""
                at = data.find(marker)
                if at >= 0:
                    return data[data.rfind(b"FROM: ", 0, at):]
            time.sleep(0.05)
        self.fail("the message %r did not reach %s" % (marker, mailbox))

    # ---- relaying ----------------------------------------------------------------------------

    def test_no_address_form_relays_from_outside_and_local_forms_are_accepted(self):
        refused = [
            "victim@far.example",
            "victim%far.example@" + HOST,
            '"victim%far.example"@' + HOST,
            '"victim%far.example"@' + HOST.upper(),
            '"victim@far.example"@' + HOST,
            "victim@far.example@" + HOST,
            "victim%far.example",
            "a%b%far.example@" + HOST,
            "victim%far.example.@" + HOST,
            "victim%[192.0.2.1]@" + HOST,
            "@%s:victim@far.example" % HOST,
            "victim@[IPv6:::1]",  # one domain: its colons are no source route
        ]
        accepted = ["alice@" + HOST, "ALICE@" + HOST.upper(), "bob", "alice%%%s@%s" % (HOST, HOST)]
        marker = "relay-" + uuid.uuid4().hex
        text = "Subject: %s\r\n\r\nfrom outside\r\n" % marker
        with self.smtp(OUTSIDE) as client:
            client.ehlo()
            self.assertEqual(client.mail("spammer@outside.example")[0], 250)
            for recipient in refused:
                with self.subTest(recipient=recipient):
                    # Sent as it stands: smtplib's own quoting would rewrite some forms.
                    self.assertEqual(client.docmd("RCPT", "TO:<%s>" % recipient), RELAY_REFUSED)
            client.rset()
            self.assertEqual(client.sendmail("someone@outside.example", accepted, text), {})
        delivered = self.wait_routed(marker.encode(), "alice")
        self.assertIn(b"from outside", delivered)
        self.wait_routed(marker.encode(), "bob")
        self.assertEqual(self.files_holding(marker.encode(), "outbox"), {},
                         "nothing was queued for a remote host")

    def test_a_domain_literal_is_one_domain(self):
        # From the office it is a remote address like any other, kept whole.
        with self.smtp() as client:
            client.ehlo()
            self.assertEqual(client.mail("office@" + HOST)[0], 250)
            for recipient in ("alice@[IPv6:::1]", "@[192.0.2.1]:alice@[IPv6:2001:db8::1]"):
                with self.subTest(recipient=recipient):
                    code, text = client.docmd("RCPT", "TO:<%s>" % recipient)
                    self.assertEqual(code, 250)
                    self.assertTrue(text.lower().endswith(b"@[ipv6:" + recipient.split(
                        "[IPv6:")[1].lower().encode()), text)
            client.rset()

    # ---- smuggling ---------------------------------------------------------------------------

    def test_a_line_with_nul_bytes_never_ends_the_data(self):
        for line in ("\0.", ".\0", "\0.\0"):
            with self.subTest(line=repr(line)):
                marker = "smuggle-" + uuid.uuid4().hex
                forged = "forged-" + uuid.uuid4().hex
                text = ("Subject: %s\r\n\r\nbefore\r\n%s\r\nMAIL FROM:<x@far.example>\r\n"
                        "RCPT TO:<bob@%s>\r\nDATA\r\nSubject: %s\r\n\r\nforged body\r\n"
                        % (marker, line, HOST, forged))
                with self.smtp(OUTSIDE) as client:
                    self.assertEqual(client.sendmail("a@outside.example", ["alice@" + HOST], text),
                                     {})
                    self.assertEqual(client.noop()[0], 250, "the replies are in step")
                delivered = self.wait_routed(marker.encode(), "alice")
                self.assertIn(b"\r\nbefore\r\n", delivered)
                self.assertIn(("\r\nMAIL FROM:<x@far.example>\r\nRCPT TO:<bob@%s>\r\nDATA\r\n"
                               "Subject: %s\r\n\r\nforged body\r\n" % (HOST, forged)).encode(),
                              delivered, "the commands stayed in the body")
                self.assertNotIn(b"\0", delivered[:delivered.find(b"forged body")])
                self.assertEqual(self.files_holding(forged.encode(), ""),
                                 {self.store("alice"): 1}, "no second message")

    # ---- line ends ---------------------------------------------------------------------------

    def test_a_command_line_ended_by_a_bare_lf_is_answered(self):
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10) as client:
            reader = client.makefile("rb")
            self.assertTrue(reader.readline().startswith(b"220 "))
            client.sendall(b"HELO a\n")
            self.assertEqual(reader.readline(), ("250 %s\r\n" % HOST).encode())
            client.sendall(b"QUIT\n")
            self.assertEqual(reader.readline(), b"221 have a nice day (SMTP Closing)\r\n")

    # ---- overlong command lines ----------------------------------------------------------------

    def test_an_overlong_command_line_is_refused_whole(self):
        # A command hidden behind the reader's cut must never run: the line is refused as one,
        # and the next line is served as usual.
        padding = b"x" * 2536
        cases = [
            ("smtp", b"HELO a\r\n", b"250 ",
             b"NOOP " + padding + b"MAIL FROM:<injected@example.org>\r\n",
             b"500 line too long\r\n", b"NOOP\r\n", b"250 "),
            ("pop3", b"", b"",
             b"NOOP " + padding + b"USER alice\r\n",
             b"-ERR line too long\r\n", b"USER bob\r\n", b"+OK "),
            # The very long line ends with a bare LF: it is thrown away up to it all the same.
            ("smtp", b"HELO a\r\n", b"250 ",
             b"NOOP " + b"y" * 100000 + b"RSET\n",
             b"500 line too long\r\n", b"RSET\r\n", b"250 "),
        ]
        for kind, hello, hello_reply, line, refusal, after, after_reply in cases:
            with self.subTest(kind=kind, length=len(line)):
                with socket.create_connection(("127.0.0.1", self.server.port(kind)),
                                              timeout=10) as client:
                    reader = client.makefile("rb")
                    reader.readline()
                    if hello:
                        client.sendall(hello)
                        self.assertTrue(reader.readline().startswith(hello_reply))
                    client.sendall(line + after)
                    self.assertEqual(reader.readline(), refusal)
                    self.assertTrue(reader.readline().startswith(after_reply),
                                    "the line after it is served")
                    client.sendall(b"QUIT\r\n")
                    self.assertTrue(reader.readline()[:1] in (b"2", b"+"),
                                    "nothing else was answered in between")

    # ---- one host holding many connections ---------------------------------------------------

    def hold_connections(self, port, count):
        """count connections from outside, each with half a command line sent; the caller
        closes them."""
        held = []
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            held.append(s)
            s.settimeout(10)
            s.bind((OUTSIDE, 0))
            s.connect(("127.0.0.1", port))
            try:
                s.send(b"NO")
            except OSError:
                pass  # refused and closed at once: as it should be
        return held

    def test_300_slow_connections_from_one_host_leave_room_for_the_office(self):
        for kind in ("smtp", "pop3"):
            with self.subTest(kind=kind):
                held = self.hold_connections(self.server.port(kind), 300)
                try:
                    start = time.monotonic()
                    if kind == "smtp":
                        marker = "room-" + uuid.uuid4().hex
                        with self.smtp(timeout=5) as client:
                            self.assertEqual(client.sendmail(
                                "office@%s" % HOST, ["alice@" + HOST],
                                "Subject: %s\r\n\r\nstill room\r\n" % marker), {})
                    else:
                        client = POP3From(ELSEWHERE, "127.0.0.1", self.pop3_port, timeout=5)
                        client.user("bob")
                        client.pass_("b-secret")
                        client.stat()
                        client.quit()
                    self.assertLess(time.monotonic() - start, 5)
                finally:
                    for s in held:
                        s.close()

    # ---- password guessing -------------------------------------------------------------------

    def pop3_login(self, source, user, password, results, key):
        try:
            client = POP3From(source, "127.0.0.1", self.pop3_port)
            try:
                client.user(user)
                client.pass_(password)
                results[key] = "in"
                client.quit()
            finally:
                client.close()
        except poplib.error_proto as refused:
            results[key] = refused.args[0]
        except OSError as failed:
            results[key] = "failed: %s" % failed

    def logins_at_once(self, attempts):
        """Runs the (key, source, user, password) logins side by side; their outcomes by key."""
        results = {}
        threads = [threading.Thread(target=self.pop3_login, args=(source, user, password,
                                                                  results, key))
                   for key, source, user, password in attempts]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        return results

    def test_eleven_wrong_passwords_shut_that_address_out_but_nobody_else(self):
        source = "127.0.0.4"
        wrong = self.logins_at_once([(i, source, "alice", "guess%d" % i) for i in range(10)])
        self.assertEqual(sorted(wrong.values()), [b"-ERR not authorised, you may try again"] * 10)
        later = self.logins_at_once([
            ("eleventh", source, "alice", "guess10"),
            ("right one", source, "alice", "a-secret"),
            ("someone elsewhere", ELSEWHERE, "alice", "a-secret"),
        ])
        self.assertEqual(later["eleventh"], b"-ERR not authorised, you may try again")
        self.assertEqual(later["right one"], b"-ERR not authorised, you may try again")
        self.assertEqual(later["someone elsewhere"], "in")


# ---- a crowd of idle connections ----------------------------------------------------------------

CLONE_NEWNET = 0x40000000


class OutsideNetwork:
    """Hosts that are truly elsewhere: a network namespace joined to this one by a veth pair,
    the server's side 198.18.N.1, the hosts 198.18.N.2 and up (a range for tests, outside any
    local network). Work runs there on a thread that joined the namespace; sockets made there
    stay there. create() answers why not when this machine does not allow it (no root, no
    CAP_NET_ADMIN, no "ip")."""

    def __init__(self, hosts):
        tag = os.getpid() % 10000000
        self.name = "vlx%d" % tag
        self.outer = "vlxo%d" % tag
        self.inner = "vlxi%d" % tag
        self.hosts = hosts
        self.created = False
        self.server_address = None
        self.addresses = []

    @staticmethod
    def ip(*args):
        done = subprocess.run(["ip"] + list(args), capture_output=True, timeout=30)
        if done.returncode != 0:
            raise OSError("ip %s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
        return done.stdout.decode(errors="replace")

    def create(self):
        try:
            used = self.ip("-o", "-4", "addr", "show")
            subnet = next(n for n in range(os.getpid() % 200 + 1, 255)
                          if "198.18.%d." % n not in used)
            self.ip("netns", "add", self.name)
            self.created = True
            self.ip("link", "add", self.outer, "type", "veth", "peer", "name", self.inner,
                    "netns", self.name)
            self.server_address = "198.18.%d.1" % subnet
            self.addresses = ["198.18.%d.%d" % (subnet, 2 + i) for i in range(self.hosts)]
            self.ip("addr", "add", self.server_address + "/24", "dev", self.outer)
            self.ip("link", "set", self.outer, "up")
            for address in self.addresses:
                self.ip("-n", self.name, "addr", "add", address + "/24", "dev", self.inner)
            self.ip("-n", self.name, "link", "set", self.inner, "up")
            self.ip("-n", self.name, "link", "set", "lo", "up")
            return None
        except (OSError, StopIteration, subprocess.SubprocessError) as failed:
            self.close()
            return str(failed) or "no free test subnet"

    def run(self, work):
        """Runs work() on a thread inside the namespace; its result (or its exception)."""
        outcome = {}

        def inside():
            try:
                libc = ctypes.CDLL(None, use_errno=True)
                fd = os.open("/run/netns/" + self.name, os.O_RDONLY)
                try:
                    if libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)
                outcome["result"] = work()
            except BaseException as failed:  # handed to the caller
                outcome["error"] = failed

        thread = threading.Thread(target=inside)
        thread.start()
        thread.join()
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("result")

    def close(self):
        if self.created:
            subprocess.run(["ip", "link", "del", self.outer], capture_output=True)
            subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
            self.created = False


class IdleCrowdTest(unittest.TestCase):
    """500 idle connections from the office's own address and 500 from three hosts outside on
    each of SMTP, HTTP and NNTP (limit 25 each): the services are full at first, yet the office's
    smtplib, curl and nntplib and a fourth outside host's smtplib are served within 10 s (idle
    sessions give their places up under load, a new client takes the place of one idle long)."""

    CROWD = 500
    WITHIN = 10.0
    BUSY = {"smtp": b"421 ", "http": b"HTTP/1.0 503 ", "nntp": b"400 "}

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 2 * 3 * self.CROWD + 512
        if hard != resource.RLIM_INFINITY and hard < wanted:
            self.skipTest("%d descriptors are needed, the limit is %d" % (wanted, hard))
        if soft != resource.RLIM_INFINITY and soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["smtp", "http", "nntp"], host=HOST,
                            mailboxes={"alice": "a-secret"},
                            extra_args=["--newsgroup", "local.test"])
        self.server.start().wait_ready()
        self.outside = OutsideNetwork(4)
        why_not = self.outside.create()
        self.addCleanup(self.outside.close)
        if why_not is None:
            self.outside_hosts = self.outside.addresses
            self.outside_target = self.outside.server_address
            self.inside = self.outside.run
            print("outside hosts: %s in a network namespace" % ", ".join(self.outside_hosts),
                  file=sys.stderr)
        else:
            # The nearest form without the privilege: loopback addresses outside the office.
            self.outside_hosts = ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"]
            self.outside_target = "127.0.0.1"
            self.inside = lambda work: work()
            print("outside hosts: loopback addresses (no network namespace: %s)" % why_not,
                  file=sys.stderr)

    def crowd(self, target, sources, kinds):
        """CROWD connections to each service from the sources in turn; every other one sends
        half a command line. Returns the sockets (the caller closes them)."""
        held = []
        try:
            for i in range(self.CROWD):
                for kind in kinds:
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    held.append(s)
                    s.settimeout(10)
                    s.bind((sources[i % len(sources)], 0))
                    s.connect((target, self.server.port(kind)))
                    if i % 2:
                        try:
                            s.send(b"GE" if kind == "http" else b"NO")
                        except OSError:
                            pass  # refused and closed at once
        except BaseException:
            for s in held:
                s.close()
            raise
        return held

    def answers(self, sockets, kind):
        """What the crowd's connections to the service first heard: (greeted, busy), counted;
        the rest heard nothing (yet)."""
        greeted = busy = 0
        for s in sockets:
            try:
                s.settimeout(0)
                data = s.recv(16, socket.MSG_PEEK)
            except OSError:
                continue  # nothing yet (or reset)
            finally:
                s.settimeout(10)
            if data.startswith(self.BUSY[kind]):
                busy += 1
            elif data:
                greeted += 1
        return greeted, busy

    def served_within(self, deadline, attempt):
        """Tries attempt() until it succeeds; a busy answer (an exception or False) is tried
        again a moment later, as a client retries a busy server. The seconds it took."""
        start = time.monotonic()
        last = None
        while time.monotonic() < deadline:
            try:
                if attempt():
                    return time.monotonic() - start
            except (OSError, smtplib.SMTPException, nntplib.NNTPError) as busy:
                last = busy
            time.sleep(0.25)
        self.fail("not served in time (last answer: %r)" % (last,))

    def test_the_office_and_outside_are_served_within_10_s_of_a_crowd(self):
        kinds = ("smtp", "http", "nntp")
        http_url = "http://127.0.0.1:%d/" % self.server.port("http")

        def curl_status():
            done = subprocess.run(["curl", "--silent", "--max-time", "5", "--noproxy", "*",
                                   "--output", "/dev/null", "--write-out", "%{http_code}",
                                   http_url], capture_output=True, timeout=30)
            return done.stdout.decode()

        usual = curl_status()
        self.assertRegex(usual, r"^[1-5]\d\d$")
        self.assertNotEqual(usual, "503")

        outside_crowd = {}

        def make_outside_crowd():
            outside_crowd["sockets"] = self.inside(
                lambda: self.crowd(self.outside_target, self.outside_hosts[:3], kinds))

        crowd_thread = threading.Thread(target=make_outside_crowd)
        crowd_thread.start()
        office = []
        try:
            office = self.crowd("127.0.0.1", ["127.0.0.1"], kinds)
        finally:
            crowd_thread.join(120)
        outside = outside_crowd.get("sockets", [])
        try:
            self.assertEqual(len(outside), 3 * self.CROWD, "the crowd from outside is incomplete")
            crowded = time.monotonic()
            deadline = crowded + self.WITHIN
            marker = "crowd-" + uuid.uuid4().hex
            took = {}

            def office_smtp():
                with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=5) as client:
                    return client.sendmail("office@" + HOST, ["alice@" + HOST],
                                           "Subject: %s\r\n\r\noffice\r\n" % marker) == {}

            def outside_smtp():
                def send():
                    with smtplib.SMTP(self.outside_target, self.server.port("smtp"), timeout=5,
                                      source_address=(self.outside_hosts[3], 0)) as client:
                        return client.sendmail("someone@far.example", ["alice@" + HOST],
                                               "Subject: %s\r\n\r\noutside\r\n" % marker) == {}
                return self.inside(send)

            def office_curl():
                return curl_status() == usual

            def office_nntp():
                with nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=5) as client:
                    return client.group("local.test")[0].startswith("211")

            def measure(name, attempt):
                try:
                    took[name] = self.served_within(deadline, attempt)
                except AssertionError as failed:
                    took[name] = failed

            clients = [threading.Thread(target=measure, args=item) for item in (
                ("smtplib from the office", office_smtp), ("curl", office_curl),
                ("nntplib", office_nntp), ("smtplib from outside", outside_smtp))]
            for thread in clients:
                thread.start()
            for thread in clients:
                thread.join(60)
            print("served after: %s" % ", ".join(
                "%s %s" % (name, "%.1f s" % result if isinstance(result, float) else "never")
                for name, result in sorted(took.items())), file=sys.stderr)
            for name, result in took.items():
                with self.subTest(client=name):
                    self.assertIsInstance(result, float, "%s: %s" % (name, result))
            self.assertEqual(len(took), 4)
            # The crowd had filled every service: it took all places (those that greet say so)
            # and was turned away with the busy reply.
            for index, kind in enumerate(kinds):
                greeted, busy = self.answers(office[index::3] + outside[index::3], kind)
                print("%s: %d of the crowd greeted, %d busy" % (kind, greeted, busy),
                      file=sys.stderr)
                if kind != "http":  # HTTP says nothing before a request
                    self.assertGreaterEqual(greeted, 25, kind)
                self.assertGreater(busy, 0, kind)
        finally:
            for s in office + outside:
                s.close()
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
