"""The server as vorlix-testdb prepares it: its listeners accept on the prepared loopback ports
(a session greets, answers a request, or closes at once where its protocol is not built yet),
only the enabled services listen, the database and its settings survive a restart, and the
server stops in order with no sanitizer report. Idle connections that fill a service, from the
office address or from several outside addresses, make room for real clients (smtplib, curl,
nntplib) within seconds. Also the tool's command line."""

import os
import resource
import smtplib
import socket
import sys
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, listening_ports, program  # noqa: E402

import subprocess  # noqa: E402


# What a client says first where the server waits for it (HTTP: one request; finger: a query).
FIRST_WORDS = {"http": b"GET / HTTP/1.0\r\n\r\n", "finger": b"\r\n"}


def accepted(client, kind=None):
    """True when the listener accepted the client: its session greets it (or answers its first
    words), or (a service whose protocol is not built yet) closes the connection in order; never
    a reset."""
    client.settimeout(20)
    try:
        client.sendall(FIRST_WORDS.get(kind, b""))
        client.recv(512)
    except ConnectionResetError:
        return False
    return True


class ListenerTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def test_a_client_of_the_smtp_port_sees_the_listener_accept(self):
        self.server.prepare(services=["smtp", "pop3"], mailboxes={"alice": "secret", "bob": ""})
        self.server.start().wait_ready()
        for kind in ("smtp", "pop3", "smtp"):
            with self.subTest(kind=kind), self.server.connect(kind) as client:
                self.assertTrue(accepted(client))
        self.server.stop_in_order()
        self.assertFalse({self.server.port("smtp"), self.server.port("pop3")} & listening_ports())
        mailslots = os.path.join(self.server.database, "configuration", "mailslots")
        self.assertTrue(os.path.exists(os.path.join(mailslots, "alice")))
        self.assertTrue(os.path.exists(os.path.join(mailslots, "bob")))

    def test_only_the_prepared_services_listen_and_a_restart_keeps_them(self):
        unused = free_port()
        self.server.prepare(services={"nntp": free_port(), "http": free_port()})
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                self.server.start().wait_ready()
                for kind in ("nntp", "http"):
                    with self.server.connect(kind) as client:
                        self.assertTrue(accepted(client, kind))
                # SMTP, POP3 and the rest are off; nothing took the unused port either.
                self.assertNotIn(unused, listening_ports())
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", unused), timeout=5).close()
                self.server.stop_in_order()

    def test_many_clients_at_once_are_all_accepted(self):
        self.server.prepare(services=["tunnel", "finger", "log"])
        self.server.start().wait_ready()
        kinds = ("tunnel", "finger", "log") * 5
        clients = [self.server.connect(kind) for kind in kinds]
        try:
            for client, kind in zip(clients, kinds):
                self.assertTrue(accepted(client, kind))
        finally:
            for client in clients:
                client.close()
        self.server.stop_in_order()

    def hold_idle(self, sources, per_source):
        """Connections to the SMTP, HTTP and NNTP ports that never send a whole command (SMTP
        gets half of one); the ones the server refused are closed already."""
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for kind in ("smtp", "http", "nntp"):
            for source in sources:
                for _ in range(per_source):
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    held.append(s)
                    s.settimeout(10)
                    s.bind((source, 0))
                    try:
                        s.connect(("127.0.0.1", self.server.port(kind)))
                        if kind == "smtp":
                            s.send(b"NO")
                    except OSError:
                        pass  # refused at once: as a full service may
        return held

    def served_within(self, seconds, serve):
        """Runs serve until it succeeds; the seconds it took. A client the full service turned
        away tries again, as a real one would."""
        start = time.monotonic()
        while True:
            try:
                serve()
                return time.monotonic() - start
            except (OSError, EOFError, smtplib.SMTPException, nntplib.NNTPError) as e:
                if time.monotonic() - start > seconds:
                    raise AssertionError("not served within %s s: %r" % (seconds, e))
                time.sleep(0.2)

    def serve_smtp(self):
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=5) as client:
            self.assertEqual(client.sendmail("office@test.example.com", ["alice@test.example.com"],
                                             "Subject: room\r\n\r\nroom\r\n"), {})

    def serve_http(self):
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                               "--max-time", "3",
                               "http://127.0.0.1:%d/" % self.server.port("http")],
                              capture_output=True, timeout=10)
        if done.stdout in (b"", b"000"):
            raise OSError("curl got no answer: %r" % done.stdout)

    def serve_nntp(self):
        client = nntplib.NNTP("127.0.0.1", self.server.port("nntp"), timeout=5)
        try:
            self.assertEqual(client.group("local.test")[4], "local.test")
        finally:
            client.quit()

    def test_idle_connections_that_fill_a_service_make_room_for_real_clients(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
        self.server.prepare(services=["smtp", "http", "nntp"], mailboxes={"alice": "secret"},
                            extra_args=["--newsgroup", "local.test"])
        self.server.start().wait_ready()
        # The office address (which no per-address cap covers), then three hosts outside, each
        # under its own cap of half the service but together over the limit.
        for name, sources, per_source in (("office", ["127.0.0.1"], 500),
                                           ("outside", ["127.0.0.2", "127.0.0.4", "127.0.0.5"],
                                            20)):
            with self.subTest(name):
                held = self.hold_idle(sources, per_source)
                for serve in (self.serve_smtp, self.serve_http, self.serve_nntp):
                    self.assertLess(self.served_within(10, serve), 10, serve.__name__)
                for s in held:
                    s.close()
        self.server.stop_in_order()

    def test_the_tool_refuses_a_bad_command_line(self):
        for args in ([], ["--service", "smtp=25"], [self.server.data, "--service", "gopher=70"],
                     [self.server.data, "--service", "smtp"], [self.server.data, "--mailbox"],
                     [self.server.data, "--frobnicate"], [self.server.data, "other"]):
            with self.subTest(args=args):
                done = subprocess.run([program("vorlix-testdb")] + args, env=self.server.env(),
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage: vorlix-testdb DIR", done.stderr)
        self.assertFalse(os.path.exists(self.server.database))


if __name__ == "__main__":
    unittest.main(verbosity=2)
