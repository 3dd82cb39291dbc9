"""The finger service end to end: the real vorlix with its finger listener and the test's own
templates, asked by Python's socket, by nc, and by the finger program. The finger program only
speaks to port 79, so its test runs the server and the program in a network namespace of their
own (skipped where none can be made): no other test's port 79 is touched. The console's finger
commands (vorlix-finger-window, offscreen, on a database of its own) finger the server's service
through VORLIX_SERVICE_PORTS and show its answer in the result window and the finger window."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

# Set inside the namespace that the finger program's test makes for itself.
IN_NAMESPACE = "VORLIX_FINGER_NAMESPACE"

TEMPLATES = {
    "finger.tpl": "Finger query [{SLOT}]\r\nLong form: {LONG}\r\n",
    # A mailbox's own template.
    "finger~alice.tpl": "Alice Example\r\nLong form: {LONG}\r\n",
}


def ask(port, line, timeout=20):
    """Sends one query line and reads until the server closes; the answer's lines."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
        client.sendall(line.encode("latin-1") + b"\r\n")
        data = b""
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            data += chunk
    text = data.decode("latin-1")
    return text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")


class FingerServer(unittest.TestCase):
    """A server with the finger service (on port, or a free one) and the test templates."""

    port = None

    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        wanted = {"finger": self.port} if self.port else ["finger"]
        self.server.prepare(services=wanted, mailboxes={"alice": "pw"})
        folder = os.path.join(self.server.database, "templates")
        os.makedirs(folder, exist_ok=True)
        for name, text in TEMPLATES.items():
            with open(os.path.join(folder, name), "w", newline="") as f:
                f.write(text)
        self.server.start().wait_ready()
        self.server.wait_listening()

    def stop(self):
        self.server.stop_in_order()


class FingerServiceTest(FingerServer):
    def test_python_socket_queries(self):
        port = self.server.port("finger")
        cases = [
            ("bob", ["Finger query [bob]", "Long form: FALSE"]),
            ("/W BOB", ["Finger query [bob]", "Long form: TRUE"]),
            ("", ["Finger query []", "Long form: FALSE"]),
            ("/W", ["Finger query []", "Long form: TRUE"]),
            ("ALICE", ["Alice Example", "Long form: FALSE"]),
            ("/w alice", ["Alice Example", "Long form: TRUE"]),
            # A query that is no plain name picks no template of its own.
            ("../alice", ["Finger query [../alice]", "Long form: FALSE"]),
            ("templates/finger", ["Finger query [templates/finger]", "Long form: FALSE"]),
            # The query is data: its backslashes are shown, never read as output escapes.
            ("bob\\nInjected line\\q", ["Finger query [bob\\ninjected line\\q]",
                                         "Long form: FALSE"]),
            ("a\\\\b\\L\\", ["Finger query [a\\\\b\\l\\]", "Long form: FALSE"]),
        ]
        for query, answer in cases:
            with self.subTest(query=query):
                self.assertEqual(ask(port, query), answer)
        self.stop()

    def test_nc_query(self):
        done = subprocess.run(["nc", "-N", "-w", "20", "127.0.0.1", str(self.server.port("finger"))],
                              input=b"/W alice\r\n", capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"Alice Example\r\nLong form: TRUE\r\n")
        self.stop()

    def test_many_clients_at_once(self):
        port = self.server.port("finger")
        clients = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(12)]
        try:
            # Every session waits for its query; they are answered in the reverse order.
            for number, client in reversed(list(enumerate(clients))):
                client.sendall(b"user%d\r\n" % number)
                data = b""
                while True:
                    chunk = client.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.assertEqual(data, b"Finger query [user%d]\r\nLong form: FALSE\r\n" % number)
        finally:
            for client in clients:
                client.close()
        self.stop()


class FingerWindowTest(FingerServer):
    def test_the_console_shows_the_served_answer(self):
        console = VorlixServer()
        self.addCleanup(console.close)
        console.prepare(services=[])
        port = self.server.port("finger")
        done = subprocess.run([program("vorlix-finger-window"), console.data,
                               "--address", "alice@127.0.0.1"],
                              env=console.env(VORLIX_SERVICE_PORTS="finger=%d" % port),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        out = done.stdout.decode().splitlines()
        served = ["Alice Example", "Long form: FALSE"]

        def values(label):
            return [line[len(label) + 1:] for line in out if line.startswith(label + "=")]

        self.assertEqual(values("caption"), ["Finger (alice@127.0.0.1)"])
        self.assertEqual(values("result"), served)
        self.assertEqual(values("windows"), ["1"])
        self.assertEqual(values("status"), ["Response from 127.0.0.1 arrived"])
        self.assertEqual(values("answer"), served)
        self.stop()


def namespace_works():
    try:
        done = subprocess.run(["unshare", "--net", "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 0


class FingerProgramTest(unittest.TestCase):
    """Runs FingerProgramInNamespace in a network namespace of its own."""

    def test_the_finger_program(self):
        if not namespace_works():
            self.skipTest("no network namespace can be made here")
        env = dict(os.environ)
        env[IN_NAMESPACE] = "1"
        done = subprocess.run(
            ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
             sys.executable, os.path.abspath(__file__), "FingerProgramInNamespace"],
            env=env, capture_output=True, timeout=240)
        report = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, report)
        self.assertIn("test_queries", report)
        self.assertNotIn("skipped", report)


class FingerProgramInNamespace(FingerServer):
    port = 79

    def setUp(self):
        if not os.environ.get(IN_NAMESPACE):
            self.skipTest("runs only in its own network namespace")
        super().setUp()

    def finger(self, *args):
        done = subprocess.run(["finger"] + list(args), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("latin-1").splitlines()

    def test_queries(self):
        cases = [
            (["alice@127.0.0.1"], ["Alice Example", "Long form: FALSE"]),
            (["-l", "alice@127.0.0.1"], ["Alice Example", "Long form: TRUE"]),
            (["Bob@127.0.0.1"], ["Finger query [bob]", "Long form: FALSE"]),
            (["@127.0.0.1"], ["Finger query []", "Long form: FALSE"]),
            (["bob\\nX@127.0.0.1"], ["Finger query [bob\\nx]", "Long form: FALSE"]),
        ]
        for args, answer in cases:
            with self.subTest(args=args):
                # The program may name the host it asked before the answer.
                lines = [line.rstrip() for line in self.finger(*args) if line != "[127.0.0.1]"]
                self.assertEqual(lines, answer)
        self.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
