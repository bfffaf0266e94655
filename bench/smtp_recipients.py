#!/usr/bin/env python3
"""smtp_recipients - messages per second with many local recipients each.

smtp-source sends N messages of a 10 KB body over S sessions, each message to
R local recipients ("bench", "2bench", ... "Rbench"), to qelta (R users) and
to a private Postfix (R virtual maildirs), for R = 10 and 100. The time is
smtp-source's wall time: every "250" is a message the server has on disk
(qelta: a copy synced into each mailbox; Postfix: one queue file synced, the
copies are delivered after the "250"). Postfix's time until every copy is in
its maildir is printed too. Rounds alternate; the best of each counts.
"""

import argparse
import os
import subprocess
import sys
import time

import benchlib
import peers
import qelta_harness


def send(port, recipient, a, r):
    argv = ["smtp-source", "-s", str(a.sessions), "-d", "-m", str(a.messages), "-r", str(r),
            "-l", str(a.size), "-f", "sender@peer.localdomain", "-t", recipient,
            "%s:%d" % (benchlib.LOOPBACK, port)]
    t0 = time.perf_counter()
    res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=a.timeout)
    secs = time.perf_counter() - t0
    if res.returncode != 0:
        raise RuntimeError("smtp-source to port %d failed (%d): %s"
                           % (port, res.returncode, res.stdout.strip()[-500:]))
    return secs


def count_files(dirs, prefix=""):
    n = 0
    for d in dirs:
        try:
            n += sum(1 for x in os.listdir(d) if x.upper().startswith(prefix))
        except OSError:
            pass
    return n


def wait_files(dirs, want, timeout, prefix=""):
    deadline = time.time() + timeout
    n = count_files(dirs, prefix)
    while n < want and time.time() < deadline:
        time.sleep(0.05)
        n = count_files(dirs, prefix)
    return n


def run_one(r, a):
    names = ["bench"] + ["%dbench" % k for k in range(2, r + 1)]
    q = benchlib.Qelta()
    qelta_harness.write_user_file(q.base, [("Postmaster", "trove", True)] +
                                  [(n, "pw") for n in names])
    q.start()
    pf = peers.Postfix(recipients=r).start()
    q_boxes = [q.mailbox(n) for n in names]
    p_boxes = [pf.maildir_new(n) for n in pf.user_names()]
    q_best = p_best = p_end_best = None
    for rnd in range(1, a.rounds + 1):
        want = rnd * a.messages * r
        secs = send(q.smtp_port, "bench", a, r)
        stored = wait_files(q_boxes, want, 10, prefix="I")
        if stored != want:
            raise RuntimeError("qelta answered 250 for %d copies but its mailboxes hold %d"
                               % (want, stored))
        q_best = min(secs, q_best or secs)
        t0 = time.perf_counter()
        secs = send(pf.port, pf.recipient, a, r)
        delivered = wait_files(p_boxes, want, a.timeout)
        end = time.perf_counter() - t0
        if delivered != want:
            raise RuntimeError("postfix delivered %d of %d copies%s"
                               % (delivered, want, pf.log_tail()))
        p_best = min(secs, p_best or secs)
        p_end_best = min(end, p_end_best or end)
    q.stop()
    pf.stop()
    label = "smtp %d x %d KB to %d recipients" % (a.messages, a.size // 1024, r)
    benchlib.figure(label + ", qelta", "%.0f" % (a.messages / q_best), "msg/s")
    benchlib.figure(label + ", postfix", "%.0f" % (a.messages / p_best), "msg/s")
    benchlib.figure("smtp %d recipients rate ratio qelta/postfix" % r,
                    "%.2f" % (p_best / q_best), "")
    benchlib.figure("postfix %d recipients, delivered to maildirs" % r,
                    "%.0f" % (a.messages / p_end_best), "msg/s")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--sessions", type=int, default=20)
    ap.add_argument("--size", type=int, default=10240, help="body bytes per message")
    ap.add_argument("--recipients", type=int, nargs="+", default=[10, 100])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=900, help="bound of one sending run, s")
    a = ap.parse_args()
    benchlib.install_cleanup()
    for r in a.recipients:
        run_one(r, a)
        benchlib.cleanup()


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("smtp_recipients: %s" % e, file=sys.stderr)
        sys.exit(1)
