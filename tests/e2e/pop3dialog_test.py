"""The POP3 account dialog's "Clear Memory" end to end: vorlix-pop3-collect runs the collector
on an account of the server's own POP3 service that leaves mail on the server; a second run
fetches nothing new; vorlix-pop3-dialog presses "Clear Memory" (answering Yes) in the offscreen
account dialog; the next run retrieves the messages still on the server again, and poplib finds
them twice in the local mailbox."""

import os
import poplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402
from pop3collect_test import (CollectionCase, PROVIDER_PASSWORD, SENDER,  # noqa: E402
                              sample_messages, subject_of, lines_of)


class ClearMemory(CollectionCase):
    def clear_memory(self, account):
        done = subprocess.run([program("vorlix-pop3-dialog"), self.server.data,
                               "--clear-memory", account],
                              env=self.server.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode().strip()

    def test_clear_memory_makes_the_next_run_retrieve_again(self):
        sent = sample_messages()
        with VorlixServer() as provider:
            provider.prepare(services=["pop3"], host="provider.example",
                             mailboxes={"box": PROVIDER_PASSWORD})
            folder = os.path.join(provider.root, "messages")
            os.makedirs(folder)
            paths = []
            for data in sent:
                path = os.path.join(folder, subject_of(lines_of(data)) + ".eml")
                with open(path, "wb") as f:
                    f.write(data.split(b"\r\n", 1)[1])
                paths.append(path)
            subprocess.run([program("vorlix-pop3-store"), provider.data, "box", SENDER] + paths,
                           check=True, stdout=subprocess.DEVNULL, env=provider.env())
            provider.start().wait_ready()
            account = "box@127.0.0.1:%d" % provider.port("pop3")
            first = self.collect(account, "--leave")
            self.assertEqual(len(first.entries), len(sent))
            self.collect(account, "--leave")
            self.assertEqual(self.clear_memory(account), "entries=0")
            third = self.collect(account, "--leave")
            self.assertEqual(len(third.entries), len(sent))
            provider.stop_in_order()

        self.server.start().wait_ready()
        try:
            client = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            client.user("alice")
            client.pass_("alice-pw")
            subjects = sorted(subject_of(client.retr(n)[1])
                              for n in range(1, client.stat()[0] + 1))
            client.quit()
        finally:
            self.server.stop_in_order()
        want = sorted(subject_of(lines_of(data)) for data in sent) * 2
        self.assertEqual(subjects, sorted(want), "each message once per retrieving run")


if __name__ == "__main__":
    unittest.main(verbosity=2)
