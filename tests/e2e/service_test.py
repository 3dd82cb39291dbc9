"""The server as a service: the service manager (driven through platform_helper) creates the
service, starts the real server as it, sees it running, stops it in order and deletes it; a
server started from the desktop is never taken for the running service."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import EVENT_SOCKETS, VorlixServer, listening_ports, program, sanitizer_report  # noqa: E402


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.addCleanup(self.kill_service)
        self.ports = self.server.prepare(services=["smtp"])
        self.output = os.path.join(self.server.root, "service.out")

    def service(self, action, *args):
        """Runs one call of the service manager; returns (result, state). A server it starts
        writes into the same output file."""
        with open(self.output, "ab") as out:
            subprocess.run([program("platform_helper"), "service", self.server.registry, action]
                           + list(args), env=self.server.env(), stdin=subprocess.DEVNULL,
                           stdout=out, stderr=out, timeout=120, check=True)
        with open(self.output, "rb") as f:
            lines = [line for line in f.read().decode(errors="replace").splitlines()
                     if line.startswith("service: ")]
        code, state = lines[-1][len("service: "):].split()
        return int(code), state

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("%s did not happen in time:\n%s" % (what, self.read_output()))
            time.sleep(0.05)

    def read_output(self):
        try:
            with open(self.output, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def service_pid(self):
        try:
            with open(os.path.join(self.server.run, "vorlix-instance.lock")) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def kill_service(self):
        """A server the service manager started and a failed test left running goes."""
        pid = self.service_pid()
        if pid and self.server.process is None:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def test_created_started_stopped_in_order_and_deleted(self):
        self.assertEqual(self.service("create", program("vorlix")), (0, "stopped"))
        self.assertEqual(self.service("create", program("vorlix"))[0], 1073)
        self.assertEqual(self.service("query"), (1062, "stopped"))

        self.assertEqual(self.service("start")[0], 0)
        self.wait_for(lambda: self.service("query") == (0, "running"), "running as the service")
        self.wait_for(lambda: self.ports["smtp"] in listening_ports(), "SMTP listening")
        # Until its shut-down event is up a starting service cannot take a stop (1061).
        self.wait_for(lambda: all(os.path.exists(os.path.join(self.server.run, name))
                                  for name in EVENT_SOCKETS.values()), "the named events")
        self.assertEqual(self.service("start")[0], 1056)
        # The server's start-up names itself in the service's parameters.
        with open(os.path.join(self.server.registry, "hkey_local_machine.reg")) as f:
            registry = f.read()
        self.assertIn('sz "Application" "%s"' % program("vorlix"), registry)

        self.assertEqual(self.service("stop"), (0, "stopped"))
        for name in EVENT_SOCKETS.values():
            self.assertFalse(os.path.exists(os.path.join(self.server.run, name)),
                             "the named events are removed")
        self.assertFalse(os.path.exists(os.path.join(self.server.run, "vorlix-.service")))
        self.assertNotIn(self.ports["smtp"], listening_ports())
        self.assertIsNone(sanitizer_report(self.read_output()), self.read_output())

        self.assertEqual(self.service("delete"), (0, "stopped"))
        self.assertEqual(self.service("query")[0], 1060)

    def test_a_desktop_server_is_not_the_running_service(self):
        self.assertEqual(self.service("create", program("vorlix")), (0, "stopped"))
        self.server.start().wait_ready()
        self.assertEqual(self.service("query"), (1062, "stopped"))
        self.assertEqual(self.service("stop"), (1062, "stopped"))
        self.assertTrue(self.server.running(), "stop leaves a desktop server alone")
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
