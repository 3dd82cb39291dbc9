"""Checks the HTTP dates and the web administrator's fragments with Python's own parsers:
email.utils must read the same moments the server writes (and the server the ones Python
writes), and html.parser must read every hostile value back from the controls, links, forms
and the directory listing, with no extra element or attribute; struct must read a web cache
file's header at its offsets, with local day counts as its dates.
Usage: web_pycheck.py <path of the web_pycheck program>"""
import datetime
import email.utils
import html.parser
import re
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

HOSTILE = [
    "\"<>&'",
    "a b  c",
    "smith&co",
    "x\" onmouseover=\"alert(1)",
    "</TEXTAREA><script>alert(1)</script>",
    "&quot;&#39;&#x27;&amp;&apos;",
    "100% + 1 = 2?",
    "\\'; alert(1); //",
    "tab\there",
    "cs=1&auth=2",
    "$menu",
]

STATUS = re.compile(r"^status='[^'\"\\]*'; return true;$")


class Parsed(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags = []  # (tag, [(name, value), ...])
        self.data = []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))

    def handle_startendtag(self, tag, attrs):
        self.tags.append((tag, attrs))

    def handle_data(self, data):
        self.data.append(data)

    def text(self):
        return "".join(self.data)


def run(helper, args, lines):
    result = subprocess.run([helper] + args, input="".join(l + "\n" for l in lines),
                            check=True, capture_output=True, text=True)
    return result.stdout.splitlines()


def xname(text):
    if re.fullmatch(r"[0-9A-Za-z.]*", text):
        return text
    return "X." + "".join(c if c.isascii() and c.isalnum() else ".%02X" % ord(c) for c in text)


def browser_url(url):
    """What a browser reads from an HREF the toolkit writes: "&amp;" stands for "&"."""
    return url.replace("&amp;", "&")


def check(condition, what, value, fragment):
    if not condition:
        sys.exit("%s failed for %r:\n%s" % (what, value, fragment))


def check_admin_url(url, path, query, value, fragment):
    parts = urllib.parse.urlsplit(url)
    check(parts.scheme == "" and parts.netloc == "" and parts.path == path, "path", value,
          fragment)
    fields = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
    check(set(fields) == set(query) | {"cs", "cx"}, "query names", value, fragment)
    for name, expected in query.items():
        check(fields[name] == [expected], "query value " + name, value, fragment)
    check(re.fullmatch(r"[0-9A-F]{8}", fields["cs"][0]), "cs", value, fragment)


def check_fragment(kind, v, fragment):
    parsed = Parsed(fragment)
    tags, text = parsed.tags, parsed.text()
    path = "sys/mailslots/" + v + "/description"
    name = xname(path)

    def attrs_are(expected, index=0):
        check(tags[index][1] == expected, "attributes %r" % (expected,), v, fragment)

    if kind in ("textfield", "textfieldwithvalue", "hidden", "radio", "submit", "image"):
        check([t for t, _ in tags] == [{"image": "img"}.get(kind, "input")], "tags", v,
              fragment)
        attrs_are({
            "textfield": [("type", "text"), ("name", name), ("size", "40"), ("maxlength", "256"),
                          ("value", v)],
            "textfieldwithvalue": [("type", "text"), ("name", name), ("value", "typed " + v),
                                   ("size", "30"), ("maxlength", "256"), ("value", v)],
            "hidden": [("type", "hidden"), ("name", name), ("value", v)],
            "radio": [("type", "radio"), ("name", name), ("value", v), ("checked", None)],
            "submit": [("type", "submit"), ("name", "com"), ("value", v)],
            "image": [("border", "0"), ("hspace", "0"), ("src", v)],
        }[kind])
    elif kind == "checkbox":
        check([t for t, _ in tags] == ["input", "input"], "tags", v, fragment)
        attrs_are([("type", "hidden"), ("name", name), ("value", "0")], 0)
        attrs_are([("type", "checkbox"), ("name", name), ("value", "1")], 1)
    elif kind == "select":
        check([t for t, _ in tags] == ["select", "option", "option"], "tags", v, fragment)
        attrs_are([("type", "select"), ("name", "X.sys.2Fx"), ("size", "1")], 0)
        attrs_are([("value", v), ("selected", None)], 1)
        attrs_are([("value", "2")], 2)
        check(text == "\r\n" + v + "\r\nsecond\r\n", "captions", v, fragment)
    elif kind == "textarea":
        check([t for t, _ in tags] == ["textarea"], "tags", v, fragment)
        attrs_are([("name", name), ("cols", "72"), ("rows", "25")])
        check(text == v + "\r\n", "content", v, fragment)
    elif kind == "link":
        check([t for t, _ in tags] == ["a"], "tags", v, fragment)
        attrs = tags[0][1]
        check([n for n, _ in attrs] == ["href", "onmouseover", "onmouseout"], "attribute names",
              v, fragment)
        check_admin_url(attrs[0][1], "/$/configmailbox", {"slot": v, "auth": "K1"}, v, fragment)
        check(STATUS.match(attrs[1][1]), "status script", v, fragment)
        check(attrs[2][1] == "status=''; return true;", "status reset", v, fragment)
        check(text == v, "text", v, fragment)
    elif kind in ("outsidelink", "mailto"):
        url = ("http://example.com/?q=" + v) if kind == "outsidelink" else \
            ("mailto:" + v + "@example.com")
        check([t for t, _ in tags] == ["a"], "tags", v, fragment)
        attrs = tags[0][1]
        check(attrs[0] == ("href", browser_url(url)), "href", v, fragment)
        hinted = "$" in url or kind == "mailto"
        check([n for n, _ in attrs] == ["href"] + (["onmouseover", "onmouseout"] if hinted else []),
              "attribute names", v, fragment)
        if hinted:
            check(STATUS.match(attrs[1][1]), "status script", v, fragment)
        check("K1" not in attrs[0][1] or "K1" in url, "no session key", v, fragment)
    elif kind == "form":
        check([t for t, _ in tags] == ["form"], "tags", v, fragment)
        attrs = tags[0][1]
        check([n for n, _ in attrs] == ["method", "action", "target"], "attribute names", v,
              fragment)
        check(attrs[0][1] == "POST" and attrs[2][1] == v, "method and target", v, fragment)
        check_admin_url(attrs[1][1], "/$/configlist", {"slot": v, "auth": "K1"}, v, fragment)
    elif kind == "titlebar":
        check([t for t, _ in tags] ==
              ["table", "tr", "td", "table", "tr", "td", "font", "em", "td", "a", "font", "p"],
              "tags", v, fragment)
        check("Vorlix! Web Administrator (" + v + ")" in text, "user name", v, fragment)
        check_admin_url(tags[9][1][1][1], "/$/menu", {"auth": "K1"}, v, fragment)
    else:
        sys.exit("unknown kind " + kind)


def check_html(helper):
    lines = run(helper, ["html"], [v.encode().hex() for v in HOSTILE])
    kinds = set()
    for line in lines:
        index, kind, fragment = line.split("\t")
        check_fragment(kind, HOSTILE[int(index)], bytes.fromhex(fragment).decode("latin-1"))
        kinds.add(kind)
    assert len(kinds) == 14 and len(lines) == 14 * len(HOSTILE), (kinds, len(lines))


def check_listing(helper):
    names = [v for v in HOSTILE if "/" not in v]
    path = "/docs <&\"'>/"
    page = run(helper, ["listing", path], [n.encode().hex() for n in names])[0]
    page = bytes.fromhex(page).decode("latin-1")
    parsed = Parsed(page)
    allowed = {"html", "head", "title", "body", "h1", "p", "table", "tr", "td", "tt", "b", "a",
               "img", "hr", "address", "font"}
    check({t for t, _ in parsed.tags} <= allowed, "elements", path, page)
    anchors = [attrs for tag, attrs in parsed.tags if tag == "a"]
    check(all(len(a) == 1 and a[0][0] == "href" for a in anchors), "anchor attributes", path,
          page)
    got = sorted(urllib.parse.unquote(a[0][1]) for a in anchors)
    expected = sorted([path + "./", path + "../"] + [path + n for n in names])
    check(got == expected, "links %r" % got, path, page)
    for n in names:
        check(n in parsed.text(), "name shown", n, page)
    check(('Directory listing of "%s"' % path) in parsed.text(), "title", path, page)


def check_dates(helper):
    for line in run(helper, ["dates"], []):
        seconds, utc_text, local_text = line.split("\t")
        seconds = int(seconds)
        for text in (utc_text, local_text):
            assert text.endswith(" GMT"), text
        assert email.utils.parsedate_to_datetime(utc_text).timestamp() == seconds, line
        # A local time is turned into UTC; in the hour the clocks repeat, a local time
        # names two moments and the later one is taken.
        wall = datetime.datetime.fromtimestamp(seconds)
        expected = max(wall.replace(fold=0).timestamp(), wall.replace(fold=1).timestamp())
        assert email.utils.parsedate_to_datetime(local_text).timestamp() == expected, line
    moments = [0, 784111777, 951868799, 1711846800, 1721044800, 1729992600, 4102444799]
    texts = [email.utils.formatdate(m, usegmt=True) for m in moments]
    texts.append("Sunday, 06-Nov-94 08:49:37 GMT")  # RFC 850
    texts.append("Sun Nov  6 08:49:37 1994")        # asctime
    got = [int(s) for s in run(helper, ["parse"], texts)]
    # 1970 lies before the dates the server shows but is read all the same.
    assert got == moments + [0, 0], (got, texts)


def local_day_count(seconds):
    """Days since 30 December 1899 of the local time of a moment."""
    offset = datetime.datetime.fromtimestamp(seconds).astimezone().utcoffset().total_seconds()
    return (seconds + offset) / 86400 + 25569


def check_cache(helper):
    url = "http://www.example.org/" + "p" * 140
    with tempfile.TemporaryDirectory() as folder:
        before = time.time()
        path = run(helper, ["cache", folder, url], [])[0]
        after = time.time()
        with open(path, "rb") as f:
            data = f.read()
    uses, accessed, cached, flags = struct.unpack_from("<iddi", data, 0)
    assert (uses, flags) == (1, 3), (uses, flags)
    for value in (accessed, cached):
        assert local_day_count(before) - 2 / 86400 <= value <= local_day_count(after) + 2 / 86400, \
            (value, local_day_count(before))
    assert data[24:132] == bytes(108)
    assert data[132:260] == url[:127].encode() + b"\0", data[132:260]
    assert data[260:] == b"HTTP/1.0 200 OK\r\n\r\nbody"


def main():
    helper = sys.argv[1]
    check_dates(helper)
    check_html(helper)
    check_listing(helper)
    check_cache(helper)


if __name__ == "__main__":
    main()
