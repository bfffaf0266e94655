"""console_support - a qelta with a web console for the console's tests.

ConsoleServer starts the real qelta on a throw-away profile (the integration
harness) with a few users; Http is a plain HTTP client for the API; mail is
handed in with swaks over the server's SMTP port, as a LAN user's program
would; browser() starts headless Chromium through chromium-driver.
"""

import http.client
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))

from qelta_harness import Sandbox, write_user_file  # noqa: E402

DOMAIN = "example.com"
USERS = [("Postmaster", "trove", True), ("ann", "annpw"), ("bob", "bobpw"), ("carol", "c4rolpw", True)]


class Http:
    """One request per connection, so every answer is read whole."""

    def __init__(self, port, host="127.0.0.1", tls_context=None):
        self.port = port
        self.host = host
        self.tls_context = tls_context

    def request(self, method, path, body=None, cookie=None, csrf=None, headers=None, timeout=60):
        if self.tls_context is not None:
            conn = http.client.HTTPSConnection(self.host, self.port, timeout=timeout, context=self.tls_context)
        else:
            conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        h = dict(headers or {})
        if cookie:
            h["Cookie"] = "qelta_session=" + cookie
        if csrf:
            h["X-CSRF-Token"] = csrf
        # As browsers do, a POST always says how long its (empty) body is.
        data = "" if method in ("POST", "PUT", "PATCH") else None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            h.setdefault("Content-Type", "application/json")
        try:
            # skip_accept_encoding: what was asked for is sent, byte for byte.
            conn.putrequest(method, path, skip_accept_encoding=True)
            for k, v in h.items():
                conn.putheader(k, v)
            if data is not None:
                raw = data.encode() if isinstance(data, str) else data
                conn.putheader("Content-Length", str(len(raw)))
                conn.endheaders(raw)
            else:
                conn.endheaders()
            res = conn.getresponse()
            return res.status, {k.lower(): v for k, v in res.getheaders()}, res.read()
        finally:
            conn.close()

    def json(self, method, path, **kw):
        status, headers, body = self.request(method, path, **kw)
        return status, (json.loads(body) if headers.get("content-type", "").startswith("application/json") else body)

    def logon(self, user, password):
        status, headers, body = self.request("POST", "/api/logon", body={"user": user, "password": password})
        if status != 200:
            return None, None
        cookie = headers["set-cookie"].split(";")[0].split("=", 1)[1]
        return cookie, json.loads(body)["csrf"]


class ConsoleServer:
    def __init__(self, users=USERS, settings=None):
        """settings: {(subkey, name): value} written before the start."""
        self.box = Sandbox()
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, users)
        self.p.set("", "LocalDomains", DOMAIN)
        self.p.set("", "DefaultDomain", DOMAIN)
        self.p.set("Diagnostics", "LogLevel", 2)
        for (key, name), value in (settings or {}).items():
            self.p.set(key, name, value)
        self.proc = None

    @property
    def port(self):
        return self.p.ports["ConsoleClientPort"]

    def start(self):
        self.proc = self.p.start()
        deadline = time.monotonic() + 20
        while "CONSOLE server listening" not in self.proc.output()[1]:
            if time.monotonic() > deadline:
                raise RuntimeError("the console did not start:\n%s" % "".join(self.proc.output()))
            time.sleep(0.05)
        return self

    def stop(self):
        if self.proc is not None and self.proc.alive():
            self.p.stop(self.proc)

    def close(self):
        self.box.close()

    def http(self):
        return Http(self.port)

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def send_mail(self, to, subject, body, sender="bob@" + DOMAIN):
        r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.p.ports["SmtpClientPort"]),
                            "--timeout", "20", "--from", sender, "--to", to,
                            "--header", "Subject: " + subject, "--body", body],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("swaks failed:\n" + r.stdout + r.stderr)

    def mailbox_files(self, user):
        d = os.path.join(self.p.base_dir, user)
        if not os.path.isdir(d):
            return []
        return sorted(f for f in os.listdir(d) if f.upper().startswith("I") and f.upper().endswith(".TMP"))


def wait_until(check, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


def browser(width=1280, height=900):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=%d,%d" % (width, height)):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
