"""The README's first steps, taken as a new user takes them, with the folders ./run uses (var/
with its registry, run and database folders): the installation profile written exactly as the
README shows it (only its web port moved to a free one), then the README's vorlix-testdb
commands as written (the program's folder and the ports moved), the server started on that
database, and then what the README promises: the profile's mailbox reached with poplib and
smtplib, the user and newsgroup with nntplib, the web service with curl, the log file written
and the profile gone from the registry."""

import io
import os
import poplib
import re
import shlex
import smtplib
import subprocess
import sys
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, free_port, program  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_text():
    with open(README) as f:
        return f.read()


def code_lines(text):
    """The lines of the README's indented code blocks, without their indentation."""
    return [line[4:] for line in text.splitlines() if line.startswith("    ")]


def profile_block(text):
    lines = code_lines(text)
    start = lines.index("vorlix-registry 1")
    return lines[start:lines.index("end", start) + 1]


class ReadmeFirstSteps(unittest.TestCase):
    def setUp(self):
        self.server = VorlixServer()
        self.addCleanup(self.server.close)
        var = os.path.join(self.server.root, "var")
        self.server.registry = os.path.join(var, "registry")
        self.server.run = os.path.join(var, "run")
        self.server.data = var
        for folder in (self.server.registry, self.server.run):
            os.makedirs(folder, mode=0o700)

    def run_command(self, line):
        """Runs a README command line from the checkout's place (the test's root)."""
        done = subprocess.run(["bash", "-c", line], cwd=self.server.root,
                              env=dict(os.environ), capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, line + "\n" + done.stderr.decode(errors="replace"))

    def test_the_first_steps_work_as_written(self):
        text = readme_text()
        web_port = free_port()
        profile = "\n".join(profile_block(text)) + "\n"
        self.assertIn('sz "WebService" "8080"', profile)
        profile = profile.replace('"8080"', '"%d"' % web_port)
        # A checkout that was never started: the file is written whole.
        path = os.path.join(self.server.registry, "hkey_local_machine.reg")
        with open(path, "w") as f:
            f.write(profile)

        commands = [line for line in code_lines(text) if "build/test/bin/vorlix-testdb" in line]
        self.assertEqual(len(commands), 3, commands)
        ports = {"smtp": free_port(), "pop3": free_port(), "nntp": free_port()}
        moved = {"2525": ports["smtp"], "1110": ports["pop3"], "1119": ports["nntp"]}
        log_setting = re.search(r"`(--set LogToFile=1 --set LogFilename=\S+)`", text).group(1)
        log_file = os.path.join(self.server.root, "logs", "vorlix.txt")
        os.makedirs(os.path.dirname(log_file))
        commands.append(commands[0].split(" var ")[0] + " var " +
                        log_setting.replace("/var/log/vorlix.txt", log_file))
        for line in commands:
            line = line.replace("build/test/bin/", shlex.quote(program("")))
            line = re.sub(r"=(2525|1110|1119)\b", lambda m: "=%d" % moved[m.group(1)], line)
            self.run_command(line)

        self.server.ports = dict(ports, http=web_port)
        self.server.start().wait_ready()
        with open(path) as f:
            self.assertNotIn("installwizard", f.read().lower())

        # The profile's mailbox at the profile's host name.
        with smtplib.SMTP("127.0.0.1", ports["smtp"], timeout=60) as smtp:
            smtp.sendmail("carol@example.org", ["dave@office.example.org"],
                          b"From: carol@example.org\r\nSubject: first\r\n\r\nHello Dave.\r\n")
        deadline = time.monotonic() + 60
        while True:
            pop = poplib.POP3("127.0.0.1", ports["pop3"], timeout=60)
            pop.user("dave")
            pop.pass_("dave-secret")
            count = pop.stat()[0]
            if count or time.monotonic() > deadline:
                break
            pop.quit()
            time.sleep(0.2)
        self.assertEqual(count, 1)
        self.assertIn(b"Hello Dave.", pop.retr(1)[1])
        pop.quit()

        # The user and the newsgroup.
        news = nntplib.NNTP("127.0.0.1", ports["nntp"], user="bob", password="bob-secret",
                            timeout=60)
        response = news.post(io.BytesIO(b"From: bob@office.example.org\r\n"
                                        b"Newsgroups: local.talk\r\nSubject: hello\r\n\r\n"
                                        b"First post.\r\n"))
        self.assertTrue(response.startswith("240"), response)
        self.assertEqual(news.group("local.talk")[1], 1)
        news.quit()

        # The web service answers by the profile's alias (with the web server off, its notice
        # page).
        done = subprocess.run(["curl", "--silent", "--max-time", "30", "--noproxy", "*",
                               "--include", "http://localhost:%d/" % web_port],
                              capture_output=True, timeout=60)
        self.assertTrue(done.stdout.startswith(b"HTTP/1.0 200"), done.stdout[:200])

        self.server.stop_in_order()
        # The day's file of the log, named as the README says.
        day_file = os.path.join(os.path.dirname(log_file), "vorli_%s.txt" % time.strftime("%d"))
        self.assertGreater(os.path.getsize(day_file), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
