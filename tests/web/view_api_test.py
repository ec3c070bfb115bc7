"""The routes of `mirevolt view` through an HTTP client: what each gives, and every refusal.

    python3 view_api_test.py MIREVOLT_EXE SAMPLE_PAK
"""
import hashlib
import http.client
import io
import json
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import re
import urllib.parse

from viewserver import RUNNER, ViewServer

EXE = SAMPLE = None


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    return struct.unpack(">II", data[16:24])


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_archive(path, entries):
    """An archive of plain entries (name bytes, content bytes), stored as they are."""
    data = bytearray(struct.pack("<II", 1, len(entries)))
    records = []
    for name, content in entries:
        records.append((len(data), len(content)))
        data += content
    position = len(data)
    for offset, size in records:
        data += struct.pack("<II", offset, size)
    for name, _ in entries:
        data += struct.pack("<I", len(name) + 1) + name + b"\0"
    data += struct.pack("<I", position)
    with open(path, "wb") as f:
        f.write(data)


def matcher_cases():
    """(pattern, name, selects) from the table the C++ matcher test reads too."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "matcher_cases.txt"), "rb") as f:
        for line in f.read().split(b"\n"):
            if line and not line.startswith(b"#"):
                pattern, name, selects = line.split(b"\t")
                yield pattern, name, selects == b"1"


def run_tool(*args, cwd):
    return subprocess.run([*RUNNER, EXE, *args], cwd=cwd, capture_output=True, timeout=120)


class ViewApiTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mirevolt-view-")
        self.archive = os.path.join(self.dir, "sample.pak")
        shutil.copy(SAMPLE, self.archive)
        self.tree = os.path.join(self.dir, "tree")
        self.server = ViewServer(EXE, self.archive, self.dir, "--dir", self.tree)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(self.server.stop)
        self.before = sha256(self.archive)

    def entries(self):
        status, _, body = self.server.request("GET", "/api/entries")
        self.assertEqual(status, 200)
        c = json.loads(body)["entries"]
        # Each name as its folder part (sent once) and the rest; each path as what follows "."
        # and the name, or "\x01" and the whole path.
        names = [c["folders"][f] + n for f, n in zip(c["folder"], c["names"])]
        paths = [p[1:] if p.startswith("\x01") else "." + n + p for n, p in zip(names, c["paths"])]
        return [[names[i], paths[i], c["payload"][i], c["stored"][i],
                 c["flags"][3 * i:3 * i + 3], c["kinds"][c["kind"][i]], c["width"][i],
                 c["height"][i], c["levels"][i]] for i in range(c["count"])]

    def index_of(self, suffix):
        return next(i for i, e in enumerate(self.entries()) if e[0].endswith(suffix))

    # ---- Refusals ----

    def test_refusals_get_403_and_nothing_else(self):
        s = self.server
        s.open_session()
        routes = [("GET", "/"), ("GET", "/view.js"), ("GET", "/api/entries"),
                  ("GET", "/api/entry?i=0"), ("GET", "/api/image?i=3"), ("GET", "/api/file?i=0"),
                  ("GET", "/api/blocks?i=3&side=tree"), ("GET", "/api/search?q=a"),
                  ("GET", "/api/action"), ("GET", "/api/changed"), ("POST", "/api/extract"),
                  ("POST", "/api/upload?i=1"), ("POST", "/api/pack"), ("POST", "/api/test"),
                  ("POST", "/api/quit"), ("OPTIONS", "/api/entries"), ("GET", "/nothing")]
        for method, path in routes:
            body = b"0" if method == "POST" else None
            cases = {
                "no token": dict(cookie=False, token_header=s.token),
                "a wrong cookie": dict(headers={"Cookie": s.cookie_name + "=" + "0" * 64},
                                       cookie=False),
                "another port's cookie": dict(
                    headers={"Cookie": s.cookie.replace(s.cookie_name,
                                                        "mirevolt_%d" % (s.port + 1))},
                    cookie=False, token_header=s.token),
                "the address's token as cookie": dict(
                    headers={"Cookie": s.cookie_name + "=" + s.address_token}, cookie=False,
                    token_header=s.token),
                "another host": dict(host="evil.example:%d" % s.port, token_header=s.token),
                "another port": dict(host="127.0.0.1:%d" % (s.port + 1), token_header=s.token),
                "a rebinding name": dict(host="localhost.evil.example:%d" % s.port),
            }
            if method == "POST":
                cases["no token header"] = dict()
                cases["a wrong token header"] = dict(token_header="f" * 64)
                cases["the cookie as token header"] = dict(
                    token_header=s.cookie.split("=")[1])
            for why, kwargs in cases.items():
                with self.subTest(route=path, method=method, why=why):
                    status, headers, content = s.request(method, path, body=body, **kwargs)
                    self.assertEqual(status, 403)
                    self.assertEqual(content, b"")
                    self.assertNotIn("Set-Cookie", headers)
        # Nothing ran: no new archive, no tree, the server still serves.
        self.assertFalse(os.path.exists(self.archive + ".new"))
        self.assertFalse(os.path.exists(self.tree) and os.listdir(self.tree))
        self.assertEqual(s.request("GET", "/api/changed")[2], b"[]")

    def test_the_address_works_once_for_a_cookie_named_with_the_port(self):
        s = self.server
        address = "/?token=" + s.address_token
        self.assertEqual(s.request("GET", "/?token=" + "0" * 64, cookie=False)[0], 403)
        status, headers, _ = s.request("GET", address, cookie=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        name, value = cookie.split(";")[0].split("=")
        self.assertEqual(name, "mirevolt_%d" % s.port)
        self.assertNotEqual(value, s.address_token)  # a secret of its own
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        # Any later use of the address is refused, with or without the cookie.
        for with_cookie in (False, True):
            s.cookie = "%s=%s" % (name, value)
            status, headers, _ = s.request("GET", address, cookie=with_cookie)
            self.assertEqual(status, 403)
            self.assertNotIn("Set-Cookie", headers)
        status, headers, page = s.request("GET", "/", host="localhost:%d" % s.port)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Cache-Control"], "no-store")
        # The page holds the token for its change requests: neither the cookie's secret nor
        # the address's.
        self.assertNotIn(value.encode(), page)
        self.assertNotIn(s.address_token.encode(), page)

    @unittest.skipUnless(os.name == "posix" and not RUNNER, "a stand-in xdg-open")
    def test_the_browser_opens_a_private_file_never_the_token_on_a_command_line(self):
        self.server.stop()
        bin_dir = os.path.join(self.dir, "bin")
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(bin_dir)
        os.mkdir(runtime, 0o700)
        record = os.path.join(self.dir, "opened")
        # The stand-in browser notes its arguments and the file's mode and text.
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\n{ printf '%%s\\n' \"$@\"; stat -c %%a \"$1\"; cat \"$1\"; } > %s.part\n"
                    "mv %s.part %s\n" % (record, record, record))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                   XDG_RUNTIME_DIR=runtime)
        process = subprocess.Popen([EXE, "view", self.archive], cwd=self.dir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = process.stdout.readline().decode()
            self.assertRegex(line, r"^view: http://127\.0\.0\.1:\d+/\n$")  # no token
            deadline = time.monotonic() + 30
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(record) as f:
                argument, mode, *page = f.read().splitlines()
            self.assertTrue(argument.startswith(runtime + "/"), argument)
            self.assertNotIn("token", argument)
            self.assertEqual(mode, "600")
            address = re.search(r'url=(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+)', "\n".join(page))
            self.assertTrue(address, page)
            # The address in the file works once; then the file is gone.
            url = urllib.parse.urlsplit(address.group(1))
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
            connection.request("GET", url.path + "?" + url.query)
            self.assertEqual(connection.getresponse().status, 303)
            connection.close()
            self.assertFalse(os.path.exists(argument))
        finally:
            process.send_signal(2)
            self.assertEqual(process.wait(timeout=20), 0)
            process.stdout.close()
            process.stderr.close()

    def test_clients_that_send_headers_slowly_hold_up_no_one(self):
        s = self.server
        s.open_session()
        slow = []
        stop = threading.Event()

        def dribble(connection):
            for byte in b"GET /api/entries HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 100:
                if stop.wait(2):
                    return
                try:
                    connection.send(bytes([byte]))
                except OSError:
                    return

        threads = []
        for _ in range(10):
            connection = socket.create_connection(("127.0.0.1", s.port))
            slow.append(connection)
            threads.append(threading.Thread(target=dribble, args=(connection,)))
            threads[-1].start()
        def still_open(connection):
            connection.setblocking(False)
            try:
                return connection.recv(1, socket.MSG_PEEK) != b""
            except BlockingIOError:
                return True
            except ConnectionResetError:
                return False
            finally:
                connection.setblocking(True)

        try:
            # Requests sent in the slow clients' first two seconds are answered while every
            # one of them still hangs on (the server lets them have 5 s for their headers):
            # a server that waited for them would answer after closing them.
            started = time.monotonic()
            answered = 0
            while time.monotonic() - started < 2:
                status, _, _ = s.request("GET", "/api/entries")
                self.assertEqual(status, 200)
                self.assertTrue(all(still_open(connection) for connection in slow))
                answered += 1
                time.sleep(0.2)
            self.assertGreater(answered, 1)
            # The time to send headers is bounded: the slow ones are closed.
            for connection in slow:
                connection.settimeout(20)
                try:
                    self.assertEqual(connection.recv(100), b"")
                except ConnectionResetError:
                    pass
        finally:
            stop.set()
            for thread in threads:
                thread.join()
            for connection in slow:
                connection.close()

    def test_no_cors_and_changes_only_by_post(self):
        s = self.server
        origin = {"Origin": "http://evil.example"}
        for method, path in [("GET", "/api/entries"), ("OPTIONS", "/api/pack"),
                             ("GET", "/api/pack"), ("GET", "/api/quit"),
                             ("GET", "/api/extract?i=0"), ("GET", "/api/upload?i=1")]:
            with self.subTest(method=method, path=path):
                status, headers, _ = s.request(method, path, headers=origin)
                self.assertFalse([h for h in headers if h.lower().startswith("access-control")])
                if path != "/api/entries":
                    self.assertIn(status, (403, 404, 405))
        self.assertFalse(os.path.exists(self.archive + ".new"))
        self.assertIsNone(s.process.poll())

    def test_bad_entry_numbers_and_bodies(self):
        s = self.server
        for path in ["/api/entry?i=6", "/api/entry?i=-1", "/api/entry?i=1x", "/api/entry",
                     "/api/image?i=99", "/api/file?i=999999999999999999999",
                     "/api/image?i=1&level=0", "/api/image?i=3&level=5"]:
            with self.subTest(path=path):
                self.assertEqual(s.request("GET", path)[0], 404)
        for body in [b"", b"6", b"0,x", b"../etc/passwd"]:
            with self.subTest(body=body):
                self.assertEqual(s.post("/api/extract", body)[0], 400)
        self.assertEqual(s.post("/api/upload?i=6", b"x")[0], 404)
        self.assertEqual(s.post("/api/upload?i=1&name=../../evil", b"x",
                                headers={"Content-Type": "multipart/form-data; boundary=b"})[0],
                         415)
        # Bounded: a declared body past the u32 limit of an entry is refused before it is read.
        status, _, _ = s.post("/api/upload?i=1", None, headers={"Content-Length": str(1 << 32)})
        self.assertEqual(status, 413)
        self.assertFalse(os.path.exists(self.tree) and os.listdir(self.tree))

    # ---- What the routes give ----

    def test_entries_have_the_columns_of_l(self):
        listed = run_tool("l", self.archive, cwd=self.dir).stdout.decode().splitlines()[:-1]
        entries = self.entries()
        self.assertEqual(len(entries), len(listed))
        for entry, line in zip(entries, listed):
            payload, stored, flags, kind, size, _levels, path = line.split(None, 6)
            size_text = "%dx%d" % (entry[6], entry[7]) if entry[6] else "-"
            self.assertEqual([str(entry[2]), str(entry[3]), entry[4], entry[5], size_text, entry[1]],
                             [payload, stored, flags, kind, size, path])
        brick = entries[self.index_of("brick.texture")]
        self.assertEqual((brick[5], brick[6], brick[7], brick[8]), ("DXT1", 16, 16, 5))

    def test_previews_text_hex_image_and_damaged(self):
        s = self.server
        text = json.loads(s.request("GET", "/api/entry?i=%d" % self.index_of("settings.ini"))[2])
        self.assertEqual(text["preview"], "text")
        self.assertIn("[video]\r\nwidth=1024\r\n", text["text"])  # line ends as they are
        brick = json.loads(s.request("GET", "/api/entry?i=%d" % self.index_of("brick.texture"))[2])
        self.assertEqual(brick["preview"], "image")
        self.assertEqual(brick["levels"], [[16, 16], [8, 8], [4, 4], [2, 2], [1, 1]])
        self.assertTrue(brick["hex"].startswith("00000000  44 44 53 20"))  # "DDS "
        for level, (w, h) in enumerate(brick["levels"]):
            status, headers, png = s.request("GET", "/api/image?i=%d&level=%d"
                                             % (brick["i"], level))
            self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
            self.assertEqual(png_size(png), (w, h))

    def test_damaged_entry_gives_the_reason_of_t(self):
        self.server.stop()
        damaged = os.path.join(self.dir, "damaged.pak")
        with open(self.archive, "rb") as f:
            data = bytearray(f.read())
        notes = 8 + 8 + 10  # the first entry: compressed; cut into its deflate data
        data[notes + 10:notes + 40] = b"\xff" * 30
        with open(damaged, "wb") as f:
            f.write(data)
        t_lines = run_tool("t", damaged, cwd=self.dir)
        # Test reads the new archive: here the damaged one again. What it did with each entry
        # comes from t's result, not from its lines.
        shutil.copy(damaged, damaged + ".new")
        with ViewServer(EXE, damaged, self.dir) as s:
            info = json.loads(s.request("GET", "/api/entry?i=0")[2])
            self.assertTrue(info["damaged"])
            self.assertIn((": " + info["reason"] + "\n").encode(), t_lines.stderr)
            self.assertEqual(s.request("GET", "/api/file?i=0")[0], 409)
            self.assertEqual(s.post("/api/test")[0], 200)
            _, errors = s.wait_action()
            self.assertEqual(errors, 1)
            self.assertFalse(s.last_action["failed"])
            outcomes = s.last_action["outcomes"]
            self.assertEqual(outcomes, "e" + "t" * (len(outcomes) - 1))
            self.assertEqual(s.last_action["entryErrors"], [[0, "damaged entry"]])

    def test_polls_are_held_until_the_action_has_news(self):
        # While a Test of 50,000 entries runs, a poll past its last line is held until the run
        # ends, or for the poll's bound (3 s) at most.
        self.server.stop()
        archive = os.path.join(self.dir, "many.pak")
        write_archive(archive, [(b"\\data\\f%05d.txt" % i, b"line\r\n") for i in range(50000)])
        shutil.copy(archive, archive + ".new")
        with ViewServer(EXE, archive, self.dir) as s:
            s.open_session()
            self.assertEqual(s.post("/api/test")[0], 200)
            asked = time.monotonic()
            state = json.loads(s.request("GET", "/api/action?from=1000000000")[2])
            took = time.monotonic() - asked
            self.assertTrue(state["held"])
            self.assertTrue(not state["running"] or took > 2.5, (state, took))
            self.assertEqual(s.wait_action()[1], 0)
            self.assertEqual(s.last_action["outcomes"], "t" * 50000)

    def test_held_polls_leave_threads_for_other_requests(self):
        # An upload keeps the action busy for as long as its body takes to come. Ten tabs poll
        # meanwhile: two are held, the rest answered at once, saying so; and a request of the
        # page is answered while the two are still held (held polls that took every thread
        # would let it through only once their bound ran out).
        s = self.server
        s.open_session()
        upload = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
        body = b"[video]\r\nwidth=640\r\n"
        upload.putrequest("POST", "/api/upload?i=%d" % self.index_of("settings.ini"),
                          skip_host=True)
        for name, value in (("Host", "127.0.0.1:%d" % s.port), ("Cookie", s.cookie),
                            ("X-Mirevolt-Token", s.token), ("Content-Length", str(len(body)))):
            upload.putheader(name, value)
        upload.endheaders()
        upload.send(body[:4])
        try:
            while not json.loads(s.request("GET", "/api/action?from=1000000000")[2])["running"]:
                time.sleep(0.05)
            answers = []
            answered = threading.Condition()

            def poll():
                state = json.loads(s.request("GET", "/api/action?from=1000000000")[2])
                with answered:
                    answers.append(state)
                    answered.notify_all()

            polls = [threading.Thread(target=poll) for _ in range(10)]
            for thread in polls:
                thread.start()
            with answered:
                self.assertTrue(answered.wait_for(lambda: len(answers) >= 8, timeout=60))
            self.assertEqual(s.request("GET", "/api/changed")[0], 200)
            with answered:
                self.assertEqual(len(answers), 8)
                self.assertTrue(all(not a["held"] and a["running"] for a in answers), answers)
            upload.send(body[4:])
            self.assertEqual(upload.getresponse().status, 200)
            for thread in polls:
                thread.join()
            self.assertEqual(sum(a["held"] for a in answers), 2)
        finally:
            upload.close()

    def test_downloads_are_what_x_writes(self):
        s = self.server
        out = os.path.join(self.dir, "x")
        os.mkdir(out)
        run_tool("x", self.archive, cwd=out)
        pngs = os.path.join(self.dir, "xpng")
        os.mkdir(pngs)
        run_tool("x", "--png", self.archive, cwd=pngs)
        for i, entry in enumerate(self.entries()):
            with self.subTest(entry=entry[0]):
                status, headers, body = s.request("GET", "/api/file?i=%d" % i)
                self.assertEqual(status, 200)
                with open(os.path.join(out, entry[1].replace("\\", "/")), "rb") as f:
                    self.assertEqual(body, f.read())
                self.assertIn('attachment; filename="', headers["Content-Disposition"])
                if entry[6]:
                    status, _, png = s.request("GET", "/api/file?i=%d&png=1" % i)
                    self.assertEqual(png_size(png), (entry[6], entry[7]))

    def test_upload_extract_pack_test_and_quit(self):
        s = self.server
        ini = self.index_of("settings.ini")
        status, _, body = s.post("/api/upload?i=%d" % ini, b"[video]\r\nwidth=640\r\n")
        self.assertEqual(status, 200, body)
        written = os.path.join(self.tree, "data", "config", "settings.ini")
        with open(written, "rb") as f:
            self.assertEqual(f.read(), b"[video]\r\nwidth=640\r\n")
        self.assertEqual(json.loads(s.request("GET", "/api/changed")[2]), [ini])

        brick = self.index_of("brick.texture")
        self.assertEqual(s.post("/api/extract", b"%d,%d" % (0, brick))[0], 200)
        lines, errors = s.wait_action()
        self.assertEqual(errors, 0, lines)
        self.assertEqual(s.last_action["outcomes"], "w" + "-" * (brick - 1) + "w")
        self.assertIn(("progress", "100%: unpacking .\\textures\\walls\\brick.texture.dds"), lines)
        self.assertEqual(s.last_action["progress"], 100)
        self.assertTrue(os.path.isfile(os.path.join(self.tree, "textures", "walls",
                                                    "brick.texture.dds")))

        self.assertEqual(s.post("/api/pack")[0], 200)
        self.assertIn(s.post("/api/pack")[0], (200, 409))  # never two at once
        lines, errors = s.wait_action()
        self.assertEqual(errors, 0, lines)
        self.assertTrue(any(kind == "note" and text.startswith("summary: ")
                            for kind, text in lines), lines)
        self.assertEqual(s.last_action["wrote"], self.archive + ".new")
        self.assertEqual(s.last_action["outcomes"],
                         "".join("p" if i == ini else "k" for i in range(6)))
        self.assertTrue(os.path.isfile(self.archive + ".new"))

        self.assertEqual(s.post("/api/test")[0], 200)
        lines, errors = s.wait_action()
        self.assertEqual(errors, 0, lines)
        self.assertTrue(any(kind == "progress" and text.startswith("100%: testing")
                            for kind, text in lines), lines)

        check = os.path.join(self.dir, "check")
        os.mkdir(check)
        self.assertEqual(run_tool("x", self.archive + ".new", cwd=check).returncode, 0)
        with open(os.path.join(check, "data", "config", "settings.ini"), "rb") as f:
            self.assertEqual(f.read(), b"[video]\r\nwidth=640\r\n")

        self.assertEqual(s.post("/api/quit")[0], 200)
        self.assertEqual(s.process.wait(timeout=20), 0)
        self.assertEqual(sha256(self.archive), self.before)
        leftovers = [n for _, _, names in os.walk(self.dir) for n in names if n.endswith(".part")]
        self.assertEqual(leftovers, [])

    def test_search_extract_and_upload_agree_with_the_command_line(self):
        self.server.stop()
        cases = list(matcher_cases())
        names = sorted({name for _, name, _ in cases})
        archive = os.path.join(self.dir, "names.pak")
        write_archive(archive, [(name, b"content of " + name) for name in names])
        with ViewServer(EXE, archive, self.dir, "--dir", self.tree) as s:
            # The page's search is the command line's matcher, on bytes; text without "*" or
            # "?" is looked for anywhere ("*TEXT*").
            for pattern, name, selects in cases:
                with self.subTest(pattern=pattern, name=name):
                    query = urllib.parse.quote_from_bytes(pattern)
                    status, _, body = s.request("GET", "/api/search?q=" + query)
                    self.assertEqual(status, 200)
                    wildcards = b"*" in pattern or b"?" in pattern
                    if wildcards:
                        self.assertEqual(body[names.index(name):names.index(name) + 1],
                                         b"1" if selects else b"0")
                    same = pattern if wildcards else b"*" + pattern + b"*"
                    # Windows hands a program its arguments in the ANSI code page, not UTF-8.
                    if RUNNER and not same.isascii():
                        continue
                    listed = run_tool("l", archive, same.decode("utf-8", "surrogateescape"),
                                      cwd=self.dir).stdout
                    self.assertEqual(body.count(b"1"), max(0, len(listed.splitlines()) - 1))
            # Extract selected takes entries, not names: "\d" alone, though as a name it
            # selects "\d\x.txt" too.
            d = names.index(b"\\d")
            self.assertEqual(s.post("/api/extract", b"%d" % d)[0], 200)
            lines, errors = s.wait_action()
            self.assertEqual(errors, 0, lines)
            self.assertEqual([l for l in lines if "unpacking" in l[1]],
                             [("progress", "100%: unpacking .\\d")])
            with open(os.path.join(self.tree, "d"), "rb") as f:
                self.assertEqual(f.read(), b"content of \\d")

    def test_a_name_is_found_by_the_letters_it_is_shown_with(self):
        # "café" stored in the archive's one-byte code page and in UTF-8: both are shown as
        # "café", and both are found by it, as the page sends it (UTF-8).
        self.server.stop()
        archive = os.path.join(self.dir, "names.pak")
        names = [b"\\caf\xe9.txt", b"\\caf\xc3\xa9s.txt", b"\\cafe.txt"]
        write_archive(archive, [(name, b"x") for name in names])
        with ViewServer(EXE, archive, self.dir) as s:
            shown = json.loads(s.request("GET", "/api/entries")[2])["entries"]["names"]
            self.assertEqual(shown, ["caf\u00e9.txt", "caf\u00e9s.txt", "cafe.txt"])
            for typed, found in [("café", b"110"), ("CAFÉ", b"000"), ("*caf?.txt", b"101"),
                                 ("*caf??s.txt", b"010"), ("caf", b"111")]:
                status, _, body = s.request("GET", "/api/search?q=" + urllib.parse.quote(typed))
                self.assertEqual((status, body), (200, found), typed)

    def test_a_picture_uploaded_for_a_texture_goes_to_its_png_path(self):
        s = self.server
        brick = self.index_of("brick.texture")
        self.assertEqual(s.post("/api/extract", b"%d" % brick)[0], 200)
        self.assertEqual(s.wait_action()[1], 0)
        dds = os.path.join(self.tree, "textures", "walls", "brick.texture.dds")
        self.assertTrue(os.path.isfile(dds))
        status, _, png = s.request("GET", "/api/file?i=%d&png=1" % brick)
        self.assertEqual(status, 200)
        # A picture for a plain file is refused; for the texture it replaces the DDS file.
        self.assertEqual(s.post("/api/upload?i=%d&png=1" % self.index_of("settings.ini"),
                                png)[0], 409)
        status, _, body = s.post("/api/upload?i=%d&png=1" % brick, png)
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["message"], ".\\textures\\walls\\brick.texture.png")
        with open(os.path.join(self.tree, "textures", "walls", "brick.texture.png"), "rb") as f:
            self.assertEqual(f.read(), png)
        self.assertFalse(os.path.exists(dds))
        self.assertEqual(s.post("/api/pack")[0], 200)
        lines, errors = s.wait_action()
        self.assertEqual(errors, 0, lines)
        self.assertTrue(any(text.endswith("packing .\\textures\\walls\\brick.texture.png")
                            for _, text in lines), lines)

    def test_the_page_calls_a_file_the_entrys_when_pack_keeps_it(self):
        try:
            from PIL import Image
        except ImportError:
            self.skipTest("python3-pil is missing")
        s = self.server
        brick = self.index_of("brick.texture")
        png = s.request("GET", "/api/file?i=%d&png=1" % brick)[2]
        dds = s.request("GET", "/api/file?i=%d" % brick)[2]
        picture = Image.open(io.BytesIO(png)).convert("RGBA")
        clear = next((x, y) for y in range(16) for x in range(16)
                     if picture.getpixel((x, y))[3] == 0)

        def saved(change):
            edited = picture.copy()
            change(edited)
            out = io.BytesIO()
            edited.save(out, "PNG", compress_level=9)
            return out.getvalue()
        changed_dds = bytearray(dds)
        changed_dds[128:136] = bytes([0x00, 0xf8, 0x1f, 0x00, 0x55, 0xaa, 0x55, 0xaa])
        # (case, the file, a PNG picture, whether Pack keeps the entry)
        cases = [("x --png's picture", png, True, True),
                 ("the same pixels in other bytes", saved(lambda p: None), True, True),
                 ("colour under alpha 0", saved(lambda p: p.putpixel(clear, (9, 9, 9, 0))), True,
                  True),
                 ("a pixel changed", saved(lambda p: p.putpixel((5, 5), (1, 2, 3, 255))), True,
                  False),
                 ("x's DDS file", dds, False, True),
                 ("a DDS file with a block changed", bytes(changed_dds), False, False)]
        for case, data, is_png, kept in cases:
            with self.subTest(case):
                status, _, body = s.post("/api/upload?i=%d%s" % (brick, "&png=1" if is_png else ""),
                                         data)
                self.assertEqual(status, 200, body)
                tree = json.loads(s.request("GET", "/api/tree?i=%d" % brick)[2])
                changes = json.loads(s.request("GET", "/api/tree-changes")[2])
                self.assertEqual(changes, [] if kept else [brick])
                self.assertEqual(s.post("/api/pack")[0], 200)
                self.assertEqual(s.wait_action()[1], 0)
                outcome = s.last_action["outcomes"][brick]
                self.assertEqual((tree["same"], outcome), (kept, "k" if kept else "p"))

    def test_tree_changes_are_the_files_pack_would_not_keep(self):
        s = self.server
        self.assertEqual(json.loads(s.request("GET", "/api/tree-changes")[2]), [])
        os.makedirs(self.tree, exist_ok=True)
        self.assertEqual(run_tool("x", self.archive, cwd=self.tree).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.tree, "mirevolt-index.txt")))
        self.assertEqual(json.loads(s.request("GET", "/api/tree-changes")[2]), [])
        ini = os.path.join(self.tree, "data", "config", "settings.ini")
        with open(ini, "rb") as f:
            text = f.read()
        stat = os.stat(ini)
        # (case, the change, whether Pack packs the entry)
        cases = [("touched, bytes unchanged", text, False),
                 ("one byte changed, size and time kept", bytes([text[0] ^ 1]) + text[1:], True)]
        for case, data, differs in cases:
            with self.subTest(case):
                with open(ini, "wb") as f:
                    f.write(data)
                os.utime(ini, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                changes = json.loads(s.request("GET", "/api/tree-changes")[2])
                self.assertEqual(changes, [self.index_of("settings.ini")] if differs else [])

    def test_a_large_texture_compared_after_upload_and_pack(self):
        # A 4096x4096 DXT5 texture: the archive's entry and the tree's file or Pack's entry
        # together need more than the reads' budget of 64 MiB, so each preview reads them
        # under one charge or one after the other, never waiting for itself.
        self.server.stop()
        w = h = 4096
        size, lw, lh = 0, w, h
        while True:
            size += ((lw + 3) // 4) * ((lh + 3) // 4) * 16
            if lw == lh == 1:
                break
            lw, lh = max(1, lw // 2), max(1, lh // 2)
        payload = struct.pack("<8I", *struct.unpack("<2I", b"S3TCDXT5"), w, h, size, 0, 0, 0)
        payload += bytes(range(256)) * (size // 256) + bytes(size % 256)
        archive = os.path.join(self.dir, "big.pak")
        write_archive(archive, [(b"\\big.texture", payload)])
        extracted = os.path.join(self.dir, "x")
        os.mkdir(extracted)
        run_tool("x", archive, cwd=extracted)
        with open(os.path.join(extracted, "big.texture.dds"), "rb") as f:
            dds = bytearray(f.read())
        dds[128 + 4 * 16 + 8] ^= 0xFF  # a colour of the top level's fifth block
        with ViewServer(EXE, archive, self.dir, "--dir", self.tree) as s:
            self.assertEqual(s.post("/api/upload?i=0", bytes(dds))[0], 200)
            tree = json.loads(s.request("GET", "/api/tree?i=0")[2])
            self.assertEqual((tree["same"], len(tree["levels"])), (False, 13))
            blocks = json.loads(s.request("GET", "/api/blocks?i=0&side=tree")[2])["levels"]
            self.assertEqual((blocks[0]["changed"], blocks[0]["bits"][:2]), (1, "10"))
            self.assertEqual([level["changed"] for level in blocks[1:]], [0] * 12)
            self.assertEqual(s.post("/api/pack")[0], 200)
            lines, errors = s.wait_action(timeout=300)
            self.assertEqual(errors, 0, lines)
            entry = json.loads(s.request("GET", "/api/entry?i=0")[2])
            self.assertEqual(len(entry["packedLevels"]), 13)
            blocks = json.loads(s.request("GET", "/api/blocks?i=0&side=packed")[2])["levels"]
            self.assertEqual(blocks[0]["changed"], 1)
            # The picture x --png writes, as the tree's file: Pack keeps the entry for it.
            status, _, png = s.request("GET", "/api/file?i=0&png=1")
            self.assertEqual(s.post("/api/upload?i=0&png=1", png)[0], 200)
            tree = json.loads(s.request("GET", "/api/tree?i=0")[2])
            self.assertEqual((tree["png"], tree["same"]), (True, True))

    @unittest.skipUnless(sys.platform.startswith("linux") and not RUNNER,
                         "an address-space limit")
    def test_a_large_download_under_a_memory_limit_that_x_handles(self):
        import resource
        # ThreadSanitizer's runtime can't start under a limit of the address space.
        with open(EXE, "rb") as exe:
            if b"__tsan_" in exe.read():
                self.skipTest("a ThreadSanitizer build runs under no address-space limit")
        self.server.stop()
        size = 200 << 20
        archive = os.path.join(self.dir, "large.pak")
        write_archive(archive, [(b"\\large.bin", b"\x5a" * size)])
        # The server's own address space (its threads' stacks included), then room for the
        # entry about one and a half times: a download that copies it whole fails.
        with ViewServer(EXE, archive, self.dir) as s:
            s.open_session()
            with open("/proc/%d/status" % s.process.pid) as f:
                base = int(re.search(r"VmSize:\s+(\d+) kB", f.read()).group(1)) << 10
        limit = base + size * 3 // 2

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        out = os.path.join(self.dir, "x")
        os.mkdir(out)
        x = subprocess.run([EXE, "x", archive], cwd=out, capture_output=True, timeout=300,
                           preexec_fn=limited)
        self.assertEqual(x.returncode, 0, x.stdout + x.stderr)
        os.remove(os.path.join(out, "large.bin"))
        server = ViewServer(EXE, archive, self.dir, preexec_fn=limited)
        with server as s:
            connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=300)
            s.open_session()
            connection.putrequest("GET", "/api/file?i=0", skip_host=True)
            connection.putheader("Host", "127.0.0.1:%d" % s.port)
            connection.putheader("Cookie", s.cookie)
            connection.endheaders()
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            received = 0
            while True:
                piece = response.read(1 << 20)
                if not piece:
                    break
                self.assertEqual(piece, b"\x5a" * len(piece))
                received += len(piece)
            connection.close()
            self.assertEqual(received, size)
            # The preview decodes its first 64 KiB only.
            info = json.loads(s.request("GET", "/api/entry?i=0")[2])
            self.assertEqual((info["preview"], info["cut"], len(info["text"])),
                             ("text", True, 64 * 1024))

    def test_a_port_in_use_is_an_error(self):
        busy = subprocess.run([*RUNNER, EXE, "view", self.archive, "--no-browser", "--port",
                               str(self.server.port)], cwd=self.dir, capture_output=True,
                              timeout=60)
        self.assertEqual(busy.returncode, 1)
        self.assertTrue(busy.stdout.startswith(b"Error: unexpected failure "), busy.stdout)
        self.assertIn(b": no port on 127.0.0.1", busy.stderr)

    def test_interrupt_ends_with_status_0(self):
        if os.name != "posix" or RUNNER:
            self.skipTest("signals")
        self.server.process.send_signal(2)
        self.assertEqual(self.server.process.wait(timeout=20), 0)


if __name__ == "__main__":
    EXE, SAMPLE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=1)
