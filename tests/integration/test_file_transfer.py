"""test_file_transfer - two real qelta installations that exchange mail
through a shared directory: A collects mail waiting in B for a user of
both, and drops its outgoing queue into B's, which B then sends to a sink.
Both run from one sandbox; A reaches B's base directory by its path."""

import glob
import poplib
import os
import random
import re
import signal
import subprocess
import time
import unittest

from qelta_harness import Sandbox, write_user_file
from test_smtp_client import Providers

A_USERS = [("Postmaster", "pm", True), ("alice", "a1"), ("bob", "b1")]
B_USERS = [("Postmaster", "pm", True), ("bob", "b1"), ("carol", "c1")]


def wait_until(test, check, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    test.fail("timed out waiting for " + what)


def texts(dir_, pattern="I*.TMP", skip=4):
    out = []
    for path in sorted(glob.glob(os.path.join(dir_, pattern))):
        with open(path, "rb") as f:
            out.append(f.read()[skip:])
    return out


def message_ids(blobs):
    """The test id in each message's own header (a report quoting one does not count)."""
    ids = []
    for blob in blobs:
        if blob.startswith(b"\0") or b"*RCPT TO:" in blob[:2000]:
            blob = blob[blob.index(b"\n", blob.index(b"!DATA")) + 1:]
        header = blob.split(b"\r\n\r\n", 1)[0]
        ids += re.findall(rb"(?mi)^X-Test-Id: (\S+)", header)
    return ids


class TwoInstallations(unittest.TestCase):
    """A (the default profile) and B ("Branch"), set up but not started."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.a = self.box.profile()
        self.b = self.box.profile("Branch")
        for p, domain, users in ((self.a, "office.example", A_USERS),
                                 (self.b, "branch.example", B_USERS)):
            p.set("", "LocalDomains", domain)
            p.set("", "DefaultDomain", domain)
            p.set("", "DefaultUser", "Postmaster")
            p.set("Diagnostics", "LogLevel", 3)
            p.set("Secret", "PostConnectDelay", 0)
            p.set("Ras", "Use", 0)
            write_user_file(p.base_dir, users)
        # A collects bob (and a user it does not know) from B, and sends to B.
        self.a.set("MailServer", "Name", "Branch office")
        self.a.set("MailServer", "Pop3Server", "\\" + self.b.base_dir)
        self.a.set("MailServer", "AcceptDomains", "bob;nobody")
        self.a.set("Ras", "SMTPServers", "\\" + self.b.base_dir)
        self.procs = {}

    def start(self, p):
        self.procs[p.name] = p.start()

    def swaks(self, p, sender, to, test_id, body="hello", size=0):
        args = ["swaks", "--server", "127.0.0.1", "--port", str(p.ports["SmtpClientPort"]),
                "--timeout", "20", "--helo", "pc1.example", "--from", sender, "--to", to,
                "--header", "X-Test-Id: %s" % test_id, "--header", "Subject: note %s" % test_id,
                "--body", body + ("\n" + "y" * 76) * (size // 77)]
        r = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def cycle(self, p):
        self.assertEqual(p.command("/CONN1"), 1)

    def markers(self):
        return sorted(os.path.basename(f) for f in glob.glob(os.path.join(self.b.base_dir, "*.GET"))
                      + glob.glob(os.path.join(self.b.base_dir, "*.USE")))


class FileTransferTest(TwoInstallations):
    def test_mail_for_a_user_of_both_is_collected_from_the_other_installation(self):
        self.start(self.b)
        self.start(self.a)
        for n in range(3):
            self.swaks(self.b, "carol@branch.example", "bob@branch.example", "m%d" % n)
        waiting = texts(os.path.join(self.b.base_dir, "bob"))
        self.assertEqual(len(waiting), 3)
        self.cycle(self.a)
        wait_until(self, lambda: len(texts(os.path.join(self.a.base_dir, "bob"))) == 3
                   and not self.markers(), "bob's mail at A and no marker left at B")
        self.assertEqual(sorted(texts(os.path.join(self.a.base_dir, "bob"))), sorted(waiting))
        self.assertEqual(texts(os.path.join(self.b.base_dir, "bob")), [])
        # New numbers at A, none of them repeated.
        numbers = set()
        for path in glob.glob(os.path.join(self.a.base_dir, "bob", "I*.TMP")):
            with open(path, "rb") as f:
                numbers.add(f.read(4))
        self.assertEqual(len(numbers), 3)
        # Collected over POP3 from A by a mail program.
        listing = subprocess.run(["curl", "-sS", "--max-time", "30", "-u", "bob:b1",
                                  "pop3://127.0.0.1:%d/" % self.a.ports["Pop3ClientPort"]],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(len(listing.stdout.split("\n")) - 1, 3, listing.stdout + listing.stderr)
        # B gave the mailbox back once A was done.
        wait_until(self, lambda: not os.path.exists(os.path.join(self.b.base_dir, "bob.LCK")),
                   "B to unlock bob's mailbox", 30)
        log = self.a.log()
        self.assertIn("Skiff Client not started - Couldn't find user - nobody", log)
        self.assertIn("Skiff Client Transferred", log)
        self.assertIn("Locking mailbox for remote access - bob", self.b.log())
        self.assertIn("Unlocking mailbox for remote access - bob", self.b.log())

    def test_a_wrong_password_is_refused_and_leaves_the_mailbox_alone(self):
        write_user_file(self.a.base_dir, [("Postmaster", "pm", True), ("bob", "not-b1")])
        self.a.set("MailServer", "AcceptDomains", "bob")
        self.start(self.b)
        self.start(self.a)
        self.swaks(self.b, "carol@branch.example", "bob@branch.example", "kept")
        self.cycle(self.a)
        self.assertTrue(self.a.wait_for_log("Skiff Client not started - Invalid Password / User",
                                            timeout=40), self.a.log()[-2000:])
        wait_until(self, lambda: not self.markers(), "the markers to go", 30)
        self.assertEqual(len(texts(os.path.join(self.b.base_dir, "bob"))), 1)
        self.assertFalse(os.path.exists(os.path.join(self.b.base_dir, "bob.LCK")))
        self.assertEqual(texts(os.path.join(self.a.base_dir, "bob")), [])
        # The administrator hears of it.
        alerts = [t for t in texts(os.path.join(self.a.base_dir, "Postmaster"))
                  if b"FILE TRANSFER Client problem" in t]
        self.assertTrue(any(b"was refused by the remote server" in t for t in alerts), alerts)

    def test_a_mailbox_in_use_at_the_other_side_times_out_and_is_left_alone(self):
        self.a.set("MailServer", "AcceptDomains", "bob")
        self.start(self.b)
        self.start(self.a)
        self.swaks(self.b, "carol@branch.example", "bob@branch.example", "busy")
        session = poplib.POP3("127.0.0.1", self.b.ports["Pop3ClientPort"], timeout=120)
        self.addCleanup(session.close)
        session.user("bob")
        session.pass_("b1")
        self.cycle(self.a)
        self.assertTrue(self.a.wait_for_log("Skiff Client not started - Timeout waiting for", timeout=90),
                        self.a.log()[-2000:])
        session.quit()
        self.assertEqual(len(texts(os.path.join(self.b.base_dir, "bob"))), 1)
        self.assertEqual(texts(os.path.join(self.a.base_dir, "bob")), [])
        wait_until(self, lambda: not self.markers(), "the request to go", 30)

    def test_a_share_that_is_not_there_is_reported_once_per_cycle(self):
        missing = os.path.join(self.box.root, "not-mounted")
        self.a.set("MailServer", "Pop3Server", "\\" + missing)
        self.a.set("Ras", "SMTPServers", "\\" + missing)
        self.start(self.a)
        self.cycle(self.a)
        self.assertTrue(self.a.wait_for_log("Mail Clients Finished", timeout=30), self.a.log()[-2000:])
        self.assertEqual(self.a.log().count("remote path %s cannot" % missing), 1)
        self.assertEqual(self.a.log().count("remote path %s/OutQueue cannot" % missing), 1)
        self.assertFalse(os.path.exists(missing))

    def test_outgoing_mail_goes_through_the_other_installation(self):
        providers = Providers(self, self.box.root)
        self.b.set("Ras", "SMTPServers", "127.0.0.1:%d" % providers.sink_port)
        self.start(self.b)
        self.start(self.a)
        self.swaks(self.a, "alice@office.example", "friend@remote.example", "out1", body="via the branch")
        self.swaks(self.a, "alice@office.example", "other@remote.example", "out2")
        self.assertEqual(len(glob.glob(os.path.join(self.a.base_dir, "OutQueue", "Q*.TMP"))), 2)
        self.cycle(self.a)
        b_queue = os.path.join(self.b.base_dir, "OutQueue")
        wait_until(self, lambda: len(glob.glob(os.path.join(b_queue, "Q*.TMP"))) == 2
                   and not glob.glob(os.path.join(b_queue, "PQ*.TMP")), "B to queue both", 60)
        self.assertEqual(glob.glob(os.path.join(self.a.base_dir, "OutQueue", "Q*.TMP")), [])
        self.assertEqual(glob.glob(os.path.join(self.a.base_dir, "OutQueue", "~X*")), [])
        self.cycle(self.b)
        wait_until(self, lambda: len(providers.sink_messages()) == 2, "the sink to get both", 60)
        got = {h["X-Rcpt-Args"][0]: text for h, text in providers.sink_messages()}
        self.assertEqual(sorted(got), ["<friend@remote.example>", "<other@remote.example>"], got)
        self.assertIn(b"via the branch", got["<friend@remote.example>"])
        self.assertIn(b"X-Test-Id: out2", got["<other@remote.example>"])


class FileTransferKillTest(TwoInstallations):
    """Either side killed at random moments of the exchange: nothing lost,
    nothing that was named on one side doubled."""

    def test_kills_on_either_side_lose_and_double_nothing(self):
        rng = random.Random(20270101)
        self.start(self.b)
        self.start(self.a)
        incoming = ["in%02d" % n for n in range(30)]
        outgoing = ["out%02d" % n for n in range(30)]
        for t in incoming:
            self.swaks(self.b, "carol@branch.example", "bob@branch.example", t, size=60000)
        for t in outgoing:
            self.swaks(self.a, "alice@office.example", "friend@remote.example", t, size=60000)
        by_side = {None: self.a, "Branch": self.b}
        kills = 0
        while kills < 20:
            self.cycle(self.a)
            time.sleep(rng.uniform(0.0, 1.5))
            victim = rng.choice([None, "Branch"])
            self.procs[victim].signal(signal.SIGKILL)
            self.procs[victim].wait(10)
            kills += 1
            self.start(by_side[victim])
        # Clean cycles until both sides are settled.
        a_box = os.path.join(self.a.base_dir, "bob")
        b_box = os.path.join(self.b.base_dir, "bob")
        a_queue = os.path.join(self.a.base_dir, "OutQueue")
        b_queue = os.path.join(self.b.base_dir, "OutQueue")

        def settled():
            return (not texts(b_box) and not glob.glob(os.path.join(a_queue, "Q*.TMP"))
                    and not glob.glob(os.path.join(a_queue, "~X*"))
                    and not glob.glob(os.path.join(a_box, "~S*"))
                    and not glob.glob(os.path.join(b_queue, "PQ*.TMP")))

        deadline = time.monotonic() + 240
        while not settled() and time.monotonic() < deadline:
            self.cycle(self.a)
            wait_until(self, lambda: settled() or "Mail Clients Finished" in self.a.log()[-400:],
                       "a cycle of A", 90)
            time.sleep(1)
        self.assertTrue(settled(), self.a.log()[-3000:])
        got_in = message_ids(texts(a_box))
        self.assertEqual(sorted(got_in), sorted(t.encode() for t in incoming))
        queued = texts(b_queue, "Q*.TMP", skip=0)
        self.assertTrue(all(b"*RCPT TO:<friend@remote.example>" in q for q in queued),
                        "only the messages themselves, no failure reports")
        got_out = message_ids(queued)
        self.assertEqual(sorted(got_out), sorted(t.encode() for t in outgoing))


if __name__ == "__main__":
    unittest.main()
