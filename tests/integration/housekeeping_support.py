"""housekeeping_support - a profile with users for the housekeeper's tests.

Mail goes in with swaks through the server's SMTP port; what the server
answers is read from the mailboxes as files ("I*.TMP": a 4-byte number, then
the text) or collected with curl over POP3, as a user's mail program would.
"""

import os
import subprocess
import time
import unittest

from qelta_harness import Sandbox, write_user_file

DOMAIN = "example.com"


class HousekeepingCase(unittest.TestCase):
    USERS = [("Postmaster", "pm", True), ("ann", "a1"), ("bob", "b1"), ("carol", "c1")]

    def make_profile(self, values=None):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        p = self.box.profile()
        p.set("", "LocalDomains", DOMAIN)
        p.set("", "DefaultDomain", DOMAIN)
        p.set("", "DefaultUser", "Postmaster")
        p.set("Secret", "HostNameOverride", "mail." + DOMAIN)
        p.set("Diagnostics", "LogLevel", 3)
        for (key, name), value in (values or {}).items():
            p.set(key, name, value)
        write_user_file(p.base_dir, self.USERS)
        self.p = p
        return p

    def swaks(self, sender, to, subject, body="(no text)", *extra):
        args = ["swaks", "--server", "127.0.0.1", "--port", str(self.p.ports["SmtpClientPort"]),
                "--timeout", "20", "--helo", "pc1." + DOMAIN, "--from", sender, "--to", to,
                "--header", "Subject: " + subject, "--body", body] + list(extra)
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def mailbox_dir(self, user):
        for n in os.listdir(self.p.base_dir):
            if n.lower() == user.lower() and os.path.isdir(os.path.join(self.p.base_dir, n)):
                return os.path.join(self.p.base_dir, n)
        return None

    def mailbox(self, user):
        """Texts of the user's waiting messages, oldest first."""
        d = self.mailbox_dir(user)
        if not d:
            return []
        entries = []
        for n in os.listdir(d):
            if n.upper().startswith("I") and n.upper().endswith(".TMP"):
                path = os.path.join(d, n)
                entries.append((os.stat(path).st_mtime_ns, n, path))
        out = []
        for _, _, path in sorted(entries):
            with open(path, "rb") as f:
                out.append(f.read()[4:].decode("latin-1"))
        return out

    def housekeeper_files(self, prefix=""):
        d = os.path.join(self.p.base_dir, "HouseKeeper")
        if not os.path.isdir(d):
            return []
        return sorted(n for n in os.listdir(d) if n.upper().startswith(prefix.upper())
                      and n.upper().endswith(".TMP"))

    def wait_until(self, check, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.1)
        self.fail("%s did not happen; log:\n%s" % (what, self.p.log()[-4000:]))

    def wait_mail(self, user, count, timeout=30.0):
        self.wait_until(lambda: len(self.mailbox(user)) >= count,
                        "%d messages for %s (have %d)" % (count, user, len(self.mailbox(user))),
                        timeout)
        return self.mailbox(user)

    def collect(self, user, password):
        """Every waiting message of the user, fetched with curl over POP3."""
        base = "pop3://127.0.0.1:%d/" % self.p.ports["Pop3ClientPort"]
        auth = "%s:%s" % (user, password)
        listing = subprocess.run(["curl", "-sS", "--max-time", "30", "-u", auth, base],
                                 capture_output=True, timeout=60, check=True).stdout
        out = []
        for line in listing.decode().splitlines():
            out.append(subprocess.run(["curl", "-sS", "--max-time", "30", "-u", auth,
                                       base + line.split()[0]],
                                      capture_output=True, timeout=60, check=True).stdout.decode("latin-1"))
        return out


def subject_of(text):
    for line in text.split("\r\n"):
        if line == "":
            break
        if line.lower().startswith("subject:"):
            return line[8:].strip()
    return None


def body_of(text):
    return text[text.index("\r\n\r\n") + 4:]
