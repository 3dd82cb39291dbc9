"""The new-mail sound end to end: the real vorlix with a new-mail command in its registry (the
sound event's ".Current" value), mail sent with Python's smtplib. A message for a remote host
(it waits in the outbox) plays nothing; a message stored in a local mailbox runs the command.
The outbox message goes first: had it played the sound, the mailbox's sound would fall within
the 30 seconds in which no second sound plays, and the command would never run."""

import glob
import os
import smtplib
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
SOUND_KEY = ".Default\\AppEvents\\Schemes\\Apps\\.Default\\Vorlix!NewMail\\.Current"


def registry_text(keys):
    """A registry file holding the keys, each with its default value (bytes 0x20..0x7E except
    the double quote and "%" stand as they are)."""
    lines = ["vorlix-registry 1"]
    for key, default in keys.items():
        lines.append('key "%s"' % key)
        lines.append('sz "" "%s"' % default)
    lines.append("end")
    return "\n".join(lines) + "\n"


class NewMailSoundTest(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "pw"})
        self.marker = os.path.join(self.server.root, "new-mail-played")
        os.makedirs(self.server.registry, mode=0o700, exist_ok=True)
        with open(os.path.join(self.server.registry, "hkey_users.reg"), "w") as f:
            f.write(registry_text({SOUND_KEY: "/usr/bin/touch " + self.marker}))
        self.server.start().wait_ready()

    def tearDown(self):
        try:
            self.server.stop_in_order()
        finally:
            self.server.close()

    def send(self, recipient, subject):
        data = ("From: <bob@example.org>\r\nTo: %s\r\nSubject: %s\r\n\r\nHello.\r\n"
                % (recipient, subject)).encode()
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as client:
            self.assertEqual(client.sendmail("bob@example.org", [recipient], data), {})

    def wait_for(self, condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        self.fail(what)

    def holds(self, pattern, marker):
        for path in glob.glob(os.path.join(self.server.database, "mail", *pattern)):
            if os.path.basename(path).startswith("index") or path.endswith(".idx"):
                continue
            with open(path, "rb") as f:
                if marker.encode() in f.read():
                    return True
        return False

    def test_only_mail_stored_in_a_mailbox_plays_the_sound(self):
        remote = "remote-%s" % uuid.uuid4().hex
        self.send("someone@remote.example.net", remote)
        self.wait_for(lambda: self.holds(("outbox", "*"), remote), "the outbox got nothing")

        local = "local-%s" % uuid.uuid4().hex
        self.send("alice@" + HOST, local)
        self.wait_for(lambda: self.holds(("inbox", "alice*"), local), "alice got nothing")
        self.wait_for(lambda: os.path.exists(self.marker), "the new-mail command did not run")


if __name__ == "__main__":
    unittest.main()
