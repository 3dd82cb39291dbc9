"""A small finger server on loopback for the finger client's tests.

It listens on a free port of 127.0.0.1 and writes "PORT <n>" on standard output; for every
connection it reads one query line and writes "QUERY <line>" (the line as received, CR LF cut),
then answers by the query's user part:

    many       2,000 lines "line 1" ... "line 2000"
    blank      one empty line
    silent     nothing
    partial    "first" and "last" without a line end
    anything   "Login: <user>" and "Plan: none"

and closes the connection. It ends when its standard input closes.
"""

import socket
import sys
import threading


def answer(user):
    if user == "many":
        return "".join("line %d\r\n" % i for i in range(1, 2001))
    if user == "blank":
        return "\r\n"
    if user == "silent":
        return ""
    if user == "partial":
        return "first\r\nlast"
    return "Login: %s\r\nPlan: none\r\n" % user


OUTPUT_LOCK = threading.Lock()


def serve(client):
    with client:
        client.settimeout(10)
        data = b""
        while b"\n" not in data:
            chunk = client.recv(1024)
            if not chunk:
                break
            data += chunk
        line = data.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
        # Several clients at once: each line goes out whole (print writes the text and its line
        # end apart, so two threads could run their lines together).
        with OUTPUT_LOCK:
            sys.stdout.write("QUERY " + line + "\n")
            sys.stdout.flush()
        client.sendall(answer(line).encode("latin-1"))


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
