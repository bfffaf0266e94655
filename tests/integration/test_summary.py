"""test_summary - the day change of the real qelta, brought on with
$QELTA_TIME_OFFSET: the server starts 20 seconds before its midnight, gets a
known set of messages, and after midnight backs MAIL.LOG up and mails the
day's usage summary to the administrator.
"""

import datetime
import os
import re
import time
import unittest

from housekeeping_support import DOMAIN, HousekeepingCase, body_of, subject_of

BACKUPS = ["MAILLOG.SAT", "MAILLOG.SUN", "MAILLOG.MON", "MAILLOG.TUE", "MAILLOG.WED",
           "MAILLOG.THU", "MAILLOG.FRI"]
BEFORE_MIDNIGHT = 20


class SummaryTest(HousekeepingCase):
    def test_day_change_backs_up_the_mail_log_and_mails_the_summary(self):
        p = self.make_profile({("Logging", "KeepSummaryLogs"): 1})
        now = datetime.datetime.now()
        midnight = datetime.datetime.combine(now.date() + datetime.timedelta(days=1), datetime.time())
        # Some days ahead, so the server's day is not the machine's.
        offset = int((midnight - now).total_seconds()) - BEFORE_MIDNIGHT + 3 * 86400
        new_day = (now + datetime.timedelta(seconds=offset + BEFORE_MIDNIGHT + 5)).date()
        # A day file of that name already exists: it is kept.
        summaries = os.path.join(p.base_dir, "Summaries")
        os.mkdir(summaries)
        day_file = os.path.join(summaries, new_day.strftime("%Y%m%d.LOG"))
        with open(day_file, "w") as f:
            f.write("older\n")

        started = time.monotonic()
        plain_env = self.box.env
        self.box.env = lambda **extra: plain_env(QELTA_TIME_OFFSET=str(offset), **extra)
        p.start()
        self.swaks("ann@" + DOMAIN, "bob@" + DOMAIN, "one")
        self.swaks("bob@" + DOMAIN, "ann@" + DOMAIN, "two")
        self.swaks("bob@" + DOMAIN, "ann@" + DOMAIN, "three")
        self.assertLess(time.monotonic() - started, BEFORE_MIDNIGHT - 2, "too slow to finish before midnight")
        sizes = {}
        for user, count in (("ann", 2), ("bob", 1)):
            d = self.mailbox_dir(user)
            sizes[user] = sorted(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d)
                                 if n.upper().startswith("I"))
            self.assertEqual(len(sizes[user]), count)

        summary = self.wait_mail("Postmaster", 1, BEFORE_MIDNIGHT + 30)[0]
        yesterday = new_day - datetime.timedelta(days=1)
        self.assertEqual(subject_of(summary), "QELTA Daily usage Summary for " + yesterday.strftime("%m/%d/%y"))
        body = body_of(summary)
        ann = re.search(r"^ann +(\d+)\(  1\) +(\d+)\(  2\) +0\(  0\)\r$", body, re.M)
        bob = re.search(r"^bob +(\d+)\(  2\) +(\d+)\(  1\) +0\(  0\)\r$", body, re.M)
        self.assertTrue(ann and bob, body)
        self.assertEqual(int(ann.group(2)), sum(sizes["ann"]))
        self.assertEqual(int(bob.group(1)), sum(sizes["ann"]))   # bob sent what ann got
        self.assertEqual(int(bob.group(2)), sum(sizes["bob"]))
        self.assertLess(body.index("\r\nann "), body.index("\r\nbob "))   # order of first line

        backup = os.path.join(p.base_dir, BACKUPS[(new_day.weekday() + 1) % 7])
        self.assertTrue(os.path.exists(backup), os.listdir(p.base_dir))
        with open(backup, encoding="latin-1") as f:
            self.assertEqual(len([l for l in f if l.startswith("ann : ")]), 3)   # ann's three messages
        with open(day_file) as f:
            self.assertEqual(f.read(), "older\n")
        # The day's log is filed after the summary is mailed.
        kept = os.path.join(summaries, new_day.strftime("%Y%m%d-2.LOG"))
        deadline = time.monotonic() + 10
        while not os.path.exists(kept) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(kept) as f:
            self.assertEqual(len(f.readlines()), 6)

    def test_smtp_mail_from_the_internet_counts_as_an_internet_receive(self):
        p = self.make_profile()
        p.start()
        self.swaks("joe@remote.example", "bob@" + DOMAIN, "from outside")
        self.swaks("ann@" + DOMAIN, "bob@" + DOMAIN, "from inside")
        self.wait_mail("bob", 2)
        with open(os.path.join(p.base_dir, "SUMMARY.LOG"), encoding="latin-1") as f:
            events = [tuple(re.match(r".* - +(\d+) +\d+ (\S+)$", l.rstrip("\n")).groups()) for l in f]
        # joe is not a local user: his send is not logged, bob's receive is type 2.
        self.assertEqual(events, [("2", "bob"), ("1", "ann"), ("0", "bob")])


if __name__ == "__main__":
    unittest.main()
