"""stress_tools - what the crash, load and full-disk tests share.

A plain SMTP client that reports exactly which reply followed the final dot;
tagged messages whose every byte can be checked afterwards; a scan of the
base directory that finds each tagged message in the mailboxes and the
outgoing queue; and a writer of USER.LST for tests that need many users.
"""

import os
import re
import socket

from qelta_harness import write_user_file



class SmtpError(Exception):
    """The connection failed or gave an unexpected reply."""


class SmtpClient:
    def __init__(self, port, timeout=30.0, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        try:
            self.expect("220")
        except (OSError, SmtpError):
            self.close()
            raise

    def reply(self):
        """The next reply line (code and text); multi-line replies are joined."""
        lines = []
        while True:
            line = self.file.readline(65536)
            if not line:
                raise SmtpError("connection closed")
            lines.append(line.decode("latin-1").rstrip("\r\n"))
            if len(line) < 4 or line[3:4] != b"-":
                return " | ".join(lines)

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def expect(self, code, text=None):
        r = self.reply() if text is None else self.command(text)
        if not r.startswith(code):
            raise SmtpError("%s: expected %s, got %r" % (text or "greeting", code, r))
        return r

    def send(self, sender, recipients, text):
        """One transaction; returns the reply that followed the final dot,
        or the first refusal of MAIL, RCPT or DATA. Raises SmtpError when
        the connection fails before a reply."""
        r = self.command("MAIL FROM:<%s>" % sender)
        if not r.startswith("250"):
            return r
        for rcpt in recipients:
            r = self.command("RCPT TO:<%s>" % rcpt)
            if not r.startswith("250"):
                self.command("RSET")
                return r
        r = self.command("DATA")
        if not r.startswith("354"):
            return r
        self.sock.sendall(dot_stuff(text) + b".\r\n")
        return self.reply()

    def quit(self):
        try:
            self.command("QUIT")
        except (OSError, SmtpError):
            pass
        self.close()

    def close(self):
        try:
            self.file.close()
            self.sock.close()
        except OSError:
            pass


def dot_stuff(text):
    if not text.endswith(b"\r\n"):
        text += b"\r\n"
    lines = text.split(b"\r\n")
    return b"\r\n".join(b"." + l if l.startswith(b".") else l for l in lines[:-1]) + b"\r\n"


# -- tagged messages ----------------------------------------------------------

SUBJECT_RE = re.compile(rb"^Subject: tagged (\d+)\r?$", re.M)


def tagged_body(tag, size):
    """About size bytes of body that depend on tag only, ending in a last
    line naming tag, so a cut anywhere is seen."""
    line = (b"%08d " % tag) + b"0123456789abcdefghijklmnopqrstuvwxyz" * 2 + b"\r\n"
    return line * max(1, size // len(line)) + b"end of tagged %d\r\n" % tag


def tagged_message(tag, size, to="Postmaster"):
    head = ("From: <stress@test.example>\r\n"
            "To: <%s>\r\n"
            "Subject: tagged %d\r\n"
            "X-Body-Size: %d\r\n"
            "\r\n" % (to, tag, size)).encode()
    return head + tagged_body(tag, size)


def check_text(text):
    """(tag, problem) for a stored message text; problem is None when the
    body is exactly what was sent. Messages the server composed itself
    (alerts, reports) carry no tag and give (None, None)."""
    end = text.find(b"\r\n\r\n")
    if end < 0:
        return None, "no end of header"
    head, body = text[:end + 2], text[end + 4:]
    m = SUBJECT_RE.search(head)
    size = re.search(rb"^X-Body-Size: (\d+)\r?$", head, re.M)
    if not m and not size:
        return None, None
    if not m or not size:
        return None, "tag headers incomplete"
    tag = int(m.group(1))
    want = tagged_body(tag, int(size.group(1)))
    if body != want:
        return tag, "body of %d bytes differs from the %d sent" % (len(body), len(want))
    return tag, None


def message_text(path, data):
    """The message text of a mailbox file (4-byte number first) or of an
    outgoing queue file (sender field, "*" command lines, a "!" line)."""
    name = os.path.basename(path).upper()
    if name.startswith("I"):
        return data[4:]
    pos = 100
    while data.startswith(b"*", pos):
        pos = data.index(b"\r\n", pos) + 2
    if not data.startswith(b"!", pos):
        raise ValueError("no data line")
    return data[data.index(b"\r\n", pos) + 2:]


def listed_files(base):
    """Every file a reader takes as a whole message: "I*.TMP" in the
    mailboxes and "Q*.TMP" in the outgoing queue (names without case)."""
    out = []
    for entry in sorted(os.listdir(base)):
        d = os.path.join(base, entry)
        if not os.path.isdir(d):
            continue
        want = "Q" if entry.lower() == "outqueue" else "I"
        for name in sorted(os.listdir(d)):
            up = name.upper()
            if up.startswith(want) and up.endswith(".TMP"):
                out.append(os.path.join(d, name))
    return out


def scan_store(base):
    """(found, problems): found maps each tag to the list of files holding
    it; problems lists every listed file that is not a whole message."""
    found, problems = {}, []
    for path in listed_files(base):
        try:
            with open(path, "rb") as f:
                data = f.read()
            tag, problem = check_text(message_text(path, data))
        except (OSError, ValueError) as e:
            tag, problem = None, str(e)
        if problem:
            problems.append("%s: %s" % (os.path.relpath(path, base), problem))
        if tag is not None:
            found.setdefault(tag, []).append(os.path.relpath(path, base))
    return found, problems


# -- users ----------------------------------------------------------------------

def write_users(base, users):
    """Writes base/USER.LST (version 6) with users: (id, password, admin)."""
    write_user_file(base, users)


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))
