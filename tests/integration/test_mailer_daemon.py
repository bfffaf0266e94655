"""test_mailer_daemon - commands by mail to Mailer_Daemon, through the real
SMTP server, answered by mail and collected over POP3.

ann sends every command about carol's settings. With carol's password the
replies go to ann (and the notices of changes to carol); the same commands
sent by bob with a wrong password get the "unrecognised" answer and change
nothing. Senders outside the local domains, and robots, are never mailed.
"""

import os
import re
import unittest

from housekeeping_support import DOMAIN, HousekeepingCase, body_of, subject_of

MD = "Mailer_Daemon@" + DOMAIN
RIGHT = "USERNAME carol\nPASSWORD c1\n"
# Guessed for Postmaster, so the delay each wrong guess puts on its user
# holds up neither the commands for carol nor ann's and bob's POP3 logons.
WRONG = "USERNAME Postmaster\nPASSWORD c2\n"

# subject, body after the credentials, reply subject, what the right reply says
COMMANDS = [
    ("set plan", "Out until Monday\n" + "x" * 300, "Re: Set Plan", "Your Plan has been set to:"),
    ("query plan", "", "Re: Query Plan", "Your Plan is:\r\nOut until Monday"),
    ("set assistant", "ASSISTANT ONLY helper@remote.example", "Re: Set Assistant",
     'Your assistant has been set to: "helper@remote.example"\r\nMail is only sent to your assistant'),
    ("query assistant", "", "Re: Query Assistant", 'Your current assistant is: "helper@remote.example"'),
    ("set assistant", "ASSISTANT", "Re: Set Assistant", "Your assistant setting has been cleared!"),
    ("set forwarding", "FORWARD TO first@remote.example\nFORWARD TO carol@remote.example",
     "Re: Set Forwarding", 'Your email forwarding has been set to: "carol@remote.example"'),
    ("QUERY FORWARDING", "", "Re: Query Forwarding", "Forwarding is currenty enabled"),
    ("set forwarding", "FORWARD OFF", "Re: Set Forwarding", "Your email forwarding has been turned off!"),
    ("query forwarding", "", "Re: Query Forwarding",
     'Your current forwarding address is: "carol@remote.example"\r\nForwarding is currently disabled'),
]


class MailerDaemonTest(HousekeepingCase):
    def setUp(self):
        p = self.make_profile()
        # carol's own in-mail configuration, and a second one that is not hers
        p.set("MailServer", "Name", "CarolMail")
        p.set("MailServer", "RoutingMethod", 0)
        p.set("MailServer", "SingleRoute", "carol")
        p.set("MailServer", "ServerID", 0)
        p.set("MailServer\\Conn1", "Pop3Server", "pop.remote.example")
        p.set("MailServer\\Conn1", "Name", "Sales")
        p.set("MailServer\\Conn1", "RoutingMethod", 1)
        p.set("MailServer\\Conn1", "ServerID", 2)
        self.server = p.start()

    def drained(self):
        return not self.housekeeper_files("MD")

    def outgoing(self):
        """What waits in OutQueue to leave for the Internet."""
        d = os.path.join(self.p.base_dir, "OutQueue")
        return sorted(n for n in os.listdir(d) if re.match(r"Q.*\.TMP$", n, re.I)) if os.path.isdir(d) else []

    def test_commands_with_right_and_wrong_password(self):
        for subject, body, _, _ in COMMANDS:
            self.swaks("bob@" + DOMAIN, MD, subject, WRONG + body)
            self.swaks("ann@" + DOMAIN, MD, subject, RIGHT + body)
        self.wait_until(self.drained, "the MD queue drained", 60)

        right = self.collect("ann", "a1")
        wrong = self.collect("bob", "b1")
        self.assertEqual(len(right), len(COMMANDS), right)
        self.assertEqual(len(wrong), len(COMMANDS), wrong)
        for (subject, _, reply_subject, says), ok, refused in zip(COMMANDS, right, wrong):
            with self.subTest(command=subject):
                self.assertEqual(subject_of(ok), reply_subject)
                self.assertIn(says, body_of(ok))
                self.assertIn("From: Mailer_Daemon", ok)
                self.assertEqual(subject_of(refused), reply_subject)
                self.assertIn("Your user name is unrecognised!", body_of(refused))
                self.assertNotIn("c1", body_of(ok))   # the password is never echoed
        # The plan holds the body without the credentials, lines cut to 255.
        with open(os.path.join(self.mailbox_dir("carol"), "UserPlan.Txt"), "rb") as f:
            # (swaks ends its body with an empty line)
            self.assertEqual(f.read().rstrip(b"\n"), b"Out until Monday\n" + b"x" * 255)
        # carol was told of each change ann made for her, in her own
        # mailbox: the notice of forwarding turned on did not follow it.
        notices = [m for m in self.mailbox("carol") if "ann@" + DOMAIN + " has changed" in m]
        self.assertEqual(len(notices), 4, self.mailbox("carol"))
        self.assertEqual(self.outgoing(), [])

    def test_in_mail_switch_is_saved_and_limited_to_own_configurations(self):
        self.swaks("bob@" + DOMAIN, MD, "disable inmail CarolMail", WRONG)
        self.swaks("ann@" + DOMAIN, MD, "disable inmail Sales", RIGHT)
        self.swaks("ann@" + DOMAIN, MD, "disable inmail CarolMail", RIGHT)
        self.wait_until(self.drained, "the MD queue drained")
        replies = [body_of(m) for m in self.wait_mail("carol", 2)]
        self.assertIn('There are no In Mail Configurations called "Sales" which you can disable', replies[0])
        self.assertIn('In Mail Configuration "CarolMail" has been disabled', replies[1])
        refused = self.wait_mail("bob", 1)[0]
        self.assertEqual(subject_of(refused), "Re: disable inmail CarolMail")
        self.assertIn("Your user name is unrecognised!", refused)
        with open(self.box.registry_path, encoding="latin-1") as f:
            reg = f.read()
        main_key = reg[reg.index("\\QELTA\\MailServer]"):]
        self.assertIn('"Enable"=dword:00000000', main_key.split("\n[")[0])

    def test_retrieval_answers_go_to_the_request_file_of_a_configured_server(self):
        self.swaks("ann@" + DOMAIN, MD, "Re: Retrieve Query {2:abc123}", "delete it")
        self.swaks("ann@" + DOMAIN, MD, "Re: Retrieve Query {0:uid:with:colons}", "yes please")
        self.swaks("ann@" + DOMAIN, MD, "Re: Retrieve Query {7:../../etc}")
        self.wait_until(self.drained, "the MD queue drained")
        with open(os.path.join(self.p.base_dir, "SRVRTRV2.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"***DELETE***ann@example.com abc123\r\n")
        with open(os.path.join(self.p.base_dir, "SRVRRTRV.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"ann@example.com uid:with:colons\r\n")
        self.assertFalse([n for n in os.listdir(self.p.base_dir) if re.match(r"SRVRTRV7", n, re.I)])
        self.assertEqual(self.mailbox("ann"), [])   # no reply on success

    def test_bad_commands_are_answered_and_reported(self):
        self.swaks("ann@" + DOMAIN, MD, "help")
        self.swaks("ann@" + DOMAIN, MD, "Re: set plan", RIGHT + "new plan")
        self.wait_until(self.drained, "the MD queue drained")
        replies = [body_of(m) for m in self.wait_mail("ann", 2)]
        self.assertTrue(replies[0].startswith("Don't send messages to Mailer_Daemon"), replies[0])
        self.assertTrue(replies[1].startswith("Don't reply to messages from Mailer_Daemon"), replies[1])
        # One alert per sender an hour.
        reports = self.wait_mail("Postmaster", 1)
        self.assertEqual([subject_of(m) for m in reports], ["User Bad Daemon Command"])
        self.assertIsNone(self.mailbox_dir("carol") and
                          ([n for n in os.listdir(self.mailbox_dir("carol")) if n.lower() == "userplan.txt"] or None))


    def test_outside_senders_and_robots_are_never_mailed(self):
        stranger = "stranger@remote.example"
        self.swaks(stranger, MD, "set forwarding", RIGHT + "FORWARD TO " + stranger)
        self.swaks(stranger, MD, "set forwarding", RIGHT + "FORWARD TO " + stranger)
        self.swaks(stranger, MD, "query forwarding", RIGHT)
        self.swaks(stranger, MD, "help")
        self.swaks(stranger, MD, "help again")
        self.swaks("<>", MD, "help")
        self.swaks("MAILER-DAEMON@remote.example", MD, "Undeliverable: help")
        self.swaks("ann@" + DOMAIN, MD, "set plan", RIGHT + "back soon", "--add-header",
                   "Auto-Submitted: auto-replied")
        self.wait_until(self.drained, "the MD queue drained")
        # carol hears once of the refused change, and gets the answer to the
        # stranger's query; nothing of it leaves the server.
        carol = self.wait_mail("carol", 2)
        self.assertEqual(subject_of(carol[0]), "Mailer_Daemon command refused")
        self.assertIn(stranger + ", an address outside the local domains", body_of(carol[0]))
        self.assertIn("You currently have no forwarding address set", body_of(carol[1]))
        self.assertEqual(len(self.mailbox("carol")), 2)
        self.assertEqual(self.outgoing(), [])
        # One alert for the stranger's junk, none for the robots.
        alerts = self.wait_mail("Postmaster", 1)
        self.assertEqual([subject_of(m) for m in alerts], ["User Bad Daemon Command"])
        self.assertIn(stranger, alerts[0])
        self.assertEqual(self.mailbox("ann"), [])
        self.assertIsNone(self.mailbox_dir("carol") and
                          ([n for n in os.listdir(self.mailbox_dir("carol")) if n.lower() == "userplan.txt"] or None))
        # The forwarding is unchanged: carol's own query says so, at home.
        self.swaks("carol@" + DOMAIN, MD, "set forwarding", RIGHT + "FORWARD TO carol@remote.example")
        self.wait_until(lambda: len(self.mailbox("carol")) == 3, "carol's confirmation")
        self.assertIn('Your email forwarding has been set to: "carol@remote.example"',
                      body_of(self.mailbox("carol")[2]))
        self.assertEqual(self.outgoing(), [])


if __name__ == "__main__":
    unittest.main()
