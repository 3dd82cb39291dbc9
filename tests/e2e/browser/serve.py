"""Runs the real server for a browser test, through the end-to-end tests' VorlixServer.

The test writes one JSON object to standard input's first line:
    {"services": ["http"], "args": [...vorlix-testdb arguments...],
     "files": {"www/page.html": "text", ...}}
"files" are written below the server's own folder, and "{root}" in any argument or file text
stands for that folder. Once the services listen, one JSON line goes to standard output:
    {"root": "...", "ports": {"http": 12345}}
Then the launcher waits for standard input to end (the test closes it, or ends), stops the
server in order and exits with 0 only when the server ended with 0 and no sanitizer report.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from server import VorlixServer  # noqa: E402


def main():
    request = json.loads(sys.stdin.readline())
    with VorlixServer() as server:
        root = server.root

        def fill(text):
            return text.replace("{root}", root)

        for relative, text in request.get("files", {}).items():
            path = os.path.join(root, *relative.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(fill(text).encode())
        server.prepare(services=request.get("services", ["http"]),
                       extra_args=[fill(a) for a in request.get("args", [])])
        server.start().wait_ready()
        print(json.dumps({"root": root, "ports": server.ports}), flush=True)
        sys.stdin.read()
        server.stop_in_order()


if __name__ == "__main__":
    main()
