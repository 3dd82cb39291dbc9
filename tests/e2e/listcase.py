"""What the mailing-list tests share: the lists' mailslots file for vorlix-testdb --mailslot-ini,
the database's code key written before the start (so a test makes the server's keyed codes
itself, HMAC-SHA-256 as the server does), mailboxes read with poplib and parsed with Python's
email package, vorlix-mail-cycle (the cycle's mail step and the members it prints), and a test
case class whose class holds one prepared server with its peers."""

import email
import email.policy
import hashlib
import hmac
import os
import poplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer, program  # noqa: E402

HOST = "test.example.com"
KEY = bytes(range(32))
PASSWORD = "pw"


def keyed_code(purpose, text):
    """The server's keyed code of the text for the purpose, under KEY."""
    digest = hmac.new(KEY, purpose.encode() + b"\0" + text.encode(), hashlib.sha256).digest()
    return digest[:4].hex().upper()


def check_address(list_name, delivery):
    return "%s.%s@%s" % (list_name, keyed_code("check", delivery), HOST)


def list_section(name, members, options=0, description="The Club", maintainer="keeper",
                 **settings):
    """The lines of one list's section (the option word in upper-case hexadecimal, which is what
    vorlix-testdb reads): members are (name, address, flag letters) or (name,
    address) receiving and posting; settings are further keys ("MLModerator": "mod")."""
    lines = ["[%s]" % name, "Name=%s" % name, "ObjectType=6", "StoreMail=0",
             "ExpandAliases=1", "MLName=%s" % description, "MLMaintainer=%s" % maintainer,
             "OptionWord=%X" % options]
    lines += ["%s=%s" % item for item in settings.items()]
    lines.append("Aliases=%d" % len(members))
    for number, member in enumerate(members):
        member_name, address = member[0], member[1]
        flags = member[2] if len(member) > 2 else "RS"
        lines.append("Aliases%d=%s|%s|%s|||0|0|%s" % (number, member_name, address, address,
                                                       flags))
    return lines


def mailslot_section(name, kind, visibility=0, store=0, options=0, members=(), **settings):
    """The lines of one mail slot's section of any kind (6 a list, 40 an archive, 4 a
    mailbox): members are (box, flag letters), each at the box's address on HOST."""
    lines = ["[%s]" % name, "Name=%s" % name, "ObjectType=%d" % kind,
             "Visibility=%d" % visibility, "StoreMail=%d" % store,
             "ExpandAliases=%d" % (1 if kind == 6 else 0), "MLName=The %s" % name.title(),
             "MLMaintainer=keeper", "OptionWord=%X" % options]
    lines += ["%s=%s" % item for item in settings.items()]
    lines.append("Aliases=%d" % len(members))
    for number, (box, flags) in enumerate(members):
        address = "%s@%s" % (box, HOST)
        lines.append("Aliases%d=%s|%s|%s|||0|0|%s" % (number, box.title(), address, address,
                                                       flags))
    return lines


def write_lists(folder, sections):
    """The mailslots file of the sections (each list_section's lines); its path."""
    path = os.path.join(folder, "mailslots.ini")
    with open(path, "w") as f:
        f.write("\r\n".join(line for section in sections for line in section) + "\r\n")
    return path


def mailbox_messages(server, box, count=0, timeout=60):
    """The messages of the mailbox (read with poplib, parsed with the default policy) once
    there are count of them or the time is out."""
    deadline = time.monotonic() + timeout
    while True:
        pop = poplib.POP3("127.0.0.1", server.port("pop3"), timeout=30)
        try:
            pop.user(box)
            pop.pass_(PASSWORD)
            found = [email.message_from_bytes(b"\r\n".join(pop.retr(n)[1]),
                                              policy=email.policy.default)
                     for n in range(1, len(pop.list()[1]) + 1)]
        finally:
            pop.quit()
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.2)


def mail_cycle(server, *args):
    """Runs vorlix-mail-cycle on the server's database; the members it prints, as sorted
    (list, address) pairs."""
    done = subprocess.run([program("vorlix-mail-cycle"), server.data] + list(args),
                          env=server.env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    if done.returncode != 0:
        raise AssertionError("vorlix-mail-cycle failed with %s:\n%s"
                             % (done.returncode, done.stderr.decode(errors="replace")))
    return sorted(tuple(line.split()[:2]) for line in done.stdout.decode().splitlines())


class ListServerCase(unittest.TestCase):
    """A server for the whole class: prepare_server() makes its database with the lists and
    mailboxes (each with PASSWORD) and the code key; the class starts it when ready. Peers
    added with peer() are closed after the server stops."""

    @classmethod
    def prepare_server(cls, sections, mailboxes, extra_args=()):
        cls.peers = []
        cls.folder = tempfile.TemporaryDirectory(prefix="vorlix-lists-")
        cls.server = VorlixServer()
        ini = write_lists(cls.folder.name, sections)
        cls.server.prepare(services=["smtp", "pop3"], host=HOST,
                           mailboxes={box: PASSWORD for box in mailboxes},
                           extra_args=["--mailslot-ini", ini] + list(extra_args))
        cls.server.write_database_file("configuration/codekey", KEY.hex() + "\r\n")
        return cls.server

    @classmethod
    def peer(cls, peer):
        cls.peers.append(peer)
        return peer

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()
            for peer in cls.peers:
                peer.close()
            cls.folder.cleanup()
