"""test_crash - qelta killed at random moments while mail streams in over SMTP.

A "250" after the final dot promises that the message is on disk. Senders
keep several SMTP sessions busy with messages of mixed sizes, some to a
local user, some to a remote address (the outgoing queue) and some to both
(a mailbox copy and a queue file named in one batch), while the
server is killed with SIGKILL at random moments and started again. After
every kill, every file a reader would take as a message must be whole; at
the end every message that got its "250" must be stored exactly once, in
the place its recipient decides, and no message may be stored twice.
"""

import os
import random
import signal
import threading
import time
import unittest

from qelta_harness import Sandbox
from stress_tools import SmtpClient, SmtpError, scan_store, tagged_message, write_users

KILLS = 10
SENDERS = 3
MANY = 100          # recipients of one message in the batched-flush test
MANY_KILLS = 4
LOCAL_USER = "Postmaster"
REMOTE_RCPT = "faraway@remote.example"


class Senders:
    """Threads that send tagged messages until stopped, reconnecting after
    every broken connection, and remember what each message was promised."""

    def __init__(self, port, rng):
        self.port = port
        self.rng = rng
        self.lock = threading.Lock()
        self.next_tag = 1
        self.where = {}          # tag -> "local", "remote" or "both"
        self.confirmed = set()   # tags that got "250" after the dot
        self.refused = []        # other replies after the dot, for the report
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(SENDERS)]

    def start(self):
        for t in self.threads:
            t.start()

    def join(self):
        self.stop.set()
        for t in self.threads:
            t.join(30)

    def take_tag(self):
        with self.lock:
            tag = self.next_tag
            self.next_tag += 1
            size = self.rng.choice((500, 4000, 30000, 120000, 250000, 2000000))
            draw = self.rng.random()
            self.where[tag] = "remote" if draw < 0.2 else "both" if draw < 0.35 else "local"
            return tag, size, self.where[tag]

    def run(self):
        client = None
        while not self.stop.is_set():
            if client is None:
                try:
                    client = SmtpClient(self.port, timeout=20)
                    client.expect("250", "HELO crash.test")
                except (OSError, SmtpError):
                    client = None
                    self.stop.wait(0.05)
                    continue
            tag, size, where = self.take_tag()
            rcpts = {"local": [LOCAL_USER], "remote": [REMOTE_RCPT],
                     "both": [LOCAL_USER, REMOTE_RCPT]}[where]
            try:
                reply = client.send("stress@test.example", rcpts,
                                    tagged_message(tag, size, to=rcpts[0]))
            except (OSError, SmtpError):
                client.close()
                client = None
                continue
            with self.lock:
                if reply.startswith("250"):
                    self.confirmed.add(tag)
                else:
                    self.refused.append((tag, reply))
        if client is not None:
            client.close()

    def confirmed_count(self):
        with self.lock:
            return len(self.confirmed)


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.profile = self.box.profile()
        self.seed = int(os.environ.get("QELTA_CRASH_SEED") or time.time())
        self.rng = random.Random(self.seed)

    def note(self, text):
        return "%s (seed %d; QELTA_CRASH_SEED repeats the run)" % (text, self.seed)

    def wait_progress(self, senders, since, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if senders.confirmed_count() > since:
                return
            time.sleep(0.02)
        self.fail(self.note("no message was accepted within %ss of a start" % timeout))

    def test_every_accepted_message_survives_kills_once_and_whole(self):
        p = self.profile
        proc = p.start()
        senders = Senders(p.ports["SmtpClientPort"], self.rng)
        senders.start()
        self.addCleanup(senders.join)
        torn = []
        for _ in range(KILLS):
            self.wait_progress(senders, senders.confirmed_count())
            time.sleep(self.rng.uniform(0.05, 1.2))
            proc.signal(signal.SIGKILL)
            proc.wait(10)
            # With the server dead, nothing may be mid-write under a name a
            # reader lists.
            _, problems = scan_store(p.base_dir)
            torn += problems
            proc = p.start()
        self.wait_progress(senders, senders.confirmed_count())
        senders.join()
        proc.signal(signal.SIGKILL)
        proc.wait(10)

        found, problems = scan_store(p.base_dir)
        self.assertEqual(torn + problems, [], self.note("files listed but not whole"))
        homes = {"local": [LOCAL_USER.lower()], "remote": ["outqueue"],
                 "both": sorted([LOCAL_USER.lower(), "outqueue"])}

        def places(tag):
            return sorted(f.split(os.sep)[0].lower() for f in found.get(tag, []))

        twice = {t: f for t, f in found.items()
                 if len(f) > len(homes[senders.where.get(t, "local")])}
        self.assertEqual(twice, {}, self.note("messages stored more than once"))
        lost = sorted(t for t in senders.confirmed
                      if len(places(t)) < len(homes[senders.where[t]]))
        self.assertEqual(lost, [], self.note("accepted with 250 but not stored"))
        misplaced = {t: places(t) for t in senders.confirmed
                     if places(t) != homes[senders.where[t]]}
        self.assertEqual(misplaced, {}, self.note("stored in the wrong place"))
        self.assertGreater(len(senders.confirmed), KILLS,
                           self.note("too little mail got through; refused: %r"
                                     % senders.refused[:5]))


    def test_message_to_many_recipients_is_whole_in_every_mailbox_across_kills(self):
        """All copies of a message are synced and named together: a kill
        during that flush may lose a message not yet answered, but one that
        got its "250" is whole in every one of its mailboxes."""
        p = self.profile
        users = ["u%02d" % k for k in range(MANY)]
        write_users(p.base_dir, [("Postmaster", "trove", True)] + [(u, "pw", False) for u in users])
        confirmed, sent = set(), set()
        stop = threading.Event()

        def send():
            tag, client = 0, None
            while not stop.is_set():
                try:
                    if client is None:
                        client = SmtpClient(p.ports["SmtpClientPort"], timeout=20)
                        client.expect("250", "HELO many.test")
                    tag += 1
                    sent.add(tag)
                    if client.send("stress@test.example", users,
                                   tagged_message(tag, 3000, to=users[0])).startswith("250"):
                        confirmed.add(tag)
                except (OSError, SmtpError):
                    if client is not None:
                        client.close()
                    client = None
                    stop.wait(0.05)

        proc = p.start()
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        self.addCleanup(sender.join, 30)
        self.addCleanup(stop.set)
        for _ in range(MANY_KILLS):
            before = len(confirmed)
            deadline = time.monotonic() + 30
            while len(confirmed) <= before and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(self.rng.uniform(0.0, 0.3))
            proc.signal(signal.SIGKILL)
            proc.wait(10)
            proc = p.start()
        stop.set()
        sender.join(30)
        proc.signal(signal.SIGKILL)
        proc.wait(10)

        found, problems = scan_store(p.base_dir)
        self.assertEqual(problems, [], self.note("files listed but not whole"))
        self.assertGreater(len(confirmed), MANY_KILLS, self.note("too little mail got through"))
        for tag in sorted(confirmed):
            boxes = sorted(f.split(os.sep)[0].lower() for f in found.get(tag, []))
            self.assertEqual(boxes, users, self.note("message %d not in every mailbox once" % tag))
        for tag, files in found.items():
            boxes = [f.split(os.sep)[0].lower() for f in files]
            self.assertEqual(len(boxes), len(set(boxes)), self.note("message %d doubled" % tag))


if __name__ == "__main__":
    unittest.main()
