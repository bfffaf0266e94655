"""test_provider_kills - qelta killed while it collects mail for two local
users and while it drains a queue whose every message has a recipient the
provider defers.

Each test kills the server with SIGKILL at random moments, and once at a
chosen system call (strace's fault injection): between naming the two
copies of a collected message, and right after the provider took a message
whose deferred recipient must stay queued. Afterwards cycles run to the end
and the messages are counted by Message-Id: in the mailboxes none is lost
and none doubled; at the provider none is lost and each kill doubled at
most the one message it interrupted, and the deferred recipient of every
message is still queued.
"""

import glob
import os
import random
import re
import signal
import subprocess
import time
import unittest

import dovecot_provider
from dovecot_provider import DovecotProvider
from pop3_client_support import configure, kill_during_cycles, mailbox
from qelta_harness import Sandbox
from test_smtp_client import Providers

KILLS = 20
COLLECTED = 800
DRAINED = 800
SMTP_ENDED = "Ended Smtp Client Thread"
MESSAGE_ID = re.compile(rb"(?mi)^Message-Id: <(\w+)\.(\d+)@test\.example>\r?$")


def seed():
    return int(os.environ.get("QELTA_CRASH_SEED") or time.time())


def strace_kill_at(pid, syscall, nth):
    """strace attached to pid, killing it at the nth call of syscall made by
    one thread (counted per thread)."""
    proc = subprocess.Popen(["strace", "-f", "-qq", "-p", str(pid), "-o", "/dev/null",
                             "-e", "trace=" + syscall,
                             "-e", "inject=%s:signal=SIGKILL:when=%d" % (syscall, nth)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)   # attached to every thread
    return proc


def ids(texts, kind):
    out = {}
    for text in texts:
        m = MESSAGE_ID.search(text)
        if m and m.group(1).decode() == kind:
            out[int(m.group(2))] = out.get(int(m.group(2)), 0) + 1
    return out


@unittest.skipUnless(dovecot_provider.available() and os.path.exists("/usr/bin/strace"),
                     "needs root, dovecot and strace")
class KilledWhileCollectingForTwoUsers(unittest.TestCase):
    def test_every_message_once_in_each_mailbox(self):
        s = seed()
        rng = random.Random(s)
        note = " (seed %d; QELTA_CRASH_SEED repeats the run)" % s
        with Sandbox() as box, DovecotProvider({"office": "pw"}) as isp:
            for i in range(COLLECTED):
                isp.deliver("office", ("From: far@remote.example\nTo: ann@example.org, bob@example.org\n"
                                       "Subject: for both %d\nMessage-Id: <collect.%d@test.example>\n\n"
                                       "body of %d\n" % (i, i, i)).encode())
            p = box.profile()
            configure(p, isp, [("office", "pw")])

            # Killed between the two copies of the first message: each is
            # given its name by linking the unnamed file it was written as,
            # after one link that tries whether the file system allows it.
            proc = p.start()
            tracer = strace_kill_at(proc.pid, "linkat", 3)
            p.command("/CONN1")
            proc.wait(60)
            tracer.wait(10)
            self.assertEqual((len(mailbox(p, "ann")), len(mailbox(p, "bob"))), (1, 0))

            kills = 1 + kill_during_cycles(p, isp, rng, KILLS, (0.02, 0.25))
            self.assertEqual(isp.count("office"), 0)
            self.assertGreater(kills, KILLS // 2, "too few kills came during the collection" + note)
            for user in ("ann", "bob"):
                seen = ids(mailbox(p, user), "collect")
                self.assertEqual(sorted(seen), list(range(COLLECTED)), user + " lost mail" + note)
                doubled = sorted(i for i, n in seen.items() if n > 1)
                self.assertEqual(doubled, [], user + " got mail twice" + note)


@unittest.skipUnless(os.path.exists("/usr/bin/strace"), "needs strace")
class KilledWhileDraining(unittest.TestCase):
    LATER = "later@remote.example"

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.providers = Providers(self, self.box.root)
        self.providers.rules(rcpt={self.LATER: "450 4.2.1 mailbox busy"})
        self.p = self.box.profile()
        self.p.set("", "LocalDomains", "example.org")
        self.p.set("", "DefaultDomain", "example.org")
        self.p.set("Diagnostics", "LogLevel", 1)
        self.p.set("Secret", "PostConnectDelay", 0)
        self.p.set("Ras", "Use", 0)
        self.p.set("Ras", "SMTPServers", "127.0.0.1:%d" % self.providers.smtpd_port)
        self.outqueue = os.path.join(self.p.base_dir, "OutQueue")
        os.makedirs(self.outqueue, exist_ok=True)

    def queue(self, i):
        path = os.path.join(self.outqueue, "Q%04X.TMP" % (0x1000 + i))
        text = ("From: bob@example.org\r\nSubject: drain %d\r\nMessage-Id: <drain.%d@test.example>\r\n"
                "\r\nbody of %d\r\n" % (i, i, i)).encode()
        envelope = b"*RCPT TO:<now@remote.example>\r\n*RCPT TO:<%s>\r\n!DATA\r\n" % self.LATER.encode()
        with open(path + ".part", "wb") as f:
            f.write(b"bob@example.org".ljust(100, b"\0") + envelope + text)
        os.rename(path + ".part", path)

    def delivered(self):
        return ids([m["text"] for m in self.providers.smtpd_messages()
                    if m["rcpts"] == ["now@remote.example"]], "drain")

    def queued_for_later(self):
        out = {}
        for path in glob.glob(os.path.join(self.outqueue, "Q*.TMP")):
            with open(path, "rb") as f:
                data = f.read()
            envelope = data[100:data.index(b"!DATA")]
            if self.LATER.encode() in envelope:
                out.update(ids([data], "drain"))
        return out

    def doubled(self):
        return sum(n - 1 for n in self.delivered().values())

    def test_none_lost_deferred_kept_and_at_most_the_message_in_flight_doubled(self):
        s = seed()
        rng = random.Random(s)
        note = " (seed %d; QELTA_CRASH_SEED repeats the run)" % s
        for i in range(DRAINED):
            self.queue(i)

        # Killed just after the provider took the first message: its file
        # is still whole, so that one message goes out again, nothing more.
        proc = self.p.start()
        tracer = strace_kill_at(proc.pid, "rename", 1)
        self.p.command("/CONN1")
        proc.wait(60)
        tracer.wait(10)
        self.assertEqual(len(self.delivered()), 1)

        kills = 1
        while kills < KILLS + 1 and len(self.delivered()) < DRAINED:
            before = self.doubled()
            proc = self.p.start()
            self.p.command("/CONN1")
            time.sleep(rng.uniform(0.02, 0.3))
            proc.signal(signal.SIGKILL)
            proc.wait(10)
            kills += 1
            self.assertLessEqual(self.doubled() - before, 1, "one kill doubled more than one" + note)
        proc = self.p.start()
        before = self.p.log().count(SMTP_ENDED)
        self.p.command("/CONN1")
        deadline = time.monotonic() + 120
        while self.p.log().count(SMTP_ENDED) == before:
            self.assertLess(time.monotonic(), deadline, self.p.log()[-3000:])
            time.sleep(0.1)
        self.p.stop(proc)

        self.assertGreater(kills, KILLS // 2, "too few kills came during the drain" + note)
        self.assertEqual(sorted(self.delivered()), list(range(DRAINED)), "lost at the provider" + note)
        self.assertEqual(sorted(self.queued_for_later()), list(range(DRAINED)),
                         "a deferred recipient was lost" + note)
        # A kill doubles a message only while the provider is still taking
        # it, before its "250": never in most kills.
        self.assertLessEqual(self.doubled(), kills * 2 // 3, "doubled more than in-flight messages" + note)


if __name__ == "__main__":
    unittest.main()
