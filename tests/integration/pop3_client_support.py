"""pop3_client_support - a qelta profile that collects from a private Dovecot.

A profile gets users ann, bob and Postmaster, the local domain example.org,
and one "MailServer" entry per provider mailbox given; cycles are started
with the "/CONN1" control command over the LAN connection and waited for by
counting the POP3 client's end lines in QELTA.LOG.
"""

import glob
import os
import signal
import time

from qelta_harness import write_user_file, _scramble_constants

POP3_KEY = 7   # the scramble key of Pop3Password


def scrambled_password(clear, key=POP3_KEY):
    step, mult, mask = _scramble_constants()
    out = ""
    for i, b in enumerate(clear.encode("latin-1")):
        v = ((b + step * i + mult * key) & 0xFF) ^ mask
        out += chr(ord("A") + (v >> 4)) + chr(ord("K") + (v & 0xF))
    return out


def mail_server_key(index):
    return "MailServer" if index == 0 else "MailServer\\Conn%d" % index


def configure(profile, isp, mailboxes, **server_values):
    """Users, domains and one mail server per (user, password) of the provider."""
    write_user_file(profile.base_dir, [("ann", "a"), ("bob", "b"), ("Postmaster", "trove", True)])
    profile.set("", "LocalDomains", "example.org")
    profile.set("", "DefaultDomain", "example.org")
    profile.set("Diagnostics", "LogLevel", 1)
    profile.set("Secret", "PostConnectDelay", 0)
    for i, (user, password) in enumerate(mailboxes):
        key = mail_server_key(i)
        profile.set(key, "Name", "ISP %d" % i)
        profile.set(key, "Pop3Server", "127.0.0.1")
        profile.set(key, "Pop3Port", isp.port)
        profile.set(key, "Pop3UserId", user)
        profile.set(key, "Pop3Password", scrambled_password(password))
        profile.set(key, "AcceptDomains", "example.org")
        for name, value in server_values.items():
            profile.set(key, name, value)


def ended_clients(profile):
    return profile.log().count("Ended Pop3 Client Thread")


def run_cycle(profile, clients=1, timeout=60.0):
    """Starts a cycle on connection 1 and waits until `clients` POP3 clients ended."""
    before = ended_clients(profile)
    profile.command("/CONN1")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ended_clients(profile) >= before + clients:
            return
        time.sleep(0.05)
    raise AssertionError("cycle did not end; log:\n" + profile.log()[-3000:])


def kill_during_cycles(profile, isp, rng, kills, window):
    """Starts qelta and a cycle and kills it with SIGKILL after a random
    moment within window (seconds, low and high), `kills` times or until
    the provider's "office" mailbox is empty; then collects the rest.
    Returns the number of kills made."""
    made = 0
    while made < kills and isp.count("office") > 0:
        proc = profile.start()
        profile.command("/CONN1")
        time.sleep(rng.uniform(*window))
        proc.signal(signal.SIGKILL)
        proc.wait(10)
        made += 1
    proc = profile.start()
    for _ in range(5):
        if isp.count("office") == 0:
            break
        run_cycle(profile, timeout=120)
    profile.stop(proc)
    return made


def mailbox(profile, user):
    """Texts of the user's messages (after the 4-byte number), in name order."""
    out = []
    for path in sorted(glob.glob(os.path.join(profile.base_dir, user, "I*.TMP"))):
        with open(path, "rb") as f:
            out.append(f.read()[4:])
    return out


def subjects(profile, user):
    out = []
    for text in mailbox(profile, user):
        for line in text.split(b"\r\n"):
            if line.lower().startswith(b"subject:"):
                out.append(line[8:].strip().decode("latin-1"))
                break
        else:
            out.append("")
    return sorted(out)


def message(to, subject, body="Hello\n", extra=""):
    return ("From: someone@remote.example\nTo: %s\nSubject: %s\nMessage-Id: <%s@remote.example>\n%s\n%s"
            % (to, subject, subject.replace(" ", "."), extra, body)).encode("latin-1")
