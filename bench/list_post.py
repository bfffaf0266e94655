#!/usr/bin/env python3
"""list_post - one post to a mailing list of many local members.

qelta with M users ("bench", "2bench", ... "Mbench") and a mailing list
"BenchList" whose members they are (anyone may post, the default header
modifications). smtp-source sends one message of a 10 KB body to the list;
the time is from the start of the session until every member's copy is in
its mailbox. Beside it, the same message sent by smtp-source to the M users
by RCPT, until the "250" (after which every copy is already stored). Rounds
alternate; the best of each counts.
"""

import argparse
import os
import subprocess
import sys
import time

import benchlib
import qelta_harness


def send(port, recipient, r, a):
    argv = ["smtp-source", "-s", "1", "-d", "-m", "1", "-r", str(r), "-l", str(a.size),
            "-f", "sender@peer.localdomain", "-t", recipient,
            "%s:%d" % (benchlib.LOOPBACK, port)]
    res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=a.timeout)
    if res.returncode != 0:
        raise RuntimeError("smtp-source to port %d failed (%d): %s"
                           % (port, res.returncode, res.stdout.strip()[-500:]))


def stored(boxes):
    n = 0
    for d in boxes:
        try:
            n += sum(1 for x in os.listdir(d) if x.upper().startswith("I"))
        except OSError:
            pass
    return n


def wait_stored(boxes, want, timeout):
    deadline = time.perf_counter() + timeout
    n = stored(boxes)
    while n < want and time.perf_counter() < deadline:
        time.sleep(0.002)
        n = stored(boxes)
    if n < want:
        raise RuntimeError("only %d of %d copies were stored" % (n, want))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--members", type=int, default=1000)
    ap.add_argument("--size", type=int, default=10240, help="body bytes")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=300)
    a = ap.parse_args()
    benchlib.install_cleanup()
    names = ["bench"] + ["%dbench" % k for k in range(2, a.members + 1)]
    q = benchlib.Qelta()
    qelta_harness.write_user_file(q.base, [("Postmaster", "trove", True)] +
                                  [(n, "pw") for n in names])
    lst = os.path.join(q.base, "HouseKeeper", "MailList", "BenchList")
    os.makedirs(lst)
    with open(os.path.join(lst, "LIST.CFG"), "w", newline="\r\n") as f:
        f.write("Name=BenchList\nModerator=Postmaster\nPassword=\nFlags=0000001b\n")
        f.write("".join("Member=%s\n" % n for n in names) + "\n")
    q.start()
    boxes = [q.mailbox(n) for n in names]
    list_best = rcpt_best = None
    for rnd in range(a.rounds):
        t0 = time.perf_counter()
        send(q.smtp_port, "BenchList", 1, a)
        wait_stored(boxes, (2 * rnd + 1) * a.members, a.timeout)
        secs = time.perf_counter() - t0
        list_best = min(secs, list_best or secs)
        t0 = time.perf_counter()
        send(q.smtp_port, "bench", a.members, a)
        wait_stored(boxes, (2 * rnd + 2) * a.members, a.timeout)
        secs = time.perf_counter() - t0
        rcpt_best = min(secs, rcpt_best or secs)
    q.stop()
    benchlib.figure("list post to %d members, until stored, qelta" % a.members,
                    "%.3f" % list_best, "s")
    benchlib.figure("%d RCPT, one message, until stored, qelta" % a.members,
                    "%.3f" % rcpt_best, "s")
    benchlib.figure("list/RCPT time ratio", "%.2f" % (list_best / rcpt_best), "")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("list_post: %s" % e, file=sys.stderr)
        sys.exit(1)
