"""test_pop3_client - the real qelta collecting from a private Dovecot.

Each test starts its own Dovecot (passwd-file users, maildirs, a high
loopback port) and its own qelta profile, runs mail cycles over the LAN
connection with "/CONN1", and reads what arrived in the local mailboxes and
what is left at the provider.
"""

import os
import unittest

import dovecot_provider
from dovecot_provider import DovecotProvider
from pop3_client_support import configure, mail_server_key, mailbox, message, run_cycle, subjects
from qelta_harness import Sandbox

DAY = 86400


@unittest.skipUnless(dovecot_provider.available(), "needs root and dovecot")
class CollectFromDovecot(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.isp = DovecotProvider({"office": "office-pw", "home": "home-pw"})
        self.isp.start()
        self.addCleanup(self.isp.stop)
        self.p = self.box.profile()

    def start(self, offset_days=0):
        env = self.box.env(QELTA_TIME_OFFSET=str(offset_days * DAY))
        proc = self.box.spawn(self.p.args(), cwd=self.p.base_dir, env=env, profile=self.p)
        self.p.wait_ready(proc)
        return proc

    def test_collects_deletes_and_routes_on_headers_to_two_users(self):
        configure(self.p, self.isp, [("office", "office-pw")])
        self.isp.deliver("office", message("ann@example.org", "for ann"))
        self.isp.deliver("office", message("bob@example.org", "for bob"))
        self.isp.deliver("office", message("ann@example.org, bob@example.org", "for both"))
        self.start()
        run_cycle(self.p)
        self.assertEqual(subjects(self.p, "ann"), ["for ann", "for both"])
        self.assertEqual(subjects(self.p, "bob"), ["for bob", "for both"])
        self.assertEqual(self.isp.count("office"), 0)
        body = mailbox(self.p, "ann")[0]
        self.assertIn(b"\r\n\r\nHello\r\n", body)
        # A second cycle finds nothing and routes nothing again.
        run_cycle(self.p)
        self.assertEqual(len(mailbox(self.p, "ann")), 2)
        self.assertIn("POP3 Client Finished Successfully!", self.p.log())

    def test_left_on_server_and_deleted_three_days_later(self):
        configure(self.p, self.isp, [("office", "office-pw")], LeaveMailOnServer=3)
        self.isp.deliver("office", message("ann@example.org", "kept a while"))
        proc = self.start()
        run_cycle(self.p)
        run_cycle(self.p)
        self.assertEqual(subjects(self.p, "ann"), ["kept a while"])
        self.assertEqual(self.isp.count("office"), 1)
        self.assertTrue(os.path.exists(os.path.join(self.p.base_dir, "SRVRUIDL.DAT")))
        self.p.stop(proc)
        self.start(offset_days=3)
        self.isp.deliver("office", message("ann@example.org", "newer"))
        run_cycle(self.p)
        self.assertEqual(subjects(self.p, "ann"), ["kept a while", "newer"])
        # "kept a while" is gone; "newer" stays its three days.
        left = self.isp.messages("office")
        self.assertEqual(len(left), 1)
        self.assertIn(b"Subject: newer", left[0])

    def test_download_rules_every_action(self):
        configure(self.p, self.isp, [("office", "office-pw")], LeaveMailOnServer=3)
        # (rule characters, name, delivered to ann, deleted at the provider)
        rules = [("<", "download", True, False), ("%", "grab", True, True),
                 (">bob<", "redirect", False, False), ("~", "ignore", False, False),
                 ("@", "drop", False, True), ("*", "notify", False, True),
                 ("?", "ask", False, False)]
        with open(os.path.join(self.p.base_dir, "DLRULES.DAT"), "w", newline="\r\n") as f:
            f.write("# one rule per action, chosen by subject\n")
            for char, name, _, _ in rules:
                f.write("%s%s\nSubject: rule-%s\n" % (char, name, name))
        for _, name, _, _ in rules:
            self.isp.deliver("office", message("ann@example.org", "rule-" + name))
        self.start()
        run_cycle(self.p)
        got = subjects(self.p, "ann")
        self.assertEqual([s for s in got if s.startswith("rule-")], ["rule-download", "rule-grab"])
        self.assertIn("AutoDeleted Mail", got)
        self.assertTrue(any(s.startswith("Retrieve Query {0:") for s in got))
        self.assertEqual(subjects(self.p, "bob"), ["rule-redirect"])
        left = sorted(m.split(b"Subject: ")[1].split(b"\n")[0].decode() for m in self.isp.messages("office"))
        self.assertEqual(left, sorted("rule-" + n for _, n, _, deleted in rules if not deleted))
        # Nothing is considered again by the next cycle.
        run_cycle(self.p)
        self.assertEqual(len(subjects(self.p, "ann")), len(got))

    def test_two_mail_servers_on_one_connection(self):
        configure(self.p, self.isp, [("office", "office-pw"), ("home", "home-pw")])
        self.isp.deliver("office", message("ann@example.org", "via office"))
        self.isp.deliver("home", message("bob@example.org", "via home"))
        self.start()
        run_cycle(self.p, clients=2)
        self.assertEqual(subjects(self.p, "ann"), ["via office"])
        self.assertEqual(subjects(self.p, "bob"), ["via home"])
        self.assertEqual(self.isp.count("office") + self.isp.count("home"), 0)

    def test_wrong_password_alerts_and_keeps_mail(self):
        configure(self.p, self.isp, [("office", "not-the-password")])
        self.isp.deliver("office", message("ann@example.org", "waiting"))
        self.start()
        run_cycle(self.p)
        self.assertEqual(subjects(self.p, "ann"), [])
        self.assertEqual(self.isp.count("office"), 1)
        alerts = b"".join(mailbox(self.p, "Postmaster"))
        self.assertIn(b"PASS *******", alerts)
        self.assertNotIn(b"not-the-password", alerts)
        self.assertNotIn("not-the-password", self.p.log())


if __name__ == "__main__":
    unittest.main()
