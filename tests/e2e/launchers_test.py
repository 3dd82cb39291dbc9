"""The console launchers against the real server: `traylet console` makes the running server run
its console command (with access restricted, the password prompt, answered without a user and
written to its log); `traylet` makes it show its tray icon; the control-panel applet's opening
shows no box while the server runs. With no server, traylet is silent and the applet says the
server is not running."""

import glob
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

PROMPT = "Question answered without a user (Administration Password): " \
         "Please enter the administration password"
NOT_RUNNING = "The Vorlix! Server is not currently running.  Please start the service first."


def read(path):
    """The log's text: the server writes it to files named for the day ("LOG_18.TXT")."""
    stem, extension = os.path.splitext(path)
    text = ""
    for name in sorted(glob.glob(stem + "*" + extension)):
        with open(name, "rb") as f:
            text += f.read().decode("latin-1")
    return text


def wait_for(condition, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class Launchers(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        self.log = os.path.join(self.server.root, "LOG.TXT")
        self.server.prepare(services=["smtp"], extra_args=[
            "--set", "RestrictAccess=1",
            "--set", "AccessPassword=console-secret",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + self.log])

    def run_program(self, *args):
        done = subprocess.run(list(args), env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace"), \
            done.stderr.decode(errors="replace")

    def test_with_no_server_running(self):
        for args in ([], ["icon"], ["console"], ["foo"]):
            self.assertEqual(self.run_program(program("traylet"), *args), (0, "", ""), args)
        code, out, err = self.run_program(program("vorlix-applet"), "5")
        self.assertEqual((code, out.strip()), (0, "0"), err)
        self.assertIn(NOT_RUNNING, err)
        self.assertIn("Vorlix! not running", err)

    def test_the_running_server_opens_its_console_and_shows_its_icon(self):
        self.server.start().wait_ready()
        self.assertNotIn(PROMPT, read(self.log))

        self.assertEqual(self.run_program(program("traylet"), "console"), (0, "", ""))
        self.assertTrue(wait_for(lambda: PROMPT in read(self.log)),
                        "the console command did not ask the password:\n" + read(self.log))
        # The password was refused (nobody answered), so the prompt comes again next time.
        self.assertEqual(self.run_program(program("traylet"), "CONSOLE", "ignored"), (0, "", ""))
        self.assertTrue(wait_for(lambda: read(self.log).count(PROMPT) >= 2), read(self.log))

        # The applet's opening: the same command, and no box of the applet's own.
        code, out, err = self.run_program(program("vorlix-applet"), "5")
        self.assertEqual((code, out.strip()), (0, "0"), err)
        self.assertNotIn(NOT_RUNNING, err)
        self.assertTrue(wait_for(lambda: read(self.log).count(PROMPT) >= 3), read(self.log))

        # The tray icon's event keeps it running and asks nothing.
        before = read(self.log).count("Question answered")
        self.assertEqual(self.run_program(program("traylet")), (0, "", ""))
        self.assertEqual(self.run_program(program("traylet"), "icon"), (0, "", ""))
        time.sleep(0.5)
        self.assertTrue(self.server.running())
        self.assertEqual(read(self.log).count("Question answered"), before)
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
