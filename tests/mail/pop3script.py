#!/usr/bin/env python3
"""A scripted POP3 server on loopback for the collector's tests: it offers what the other
peers do not ("*ENV", a refused TOP, a connection cut in the middle of RETR, a pause on a
command until the test says go) and tells the test every command it gets.

    pop3script.py SCENARIO.json

It listens on 127.0.0.1 on a free port, prints "PORT <n>", and serves one connection at a
time until it is ended. It prints "SESSION" when a client connects, "C <line>" for every
command line as it arrives (before answering it), "DELETED <uid>" for each message deleted at
QUIT, "HOLD <command>" when it waits for a line on its standard input before answering, and
"CLOSED" when a session ends.

The scenario (JSON):
    user, password       the account
    messages             a list of {"uid": text, "lines": [the message's true lines],
                         "env": [the "*ENV" reply's lines] (optional)}
    uidl, env, top       whether UIDL, "*ENV" and TOP are served (default true, false, true)
    refuse_top           {uid: sessions}: TOP of the message is refused in that many sessions
    cut_retr             {"uid": uid, "after": bytes, "times": n}: RETR of the message sends
                         the "+OK" line and that many bytes of the message, then closes, in the
                         first n sessions that ask
    hold                 [command prefixes]: before answering a command that begins with one
                         (say "RETR 2"), print HOLD and wait for a line on standard input
Lines go out with CR LF, and a line beginning with "." goes out with one more "." in front.
"""

import json
import socket
import sys


def wire_lines(lines):
    out = []
    for line in lines:
        out.append(("." + line) if line.startswith(".") else line)
    return out


def octets(lines):
    return sum(len(line.encode("utf-8", "surrogateescape")) + 2 for line in lines)


class Session:
    def __init__(self, conn, scenario, state):
        self.conn = conn
        self.file = conn.makefile("rb")
        self.scenario = scenario
        self.state = state
        # The messages of this session, fixed at its start.
        self.messages = list(state["messages"])
        self.marked = set()

    def send(self, text):
        self.conn.sendall(text.encode("utf-8", "surrogateescape") + b"\r\n")

    def send_block(self, lines):
        data = b"".join(line.encode("utf-8", "surrogateescape") + b"\r\n"
                        for line in wire_lines(lines))
        self.conn.sendall(data + b".\r\n")

    def message(self, argument):
        try:
            number = int(argument.split()[0])
        except (ValueError, IndexError):
            return None, None
        if number < 1 or number > len(self.messages) or number in self.marked:
            return None, None
        return number, self.messages[number - 1]

    def hold(self, line):
        for prefix in self.scenario.get("hold", []):
            if line.upper().startswith(prefix.upper()):
                print("HOLD " + line, flush=True)
                sys.stdin.readline()
                return

    def run(self):
        self.send("+OK scripted POP3 server ready")
        authorised = False
        user = None
        while True:
            raw = self.file.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "surrogateescape").rstrip("\r\n")
            print("C " + line, flush=True)
            self.hold(line)
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            if verb == "QUIT":
                for number in sorted(self.marked):
                    message = self.messages[number - 1]
                    self.state["messages"].remove(message)
                    print("DELETED " + message["uid"], flush=True)
                self.send("+OK bye")
                return
            if not authorised:
                if verb == "USER":
                    user = argument
                    self.send("+OK")
                elif verb == "PASS" and user == self.scenario["user"] and \
                        argument == self.scenario["password"]:
                    authorised = True
                    self.send("+OK logged in")
                else:
                    self.send("-ERR authentication failed")
                continue
            if not self.command(verb, argument):
                return

    def command(self, verb, argument):
        """Serves one command; False when the session ends."""
        if verb == "LIST" and not argument:
            self.send("+OK")
            self.send_block(["%d %d" % (i + 1, octets(m["lines"]))
                             for i, m in enumerate(self.messages) if i + 1 not in self.marked])
        elif verb == "UIDL" and not argument and self.scenario.get("uidl", True):
            self.send("+OK")
            self.send_block(["%d %s" % (i + 1, m["uid"])
                             for i, m in enumerate(self.messages) if i + 1 not in self.marked])
        elif verb == "LIST":
            number, message = self.message(argument)
            if message is None:
                self.send("-ERR no such message")
            else:
                self.send("+OK %d %d" % (number, octets(message["lines"])))
        elif verb == "*ENV" and self.scenario.get("env", False):
            number, message = self.message(argument)
            if message is None:
                self.send("-ERR no such message")
            else:
                self.send("+OK envelope follows")
                self.send_block(message.get("env", []))
        elif verb == "TOP" and self.scenario.get("top", True):
            number, message = self.message(argument)
            refused = self.state["refuse_top"]
            if message is None or refused.get(message["uid"], 0) > 0:
                if message is not None:
                    refused[message["uid"]] -= 1
                self.send("-ERR no TOP for you")
            else:
                lines = message["lines"]
                count = int(argument.split()[1]) if len(argument.split()) > 1 else 0
                head = lines.index("") if "" in lines else len(lines)
                self.send("+OK")
                self.send_block(lines[:head + 1 + count])
        elif verb == "RETR":
            number, message = self.message(argument)
            if message is None:
                self.send("-ERR no such message")
                return True
            cut = self.state["cut_retr"]
            self.send("+OK %d octets" % octets(message["lines"]))
            if cut and cut["uid"] == message["uid"] and cut["times"] > 0:
                cut["times"] -= 1
                data = b"".join(line.encode("utf-8", "surrogateescape") + b"\r\n"
                                for line in wire_lines(message["lines"]))
                self.conn.sendall(data[:cut["after"]])
                return False
            self.send_block(message["lines"])
        elif verb == "DELE":
            number, message = self.message(argument)
            if message is None:
                self.send("-ERR no such message")
            else:
                self.marked.add(number)
                self.send("+OK marked")
        elif verb == "NOOP":
            self.send("+OK")
        else:
            self.send("-ERR unknown command")
        return True


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    state = {
        "messages": list(scenario["messages"]),
        "refuse_top": dict(scenario.get("refuse_top", {})),
        "cut_retr": dict(scenario["cut_retr"]) if scenario.get("cut_retr") else None,
    }
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        print("SESSION", flush=True)
        try:
            Session(conn, scenario, state).run()
        except OSError:
            pass
        finally:
            conn.close()
            print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
