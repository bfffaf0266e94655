#!/usr/bin/env python3
"""smtp_drain - messages per second qelta and Postfix send from a full queue.

The same N messages of a 10 KB body, all to one remote recipient, wait in
each server's outgoing queue; both send them to one Postfix smtp-sink that
keeps every message as a file (on tmpfs). qelta gets the messages over one
session of its own SMTP server (so each "Q" file is synced as in use); a
mail cycle over a LAN connection (/CONN1) then sends them over one
connection, and again over four (SmtpConnections 4). Postfix gets the same
messages over SMTP while its smtp transport is deferred, holds them, lifts
the deferral, then releases and flushes the queue; it relays to the sink as its relayhost, with
one connection (as qelta) and with its default concurrency. The time runs
until the sink holds every message. Rounds alternate; the best counts.
"""

import argparse
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time

import benchlib
import peers

RECIPIENT = "friend@remote.test"
SENDER = "sender@bench.test"


class Sink:
    """smtp-sink keeping each message in a directory of its own per run."""

    def __init__(self):
        self.port = benchlib.free_port()
        self.root = tempfile.mkdtemp(prefix="qelta-bench-sink-", dir="/dev/shm")
        benchlib._dirs.append(self.root)
        self.proc = None
        self.dir = None

    def start(self, tag):
        self.dir = os.path.join(self.root, tag)
        os.makedirs(self.dir)
        self.proc = benchlib.start(["smtp-sink", "-u", "root", "-d", self.dir + "/%M.",
                                    "%s:%d" % (benchlib.LOOPBACK, self.port), "256"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        benchlib.wait_port(self.port, 20, self.proc)

    def stop(self):
        benchlib.stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)   # 100 MB of tmpfs per run

    def count(self):
        return len(os.listdir(self.dir))

    def wait(self, want, timeout):
        deadline = time.time() + timeout
        n = self.count()
        while n < want and time.time() < deadline:
            time.sleep(0.02)
            n = self.count()
        return n


def queued(out):
    return sum(1 for x in os.listdir(out) if x.upper().startswith("Q") and x.upper().endswith(".TMP"))


def run_qelta(sink, a, rnd, connections=1):
    q = benchlib.Qelta({("Ras", "Use"): 0,
                        ("Ras", "SmtpConnections"): connections,
                        ("Ras", "SMTPServers"): "%s:%d" % (benchlib.LOOPBACK, sink.port),
                        ("Secret", "PostConnectDelay"): 0,
                        ("Secret", "HostNameOverride"): "qelta.bench.test"})
    out = os.path.join(q.base, "OutQueue")
    q.start()
    # Through qelta's own SMTP server, as Postfix's queue is filled: every
    # file is synced before its "250", as it would be in use.
    with smtplib.SMTP(benchlib.LOOPBACK, q.smtp_port, timeout=60) as s:
        for i in range(a.messages):
            s.sendmail(SENDER, [RECIPIENT], benchlib.make_message(i, a.size, to=RECIPIENT))
    if queued(out) != a.messages:
        raise RuntimeError("qelta queued %d of %d messages" % (queued(out), a.messages))
    sink.start("qelta-%d-%d" % (connections, rnd))
    t0 = time.perf_counter()
    q.profile.command("/CONN1")
    n = sink.wait(a.messages, a.timeout)
    secs = time.perf_counter() - t0
    # The sink keeps a message before its "250"; the file goes right after.
    deadline = time.time() + 10
    left = queued(out)
    while left and time.time() < deadline:
        time.sleep(0.05)
        left = queued(out)
    q.stop()
    sink.stop()
    if n != a.messages or left:
        raise RuntimeError("qelta: the sink holds %d of %d messages, %d left queued"
                           % (n, a.messages, left))
    return secs


class RelayPostfix(peers.Postfix):
    """The benchmarks' private Postfix, relaying everything to the sink."""

    def __init__(self, sink_port, connections):
        super().__init__()
        relay = "[%s]:%d" % (benchlib.LOOPBACK, sink_port)
        settings = ["relayhost = " + relay, "smtp_connection_cache_destinations = " + relay,
                    "defer_transports = smtp"]
        if connections:
            settings += ["default_destination_concurrency_limit = %d" % connections,
                         "smtp_destination_concurrency_limit = %d" % connections,
                         "initial_destination_concurrency = %d" % connections]
        for setting in settings:
            self.postconf(setting)

    def postconf(self, setting):
        subprocess.run(["postconf", "-c", self.conf, "-e", setting], check=True, timeout=60)

    def tool(self, *argv):
        subprocess.run(list(argv), check=True, timeout=600, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def count(self, queue):
        r = subprocess.run(["postqueue", "-c", self.conf, "-j"], stdout=subprocess.PIPE,
                           text=True, timeout=60)
        return r.stdout.count('"queue_name": "%s"' % queue)

    def fill(self, a):
        """Queues the messages over one SMTP session and holds them, so that
        the release is all the timed run has to do."""
        with smtplib.SMTP(benchlib.LOOPBACK, self.port, timeout=60) as s:
            for i in range(a.messages):
                s.sendmail(SENDER, [RECIPIENT], benchlib.make_message(i, a.size, to=RECIPIENT))
        deadline = time.time() + a.timeout
        while self.count("deferred") != a.messages:
            if time.time() > deadline:
                raise RuntimeError("postfix did not queue every message" + self.log_tail())
            time.sleep(0.5)
        self.tool("postsuper", "-c", self.conf, "-h", "ALL")
        self.postconf("defer_transports =")
        self._postfix("reload")
        time.sleep(2)   # the new qmgr is up before the clock starts

    def release(self):
        self.tool("postsuper", "-c", self.conf, "-H", "ALL")
        self.tool("postqueue", "-c", self.conf, "-f")


def run_postfix(sink, a, rnd, connections):
    pf = RelayPostfix(sink.port, connections).start()
    pf.fill(a)
    sink.start("postfix-%d-%d" % (connections, rnd))
    t0 = time.perf_counter()
    pf.release()
    n = sink.wait(a.messages, a.timeout)
    secs = time.perf_counter() - t0
    pf.stop()
    sink.stop()
    if n != a.messages:
        raise RuntimeError("postfix: the sink holds %d of %d messages%s"
                           % (n, a.messages, pf.log_tail()))
    return secs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--size", type=int, default=10240, help="body bytes per message")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=900, help="bound of one drain, s")
    a = ap.parse_args()
    benchlib.install_cleanup()
    sink = Sink()

    best = {}
    for rnd in range(1, a.rounds + 1):
        for name, run in (("qelta", lambda: run_qelta(sink, a, rnd)),
                          ("qelta4", lambda: run_qelta(sink, a, rnd, 4)),
                          ("postfix1", lambda: run_postfix(sink, a, rnd, 1)),
                          ("postfix", lambda: run_postfix(sink, a, rnd, 0))):
            secs = run()
            best[name] = min(secs, best.get(name, secs))

    label = "smtp drain %d x %d KB to smtp-sink" % (a.messages, a.size // 1024)
    benchlib.figure(label + ", qelta", "%.0f" % (a.messages / best["qelta"]), "msg/s")
    benchlib.figure(label + ", qelta 4 conn", "%.0f" % (a.messages / best["qelta4"]), "msg/s")
    benchlib.figure(label + ", postfix 1 conn", "%.0f" % (a.messages / best["postfix1"]), "msg/s")
    benchlib.figure(label + ", postfix", "%.0f" % (a.messages / best["postfix"]), "msg/s")
    benchlib.figure("smtp drain rate ratio qelta/postfix 1 conn",
                    "%.2f" % (best["postfix1"] / best["qelta"]), "")
    benchlib.figure("smtp drain rate ratio qelta/postfix",
                    "%.2f" % (best["postfix"] / best["qelta"]), "")
    benchlib.figure("smtp drain rate ratio qelta 4 conn/postfix",
                    "%.2f" % (best["postfix"] / best["qelta4"]), "")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError, smtplib.SMTPException) as e:
        print("smtp_drain: %s" % e, file=sys.stderr)
        sys.exit(1)
