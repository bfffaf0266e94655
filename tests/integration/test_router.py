"""test_router - delivery by the real qelta: the TESTIN command and alerts.

A profile gets three users (Postmaster, ann, bob) in a USER.LST written with
the harness, local domain example.org, and PopIn.Tst in its
base directory. The mailboxes are read as files (one "I*.TMP" per message:
a 4-byte message number, then the text), and what TESTIN delivered is then
collected over POP3 with poplib, as a user's mail program would.
"""

import os
import poplib
import struct
import time
import unittest

from qelta_harness import Sandbox, write_user_file


TEST_MESSAGE = (b"From: Joe <joe@outside.net>\r\n"
                b"To: ann@example.org, bob@example.org\r\n"
                b"Cc: fred@example.org\r\n"
                b"Subject: Test in\r\n"
                b"\r\n"
                b"Hello from the provider\r\n")


class RouterTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.p = self.box.profile()
        self.p.set("", "LocalDomains", "example.org")
        self.p.set("", "DefaultDomain", "example.org")
        self.p.set("MailServer", "AcceptDomains", "example.org")
        self.p.set("Diagnostics", "LogLevel", 3)
        write_user_file(self.p.base_dir, [("Postmaster", "pw"), ("ann", "pw"), ("bob", "pw")])
        with open(os.path.join(self.p.base_dir, "PopIn.Tst"), "wb") as f:
            f.write(b"\0\0\0\0" + TEST_MESSAGE)

    def tearDown(self):
        self.box.close()

    def mailbox(self, user):
        """The messages waiting for user, oldest name first."""
        base = self.p.base_dir
        names = [n for n in os.listdir(base) if n.lower() == user.lower()]
        if not names or not os.path.isdir(os.path.join(base, names[0])):
            return []
        d = os.path.join(base, names[0])
        out = []
        for n in sorted(os.listdir(d)):
            if n.upper().startswith("I") and n.upper().endswith(".TMP"):
                with open(os.path.join(d, n), "rb") as f:
                    out.append(f.read())
        return out

    def wait_for_mail(self, counts, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(len(self.mailbox(u)) >= n for u, n in counts.items()):
                return
            time.sleep(0.05)
        self.fail("mail did not arrive: %s; log:\n%s"
                  % ({u: len(self.mailbox(u)) for u in counts}, self.p.log()[-3000:]))

    def collect(self, user, password="pw"):
        """(unique ids, texts) of user's messages over POP3, all deleted at QUIT."""
        pop = poplib.POP3("127.0.0.1", self.p.ports["Pop3ClientPort"], timeout=20)
        try:
            pop.user(user)
            pop.pass_(password)
            count, _ = pop.stat()
            uids = [line.split()[1] for line in pop.uidl()[1]]
            texts = [b"".join(l + b"\r\n" for l in pop.retr(k)[1]) for k in range(1, count + 1)]
            for k in range(1, count + 1):
                pop.dele(k)
        finally:
            pop.quit()
        return uids, texts

    def test_testin_delivers_to_each_user_and_reports_the_unknown_one(self):
        server = self.p.start()
        self.assertEqual(self.p.command("/TESTIN"), 0)   # not a connect action
        self.wait_for_mail({"ann": 1, "bob": 1, "Postmaster": 1})
        time.sleep(0.3)   # nothing more is coming
        ann, bob, pm = self.mailbox("ann"), self.mailbox("bob"), self.mailbox("Postmaster")
        self.assertEqual((len(ann), len(bob), len(pm)), (1, 1, 1))
        for m in ann + bob:
            self.assertIn(b"\r\n\r\nHello from the provider\r\n", m)
            self.assertNotEqual(m[:4], b"\0\0\0\0")   # a message number of its own
        # One downloaded message: every copy carries its number.
        self.assertEqual(ann[0][:4], bob[0][:4])
        self.assertIn(b"Subject: QELTA Alert - Non-existent user\r\n", pm[0])
        self.assertIn(b'non-existent user "fred"', pm[0])
        self.assertIn(b"Hello from the provider", pm[0])   # the message is attached
        mail_log = self.p.log("MAIL.LOG")
        self.assertIn("ann : ", mail_log)
        self.assertIn("Routed Mail from <joe@outside.net> ( Test in)", mail_log)
        self.assertTrue(os.path.exists(os.path.join(self.p.base_dir, "PopIn.Tst")))

        # The test file stays and can be routed again, as new messages.
        self.p.command("/TESTIN")
        self.wait_for_mail({"ann": 2, "bob": 2, "Postmaster": 2})
        ann2 = self.mailbox("ann")
        self.assertNotEqual(ann2[0][:4], ann2[1][:4])

        # Each user collects over POP3 exactly what was delivered, under the
        # messages' own numbers; deleted at QUIT, the mailboxes are empty again.
        for user in ("ann", "bob", "Postmaster"):
            files = self.mailbox(user)
            uids, texts = self.collect(user)
            self.assertEqual(sorted(texts), sorted(m[4:] for m in files), user)
            self.assertEqual(sorted(uids),
                             sorted(str(struct.unpack("<I", m[:4])[0]).encode() for m in files),
                             user)
            self.assertEqual(self.mailbox(user), [], user)
        self.assertEqual(self.p.stop(server), 0)

    def test_alert_raised_by_the_server_reaches_the_default_user(self):
        # ann's mailbox cannot be made: a file stands where it belongs.
        with open(os.path.join(self.p.base_dir, "ann"), "w") as f:
            f.write("in the way")
        server = self.p.start()
        self.p.command("/TESTIN")
        self.wait_for_mail({"bob": 1, "Postmaster": 2})
        pm = b"".join(self.mailbox("Postmaster"))
        self.assertIn(b"From: Mailer_Daemon@example.org\r\n", pm)
        self.assertIn(b"Subject: QELTA - Router problem\r\n", pm)
        self.assertIn(b"Local Distribute to ann Failed", pm)
        self.assertIn("Local Distribute to ann Failed", self.p.log("ERRORS.LOG"))
        self.assertEqual(self.p.stop(server), 0)


if __name__ == "__main__":
    unittest.main()
