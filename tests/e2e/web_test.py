"""The local web server of the real server on loopback, asked by curl, http.client and raw
sockets: folders (301, index pages, listings), files byte for byte with 304 for an unchanged
one, home folders and aliases, script pages echoing their fields (and refused in the home
folders of users without the right, whichever URL reaches them), uploads with their rights,
lengths and failures, and a table of traversal attempts that must all end in 404 without
reading anything outside their folder."""

import email.utils
import http.client
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server import VorlixServer  # noqa: E402

HOST = "test.example.com"
SECRET = "top secret text outside every web folder"
ECHO_PAGE = "a=[{a}]\r\nb=[{b}]\r\nc=[{c}]\r\n"


def curl(*args):
    """Runs curl; returns (status line, headers text, body bytes)."""
    done = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30", "--include",
                           "--noproxy", "*"] + list(args), capture_output=True, timeout=60)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    # Where curl followed a redirect, the last head counts.
    while body.startswith(b"HTTP/") and b"\r\n\r\n" in body:
        head, _, body = body.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    return lines[0], "\r\n".join(lines[1:]), body


def header(head, name):
    for line in head.split("\r\n"):
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def raw_request(port, data, shut=True, source="127.0.0.1"):
    """Sends the bytes, half-closes, and returns everything the server answered."""
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(source, 0)) as s:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply
            reply += chunk


class LocalWebServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VorlixServer()
        server = cls.server
        root = server.root
        cls.www = os.path.join(root, "www")
        cls.bob = os.path.join(root, "bob-home")
        cls.carol = os.path.join(root, "carol-home")
        cls.pics = os.path.join(root, "pictures")
        write(os.path.join(root, "secret.txt"), SECRET)
        write(os.path.join(cls.www, "docs", "index.html"), "<p>docs index</p>")
        write(os.path.join(cls.www, "plain", "index.htm"), "<p>htm index</p>")
        write(os.path.join(cls.www, "list", "a note.txt"), "note")
        write(os.path.join(cls.www, "list", "sub", "x.txt"), "x")
        # Bytes no line reader would keep: NUL, lone CR and LF, a 200 KB line.
        cls.binary = bytes(range(256)) * 40 + b"\r\r\n\n\0" + b"y" * 200000
        write(os.path.join(cls.www, "data.bin"), cls.binary)
        write(os.path.join(cls.www, "page.html"), "<p>root page</p>")
        write(os.path.join(cls.www, "echo.vqs"), ECHO_PAGE)
        write(os.path.join(cls.www, "broken.tpl"), "before {1.0E308 * 10} after\r\n")
        # erin's home folder is relative: it lies below the document root.
        write(os.path.join(cls.www, "erin-web", "e.vqs"), ECHO_PAGE)
        write(os.path.join(cls.bob, "page.html"), "<p>bob's page</p>")
        write(os.path.join(cls.bob, "b.vqs"), ECHO_PAGE)
        write(os.path.join(cls.carol, "c.vqs"),
              'a=[{a}]\r\n{h := CREATEFILE("made.txt"), WRITE(h, "made by " ++ a), '
              'CLOSEFILE(h)}\r\n')
        write(os.path.join(cls.pics, "logo.txt"), "an alias's file")
        server.prepare(services=["http"], host=HOST, extra_args=[
            "--http", "WWWServer=1",
            "--http", "ProxyService=0",
            # Any client, so that one from another loopback address can guess passwords.
            "--http", "AccessMode=0",
            "--http", "ServerRoot=" + cls.www,
            "--http", "Aliases=pic*=" + cls.pics,
            "--user", "bob=bobpw:0x4,Homepages=" + cls.bob,
            "--user", "carol=carolpw:0x2004,Homepages=" + cls.carol,
            "--user", "erin=erinpw:0x4,Homepages=erin-web",
            "--user", "dave=davepw:0x4",
            "--user", "anonymous=:0x4",
            "--set", "LogToFile=1",
            "--set", "LogFilename=" + os.path.join(root, "logs", "web.txt"),
        ])
        os.makedirs(os.path.join(root, "logs"))
        server.start().wait_ready()
        cls.port = server.port("http")
        cls.base = "http://127.0.0.1:%d" % cls.port

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop_in_order()
        finally:
            cls.server.close()

    def log(self):
        folder = os.path.join(self.server.root, "logs")
        return "".join(read(os.path.join(folder, n)).decode(errors="replace")
                       for n in sorted(os.listdir(folder)))

    def request(self, method, path, body=None, headers=None):
        """One request with http.client: (status, reason, headers, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, reply.reason, reply.headers, reply.read()
        finally:
            connection.close()

    # ---- reading --------------------------------------------------------------------------

    def test_paths_that_leave_their_folder_are_not_found(self):
        for path in ["/../secret.txt", "/%2E%2E/secret.txt", "/%2e%2e%2fsecret.txt",
                     "/sys/../../secret.txt", "/~bob/../secret.txt", "/~bob/../../secret.txt",
                     "/\\..\\secret.txt", "/..%5Csecret.txt", "/page.html%00.txt",
                     "/pictures/../../secret.txt", "/pic/..%2F..%2Fsecret.txt", "/c:/secret.txt",
                     "/c%7C/secret.txt", "/docs/../../secret.txt"]:
            with self.subTest(path=path):
                status, _, body = curl("--path-as-is", self.base + path)
                self.assertEqual(status, "HTTP/1.0 404 Object Not Found")
                self.assertNotIn(SECRET.encode(), body)
                self.assertNotIn(self.server.root.encode(), body)

    def test_folders_redirect_then_serve_their_index_or_listing(self):
        status, head, _ = curl(self.base + "/docs")
        self.assertEqual(status, "HTTP/1.0 301 Moved Permanently")
        self.assertEqual(header(head, "Location"), "/docs/")
        status, _, body = curl("--location", self.base + "/docs")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(body, b"<p>docs index</p>")
        self.assertEqual(curl(self.base + "/plain/")[2], b"<p>htm index</p>")
        status, head, body = curl(self.base + "/list/")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(int(header(head, "Content-Length")), len(body))
        page = body.decode()
        self.assertIn('HREF="/list/a%20note.txt"', page)
        self.assertIn('HREF="/list/sub/"', page)
        self.assertIn('SRC="/sys/img/mg.gif"', page)
        self.assertIn('SRC="/sys/img/file.gif"', page)

    def test_files_arrive_byte_for_byte_and_unchanged_ones_are_not_sent_again(self):
        status, reason, headers, body = self.request("GET", "/data.bin")
        self.assertEqual((status, reason), (200, "OK"))
        self.assertEqual(body, self.binary)
        self.assertEqual(int(headers["Content-Length"]), len(self.binary))
        self.assertEqual(headers["Content-Type"], "application/octet-stream")
        date = headers["Date"]
        modified = os.path.getmtime(os.path.join(self.www, "data.bin"))
        self.assertEqual(email.utils.parsedate_to_datetime(date).timestamp(), int(modified))
        status, reason, headers, body = self.request("GET", "/data.bin",
                                                     headers={"If-Modified-Since": date})
        self.assertEqual((status, reason, body), (304, "Not Modified", b""))
        earlier = email.utils.formatdate(int(modified) - 60, usegmt=True)
        status, _, _, body = self.request("GET", "/data.bin",
                                          headers={"If-Modified-Since": earlier})
        self.assertEqual((status, len(body)), (200, len(self.binary)))
        status, head, _ = curl(self.base + "/page.html")
        self.assertEqual(header(head, "Content-Type"), "text/html")
        self.assertEqual(curl(self.base + "/nothing.html")[0], "HTTP/1.0 404 Object Not Found")

    def test_home_folders_and_aliases(self):
        self.assertEqual(curl(self.base + "/~bob/page.html")[2], b"<p>bob's page</p>")
        self.assertEqual(curl(self.base + "/~BOB/page.html")[2], b"<p>bob's page</p>")
        # dave has no home folder and an unknown name is the guest's: the document root.
        self.assertEqual(curl(self.base + "/~dave/page.html")[2], b"<p>root page</p>")
        self.assertEqual(curl(self.base + "/~nobody/page.html")[2], b"<p>root page</p>")
        self.assertEqual(curl(self.base + "/pictures/logo.txt")[2], b"an alias's file")
        self.assertEqual(curl(self.base + "/PIC/logo.txt")[2], b"an alias's file")
        status, _, body = curl(self.base + "/sys/img/mg.gif")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertTrue(body.startswith(b"GIF89a"))

    # ---- script pages -----------------------------------------------------------------------

    def test_a_script_page_echoes_its_fields_decoded_once(self):
        status, head, body = curl(self.base + "/echo.vqs?a=x%26y%3Dz&b=two+words&c=%2541")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(int(header(head, "Content-Length")), len(body))
        self.assertEqual(body, b"a=[x&y=z]\r\nb=[two words]\r\nc=[%41]\r\n")
        # A posted form, with text beyond ASCII: the same values as the query would give.
        status, reason, headers, body = self.request(
            "POST", "/echo.vqs?a=from-query",
            body="a=%C3%A9t%C3%A9+%26+%3D&b=%2541".encode(),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual((status, reason), (200, "OK"))
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(body.decode(), "a=[été & =]\r\nb=[%41]\r\nc=[]\r\n")

    def test_head_gets_the_head_of_every_page_and_no_body(self):
        for path in ["/page.html", "/data.bin", "/docs", "/docs/", "/list/", "/nothing.html",
                     "/echo.vqs?a=x", "/broken.tpl", "/sys/img/mg.gif", "/../secret.txt"]:
            with self.subTest(path=path):
                got = raw_request(self.port, b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
                get_head, _, get_body = got.partition(b"\r\n\r\n")
                reply = raw_request(self.port, b"HEAD %s HTTP/1.0\r\n\r\n" % path.encode())
                head, separator, body = reply.partition(b"\r\n\r\n")
                self.assertEqual((separator, body), (b"\r\n\r\n", b""))
                self.assertEqual(head.split(b"\r\n")[0], get_head.split(b"\r\n")[0])
                length = header(head.decode(), "Content-Length")
                if length is not None:
                    self.assertEqual(int(length), len(get_body))
        # curl's own HEAD, and what it reports.
        done = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "30", "-I", "-v",
                               "--noproxy", "*", self.base + "/data.bin"],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Content-Length: %d" % len(self.binary), done.stdout)

    def test_form_fields_are_data_whatever_backslashes_they_hold(self):
        status, head, body = curl(self.base + "/echo.vqs?a=x%5Cny&b=%5Cq%5C%5C%5C")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(body, b"a=[x\\ny]\r\nb=[\\q\\\\\\]\r\nc=[]\r\n")

    def test_a_failing_script_sends_nothing_of_its_page(self):
        status, head, body = curl(self.base + "/broken.tpl")
        self.assertEqual(status, "HTTP/1.0 500 Internal Error")
        self.assertNotIn(b"before", body)

    def test_scripts_in_home_folders_need_the_right(self):
        # bob and erin lack "Allow Scripts in Homepages"; erin's folder is also reached through
        # the document root.
        for path in ["/~bob/b.vqs", "/~erin/e.vqs", "/erin-web/e.vqs", "/~nobody/echo.vqs"]:
            with self.subTest(path=path):
                status, _, body = curl(self.base + path + "?a=1")
                self.assertEqual(status, "HTTP/1.0 500 Scripts Not Allowed")
                self.assertIn(b"Scripts are not permitted", body)
        # carol holds it: her page runs, its files kept to her folder.
        status, _, body = curl(self.base + "/~carol/c.vqs?a=hello")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertTrue(body.startswith(b"a=[hello]"))
        self.assertEqual(read(os.path.join(self.carol, "made.txt")).strip(), b"made by hello")

    # ---- uploads ----------------------------------------------------------------------------

    def put(self, path, data, user=None, source="127.0.0.1"):
        """curl's upload of the bytes: (status line, body)."""
        upload = os.path.join(self.server.root, "upload.bin")
        write(upload, data)
        args = ["--request", "PUT", "--data-binary", "@" + upload, "--header",
                "Content-Type: application/octet-stream", "--interface", source, self.base + path]
        if user:
            args = ["--user", user] + args
        status, _, body = curl(*args)
        return status, body

    def test_uploads_create_and_replace_files_with_rights(self):
        target = os.path.join(self.bob, "new.html")
        status, body = self.put("/~bob/new.html", b"first", "bob:bobpw")
        self.assertEqual(status, "HTTP/1.0 201 Created")
        self.assertEqual(body, b"/~bob/new.html")
        self.assertEqual(read(target), b"first")
        status, _ = self.put("/~bob/new.html", b"second version", "bob:bobpw")
        self.assertEqual(status, "HTTP/1.0 204 No Content")
        self.assertEqual(read(target), b"second version")
        # A folder's upload is its index page; the path comes back escaped.
        status, body = self.put("/~bob/", b"<p>index</p>", "bob:bobpw")
        self.assertEqual(status, "HTTP/1.0 201 Created")
        self.assertEqual(read(os.path.join(self.bob, "index.html")), b"<p>index</p>")
        status, body = self.put("/~bob/%3Cb%3E.html", b"x", "bob:bobpw")
        self.assertEqual((status, body), ("HTTP/1.0 201 Created", b"/~bob/&lt;b&gt;.html"))
        # Outside bob's own folder, or with a wrong password, bob is only the guest, and the
        # guest may upload any page but never a script page.
        for path, user in [("/~carol/x.vqs", "bob:bobpw"), ("/b.vqs", "bob:bobpw"),
                           ("/~bob/x.vqs", "bob:bobpw"), ("/~bob/x.vqs", None),
                           ("/page.vqs", "bob:wrong")]:
            with self.subTest(path=path, user=user):
                status, _ = self.put(path, b"{1}", user)
                self.assertEqual(status, "HTTP/1.0 401 Unauthorised")
        self.assertFalse(os.path.exists(os.path.join(self.carol, "x.vqs")))
        status, _ = self.put("/guest.html", b"from anyone")
        self.assertEqual(status, "HTTP/1.0 201 Created")
        # carol may put script pages into her own folder; the administrator anywhere.
        self.assertEqual(self.put("/~carol/new.vqs", b"{1}", "carol:carolpw")[0],
                         "HTTP/1.0 201 Created")
        self.assertEqual(self.put("/admin.vqs", b"{2}", "admin:admin-secret")[0],
                         "HTTP/1.0 201 Created")
        status, head, body = curl(self.base + "/admin.vqs")
        self.assertEqual((status, body), ("HTTP/1.0 200 OK", b"2\r\n"))

    def test_an_upload_without_length_or_cut_short_changes_nothing(self):
        target = os.path.join(self.www, "kept.html")
        write(target, "the old page")
        head = ("PUT /kept.html HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                "Authorization: Basic YWRtaW46YWRtaW4tc2VjcmV0\r\n")  # admin:admin-secret
        reply = raw_request(self.port, (head + "\r\nnew page").encode())
        self.assertTrue(reply.startswith(b"HTTP/1.0 411 Length Required\r\n"), reply)
        reply = raw_request(self.port, (head + "Content-Length: 1000\r\n\r\nonly this").encode())
        self.assertTrue(reply.startswith(b"HTTP/1.0 400 Bad Request\r\n"), reply)
        self.assertIn(b"<EM>/kept.html</EM>", reply)
        self.assertEqual(read(target), b"the old page")
        self.assertEqual(sorted(os.listdir(self.www)).count("kept.html"), 1)
        self.assertFalse([n for n in os.listdir(self.www) if n.startswith("kept.html.")],
                         os.listdir(self.www))
        reply = raw_request(self.port, (head + "Content-Length: 8\r\n\r\nnew page").encode())
        self.assertTrue(reply.startswith(b"HTTP/1.0 204 No Content\r\n"), reply)
        self.assertEqual(read(target), b"new page")

    def test_guessing_an_upload_password_is_blocked(self):
        source = "127.0.0.9"
        for i in range(10):
            self.assertEqual(self.put("/~bob/g.vqs", b"x", "bob:guess%d" % i, source)[0],
                             "HTTP/1.0 401 Unauthorised")
        # Now no password is checked from that address, not even a right one.
        self.assertEqual(self.put("/~carol/g.vqs", b"x", "carol:carolpw", source)[0],
                         "HTTP/1.0 401 Unauthorised")
        self.assertEqual(self.put("/~carol/g.vqs", b"x", "carol:carolpw")[0],
                         "HTTP/1.0 201 Created")
        deadline = time.monotonic() + 30
        while "Too many failed logins from " + source not in self.log():
            self.assertLess(time.monotonic(), deadline, self.log())
            time.sleep(0.05)
        self.assertIn('Failed upload login as "bob" from ' + source, self.log())
        self.assertNotIn("guess", self.log())


class SystemFolderTest(unittest.TestCase):
    """With the web server off, only "/sys/" reaches the local web server."""

    def test_the_system_images_are_served_with_the_web_server_off(self):
        with VorlixServer() as server:
            server.prepare(services=["http"], host=HOST, extra_args=["--http", "ProxyService=0"])
            server.start().wait_ready()
            base = "http://127.0.0.1:%d" % server.port("http")
            status, head, body = curl(base + "/sys/img/mg.gif")
            self.assertEqual(status, "HTTP/1.0 200 OK")
            self.assertEqual(header(head, "Content-Type"), "image/gif")
            self.assertTrue(body.startswith(b"GIF89a"))
            self.assertIn(b"WWW Server not enabled", curl(base + "/page.html")[2])
            server.stop_in_order()


if __name__ == "__main__":
    unittest.main()
