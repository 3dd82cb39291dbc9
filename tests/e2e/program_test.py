"""The server program as a whole: the single instance, the rights check, a fatal start-up
failure, shutting down in order by signal and by the "Vorlix!ShutDown" event, and the DDE
macros' socket answering socat and Python's socket module."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import EVENT_SOCKETS, VorlixServer, program  # noqa: E402

PRIVILEGES = ("You do not have the necessary privileges to run Vorlix! directly.  Please start "
              "Vorlix! from the Services Control Panel, or under an Administrator account.")
SERVICE_KEY = "System\\CurrentControlSet\\Services\\Vorlix!"


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        # A database with every service off: these tests are about the program, not its ports.
        self.server.prepare(services=())

    def assertStoppedInOrder(self, code):
        self.assertEqual(code, 0, self.server.stderr)
        for name in EVENT_SOCKETS.values():
            self.assertFalse(os.path.exists(os.path.join(self.server.run, name)),
                             "the named events are removed")
        self.assertNotIn("Sanitizer", self.server.stderr)
        self.assertNotIn("runtime error", self.server.stderr)

    def test_start_up_makes_the_routing_table(self):
        routes = os.path.join(self.server.database, "configuration", "routes")
        self.assertFalse(os.path.isdir(routes))
        self.server.start().wait_ready()
        self.assertTrue(os.path.isdir(routes), "the routing table makes its folder")
        self.assertStoppedInOrder(self.server.stop())

    def test_second_copy_ends_silently_with_zero(self):
        self.server.start().wait_ready()
        started = time.monotonic()
        code, out, err = self.server.run_once(timeout=30)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertLess(time.monotonic() - started, 20)
        self.assertTrue(self.server.running(), "the first copy runs on")
        self.assertStoppedInOrder(self.server.stop())

    def test_sigterm_and_sigint_stop_the_server_in_order(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.server.start().wait_ready()
                self.assertStoppedInOrder(self.server.stop(sig))
        # The instance lock is free again: a new copy starts and runs.
        self.server.start().wait_ready()
        self.assertStoppedInOrder(self.server.stop())

    def test_shutdown_event_from_another_process_stops_the_server(self):
        self.server.start().wait_ready()
        self.server.signal_event("Vorlix!Console")
        self.server.signal_event("Vorlix!TrayIcon")
        time.sleep(0.3)
        self.assertTrue(self.server.running(), "console and tray icon events keep it running")
        self.server.signal_event("Vorlix!ShutDown")
        self.assertStoppedInOrder(self.server.wait(timeout=60))

    def test_dde_requests_are_answered_and_the_socket_goes_with_the_server(self):
        self.server.start().wait_ready()
        path = os.path.join(self.server.run, "dde")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        if shutil.which("socat"):
            done = subprocess.run(["socat", "-t", "30", "-", "UNIX-CONNECT:" + path],
                                  input=b"openconsole\r\nCLOSECONSOLE\r\n",
                                  capture_output=True, timeout=30)
            self.assertEqual(done.stdout, b"OK\r\n", done.stderr)
        with socket.socket(socket.AF_UNIX) as client:
            client.settimeout(30)
            client.connect(path)
            client.sendall(b"RUNSCRIPT anything\nOPENCONSOLE\n")
            client.shutdown(socket.SHUT_WR)
            self.assertEqual(client.recv(64), b"OK\r\n")
        self.assertTrue(self.server.running())
        self.assertStoppedInOrder(self.server.stop())
        self.assertFalse(os.path.exists(path))

    def test_session_end_stops_a_desktop_server(self):
        self.server.start().wait_ready()
        self.server.process.send_signal(signal.SIGHUP)
        self.assertStoppedInOrder(self.server.wait(timeout=60))

    def test_session_end_keeps_a_service_running(self):
        # An installed service: the record as the service manager writes it (a bare key is none).
        self.server.write_registry("hkey_local_machine", [SERVICE_KEY])
        self.server.add_registry_key("hkey_local_machine", SERVICE_KEY,
                                     {"Type": 0x110, "Start": 2, "ImagePath": program("vorlix")})
        self.server.start().wait_ready()
        self.server.process.send_signal(signal.SIGHUP)
        time.sleep(1.0)
        self.assertTrue(self.server.running(), "a service survives the end of a session")
        self.assertStoppedInOrder(self.server.stop())

    def test_registry_that_cannot_be_written_refuses_to_start(self):
        blocker = os.path.join(self.server.root, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        code, out, err = self.server.run_once(
            timeout=60, VORLIX_REGISTRY=os.path.join(blocker, "registry"))
        self.assertNotEqual(code, 0)
        self.assertIn(PRIVILEGES, err)
        self.assertFalse(os.path.exists(os.path.join(self.server.run, "vorlix-instance.lock")),
                         "no instance lock is taken")

    def test_fatal_start_up_failure_is_reported_and_ends_non_zero(self):
        blocker = os.path.join(self.server.root, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        code, out, err = self.server.run_once(timeout=60,
                                              VORLIX_RUN=os.path.join(blocker, "run"))
        self.assertNotEqual(code, 0)
        self.assertIn("vorlix: start-up failed:", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
