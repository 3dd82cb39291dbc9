"""Automatic replies against a robot that answers mail: the real vorlix with an autoresponder on
alice's mailbox and a mailing list, and robots written here that read their mailboxes with
poplib and answer with smtplib. A naive robot answers every message it gets (up to its own cap
of 16) and marks its answers as the mail conventions say automatic mail is marked (RFC 3834);
a conventional robot answers only what is not marked automatic and marks nothing.

What is checked: the autoresponder answers a person once, with "Auto-Submitted: auto-replied",
and never answers the robot's answer, whichever mark it carries (Auto-Submitted, Precedence
bulk or junk, a List-Id field, MAILER-DAEMON as sender): one answer each way and the exchange
ends; a conventional robot never answers the autoresponse at all; list copies carry
"Precedence: list" and the list's List-Id, so a conventional robot on the list stays quiet, and
a naive robot's answer to the list is reported to the maintainer, not distributed."""

import os
import poplib
import smtplib
import subprocess
import sys
import threading
import unittest
from email.message import EmailMessage
import email
import email.policy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from listcase import HOST, PASSWORD, ListServerCase, list_section, mailbox_messages  # noqa: E402
from server import program, read_logs, wait_for  # noqa: E402

REPLY_TO_LIST = 0x80
AUTOMATIC = ("Auto-Submitted", "Precedence")


def addr(box):
    return "%s@%s" % (box, HOST)


class Robot(threading.Thread):
    """Reads its mailbox (and empties it) and answers what it reads: every message up to its
    cap (naive), or only what is not marked automatic (conventional). Its answers carry the
    given fields; they go to the message's Reply-To or From, or to answer_to."""

    def __init__(self, server, box, fields=None, conventional=False, sender=None, answer_to=None,
                 cap=16):
        super().__init__(daemon=True)
        self.server = server
        self.box = box
        self.fields = fields or {}
        self.conventional = conventional
        self.sender = sender or addr(box)
        self.answer_to = answer_to
        self.cap = cap
        self.received = []
        self.answers = 0
        self.polls = 0
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def automatic(self, message):
        submitted = str(message.get("Auto-Submitted", "no")).split(";")[0].strip().lower()
        precedence = str(message.get("Precedence", "")).strip().lower()
        return submitted != "no" or precedence in ("bulk", "junk", "list") or "List-Id" in message

    def answer(self, message):
        reply = EmailMessage()
        reply["From"] = self.sender
        reply["To"] = self.answer_to or str(message.get("Reply-To") or message["From"])
        reply["Subject"] = "Re: " + str(message["Subject"])
        for name, value in self.fields.items():
            reply[name] = value
        reply.set_content("Thank you for your message.\n")
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(reply, from_addr=self.sender)
        self.answers += 1

    def run(self):
        while not self.stop.is_set():
            pop = poplib.POP3("127.0.0.1", self.server.port("pop3"), timeout=30)
            try:
                pop.user(self.box)
                pop.pass_(PASSWORD)
                got = []
                for number in range(1, len(pop.list()[1]) + 1):
                    got.append(email.message_from_bytes(b"\r\n".join(pop.retr(number)[1]),
                                                        policy=email.policy.default))
                    pop.dele(number)
            finally:
                pop.quit()
            for message in got:
                with self.lock:
                    self.received.append(message)
                if self.answers < self.cap and not (self.conventional and self.automatic(message)):
                    self.answer(message)
            with self.lock:
                self.polls += 1
            self.stop.wait(0.2)  # the robot's own polling pace

    def got(self):
        with self.lock:
            return list(self.received)


class AutomaticReplies(ListServerCase):
    @classmethod
    def setUpClass(cls):
        cls.logs = None
        robots = ["robot%d" % n for n in range(1, 8)]
        sections = [list_section("talk", [("Pam", addr("pam"), "RS"), ("Quiet", addr("quiet"), "R"),
                                          ("Noisy", addr("noisy"), "RS")],
                                 REPLY_TO_LIST, description="Talk")]
        server = cls.prepare_server(sections, ["alice", "keeper", "pam", "quiet", "noisy"] + robots)
        cls.logs = os.path.join(cls.folder.name, "logs")
        os.makedirs(cls.logs)
        server.testdb("--set", "LogToFile=1", "--set",
                      "LogFilename=" + os.path.join(cls.logs, "log.txt"))
        done = subprocess.run([program("vorlix-router-setup"), server.data, "--autoresponder",
                               "alice"], env=server.env(), capture_output=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(done.stderr.decode(errors="replace"))
        server.write_database_file("templates/autoresponder~alice.tpl", "Alice is away.\r\n")
        for name in ("delivery_loop", "list_refused"):
            server.write_database_file("templates/%s.tpl" % name, "%s\r\n" % name)
        server.start().wait_ready()

    def robot(self, box, **options):
        robot = Robot(self.server, box, **options)
        robot.start()
        self.addCleanup(robot.join, 10)
        self.addCleanup(robot.stop.set)
        return robot

    def send(self, sender, to, subject):
        message = EmailMessage()
        message["From"] = sender
        message["To"] = to
        message["Subject"] = subject
        message.set_content("Hello.\n")
        with smtplib.SMTP("127.0.0.1", self.server.port("smtp"), timeout=30) as smtp:
            smtp.send_message(message)

    def log_has(self, text):
        # Addresses reach the log as the session wrote them: letter case aside.
        return text.lower() in read_logs(self.logs).lower()

    def test_the_autoresponder_never_answers_automatic_mail(self):
        cases = [
            ("robot1", {"Auto-Submitted": "auto-replied"}, None, "Auto-Submitted: auto-replied"),
            ("robot2", {"Precedence": "bulk"}, None, "Precedence: bulk"),
            ("robot3", {"Precedence": "junk"}, None, "Precedence: junk"),
            ("robot4", {"List-Id": "Robots <robots.example.org>"}, None, "List-Id"),
            ("robot5", {}, "MAILER-DAEMON@" + HOST, "from MAILER-DAEMON"),
        ]
        for box, fields, sender, mark in cases:
            with self.subTest(robot=box):
                robot = self.robot(box, fields=fields, sender=sender, answer_to=addr("alice"))
                self.send(addr(box), addr("alice"), "Hello from " + box)
                refusal = "Did not respond with template autoresponder to %s (Trigger is " \
                          "automatic mail: %s)" % (sender or addr(box), mark)
                self.assertTrue(wait_for(lambda: self.log_has(refusal), timeout=90), refusal)
                robot.stop.set()
                robot.join(30)
                # One answer each way: the exchange ended on this side.
                self.assertEqual(robot.answers, 1)
                self.assertEqual(len(robot.got()), 1)
                autoresponse = robot.got()[0]
                self.assertEqual(str(autoresponse["Subject"]), "Automatic Response")
                self.assertEqual(str(autoresponse["Auto-Submitted"]), "auto-replied")

    def test_a_conventional_robot_does_not_answer_the_autoresponse(self):
        robot = self.robot("robot6", conventional=True, answer_to=addr("alice"))
        self.send(addr("robot6"), addr("alice"), "Hello from robot6")
        self.assertTrue(wait_for(lambda: robot.got(), timeout=90))
        self.assertEqual(str(robot.got()[0]["Auto-Submitted"]), "auto-replied")
        # Five more rounds of its own, and it has answered nothing.
        seen = robot.polls
        self.assertTrue(wait_for(lambda: robot.polls >= seen + 5, timeout=60))
        self.assertEqual(robot.answers, 0)

    def test_robots_on_a_list(self):
        # The conventional robot "quiet" and the naive "noisy" both get pam's posting; quiet
        # stays quiet, noisy's answer (to the list: Reply-To names it) is not distributed.
        quiet = self.robot("quiet", conventional=True)
        noisy = self.robot("noisy", fields={"Auto-Submitted": "auto-replied"})
        self.send(addr("pam"), addr("talk"), "Talk of the day")
        self.assertTrue(wait_for(lambda: quiet.got() and noisy.got(), timeout=90))
        for robot in (quiet, noisy):
            copy = robot.got()[0]
            self.assertEqual(str(copy["Precedence"]), "list")
            self.assertEqual(str(copy["List-Id"]), "\"Talk\" <talk.%s>" % HOST)
        reports = lambda: [m for m in mailbox_messages(self.server, "keeper", 0, timeout=0)
                           if str(m["Subject"]) == "Delivery Report (Message Loop)"]
        self.assertTrue(wait_for(reports, timeout=90))
        noisy.stop.set()
        quiet.stop.set()
        noisy.join(30)
        quiet.join(30)
        self.assertEqual(quiet.answers, 0)
        self.assertEqual(noisy.answers, 1)
        self.assertEqual(len(noisy.got()), 1)
        self.assertEqual([str(m["Subject"]) for m in mailbox_messages(self.server, "pam", 0,
                                                                       timeout=0)],
                         ["Talk of the day"])


if __name__ == "__main__":
    unittest.main()
