"""Send limits of a mail group end to end: the real vorlix on a loopback port and Python's
smtplib. The group is made before the start (vorlix-testdb --mailgroup) with accounting and a
send limit of 2 messages (the volume and size limits high: 0 would be a limit too), and the
mailbox joins it through the "MailGroup" key of its INI section. Its accounting period ends
in 30 days: the cycle's first pass would otherwise start a new period and clear the counters.
The limit compares the messages sent before the new one, so the 4th message is the first
refused; a mailbox outside the group is not limited."""

import os
import smtplib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
GROUP_ID = 4242


class MailGroupLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-mailgroup-")
        ini = os.path.join(cls.folder.name, "mailslots.ini")
        with open(ini, "w") as f:
            f.write("[limited]\r\nName=limited\r\nObjectType=4\r\nMailGroup=%d\r\n"
                    "StoreMail=1\r\n" % GROUP_ID)
        group = ("limited-group,Id=%d,EnableAccounting=1,EnableSendLimit=1,"
                 "SendLimitMessages=2,SendLimitVolume=100000000,"
                 "SendLimitMessageSize=10000000,NextPeriod=30" % GROUP_ID)
        cls.server.prepare(services=["smtp"], host=HOST, mailboxes={"free": "pw"},
                           extra_args=["--mailgroup", group, "--mailslot-ini", ini])
        cls.server.start().wait_ready()
        cls.port = cls.server.port("smtp")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            cls.folder.cleanup()

    def send(self, sender, number):
        data = ("From: <%s>\r\nTo: <free@%s>\r\nSubject: number %d\r\n\r\nHello.\r\n"
                % (sender, HOST, number)).encode()
        with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as client:
            client.sendmail(sender, ["free@%s" % HOST], data)

    def test_the_fourth_message_of_a_limited_mailbox_is_refused(self):
        sender = "limited@%s" % HOST
        for number in (1, 2, 3):
            self.send(sender, number)
        with self.assertRaises(smtplib.SMTPSenderRefused) as refused:
            self.send(sender, 4)
        self.assertEqual(refused.exception.smtp_code, 554)
        self.assertEqual(refused.exception.smtp_error.decode(), "mail refused from " + sender)
        for number in range(1, 6):
            self.send("free@%s" % HOST, number)  # not in the group: no limit


if __name__ == "__main__":
    unittest.main()
