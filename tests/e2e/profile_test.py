"""The installation wizard's profile on the real server: a profile left in the registry before the
first start makes a mailbox with its password, a web service on its port and the local host
name; poplib logs in to that mailbox with the profile's password, smtplib sends it a message
that poplib then takes out, and the profile is gone from the registry. A second start keeps
the mailbox and does not apply the profile again."""

import os
import poplib
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port  # noqa: E402

PROFILE_KEY = "\\Software\\Falmere Technologies\\Vorlix!\\InstallWizard"
HOST = "office.example.org"



class InstallProfileTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)

    def test_profile_makes_a_mailbox_that_poplib_reads(self):
        server = self.server
        server.prepare(services=["smtp", "pop3"], host="test.example.com")
        web_port = free_port()
        server.add_registry_key("hkey_local_machine", PROFILE_KEY, {
            "Profile": "Provider",
            "HostName": HOST,
            "Aliases": "localhost",
            "RASEntry": "",
            "POP3": 0,
            "Mailbox": 1,
            "MailboxName": "Dave",
            "MailboxDescription": "Dave's mail",
            "MailboxPassword": "dave secret%1",
            "News": 0,
            "WebService": str(web_port),
            "WebProxy": "",
        })
        self.assertIn("installwizard", self.server.registry_text())
        server.ports["http"] = web_port
        server.start().wait_ready()
        self.assertNotIn("installwizard", self.server.registry_text())

        client = server.pop3_login("dave", "dave secret%1")
        self.assertEqual(client.stat(), (0, 0))
        client.quit()
        with self.assertRaises(poplib.error_proto):
            server.pop3_login("dave", "wrong")

        # Mail for the new mailbox at the profile's host name arrives there.
        with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as smtp:
            smtp.sendmail("carol@example.org", ["dave@" + HOST],
                          b"From: carol@example.org\r\nTo: dave@" + HOST.encode() +
                          b"\r\nSubject: welcome\r\n\r\nHello Dave.\r\n")
        deadline = time.monotonic() + 60
        while True:
            client = server.pop3_login("dave", "dave secret%1")
            count = client.stat()[0]
            if count or time.monotonic() > deadline:
                break
            client.quit()
            time.sleep(0.2)
        self.assertEqual(count, 1)
        lines = client.retr(1)[1]
        client.quit()
        self.assertIn(b"Subject: welcome", lines)
        self.assertIn(b"Hello Dave.", lines)
        server.stop_in_order()

        # The next start keeps what the profile made and applies nothing again.
        server.start().wait_ready()
        client = server.pop3_login("dave", "dave secret%1")
        self.assertEqual(client.stat()[0], 1)
        client.quit()
        server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
