#!/usr/bin/env python3
"""Python's configparser reads the configuration export: every section and key that this
system's own reader finds, with the same values, and nothing else; the file is private."""
import configparser
import os
import stat
import subprocess
import sys
import tempfile


def main():
    helper = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vorlix-export-") as folder:
        database = os.path.join(folder, "database")
        os.mkdir(database)
        path = os.path.join(folder, "export.ini")
        out = subprocess.run([helper, database, path], check=True, capture_output=True,
                             timeout=60).stdout.decode("utf-8")
        expected = {}
        for line in out.splitlines():
            section, key, value = line.split("\t", 2)
            expected.setdefault(section, {})[key] = value.strip()

        parser = configparser.ConfigParser(interpolation=None, delimiters=("=",), strict=True,
                                           comment_prefixes=(), empty_lines_in_values=False)
        parser.optionxform = str
        with open(path, encoding="utf-8", newline="") as f:
            parser.read_file(f)
        got = {s: dict(parser.items(s)) for s in parser.sections()}
        assert got == expected, f"configparser read\n{got}\nexpected\n{expected}"

        for section in ("Version", "Server Properties", "Inbox Properties", "Outbox Properties",
                        "RAS Properties", "Firewall", "News Properties", "Newshost0",
                        "Mailslot0", "Schedule0", "AutoSchedule", "Newsgroup0",
                        "NewsgroupDefault", "FingerClient0", "POP3Account0", "Button0",
                        "AutoScript0", "AutoScript0/Schedule0", "MailGroup0"):
            assert section in got, f"section {section} missing"
        assert got["Version"] == {"Name": "Vorlix!", "Version": "3.0"}, got["Version"]
        assert got["Server Properties"]["LocalHost"] == "office.example.org"
        assert got["Server Properties"]["AccessPassword"].startswith("~")
        assert "two words" not in open(path, encoding="utf-8").read()
        assert got["AutoScript0"]["TriggerKind"] == "1"
        mode = stat.S_IMODE(os.stat(path).st_mode)
        assert mode == 0o600, oct(mode)
    print("configparser read the export")


if __name__ == "__main__":
    main()
