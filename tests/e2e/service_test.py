"""The server as a service: the service manager (driven through platform_helper) creates the
service, starts the real server as it, sees it running, stops it in order and deletes it; a
server started from the desktop is never taken for the running service."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import EVENT_SOCKETS, listening_ports, program, sanitizer_report  # noqa: E402
from servicecase import ServiceManagerCase  # noqa: E402


class ServiceTest(ServiceManagerCase):
    def test_created_started_stopped_in_order_and_deleted(self):
        self.assertEqual(self.service("create", program("vorlix")), (0, "stopped"))
        self.assertEqual(self.service("create", program("vorlix"))[0], 1073)
        self.assertEqual(self.service("query"), (1062, "stopped"))

        self.assertEqual(self.service("start")[0], 0)
        self.wait_for(lambda: self.service("query") == (0, "running"), "running as the service")
        self.wait_for(lambda: self.ports["smtp"] in listening_ports(), "SMTP listening")
        # Until its shut-down event is up a starting service cannot take a stop (1061).
        self.wait_for(lambda: all(os.path.exists(os.path.join(self.server.run, name))
                                  for name in EVENT_SOCKETS.values()), "the named events")
        self.assertEqual(self.service("start")[0], 1056)
        # The server's start-up names itself in the service's parameters.
        with open(os.path.join(self.server.registry, "hkey_local_machine.reg")) as f:
            registry = f.read()
        self.assertIn('sz "Application" "%s"' % program("vorlix"), registry)

        self.assertEqual(self.service("stop"), (0, "stopped"))
        for name in EVENT_SOCKETS.values():
            self.assertFalse(os.path.exists(os.path.join(self.server.run, name)),
                             "the named events are removed")
        self.assertFalse(os.path.exists(os.path.join(self.server.run, "vorlix-.service")))
        self.assertNotIn(self.ports["smtp"], listening_ports())
        self.assertIsNone(sanitizer_report(self.read_output()), self.read_output())

        self.assertEqual(self.service("delete"), (0, "stopped"))
        self.assertEqual(self.service("query")[0], 1060)

    def test_a_desktop_server_is_not_the_running_service(self):
        self.assertEqual(self.service("create", program("vorlix")), (0, "stopped"))
        self.server.start().wait_ready()
        self.assertEqual(self.service("query"), (1062, "stopped"))
        self.assertEqual(self.service("stop"), (1062, "stopped"))
        self.assertTrue(self.server.running(), "stop leaves a desktop server alone")
        self.server.stop_in_order()


if __name__ == "__main__":
    unittest.main(verbosity=2)
