"""Script dialogs in the real vorlix: an automatic script on the router's thread shows a form
and a message box. Without a display both take at once the answer of a window closed without a
choice. On a real display (run under scripts/run-under-xvfb) the form waits for the person at
the screen, and SIGTERM still ends the server within 10 seconds: the form closes as by its close
box and the message box asked afterwards takes its default."""

import os
import smtplib
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
SCRIPTS = """\
[AutoScript0]
Active=1
Description=Asker
Script=asker
ExecWhen=0
"""
ASKER = ('f := SHOWFORM(240, 120, "Hold", DO(INSERTEDIT(10, 10, "answer"), INSERTBUTTON(), "shown")), '
         'h := CREATEFILE("dialog.txt"), '
         'WRITE(h, f ++ "|" ++ MESSAGEDLG("Sure?", "C", "YESNO") ++ "|" ++ answer), '
         'CLOSEFILE(h)\r\n')


class ScriptDialogTest(unittest.TestCase):
    def start_server(self, **env):
        server = VorlixServer()
        self.addCleanup(server.close)
        folder = tempfile.TemporaryDirectory(prefix="vorlix-scriptdialog-")
        self.addCleanup(folder.cleanup)
        ini = os.path.join(folder.name, "scripts.ini")
        with open(ini, "w", newline="\r\n") as f:
            f.write(SCRIPTS)
        server.prepare(services=["smtp"], host=HOST, mailboxes={"carol": "pw"},
                       extra_args=["--autoscript-ini", ini])
        server.write_database_file("scripts/asker.vqs", ASKER)
        server.write_database_file("scripts/vars.ini", "[asker]\r\nanswer=kept\r\n")
        server.start(**env).wait_ready()
        data = ("From: <someone@%s>\r\nTo: <carol@%s>\r\nSubject: ask\r\n\r\nHello.\r\n"
                % (HOST, HOST)).encode()
        with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as client:
            client.sendmail("someone@%s" % HOST, ["carol@%s" % HOST], data)
        return server

    @staticmethod
    def file_text(server, name):
        path = os.path.join(server.database, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().strip() or None

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def test_without_a_display_the_dialogs_answer_at_once(self):
        server = self.start_server(QT_QPA_PLATFORM="offscreen")
        text = self.wait_for(lambda: self.file_text(server, "dialog.txt"), "the script's file")
        self.assertTrue(text.startswith(b"shown|CANCEL"), text)
        server.stop_in_order()

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (scripts/run-under-xvfb)")
    def test_a_waiting_form_does_not_hold_the_shut_down(self):
        server = self.start_server(QT_QPA_PLATFORM="xcb")
        # The form waits for a person: the script's file does not come.
        time.sleep(3)
        self.assertIsNone(self.file_text(server, "dialog.txt"))
        started = time.monotonic()
        server.stop_in_order(timeout=30)
        self.assertLess(time.monotonic() - started, 10)
        self.assertTrue(self.file_text(server, "dialog.txt").startswith(b"shown|CANCEL"))


if __name__ == "__main__":
    unittest.main()
