"""test_cycle - mail cycles of the real server: one started by hand over the
LAN, one started by the schedule over a dial-up link of scripts."""

import os
import subprocess
import time
import unittest

from dialup_tools import Link, running, wait_until, waiting_mail_server
from qelta_harness import Sandbox, write_user_file

FINISHED = " - Mail Clients Finished\r\n"


class CycleTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        self.p.set("Diagnostics", "LogLevel", 3)
        waiting_mail_server(self.p)

    def test_manual_lan_cycle_and_a_pre_disconnect_command_that_never_ends(self):
        script = os.path.join(self.box.root, "never")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho $$ > \"%s.pid\"\nexec sleep 1000\n" % script)
        os.chmod(script, 0o755)
        self.p.set("Extensions", "PreDisconnect", '"%s" --quiet' % script)
        self.p.start()
        self.assertEqual(self.p.command("/CONN1"), 1)
        self.assertTrue(self.p.wait_for_log(FINISHED, timeout=10), self.p.log())
        finished = time.monotonic()
        log = self.p.log()
        self.assertIn("Connection 0 (Conn 1) established", log)
        self.assertIn("Mail Server 0 connected", log)
        self.assertTrue(os.path.exists(os.path.join(self.p.base_dir, "POLLTIME.DAT")))
        # The command is stopped after its limit and the cycle goes on.
        self.assertTrue(self.p.wait_for_log("Wait For ExternalCommand Thread", timeout=35), self.p.log())
        self.assertLess(time.monotonic() - finished, 31)
        log = self.p.log()
        self.assertIn("Terminating Extension Process that's taking too long", log)
        self.assertIn("Wait For ExternalCommand Thread succeeded", log)
        with open(script + ".pid") as f:
            pid = int(f.read())
        self.assertTrue(wait_until(lambda: not running(pid), 3), "no process left behind")
        # A second cycle on demand works the same way.
        self.p.unset("Extensions", "PreDisconnect")
        self.assertEqual(self.p.command("/ALL"), 1)
        self.assertTrue(wait_until(lambda: self.p.log().count(FINISHED) == 2, 10), self.p.log())

    def test_scheduled_cycle_dials_collects_and_hangs_up_after_the_last_client(self):
        link = Link(self.box.root)
        link.install(self.p)
        # The server's clock 15 s before a minute boundary; that minute is
        # scheduled. The margin is for a slow start on a loaded machine: a
        # server that comes up after the minute has begun plans next week.
        now = int(time.time())
        offset = (45 - now % 60) % 60
        when = time.localtime(now + offset + 30)
        day = (when.tm_wday + 1) % 7
        with open(os.path.join(self.p.base_dir, "Schedule.Dat"), "w") as f:
            f.write("' the minute the test waits for\r\nDay %d\r\n#In: %02d:%02d\r\n"
                    % (day, when.tm_hour, when.tm_min))
        self.p.set("Schedule", "Mode", 2)
        proc = self.box.spawn(self.p.args(), cwd=self.p.base_dir,
                              env=self.box.env(QELTA_TIME_OFFSET=str(offset)), profile=self.p)
        self.p.wait_ready(proc)
        self.assertTrue(self.p.wait_for_log("Next Schedule Time - ", timeout=5), self.p.log())
        self.assertTrue(self.p.wait_for_log(FINISHED, timeout=40), self.p.log())
        self.assertTrue(self.p.wait_for_log("RAS - Disconnected", timeout=10), self.p.log())
        log = self.p.log()
        for text in ("Checking Incoming mail - type 5", "Starting RAS Connect to 0 - Attempt 1",
                     "RAS - Connected (", "Connection 0 (Conn 1) established", "Mail Server 0 connected",
                     "Hanging up RAS Connection ("):
            self.assertIn(text, log)
        self.assertLess(log.index("Connection 0 (Conn 1) established"), log.index(FINISHED))
        self.assertLess(log.index(FINISHED), log.index("Hanging up RAS Connection ("))
        self.assertEqual(link.count("dials"), 1)
        self.assertEqual(link.count("hangups"), 1)
        self.assertFalse(link.is_up())
        # The next run is a week later, not again this minute.
        self.assertEqual(log.count("Checking Incoming mail"), 1)

    def test_urgent_mail_from_a_local_user_is_sent_at_once_and_triggers_a_cycle(self):
        self.p.set("", "LocalDomains", "example.com")
        self.p.set("", "RecheckOutgoingMail", 1)
        self.p.set("Headers", "UsePriority", 1)
        write_user_file(self.p.base_dir, [("alice", "pw")])
        self.p.start()
        sent = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.p.ports["SmtpClientPort"]),
                               "--timeout", "20", "--from", "alice@example.com", "--to", "friend@remote.example",
                               "--header", "Priority: Urgent"], capture_output=True, text=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        # Queued on the session's thread, started on the main thread.
        self.assertTrue(self.p.wait_for_log("Immediate start SMTP Server to LAN", timeout=10), self.p.log())
        # The next schedule tick makes a send-only cycle over connection 1.
        self.assertTrue(self.p.wait_for_log("Send Urgent Outgoing Mail", timeout=15), self.p.log())
        self.assertTrue(self.p.wait_for_log(FINISHED, timeout=10), self.p.log())
        log = self.p.log()
        self.assertIn("Priority Message Received - Triggering Connection", log)
        self.assertIn("Connection 0 (Conn 1) established", log)


if __name__ == "__main__":
    unittest.main()
