#!/usr/bin/env python3
"""smtp_accept - messages per second that qelta and Postfix accept over SMTP.

Postfix's smtp-source sends the same load to both in one run: N messages of
a 10 KB body over S parallel sessions, each session sending message after
message over its connection, every message to one local recipient. The time
is smtp-source's wall time: each "250" after the dot is a message on disk
(qelta has written and synced it into the mailbox; Postfix has synced it
into its queue). Postfix then delivers the queue into a maildir; the time
until the last file is there is printed as well, as the peer's end-to-end
figure. Rounds alternate between the two servers; the best of each counts.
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
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=900, help="bound of one sending run, s")
    a = ap.parse_args()
    benchlib.install_cleanup()

    # The session caps (500 in all, 100 per address) are a policy, not a
    # limit of the server: every session of the load comes from one address.
    q = benchlib.Qelta(settings={("", "MaxSessionsPerAddress"): 0,
                                 ("", "MaxSessions"): max(500, 2 * a.sessions)}).start()
    pf = peers.Postfix().start()

    # Rounds alternate between the two so that a slow spell of the shared
    # disk does not fall on one of them only; the best round counts.
    q_best = p_best = p_end_best = None
    for r in range(1, a.rounds + 1):
        secs = send(q.smtp_port, "Postmaster", a)
        stored = wait_count(q.mailbox(), r * a.messages, 10, prefix="I")
        if stored != r * a.messages:
            raise RuntimeError("qelta answered 250 to %d messages but its mailbox holds %d"
                               % (r * a.messages, stored))
        q_best = min(secs, q_best or secs)

        t0 = time.perf_counter()
        secs = send(pf.port, pf.recipient, a)
        delivered = wait_count(pf.maildir_new(), r * a.messages, a.timeout)
        end = time.perf_counter() - t0
        if delivered != r * a.messages:
            raise RuntimeError("postfix delivered %d of %d messages%s"
                               % (delivered, r * a.messages, pf.log_tail()))
        p_best = min(secs, p_best or secs)
        p_end_best = min(end, p_end_best or end)
    q.stop()
    pf.stop()

    label = "smtp accept %d x %d KB, %d sessions" % (a.messages, a.size // 1024, a.sessions)
    benchlib.figure(label + ", qelta", "%.0f" % (a.messages / q_best), "msg/s")
    benchlib.figure(label + ", postfix", "%.0f" % (a.messages / p_best), "msg/s")
    benchlib.figure("smtp accept rate ratio qelta/postfix", "%.2f" % (p_best / q_best), "")
    benchlib.figure("postfix accepted and delivered to maildir", "%.0f" % (a.messages / p_end_best),
                    "msg/s")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("smtp_accept: %s" % e, file=sys.stderr)
        sys.exit(1)
