"""Starts `mirevolt view` for a test: on 127.0.0.1 only, without a browser, ended after the test
whatever happens (Quit, then terminate, then kill)."""
import http.client
import os
import re
import subprocess
import time

# What runs the executable: nothing, or "wine" for mirevolt.exe (MIREVOLT_RUNNER).
RUNNER = os.environ.get("MIREVOLT_RUNNER", "").split()


class ViewServer:
    def __init__(self, exe, archive, cwd, *switches, start_timeout=60, preexec_fn=None):
        self.process = subprocess.Popen(
            [*RUNNER, exe, "view", archive, "--no-browser", *switches], cwd=cwd,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=preexec_fn)
        line = self.process.stdout.readline()
        match = re.match(r"view: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)$", line.strip())
        if not match:
            self.stop()
            raise AssertionError("no address printed: %r %r" % (line, self.process.stderr.read()))
        self.port = int(match.group(1))
        self.address_token = match.group(2)
        self.url = "http://127.0.0.1:%d/?token=%s" % (self.port, self.address_token)
        self.cookie_name = "mirevolt_%d" % self.port
        # The address works once: a browser uses it, or else the first request trades it
        # for the session cookie and reads the page's token for changes.
        self.cookie = self.token = None

    def open_session(self):
        """Trades the address's token for the session cookie, as a browser would."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request("GET", "/?token=" + self.address_token)
            response = connection.getresponse()
            response.read()
            cookie = response.getheader("Set-Cookie") or ""
        finally:
            connection.close()
        match = re.match(r"(mirevolt_\d+=[0-9a-f]+);", cookie)
        if not match:
            raise AssertionError("no session cookie: %r" % cookie)
        self.cookie = match.group(1)
        page = self.request("GET", "/")[2].decode()
        self.token = re.search(r'name="mirevolt-token" content="([0-9a-f]+)"', page).group(1)

    def request(self, method, path, body=None, headers=None, cookie=True, token_header=None,
                host=None):
        if cookie and self.cookie is None:
            self.open_session()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.putrequest(method, path, skip_host=True)
            connection.putheader("Host", host or "127.0.0.1:%d" % self.port)
            if cookie:
                connection.putheader("Cookie", self.cookie)
            if token_header is not None:
                connection.putheader("X-Mirevolt-Token", token_header)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            if body is not None and "Content-Length" not in (headers or {}):
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders()
            if body:
                connection.send(body)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def post(self, path, body=b"", **kwargs):
        if self.cookie is None:
            self.open_session()
        kwargs.setdefault("token_header", self.token)
        return self.request("POST", path, body=body, **kwargs)

    def wait_action(self, timeout=120):
        """Polls the running action until it ends; its lines (kind, text) and error count."""
        import json
        lines = []
        seen = 0
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status, _, body = self.request("GET", "/api/action?from=%d" % seen)
            state = json.loads(body)
            lines += [tuple(line) for line in state["lines"]]
            seen = state["count"]
            if not state["running"]:
                self.last_action = state
                return lines, state["errors"]
            time.sleep(0.1)
        raise AssertionError("the action did not end in %d s" % timeout)

    def stop(self, timeout=20):
        # Without a session of its own (a browser took the address) it is ended by a signal.
        if self.process.poll() is None and self.cookie is not None:
            try:
                self.post("/api/quit")
            except OSError:
                pass
        elif self.process.poll() is None:
            self.process.terminate()
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            try:
                return self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                return self.process.wait()
        finally:
            for stream in (self.process.stdout, self.process.stderr):
                if stream:
                    stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
