#!/usr/bin/env python3
"""ldap_search - searches by name against 1,000 users, qelta beside slapd.

qelta holds 1,000 users, each with an LDAP.DAT; a private slapd (run from its
own slapd.conf in a temporary directory, an mdb database filled by slapadd,
an equality index on cn, listening on a loopback high port) holds the same
1,000 entries. The client is the same for both: a raw LDAP client that binds
once (version 3) and then searches "(cn=userNNNN)" for cn and mail, one
search at a time, each answer read whole before the next search is sent.
1,000 searches on one connection, then 20 connections at once doing 1,000
each (one client process per connection); searches per second, the best of
the rounds, and the ratios.
"""

import argparse
import multiprocessing
import os
import subprocess
import time

import benchlib
from ldap_wire import LdapConnection, equality

SUFFIX = "dc=bench,dc=test"

SLAPD_CONF = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile {dir}/slapd.pid
argsfile {dir}/slapd.args
loglevel 0
database mdb
maxsize 268435456
suffix "{suffix}"
rootdn "cn=admin,{suffix}"
directory {dir}/db
index cn eq
"""


def user_name(i):
    return "user%04d" % i


def start_slapd(users):
    d = benchlib.temp_dir("slapd")
    os.makedirs(os.path.join(d, "db"))
    conf = os.path.join(d, "slapd.conf")
    with open(conf, "w") as f:
        f.write(SLAPD_CONF.format(dir=d, suffix=SUFFIX))
    ldif = os.path.join(d, "entries.ldif")
    with open(ldif, "w") as f:
        f.write("dn: %s\nobjectClass: dcObject\nobjectClass: organization\no: bench\ndc: bench\n\n" % SUFFIX)
        for i in range(users):
            n = user_name(i)
            f.write("dn: cn=%s,%s\nobjectClass: inetOrgPerson\ncn: %s\nsn: Surname %d\n"
                    "mail: %s@bench.test\ntelephoneNumber: 555 %04d\n\n" % (n, SUFFIX, n, i, n, i))
    subprocess.run(["slapadd", "-q", "-f", conf, "-l", ldif], check=True, capture_output=True)
    port = benchlib.free_port()
    p = benchlib.start(["slapd", "-d", "0", "-f", conf, "-h", "ldap://127.0.0.1:%d/" % port],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    benchlib.wait_port(port, 20, p)
    return p, port


def start_qelta(users):
    q = benchlib.Qelta({("", "LdapAcceptVersion3"): 1, ("", "DefaultDomain"): "bench.test"})
    qelta_users = [("Postmaster", "pm", True)] + [(user_name(i), "pw") for i in range(users)]
    benchlib.qelta_harness.write_user_file(q.base, qelta_users)
    for i in range(users):
        d = q.mailbox(user_name(i))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "LDAP.DAT"), "w", newline="") as f:
            f.write("sn:Surname %d\r\ntelephoneNumber:555 %04d\r\n" % (i, i))
    q.start()
    port = q.profile.ports["LdapClientPort"]
    benchlib.wait_port(port, 20)
    return q, port


def searcher(port, base, users, count, first, start, results):
    c = LdapConnection(port)
    c.bind(3)
    start.wait()
    t0 = time.perf_counter()
    for k in range(count):
        name = user_name((first + k * 7) % users)
        entries, code, _ = c.search(equality("cn", name), ["cn", "mail"], base)
        if entries != 1 or code != 0:
            raise RuntimeError("search for %s: %d entries, code %d" % (name, entries, code))
    results.put(time.perf_counter() - t0)
    c.close()


def rate(port, base, users, count, connections):
    """Searches per second over `connections` clients doing `count` each."""
    ctx = multiprocessing.get_context("fork")
    start = ctx.Barrier(connections + 1)
    results = ctx.Queue()
    procs = [ctx.Process(target=searcher, args=(port, base, users, count, i * 37, start, results))
             for i in range(connections)]
    for p in procs:
        p.start()
    start.wait()
    t0 = time.perf_counter()
    took = [results.get(timeout=600) for _ in procs]
    wall = time.perf_counter() - t0
    for p in procs:
        p.join()
        if p.exitcode != 0:
            raise RuntimeError("a search client failed")
    return count * connections / max(wall, max(took))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--users", type=int, default=1000)
    ap.add_argument("--searches", type=int, default=1000, help="per connection")
    ap.add_argument("--parallel", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    benchlib.install_cleanup()
    q, qport = start_qelta(a.users)
    slapd, sport = start_slapd(a.users)
    peers = (("qelta", qport, ""), ("slapd", sport, SUFFIX))
    for _, port, base in peers:   # warm-up: caches, the user list, the mdb pages
        rate(port, base, a.users, 100, 1)
    for connections, label in ((1, "sequential"), (a.parallel, "%d in parallel" % a.parallel)):
        best = {}
        for _ in range(a.rounds):
            for name, port, base in peers:
                best[name] = max(best.get(name, 0), rate(port, base, a.users, a.searches, connections))
        what = "ldap %d searches by name, %d users, %s" % (a.searches * connections, a.users, label)
        benchlib.figure(what + ", qelta", "%.0f" % best["qelta"], "search/s")
        benchlib.figure(what + ", slapd", "%.0f" % best["slapd"], "search/s")
        benchlib.figure("ldap %s rate ratio qelta/slapd" % label, "%.2f" % (best["qelta"] / best["slapd"]), "")
    q.stop()
    benchlib.stop(slapd)


if __name__ == "__main__":
    main()
