"""The installation guide's finished profile on the real server: the guide (driven by its test
program, which runs the program's loop until the form closes, so the process must end) finishes
into the server's registry folder with the database in a chosen folder; the server, started
without VORLIX_DATABASE, finds the database through "DatabasePath", applies the profile and
deletes it; poplib logs in to the guide's mailbox with its password and smtplib delivers to it.
A cancelled guide ends as well and leaves no profile."""

import os
import smtplib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from server import VorlixServer  # noqa: E402

HOST = "office.example.org"
UNINSTALL_KEY = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlix!"
PASSWORD = "dave secret%1"



class WizgardProfileTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def run_guide(self, test, **env):
        """Runs one test of the guide's test program against the server's registry folder; the
        test runs the program's loop until the form closes, so the process must end."""
        env = dict(os.environ, WIZGARD_E2E_REGISTRY=self.server.registry,
                   QT_QPA_PLATFORM="offscreen", **env)
        done = subprocess.run([os.environ["WIZGARD_TESTS"], "--gtest_filter=WizgardTest." + test],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))
        self.assertIn(b"[  PASSED  ] 1 test", done.stdout)

    def test_finished_guide_gives_a_server_with_the_mailbox(self):
        server = self.server
        server.prepare(services=["smtp", "pop3"], host="test.example.com")
        self.run_guide("FinishForTheServer", WIZGARD_E2E_DATA=server.data)
        text = self.server.registry_text()
        self.assertIn("installwizard", text)
        self.assertIn("databasepath", text)

        server.start(VORLIX_DATABASE="").wait_ready()
        self.assertNotIn("installwizard", self.server.registry_text())
        client = server.pop3_login("dave", PASSWORD)
        self.assertEqual(client.stat(), (0, 0))
        client.quit()

        with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as smtp:
            smtp.sendmail("carol@example.org", ["dave@" + HOST],
                          b"From: carol@example.org\r\nTo: dave@" + HOST.encode() +
                          b"\r\nSubject: welcome\r\n\r\nHello Dave.\r\n")
        deadline = time.monotonic() + 60
        while True:
            client = server.pop3_login("dave", PASSWORD)
            count = client.stat()[0]
            client.quit()
            if count or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(count, 1)
        server.stop_in_order()

    def test_cancelled_guide_ends_and_leaves_no_profile(self):
        server = self.server
        server.prepare(services=["smtp"])
        self.run_guide("TheProgramEndsAfterCancel")
        self.assertNotIn("installwizard", server.registry_text())

    def test_program_ends_at_once_when_the_folder_holds_a_database(self):
        server = self.server
        server.prepare(services=["smtp"])
        program = os.path.join(os.environ["VORLIX_BIN"], "wizgard")
        os.makedirs(server.registry, mode=0o700, exist_ok=True)
        server.add_registry_key("hkey_local_machine", UNINSTALL_KEY,
                                {"UninstallString": "installer -uninstall"})
        for _ in range(2):
            done = subprocess.run([program, server.data + "/"], env=server.env(),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        text = self.server.registry_text()
        # The uninstall entry was chained once, to the uninstaller of the folder.
        self.assertIn('"uninstallstring.installshield" "installer -uninstall"', text)
        self.assertIn('"uninstallstring" "%s/unmerk"' % server.data.lower(), text)


if __name__ == "__main__":
    unittest.main()
