#!/usr/bin/env python3
"""pop3_download - time one client collecting a large mailbox from qelta and
from Dovecot.

Both servers get the same messages: qelta as mailbox files of its Postmaster
user, Dovecot as a maildir. The client is the same for both: one session,
USER/PASS, STAT, then RETR of every message in turn (one command in flight,
as mail programs do), QUIT without deleting. It reads with large buffers so
that the client is not what is measured. Each server has one untimed warm-up
session (Dovecot builds its index then); the figure is the best of the timed
rounds.
"""

import argparse
import os
import socket
import struct
import subprocess
import sys
import time

import benchlib
import peers


class Pop3Error(Exception):
    pass


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection((benchlib.LOOPBACK, port), timeout=60)
        self.buf = bytearray()
        self.bytes = 0
        self._status()

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise Pop3Error("connection closed")
        self.buf += chunk

    def _status(self):
        while True:
            end = self.buf.find(b"\r\n")
            if end >= 0:
                break
            self._fill()
        line = bytes(self.buf[:end])
        del self.buf[:end + 2]
        if not line.startswith(b"+OK"):
            raise Pop3Error(line.decode(errors="replace"))
        return line

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self._status()

    def multiline(self, text):
        self.command(text)
        start = 0
        while True:
            # The terminator is ".\r\n" at a line start; the status line
            # already ended in CR LF, so look for it with that in front.
            if self.buf.startswith(b".\r\n"):
                del self.buf[:3]
                return 0
            end = self.buf.find(b"\r\n.\r\n", start)
            if end >= 0:
                n = end + 2
                self.bytes += n
                del self.buf[:end + 5]
                return n
            start = max(0, len(self.buf) - 4)
            self._fill()

    def close(self):
        self.sock.close()


def collect(port, user, password, expect):
    """One full download; returns (seconds, messages, octets)."""
    t0 = time.perf_counter()
    c = Client(port)
    c.command("USER " + user)
    c.command("PASS " + password)
    count = int(c.command("STAT").split()[1])
    if count != expect:
        raise Pop3Error("STAT says %d messages, expected %d" % (count, expect))
    for k in range(1, count + 1):
        c.multiline("RETR %d" % k)
    c.command("QUIT")
    c.close()
    return time.perf_counter() - t0, count, c.bytes


def collect_pipelined(port, user, password, expect):
    """As collect, but every RETR is sent at once (by a second thread) and the
    replies are read as they come, as a pipelining client does."""
    import threading
    t0 = time.perf_counter()
    c = Client(port)
    c.command("USER " + user)
    c.command("PASS " + password)
    count = int(c.command("STAT").split()[1])
    if count != expect:
        raise Pop3Error("STAT says %d messages, expected %d" % (count, expect))
    commands = b"".join(b"RETR %d\r\n" % k for k in range(1, count + 1))
    writer = threading.Thread(target=c.sock.sendall, args=(commands,))
    writer.start()
    for _ in range(count):
        c._status()
        c.buf[0:0] = b""  # the text follows the status line already read
        start = 0
        while True:
            if c.buf.startswith(b".\r\n"):
                del c.buf[:3]
                break
            end = c.buf.find(b"\r\n.\r\n", start)
            if end >= 0:
                c.bytes += end + 2
                del c.buf[:end + 5]
                break
            start = max(0, len(c.buf) - 4)
            c._fill()
    writer.join()
    c.command("QUIT")
    c.close()
    return time.perf_counter() - t0, count, c.bytes


def fill_qelta(q, messages):
    box = q.mailbox()
    os.makedirs(box, exist_ok=True)
    open(os.path.join(box, "QELTAinst.dat"), "wb").close()
    for i, text in enumerate(messages, 1):
        # A mailbox file: the 4-byte message number, then the text.
        with open(os.path.join(box, "I%04X.TMP" % i), "wb") as f:
            f.write(struct.pack("<I", i) + text)
    with open(os.path.join(q.base, "NEXTUIDL.DAT"), "wb") as f:
        f.write(struct.pack("<I", len(messages)))


def fill_dovecot(dv, messages):
    md = dv.maildir()
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    for i, text in enumerate(messages, 1):
        # Stored as deliveries leave it: LF line ends, sizes in the name.
        stored = text.replace(b"\r\n", b"\n")
        name = "1766311200.M%06dP1.bench,S=%d,W=%d:2," % (i, len(stored), len(text))
        with open(os.path.join(md, "cur", name), "wb") as f:
            f.write(stored)
    uid, gid = peers.mail_ids()
    subprocess.run(["chown", "-R", "%d:%d" % (uid, gid), os.path.dirname(md)], check=True)


def start_filled_servers(count, size):
    """qelta and Dovecot started with the same count messages of size body
    bytes in one mailbox: both, and (name, port, user, password) of each."""
    messages = [benchlib.make_message(i, size) for i in range(1, count + 1)]
    q = benchlib.Qelta()
    fill_qelta(q, messages)
    dv = peers.Dovecot()
    fill_dovecot(dv, messages)
    del messages
    q.start()
    dv.start()
    return q, dv, (("qelta", q.pop3_port, "Postmaster", "trove"),
                   ("dovecot", dv.port, dv.USER, dv.PASSWORD))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--size", type=int, default=10240, help="body bytes per message")
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    benchlib.install_cleanup()

    q, dv, servers = start_filled_servers(a.messages, a.size)
    best = {}
    octets = {}
    for name, port, user, pw in servers:
        c = Client(port)  # warm-up: login and listing only
        c.command("USER " + user)
        c.command("PASS " + pw)
        c.command("STAT")
        c.command("QUIT")
        c.close()
    piped = {}
    for _ in range(a.rounds):
        for name, port, user, pw in servers:
            secs, count, n = collect(port, user, pw, a.messages)
            best[name] = min(best.get(name, secs), secs)
            octets[name] = n
            secs, count, n = collect_pipelined(port, user, pw, a.messages)
            piped[name] = min(piped.get(name, secs), secs)
    if octets["qelta"] != octets["dovecot"]:
        benchlib.log("note: octets differ: qelta %d, dovecot %d"
                     % (octets["qelta"], octets["dovecot"]))
    label = "pop3 download %d x %d KB" % (a.messages, a.size // 1024)
    benchlib.figure(label + ", qelta", "%.2f" % best["qelta"], "s")
    benchlib.figure(label + ", dovecot", "%.2f" % best["dovecot"], "s")
    benchlib.figure("pop3 download time ratio qelta/dovecot",
                    "%.2f" % (best["qelta"] / best["dovecot"]), "")
    label = "pop3 pipelined download %d x %d KB" % (a.messages, a.size // 1024)
    benchlib.figure(label + ", qelta", "%.2f" % piped["qelta"], "s")
    benchlib.figure(label + ", dovecot", "%.2f" % piped["dovecot"], "s")
    benchlib.figure("pop3 pipelined time ratio qelta/dovecot",
                    "%.2f" % (piped["qelta"] / piped["dovecot"]), "")
    q.stop()
    dv.stop()


if __name__ == "__main__":
    try:
        main()
    except (Pop3Error, RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("pop3_download: %s" % e, file=sys.stderr)
        sys.exit(1)
