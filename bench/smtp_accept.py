#!/usr/bin/env python3
"""smtp_accept - messages per second that qelta and Postfix accept over SMTP.

Postfix's smtp-source sends the same load to both in one run: N messages of
a 10 KB body over S parallel sessions, each session sending message after
message over its connection, every message to one local recipient. The time
is smtp-source's wall time: each "250" after the dot is a message on disk
(qelta has written and synced it into the mailbox; Postfix has synced it
into its queue). Postfix then delivers the queue into a maildir; the time
until the last file is there is printed as well, as the peer's end-to-end
figure.
"""

import argparse
import os
import subprocess
import sys
import time

import benchlib
import peers


def send(port, recipient, a):
    argv = ["smtp-source", "-s", str(a.sessions), "-d", "-m", str(a.messages),
            "-l", str(a.size), "-f", "sender@peer.localdomain", "-t", recipient,
            "%s:%d" % (benchlib.LOOPBACK, port)]
    t0 = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=a.timeout)
    secs = time.perf_counter() - t0
    if r.returncode != 0:
        raise RuntimeError("smtp-source to port %d failed (%d): %s"
                           % (port, r.returncode, r.stdout.strip()[-500:]))
    return secs


def count_named(path, prefix):
    try:
        return sum(1 for x in os.listdir(path) if x.upper().startswith(prefix))
    except OSError:
        return 0


def wait_count(path, want, timeout, prefix=""):
    """Polls until path holds want files whose names begin with prefix."""
    deadline = time.time() + timeout
    n = count_named(path, prefix)
    while n < want and time.time() < deadline:
        time.sleep(0.05)
        n = count_named(path, prefix)
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--sessions", type=int, default=20)
    ap.add_argument("--size", type=int, default=10240, help="body bytes per message")
    ap.add_argument("--timeout", type=int, default=900, help="bound of one sending run, s")
    a = ap.parse_args()
    benchlib.install_cleanup()

    q = benchlib.Qelta().start()
    pf = peers.Postfix().start()

    q_secs = send(q.smtp_port, "Postmaster", a)
    stored = wait_count(q.mailbox(), a.messages, 10, prefix="I")
    if stored != a.messages:
        raise RuntimeError("qelta answered 250 to %d messages but its mailbox holds %d"
                           % (a.messages, stored))
    q.stop()

    t0 = time.perf_counter()
    p_secs = send(pf.port, pf.recipient, a)
    delivered = wait_count(pf.maildir_new(), a.messages, a.timeout)
    p_end = time.perf_counter() - t0
    if delivered != a.messages:
        raise RuntimeError("postfix delivered %d of %d messages%s"
                           % (delivered, a.messages, pf.log_tail()))
    pf.stop()

    label = "smtp accept %d x %d KB, %d sessions" % (a.messages, a.size // 1024, a.sessions)
    benchlib.figure(label + ", qelta", "%.0f" % (a.messages / q_secs), "msg/s")
    benchlib.figure(label + ", postfix", "%.0f" % (a.messages / p_secs), "msg/s")
    benchlib.figure("smtp accept rate ratio qelta/postfix", "%.2f" % (p_secs / q_secs), "")
    benchlib.figure("postfix accepted and delivered to maildir", "%.0f" % (a.messages / p_end),
                    "msg/s")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("smtp_accept: %s" % e, file=sys.stderr)
        sys.exit(1)
