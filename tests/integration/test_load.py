"""test_load - many SMTP and POP3 sessions at once for a bounded time.

200 SMTP and 200 POP3 clients connect all at once, and each,
once greeted, waits until all are (so all sessions are open at the same
moment, which the server's open descriptors confirm); then they keep running
whole sessions until the time is up: SMTP clients deliver to the POP3
users, POP3 clients (one user each, so no mailbox is ever locked by
another) retrieve and delete. No session may fail, every accepted message
must be either collected or still waiting, and when the load is over the
server must hold as many open files as before it.
"""

import os
import poplib
import random
import resource
import threading
import time
import unittest

from qelta_harness import Sandbox
from stress_tools import SmtpClient, SmtpError, fd_count, write_users

SMTP_CLIENTS = 200
POP3_CLIENTS = 200
SECONDS = 15
# How far apart the clients connect (interleaving SMTP and POP3). 0 is a
# true burst: every client connects at once, and the listeners' queues must
# hold them all until they are accepted; a handshake the kernel cannot queue
# is dropped, and a client of a protocol where the server speaks first then
# waits for a greeting that never comes.
CONNECT_SPACING = 0


def user(k):
    return "load%03d" % k, "pw%03d" % k


class Load:
    def __init__(self, profile):
        self.smtp_port = profile.ports["SmtpClientPort"]
        self.pop3_port = profile.ports["Pop3ClientPort"]
        self.lock = threading.Lock()
        self.failures = []
        self.accepted = 0
        self.collected = 0
        self.sessions = 0
        self.start = time.monotonic()
        self.deadline = None

    def fail(self, what, err):
        with self.lock:
            self.failures.append("%s: %s" % (what, err))

    def smtp_session(self, rng, barrier, step):
        step[0] = "greeting"
        c = SmtpClient(self.smtp_port, timeout=60)
        try:
            if barrier is not None:
                step[0] = "waiting for the others"
                barrier.wait()
            step[0] = "HELO"
            c.expect("250", "HELO load.test")
            for _ in range(2):
                rcpt = user(rng.randrange(POP3_CLIENTS))[0]
                text = ("From: <load@test.example>\r\nTo: <%s>\r\nSubject: load\r\n\r\n" % rcpt
                        ).encode() + b"load test line\r\n" * rng.randrange(1, 200)
                step[0] = "message"
                reply = c.send("load@test.example", [rcpt], text)
                if not reply.startswith("250"):
                    raise SmtpError("after the dot: %r" % reply)
                with self.lock:
                    self.accepted += 1
            step[0] = "QUIT"
            c.expect("221", "QUIT")
        finally:
            c.close()

    def pop3_session(self, k, barrier, step):
        name, password = user(k)
        step[0] = "greeting"
        c = poplib.POP3("127.0.0.1", self.pop3_port, timeout=60)
        try:
            if barrier is not None:
                step[0] = "waiting for the others"
                barrier.wait()
            step[0] = "USER/PASS"
            c.user(name)
            c.pass_(password)
            step[0] = "STAT"
            count = c.stat()[0]
            taken = min(count, 3)
            for i in range(1, taken + 1):
                step[0] = "RETR/DELE"
                lines = c.retr(i)[1]
                if b"Subject: load" not in lines:
                    raise poplib.error_proto("message %d is not one that was sent" % i)
                c.dele(i)
            step[0] = "QUIT"
            c.quit()
            with self.lock:
                self.collected += taken
        finally:
            c.close()

    def client(self, kind, k, barrier):
        rng = random.Random(k)
        first = True
        step = [""]
        slot = 2 * k + (kind == "pop3")
        time.sleep(max(0.0, self.start + slot * CONNECT_SPACING - time.monotonic()))
        while first or time.monotonic() < self.deadline:
            try:
                if kind == "smtp":
                    self.smtp_session(rng, barrier if first else None, step)
                else:
                    self.pop3_session(k, barrier if first else None, step)
                with self.lock:
                    self.sessions += 1
            except threading.BrokenBarrierError:
                self.fail("%s %d" % (kind, k), "not every client got connected")
                return
            except (OSError, SmtpError, poplib.error_proto) as e:
                self.fail("%s %d" % (kind, k), "%s: %r" % (step[0], e))
                barrier.abort()
                return
            first = False


class LoadTest(unittest.TestCase):
    def setUp(self):
        # Our clients and the server (which inherits the limit) need a
        # descriptor per session and then some.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        need = 4 * (SMTP_CLIENTS + POP3_CLIENTS) + 256
        if soft < need:
            if hard != resource.RLIM_INFINITY and hard < need:
                self.skipTest("needs %d open files, the hard limit is %d" % (need, hard))
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.profile = self.box.profile()
        # Every client calls from 127.0.0.1 here: the per-address cap would
        # stand for the cap in all, which the test stays under.
        self.profile.set("", "MaxSessionsPerAddress", 0)
        write_users(self.profile.base_dir, [("Postmaster", "trove", True)] +
                    [user(k) + (False,) for k in range(POP3_CLIENTS)])

    def warm_up(self, load):
        # One session of each kind first, so lazily opened files are counted
        # in the starting figure.
        c = SmtpClient(load.smtp_port)
        c.expect("250", "HELO load.test")
        self.assertTrue(c.send("load@test.example", ["Postmaster"],
                               b"Subject: warm-up\r\n\r\nhello\r\n").startswith("250"))
        c.quit()
        p = poplib.POP3("127.0.0.1", load.pop3_port, timeout=30)
        p.user("Postmaster")
        p.pass_("trove")
        p.stat()
        p.quit()
        time.sleep(0.5)

    def settled_fds(self, pid):
        # The server opens and closes its log files for every entry, so a
        # single look may catch one of those; the lowest of a few looks is
        # the descriptors it keeps.
        n = fd_count(pid)
        for _ in range(10):
            time.sleep(0.02)
            n = min(n, fd_count(pid))
        return n

    def wait_fds(self, pid, want, timeout=15.0):
        deadline = time.monotonic() + timeout
        n = self.settled_fds(pid)
        while n != want and time.monotonic() < deadline:
            time.sleep(0.1)
            n = self.settled_fds(pid)
        return n

    def waiting(self):
        n = 0
        for k in range(POP3_CLIENTS):
            box = os.path.join(self.profile.base_dir, user(k)[0])
            if os.path.isdir(box):
                n += sum(1 for f in os.listdir(box)
                         if f.upper().startswith("I") and f.upper().endswith(".TMP"))
        return n

    def test_concurrent_sessions_all_succeed_and_release_their_files(self):
        proc = self.profile.start()
        load = Load(self.profile)
        self.warm_up(load)
        before = self.settled_fds(proc.pid)

        peak = []
        barrier = threading.Barrier(SMTP_CLIENTS + POP3_CLIENTS,
                                    action=lambda: peak.append(fd_count(proc.pid)),
                                    timeout=60)
        load.start = time.monotonic()
        load.deadline = load.start + SECONDS
        threads = [threading.Thread(target=load.client, args=("smtp", k, barrier))
                   for k in range(SMTP_CLIENTS)]
        threads += [threading.Thread(target=load.client, args=("pop3", k, barrier))
                    for k in range(POP3_CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(SECONDS + 120)
        self.assertFalse(any(t.is_alive() for t in threads), "clients still running")

        # The clients that only saw the others give up come last.
        failures = sorted(load.failures, key=lambda f: "not every client" in f)
        self.assertEqual(failures[:10], [], "%d sessions failed" % len(failures))
        self.assertTrue(proc.alive())
        # Every connection was being served at the moment all were open.
        self.assertGreaterEqual(peak[0], before + SMTP_CLIENTS + POP3_CLIENTS)
        self.assertEqual(load.accepted, load.collected + self.waiting(),
                         "accepted messages = collected + still waiting")
        self.assertEqual(self.wait_fds(proc.pid, before), before,
                         "open files of qelta after the load")
        self.assertGreater(load.sessions, SMTP_CLIENTS + POP3_CLIENTS)


if __name__ == "__main__":
    unittest.main()
