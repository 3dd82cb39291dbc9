"""Dovecot's POP3 server (Debian's dovecot-pop3d) as a peer on loopback, for tests and benchmarks.

TestDovecot runs Dovecot as a process of its own with a configuration of its own in a temporary
folder (mailboxes as Maildirs, the passwords in a passwd file, its run and state folders there
too), never as the machine's service. It runs unprivileged: as the calling user, or, when that is
root, as "nobody" (Dovecot serves no mail as root), with that user's own Maildirs.

    with TestDovecot({"alice": "secret"}) as dovecot:
        dovecot.add_message("alice", b"Subject: hi\\r\\n\\r\\nbody\\r\\n")
        ... POP3 on ("127.0.0.1", dovecot.port) ...

When Dovecot is not installed, or cannot start on this machine, the constructor raises
DovecotUnavailable with the reason; tests skip with it.
"""

import grp
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

DOVECOT_CANDIDATES = ("/usr/sbin/dovecot", "/usr/local/sbin/dovecot")
POP3_PROGRAM = "/usr/lib/dovecot/pop3"


class DovecotUnavailable(Exception):
    pass


def find_dovecot():
    found = shutil.which("dovecot")
    if found:
        return found
    for candidate in DOVECOT_CANDIDATES:
        if os.path.exists(candidate):
            return candidate
    return None


def _shared_temp_folder():
    """A folder for Dovecot's files that the user it runs as can reach: the usual temporary
    folder when every folder above it lets others pass, else /tmp."""
    folder = tempfile.gettempdir()
    path = os.path.abspath(folder)
    while True:
        try:
            if not os.stat(path).st_mode & 0o001:
                return "/tmp"
        except OSError:
            return "/tmp"
        parent = os.path.dirname(path)
        if parent == path:
            return folder
        path = parent


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TestDovecot:
    def __init__(self, mailboxes, port=None, start_timeout=30, login_processes=None):
        """mailboxes: name to password. login_processes: login processes kept ready (for
        loads of many sessions)."""
        self.login_processes = login_processes
        self.program = find_dovecot()
        if self.program is None or not os.path.exists(POP3_PROGRAM):
            raise DovecotUnavailable("Dovecot's POP3 server is not installed (Debian package "
                                     "dovecot-pop3d; scripts/install-deps installs it)")
        self.root = tempfile.mkdtemp(prefix="vorlix-dovecot-", dir=_shared_temp_folder())
        self.process = None
        self.counter = 0
        try:
            self._start(mailboxes, port or _free_port(), start_timeout)
        except BaseException:
            self.close()
            raise

    # ---- set-up -------------------------------------------------------------------------------

    def _start(self, mailboxes, port, start_timeout):
        self.port = port
        if os.getuid() == 0:
            user = pwd.getpwnam("nobody")
        else:
            user = pwd.getpwuid(os.getuid())
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.user = user.pw_name
        self.group = grp.getgrgid(self.gid).gr_name
        self.mail = os.path.join(self.root, "mail")
        self.passwd = os.path.join(self.root, "passwd")
        self.log = os.path.join(self.root, "dovecot.log")
        with open(self.passwd, "w") as f:
            for name, password in mailboxes.items():
                f.write("%s:{PLAIN}%s::::::\n" % (name, password))
        for name in mailboxes:
            for sub in ("cur", "new", "tmp"):
                os.makedirs(self.maildir(name, sub))
        self.config = os.path.join(self.root, "dovecot.conf")
        with open(self.config, "w") as f:
            f.write(self._configuration())
        # Everything belongs to the user Dovecot runs as.
        os.chmod(self.root, 0o755)
        for folder, subfolders, names in os.walk(self.root):
            for name in subfolders + names:
                os.chown(os.path.join(folder, name), self.uid, self.gid)
        os.chown(self.root, self.uid, self.gid)

        def become_user():
            if os.getuid() == 0:
                os.setgroups([])
                os.setgid(self.gid)
                os.setuid(self.uid)

        self.process = subprocess.Popen([self.program, "-F", "-c", self.config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=become_user)
        deadline = time.monotonic() + start_timeout
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    s.recv(100)
                return
            except OSError:
                if self.process.poll() is not None:
                    raise DovecotUnavailable("Dovecot did not start: %s %s" % (
                        self.process.stderr.read().decode(errors="replace").strip(),
                        self.log_text()[-500:]))
                if time.monotonic() > deadline:
                    raise DovecotUnavailable("Dovecot did not listen within %d s: %s"
                                             % (start_timeout, self.log_text()[-500:]))
                time.sleep(0.05)

    def _configuration(self):
        ready = ("  process_min_avail = %d\n" % self.login_processes
                 if self.login_processes else "")
        return """base_dir = {root}/run
state_dir = {root}/state
log_path = {log}
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
default_internal_user = {user}
default_internal_group = {group}
default_login_user = {user}
mail_location = maildir:{mail}/%u
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {passwd}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={mail}/%u
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
{ready}}}
service anvil {{
  chroot =
}}
""".format(root=self.root, log=self.log, user=self.user, group=self.group, mail=self.mail,
           passwd=self.passwd, uid=self.uid, gid=self.gid, port=self.port, ready=ready)

    # ---- the mailboxes ------------------------------------------------------------------------

    def maildir(self, name, sub=""):
        return os.path.join(self.mail, name, sub) if sub else os.path.join(self.mail, name)

    def add_message(self, name, data):
        """Puts a message (bytes, CR LF or LF lines) into the mailbox as new mail; returns its
        file name."""
        self.counter += 1
        base = "%d.M%dP%d.vorlix" % (1700000000 + self.counter, self.counter, os.getpid())
        tmp = os.path.join(self.maildir(name, "tmp"), base)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, self.uid, self.gid)
        os.rename(tmp, os.path.join(self.maildir(name, "new"), base))
        return base

    def message_files(self, name):
        """The paths of the messages in the mailbox (new and cur), sorted."""
        files = []
        for sub in ("new", "cur"):
            folder = self.maildir(name, sub)
            files += [os.path.join(folder, f) for f in os.listdir(folder)]
        return sorted(files)

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- the end ------------------------------------------------------------------------------

    def close(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            if self.process.stderr:
                self.process.stderr.close()
            self.process = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
