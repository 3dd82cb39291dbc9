"""A running vorlix for end-to-end tests.

VorlixServer starts the built server (from the folder named by VORLIX_BIN) with its own
registry and run folders in a temporary directory, waits until it listens on its named
events, signals them as the launchers do, and stops it. Each server owns its directory and
removes it when closed.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

EVENT_SOCKETS = {
    "Vorlix!TrayIcon": "vorlix-trayicon.sock",
    "Vorlix!Console": "vorlix-console.sock",
    "Vorlix!ShutDown": "vorlix-shutdown.sock",
}


def program(name="vorlix"):
    folder = os.environ.get("VORLIX_BIN")
    if not folder:
        raise RuntimeError("VORLIX_BIN does not name the folder of the built programs")
    return os.path.join(folder, name)


class VorlixServer:
    def __init__(self, root=None):
        self.owns_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="vorlix-e2e-")
        self.registry = os.path.join(self.root, "registry")
        self.run = os.path.join(self.root, "run")
        self.process = None
        self.stdout = ""
        self.stderr = ""

    def env(self, **overrides):
        env = dict(os.environ)
        env.update({
            "VORLIX_REGISTRY": self.registry,
            "VORLIX_RUN": self.run,
            "QT_QPA_PLATFORM": env.get("QT_QPA_PLATFORM", "offscreen"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "xdg"),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(overrides)
        return env

    def write_registry(self, root_name, keys):
        """Writes a registry file for a root ("hkey_local_machine") holding the given keys."""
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

    def start(self, **env_overrides):
        self.process = subprocess.Popen(
            [program()], env=self.env(**env_overrides), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.root)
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

    def wait_ready(self, timeout=60):
        """Waits until the three named events exist; fails when the server ended first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.collect()
                raise AssertionError("vorlix ended early with %s:\n%s"
                                     % (self.process.returncode, self.stderr))
            if all(os.path.exists(self.socket_path(e)) for e in EVENT_SOCKETS):
                return
            time.sleep(0.05)
        raise AssertionError("vorlix did not create its named events in time")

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

    def collect(self):
        if self.process is not None and self.process.poll() is not None and \
                self.process.stdout is not None:
            self.stdout = self.process.stdout.read().decode(errors="replace")
            self.stderr = self.process.stderr.read().decode(errors="replace")
            self.process.stdout.close()
            self.process.stderr.close()
            self.process.stdout = None

    def close(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.collect()
        if self.owns_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
