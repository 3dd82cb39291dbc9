"""No accepted message lost or cut, end to end: the real vorlix killed with SIGKILL between
batches of mail from several smtplib senders (messages with and without their own Message-ID)
and while several nntplib sessions post articles into one group, stopped with SIGTERM in the middle of a large delivery, run out of disk space on a small file
system of its own (also by another writer while the router splits large messages into parts),
started on a damaged configuration and on a database it cannot write.

Every message answered "250" must reach its mailbox at least once and whole, every article
answered "240" must be in its group whole after the restart; a transaction cut
off by a crash must leave nothing behind; a full disk holds mail in the queue (never in
lost+found) until there is room again, and a large message split into parts reaches its
mailbox with every part, once, or not yet."""

import io
import os
import poplib
import re
import signal
import smtplib
import socket
import subprocess
import sys
import threading
import time
import unittest
import uuid
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
BOXES = ("alice", "bob", "carl")
BODY_LINES = 40


def message_text(box, marker, with_id):
    """A message whose every body line names its marker, so a cut copy shows."""
    lines = ["From: <sender@example.org>", "To: %s@%s" % (box, HOST), "Subject: %s" % marker]
    if with_id:
        lines.append("Message-ID: <%s@example.org>" % marker)
    lines.append("")
    lines += ["%s line %d" % (marker, i) for i in range(BODY_LINES)]
    lines.append("END %s" % marker)
    return ("\r\n".join(lines) + "\r\n").encode()


def store_bytes(server, box):
    try:
        with open(os.path.join(server.database, "mail", "inbox", box + ".afv"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def queue_files(server, folder="pending"):
    path = os.path.join(server.database, "mail", *folder.split("/"))
    try:
        return sorted(n for n in os.listdir(path)
                      if os.path.isfile(os.path.join(path, n)) and not n.startswith("index"))
    except FileNotFoundError:
        return []


def wait_queue_empty(server, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not queue_files(server):
            return True
        time.sleep(0.05)
    return False


def mount_tmpfs(path, size):
    """Mounts a small tmpfs on path; False when this machine does not let us."""
    os.makedirs(path, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs",
                           path], capture_output=True)
    return done.returncode == 0


def unmount(path):
    subprocess.run(["umount", "-l", path], capture_output=True)


class KilledBetweenBatchesTest(unittest.TestCase):
    SENDERS = 4
    CYCLES = 4
    PER_CYCLE = 30  # messages accepted per cycle before the kill (at least)

    def test_every_accepted_message_arrives_whole(self):
        server = VorlixServer()
        try:
            server.prepare(services=["smtp"], host=HOST,
                           mailboxes={box: "pw" for box in BOXES})
            accepted = []
            lock = threading.Lock()
            cut_markers = []
            for cycle in range(self.CYCLES):
                server.start().wait_ready()
                port = server.port("smtp")
                stop = threading.Event()

                def sender(number):
                    try:
                        with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
                            i = 0
                            while not stop.is_set():
                                box = BOXES[(number + i) % len(BOXES)]
                                marker = "k%d-%d-%d-%s" % (cycle, number, i,
                                                           uuid.uuid4().hex[:8])
                                client.sendmail("sender@example.org", ["%s@%s" % (box, HOST)],
                                                message_text(box, marker, i % 2 == 0))
                                with lock:
                                    accepted.append((box, marker))
                                i += 1
                    except (OSError, smtplib.SMTPException):
                        pass  # the server went away: what got no "250" does not count

                # A transaction whose data is cut off by the crash: it must leave nothing.
                cut = socket_transaction_without_end(port, cycle)
                cut_markers.append(cut[1])
                threads = [threading.Thread(target=sender, args=(n,))
                           for n in range(self.SENDERS)]
                for t in threads:
                    t.start()
                start_count = len(accepted)
                deadline = time.monotonic() + 60
                while len(accepted) - start_count < self.PER_CYCLE and \
                        time.monotonic() < deadline:
                    time.sleep(0.005)
                server.process.kill()
                server.wait()
                stop.set()
                for t in threads:
                    t.join(60)
                cut[0].close()

            server.start().wait_ready()
            self.assertTrue(wait_queue_empty(server), queue_files(server))
            stores = {box: store_bytes(server, box) for box in BOXES}
            for box, marker in accepted:
                subject = ("Subject: %s\r\n" % marker).encode()
                copies = stores[box].count(subject)
                self.assertGreaterEqual(copies, 1, "%s is missing from %s" % (marker, box))
                # Each copy is whole: its last line is there as often as its subject.
                self.assertEqual(stores[box].count(("END %s\r\n" % marker).encode()), copies,
                                 "%s was cut in %s" % (marker, box))
            everything = b"".join(stores.values()) + store_bytes(server, "postmaster")
            for marker in cut_markers:
                self.assertNotIn(marker.encode(), everything, "a cut transaction was delivered")
            self.assertNotIn(b"Attempt to load Invalid Message", store_bytes(server, "postmaster"))
            self.assertEqual(queue_files(server, "pending/lost+found"), [])
            server.stop_in_order()
        finally:
            server.close()


class KilledWhilePostingTest(unittest.TestCase):
    """Posts of sessions that post at once share their flushes; a "240" still means the article
    and its index entry are on disk."""
    SESSIONS = 6
    CYCLES = 3
    PER_CYCLE = 40  # articles answered "240" per cycle before the kill (at least)
    GROUP = "local.crash"

    def test_every_answered_article_is_there_whole(self):
        server = VorlixServer()
        try:
            server.prepare(services=["nntp"], host=HOST,
                           extra_args=["--newsgroup", self.GROUP,
                                       "--user", "anonymous=,ReadGroups=*,PostGroups=*"])
            answered = []
            lock = threading.Lock()
            cut_markers = []
            for cycle in range(self.CYCLES):
                server.start().wait_ready()
                port = server.port("nntp")
                stop = threading.Event()

                def poster(number):
                    try:
                        client = nntplib.NNTP("127.0.0.1", port, timeout=30)
                        i = 0
                        while not stop.is_set():
                            marker = "n%d-%d-%d-%s" % (cycle, number, i, uuid.uuid4().hex[:8])
                            client.post(io.BytesIO(article_text(self.GROUP, marker)))
                            with lock:
                                answered.append(marker)
                            i += 1
                    except (OSError, EOFError, nntplib.NNTPError):
                        pass  # the server went away: what got no "240" does not count

                # An article cut off by the crash before its end: nothing of it may be kept.
                cut = socket.create_connection(("127.0.0.1", port), timeout=30)
                cut_file = cut.makefile("rb")
                cut_file.readline()
                cut.sendall(b"POST\r\n")
                cut_file.readline()
                cut_markers.append("cut%d-%s" % (cycle, uuid.uuid4().hex[:8]))
                cut.sendall(article_text(self.GROUP, cut_markers[-1])[:-40])
                threads = [threading.Thread(target=poster, args=(n,))
                           for n in range(self.SESSIONS)]
                for t in threads:
                    t.start()
                start_count = len(answered)
                deadline = time.monotonic() + 60
                while len(answered) - start_count < self.PER_CYCLE and \
                        time.monotonic() < deadline:
                    time.sleep(0.002)
                server.process.kill()
                server.wait()
                stop.set()
                for t in threads:
                    t.join(60)
                cut_file.close()
                cut.close()

            server.start().wait_ready()
            client = nntplib.NNTP("127.0.0.1", server.port("nntp"), timeout=60)
            resp, count, first, last, name = client.group(self.GROUP)
            self.assertGreaterEqual(count, len(answered))
            resp, overviews = client.over((first, last))
            self.assertEqual(len(overviews), count)
            subjects = [fields["subject"] for number, fields in overviews]
            for marker in answered:
                self.assertEqual(subjects.count(marker), 1, "%s is not stored once" % marker)
            for marker in answered[::7] + answered[-3:]:
                resp, info = client.body("<%s@example.org>" % marker)
                self.assertEqual(info.lines[-1], ("END %s" % marker).encode(), marker)
                self.assertEqual(len(info.lines), BODY_LINES + 2, marker)
            for marker in cut_markers:
                self.assertNotIn(marker, subjects, "a cut article was stored")
            client.quit()
            server.stop_in_order()
        finally:
            server.close()


def article_text(group, marker):
    """An article whose every body line names its marker, so a cut copy shows."""
    lines = ["From: <poster@example.org>", "Newsgroups: " + group, "Subject: " + marker,
             "Message-ID: <%s@example.org>" % marker, ""]
    lines += ["%s line %d" % (marker, i) for i in range(BODY_LINES)]
    lines.append("END %s" % marker)
    return ("\r\n".join(lines) + "\r\n").encode()


def socket_transaction_without_end(port, cycle):
    """Opens a session and sends a message's data without the final "." (left open)."""
    import socket
    marker = "cut%d-%s" % (cycle, uuid.uuid4().hex[:8])
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    f = s.makefile("rb")
    f.readline()
    for command in (b"HELO cut.example\r\n", b"MAIL FROM:<>\r\n",
                    ("RCPT TO:<alice@%s>\r\n" % HOST).encode(), b"DATA\r\n"):
        s.sendall(command)
        f.readline()
    s.sendall(("Subject: %s\r\n\r\n" % marker).encode() +
              b"".join(b"%s line %d\r\n" % (marker.encode(), i) for i in range(2000)))
    return s, marker


class ShutDownDuringDeliveryTest(unittest.TestCase):
    QUEUED = 300

    def test_sigterm_ends_within_seconds_and_the_restart_finishes(self):
        server = VorlixServer()
        try:
            server.prepare(services=["smtp"], host=HOST,
                           mailboxes={box: "pw" for box in BOXES})
            # A large backlog, as after a crash or a long outage: queue files in the stored form.
            pending = os.path.join(server.database, "mail", "pending")
            os.makedirs(pending, exist_ok=True)
            body = b"".join(b"line %d of a long message\r\n" % i for i in range(4000))
            markers = []
            for i in range(self.QUEUED):
                marker = "backlog-%d" % i
                markers.append(marker)
                rcpts = b"".join(b"RCPT: %s@%s\r\n" % (box.encode(), HOST.encode())
                                 for box in BOXES)
                with open(os.path.join(pending, marker), "wb") as f:
                    f.write(b"FROM: sender@example.org\r\n" + rcpts +
                            ("Subject: %s\r\n\r\n" % marker).encode() + body)
            server.start().wait_ready()
            deadline = time.monotonic() + 30
            while len(queue_files(server)) == self.QUEUED and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertLess(len(queue_files(server)), self.QUEUED, "routing did not start")
            started = time.monotonic()
            server.process.send_signal(signal.SIGTERM)
            code = server.wait(timeout=60)
            took = time.monotonic() - started
            self.assertEqual(code, 0, server.stderr)
            self.assertLess(took, 5.0, "the shut-down took %.1f s" % took)
            self.assertTrue(queue_files(server), "the whole backlog was routed before the stop")

            server.start().wait_ready()
            self.assertTrue(wait_queue_empty(server, timeout=120), len(queue_files(server)))
            for box in BOXES:
                stored = store_bytes(server, box)
                for marker in markers:
                    self.assertIn(("Subject: %s\r\n" % marker).encode(), stored,
                                  "%s never reached %s" % (marker, box))
            server.stop_in_order()
        finally:
            server.close()


class DiskFullTest(unittest.TestCase):
    def test_mail_waits_for_room_and_is_then_delivered(self):
        server = VorlixServer()
        mounted = False
        try:
            mounted = mount_tmpfs(server.data, "24m")
            if not mounted:
                self.skipTest("a small file system cannot be mounted here")
            server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "pw"})
            pending = os.path.join(server.database, "mail", "pending")
            os.makedirs(pending, exist_ok=True)
            for i in range(5):
                with open(os.path.join(pending, "held%d" % i), "wb") as f:
                    f.write(b"FROM: sender@example.org\r\nRCPT: alice@%s\r\n" % HOST.encode() +
                            b"Subject: held-%d\r\n\r\nWaiting for room.\r\n" % i)
            # Leave less than the 5 MB the server wants free.
            filler = os.path.join(server.data, "filler")
            stat = os.statvfs(server.data)
            free = stat.f_bavail * stat.f_frsize
            with open(filler, "wb") as f:
                f.write(b"\0" * max(0, free - 2 * 1024 * 1024))
            server.start().wait_ready()
            time.sleep(1.5)  # the router's first pass runs at once
            self.assertEqual(queue_files(server), ["held%d" % i for i in range(5)])
            self.assertEqual(queue_files(server, "pending/lost+found"), [])
            with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as client:
                with self.assertRaises(smtplib.SMTPException):
                    client.sendmail("sender@example.org", ["alice@%s" % HOST],
                                    b"Subject: refused\r\n\r\nNo room.\r\n")
            os.remove(filler)
            with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=30) as client:
                client.sendmail("sender@example.org", ["alice@%s" % HOST],
                                b"Subject: after\r\n\r\nRoom again.\r\n")
            self.assertTrue(wait_queue_empty(server), queue_files(server))
            stored = store_bytes(server, "alice")
            for i in range(5):
                self.assertIn(b"Subject: held-%d\r\n" % i, stored)
            self.assertIn(b"Subject: after\r\n", stored)
            self.assertEqual(queue_files(server, "pending/lost+found"), [])
            server.stop_in_order()
        finally:
            if server.running():
                server.process.kill()
                server.process.wait()
            if mounted:
                unmount(server.data)
            server.close()


class DiskFiller(threading.Thread):
    """Another writer on the server's file system. It keeps a ballast file that leaves SPARE
    bytes free (room for the server's own checks: four times a message and more), so that each
    time it sees the router writing the parts of a split (a temporary queue file holding
    "message/partial") it can take every last free byte at once; it holds the file system full
    for HOLD seconds, then frees it again."""

    SPARE = 48 << 20
    HOLD = 0.5

    def __init__(self, root, pending):
        super().__init__(daemon=True)
        self.root = root
        self.pending = pending
        self.fills = 0
        self.stop = threading.Event()
        self.path = os.path.join(root, "filler")
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o600)

    def free_bytes(self):
        stat = os.statvfs(self.root)
        return stat.f_bavail * stat.f_frsize

    def split_in_progress(self):
        try:
            names = os.listdir(self.pending)
        except OSError:
            return False
        for name in names:
            if not name.lower().startswith("index"):
                continue
            try:
                with open(os.path.join(self.pending, name), "rb") as f:
                    if b"message/partial" in f.read(8192):
                        return True
            except OSError:
                pass  # committed or removed meanwhile
        return False

    def grow(self, wanted):
        """Adds up to wanted bytes to the ballast, in ever smaller blocks as room runs out."""
        block = max(wanted // 4096 * 4096, 4096)
        while block >= 4096 and wanted > 0:
            try:
                os.posix_fallocate(self.fd, os.fstat(self.fd).st_size, block)
                wanted -= block
            except OSError:
                block //= 2

    def keep_spare(self):
        free = self.free_bytes()
        size = os.fstat(self.fd).st_size
        if free > self.SPARE + (4 << 20):
            self.grow(free - self.SPARE)
        elif free < self.SPARE - (4 << 20) and size > 0:
            os.ftruncate(self.fd, max(0, size - (self.SPARE - free)) // 4096 * 4096)

    def run(self):
        try:
            while not self.stop.is_set():
                if self.split_in_progress():
                    self.grow(self.free_bytes())  # every byte there is
                    self.grow(1 << 20)
                    self.fills += 1
                    self.stop.wait(self.HOLD)
                    os.ftruncate(self.fd, 0)
                    # Not the same split again: wait until its temporary files are gone.
                    deadline = time.monotonic() + 10
                    while self.split_in_progress() and time.monotonic() < deadline:
                        time.sleep(0.005)
                else:
                    self.keep_spare()
                time.sleep(0.001)
        finally:
            os.close(self.fd)
            os.remove(self.path)


def large_message(marker, size):
    """A message of about size bytes whose every body line names the marker and its number;
    some lines begin with "." (dot transparency on the way in and out)."""
    head = ["From: <sender@example.org>", "To: alice@%s" % HOST, "Subject: %s" % marker]
    body = []
    total = 0
    i = 0
    while total < size:
        line = "%s%s %06d %s" % ("." if i % 997 == 0 else "", marker, i, "x" * 40)
        body.append(line)
        total += len(line) + 2
        i += 1
    return ("\r\n".join(head + [""] + body) + "\r\n").encode(), body


class SplitOnAFullDiskTest(unittest.TestCase):
    """Messages of 3.5 MB, above the default size limit, are split by the router into parts of
    1 MB; another writer fills the file system while the router writes the parts, then frees
    it. Every message answered "250" reaches the mailbox as all of its parts, each once (read
    with poplib), and together they hold its body whole; a message refused meanwhile leaves no
    part; nothing goes to lost+found."""

    SENDERS = 3
    MOST_PER_SENDER = 10
    SIZE = 3500 * 1024
    # Sending stops once the full disk has met this many splits and this many were accepted.
    HELD_SPLITS = 2
    ACCEPTED = 6

    def held_splits(self, logs):
        log = ""
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), errors="replace") as f:
                log += f.read()
        return log, re.findall(r"Out of disk space: holding \S+ \(not split\)", log)

    def test_every_accepted_message_arrives_as_all_its_parts_once(self):
        server = VorlixServer()
        mounted = False
        filler = None
        try:
            mounted = mount_tmpfs(server.data, "320m")
            if not mounted:
                self.skipTest("a small file system cannot be mounted here (mounting a tmpfs "
                              "needs root or CAP_SYS_ADMIN)")
            logs = os.path.join(server.root, "logs")  # beside the full disk, not on it
            os.makedirs(logs)
            server.prepare(services=["smtp", "pop3"], host=HOST, mailboxes={"alice": "pw"},
                           extra_args=["--set", "LogToFile=1",
                                       "--set", "LogFilename=" + os.path.join(logs, "log.txt")])
            server.start().wait_ready()
            pending = os.path.join(server.database, "mail", "pending")
            filler = DiskFiller(server.data, pending)
            filler.start()

            accepted = {}
            refused = []
            lock = threading.Lock()
            enough = threading.Event()

            def sender(number):
                for i in range(self.MOST_PER_SENDER):
                    if enough.is_set():
                        break
                    marker = "split%d-%d-%s" % (number, i, uuid.uuid4().hex[:8])
                    data, body = large_message(marker, self.SIZE)
                    client = None
                    try:
                        client = smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=60)
                        client.sendmail("sender@example.org", ["alice@%s" % HOST], data)
                        with lock:
                            accepted[marker] = body
                    except (OSError, smtplib.SMTPException) as failure:
                        with lock:
                            refused.append((marker, str(failure)[:80]))
                    finally:
                        if client is not None:
                            client.close()

            threads = [threading.Thread(target=sender, args=(n,)) for n in range(self.SENDERS)]
            for t in threads:
                t.start()
            while any(t.is_alive() for t in threads):
                with lock:
                    count = len(accepted)
                if count >= self.ACCEPTED and len(self.held_splits(logs)[1]) >= self.HELD_SPLITS:
                    enough.set()
                time.sleep(0.2)
            for t in threads:
                t.join(300)
            filler.stop.set()
            filler.join(30)
            self.assertFalse(os.path.exists(filler.path))
            # A last message wakes the router for what it held.
            with smtplib.SMTP("127.0.0.1", server.port("smtp"), timeout=60) as client:
                client.sendmail("sender@example.org", ["alice@%s" % HOST],
                                b"Subject: after\r\n\r\nRoom again.\r\n")
            self.assertTrue(wait_queue_empty(server, timeout=120), queue_files(server))
            log, held = self.held_splits(logs)
            lost = queue_files(server, "pending/lost+found")
            self.assertEqual(lost, [], "\n".join(
                line for line in log.splitlines() if any(name in line for name in lost)))
            self.assertTrue(accepted, "no message was accepted")
            print("%d accepted, %d refused, %d fills, %d splits held"
                  % (len(accepted), len(refused), filler.fills, len(held)), file=sys.stderr)
            self.assertTrue(held, "the full disk never met a split")

            client = poplib.POP3("127.0.0.1", server.port("pop3"), timeout=120)
            try:
                client.user("alice")
                client.pass_("pw")
                parts = {}
                count = len(client.list()[1])
                for number in range(1, count + 1):
                    lines = client.retr(number)[1]
                    blank = lines.index(b"")
                    subject = [l for l in lines[:blank] if l.lower().startswith(b"subject: ")]
                    found = re.match(rb"Subject: (\S+) \[(\d+)/(\d+)\]$", subject[0]) \
                        if subject else None
                    if found is None:
                        continue  # the last message, the postmaster's notices
                    key = (found.group(1).decode(), int(found.group(3)))
                    parts.setdefault(key, []).append((int(found.group(2)), lines[blank + 1:]))
                client.quit()
            finally:
                client.close()

            delivered = {}
            for (marker, total), pieces in parts.items():
                self.assertNotIn(marker, delivered, "%s was split twice" % marker)
                delivered[marker] = (total, pieces)
            self.assertEqual(sorted(delivered), sorted(accepted),
                             "accepted %s, refused %s" % (sorted(accepted), refused))
            for marker, (total, pieces) in delivered.items():
                numbers = sorted(n for n, _ in pieces)
                self.assertEqual(numbers, list(range(1, total + 1)),
                                 "%s arrived as parts %s" % (marker, numbers))
                self.assertEqual(total, 4)
                text = []
                for _number, body in sorted(pieces, key=lambda piece: piece[0]):
                    text += body
                # Part 1 opens with the enclosed header (the message's own Subject and content
                # fields), then the empty line that ended the header.
                self.assertEqual(text[:2], [b"Subject: " + marker.encode(), b""])
                text = text[2:]
                self.assertEqual(text, [line.encode() for line in accepted[marker]],
                                 "%s is not whole" % marker)
            server.stop_in_order()
        finally:
            if filler is not None:
                filler.stop.set()
                filler.join(30)
            if server.running():
                server.process.kill()
                server.process.wait()
            if mounted:
                unmount(server.data)
            server.close()


class SaidAloudTest(unittest.TestCase):
    def test_a_damaged_configuration_loads_the_last_good_copy_and_says_so(self):
        server = VorlixServer()
        try:
            server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "pw"})
            server.start().wait_ready()
            server.stop_in_order()
            system = os.path.join(server.database, "configuration", "system")
            self.assertTrue(os.path.exists(system + ".ok"))
            with open(system, "wb") as f:
                f.write(b"\x01\x02 not a configuration stream")
            server.start().wait_ready()
            server.stop_in_order()
            self.assertIn("system.bad", server.stderr)
            self.assertIn("system.ok", server.stderr)
        finally:
            server.close()

    def test_a_database_that_cannot_be_written_ends_the_start(self):
        server = VorlixServer()
        mounted = False
        try:
            mounted = mount_tmpfs(server.data, "16m")
            if not mounted:
                self.skipTest("a small file system cannot be mounted here")
            server.prepare(services=["smtp"], host=HOST, mailboxes={"alice": "pw"})
            done = subprocess.run(["mount", "-o", "remount,ro", server.data], capture_output=True)
            if done.returncode != 0:
                self.skipTest("the file system cannot be made read-only here")
            code, _out, err = server.run_once(timeout=60)
            self.assertEqual(code, 1, err)
            self.assertIn("cannot be written", err)
        finally:
            if server.running():
                server.process.kill()
                server.process.wait()
            if mounted:
                unmount(server.data)
            server.close()


if __name__ == "__main__":
    unittest.main()
