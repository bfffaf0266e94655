"""dialup_tools - a provider link made of small scripts, for the cycle tests.

A Link writes, in a directory of the sandbox, a dial script that records
its calls and touches a marker file, a hang-up script that removes it, and
the phone book entry "Provider" whose status command tests the marker. Its
dial can be made to fail the first n times or to hang.
"""

import os
import time

DIAL_SCRIPT = """#!/bin/sh
echo x >> "{d}/dials"
echo $$ > "{d}/dial.pid"
n=$(wc -l < "{d}/dials")
if [ -f "{d}/hang" ]; then exec sleep 1000; fi
if [ "$n" -le "$(cat "{d}/failures" 2>/dev/null || echo 0)" ]; then exit 1; fi
touch "{d}/up"
"""

HANGUP_SCRIPT = """#!/bin/sh
echo x >> "{d}/hangups"
rm -f "{d}/up"
"""


class Link:
    def __init__(self, root, name="Provider"):
        self.dir = os.path.join(root, "link")
        os.makedirs(self.dir, exist_ok=True)
        self.name = name
        self._script("dial", DIAL_SCRIPT)
        self._script("hangup", HANGUP_SCRIPT)

    def _script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(body.format(d=self.dir))
        os.chmod(path, 0o755)

    def phone_book(self):
        return ("[%s]\ndial = \"%s/dial\"\nhangup = \"%s/hangup\"\nstatus = /usr/bin/test -f \"%s/up\"\n"
                % (self.name, self.dir, self.dir, self.dir))

    def install(self, profile, retries=1, timeout=2, **extra):
        """The phone book in the base directory and connection 0 dialling it."""
        with open(os.path.join(profile.base_dir, "PHONEBK.TXT"), "w") as f:
            f.write(self.phone_book())
        profile.set("Ras", "Use", 1)
        profile.set("Ras", "Connection", self.name)
        profile.set("Ras", "Retries", retries)
        profile.set("Ras", "Timeout", timeout)
        profile.set("Ras", "RetryInterval", 0)
        for name, value in extra.items():
            profile.set("Ras", name, value)

    def fail_first(self, n):
        with open(os.path.join(self.dir, "failures"), "w") as f:
            f.write("%d\n" % n)

    def hang(self):
        open(os.path.join(self.dir, "hang"), "w").close()

    def bring_up(self):
        """Another program brings the link up."""
        open(os.path.join(self.dir, "up"), "w").close()

    def is_up(self):
        return os.path.exists(os.path.join(self.dir, "up"))

    def count(self, what):
        path = os.path.join(self.dir, what)
        if not os.path.exists(path):
            return 0
        with open(path) as f:
            return len(f.readlines())

    def pid(self, what="dial.pid"):
        with open(os.path.join(self.dir, what)) as f:
            return int(f.read().strip())


def waiting_mail_server(profile, seconds=1):
    """One mail-server entry of the waiting kind on connection 0."""
    profile.set("MailServer", "Pop3Server", "*%d" % seconds)
    profile.set("MailServer", "UseConnections", 1)


def running(pid):
    """True while pid runs (a zombie no longer does)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] != "Z"


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()
