"""The time client in the running server: when the online cycle finds a connection (made outside
the server on the simulated dial-up line) with SyncTime on, the server asks the time server named
in TimeHost (a Time Protocol server of the test's own on loopback, reached through
VORLIX_SERVICE_PORTS). The server offers a time ten days ahead, so the clock is never touched:
the postmaster gets "Time Synchronisation Error" instead, read here with poplib."""

import glob
import os
import poplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
RFC868_OFFSET = 2208988800  # seconds from 1900 to 1970
TEN_DAYS = 10 * 86400


class TimeServer:
    """Answers every connection with the current time plus an offset, then closes it."""

    def __init__(self, offset):
        self.offset = offset
        self.asked = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with client:
                value = (int(time.time()) + RFC868_OFFSET + self.offset) % (1 << 32)
                client.sendall(value.to_bytes(4, "big"))
                self.asked += 1

    def close(self):
        self.listener.close()


def read_log(root):
    text = ""
    for path in glob.glob(os.path.join(root, "LOG*.TXT")):
        with open(path, "rb") as f:
            text += f.read().decode("latin-1")
    return text


class TimeClientInTheServer(unittest.TestCase):
    def setUp(self):
        self.time_server = TimeServer(TEN_DAYS)
        self.addCleanup(self.time_server.close)
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        log = os.path.join(self.server.root, "LOG.TXT")
        self.server.prepare(services=["pop3"], host=HOST, mailboxes={"postmaster": "pm-secret"},
                            extra_args=[
                                "--dialup-entry", "Provider=dan:dial-secret",
                                "--set", "NetworkOption=0",
                                "--set", "SyncTime=1",
                                "--set", "TimeHost=127.0.0.1",
                                "--set", "LogToFile=1",
                                "--set", "LogFilename=" + log])
        os.makedirs(self.server.run, mode=0o700, exist_ok=True)
        line = os.path.join(self.server.run, "simulated-line")
        with open(line, "w") as f:
            f.write("entry Provider\nup Provider\n")

    def test_a_connection_asks_the_time_server_and_mails_a_large_difference(self):
        self.server.start(VORLIX_DIALUP="simulated",
                          VORLIX_SERVICE_PORTS="time=%d" % self.time_server.port).wait_ready()
        deadline = time.monotonic() + 90
        subject = None
        while time.monotonic() < deadline and subject is None:
            pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=60)
            pop.user("postmaster")
            pop.pass_("pm-secret")
            for number in range(1, pop.stat()[0] + 1):
                lines = pop.retr(number)[1]
                if b"Subject: Time Synchronisation Error" in lines:
                    subject = lines
            pop.quit()
            if subject is None:
                time.sleep(0.5)
        self.assertIsNotNone(subject, read_log(self.server.root))
        self.assertEqual(self.time_server.asked, 1)
        self.assertIn(b"  127.0.0.1", subject)
        self.assertIn(b"This differs from the system clock by 10 days and 0 minutes.", subject)
        log = read_log(self.server.root)
        self.assertIn("Connecting to Time Server: 127.0.0.1", log)
        self.assertNotIn("System time set to", log)
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
