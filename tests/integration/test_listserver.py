"""test_listserver - the ListServer robot and digests of the real qelta.

Lists are made through the administration server; commands go to the
ListServer with swaks through the SMTP port, as anyone's mail program would
send them, and the answers are read from the mailboxes (local people) or the
outgoing queue (people outside). Digests are shown over simulated days: the
server is restarted with $QELTA_TIME_OFFSET a day later each time.
"""

import os
import re
import shutil
import time
import unittest
import urllib.parse

from housekeeping_support import DOMAIN, HousekeepingCase, body_of, subject_of
from test_admin import Terminal

HOST = "mail." + DOMAIN
LS = "ListServer@" + HOST
DAY = 86400


class ListServerCase(HousekeepingCase):
    def setUp(self):
        p = self.make_profile({("", "LocalDomains"): DOMAIN + "," + HOST,
                               ("", "ListServerName"): "ListServer"})
        with open(os.path.join(p.base_dir, "ls_lists.txt"), "w") as f:
            f.write("Ask the office for new lists.\n")
        self.server = p.start()
        self.addCleanup(lambda: p.stop(self.server))
        with self.admin() as admin:
            for line in ("LIST ADD News MAILING", "LIST COMMENT News Office news",
                         "LIST MODERATOR News Postmaster", "LIST MEMBER ADD News ann",
                         "LIST ADD Secret MAILING", "LIST FLAGS Secret 481",
                         "LIST ADD Closed MAILING", "LIST FLAGS Closed 40A",
                         "LIST MODERATOR Closed Postmaster",
                         "LIST ADD Mods MAILING", "LIST FLAGS Mods 60B", "LIST PASSWORD Mods Sesame",
                         "LIST MODERATOR Mods Postmaster", "LIST MEMBER ADD Mods ann",
                         "LIST MEMBER ADD Mods bob"):
                reply = admin.say(line)
                self.assertTrue(reply.startswith("200"), "%s -> %s" % (line, reply))

    class _Admin:
        def __init__(self, case):
            self.t = Terminal(case.p.ports["AdminClientPort"])
            self.t.reply()
            self.t.say("QLOGIN Postmaster")
            case.assertIn("200 Successful login", self.t.say("pm"))

        def __enter__(self):
            return self.t

        def __exit__(self, *exc):
            self.t.say("QUIT")
            self.t.close()

    def admin(self):
        """An administration session; it holds the configuration while open."""
        return self._Admin(self)

    def ask(self, sender, body, subject="commands", *extra, to=LS):
        self.swaks(sender, to, subject, body, *extra)
        self.wait_until(lambda: not self.housekeeper_files("LS"), "the LS file carried out")

    def response(self, user, count=1):
        box = self.wait_mail(user, count)
        self.assertEqual(subject_of(box[count - 1]), "ListServer Response")
        return body_of(box[count - 1])

    def members(self, name):
        path = os.path.join(self.p.base_dir, "HouseKeeper", "MailList", name, "LIST.CFG")
        with open(path, "rb") as f:
            return [l[7:] for l in f.read().decode().split("\r\n") if l.startswith("Member=")]

    def queued(self):
        """Texts of the outgoing queue's messages (for people outside)."""
        d = os.path.join(self.p.base_dir, "OutQueue")
        out = []
        for n in sorted(os.listdir(d)):
            if n.upper().startswith("Q") and n.upper().endswith(".TMP"):
                with open(os.path.join(d, n), "rb") as f:
                    data = f.read().decode("latin-1")
                out.append(data[data.index("!DATA") + 5:].lstrip("\r\n"))
        return out


class ListServerTest(ListServerCase):
    def test_help_and_lists_without_the_confidential_list(self):
        self.ask("carol@" + DOMAIN, "HELP\nLISTS")
        text = self.response("carol")
        self.assertIn('Processing "HELP"\r\n\r\nListServer Help\r\n----------------\r\n', text)
        self.assertIn("UNSubscribe *               Unsubscribe from all lists\r\n", text)
        self.assertIn('\r\n-----------------------\r\nProcessing "LISTS"\r\n\r\n'
                      "List of available mailing lists follows:\r\n", text)
        self.assertIn("News                 - Office news" + " " * 39 + "\r\n               (P)\r\n", text)
        self.assertIn("Closed               - " + " " * 50 + "\r\n               (S,P)\r\n", text)
        self.assertNotIn("Secret", text)
        self.assertIn("           W = Posts must be Password Authenticated\r\n"
                      "Ask the office for new lists.\r\n\r\nListServer Commands Completed - ", text)

    def test_subscribe_and_unsubscribe_with_and_without_self_service(self):
        cases = [
            ("SUBscribe News", "Subscription succeeded\r\n\r\nTo remove yourself from this list, "
             "send a message to\r\nListServer@%s containing the single line\r\n"
             "unsubscribe News\r\n" % HOST, 'Subscription to "News"', "has subscribed", ["ann", "carol"]),
            ("UNSubscribe News", 'Unsubscription from "News" succeeded', 'Unsubscription from "News"',
             "has unsubscribed", ["ann"]),
            ("subscribe Closed", "A message has been sent to the Moderator(s) about your\r\n"
             "Subscription request.", 'Subscription to "Closed"', "member control is not allowed", ["ann"]),
            ("subscribe Secret", "Subscription succeeded", None, None, ["ann"]),
        ]
        for n, (command, said, notice, noticeText, news) in enumerate(cases, 1):
            with self.subTest(command):
                notices = len(self.mailbox("Postmaster"))
                self.ask("carol@" + DOMAIN, command)
                self.assertIn(said, self.response("carol", n))
                if notice:
                    [mail] = self.wait_mail("Postmaster", notices + 1)[notices:]
                    self.assertEqual(subject_of(mail), notice)
                    self.assertIn(noticeText, mail)
                    self.assertIn("\r\nReply-To: carol@%s\r\n" % DOMAIN, "\r\n" + mail)
                else:
                    self.assertEqual(len(self.mailbox("Postmaster")), notices)
                self.assertEqual(self.members("News"), news)
        self.assertEqual(self.members("Secret"), ["carol"])
        self.assertEqual(self.members("Closed"), [])

    def test_outside_requester_is_added_after_answering_the_confirmation(self):
        who = "dave@far.example"
        self.ask(who, "subscribe News")
        self.wait_until(lambda: len(self.queued()) == 2, "the response and the request queued")
        queued = self.queued()
        request = [q for q in queued if "{Confirm:News:" in q][0]
        response = [q for q in queued if "{Confirm:News:" not in q][0]
        self.assertIn("A confirmation request has been sent to dave@far.example.", response)
        self.assertIn("confirm News ", request)
        self.assertEqual(self.members("News"), ["ann"])

        # The reply a mail program makes, quoting the request below it.
        reply = "Yes please.\n\n> " + body_of(request).replace("\r\n", "\n> ")
        self.ask(who, reply, "Re: " + subject_of(request))
        self.assertEqual(self.members("News"), ["ann", who])
        self.wait_until(lambda: len(self.queued()) == 3, "the answer to the confirmation")
        self.assertIn("Subscription succeeded", self.queued()[-1] + "".join(self.queued()))

    def test_moderation_by_mail_needs_the_moderator_and_the_password(self):
        body = "MOD Mods\nPASS %s\nADD\nerin@far.example\nann\nENDADD\nREMOVE\nbob\nENDREMOVE\nENDMOD"
        self.ask("postmaster@" + DOMAIN, body % "sesame")
        self.assertIn('You are not allowed to moderate the "Mods" mailing list', self.response("Postmaster"))
        self.ask("carol@" + DOMAIN, body % "Sesame")
        self.assertIn('You are not allowed to moderate the "Mods" mailing list', self.response("carol"))
        self.assertEqual(self.members("Mods"), ["ann", "bob"])
        self.assertNotIn("Sesame", self.p.log())

        self.ask("postmaster@" + DOMAIN, body % "Sesame")
        text = self.response("Postmaster", 2)
        self.assertIn('Remote moderation of "Mods" started\r\nCan\'t add existing member "ann"\r\n'
                      "1 members added\r\n1 members removed\r\nRemote moderation ended\r\n", text)
        self.assertEqual(self.members("Mods"), ["ann", "erin@far.example"])

    def test_eleven_bad_lines(self):
        self.ask("carol@" + DOMAIN, "\n".join("Hello number %d" % i for i in range(1, 12)))
        text = self.response("carol")
        self.assertEqual(text.count("Unrecognised command - "), 10)
        self.assertEqual(text.count("Send HELP on a line of its own"), 1)
        self.assertIn("Unrecognised command - Hello number 10\r\nToo many errors - aborting processing!\r\n", text)
        self.assertNotIn("number 11", text)

    def test_request_waits_while_an_administrator_is_logged_on(self):
        with self.admin():
            self.swaks("carol@" + DOMAIN, LS, "join", "subscribe News")
            self.p.wait_for_log("Properties busy during Subscribe - aborting Listserver processing")
            time.sleep(1)
            self.assertEqual(len(self.housekeeper_files("LS")), 1)
            self.assertEqual(self.mailbox("carol"), [])
        self.assertIn("Subscription succeeded", self.response("carol"))
        self.assertEqual(self.members("News"), ["ann", "carol"])
        self.assertEqual(self.housekeeper_files("LS"), [])

    def test_unsubscribe_button_of_a_list_post(self):
        self.swaks("ann@" + DOMAIN, "News@" + HOST, "Lunch", "Pizza today.")
        [post] = self.wait_mail("ann", 1)
        link = re.search(r"^List-Unsubscribe: <mailto:([^>]*)>\r$", post, re.M).group(1)
        address, _, query = link.partition("?")
        fields = urllib.parse.parse_qs(query)
        self.ask("ann@" + DOMAIN, fields["body"][0], fields["subject"][0], to=address)
        self.assertIn('Unsubscription from "News" succeeded', self.response("ann", 2))
        self.assertEqual(self.members("News"), [])

    def test_automatic_mail_is_carried_out_but_not_answered(self):
        cases = [("carol@" + DOMAIN, "Auto-Submitted: auto-replied"), ("carol@" + DOMAIN, "Precedence: bulk"),
                 ("carol@" + DOMAIN, "Return-Path: <>"), ("MAILER-DAEMON@far.example", "X-Note: a bounce")]
        for n, (sender, header) in enumerate(cases, 1):
            with self.subTest(header):
                self.ask(sender, "subscribe Closed", "join", "--header", header)
                self.wait_mail("Postmaster", n)
                self.assertEqual(self.mailbox("carol"), [])
                self.assertFalse([q for q in self.queued() if "ListServer Response" in q])


class DigestTest(ListServerCase):
    def restart(self, days):
        self.p.stop(self.server)
        self.server = self.p.start(env=self.box.env(QELTA_TIME_OFFSET=str(days * DAY)))

    def news_dir(self):
        return os.path.join(self.p.base_dir, "HouseKeeper", "MailList", "News")

    def kept(self):
        return sorted(n for n in os.listdir(self.news_dir()) if n.lower().startswith("dig")
                      and n.lower().endswith(".msg"))

    def test_digests_over_simulated_days(self):
        with self.admin() as admin:
            for line in ("LIST FLAGS News 50B", "LIST MEMBER ADD News_Digest carol"):
                self.assertTrue(admin.say(line).startswith("200"), line)
        for subject in ("Re: Plans", "plans", "Budget"):
            self.swaks("ann@" + DOMAIN, "News@" + HOST, subject, "About %s." % subject,
                       "--header", "Date: Mon, 13 Nov 2023 09:00:00 +0000",
                       "--header", "From: Ann <ann@%s>" % DOMAIN)
            time.sleep(0.05)
        self.wait_until(lambda: len(self.kept()) == 3, "three kept posts")
        self.assertEqual(self.mailbox("carol"), [])
        today = self.kept()[0][3:5]
        # A post kept on the next day waits for the digest after that.
        tomorrow = time.strftime("%d", time.localtime(time.time() + DAY))
        shutil.copy(os.path.join(self.news_dir(), self.kept()[0]),
                    os.path.join(self.news_dir(), "Dig%s1.MSG" % tomorrow))

        self.restart(1)
        [digest] = self.wait_mail("carol", 1)
        self.assertEqual(self.kept(), ["Dig%s1.MSG" % tomorrow])
        local = time.localtime(time.time() + DAY)
        title = "News Digest for " + time.strftime("%a %d %b, %Y", local)
        self.assertEqual(subject_of(digest), title)
        utc = time.gmtime(time.time() + DAY)
        with open(os.path.join(self.news_dir(), "Digest%02d%02d.out" % (utc.tm_mon, utc.tm_mday)), "rb") as f:
            out = f.read()[4:].decode()
        head, body = out.split("\r\n\r\n", 1)
        self.assertEqual(head.split("\r\nDate: ")[0],
                         "From: News_Digest_owner@%s\r\nTo: <News_Digest@%s>\r\nSubject: %s" % (HOST, HOST, title))
        item = "\r\n-=-=-=-=-=-==-=-=-=-\r\n\r\n"
        entry = ("Date: Mon, 13 Nov 2023 09:00:00 +0000\r\nFrom: Ann <ann@%s>\r\n"
                 "----------------------------------------\r\n" % DOMAIN)
        self.assertEqual(body, "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
                         "Topic: Budget\r\n========\r\n" + entry + "About Budget.\r\n\r\n\r\n" + item +
                         "Topic: Plans\r\n=======\r\n" + entry + "About Re: Plans.\r\n\r\n\r\n" + item +
                         entry + "About plans.\r\n\r\n\r\n" + item)
        self.assertIn(body, body_of(digest))
        self.assertNotEqual(today, tomorrow)

        # The next day the output file cannot be made: the post and LastDig.Dat stay.
        last = os.path.join(self.news_dir(), "LastDig.Dat")
        os.utime(last, (time.time() - DAY, time.time() - DAY))
        stamp = os.stat(last).st_mtime
        utc = time.gmtime(time.time() + 2 * DAY)
        blocked = os.path.join(self.news_dir(), "Digest%02d%02d.out" % (utc.tm_mon, utc.tm_mday))
        os.mkdir(blocked)
        self.restart(2)
        alerts = self.wait_mail("Postmaster", 1)
        self.assertIn("QELTA - Error creating Digest", alerts[-1])
        self.assertEqual(self.kept(), ["Dig%s1.MSG" % tomorrow])
        self.assertEqual(os.stat(last).st_mtime, stamp)

        os.rmdir(blocked)
        self.restart(2)
        second = self.wait_mail("carol", 2)[1]
        self.assertIn("Topic: Plans\r\n", second)
        self.assertNotIn("Budget", second)
        self.assertEqual(self.kept(), [])


if __name__ == "__main__":
    unittest.main()
