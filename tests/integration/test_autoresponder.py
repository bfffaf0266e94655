"""test_autoresponder - simple and external autoresponders of the real qelta.

Mail is sent with swaks; the replies are read from the senders' mailboxes.
Options byte of USER.LST: 0x04 set = the message is not kept, 0x08 set = the
responder answers every message (clear: each sender only once).
"""

import os
import re
import subprocess
import time
import unittest

from housekeeping_support import DOMAIN, HousekeepingCase, body_of, subject_of

EVERY = 0x08

SECTIONS = """Hello {Originator}, re {OrigSubject} \\{x\\}
[Section:price]
<Subject: Our prices>
Prices are on the web.
[Default]
We will answer soon.
"""

GOOD = r'''import os, sys
text = sys.stdin.read()
subject = [l for l in text.splitlines() if l.lower().startswith("subject:")][0]
sys.stdout.write("From: ann@example.com\r\nTo: %s\r\nSubject: ext reply\r\n\r\nGot %s from %s\r\n"
                 % (os.environ["REPLY-TO"], subject[8:].strip(), os.environ["ORIGINATOR"]))
sys.stderr.write("Keep: 1\n")
'''
HANG = "import time\ntime.sleep(60)\n"
FAIL = "import sys\nsys.exit(3)\n"


class AutoresponderTest(HousekeepingCase):
    USERS = [("Postmaster", "pm", True), ("ann", "a1"), ("bob", "b1", False, EVERY),
             ("carol", "c1"), ("dave", "d1")]

    def setUp(self):
        self.make_profile({("Diagnostics", "AutoResponderTimeout"): 2})

    def responder(self, user, name, text):
        d = os.path.join(self.p.base_dir, user)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "w") as f:
            f.write(text)

    def script(self, user, source):
        path = os.path.join(self.box.root, user + ".py")
        with open(path, "w") as f:
            f.write(source)
        self.responder(user, "autorespond.cmd", "/usr/bin/python3 '%s'\n" % path)

    def test_simple_responder_sections_and_only_once(self):
        self.responder("ann", "autorespond.txt", SECTIONS)
        self.p.start()
        self.swaks("bob@" + DOMAIN, "ann@" + DOMAIN, "price list")
        self.swaks("bob@" + DOMAIN, "ann@" + DOMAIN, "price list again")   # only once
        self.swaks("carol@" + DOMAIN, "ann@" + DOMAIN, "hello")
        self.assertEqual(len(self.wait_mail("ann", 3)), 3)   # all kept
        bob, carol = self.wait_mail("bob", 1), self.wait_mail("carol", 1)
        self.assertEqual(subject_of(bob[0]), "Our prices")
        self.assertIn("Auto-Submitted: auto-replied\r\n", bob[0])
        self.assertEqual(body_of(bob[0]),
                         "Hello bob@example.com, re price list {x}\r\nPrices are on the web.\r\n")
        self.assertEqual(subject_of(carol[0]), "Re: hello")
        self.assertEqual(body_of(carol[0]),
                         "Hello carol@example.com, re hello {x}\r\nWe will answer soon.\r\n")
        self.assertEqual(len(self.mailbox("bob")), 1)
        with open(os.path.join(self.mailbox_dir("ann"), "autorespond.log")) as f:
            self.assertEqual(f.read(), "bob@example.com\ncarol@example.com\n")

    def test_no_reply_to_automatic_or_list_mail(self):
        self.responder("bob", "autorespond.txt", "Away\n")
        self.p.start()
        cases = [("Auto-Submitted: auto-replied", "carol"), ("Precedence: bulk", "carol"),
                 ("List-Id: <staff.example.com>", "carol"), ("Auto-Submitted: no", "dave")]
        for header, sender in cases:
            self.swaks(sender + "@" + DOMAIN, "bob@" + DOMAIN, header, "text", "--add-header", header)
        self.swaks("bob@" + DOMAIN, "bob@" + DOMAIN, "to myself")
        self.wait_mail("bob", 5)
        self.wait_mail("dave", 1)
        time.sleep(1)
        self.assertEqual(self.mailbox("carol"), [])
        self.assertEqual(len(self.mailbox("bob")), 5)   # nothing from bob to bob

    def test_two_responders_stop_after_the_first_reply(self):
        # ann answers carol; her reply, sent on to bob as another server
        # would, carries Auto-Submitted and gets no answer from bob.
        self.responder("ann", "autorespond.txt", "Away\n")
        self.responder("bob", "autorespond.txt", "Also away\n")
        self.p.start()
        self.swaks("carol@" + DOMAIN, "ann@" + DOMAIN, "ping")
        reply = self.wait_mail("carol", 1)[0]
        path = os.path.join(self.box.root, "reply.eml")
        with open(path, "w", newline="") as f:
            f.write(reply)
        result = subprocess.run(["swaks", "--server", "127.0.0.1", "--port",
                                 str(self.p.ports["SmtpClientPort"]), "--from", "ann@" + DOMAIN,
                                 "--to", "bob@" + DOMAIN, "--data", "@" + path],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.wait_mail("bob", 1)
        self.assertTrue(self.p.wait_for_log("No autoresponse (bob) to ann@mail.example.com - Auto-Submitted"),
                        self.p.log()[-3000:])
        time.sleep(1)
        self.assertEqual(len(self.mailbox("ann")), 1)     # carol's ping, no answer from bob
        self.assertEqual(len(self.mailbox("carol")), 1)   # one reply, no more

    def test_external_responders(self):
        self.script("ann", GOOD)
        self.script("bob", HANG)
        self.script("carol", FAIL)
        self.p.start()
        for user in ("ann", "bob", "carol"):
            self.swaks("dave@" + DOMAIN, user + "@" + DOMAIN, "for " + user)
        reply = self.wait_mail("dave", 1, 60)[0]
        self.assertEqual(subject_of(reply), "ext reply")
        self.assertIn("Auto-Submitted: auto-replied\r\n", reply)
        self.assertIn("Got for ann from dave@example.com", reply)
        # Each held message ends up in its mailbox, whatever the command did.
        for user in ("ann", "bob", "carol"):
            self.assertIn("Subject: for " + user, self.wait_mail(user, 1, 60)[0])
        self.wait_until(lambda: len(self.housekeeper_files("XR")) == 2, "two XR files")
        self.assertEqual(self.housekeeper_files("AR"), [])
        log = self.p.log()
        self.assertIn("Terminating Autoresponder Process that's taking too long", log)
        self.assertIn("Autoresponder for carol exited with code 3", log)
        held = [n for u in ("ann", "bob", "carol") for n in os.listdir(self.mailbox_dir(u))
                if re.match(r"R.*\.TMP$", n, re.I)]
        self.assertEqual(held, [])
        alerts = self.wait_mail("Postmaster", 2)
        self.assertEqual([subject_of(m) for m in alerts], ["QELTA - Problem running an autoresponder"] * 2)
        # Their texts are written with bare line feeds; the mail has none.
        for alert in alerts:
            self.assertIn("The error code returned was 3\r\n", alerts[0] + alerts[1])
            self.assertNotRegex(alert, r"[^\r]\n")


if __name__ == "__main__":
    unittest.main()
