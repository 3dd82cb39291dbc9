"""A running vorlix for end-to-end tests.

VorlixServer runs the built server (from the folder named by VORLIX_BIN) in a temporary
directory of its own that holds everything the server touches: the registry folder, the run
folder (named events, instance lock) and the folder that holds the database. A protocol test
prepares the database with vorlix-testdb on free loopback ports, starts the server, waits until
its services listen, talks to them, and stops it in order:

    with VorlixServer() as server:
        server.prepare(services=["smtp", "pop3"], mailboxes={"alice": "secret"})
        server.start().wait_ready()
        with server.connect("smtp") as client:
            ...
        server.stop_in_order()      # exit code 0, no sanitizer report

The server's standard output and error go to files in its directory (read into .stdout and
.stderr once it has ended), so a chatty server never blocks on a full pipe. Each server owns its
directory and removes it when closed.
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

EVENT_SOCKETS = {
    "Vorlix!TrayIcon": "vorlix-trayicon.sock",
    "Vorlix!Console": "vorlix-console.sock",
    "Vorlix!ShutDown": "vorlix-shutdown.sock",
}

# The service kinds vorlix-testdb knows; "gateway" (the spool-directory gateway) takes a folder
# instead of a port and listens nowhere.
SERVICE_KINDS = ("smtp", "pop3", "nntp", "http", "tunnel", "log", "finger", "gateway")

# Lines by which the sanitizers announce a report.
SANITIZER_MARKERS = ("Sanitizer", "runtime error:")


def program(name="vorlix"):
    folder = os.environ.get("VORLIX_BIN")
    if not folder:
        raise RuntimeError("VORLIX_BIN does not name the folder of the built programs")
    return os.path.join(folder, name)


# Holders of the ports handed out, kept for the life of the test process. Each is bound with
# SO_REUSEADDR but never listens: the server (which also sets SO_REUSEADDR) can still bind the
# port, while the kernel gives it to no other test's bind(0) or outgoing connection. A port only
# probed and let go could be taken before the server gets to it.
_reserved = []


def free_port():
    """A TCP port that nobody listens on, reserved for this test process."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 0))
    _reserved.append(s)
    return s.getsockname()[1]


def free_ports(count):
    """count different free ports."""
    return [free_port() for _ in range(count)]


def read_logs(folder):
    """The text of every log file in the folder, oldest name first (the name gets the day)."""
    text = ""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            text += f.read().decode(errors="replace")
    return text


def wait_for(predicate, timeout=90, what="the condition", step=0.2):
    """predicate() until it gives something true, which is returned; fails after the time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(step)
    raise AssertionError("%s did not come true within %s s" % (what, timeout))


def wait_for_log(folder, text, timeout=30):
    """True once text stands in the folder's logs, False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in read_logs(folder):
            return True
        time.sleep(0.05)
    return False


def http_request(port, method, path, fields=None, headers=None, timeout=60):
    """One request to the server's HTTP port with http.client: (status, headers, body text).
    Fields go urlencoded in the body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    body = None
    headers = dict(headers or {})
    if fields is not None:
        body = urllib.parse.urlencode(fields)
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    try:
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        return reply.status, reply.headers, reply.read().decode(errors="replace")
    finally:
        connection.close()


def listening_ports():
    """The TCP ports some socket listens on, from the kernel's tables (looking connects nowhere)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)
                for line in f:
                    fields = line.split()
                    if len(fields) > 3 and fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def sanitizer_report(text):
    """The first line of a sanitizer report in text, or None."""
    for line in text.splitlines():
        if any(marker in line for marker in SANITIZER_MARKERS):
            return line
    return None


class VorlixServer:
    def __init__(self, root=None):
        self.owns_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="vorlix-e2e-")
        self.registry = os.path.join(self.root, "registry")
        self.run = os.path.join(self.root, "run")
        # The folder that holds the database (the database itself is data/database/).
        self.data = os.path.join(self.root, "data")
        self.ports = {}
        self.process = None
        self.stdout = ""
        self.stderr = ""
        self._output = None

    @property
    def database(self):
        return os.path.join(self.data, "database")

    def env(self, **overrides):
        env = dict(os.environ)
        env.update({
            "VORLIX_REGISTRY": self.registry,
            "VORLIX_RUN": self.run,
            "VORLIX_DATABASE": self.data,
            "QT_QPA_PLATFORM": env.get("QT_QPA_PLATFORM", "offscreen"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "xdg"),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(overrides)
        return env

    # ---- the database -----------------------------------------------------------------------

    def testdb(self, *args, check=True):
        """Runs vorlix-testdb on this server's folders; returns the finished process."""
        done = subprocess.run([program("vorlix-testdb"), self.data] + list(args), env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError("vorlix-testdb %s failed with %s:\n%s"
                                 % (" ".join(args), done.returncode,
                                    done.stderr.decode(errors="replace")))
        return done

    def prepare(self, services=("smtp",), host="test.example.com", mailboxes=None,
                admin_password="admin-secret", log_password=None, extra_args=()):
        """Prepares the database: the named services (kinds of SERVICE_KINDS, or a mapping of
        kind to port) on free loopback ports, every other service off, the mailboxes (a mapping
        of name to password) and the passwords; extra_args go to vorlix-testdb as they are
        (--newsgroup, --user, --set, ...). The gateway needs the mapping form, with its spool
        folder in place of a port. Returns the ports by kind (also self.ports)."""
        if isinstance(services, dict):
            wanted = dict(services)
        else:
            services = list(services)
            if "gateway" in services:
                raise ValueError("the gateway needs its folder: services={\"gateway\": folder}")
            wanted = dict(zip(services, free_ports(len(services))))
        args = ["--host", host]
        if not wanted:
            args.append("--no-services")
        for kind, port in wanted.items():
            if kind not in SERVICE_KINDS:
                raise ValueError("unknown service kind %r" % kind)
            args += ["--service", "%s=%s" % (kind, port)]
        for name, password in (mailboxes or {}).items():
            args += ["--mailbox", "%s=%s" % (name, password)]
        if admin_password is not None:
            args += ["--admin-password", admin_password]
        if log_password is not None:
            args += ["--log-password", log_password]
        self.testdb(*(args + list(extra_args)))
        self.ports = wanted
        return wanted

    def write_database_file(self, relative, text):
        """Writes a file of the database ("scripts/x.vqs", "/" between folders) as the text's
        bytes, making its folders."""
        path = os.path.join(self.database, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode())

    def write_registry(self, root_name, keys):
        """Writes a registry file for a root ("hkey_local_machine") holding the given keys and
        nothing else (a DatabasePath written there before goes; VORLIX_DATABASE still names
        the database)."""
        os.makedirs(self.registry, mode=0o700, exist_ok=True)
        lines = ["vorlix-registry 1"]
        seen = set()
        for key in keys:
            parts = key.strip("\\").split("\\")
            for i in range(1, len(parts) + 1):
                path = "\\".join(parts[:i])
                if path.lower() not in seen:
                    seen.add(path.lower())
                    lines.append('key "%s"' % path)
        lines.append("end")
        with open(os.path.join(self.registry, root_name + ".reg"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def registry_text(self, root_name="hkey_local_machine"):
        """A root's registry file, in lower case (for looking for a key by name)."""
        with open(os.path.join(self.registry, root_name + ".reg")) as f:
            return f.read().lower()

    def pop3_login(self, user, password):
        """A poplib client logged in as user; raises poplib.error_proto when refused."""
        import poplib
        client = poplib.POP3("127.0.0.1", self.port("pop3"), timeout=30)
        try:
            client.user(user)
            client.pass_(password)
        except poplib.error_proto:
            client.quit()
            raise
        return client

    def pop3_message(self, user, password, line):
        """The first message in user's mailbox that holds the whole line, or None."""
        client = self.pop3_login(user, password)
        try:
            for number in range(1, client.stat()[0] + 1):
                lines = client.retr(number)[1]
                if line in lines:
                    return lines
            return None
        finally:
            client.quit()

    def add_registry_key(self, root_name, key, values):
        """Adds a key with its values to a root's registry file, keeping what the file holds.
        values maps a name to a text (string value) or an int (DWORD value)."""
        def quoted(text):
            out = []
            for byte in text.encode("utf-8"):
                if 0x20 <= byte <= 0x7E and byte not in (ord('"'), ord("%")):
                    out.append(chr(byte))
                else:
                    out.append("%%%02X" % byte)
            return '"' + "".join(out) + '"'

        os.makedirs(self.registry, mode=0o700, exist_ok=True)
        path = os.path.join(self.registry, root_name + ".reg")
        lines = ["vorlix-registry 1"]
        if os.path.exists(path):
            with open(path) as f:
                lines = [line for line in f.read().splitlines() if line and line != "end"]
        known = {line[4:].lower() for line in lines if line.startswith("key ")}
        parts = key.strip("\\").split("\\")
        for i in range(1, len(parts) + 1):
            line = quoted("\\".join(parts[:i]))
            if line.lower() not in known:
                known.add(line.lower())
                lines.append("key " + line)
        for name, value in values.items():
            if isinstance(value, int):
                lines.append("dword %s %08x" % (quoted(name), value & 0xFFFFFFFF))
            else:
                lines.append("sz %s %s" % (quoted(name), quoted(value)))
        lines.append("end")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, 0o600)

    # ---- running ----------------------------------------------------------------------------

    def start(self, **env_overrides):
        self._close_output()
        out = open(os.path.join(self.root, "vorlix.out"), "wb")
        err = open(os.path.join(self.root, "vorlix.err"), "wb")
        self._output = (out, err)
        self.process = subprocess.Popen(
            [program()], env=self.env(**env_overrides), stdin=subprocess.DEVNULL,
            stdout=out, stderr=err, cwd=self.root)
        return self

    def run_once(self, timeout=60, **env_overrides):
        """Runs a copy of the server to its end; returns (exit code, stdout, stderr)."""
        done = subprocess.run([program()], env=self.env(**env_overrides),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              cwd=self.root)
        return done.returncode, done.stdout.decode(errors="replace"), \
            done.stderr.decode(errors="replace")

    def socket_path(self, event):
        return os.path.join(self.run, EVENT_SOCKETS[event])

    def _check_alive(self):
        if self.process.poll() is not None:
            self.collect()
            raise AssertionError("vorlix ended early with %s:\n%s"
                                 % (self.process.returncode, self.stderr))

    def wait_ready(self, timeout=60):
        """Waits until the three named events exist and every prepared service listens; fails
        when the server ended first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._check_alive()
            if all(os.path.exists(self.socket_path(e)) for e in EVENT_SOCKETS):
                break
            time.sleep(0.05)
        else:
            raise AssertionError("vorlix did not create its named events in time")
        self.wait_listening(timeout=max(1.0, deadline - time.monotonic()))
        return self

    def wait_listening(self, kinds=None, timeout=60):
        """Waits until the services of the kinds (default: every prepared one) listen."""
        ports = [self.ports[k] for k in (kinds if kinds is not None else self.ports)
                 if isinstance(self.ports[k], int)]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._check_alive()
            if set(ports) <= listening_ports():
                return
            time.sleep(0.05)
        raise AssertionError("vorlix's services on %s did not listen in time" % ports)

    def port(self, kind):
        return self.ports[kind]

    def connect(self, kind, timeout=10):
        """A client socket connected to the service of the kind (the caller closes it)."""
        return socket.create_connection(("127.0.0.1", self.ports[kind]), timeout=timeout)

    def signal_event(self, event):
        """Signals a named event as a launcher does: one datagram to its socket."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(b"1", self.socket_path(event))

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait(self, timeout=60):
        """Waits for the end; returns the exit code."""
        try:
            self.process.wait(timeout=timeout)
        finally:
            self.collect()
        return self.process.returncode

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if self.running():
            self.process.send_signal(sig)
        return self.wait(timeout)

    def stop_in_order(self, sig=signal.SIGTERM, timeout=60):
        """Stops the server and fails unless it ended with 0 and without a sanitizer report."""
        code = self.stop(sig, timeout)
        if code != 0:
            raise AssertionError("vorlix ended with %s:\n%s" % (code, self.stderr))
        report = sanitizer_report(self.stderr)
        if report is not None:
            raise AssertionError("sanitizer report: %s\n%s" % (report, self.stderr))
        return code

    def _close_output(self):
        if self._output is not None:
            for f in self._output:
                f.close()
            self._output = None

    def collect(self):
        if self.process is not None and self.process.poll() is not None and \
                self._output is not None:
            self._close_output()
            with open(os.path.join(self.root, "vorlix.out"), "rb") as f:
                self.stdout = f.read().decode(errors="replace")
            with open(os.path.join(self.root, "vorlix.err"), "rb") as f:
                self.stderr = f.read().decode(errors="replace")

    def close(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.collect()
        self._close_output()
        if self.owns_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
