#!/usr/bin/env python3
"""memory - resident memory of qelta idle, with many idle sessions, and while
it receives one very large message.

Resident set sizes are read from /proc/PID/status (VmRSS). The idle figure
is taken a second after start-up. The sessions figure holds N SMTP
connections open, each greeted and past HELO, so that every one has its
session thread. The large-message figure is the highest VmRSS sampled every
20 ms while one SMTP client streams a message of the given size (998-byte
lines, to a local recipient) until qelta's "250" after the dot; its
anonymous part (RssAnon: heap and stacks, without the file pages of the
message that the server maps while it delivers) is printed too.
"""

import argparse
import socket
import sys
import threading
import time

import benchlib


def reply(f):
    line = f.readline()
    if not line:
        raise RuntimeError("connection closed by qelta")
    return line


def expect(f, code):
    line = reply(f)
    if not line.startswith(code.encode()):
        raise RuntimeError("expected %s, got %r" % (code, line[:200]))
    return line


def idle_sessions(q, n):
    socks = []
    try:
        for _ in range(n):
            s = socket.create_connection((benchlib.LOOPBACK, q.smtp_port), timeout=30)
            socks.append(s)
        for s in socks:
            f = s.makefile("rb")
            expect(f, "220")
            s.sendall(b"HELO bench\r\n")
            expect(f, "250")
        time.sleep(1.0)
        return benchlib.proc_status(q.pid(), "VmRSS")
    finally:
        for s in socks:
            s.close()


def large_message(q, size):
    """Peak (VmRSS, RssAnon) in kB while qelta receives one message."""
    peak = {"VmRSS": 0, "RssAnon": 0}
    done = threading.Event()

    def sample():
        while not done.is_set():
            for field in peak:
                peak[field] = max(peak[field], benchlib.proc_status(q.pid(), field) or 0)
            done.wait(0.02)

    t = threading.Thread(target=sample, daemon=True)
    t.start()
    try:
        with socket.create_connection((benchlib.LOOPBACK, q.smtp_port), timeout=300) as s:
            f = s.makefile("rb")
            expect(f, "220")
            for cmd, code in ((b"HELO bench", "250"), (b"MAIL FROM:<big@peer.localdomain>", "250"),
                              (b"RCPT TO:<Postmaster>", "250"), (b"DATA", "354")):
                s.sendall(cmd + b"\r\n")
                expect(f, code)
            s.sendall(b"From: <big@peer.localdomain>\r\nTo: <Postmaster>\r\n"
                      b"Subject: large\r\n\r\n")
            line = b"x" * 996 + b"\r\n"
            block = line * 1024
            sent = 0
            while sent < size:
                s.sendall(block)
                sent += len(block)
            s.sendall(b".\r\n")
            expect(f, "250")
            s.sendall(b"QUIT\r\n")
    finally:
        done.set()
        t.join()
    return peak["VmRSS"], peak["RssAnon"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sessions", type=int, default=500)
    ap.add_argument("--message-mb", type=int, default=100)
    a = ap.parse_args()
    benchlib.install_cleanup()

    # Every session comes from one address: lift the per-address cap.
    q = benchlib.Qelta(settings={("", "MaxSessionsPerAddress"): 0,
                                 ("", "MaxSessions"): max(500, 2 * a.sessions)}).start()
    time.sleep(1.0)
    idle = benchlib.proc_status(q.pid(), "VmRSS")
    busy = idle_sessions(q, a.sessions)
    time.sleep(2.0)
    after = benchlib.proc_status(q.pid(), "VmRSS")
    big, big_anon = large_message(q, a.message_mb << 20)
    q.stop()

    benchlib.figure("qelta resident memory, idle", "%.1f" % (idle / 1024), "MB")
    benchlib.figure("qelta resident memory, %d idle sessions" % a.sessions,
                    "%.1f" % (busy / 1024), "MB")
    benchlib.figure("qelta resident memory, after those sessions ended", "%.1f" % (after / 1024), "MB")
    benchlib.figure("qelta resident memory, receiving %d MB" % a.message_mb,
                    "%.1f" % (big / 1024), "MB")
    benchlib.figure("qelta anonymous memory, receiving %d MB" % a.message_mb,
                    "%.1f" % (big_anon / 1024), "MB")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError) as e:
        print("memory: %s" % e, file=sys.stderr)
        sys.exit(1)
