"""The MX road in a private network namespace: an MX route names a dnsmasq that answers the MX
records of mx.test on port 53 (two exchangers, given dotted: 127.0.0.2 first, 127.0.0.3 second),
smtp-sinks listen on port 25 of both addresses, the first refusing MAIL for a while; mail sent
into vorlix for someone@mx.test reaches the second.

The namespace needs root (unshare --net); without it, or where it cannot be made, the test is
skipped and says why. The test runs itself again inside the namespace (VORLIX_IN_NETNS=1).
"""

import os
import shutil
import smtplib
import subprocess
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIP = 77  # the inner run's exit code for "cannot be done here"


def inner():
    """Inside the namespace: the whole road. Returns the exit code."""
    from delivery_test import HOST, SmtpSink, wait_for
    from server import VorlixServer

    if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
        print("cannot bring up the namespace's loopback interface")
        return SKIP
    dnsmasq = subprocess.Popen(
        ["dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--no-poll",
         "--bind-interfaces", "--listen-address=127.0.0.1", "--port=53", "--pid-file=",
         "--user=root", "--mx-host=mx.test,127.0.0.2,10", "--mx-host=mx.test,127.0.0.3,20"],
        stdin=subprocess.DEVNULL)
    busy = SmtpSink("-r", "MAIL", address="127.0.0.2", port=25)
    good = SmtpSink(dump=True, address="127.0.0.3", port=25)
    server = VorlixServer()
    try:
        server.prepare(services=["smtp"], host=HOST, extra_args=["--set", "NetworkOption=1"])
        route = "mx.test=127.0.0.1;remote;terminal;mx;96;60;24;30;10~\r\n"
        path = os.path.join(server.database, "configuration", "routes", "static")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(route.encode())
        server.start().wait_ready()
        marker = "mx-%s" % uuid.uuid4().hex
        data = ("From: <alice@%s>\r\nTo: <someone@mx.test>\r\nSubject: %s\r\n\r\nhello\r\n"
                % (HOST, marker)).encode()
        with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=60) as client:
            client.sendmail("alice@%s" % HOST, ["someone@mx.test"], data)
        dumps = wait_for("the message at the second exchanger",
                         lambda: [d for d in good.dumps() if marker.encode() in d], timeout=60)
        assert len(dumps) == 1, dumps
        assert b"X-Rcpt-Args: <someone@mx.test>\n" in dumps[0], dumps[0][:400]
        server.stop_in_order()
        print("delivered through the second exchanger")
        return 0
    finally:
        server.close()
        busy.close()
        good.close()
        dnsmasq.kill()
        dnsmasq.wait()


class MXRoadTest(unittest.TestCase):
    def test_mail_reaches_the_second_exchanger_when_the_first_defers(self):
        if os.geteuid() != 0:
            self.skipTest("the MX road needs root for a private network namespace")
        for program in ("unshare", "ip", "dnsmasq", "smtp-sink"):
            if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
                self.skipTest("%s is missing" % program)
        env = dict(os.environ, VORLIX_IN_NETNS="1")
        done = subprocess.run(["unshare", "--net", "--", sys.executable,
                               os.path.abspath(__file__)], env=env, capture_output=True,
                              text=True, timeout=240)
        output = done.stdout + done.stderr
        if done.returncode == SKIP:
            self.skipTest("no private network namespace here: " + output.strip()[-300:])
        if done.returncode != 0 and "unshare failed" in output:
            self.skipTest("unshare --net is not allowed here: " + output.strip()[-300:])
        self.assertEqual(done.returncode, 0, output[-4000:])


if __name__ == "__main__":
    if os.environ.get("VORLIX_IN_NETNS") == "1":
        sys.exit(inner())
    unittest.main()
