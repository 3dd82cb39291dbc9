"""A test case on a prepared server that the service manager (driven through platform_helper)
can make into a service and start: each call of the manager, the service's process, and its
removal when a failed test leaves it running."""

import os
import signal
import subprocess
import time
import unittest

from server import VorlixServer, program


class ServiceManagerCase(unittest.TestCase):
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

    def read_output(self):
        try:
            with open(self.output, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("%s did not happen in time:\n%s" % (what, self.read_output()))
            time.sleep(0.05)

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
