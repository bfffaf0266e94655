"""test_housekeeper_kill - qelta killed (SIGKILL) while the housekeeper
works: every queue file is either done or still queued, and the next start
finishes what was left.

Forty retrieval answers are queued as MD files before the first start (each
appends one line to the request file); an external responder that sleeps
holds a message when the kill comes. After a restart every answer is in the
request file, whole, and the held message is in its mailbox.
"""

import os
import signal
import time
import unittest

from housekeeping_support import DOMAIN, HousekeepingCase

ANSWERS = 40


def md_file(sender, subject):
    """An MD queue file as the SMTP server writes it."""
    field = sender.encode().ljust(100, b"\0")
    return (field + b"*RCPT TO:<Mailer_Daemon>\r\n!DATA\r\n"
            + b"From: " + sender.encode() + b"\r\nSubject: " + subject.encode() + b"\r\n\r\nok\r\n")


class HousekeeperKillTest(HousekeepingCase):
    def test_kill_leaves_queue_files_done_or_queued(self):
        p = self.make_profile({("Diagnostics", "AutoResponderTimeout"): 30})
        hk = os.path.join(p.base_dir, "HouseKeeper")
        os.mkdir(hk)
        for k in range(ANSWERS):
            with open(os.path.join(hk, "MD%X.TMP" % (k + 1)), "wb") as f:
                f.write(md_file("ann@" + DOMAIN, "Re: Retrieve Query {0:uid%02d}" % k))
        script = os.path.join(self.box.root, "slow.py")
        with open(script, "w") as f:
            f.write("import sys, time\nsys.stdin.read()\ntime.sleep(30)\n")
        os.makedirs(os.path.join(p.base_dir, "bob"))
        with open(os.path.join(p.base_dir, "bob", "autorespond.cmd"), "w") as f:
            f.write("/usr/bin/python3 %s\n" % script)

        server = p.start()
        self.swaks("carol@" + DOMAIN, "bob@" + DOMAIN, "held for bob")
        requests = os.path.join(p.base_dir, "SRVRRTRV.DAT")
        self.wait_until(lambda: os.path.exists(requests), "the first answer")
        self.wait_until(lambda: p.log().count("Processing AUTORESPONDER file") > 0, "the responder")
        server.signal(signal.SIGKILL)
        server.wait(10)
        self.assertEqual(self.mailbox("bob"), [])   # still held when killed
        left = len(self.housekeeper_files("MD"))
        with open(requests, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[-1], b"")   # no half line
        self.assertGreaterEqual(len(lines) - 1 + left, ANSWERS)

        # Restart with a short limit: the responder is killed, the message released.
        p.set("Diagnostics", "AutoResponderTimeout", 2)
        p.start()
        self.wait_until(lambda: not self.housekeeper_files("MD"), "the MD queue drained", 60)
        with open(requests, "rb") as f:
            done = set(f.read().split(b"\r\n")[:-1])
        self.assertEqual(done, {b"ann@example.com uid%02d" % k for k in range(ANSWERS)})
        self.assertIn("Subject: held for bob", self.wait_mail("bob", 1, 30)[0])
        self.assertEqual(self.housekeeper_files("AR"), [])

    def test_shutdown_stops_a_running_responder_and_keeps_its_work_queued(self):
        p = self.make_profile({("Diagnostics", "AutoResponderTimeout"): 60})
        script = os.path.join(self.box.root, "slow.py")
        with open(script, "w") as f:
            f.write("import time\ntime.sleep(60)\n")
        os.makedirs(os.path.join(p.base_dir, "bob"))
        with open(os.path.join(p.base_dir, "bob", "autorespond.cmd"), "w") as f:
            f.write("/usr/bin/python3 %s\n" % script)
        server = p.start()
        self.swaks("carol@" + DOMAIN, "bob@" + DOMAIN, "held for bob")
        self.wait_until(lambda: "Processing AUTORESPONDER file" in p.log(), "the responder")
        started = time.monotonic()
        self.assertEqual(p.stop(server), 0)
        self.assertLess(time.monotonic() - started, 5)
        self.assertIn("HouseKeeper thread terminated OK", p.log())
        self.assertEqual(len(self.housekeeper_files("AR")), 1)
        self.assertEqual(self.mailbox("bob"), [])

        p.set("Diagnostics", "AutoResponderTimeout", 1)
        p.start()
        self.assertIn("Subject: held for bob", self.wait_mail("bob", 1, 30)[0])


if __name__ == "__main__":
    unittest.main()
