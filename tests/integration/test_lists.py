"""test_lists - distribution and mailing lists of the real qelta.

Lists are made through the administration server as an administrator with a
terminal would; posts go in with swaks and msmtp through the SMTP port, and
what the members get is collected over POP3 with curl. The moderator's
approval is a reply written as a mail program writes one: the request quoted
with "> " and the lines wrapped at 72 columns.
"""

import os
import subprocess
import textwrap
import unittest

from housekeeping_support import DOMAIN, HousekeepingCase, body_of, subject_of
from test_admin import Terminal

HOST = "mail." + DOMAIN
PASSWORDS = {"Postmaster": "pm", "ann": "a1", "bob": "b1", "carol": "c1"}


def mail_program_reply(request, sender, to):
    """A reply that quotes the whole request, as mail programs do."""
    body = body_of(request).replace("\r\n", "\n")
    quoted = []
    for line in body.split("\n"):
        line = "> " + line if line else ">"
        quoted.extend(textwrap.wrap(line, 72, break_long_words=False, break_on_hyphens=False)
                      or [line])
    text = ("From: %s\r\nTo: %s\r\nSubject: Re: %s\r\n\r\nOK to send.\r\n\r\n"
            "On Friday the list wrote:\r\n" % (sender, to, subject_of(request)))
    return (text + "\r\n".join(quoted) + "\r\n\r\n-- \r\nThe moderator\r\n").encode("latin-1")


class ListTest(HousekeepingCase):
    def setUp(self):
        p = self.make_profile({("", "LocalDomains"): DOMAIN + "," + HOST,
                               ("", "ListServerName"): "ListServer"})
        # A list written by an earlier version: its posts keep their header.
        old = os.path.join(p.base_dir, "HouseKeeper", "MailList", "Old")
        os.makedirs(old)
        with open(os.path.join(old, "LIST.CFG"), "wb") as f:
            f.write(b"Name=Old\r\nModerator=Postmaster\r\nPassword=\r\nFlags=0000000b\r\n"
                    b"Member=ann\r\nMember=bob\r\n\r\n")
        self.server = p.start()
        self.addCleanup(p.stop, self.server)
        self.admin = Terminal(p.ports["AdminClientPort"])
        self.addCleanup(self.admin.close)
        self.admin.reply()
        self.admin.say("QLOGIN Postmaster")
        self.assertIn("200 Successful login", self.admin.say("pm"))

    def say(self, *lines):
        for line in lines:
            reply = self.admin.say(line)
            self.assertTrue(reply.startswith("200"), "%s -> %s" % (line, reply))

    def msmtp(self, sender, recipients, message):
        args = ["msmtp", "-C", "/dev/null", "--host=127.0.0.1",
                "--port=%d" % self.p.ports["SmtpClientPort"], "--auth=off", "--tls=off",
                "--domain=pc2." + DOMAIN, "--from=" + sender, "--"] + recipients
        r = subprocess.run(args, input=message, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def collected(self, user, count):
        self.wait_mail(user, count)
        return self.collect(user, PASSWORDS[user])

    def make_news(self, flags=None):
        self.say("LIST ADD News MAILING", "LIST MEMBER ADD News ann", "LIST MEMBER ADD News bob",
                 "LIST MODERATOR News Postmaster", "LIST SIGNATURE ADD News -- News from the office")
        if flags:
            self.say("LIST FLAGS News " + flags)

    def test_posts_reach_every_member_with_the_lists_header(self):
        self.say("LIST ADD Staff DISTRIBUTION", "LIST MEMBER ADD Staff ann",
                 "LIST MEMBER ADD Staff bob", "LIST MEMBER ADD Staff carol@" + DOMAIN,
                 "LIST MEMBER ADD Staff Staff")
        self.make_news()
        self.assertIn("200 Mapping Added OK", self.admin.say("MAPPING ADD team@" + DOMAIN + " Staff"))

        self.swaks("carol@" + DOMAIN, "team@" + DOMAIN, "Staff meeting", "At ten.")
        for user in ("ann", "bob", "carol"):
            [copy] = self.collected(user, 1)
            self.assertEqual(subject_of(copy), "Staff meeting")
            self.assertNotIn("List-Id", copy)

        self.msmtp("ann@" + DOMAIN, ["News@" + HOST],
                   b"From: ann@example.com\r\nTo: News@mail.example.com\r\nSubject: Lunch\r\n"
                   b"Return-Receipt-To: ann@example.com\r\n\r\nPizza today.\r\n")
        for user in ("ann", "bob"):
            copy = self.collected(user, 2)[-1]
            head, body = copy.split("\r\n\r\n", 1)
            self.assertIn("Sender: News_owner@%s\r\n" % HOST, head)
            self.assertIn("Reply-To: News@%s\r\n" % HOST, head)
            self.assertIn("List-Id: <News.%s>\r\n" % HOST, head)
            self.assertIn("List-Post: <mailto:News@%s>\r\n" % HOST, head)
            self.assertIn("List-Unsubscribe: <mailto:ListServer@%s?subject=unsubscribe"
                          "&body=UNSubscribe%%20News>" % HOST, head)
            self.assertNotIn("Received:", head)
            self.assertNotIn("Return-Receipt-To", head)
            self.assertTrue(body.startswith("Pizza today.\r\n"), body)
            self.assertIn("-- News from the office\r\n", body)

        self.swaks("bob@" + DOMAIN, "Old@" + HOST, "Old style", "As before.")
        copy = self.collected("ann", 3)[-1]
        self.assertEqual(subject_of(copy), "Old style")
        self.assertNotIn("List-", copy)
        self.assertIn("Reply-To: Old@%s\r\n" % HOST, copy)

    def test_members_only_list_refuses_a_stranger_with_the_moderators_notice(self):
        self.make_news()
        self.swaks("carol@" + DOMAIN, "News@" + HOST, "Buy now", "Cheap.")
        [notice] = self.collected("Postmaster", 1)
        self.assertEqual(subject_of(notice), "Bad Mailing List Message Post")
        self.assertIn('posted to mailing list "News" by someone not authorised to do so.', notice)
        self.assertIn("Subject: Buy now", notice)
        self.assertEqual(self.mailbox("ann"), [])

    def test_moderated_post_goes_out_after_the_moderators_reply(self):
        self.make_news("40F")
        long_line = ("This announcement has a line long enough that the moderator's mail "
                     "program wraps it when it quotes the request.")
        self.msmtp("bob@" + DOMAIN, ["News@" + HOST],
                   ("From: bob@example.com\r\nSubject: Announcement\r\n\r\n%s\r\n\r\nBob\r\n"
                    % long_line).encode())
        [request] = self.collected("Postmaster", 1)
        self.assertEqual(subject_of(request), "Message post to moderated list {Mod:News}")
        self.assertEqual(self.mailbox("ann"), [])

        self.msmtp("postmaster@" + DOMAIN, ["News@" + HOST],
                   mail_program_reply(request, "postmaster@" + DOMAIN, "News@" + HOST))
        for user in ("ann", "bob"):
            [post] = self.collected(user, 1)
            self.assertEqual(subject_of(post), "Announcement")
            body = body_of(post)
            self.assertTrue(body.startswith(long_line + "\r\n\r\nBob\r\n"), body)
            self.assertEqual(body.count("-- News from the office"), 1, body)
            self.assertNotIn("OK to send", post)
            self.assertNotIn("The moderator", post)

    def test_password_posting_removes_the_marker(self):
        self.make_news("42B")
        self.say("LIST PASSWORD News Open5esame")
        self.swaks("ann@" + DOMAIN, "News@" + HOST, "Minutes <open5esame> attached", "See below.")
        [copy] = self.collected("bob", 1)
        self.assertEqual(subject_of(copy), "Minutes  attached")
        self.assertNotIn("esame", copy)
        self.swaks("ann@" + DOMAIN, "News@" + HOST, "No marker", "Refused.")
        [notice] = self.collected("Postmaster", 1)
        self.assertEqual(subject_of(notice), "Bad Mailing List Message Post")
        self.assertEqual(len(self.mailbox("bob")), 1)

    def test_list_names_that_would_be_paths_are_refused_and_help_lists_them(self):
        for name in ("../up", "NUL", "a\\b", "x" * 65):
            self.assertEqual("504 Invalid list name\r\n", self.admin.say("LIST ADD %s MAILING" % name))
        self.assertFalse(os.path.exists(os.path.join(self.p.base_dir, "HouseKeeper", "up")))
        self.assertIn(" LIST          Modify/View Mailing and Distribution Lists\r\n",
                      self.admin.say("HELP"))
        self.assertIn(" LIST MEMBER ADD <list> <address>", self.admin.say("HELP LIST"))
        self.assertIn("502", self.admin.say("USER ADD Old pw"))


if __name__ == "__main__":
    unittest.main()
