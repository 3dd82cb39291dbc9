"""The server as vorlix-testdb prepares it: its listeners accept on the prepared loopback ports
(a session greets, answers a request, or closes at once where its protocol is not built yet),
only the enabled services listen, the database and its settings survive a restart, and the
server stops in order with no sanitizer report. Also the tool's command line."""

import os
import socket
import sys
import unittest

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
