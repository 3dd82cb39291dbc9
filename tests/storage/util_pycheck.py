"""Checks INI files and Internet dates written by the shared utilities with Python's own
readers: configparser must read the same values (of the plain INI file and of the
configuration objects' INI forms), email.utils must read the same instants.
Usage: util_pycheck.py <path of the util_pycheck program>"""
import configparser
import datetime
import email.utils
import os
import struct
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


def read_ini(path):
    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=(),
                                          interpolation=None)
    parser.optionxform = str
    with open(path, encoding="latin-1") as f:
        parser.read_file(f)
    return {s: dict(parser.items(s)) for s in parser.sections()}


def check_records(helper, folder):
    path = os.path.join(folder, "records.ini")
    subprocess.run([helper, "records", path], check=True)
    got = read_ini(path)

    host = got["NewsHost0"]
    password = host.pop("Password")
    assert password.startswith("~") and len(password) == 1 + len("s3cret") + 3, password
    assert "s3cret" not in password
    want = {"Name": "news.example.org", "Username": "reader", "Active": "1", "MaxThreads": "4",
            "AuthType": "0", "GroupList": "1", "Frequency": "180", "LAN": "0", "Attempts": "10",
            "Error": "2", "LastAttempt": "05/03/2001 14:03:09", "CollectionMethod": "2"}
    # A date of 0 (never) is outside the displayed range: its key is left out.
    assert host == want, (host, want)

    local = got["Newsgroup0"]
    for key, value in {"Name": "office.chat", "OverrideDefaults": "1", "NGLocalGroup": "1",
                       "NGEnablePosting": "1", "NGEnableNewsToMailGW": "0",
                       "NGMailGateways": "2", "NGMailGateways0": "a@example.org",
                       "NGMailGateways1": "b@example.org Subject=x;y",
                       "Filter": "(Any) From = *%s*", "LastNumber": "1"}.items():
        assert local.get(key) == value, (key, local.get(key), value)
    for key in ("LastCollection", "LastNewsExpiry", "Created", "Options"):
        assert key not in local, key
    plain = got["Newsgroup1"]
    assert plain["OverrideDefaults"] == "0" and plain["NewsHost"] == "news.example.org", plain
    assert plain["NGMailGateways"] == "0" and "Filter" not in plain, plain

    account = got["POP3Account0"]
    for key, value in {"Active": "1", "Account": "joe@pop.example.net", "RouteOption": "2",
                       "Recipients": "2", "Recipients0": "a@office.test",
                       "Recipients1": "b@office.test", "RcptFields": "3", "RcptFields0": "To",
                       "RcptFields1": "CC", "RcptFields2": "X-ApparentlyTo",
                       "FilterSize": "2097152", "Frequency": "60"}.items():
        assert account.get(key) == value, (key, account.get(key), value)
    for key in ("KeepLocal", "AutoDelete", "AutoDeleteDays"):
        assert key not in account, key

    assert got["Finger0"] == {"Account": "who@example.org", "Automatic": "1",
                              "RecordChanges": "1", "AutoDisplay": "1"}, got["Finger0"]

    words = [0] * 24
    for bit, hour in ((0, 0), (27, 23), (9, 7)):
        words[hour] |= 1 << bit
    assert got["Network"] == {"NetworkSync": struct.pack("<24I", *words).hex().upper()}, \
        got["Network"]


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
        check_records(helper, folder)
    check_dates(helper)
    print("ok (TZ=%s)" % os.environ.get("TZ", ""))


if __name__ == "__main__":
    main()
