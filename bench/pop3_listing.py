#!/usr/bin/env python3
"""pop3_listing - time to log in to a large mailbox and list it.

One session does USER/PASS, STAT, LIST, UIDL and QUIT against a mailbox of
1,000, 10,000, 50,000 and 100,000 small messages, in qelta and in a private Dovecot
holding the same messages; this is what every mail program does first. One
untimed warm-up session each (Dovecot builds its index); the best of the
timed rounds; seconds and the ratio. Then the first login after a start:
both servers stopped and started again before each timed round (each keeps
what it wrote on disk: Dovecot its index, qelta its mailbox index; the page
cache stays warm for both), the best of the rounds and the ratio.
"""

import argparse
import subprocess
import sys
import time

import benchlib
from pop3_download import Client, Pop3Error, start_filled_servers


def listing(port, user, password, expect):
    t0 = time.perf_counter()
    c = Client(port)
    c.command("USER " + user)
    c.command("PASS " + password)
    count = int(c.command("STAT").split()[1])
    if count != expect:
        raise Pop3Error("STAT says %d messages, expected %d" % (count, expect))
    c.multiline("LIST")
    c.multiline("UIDL")
    c.command("QUIT")
    c.close()
    return time.perf_counter() - t0


def run_one(n, a):
    q, dv, servers = start_filled_servers(n, a.size)
    for _, port, user, pw in servers:
        listing(port, user, pw, n)
    best = {}
    for _ in range(a.rounds):
        for name, port, user, pw in servers:
            secs = listing(port, user, pw, n)
            best[name] = min(best.get(name, secs), secs)
    cold = {}
    for _ in range(a.rounds):
        for (name, port, user, pw), server in zip(servers, (q, dv)):
            server.stop()
            server.start()
            secs = listing(port, user, pw, n)
            cold[name] = min(cold.get(name, secs), secs)
    q.stop()
    dv.stop()
    label = "pop3 login+STAT+LIST+UIDL, %d messages" % n
    benchlib.figure(label + ", qelta", "%.3f" % best["qelta"], "s")
    benchlib.figure(label + ", dovecot", "%.3f" % best["dovecot"], "s")
    benchlib.figure("pop3 listing %d time ratio qelta/dovecot" % n,
                    "%.2f" % (best["qelta"] / best["dovecot"]), "")
    label = "pop3 first login after a start, %d messages" % n
    benchlib.figure(label + ", qelta", "%.3f" % cold["qelta"], "s")
    benchlib.figure(label + ", dovecot", "%.3f" % cold["dovecot"], "s")
    benchlib.figure("pop3 first login %d time ratio qelta/dovecot" % n,
                    "%.2f" % (cold["qelta"] / cold["dovecot"]), "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--counts", type=int, nargs="+", default=[1000, 10000, 50000, 100000])
    ap.add_argument("--size", type=int, default=2048, help="body bytes per message")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    benchlib.install_cleanup()
    for n in a.counts:
        run_one(n, a)
        benchlib.cleanup()


if __name__ == "__main__":
    try:
        main()
    except (Pop3Error, RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("pop3_listing: %s" % e, file=sys.stderr)
        sys.exit(1)
