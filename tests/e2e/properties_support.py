"""properties_support - what the properties tests share: the registry file
as the server wrote it, an administration-server LOGIN, and a logged-on
console session that holds the properties."""

import re
import socket

from console_support import ConsoleServer

# A lease of a few seconds, so a test sees it run out.
SHORT_LEASE = 3


def started_console(test, lease=SHORT_LEASE):
    """A qelta with its console for test, stopped and removed after it."""
    s = ConsoleServer()
    test.addCleanup(s.close)
    s.p.set("", "ConsoleLeaseSeconds", lease)
    s.start()
    test.addCleanup(s.stop)
    return s


def read_registry(path):
    """{key: {name: value}}: dword as int, text as str, binary as bytes."""
    with open(path, encoding="latin-1") as f:
        text = f.read().replace("\r\n", "\n")
    text = re.sub(r"\\\n\s*", "", text)   # wrapped hex lines
    keys, cur = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            cur = keys.setdefault(line[1:-1], {})
            continue
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not m or cur is None:
            continue
        name, data = m.group(1).replace('\\"', '"').replace("\\\\", "\\"), m.group(2)
        if data.startswith("dword:"):
            cur[name] = int(data[6:], 16)
        elif data.startswith('"'):
            cur[name] = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        elif data.startswith("hex(1):"):
            cur[name] = bytes.fromhex(data[7:].replace(",", "")).rstrip(b"\0").decode("latin-1")
        elif data.startswith("hex:"):
            cur[name] = bytes.fromhex(data[4:].replace(",", ""))
    return keys


def admin_login(port, user="postmaster", password="trove", timeout=15):
    """The administration server's answer to LOGIN user / password."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        buf = b""

        def reply():
            nonlocal buf
            while True:
                for line in buf.split(b"\r\n")[:-1]:
                    stripped = line.lstrip(b"*")
                    if len(stripped) >= 4 and stripped[:3].isdigit() and stripped[3:4] == b" ":
                        buf = buf[buf.index(line) + len(line) + 2:]
                        return stripped.decode("latin-1")
                chunk = s.recv(4096)
                if not chunk:
                    return buf.decode("latin-1")
                buf += chunk

        reply()
        s.sendall(("LOGIN %s\r\n" % user).encode())
        first = reply()
        if not first.startswith("3") and "assword" not in first:
            return first
        s.sendall(password.encode() + b"\r\n")
        answer = reply()
        s.sendall(b"QUIT\r\n")
        return answer


class Admin:
    """A console session of an administrator."""

    def __init__(self, http, user="Postmaster", password="trove"):
        self.http = http
        self.cookie, self.csrf = http.logon(user, password)
        assert self.cookie, "logon of %s failed" % user

    def call(self, method, path, body=None, **kw):
        return self.http.json(method, path, body=body, cookie=self.cookie,
                              csrf=None if method == "GET" else self.csrf, **kw)

    def open(self):
        return self.call("POST", "/api/properties/open")
