"""The uninstaller and the pre-installation check on the real server.

unmerk: a server running as the service (made and started with the service manager) is stopped
and its record removed, and then the installer's saved uninstall command runs (it writes a
marker file). Without a service the command runs at once.

prechk (driven by its test program): while a server runs, the check waits on its "already
running" page; once the server has been shut down it goes on by itself."""

import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from server import VorlixServer, listening_ports, program  # noqa: E402
from servicecase import ServiceManagerCase  # noqa: E402

UNINSTALL_KEY = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlix!"


def process_ended(pid):
    """True once the process is gone or a zombie (whoever adopted it may reap it late)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class UninstallerTest(ServiceManagerCase):
    def setUp(self):
        super().setUp()
        self.marker = os.path.join(self.server.root, "marker")
        script = os.path.join(self.server.root, "remove programs")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do echo "$a"; done > "%s.tmp"\n'
                    'mv "%s.tmp" "%s"\n' % (self.marker, self.marker, self.marker))
        os.chmod(script, stat.S_IRWXU)
        self.server.add_registry_key("hkey_local_machine", UNINSTALL_KEY, {
            "UninstallString": os.path.join(self.server.root, "unmerk"),
            "UninstallString.InstallShield": '"%s" --all "the folder"' % script,
        })

    def unmerk(self):
        done = subprocess.run([program("unmerk")], env=self.server.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stderr.decode(errors="replace")

    def test_running_service_is_stopped_and_removed_then_the_command_runs(self):
        self.assertEqual(self.service("create", program("vorlix")), (0, "stopped"))
        self.assertEqual(self.service("start")[0], 0)
        self.wait_for(lambda: self.service("query") == (0, "running"), "running as the service")
        self.wait_for(lambda: self.ports["smtp"] in listening_ports(), "SMTP listening")

        pid = self.service_pid()
        said = self.unmerk()
        self.assertNotIn("cannot be removed", said)
        self.assertEqual(self.service("query")[0], 1060)
        self.wait_for(lambda: process_ended(pid), "the server's end")
        self.assertNotIn(self.ports["smtp"], listening_ports())
        self.wait_for(lambda: os.path.exists(self.marker), "the saved command")
        with open(self.marker) as f:
            self.assertEqual(f.read(), "--all\nthe folder\n")

    def test_without_a_service_the_command_runs_at_once(self):
        self.unmerk()
        self.wait_for(lambda: os.path.exists(self.marker), "the saved command")


class PrecheckTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def test_waits_while_the_server_runs_and_goes_on_after_it_ended(self):
        self.server.prepare(services=["smtp"])
        self.server.start().wait_ready()
        on_page_one = os.path.join(self.server.root, "on-page-one")
        env = dict(self.server.env(), PRECHK_E2E_RUN=self.server.run,
                   PRECHK_E2E_SIGNAL=on_page_one)
        check = subprocess.Popen([os.environ["PRECHK_TESTS"],
                                  "--gtest_filter=PrechkTest.WaitsForTheEndToEndServer"],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        self.addCleanup(lambda: check.poll() is None and check.kill())
        deadline = time.monotonic() + 60
        while not os.path.exists(on_page_one):
            if check.poll() is not None:
                self.fail(check.stdout.read().decode(errors="replace"))
            self.assertLess(time.monotonic(), deadline, "the check did not find the server")
            time.sleep(0.05)
        time.sleep(1)
        self.assertIsNone(check.poll(), "the check waits while the server runs")
        self.server.stop_in_order()
        out, _ = check.communicate(timeout=120)
        text = out.decode(errors="replace")
        self.assertEqual(check.returncode, 0, text)
        self.assertIn("[  PASSED  ] 1 test", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
