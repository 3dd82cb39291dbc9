"""Checks INI files and Internet dates written by the shared utilities with Python's own
readers: configparser must read the same values, email.utils must read the same instants.
Usage: util_pycheck.py <path of the util_pycheck program>"""
import configparser
import datetime
import email.utils
import os
import subprocess
import sys
import tempfile
import time


def check_ini(helper, folder):
    path = os.path.join(folder, "export.ini")
    expected_path = os.path.join(folder, "expected.txt")
    subprocess.run([helper, "ini", path, expected_path], check=True)
    with open(path, "rb") as f:
        raw = f.read()
    assert b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b""), "lines must end in CR LF"

    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=(),
                                          interpolation=None)
    parser.optionxform = str
    with open(path, encoding="latin-1") as f:
        parser.read_file(f)

    expected = {}
    with open(expected_path, encoding="latin-1") as f:
        for line in f:
            section, key, value = line.rstrip("\n").split("\t")
            expected.setdefault(section, {})[key] = value
    expected.setdefault("Empty section", {})

    got = {s: dict(parser.items(s)) for s in parser.sections()}
    if got != expected:
        sys.exit("INI mismatch:\n got      %r\n expected %r" % (got, expected))


def check_dates(helper):
    out = subprocess.run([helper, "dates"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "now":
            seconds, text = int(fields[1]), fields[2]
            parsed = email.utils.parsedate_tz(text)
            assert parsed is not None, text
            assert abs(email.utils.mktime_tz(parsed) - seconds) <= 1, (text, seconds)
            assert abs(seconds - time.time()) < 300, (text, seconds)
            continue
        seconds, text = int(fields[0]), fields[1]
        parsed = email.utils.parsedate_tz(text)
        assert parsed is not None, text
        assert email.utils.mktime_tz(parsed) == seconds, (text, seconds)
        zone = datetime.timezone(datetime.timedelta(seconds=parsed[9]))
        local = datetime.datetime.fromtimestamp(seconds, zone)
        assert local.strftime("%a, %d %b %Y %H:%M:%S") == text[:-6], (text, local)
        # The offset is the zone's own at that instant, and UTC is written "+0000".
        os_offset = datetime.datetime.fromtimestamp(seconds).astimezone().utcoffset()
        assert parsed[9] == int(os_offset.total_seconds()), (text, os_offset)
        if parsed[9] == 0:
            assert text.endswith("+0000"), text


def main():
    helper = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        check_ini(helper, folder)
    check_dates(helper)
    print("ok (TZ=%s)" % os.environ.get("TZ", ""))


if __name__ == "__main__":
    main()
