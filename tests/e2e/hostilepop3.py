"""A POP3 provider on loopback that the tests make behave as a hostile or broken one would: it
announces sizes that are not true, lists unique ids that differ only in letter case or repeat,
lists a million messages, sends one endless line, or trickles a reply a line at a time without
end. It serves one account and records every command and what QUIT deleted.

    provider = Provider([Message("u1", b"Subject: x\\r\\n\\r\\nbody\\r\\n")])
    provider.port, provider.commands, provider.deleted, provider.close()

A Message's data is its true lines joined by CR LF; the provider adds the dot stuffing. Its
retr is "normal", "trickle" (a line every trickle_seconds, never the end) or "endless" (bytes
without a line end, never the end); size overrides the size LIST announces."""

import socket
import socketserver
import threading
import time

USER = "provider"
PASSWORD = "provider-Pw"


class Message:
    def __init__(self, uid, data, size=None, retr="normal"):
        self.uid = uid
        self.data = data
        self.size = len(data) if size is None else size
        self.retr = retr


def stuffed(data):
    """The data as a dot-terminated reply's lines (without the final ".")."""
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n" for line in lines)


class Provider:
    def __init__(self, messages, listing=None, trickle_seconds=1.0):
        """listing, when given, yields the UIDL lines (without CR LF) in place of the
        messages' own; numbers past the messages answer TOP and RETR with -ERR."""
        self.messages = list(messages)
        self.listing = listing
        self.trickle_seconds = trickle_seconds
        self.commands = []
        self.deleted = []
        self.sessions = 0
        self.closed = threading.Event()
        self.lock = threading.Lock()
        provider = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                provider.serve(self.request, self.rfile)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.closed.set()
        self.server.shutdown()
        self.server.server_close()

    def saw(self, prefix):
        with self.lock:
            return [c for c in self.commands if c.upper().startswith(prefix.upper())]

    def serve(self, sock, rfile):
        with self.lock:
            self.sessions += 1
        marked = set()

        def send(data):
            sock.sendall(data)

        try:
            send(b"+OK hostile provider ready\r\n")
            while not self.closed.is_set():
                raw = rfile.readline(4096)
                if not raw:
                    return
                line = raw.rstrip(b"\r\n").decode("latin-1")
                with self.lock:
                    self.commands.append(line)
                words = line.split()
                verb = words[0].upper() if words else ""
                arg = words[1] if len(words) > 1 else ""
                message = None
                if arg.isdigit() and 1 <= int(arg) <= len(self.messages):
                    message = self.messages[int(arg) - 1]
                if verb == "USER":
                    send(b"+OK\r\n" if arg == USER else b"-ERR who\r\n")
                elif verb == "PASS":
                    send(b"+OK\r\n" if arg == PASSWORD else b"-ERR no\r\n")
                elif verb == "UIDL" and not arg:
                    send(b"+OK\r\n")
                    if self.listing is not None:
                        block = []
                        for entry in self.listing():
                            block.append(entry.encode() + b"\r\n")
                            if len(block) >= 4096:
                                send(b"".join(block))
                                block = []
                        send(b"".join(block))
                    else:
                        send(b"".join(b"%d %s\r\n" % (n, m.uid.encode())
                                      for n, m in enumerate(self.messages, 1)))
                    send(b".\r\n")
                elif verb == "LIST" and not arg:
                    send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (n, m.size)
                                               for n, m in enumerate(self.messages, 1)) + b".\r\n")
                elif verb == "LIST" and message:
                    send(b"+OK %s %d\r\n" % (arg.encode(), message.size))
                elif verb == "TOP" and message:
                    head, _, body = message.data.partition(b"\r\n\r\n")
                    send(b"+OK\r\n" + stuffed(head + b"\r\n\r\n" +
                                              b"\r\n".join(body.split(b"\r\n")[:10])) + b".\r\n")
                elif verb == "RETR" and message:
                    send(b"+OK\r\n")
                    if message.retr == "trickle":
                        number = 0
                        while not self.closed.is_set():
                            send(b"Line %d of a reply that never ends\r\n" % number)
                            number += 1
                            time.sleep(self.trickle_seconds)
                    elif message.retr == "endless":
                        chunk = b"x" * 65536
                        while not self.closed.is_set():
                            send(chunk)
                    else:
                        send(stuffed(message.data) + b".\r\n")
                elif verb == "DELE" and message:
                    marked.add(int(arg))
                    send(b"+OK\r\n")
                elif verb == "NOOP":
                    send(b"+OK\r\n")
                elif verb == "QUIT":
                    with self.lock:
                        self.deleted += [self.messages[n - 1].uid for n in sorted(marked)]
                    send(b"+OK bye\r\n")
                    return
                else:
                    send(b"-ERR\r\n")
        except (OSError, socket.error):
            return
