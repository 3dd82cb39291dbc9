"""Checks the scripting language's dates with Python's own readers: "NOW"() is an Internet date
that email.utils reads as the very instant of the clock, "FORMATTIME"() is the same text, and
the format letters write the local time as Python's strftime does in the C locale.
Usage: script_pycheck.py <path of the script_pycheck program>"""
import datetime
import email.utils
import os
import subprocess
import sys


def instants():
    """Seconds across the years, leap days and the daylight-saving changes of the zones."""
    points = [
        "1990-01-01T00:00:00", "1999-12-31T23:59:59", "2000-02-29T12:00:00",
        "2024-03-31T00:59:59", "2024-03-31T01:00:00", "2024-03-10T06:59:59",
        "2024-03-10T07:00:00", "2024-10-27T00:59:59", "2024-10-27T01:00:00",
        "2024-11-03T05:59:59", "2024-11-03T06:00:00", "2024-07-01T23:30:00",
        "2037-12-31T23:59:59", "2050-06-15T08:09:10",
    ]
    utc = datetime.timezone.utc
    return [int(datetime.datetime.fromisoformat(p).replace(tzinfo=utc).timestamp()) for p in points]


def main():
    helper = sys.argv[1]
    seconds = instants()
    out = subprocess.run([helper] + [str(s) for s in seconds], check=True, capture_output=True,
                         text=True).stdout
    lines = out.splitlines()
    assert len(lines) == len(seconds), out
    for line in lines:
        fields = line.split("\t")
        assert len(fields) == 4, line
        instant, now, formattime, formatted = int(fields[0]), fields[1], fields[2], fields[3]
        assert now == formattime, (now, formattime)
        parsed = email.utils.parsedate_to_datetime(now)
        assert parsed.tzinfo is not None, now
        assert int(parsed.timestamp()) == instant, (now, instant)
        local = datetime.datetime.fromtimestamp(instant)
        assert parsed.utcoffset() == local.astimezone().utcoffset(), (now, local.astimezone())
        expected = local.strftime("%A %d %B %Y %H:%M:%S %a %b")
        assert formatted == expected, (formatted, expected)
    print("ok (TZ=%s, %d instants)" % (os.environ.get("TZ", ""), len(lines)))


if __name__ == "__main__":
    main()
