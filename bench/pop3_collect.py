#!/usr/bin/env python3
"""pop3_collect - time collecting a provider mailbox: qelta against fetchmail
and getmail6.

A private Dovecot plays the provider, holding the same messages for each
collector in turn (refilled before every run). Each collector logs on once,
downloads every message, stores it and deletes it at the provider:

- qelta: one mail cycle ("/CONN1") over a LAN connection, each message
  routed by its To header into the local mailbox "bench" (written, synced
  and renamed before its DELE);
- fetchmail: one run (`fetchmail -f RC`, not as a daemon) handing every
  message to an MDA (`cat` into a maildir's new/, run by a shell per
  message; handing them to a local smtp-sink instead stalls each message
  about 45 ms on loopback, which would measure the sink, not fetchmail);
- getmail6: one run (`getmail --rcfile RC`) into a maildir (delivered as
  an unprivileged user, as getmail will not deliver as root), deleting at
  the provider.

The figure is the best of the rounds, from the start of the collection
until the provider is empty and the collector has finished, with the ratios
of qelta's time to the others'.
"""

import argparse
import os
import subprocess
import sys
import time

import benchlib
import peers

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "integration"))
import pop3_client_support  # noqa: E402  (scrambled passwords, cycle end)


def fill(dv, messages, round_no):
    md = dv.maildir()
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub), exist_ok=True)
    for i, text in enumerate(messages, 1):
        stored = text.replace(b"\r\n", b"\n")
        name = "1766311200.M%06dR%dP1.bench,S=%d,W=%d:2," % (i, round_no, len(stored), len(text))
        with open(os.path.join(md, "cur", name), "wb") as f:
            f.write(stored)
    uid, gid = peers.mail_ids()
    subprocess.run(["chown", "-R", "%d:%d" % (uid, gid), os.path.dirname(md)], check=True)


def waiting(dv):
    md = dv.maildir()
    return sum(len(os.listdir(os.path.join(md, s))) for s in ("cur", "new"))


def run_qelta(dv, n):
    q = benchlib.Qelta()
    pop3_client_support.write_user_file(q.base, [("bench", "pw"), ("Postmaster", "trove", True)])
    p = q.profile
    p.set("", "LocalDomains", "bench.test")
    p.set("", "DefaultDomain", "bench.test")
    p.set("Diagnostics", "LogLevel", 1)
    p.set("Secret", "PostConnectDelay", 0)
    for name, value in (("Pop3Server", benchlib.LOOPBACK), ("Pop3Port", dv.port),
                        ("Pop3UserId", dv.USER), ("AcceptDomains", "bench.test"),
                        ("Pop3Password", pop3_client_support.scrambled_password(dv.PASSWORD))):
        p.set("MailServer", name, value)
    q.start()
    try:
        t0 = time.perf_counter()
        pop3_client_support.run_cycle(p, timeout=1800)
        secs = time.perf_counter() - t0
        got = len(os.listdir(q.mailbox("bench")))
        if waiting(dv) != 0 or got < n:
            raise RuntimeError("qelta left %d at the provider, stored %d" % (waiting(dv), got))
        return secs
    finally:
        q.stop()


def run_fetchmail(dv, n):
    d = benchlib.temp_dir("fetchmail")
    md = os.path.join(d, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    rc = os.path.join(d, "fetchmailrc")
    # The MDA is run by a shell for each message; mktemp gives each its own
    # file (process ids repeat on a busy machine, and a repeat overwrote one).
    with open(rc, "w") as f:
        f.write("set no bouncemail\nset no syslog\n"
                "poll %s service %d protocol pop3 no uidl\n"
                "  user '%s' there with password '%s' is 'bench' here\n"
                "  mda \"cat > $(mktemp %s/new/fetchmail.XXXXXXXXXX)\"\n"
                "  fetchall nokeep sslproto ''\n" % (benchlib.LOOPBACK, dv.port, dv.USER,
                                                     dv.PASSWORD, md))
    os.chmod(rc, 0o600)
    env = dict(os.environ, HOME=d, FETCHMAILHOME=d)
    t0 = time.perf_counter()
    r = subprocess.run(["fetchmail", "-f", rc, "--nodetach", "--silent"], env=env,
                       capture_output=True, timeout=1800)
    secs = time.perf_counter() - t0
    got = len(os.listdir(os.path.join(md, "new")))
    if r.returncode not in (0, 1) or waiting(dv) != 0 or got < n:
        raise RuntimeError("fetchmail %d (stored %d): %s"
                           % (r.returncode, got, r.stderr.decode(errors="replace")[-500:]))
    return secs


def run_getmail(dv, n):
    d = benchlib.temp_dir("getmail")
    md = os.path.join(d, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    rc = os.path.join(d, "getmailrc")
    with open(rc, "w") as f:
        f.write("[retriever]\ntype = SimplePOP3Retriever\nserver = %s\nport = %d\n"
                "username = %s\npassword = %s\n\n[destination]\ntype = Maildir\npath = %s/\n"
                "user = %s\n\n"
                "[options]\nread_all = true\ndelete = true\nverbose = 0\nmessage_log_syslog = false\n"
                % (benchlib.LOOPBACK, dv.port, dv.USER, dv.PASSWORD, md, peers.MAIL_USER))
    # getmail will not deliver as root: its maildir belongs to the mail user.
    uid, gid = peers.mail_ids()
    os.chmod(d, 0o755)
    subprocess.run(["chown", "-R", "%d:%d" % (uid, gid), md], check=True)
    t0 = time.perf_counter()
    r = subprocess.run(["getmail", "--rcfile", rc, "--getmaildir", d], capture_output=True,
                       timeout=1800)
    secs = time.perf_counter() - t0
    got = len(os.listdir(os.path.join(md, "new")))
    if r.returncode != 0 or waiting(dv) != 0 or got < n:
        raise RuntimeError("getmail %d (stored %d): %s"
                           % (r.returncode, got, r.stderr.decode(errors="replace")[-500:]))
    return secs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--size", type=int, default=10240, help="body bytes per message")
    ap.add_argument("--rounds", type=int, default=2)
    a = ap.parse_args()
    benchlib.install_cleanup()

    messages = [benchlib.make_message(i, a.size) for i in range(1, a.messages + 1)]
    dv = peers.Dovecot()
    dv.start()
    collectors = (("qelta", run_qelta), ("fetchmail", run_fetchmail), ("getmail6", run_getmail))
    best = {}
    round_no = 0
    for _ in range(a.rounds):
        for name, run in collectors:
            round_no += 1
            fill(dv, messages, round_no)
            secs = run(dv, a.messages)
            best[name] = min(best.get(name, secs), secs)
    label = "pop3 collect %d x %d KB from dovecot" % (a.messages, a.size // 1024)
    for name, _ in collectors:
        benchlib.figure("%s, %s" % (label, name), "%.2f" % best[name], "s")
    for name in ("fetchmail", "getmail6"):
        benchlib.figure("pop3 collect time ratio qelta/%s" % name,
                        "%.2f" % (best["qelta"] / best[name]), "")
    dv.stop()


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("pop3_collect: %s" % e, file=sys.stderr)
        sys.exit(1)
