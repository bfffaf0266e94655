"""test_dialup - the real server dialling a link of scripts: redial after
failed dials, a dial that times out, and an automatic connection over a
link another program brought up."""

import socket
import time
import unittest

from dialup_tools import Link, running, wait_until, waiting_mail_server
from qelta_harness import Sandbox

FINISHED = " - Mail Clients Finished\r\n"


class DialUpTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        self.p.set("Diagnostics", "LogLevel", 3)
        waiting_mail_server(self.p)
        self.link = Link(self.box.root)

    def test_failed_dials_are_repeated_until_one_connects(self):
        self.link.install(self.p, retries=3)
        self.link.fail_first(2)
        self.p.start()
        self.assertEqual(self.p.command("/CONN1"), 1)
        # RetryInterval 0: each redial comes with the next 10 s tick.
        self.assertTrue(self.p.wait_for_log(FINISHED, timeout=40), self.p.log())
        # The failed dials logged "RAS - Disconnected" already: wait for the
        # hang-up itself.
        self.assertTrue(wait_until(lambda: not self.link.is_up(), 10), self.p.log())
        log = self.p.log()
        self.assertIn("Setup redial 2 on 0", log)
        self.assertIn("Setup redial 3 on 0", log)
        self.assertIn("Starting RAS Connect to 0 - Attempt 3", log)
        self.assertIn("Connection 0 (Conn 1) established", log)
        self.assertNotIn("Redial on 0 terminated", log)
        self.assertEqual(self.link.count("dials"), 3)
        self.assertFalse(self.link.is_up())
        # Once per failed dial and once for the hang-up at the end.
        self.assertTrue(wait_until(lambda: self.p.log().count("RAS - Disconnected") >= 3, 10))
        time.sleep(0.5)
        self.assertEqual(self.p.log().count("RAS - Disconnected"), 3, self.p.log())

    def test_dial_that_does_not_complete_is_cancelled_at_its_time_out(self):
        self.link.install(self.p, retries=1, timeout=0)
        self.link.hang()
        self.p.start()
        self.assertEqual(self.p.command("/CONN1"), 1)
        self.assertTrue(self.p.wait_for_log("RAS - Timeout", timeout=15), self.p.log())
        self.assertTrue(self.p.wait_for_log("Redial on 0 terminated", timeout=5), self.p.log())
        pid = self.link.pid()
        self.assertTrue(wait_until(lambda: not running(pid), 5), "the dial command is stopped")
        self.assertEqual(self.link.count("hangups"), 1)
        self.assertNotIn("Mail Server 0 connected", self.p.log())

    def test_auto_connect_uses_a_link_of_another_program_and_leaves_it_up(self):
        self.link.install(self.p, AutoRasConnect=1, AutoConnectPeriod=0)
        self.link.bring_up()
        self.p.start()
        self.assertTrue(self.p.wait_for_log(FINISHED, timeout=25), self.p.log())
        log = self.p.log()
        self.assertIn("Connecting automatically to 0", log)
        self.assertIn("RAS connection made by external program - using that connection", log)
        self.assertNotIn("Hanging up RAS Connection", log)
        self.assertEqual(self.link.count("dials"), 0)
        self.assertEqual(self.link.count("hangups"), 0)
        self.assertTrue(self.link.is_up())

    def test_remote_session_over_the_link_keeps_it_up_until_it_closes(self):
        # The link's own address is 127.0.0.2: a session that arrives on it
        # came over the link, as the provider's would.
        self.link.install(self.p)
        with open(self.p.base_dir + "/PHONEBK.TXT", "a") as f:
            f.write("address = 127.0.0.2\n")
        self.p.start()
        self.assertEqual(self.p.command("/CONN1"), 1)
        self.assertTrue(self.p.wait_for_log("Connection 0 (Conn 1) established", timeout=10), self.p.log())
        remote = socket.create_connection(("127.0.0.2", self.p.ports["Pop3ClientPort"]), timeout=10)
        try:
            self.assertTrue(remote.recv(100).startswith(b"+OK"))
            self.assertTrue(self.p.wait_for_log("Clients Idle - Checking Remote Connection Count (1)",
                                                timeout=10), self.p.log())
            self.assertTrue(self.link.is_up())
            self.assertIn("Remote Connection because RAS address (1)", self.p.log())
            self.assertNotIn("Hanging up RAS Connection", self.p.log())
        finally:
            remote.close()
        self.assertTrue(self.p.wait_for_log("Hanging up RAS Connection", timeout=10), self.p.log())
        self.assertTrue(wait_until(lambda: not self.link.is_up(), 10))

    def test_shutdown_during_a_cycle_hangs_the_link_up(self):
        waiting_mail_server(self.p, seconds=30)
        self.link.install(self.p)
        proc = self.p.start()
        self.assertEqual(self.p.command("/CONN1"), 1)
        self.assertTrue(self.p.wait_for_log("Mail Server 0 connected", timeout=10), self.p.log())
        self.assertEqual(self.p.stop(proc), 0)
        self.assertEqual(self.link.count("hangups"), 1)
        self.assertFalse(self.link.is_up())


if __name__ == "__main__":
    unittest.main()
