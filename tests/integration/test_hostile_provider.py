"""test_hostile_provider - the real qelta against providers that misbehave
the way broken servers and attackers do (fake_providers.py on loopback).

Whatever the provider says, no mail is lost (every message is stored whole
or still at the provider), none is routed twice, the server's memory stays
bounded, it keeps serving the LAN meanwhile, and a provider mailbox is never
stalled by one bad message.
"""

import glob
import os
import socket
import threading
import time
import unittest

from fake_providers import FakePop3, FakeSmtp
from pop3_client_support import configure, mailbox, message, run_cycle, subjects
from qelta_harness import Sandbox

SMTP_ENDED = "Ended Smtp Client Thread"
MB = 1024 * 1024


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def greets(port, expected):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            return s.recv(200).startswith(expected)
    except OSError:
        return False


class LanProbe:
    """Connects to qelta's own POP3 and SMTP servers again and again until
    stopped, counting greetings that came and that did not."""

    def __init__(self, profile):
        self.ports = [(profile.ports["Pop3ClientPort"], b"+OK"),
                      (profile.ports["SmtpClientPort"], b"220")]
        self.ok = [0, 0]
        self.failed = [0, 0]
        self.rounds = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            for i, (port, want) in enumerate(self.ports):
                if greets(port, want):
                    self.ok[i] += 1
                else:
                    self.failed[i] += 1
            self.rounds += 1
            self.stop.wait(0.1)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        # At least two rounds, the first of them while the work went on.
        deadline = time.monotonic() + 20
        while self.rounds < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.stop.set()
        self.thread.join(10)


class HostileProviderTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()

    def alerts(self):
        return [m for m in mailbox(self.p, "Postmaster") if b"QELTA - POP3 Client problem" in m]

    def bounded_while_serving(self, run):
        """Runs `run` (one cycle) with the LAN probed, and returns the
        resident memory the server grew by at its peak, in bytes."""
        before = status_kb(self.proc.pid, "VmRSS")
        with LanProbe(self.p) as probe:
            run()
            time.sleep(0.3)
        grown = (status_kb(self.proc.pid, "VmHWM") - before) * 1024
        self.assertGreater(min(probe.ok), 0, "the LAN was served meanwhile")
        self.assertEqual(probe.failed, [0, 0], "no LAN client was turned away")
        return grown

    # --- POP3 client

    def start_pop3(self, isp, **values):
        configure(self.p, isp, [("office", "pw")], **values)
        self.proc = self.p.start()

    def test_unstuffed_dot_loses_nothing(self):
        # The rest after the "." line comes with it, or later as over a
        # slow link: either way the message cut short is not routed.
        for slow in (False, True):
            with self.subTest(slow=slow), FakePop3() as isp:
                first = message("ann@example.org", "runs on", body="start\n.\nthe rest of it\n")
                bad = isp.add(first)
                isp.add(message("ann@example.org", "second"))
                isp.unstuffed.add(bad)
                isp.slow_rest = slow
                configure(self.p, isp, [("office", "pw")])
                proc = self.p.start()
                run_cycle(self.p)
                # Nothing routed cut short, nothing deleted while out of step.
                for text in mailbox(self.p, "ann"):
                    self.assertNotIn(b"Subject: runs on", text)
                self.assertEqual(len(isp.uidls()), 2)
                self.assertEqual(isp.count("QUIT"), 0)
                self.assertIn("Pop3 Client - Reply out of step", self.p.log())
                self.assertEqual(len(self.alerts()), 1)
                self.p.stop(proc)
                for path in glob.glob(os.path.join(self.p.base_dir, "Postmaster", "I*.TMP")):
                    os.unlink(path)

    def test_long_body_line_is_stored_whole_and_later_mail_collected(self):
        line = b"L" * 70000
        with FakePop3() as isp:
            isp.add(message("ann@example.org", "long line", body=line.decode() + "\nend\n"))
            isp.add(message("ann@example.org", "behind it"))
            self.start_pop3(isp)
            run_cycle(self.p)
            self.assertEqual(subjects(self.p, "ann"), ["behind it", "long line"])
            whole = [t for t in mailbox(self.p, "ann") if b"\r\n\r\n" + line + b"\r\nend\r\n" in t]
            self.assertEqual(len(whole), 1)
            self.assertEqual(isp.uidls(), [])
            self.assertEqual(self.alerts(), [])

    def test_refused_dele_stalls_nothing_and_routes_nothing_twice(self):
        with FakePop3() as isp:
            stuck = isp.add(message("ann@example.org", "stuck"))
            isp.add(message("ann@example.org", "fine"))
            isp.refuse_dele.add(stuck)
            self.start_pop3(isp)
            run_cycle(self.p)
            isp.add(message("ann@example.org", "newer"))
            run_cycle(self.p)
            self.assertEqual(subjects(self.p, "ann"), ["fine", "newer", "stuck"])
            self.assertEqual(isp.uidls(), [stuck])
            self.assertEqual(isp.count("RETR 1"), 1)
            self.assertEqual(isp.count("DELE 1"), 2)
            self.assertEqual(len(self.alerts()), 1)

    def test_endless_top_leaves_memory_bounded_and_the_lan_served(self):
        with FakePop3() as isp:
            isp.add(message("ann@example.org", "never ending header"))
            isp.endless_top = True
            with open(os.path.join(self.p.base_dir, "DLRULES.DAT"), "w") as f:
                f.write("<fetch by header\r\nSubject: never\r\n")
            self.start_pop3(isp, LeaveMailOnServer=3)
            grown = self.bounded_while_serving(lambda: run_cycle(self.p))
            self.assertLess(grown, 100 * MB)
            self.assertIn("Reply out of step", self.p.log())
            self.assertEqual(mailbox(self.p, "ann"), [])
            self.assertEqual(len(isp.uidls()), 1)

    # --- SMTP client

    def start_smtp(self, isp):
        self.p.set("", "LocalDomains", "example.org")
        self.p.set("", "DefaultDomain", "example.org")
        self.p.set("Ras", "Use", 0)
        self.p.set("Ras", "SMTPServers", "127.0.0.1:%d" % isp.port)
        self.p.set("Secret", "PostConnectDelay", 0)
        self.p.set("Diagnostics", "LogLevel", 1)
        self.proc = self.p.start()

    def queue(self, rcpts, subject):
        outqueue = os.path.join(self.p.base_dir, "OutQueue")
        os.makedirs(outqueue, exist_ok=True)
        path = os.path.join(outqueue, "Q%04X.TMP" % (0xB000 + len(os.listdir(outqueue))))
        field = b"bob@example.org".ljust(100, b"\0")
        env = b"".join(b"*RCPT TO:<%s>\r\n" % r.encode() for r in rcpts)
        text = b"From: bob@example.org\r\nSubject: %s\r\n\r\nbody\r\n" % subject.encode()
        with open(path + ".part", "wb") as f:
            f.write(field + env + b"!DATA\r\n" + text)
        os.rename(path + ".part", path)
        with open(path, "rb") as f:
            return path, f.read()

    def smtp_cycle(self):
        before = self.p.log().count(SMTP_ENDED)
        self.p.command("/CONN1")
        deadline = time.monotonic() + 60
        while self.p.log().count(SMTP_ENDED) == before:
            self.assertLess(time.monotonic(), deadline, self.p.log()[-3000:])
            time.sleep(0.05)

    def reports(self):
        return [m for m in mailbox(self.p, "bob") if b"Send Mail Failure" in m]

    def test_final_reply_without_a_code_keeps_the_file_and_reports_nothing(self):
        with FakeSmtp() as isp:
            isp.dot = "OK thanks"
            self.start_smtp(isp)
            path, original = self.queue(["a@remote.example"], "no code")
            self.smtp_cycle()
            with open(path, "rb") as f:
                self.assertEqual(f.read(), original)
            self.assertEqual(self.reports(), [])
            self.assertIn("may be sent twice", self.p.log())

    def test_552_to_rcpt_keeps_that_recipient_queued_without_report(self):
        with FakeSmtp() as isp:
            isp.rcpt = {"b@remote.example": "552 5.5.3 too many recipients"}
            self.start_smtp(isp)
            path, _ = self.queue(["a@remote.example", "b@remote.example"], "too many")
            self.smtp_cycle()
            self.assertEqual(isp.accepted, [["a@remote.example"]])
            with open(path, "rb") as f:
                envelope = f.read().split(b"!DATA")[0]
            self.assertIn(b"*RCPT TO:<b@remote.example>", envelope)
            self.assertNotIn(b"a@remote.example", envelope)
            self.assertEqual(self.reports(), [])
            isp.rcpt = {}
            self.smtp_cycle()
            self.assertEqual(isp.accepted, [["a@remote.example"], ["b@remote.example"]])
            self.assertEqual(glob.glob(os.path.join(self.p.base_dir, "OutQueue", "Q*.TMP")), [])

    def test_endless_greeting_leaves_memory_bounded_and_the_queue_kept(self):
        with FakeSmtp() as isp:
            isp.endless_greeting = True
            self.start_smtp(isp)
            path, original = self.queue(["a@remote.example"], "greeted forever")
            grown = self.bounded_while_serving(self.smtp_cycle)
            self.assertLess(grown, 100 * MB)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), original)
            self.assertIn("Smtp Client - Protocol error", self.p.log())
            # The next cycle is not refused as "already running".
            isp.endless_greeting = False
            self.smtp_cycle()
            self.assertEqual(isp.accepted, [["a@remote.example"]])


if __name__ == "__main__":
    unittest.main()
