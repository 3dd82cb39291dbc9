#!/usr/bin/env python3
"""Messages made by Python's email package survive a load and a save in the stored form.

Writes each message, behind its envelope lines, as a stored-form file; lets the C++ tool
(argument 1) load it whole and save it again; and wants the same bytes back, and the same
message when Python's parser reads the result.
"""
import email
import email.policy
import os
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

# Long lines stay long: no folding or re-encoding because of their length.
POLICY = email.policy.SMTP.clone(max_line_length=100000)


def plain():
    m = EmailMessage(policy=POLICY)
    m["From"] = "Joe Sender <joe@example.com>"
    m["To"] = "ann@example.org, bob@example.net"
    m["Subject"] = "Plain text"
    m.set_content("Hello,\n\nthis is plain text.\n\nJoe\n")
    return m


def dots():
    m = EmailMessage(policy=POLICY)
    m["From"] = "dots@example.com"
    m["To"] = "ann@example.org"
    m["Subject"] = "Lines beginning with dots"
    m.set_content(".\n..\n.leading\n. \nmiddle . line\n.\n", cte="7bit")
    return m


def eight_bit():
    m = EmailMessage(policy=POLICY)
    m["From"] = "=?utf-8?q?J=C3=B6rg?= <joerg@example.de>"
    m["To"] = "ann@example.org"
    m["Subject"] = "Grüße aus Köln"
    m.set_content("Grüße, ça va? Ωμέγα — 8-bit body\n", charset="utf-8", cte="8bit")
    return m


def long_lines():
    m = EmailMessage(policy=POLICY)
    m["From"] = "long@example.com"
    m["To"] = "ann@example.org"
    m["Subject"] = "Long lines " + "x" * 300
    m["X-Long-Header"] = "h" * 3000
    m.set_content("a" * 5000 + "\n" + "b" * 20000 + "\n", cte="7bit")
    return m


def multipart():
    m = MIMEMultipart("mixed", policy=POLICY)
    m["From"] = "multi@example.com"
    m["To"] = "ann@example.org"
    m["Subject"] = "Multipart with attachment"
    m.attach(MIMEText("The text part.\n.\nEnd.\n", "plain", policy=POLICY))
    m.attach(MIMEText("<p>The html part</p>\n", "html", policy=POLICY))
    att = MIMEApplication(bytes(range(256)) * 8, Name="data.bin", policy=POLICY)
    att["Content-Disposition"] = 'attachment; filename="data.bin"'
    m.attach(att)
    return m


def large():
    m = MIMEMultipart("mixed", policy=POLICY)
    m["From"] = "large@example.com"
    m["To"] = "ann@example.org"
    m["Subject"] = "Large: body kept in a file"
    m.attach(MIMEText("Text before.\n" + ".dot line\n" * 100, "plain", policy=POLICY))
    m.attach(MIMEApplication(os.urandom(300000), Name="big.bin", policy=POLICY))
    return m


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, make in [("plain", plain), ("dots", dots), ("8bit", eight_bit),
                           ("long", long_lines), ("multipart", multipart), ("large", large)]:
            message_bytes = make().as_bytes(policy=POLICY)
            if not message_bytes.endswith(b"\r\n"):
                message_bytes += b"\r\n"
            stored = b"FROM: sender@example.com\r\nRCPT: ann@example.org\r\nRCPT: bob@example.net\r\n" + message_bytes
            source = os.path.join(folder, name + ".in")
            target = os.path.join(folder, name + ".out")
            with open(source, "wb") as f:
                f.write(stored)
            result = subprocess.run([tool, source, target], capture_output=True, text=True)
            sys.stdout.write(result.stdout)
            if result.returncode != 0:
                print(f"{name}: the tool failed: {result.stderr}")
                failures += 1
                continue
            with open(target, "rb") as f:
                back = f.read()
            if back != stored:
                print(f"{name}: the saved bytes differ ({len(back)} against {len(stored)})")
                failures += 1
                continue
            envelope_end = back.index(b"RCPT: bob@example.net\r\n") + len(b"RCPT: bob@example.net\r\n")
            reparsed = email.message_from_bytes(back[envelope_end:], policy=POLICY)
            original = email.message_from_bytes(message_bytes, policy=POLICY)
            if reparsed.as_bytes() != original.as_bytes():
                print(f"{name}: Python reads another message back")
                failures += 1
                continue
            print(f"{name}: {len(stored)} bytes survive")
    if failures:
        print(f"{failures} message(s) did not survive")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
