#!/usr/bin/env python3
"""console_pages - the web console's status and queue pages on a big server.

1,000 users, one of them with a mailbox of 50,000 small messages: the time of
each API call behind the console's pages (status, traffic and mailbox sizes,
queue summary, the first page of the big mailbox, one message page), beside
the time of the same mailbox's listing over POP3 (login, STAT, LIST, UIDL) in
qelta and in a private Dovecot holding the same messages. One untimed warm-up
each; the best of the timed rounds, in seconds.
"""

import argparse
import http.client
import json
import subprocess
import sys
import time

import benchlib
import qelta_harness
from pop3_download import Pop3Error, start_filled_servers
from pop3_listing import listing


class Console:
    def __init__(self, port):
        self.port = port
        self.cookie = None

    def call(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Cookie": "qelta_session=%s" % self.cookie} if self.cookie else {}
        data = json.dumps(body) if body is not None else None
        if data is not None:
            headers["Content-Type"] = "application/json"
        c.request(method, path, body=data, headers=headers)
        r = c.getresponse()
        out = r.read()
        cookie = r.getheader("Set-Cookie")
        c.close()
        if r.status != 200:
            raise RuntimeError("%s %s: %d %s" % (method, path, r.status, out[:200]))
        if cookie:
            self.cookie = cookie.split(";")[0].split("=", 1)[1]
        return out

    def timed(self, path):
        t0 = time.perf_counter()
        self.call("GET", path)
        return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--users", type=int, default=1000)
    ap.add_argument("--messages", type=int, default=50000)
    ap.add_argument("--size", type=int, default=2048, help="body bytes per message")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    benchlib.install_cleanup()

    q, dv, servers = start_filled_servers(a.messages, a.size)
    q.stop()
    users = [("Postmaster", "trove", True)] + [("user%04d" % i, "pw%04d" % i) for i in range(1, a.users)]
    qelta_harness.write_user_file(q.base, users)
    q.start()
    console = Console(q.profile.ports["ConsoleClientPort"])
    console.call("POST", "/api/logon", {"user": "Postmaster", "password": "trove"})
    first = json.loads(console.call("GET", "/api/queues/Postmaster?limit=1"))["messages"][0]["file"]
    pages = [
        ("status", "/api/status"),
        ("traffic and mailbox sizes", "/api/traffic"),
        ("queue summary", "/api/queues"),
        ("queue browser, first 100", "/api/queues/Postmaster?limit=100&order=newest"),
        ("message page", "/api/queues/Postmaster/%s?limit=65536" % first),
    ]
    # The first call reads every mailbox's directory for the sizes; later
    # ones within 15 s are answered from what it found.
    first_traffic = console.timed("/api/traffic")
    for _, path in pages:
        console.timed(path)
    for _, port, user, pw in servers:
        listing(port, user, pw, a.messages)
    best = {}
    for _ in range(a.rounds):
        for name, path in pages:
            secs = console.timed(path)
            best[name] = min(best.get(name, secs), secs)
        for name, port, user, pw in servers:
            secs = listing(port, user, pw, a.messages)
            best["pop3 " + name] = min(best.get("pop3 " + name, secs), secs)
    q.stop()
    dv.stop()
    where = "%d users, %d messages" % (a.users, a.messages)
    benchlib.figure("console traffic and mailbox sizes (first call), %s" % where, "%.3f" % first_traffic, "s")
    for name, _ in pages:
        benchlib.figure("console %s, %s" % (name, where), "%.3f" % best[name], "s")
    benchlib.figure("pop3 login+STAT+LIST+UIDL of that mailbox, qelta", "%.3f" % best["pop3 qelta"], "s")
    benchlib.figure("pop3 login+STAT+LIST+UIDL of that mailbox, dovecot", "%.3f" % best["pop3 dovecot"], "s")


if __name__ == "__main__":
    try:
        main()
    except (Pop3Error, RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("console_pages: %s" % e, file=sys.stderr)
        sys.exit(1)
