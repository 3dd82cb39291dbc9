"""getmail6 (Debian's getmail6) collecting a POP3 mailbox on loopback into a Maildir, as a
second opinion in tests and as a peer in benchmarks.

    with GetmailRun(port, "provider", "secret", delete=False) as run:
        run.collect()                 # the seconds it took
        run.messages()                # the Maildir's messages (bytes; lines end LF there)

getmail delivers no mail as root: run as root, it runs as "nobody" with a folder of that user.
getmail forks a child for every delivery and now and then misses the child's end ("waiting child
pid N timed out"); a run that leaves mail on the server is then simply made again into an empty
Maildir.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import time


class GetmailUnavailable(Exception):
    pass


class GetmailRun:
    def __init__(self, port, user, password, delete, per_session=0):
        self.program = shutil.which("getmail")
        if self.program is None:
            raise GetmailUnavailable("getmail6 is not installed (Debian package getmail6; "
                                     "scripts/install-deps installs it)")
        self.folder = tempfile.mkdtemp(prefix="vorlix-getmail-", dir="/tmp")
        self.maildir = os.path.join(self.folder, "Maildir")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        self.rc = os.path.join(self.folder, "getmailrc")
        with open(self.rc, "w") as f:
            f.write("[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\n"
                    "port = %d\nusername = %s\npassword = %s\n"
                    "[destination]\ntype = Maildir\npath = %s/\n"
                    "[options]\ndelete = %s\nread_all = true\ndelivered_to = false\n"
                    "received = false\nverbose = 0\nmax_messages_per_session = %d\n"
                    % (port, user, password, self.maildir, "true" if delete else "false",
                       per_session))
        self.delete = delete
        self.uid = self.gid = None
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
            os.chmod(self.folder, 0o755)
            for folder, subfolders, names in os.walk(self.folder):
                for name in subfolders + names:
                    os.chown(os.path.join(folder, name), self.uid, self.gid)
            os.chown(self.folder, self.uid, self.gid)

    def collect(self, timeout=600, attempts=3):
        """Runs getmail once (with mail left on the server, again after a failed run, into an
        empty Maildir); the seconds the last run took. Raises when it fails."""
        for attempt in range(attempts):
            try:
                return self._run(timeout)
            except RuntimeError:
                if self.delete or attempt + 1 == attempts:
                    raise
                for sub in ("new", "cur", "tmp"):
                    folder = os.path.join(self.maildir, sub)
                    for name in os.listdir(folder):
                        os.remove(os.path.join(folder, name))

    def _run(self, timeout):
        def become_user():
            if self.uid is not None:
                os.setgroups([])
                os.setgid(self.gid)
                os.setuid(self.uid)

        start = time.monotonic()
        done = subprocess.run([self.program, "--rcfile", self.rc, "--getmaildir", self.folder],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              env=dict(os.environ, HOME=self.folder), preexec_fn=become_user)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            raise RuntimeError("getmail failed with %d: %s"
                               % (done.returncode, done.stderr.decode(errors="replace")[-2000:]))
        return seconds

    def count(self):
        return sum(len(os.listdir(os.path.join(self.maildir, s))) for s in ("new", "cur"))

    def messages(self):
        found = []
        for sub in ("new", "cur"):
            for name in sorted(os.listdir(os.path.join(self.maildir, sub))):
                with open(os.path.join(self.maildir, sub, name), "rb") as f:
                    found.append(f.read())
        return found

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
