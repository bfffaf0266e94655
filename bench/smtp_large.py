#!/usr/bin/env python3
"""smtp_large - time from DATA to "250" for one large message.

One client sends a single message of 10 MB and of 100 MB (78-character lines)
to one local recipient of qelta and of a private Postfix, and times the DATA
phase: from the "354" to the "250" after the dot, that is receiving the text
and having it on disk. qelta's CPU time (user + system) over the same phase
is printed as well, and beside it the disk's own figure: dd writing the same
number of bytes into a new file in qelta's base directory and syncing it
(conv=fsync) and keeping it, as the mailbox keeps its copy, with the ratio.
Rounds alternate; the best of each counts.
"""

import argparse
import os
import socket
import subprocess
import sys
import time

import benchlib
import peers


def message(size):
    head = (b"From: <sender@peer.localdomain>\r\nTo: <bench@bench.test>\r\n"
            b"Subject: large\r\nMessage-Id: <large@peer.localdomain>\r\n\r\n")
    line = b"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\r\n"
    return head + line * max(1, size // len(line))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection((benchlib.LOOPBACK, port), timeout=600)
        self.f = self.sock.makefile("rb")
        self.reply()

    def reply(self):
        while True:
            line = self.f.readline()
            if not line:
                raise RuntimeError("connection closed")
            if line[3:4] != b"-":
                return line

    def cmd(self, text, want):
        self.sock.sendall(text.encode() + b"\r\n")
        line = self.reply()
        if not line.startswith(want):
            raise RuntimeError("%s: %r" % (text, line))


def send(port, rcpt, text):
    c = Client(port)
    c.cmd("HELO peer.localdomain", b"250")
    c.cmd("MAIL FROM:<sender@peer.localdomain>", b"250")
    c.cmd("RCPT TO:<%s>" % rcpt, b"250")
    c.cmd("DATA", b"354")
    t0 = time.perf_counter()
    c.sock.sendall(text)
    c.sock.sendall(b".\r\n")
    line = c.reply()
    secs = time.perf_counter() - t0
    if not line.startswith(b"250"):
        raise RuntimeError("after the dot: %r" % line)
    c.cmd("QUIT", b"221")
    c.sock.close()
    return secs


def dd_seconds(directory, size):
    """dd of size bytes (1 MB blocks) into a new file in directory, synced;
    the file stays (until the profile is removed), as a mailbox copy does."""
    path = os.path.join(directory, "dd-bench-%d.tmp" % time.monotonic_ns())
    argv = ["dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=%d" % (size >> 20),
            "conv=fsync"]
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes-mb", type=int, nargs="+", default=[10, 100])
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    benchlib.install_cleanup()

    q = benchlib.Qelta().start()
    pf = peers.Postfix().start()
    for mb in a.sizes_mb:
        text = message(mb << 20)
        q_best = p_best = q_cpu = dd_best = None
        for _ in range(a.rounds):
            secs = dd_seconds(q.base, mb << 20)
            dd_best = min(secs, dd_best or secs)
            c0 = cpu_seconds(q.pid())
            secs = send(q.smtp_port, "Postmaster", text)
            cpu = cpu_seconds(q.pid()) - c0
            if q_best is None or secs < q_best:
                q_best, q_cpu = secs, cpu
            secs = send(pf.port, pf.recipient, text)
            p_best = min(secs, p_best or secs)
        label = "smtp one %d MB message, DATA to 250" % mb
        benchlib.figure(label + ", qelta", "%.2f" % q_best, "s")
        benchlib.figure(label + ", postfix", "%.2f" % p_best, "s")
        benchlib.figure("smtp %d MB time ratio qelta/postfix" % mb, "%.2f" % (q_best / p_best), "")
        benchlib.figure("qelta CPU for one %d MB message" % mb, "%.2f" % q_cpu, "s")
        benchlib.figure("dd of %d MB with fsync, same disk" % mb, "%.2f" % dd_best, "s")
        benchlib.figure("smtp %d MB time ratio qelta/dd" % mb, "%.2f" % (q_best / dd_best), "")
    q.stop()
    pf.stop()


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("smtp_large: %s" % e, file=sys.stderr)
        sys.exit(1)
