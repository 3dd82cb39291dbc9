"""A crash while mail leaves: vorlix relays numbered messages to smtp-sink (its RemoteSMTP), is
killed with SIGKILL while it does, and started again on the same database; every message that
got its "250" reaches the sink at least once (a message may arrive twice, none may be lost).

VORLIX_CRASH_MESSAGES sets the number of messages (default 400; 2000 for the long run).
"""

import os
import re
import signal
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from delivery_test import HOST, SmtpSink, wait_for  # noqa: E402
from server import VorlixServer  # noqa: E402

NUMBER = re.compile(rb"^Subject: crash-(\d+)$", re.MULTILINE)


class DeliveryCrashTest(unittest.TestCase):
    def test_killed_while_relaying_loses_no_message(self):
        count = int(os.environ.get("VORLIX_CRASH_MESSAGES", "400"))
        sink = SmtpSink(dump=True)
        server = VorlixServer()
        try:
            server.prepare(services=["smtp"], host=HOST,
                           extra_args=["--set", "NetworkOption=1",
                                       "--set", "RemoteSMTP=127.0.0.1:%d" % sink.port])
            server.start().wait_ready()

            def arrived():
                numbers = set()
                for dump in sink.dumps():
                    found = NUMBER.search(dump)
                    if found:
                        numbers.add(int(found.group(1)))
                return numbers

            accepted = []
            killed = False
            client = smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=60)
            try:
                for number in range(count):
                    if not killed and number % 50 == 0 and len(sink.dumps()) >= count // 10:
                        server.process.send_signal(signal.SIGKILL)
                        server.wait()
                        killed = True
                        break
                    data = ("From: <sender@%s>\r\nTo: <far@relay.example>\r\n"
                            "Subject: crash-%d\r\n\r\nmessage %d\r\n" % (HOST, number, number))
                    client.sendmail("sender@%s" % HOST, ["far@relay.example"], data.encode())
                    accepted.append(number)
            finally:
                try:
                    client.close()
                except OSError:
                    pass
            if not killed:
                # Everything was accepted before the sink had a tenth: kill it while it relays.
                server.process.send_signal(signal.SIGKILL)
                server.wait()
            at_kill = len(arrived())
            self.assertLess(at_kill, count, "the kill came after the relaying")

            server.start().wait_ready()
            # The rest is sent to the restarted server.
            with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=60) as client:
                for number in range(len(accepted), count):
                    data = ("From: <sender@%s>\r\nTo: <far@relay.example>\r\n"
                            "Subject: crash-%d\r\n\r\nmessage %d\r\n" % (HOST, number, number))
                    client.sendmail("sender@%s" % HOST, ["far@relay.example"], data.encode())
            wait_for("every number at the sink",
                     lambda: len(arrived()) == count, timeout=240, step=0.5)
            self.assertEqual(arrived(), set(range(count)))
            print("%d messages, %d at the sink when killed, %d accepted before"
                  % (count, at_kill, len(accepted)))
            server.stop_in_order()
        finally:
            server.close()
            sink.close()


if __name__ == "__main__":
    unittest.main()
