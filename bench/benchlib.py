"""What the benchmarks share: the release build, programs started and stopped around a port,
load tools run with their exit code checked, and rounds that alternate vorlix and its peers so
that a machine busy with other work meanwhile weighs on both alike. Nothing here is part of
./test."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from server import VorlixServer, free_port, listening_ports  # noqa: E402,F401


def build(folder, targets=("vorlix", "vorlix-testdb")):
    """A release build of the named targets in folder (configured with -DVORLIX_BENCH=ON);
    returns its bin folder."""
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DVORLIX_BENCH=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target"] + list(targets), check=True)
    return os.path.join(folder, "bin")


def use_binaries(args_bin, targets=("vorlix", "vorlix-testdb")):
    """The bin folder named by --bin, or a release build in build/bench; the e2e helpers take
    their programs from it."""
    binaries = args_bin or build(os.path.join(ROOT, "build", "bench"), targets)
    os.environ["VORLIX_BIN"] = os.path.abspath(binaries)
    return binaries


def wait_listening(port, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit("the program for port %d ended early (%s)" % (port, process.returncode))
        if port in listening_ports():
            return
        time.sleep(0.05)
    sys.exit("nothing listens on port %d" % port)


class Program:
    """A program that serves a port for the length of a with block."""

    def __init__(self, args, port, **popen):
        self.args = args
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        **popen)
        wait_listening(port, self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def run_tool(command, timeout=900, what=None):
    """Runs a load tool; ends the benchmark with its output when it fails. Returns the
    finished process (text output)."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        sys.exit("%s failed (exit %s):\n%s%s" % (what or command[0], done.returncode,
                                                 done.stdout[-2000:], done.stderr[-2000:]))
    return done


def process_figures(pid):
    """(threads, resident MB) of a running process."""
    threads, rss = 0, 0.0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024.0
    return threads, rss


class Rounds:
    """Figures of several contenders over rounds: each round runs every contender once, in
    turn, the order turned round every other round; the report gives each one's median and
    spread (lowest to highest) and the ratio of vorlix's median to each peer's."""

    def __init__(self, higher_is_better=True):
        self.figures = {}
        self.higher_is_better = higher_is_better

    def run(self, rounds, contenders):
        """contenders: list of (name, function returning a figure or a dict of figures)."""
        for number in range(rounds):
            order = contenders if number % 2 == 0 else list(reversed(contenders))
            for name, measure in order:
                figure = measure()
                if not isinstance(figure, dict):
                    figure = {"": figure}
                for key, value in figure.items():
                    self.figures.setdefault(key, {}).setdefault(name, []).append(value)
                shown = ", ".join("%s %.4g" % (k or "figure", v) for k, v in figure.items())
                print("  round %d %-8s %s" % (number + 1, name, shown), flush=True)

    def report(self, unit, key="", baseline="vorlix"):
        rows = self.figures.get(key, {})
        title = "%s (%s)" % (key, unit) if key else unit
        print("%s: median [lowest - highest] over %d round(s)" % (
            title, max((len(v) for v in rows.values()), default=0)))
        for name, values in rows.items():
            print("  %-8s %10.4g  [%.4g - %.4g]" % (name, statistics.median(values),
                                                   min(values), max(values)))
        ours = rows.get(baseline)
        ratios = {}
        if ours:
            for name, values in rows.items():
                if name == baseline:
                    continue
                mine, theirs = statistics.median(ours), statistics.median(values)
                if mine > 0 and theirs > 0:
                    ratio = mine / theirs if self.higher_is_better else theirs / mine
                    ratios[name] = ratio
                    print("  %s/%s %.2f (above 1: vorlix is faster)" % (baseline, name, ratio))
        return ratios


POSTFIX_MASTER = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
proxywrite unix - - n - 1 proxymap
showq     unix  n - n - - showq
error     unix  - - n - - error
retry     unix  - - n - - error
discard   unix  - - n - - discard
virtual   unix  - n n - - virtual
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
"""

# Postfix delivers every message for the host into one Maildir (the virtual transport: the same
# work as ours, a file written and flushed per message).
POSTFIX_MAIN = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mx.{host}
mydomain = {host}
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
virtual_mailbox_domains = {host}
virtual_mailbox_base = {root}/maildir
virtual_mailbox_maps = static:rcpt/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = 1
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_client_connection_count_limit = 0
smtpd_client_message_rate_limit = 0
{processes}maillog_file_prefixes = {root}
maillog_file = {root}/maillog
"""


def postfix(root, *command):
    # Postfix reports its errors on a terminal only; its log file has them too.
    done = subprocess.run(["postfix", "-c", os.path.join(root, "etc")] + list(command),
                          capture_output=True, text=True)
    if done.returncode != 0:
        log = os.path.join(root, "maillog")
        tail = open(log).read()[-2000:] if os.path.exists(log) else ""
        sys.exit("postfix %s failed:\n%s%s" % (" ".join(command), done.stderr, tail))


class PostfixInstance:
    """A private Postfix made for a run: its own configuration and queue in a temporary folder,
    listening on a free loopback port, delivering mail for host into Maildirs below
    root/maildir (the virtual transport: a file written and flushed per message). processes
    sets default_process_limit; None leaves Postfix's own default. Needs root and Postfix."""

    def __init__(self, host, processes=None):
        import pwd
        self.root = tempfile.mkdtemp(prefix="vorlix-bench-postfix-")
        os.chmod(self.root, 0o755)  # Postfix's own user works below it
        self.port = free_port()
        self.owner = pwd.getpwnam("postfix")
        self.running = False
        try:
            for folder in ("etc", "queue", "data", "maildir"):
                os.makedirs(os.path.join(self.root, folder))
            for folder in ("data", "maildir"):
                shutil.chown(os.path.join(self.root, folder), user="postfix",
                             group=self.owner.pw_gid)
            limit = "default_process_limit = %d\n" % processes if processes else ""
            with open(os.path.join(self.root, "etc", "main.cf"), "w") as f:
                f.write(POSTFIX_MAIN.format(root=self.root, host=host, processes=limit,
                                            uid=self.owner.pw_uid, gid=self.owner.pw_gid))
            with open(os.path.join(self.root, "etc", "master.cf"), "w") as f:
                f.write(POSTFIX_MASTER.format(port=self.port))
            self.command("check")
            self.command("start")
            self.running = True
            deadline = time.monotonic() + 30
            while self.port not in listening_ports():
                if time.monotonic() > deadline:
                    sys.exit("the Postfix instance did not listen in time")
                time.sleep(0.05)
        except BaseException:
            self.close()
            raise

    def command(self, *command):
        # Postfix reports its errors on a terminal only; its log file has them too.
        done = subprocess.run(["postfix", "-c", os.path.join(self.root, "etc")] + list(command),
                              capture_output=True, text=True)
        if done.returncode != 0:
            log = os.path.join(self.root, "maillog")
            tail = open(log).read()[-2000:] if os.path.exists(log) else ""
            sys.exit("postfix %s failed:\n%s%s" % (" ".join(command), done.stderr, tail))

    def give_to_postfix(self, folder):
        """Hands a tree made by this script to Postfix's user."""
        for path, _dirs, files in os.walk(folder):
            shutil.chown(path, user="postfix", group=self.owner.pw_gid)
            for name in files:
                shutil.chown(os.path.join(path, name), user="postfix", group=self.owner.pw_gid)

    def stop(self):
        if self.running:
            self.running = False
            self.command("stop")

    def close(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
