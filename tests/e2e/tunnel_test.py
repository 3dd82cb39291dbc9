"""The TCP tunnel of the real server on loopback, used by real clients against real peers: curl
through the tunnel to Python's http.server; printf | nc -N (the client half-closes) gets the
whole answer; an echo server gives back a 10 MB random file and 50 parallel streams with their
SHA-256 unchanged; socat's echo serves the alternate server and the service-name cases; the client or the remote closing first ends the session and closes
the other side; an unreachable target closes the client without a byte; the alternate server of
fallback mode 2; a port given by service name; dial-up on demand on the simulated line (one dial
request for two clients, the connections made once the line is up); and a destination that
stops reading, which ends its session at the idle time-out and leaves no thread behind."""

import hashlib
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, listening_ports, read_logs  # noqa: E402

HOST = "test.example.com"


def wait_listening(port, process=None, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise AssertionError("the peer on port %d ended early" % port)
        if port in listening_ports():
            return
        time.sleep(0.05)
    raise AssertionError("nothing listens on port %d" % port)


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Peer:
    """A program that listens on a free loopback port until the test ends."""

    def __init__(self, test, args_for_port):
        self.port = free_port()
        self.process = subprocess.Popen(args_for_port(self.port), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        wait_listening(self.port, self.process)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def socat_echo(test):
    # socat ends a connection half a second after one direction ended unless told to wait: a
    # busy machine may not have echoed everything by then. Its listen queue holds 5 connections
    # unless told otherwise: a busy machine resets some of 50 clients that come at once.
    return Peer(test, lambda port: ["socat", "-t", "60",
                                    "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,backlog=128"
                                    % port, "PIPE"])


class ThreadedEcho:
    """An echo played in Python for the bulk transfers: each connection has a thread that sends
    back every block as it comes. A write that waits never stops it reading later, because it
    holds one block at a time (socat's pipe echo can block on its own pipe under load and then
    take nothing more)."""

    def __init__(self, test):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.closing = False
        threading.Thread(target=self.serve, daemon=True).start()
        test.addCleanup(self.close)

    def serve(self):
        while not self.closing:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.echo, args=(connection,), daemon=True).start()

    @staticmethod
    def echo(connection):
        with connection:
            connection.settimeout(120)
            try:
                while True:
                    block = connection.recv(65536)
                    if not block:
                        connection.shutdown(socket.SHUT_WR)
                        return
                    connection.sendall(block)
            except OSError:
                return

    def close(self):
        self.closing = True
        self.listener.close()


class RecordingPeer:
    """A remote machine played in Python: accepts connections and hands them to the test."""

    def __init__(self, test):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        test.addCleanup(self.listener.close)

    def accept(self, timeout=30):
        self.listener.settimeout(timeout)
        connection, _ = self.listener.accept()
        connection.settimeout(timeout)
        return connection


def read_to_end(sock, timeout=60):
    sock.settimeout(timeout)
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def closed_without_a_byte(sock, timeout=30):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def echo_through(port, data):
    """Sends data through the tunnel to an echo and reads it back (sending and reading at
    once); the SHA-256 of what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as client:
        def send():
            client.sendall(data)
            client.shutdown(socket.SHUT_WR)
        sender = threading.Thread(target=send)
        sender.start()
        back = read_to_end(client)
        sender.join(60)
    return hashlib.sha256(back).hexdigest(), len(back)


class TunnelServer(unittest.TestCase):
    """One server per test, its tunnel set up by the test."""

    def start_server(self, tunnel_settings, extra_args=(), **env):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.log_folder = os.path.join(self.server.root, "logs")
        os.makedirs(self.log_folder)
        args = ["--set", "LogToFile=1",
                "--set", "LogFilename=" + os.path.join(self.log_folder, "tunnel.txt")]
        for name, value in tunnel_settings.items():
            args += ["--tunnel", "%s=%s" % (name, value)]
        self.server.prepare(services=["tunnel"], host=HOST, extra_args=args + list(extra_args))
        return self.server

    def run_server(self, **env):
        self.server.start(**env).wait_ready()
        self.port = self.server.port("tunnel")
        return self.port

    def log(self):
        return read_logs(self.log_folder)


class RelayTest(TunnelServer):
    def test_curl_and_nc_reach_an_http_origin_through_the_tunnel(self):
        folder = tempfile.mkdtemp(prefix="vorlix-origin-")
        self.addCleanup(shutil.rmtree, folder, True)
        body = os.urandom(3 << 20)
        with open(os.path.join(folder, "file.bin"), "wb") as f:
            f.write(body)
        origin = Peer(self, lambda port: [sys.executable, "-m", "http.server", str(port),
                                          "--bind", "127.0.0.1", "--directory", folder])
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": origin.port})
        port = self.run_server()

        done = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "60",
                               "--noproxy", "*", "http://127.0.0.1:%d/file.bin" % port],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout == body)
        with urllib.request.urlopen("http://127.0.0.1:%d/file.bin" % port, timeout=60) as reply:
            self.assertTrue(reply.read() == body)

        # nc -N shuts down its sending side once the request is out; the answer still comes whole.
        done = subprocess.run("printf 'GET /file.bin HTTP/1.0\\r\\n\\r\\n' | nc -N 127.0.0.1 %d"
                              % port, shell=True, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        head, _, answer = done.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
        self.assertEqual(len(answer), len(body))
        self.assertTrue(answer == body)
        self.assertNotIn("EXCEPTION", self.log())
        self.server.stop_in_order()

    def test_files_through_an_echo_keep_their_sha256(self):
        echo = ThreadedEcho(self)
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": echo.port,
                           "ConnectionLimit": 64})
        port = self.run_server()

        data = os.urandom(10 << 20)
        self.assertEqual(echo_through(port, data), (hashlib.sha256(data).hexdigest(), len(data)))

        files = [os.urandom(256 << 10) for _ in range(50)]
        results = [None] * len(files)

        def one(index):
            results[index] = echo_through(port, files[index])
        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(files))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        for index, data in enumerate(files):
            self.assertEqual(results[index], (hashlib.sha256(data).hexdigest(), len(data)),
                             "stream %d" % index)
        self.server.stop_in_order()

    def test_either_side_closing_first_closes_the_other(self):
        remote = RecordingPeer(self)
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": remote.port})
        port = self.run_server()
        pid = self.server.process.pid
        baseline = thread_count(pid)

        # The client goes first: the remote sees the end of the stream, then goes too.
        client = socket.create_connection(("127.0.0.1", port), timeout=30)
        far = remote.accept()
        client.sendall(b"ping")
        client.close()
        self.assertEqual(read_to_end(far), b"ping")
        far.close()

        # The remote goes first: the client gets what was sent, then the end.
        client = socket.create_connection(("127.0.0.1", port), timeout=30)
        far = remote.accept()
        far.sendall(b"pong")
        far.close()
        self.assertEqual(read_to_end(client), b"pong")
        client.close()

        # Both sessions end once their connections are closed.
        self.assertTrue(wait_for(lambda: thread_count(pid) <= baseline), thread_count(pid))
        self.server.stop_in_order()

    def test_a_destination_that_stops_reading_ends_the_session_at_the_idle_time_out(self):
        remote = RecordingPeer(self)
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": remote.port,
                           "IdleTimeout": 3})
        port = self.run_server()
        pid = self.server.process.pid
        baseline = thread_count(pid)

        client = socket.create_connection(("127.0.0.1", port), timeout=30)
        far = remote.accept()  # never read
        client.setblocking(False)
        block = b"x" * 65536
        stuck_since = None
        ended = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                client.send(block)
                stuck_since = None
                continue
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                ended = True
                break
            stuck_since = stuck_since or time.monotonic()
            readable, _, _ = select.select([client], [], [], 0.5)
            if readable:
                try:
                    ended = client.recv(1) == b""
                except ConnectionResetError:
                    ended = True
                break
        self.assertTrue(ended, "the tunnel kept the stalled connection")
        self.assertIsNotNone(stuck_since)
        client.close()
        far.close()
        self.assertTrue(wait_for(lambda: thread_count(pid) <= baseline), thread_count(pid))
        self.server.stop_in_order()


class TargetTest(TunnelServer):
    def test_an_unreachable_target_closes_the_client_without_a_byte(self):
        unused = free_port()
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": unused})
        port = self.run_server()
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as client:
                self.assertTrue(closed_without_a_byte(client))
        self.server.stop_in_order()

    def test_mode_2_uses_the_alternate_server(self):
        echo = socat_echo(self)
        self.start_server({"RemoteServer": "127.0.0.1", "RemotePort": free_port(),
                           "FallbackMode": 2, "AlternateServer": "localhost",
                           "AlternatePort": echo.port})
        port = self.run_server()
        data = os.urandom(100000)
        self.assertEqual(echo_through(port, data), (hashlib.sha256(data).hexdigest(), len(data)))
        self.server.stop_in_order()

    def test_a_port_given_by_service_name(self):
        echo = socat_echo(self)
        self.start_server({"RemoteServer": "localhost", "RemotePort": "vorlix-echo"})
        port = self.run_server(VORLIX_SERVICE_PORTS="vorlix-echo=%d" % echo.port)
        data = os.urandom(100000)
        self.assertEqual(echo_through(port, data), (hashlib.sha256(data).hexdigest(), len(data)))
        self.server.stop_in_order()


class DialupOnDemandTest(TunnelServer):
    def test_offline_one_dial_request_and_the_connections_once_the_line_is_up(self):
        echo = socat_echo(self)
        server = self.start_server(
            {"RemoteServer": "127.0.0.1", "RemotePort": echo.port, "FallbackMode": 1},
            extra_args=["--set", "NetworkOption=0", "--set", "RASEntry=Provider",
                        "--dialup-entry", "Provider=dan:dial-pw"])
        os.makedirs(server.run, mode=0o700, exist_ok=True)
        with open(os.path.join(server.run, "simulated-line"), "w") as f:
            f.write("entry Provider\ndelay 1500\n")
        port = self.run_server(VORLIX_DIALUP="simulated")

        results = {}

        def client(name, data):
            results[name] = (echo_through(port, data), hashlib.sha256(data).hexdigest())
        first = threading.Thread(target=client, args=("first", os.urandom(50000)))
        first.start()
        # The first client's request dials; a second client meanwhile asks for nothing more.
        self.assertTrue(wait_for(lambda: "Connecting to Provider" in self.log()), self.log())
        second = threading.Thread(target=client, args=("second", os.urandom(50000)))
        second.start()
        first.join(120)
        second.join(120)
        for name in ("first", "second"):
            (digest, _), wanted = results[name]
            self.assertEqual(digest, wanted, name)
        log = self.log()
        self.assertIn("Connection successful", log)
        self.assertEqual(log.count("Initiated by 127.0.0.1 (IP Proxy)"), 1, log)
        self.assertEqual(log.count("Connecting to Provider"), 1, log)

        # Online now: straight through, no request.
        data = os.urandom(1000)
        self.assertEqual(echo_through(port, data)[0], hashlib.sha256(data).hexdigest())
        self.assertEqual(self.log().count("Connecting to Provider"), 1)
        server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
