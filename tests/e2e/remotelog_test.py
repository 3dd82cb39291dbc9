"""The remote logging service of the real server on loopback, with clients nobody here wrote:
Python's socket module, nc and curl's telnet. The password is checked (wrong, empty and right
ones), the raw form gives the log's entries in order and every client gets all of them, a client
that vanishes ends its session without harming the others, and the text form reaches the
terminal clients."""

import os
import re
import select
import shutil
import smtplib
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

PASSWORD = "pa55 word"
GREETING = b"Vorlix! Server Remote Logging Service (test.example.com)"
OPTION = b"OPTION (1 = TELNET, 2 = VLXLOG)"
STARTED = re.compile(rb"OK -- Logging services started for 127\.0\.0\.1 on "
                     rb"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d")
ACCEPT_TEXT = b"SMTP: (Accept) Receiving connection from 127.0.0.1"


class LineReader:
    """Lines (without CR LF) from a socket or a pipe, each read within a deadline."""

    def __init__(self, fileno, receive):
        self.fileno = fileno
        self.receive = receive
        self.buffer = b""
        self.closed = False

    def line(self, timeout=20):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            if self.closed:
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line within %s s (have %r)" % (timeout, self.buffer))
            poller = select.poll()
            poller.register(self.fileno, select.POLLIN)
            if poller.poll(left * 1000):
                data = self.receive()
                if not data:
                    self.closed = True
                self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r")

    def until(self, predicate, timeout=30):
        """Every line up to and including the first that satisfies the predicate."""
        deadline = time.monotonic() + timeout
        lines = []
        while True:
            line = self.line(max(0.1, deadline - time.monotonic()))
            if line is None:
                raise AssertionError("closed before the line wanted came: %r" % lines)
            lines.append(line)
            if predicate(line):
                return lines


class LogClient(LineReader):
    def __init__(self, server, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(20)
        self.sock.connect(("127.0.0.1", server.port("log")))
        super().__init__(self.sock.fileno(), lambda: self.sock.recv(4096))

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def login(self, password):
        """Answers the password question; the server's next line."""
        assert self.line() == GREETING
        assert self.line() == b"AUTHENTICATE"
        self.send(password)
        return self.line()

    def follow(self, option):
        """Logs in, chooses the form and reads the start line; the channel lines come next."""
        assert self.login(PASSWORD) == OPTION
        self.send(option)
        started = self.line()
        assert STARTED.fullmatch(started), started

    def close(self):
        self.sock.close()


def smtp_session(server, helo):
    """One SMTP session greeting with helo, delivering a message to alice."""
    with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as smtp:
        smtp.helo(helo)
        smtp.sendmail("carol@example.org", ["alice@test.example.com"],
                      b"Subject: hello\r\n\r\nhi\r\n")


def channel_of(lines, helo):
    """The channel opened for the SMTP session that greeted with helo (8 hex digits, as bytes);
    None while its record has not come."""
    for line in lines:
        match = re.fullmatch(rb"\+ ([0-9A-F]{8}) " + re.escape(helo.encode()) + rb" \(.*", line)
        if match:
            return match.group(1)
    return None


class RemoteLogTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def start(self, *extra):
        self.server.prepare(services=["log", "smtp"], mailboxes={"alice": "secret"},
                            log_password=PASSWORD, extra_args=list(extra))
        self.server.start().wait_ready()

    def client(self, source="127.0.0.1"):
        client = LogClient(self.server, source)
        self.addCleanup(client.close)
        return client

    def test_only_the_right_password_opens_the_log(self):
        self.start()
        watcher = self.client()
        watcher.follow("2")
        answers = ("wrong", "", "PA55 WORD", "pa55word")
        for answer in answers:
            with self.subTest(answer=answer):
                client = self.client()
                self.assertEqual(client.login(answer), b"ACCESS DENIED")
                self.assertIsNone(client.line(), "the server closes the connection")
        client = self.client()
        self.assertEqual(client.login("   pa55 word \t"), OPTION, "blanks around do not count")
        # Each refusal is logged with the client's address, never with what it typed.
        failed = b"Remote log: failed login from 127.0.0.1"
        seen = []
        while sum(1 for line in seen if line.endswith(failed)) < len(answers):
            seen += watcher.until(lambda line: line.endswith(failed))
        for line in seen:
            self.assertNotIn(b"wrong", line)
            self.assertNotIn(b"PA55", line)
            self.assertNotIn(b"pa55word", line)
        self.server.stop_in_order()

    def test_raw_entries_reach_every_client_in_order(self):
        self.start()
        clients = [self.client(), self.client()]
        for client in clients:
            client.follow("2")
        received = [[] for _ in clients]
        for helo in ("first.example", "second.example"):
            smtp_session(self.server, helo)
            for lines, client in zip(received, clients):
                # Up to the record that closes this session's channel.
                for _ in range(1000):
                    line = client.line()
                    self.assertIsNotNone(line, "the server closed the log")
                    lines.append(line)
                    channel = channel_of(lines, helo)
                    if channel is not None and line == b"- " + channel:
                        break
                else:
                    self.fail("the channel of %s was not closed" % helo)
        self.assertEqual(received[0], received[1], "both clients got the same entries")
        lines = received[0]
        first, second = channel_of(lines, "first.example"), channel_of(lines, "second.example")
        opened = [i for i, line in enumerate(lines)
                  if line.startswith(b"+ " + first) or line.startswith(b"+ " + second)]
        closed = [lines.index(b"- " + first), lines.index(b"- " + second)]
        self.assertEqual(len(opened), 2)
        self.assertLess(opened[0], closed[0])
        self.assertLess(closed[0], opened[1], "the second session began after the first ended")
        self.assertLess(opened[1], closed[1])
        self.assertEqual(lines.count(b"00001000 00000000 " + ACCEPT_TEXT), 2)
        for line in lines:
            self.assertRegex(line, rb"^([0-9A-F]{8} [0-9A-F]{8} |[+-] [0-9A-F]{8})")
        self.server.stop_in_order()

    def test_a_client_that_vanishes_leaves_room_and_the_others_served(self):
        # The remote log admits one client more than its limit: two here.
        self.start("--connection-limit", "1")
        staying = self.client()
        staying.follow("2")
        leaving = self.client()
        leaving.follow("1")
        leaving.close()
        # Its session notices the close by itself, with nothing logged: a third client gets in.
        for _ in range(100):
            third = LogClient(self.server)
            greeted = third.line() == GREETING
            third.close()
            if greeted:
                break
            time.sleep(0.1)
        else:
            self.fail("the vanished client's session stayed")
        smtp_session(self.server, "after.example")
        lines = staying.until(lambda l: l.endswith(ACCEPT_TEXT))
        self.assertTrue(lines)
        self.server.stop_in_order()

    def test_clients_that_never_answer_the_password_question_do_not_lock_the_log(self):
        self.start("--connection-limit", "5")
        watcher = self.client()
        watcher.follow("2")
        silent = []
        self.addCleanup(lambda: [s.close() for s in silent])
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", self.server.port("log")), timeout=10)
            silent.append(s)
        # The administrator gets in within seconds: the one idle longest at the question makes
        # room; a logged-in client is never the one.
        start = time.monotonic()
        while True:
            admin = LogClient(self.server)
            try:
                if admin.line(5) == GREETING:
                    self.assertEqual(admin.line(), b"AUTHENTICATE")
                    admin.send(PASSWORD)
                    self.assertEqual(admin.line(), OPTION)
                    break
            except (AssertionError, OSError):
                pass
            admin.close()
            self.assertLess(time.monotonic() - start, 15, "the administrator was locked out")
            time.sleep(0.2)
        self.addCleanup(admin.close)
        admin.send("2")
        self.assertRegex(admin.line(), STARTED)
        smtp_session(self.server, "still.example")
        self.assertTrue(watcher.until(lambda l: l.endswith(ACCEPT_TEXT)))
        self.server.stop_in_order()


@unittest.skipUnless(shutil.which("nc") and shutil.which("curl"), "needs nc and curl")
class TerminalClientsTest(unittest.TestCase):
    """nc and curl's telnet read the text form: the time, the channel and the entry's text."""

    TEXT_LINE = re.compile(rb"\d\d:\d\d:\d\d 00000000 " + re.escape(ACCEPT_TEXT))

    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.server.prepare(services=["log", "smtp"], mailboxes={"alice": "secret"},
                            log_password=PASSWORD)
        self.server.start().wait_ready()

    def follow_with(self, command):
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.kill)
        reader = LineReader(process.stdout.fileno(), lambda: os.read(process.stdout.fileno(), 4096))
        self.assertEqual(reader.line(), GREETING)
        self.assertEqual(reader.line(), b"AUTHENTICATE")
        process.stdin.write(PASSWORD.encode() + b"\r\n")
        process.stdin.flush()
        self.assertEqual(reader.line(), OPTION)
        process.stdin.write(b"1\r\n")
        process.stdin.flush()
        self.assertRegex(reader.line(), STARTED)
        smtp_session(self.server, "terminal.example")
        lines = reader.until(lambda l: self.TEXT_LINE.fullmatch(l) is not None)
        for line in lines:
            self.assertLessEqual(len(line), 76, "a line fits an 80-column terminal")
            self.assertRegex(line, rb"^\d\d:\d\d:\d\d")

    def test_nc(self):
        self.follow_with(["nc", "127.0.0.1", str(self.server.port("log"))])
        self.server.stop_in_order()

    def test_curl_telnet(self):
        # "--upload-file ." reads standard input without blocking, so the server's lines show
        # while curl waits for input.
        self.follow_with(["curl", "--silent", "--no-buffer", "--upload-file", ".",
                          "telnet://127.0.0.1:%d" % self.server.port("log")])
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
