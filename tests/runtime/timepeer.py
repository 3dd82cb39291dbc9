"""A small Time Protocol (RFC 868, TCP) server on loopback for the time client's tests.

It listens on a free port of 127.0.0.1 and writes "PORT <n>" on standard output. Each line on
its standard input names the reply to the next connection:

    HEX [DELAY_MS]     the bytes of HEX (such as "E75B4B80", or "E75B4B" for a short reply),
                       sent after DELAY_MS milliseconds
    NOW+S [DELAY_MS]   the current time plus S seconds (S may be negative) as 4 bytes

A connection without a reply waiting gets the current time. After sending, the server closes
the connection and writes "SENT <hex>" on standard output; each reply taken in is answered
"QUEUED". It ends when its standard input
closes.
"""

import queue
import socket
import sys
import threading
import time

RFC868_OFFSET = 2208988800  # seconds from 1900 to 1970

replies = queue.Queue()
output_lock = threading.Lock()


def say(text):
    with output_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def reply_bytes(wanted):
    if wanted.upper().startswith("NOW"):
        offset = int(wanted[3:] or "0")
        return ((int(time.time()) + RFC868_OFFSET + offset) % (1 << 32)).to_bytes(4, "big")
    return bytes.fromhex(wanted)


def serve(client):
    with client:
        try:
            wanted, delay = replies.get_nowait()
        except queue.Empty:
            wanted, delay = "NOW+0", 0
        time.sleep(delay / 1000.0)
        data = reply_bytes(wanted)
        try:
            client.sendall(data)
        except OSError:
            pass
        say("SENT " + data.hex().upper())


def accept(listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=accept, args=(listener,), daemon=True).start()
    say("PORT %d" % listener.getsockname()[1])
    for line in sys.stdin:
        fields = line.split()
        if fields:
            replies.put((fields[0], int(fields[1]) if len(fields) > 1 else 0))
            say("QUEUED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
