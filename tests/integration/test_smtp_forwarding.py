"""test_smtp_forwarding - the real qelta forwards mail for the addresses and
domains of SMTPFWD.DAT straight to branch hosts: Postfix's smtp-sink and an
aiosmtpd server (provider_smtpd.py) on loopback ports.

Mail goes in through qelta's SMTP server, or is collected from a private
Dovecot by qelta's POP3 client; the housekeeper's forwarding step hands each
"FQ" file to its host. KeepFiles is on where a test compares bytes, so the
sent file stays as "DQ*.TMP" and its text can be set beside what arrived.
"""

import glob
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

import dovecot_provider
from dovecot_provider import DovecotProvider
from housekeeping_support import DOMAIN, HousekeepingCase
from pop3_client_support import configure, message, run_cycle
from qelta_harness import free_ports, write_user_file
from stress_tools import SmtpClient
from test_smtp_client import HERE, Providers, wait_port
from tls_certs import make_certs

DAY = 86400
REPORT_SUBJECT = "QELTA SMTP Forwarding Error"

TEXT = (b"From: bob@example.com\r\nTo: fred@example.com\r\nSubject: for the branch\r\n"
        b"X-Folded: one\r\n\ttwo\r\n\r\n"
        b".\r\n..two\r\n.leading dot\r\nna\xefve caf\xc3\xa9 \xff\r\n" + b"x" * 990 + b"\r\nend\r\n")


class Branch:
    """provider_smtpd.py on a chosen port, started and stopped at will."""

    def __init__(self, test, port=None, tls=None):
        self.test = test
        self.port = port or free_ports(1)[0]
        self.dir = tempfile.mkdtemp(dir=test.box.root)
        self.tls = tls
        self.proc = None
        test.addCleanup(self.stop)

    def start(self):
        args = ["/usr/bin/python3", os.path.join(HERE, "provider_smtpd.py"), str(self.port), self.dir]
        if self.tls:
            args += list(self.tls)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        if self.proc.stdout.readline().strip() != b"Ready":
            raise RuntimeError("provider_smtpd did not start")
        wait_port(self.port)
        return self

    def stop(self):
        if self.proc:
            Providers._stop(self.proc)
            self.proc = None

    def rules(self, **rules):
        with open(os.path.join(self.dir, "rules.json"), "w") as f:
            json.dump(rules, f)

    def messages(self):
        out = []
        for path in glob.glob(os.path.join(self.dir, "mail-*.json")):
            with open(path) as f:
                env = json.load(f)
            with open(path[:-5] + ".eml", "rb") as f:
                env["text"] = f.read()
            out.append(env)
        return out


def queued_text(path):
    """The message text of a forwarding file: after the first "!" line."""
    with open(path, "rb") as f:
        data = f.read()
    first = data.index(b"\n") + 1 + 100        # forward line, sender field
    return data[data.index(b"\n", data.index(b"!", first)) + 1:]


class ForwardingCase(HousekeepingCase):
    def setUp(self):
        self.make_profile({("Diagnostics", "KeepFiles"): 1, ("Secret", "ForwardRetryDelay"): 1})

    def rules(self, *lines):
        with open(os.path.join(self.p.base_dir, "SMTPFWD.DAT"), "w", newline="\r\n") as f:
            f.write("# SMTP forwarding for the test\n" + "".join(l + "\n" for l in lines))

    def start(self, offset_days=0):
        env = self.box.env(QELTA_TIME_OFFSET=str(offset_days * DAY))
        self.proc = self.box.spawn(self.p.args(), cwd=self.p.base_dir, env=env, profile=self.p)
        self.p.wait_ready(self.proc)
        return self.proc

    def send(self, sender, rcpts, text):
        c = SmtpClient(self.p.ports["SmtpClientPort"])
        c.expect("250", "HELO pc1." + DOMAIN)
        r = c.send(sender, rcpts, text)
        c.quit()
        self.assertTrue(r.startswith("250"), r)

    def reports(self, user, part):
        return [m for m in self.mailbox(user) if REPORT_SUBJECT in m and part in m]


class ForwardToBranchHosts(ForwardingCase):
    def test_address_and_domain_forwarded_byte_for_byte(self):
        sink = Providers(self, self.box.root)
        self.rules("fred 127.0.0.1:%d" % sink.sink_port,
                   "*@branch.example\t127.0.0.1:%d  *@branch.test" % sink.smtpd_port)
        self.start()
        self.send("bob@example.com", ["fred@example.com", "anna@branch.example", "ann@example.com"], TEXT)
        self.wait_until(lambda: sink.sink_messages() and sink.smtpd_messages(), "both arrivals")
        self.wait_until(lambda: len(self.housekeeper_files("DQ")) == 2, "both files kept as sent")
        body = TEXT[TEXT.index(b"\r\n\r\n"):]
        for name in self.housekeeper_files("DQ"):
            text = queued_text(os.path.join(self.p.base_dir, "HouseKeeper", name))
            self.assertTrue(text.endswith(body), text[:600])
        head, text = sink.sink_messages()[0]
        self.assertEqual(head["X-Rcpt-Args"], ["<fred@example.com>"])
        self.assertEqual(head["X-Mail-Args"], ["<bob@example.com>"])
        self.assertEqual(text.rstrip(b"\n"), queued_text(self._dq_for(b"fred")).replace(b"\r\n", b"\n").rstrip(b"\n"))
        got = sink.smtpd_messages()[0]
        self.assertEqual(got["rcpts"], ["anna@branch.test"])
        self.assertEqual(got["text"], queued_text(self._dq_for(b"anna")))
        # The local recipient got the message as usual; nothing is left queued.
        self.assertEqual(len(self.mailbox("ann")), 1)
        self.assertEqual(self.housekeeper_files("FQ") + self.housekeeper_files("HQ"), [])
        mail_log = self.p.log("MAIL.LOG")
        self.assertIn("QELTA forwarded mail to <fred@example.com> (for the branch)", mail_log)
        self.assertIn("QELTA forwarded mail to <anna@branch.test> (for the branch)", mail_log)

    def _dq_for(self, rcpt):
        for name in self.housekeeper_files("DQ"):
            path = os.path.join(self.p.base_dir, "HouseKeeper", name)
            with open(path, "rb") as f:
                if b"*RCPT TO:<" + rcpt in f.read(2000):
                    return path
        self.fail("no sent file for %r" % rcpt)

    def test_host_down_held_then_sent_when_it_is_back(self):
        branch = Branch(self)
        self.rules("fred 127.0.0.1:%d" % branch.port)
        self.start()
        self.send("bob@example.com", ["fred@example.com"], TEXT)
        self.wait_until(lambda: self.housekeeper_files("HQ"), "the file held")
        self.wait_until(lambda: self.reports("Postmaster", "will be retried"), "the notice")
        self.send("bob@example.com", ["fred@example.com"], TEXT.replace(b"for the branch", b"second"))
        self.wait_until(lambda: self.p.log().count("SMTP FWD: Renaming") >= 3, "more held tries")
        self.assertEqual(len(self.reports("Postmaster", "will be retried")), 1)
        self.assertNotIn("QELTA forwarded mail to", self.p.log("MAIL.LOG"))
        branch.start()
        self.wait_until(lambda: len(branch.messages()) == 2, "both arrivals", timeout=60)
        self.wait_until(lambda: not self.housekeeper_files("HQ") and not self.housekeeper_files("FQ"),
                        "the queue empty")
        subjects = sorted(b"second" in m["text"] for m in branch.messages())
        self.assertEqual(subjects, [False, True])
        self.assertEqual(self.reports("bob", ""), [])

    def test_refusal_reported_to_sender_and_administrator(self):
        branch = Branch(self).start()
        branch.rules(rcpt={"fred@example.com": "550 5.1.1 no such user here"})
        self.rules("fred 127.0.0.1:%d" % branch.port)
        self.start()
        self.send("bob@example.com", ["fred@example.com"], TEXT)
        self.wait_until(lambda: self.housekeeper_files("AQ"), "the file archived")
        self.wait_until(lambda: self.reports("bob", "550 5.1.1 no such user here"), "the sender's report")
        report = self.reports("bob", "550 5.1.1")[0]
        self.assertIn("Smtp Forwarder received an error message from the onward host", report)
        self.assertIn("Last command sent: \"RCPT TO:<fred@example.com>", report)
        self.assertIn("..two", report.replace("\r\n..two", "\r\n..two"))
        self.assertIn("na\xefve caf", report)          # the message is attached
        self.assertTrue(self.reports("Postmaster", "550 5.1.1"))
        self.assertEqual(branch.messages(), [])
        mail_log = self.p.log("MAIL.LOG")
        self.assertIn("QELTA could not forward mail to <fred@example.com>", mail_log)
        self.assertNotIn("QELTA forwarded mail to", mail_log)

    def test_temporary_refusal_keeps_the_file(self):
        branch = Branch(self).start()
        branch.rules(rcpt_once={"fred@example.com": "451 4.3.0 try later"})
        self.rules("fred 127.0.0.1:%d" % branch.port)
        self.start()
        self.send("bob@example.com", ["fred@example.com"], TEXT)
        self.wait_until(lambda: len(branch.messages()) == 1, "the arrival after the retry", timeout=60)
        self.assertIn("Smtp Forward - Temporary Error", self.p.log())
        self.assertEqual(self.reports("bob", ""), [])

    def test_given_up_after_three_days(self):
        self.rules("fred 127.0.0.1:%d" % free_ports(1)[0])
        proc = self.start()
        self.send("bob@example.com", ["fred@example.com"], TEXT)
        self.wait_until(lambda: self.housekeeper_files("HQ"), "the file held")
        self.p.stop(proc)
        self.start(offset_days=3)
        self.wait_until(lambda: self.housekeeper_files("AQ"), "the file archived")
        self.wait_until(lambda: self.reports("bob", "Failed after 3 days of retrying"), "the sender's report")
        self.assertTrue(self.reports("Postmaster", "Failed after 3 days of retrying"))
        self.assertEqual(self.housekeeper_files("HQ") + self.housekeeper_files("FQ"), [])
        self.assertIn("SMTP Fwd: Removing", self.p.log())

    def test_loop_rule_refused_at_load(self):
        branch = Branch(self).start()
        self.rules("fred 127.0.0.1:%d ann@example.com" % branch.port,
                   "carol",
                   "bob 127.0.0.1:%d" % branch.port)
        self.start()
        log = self.p.log()
        self.assertIn("SMTPFWD.DAT Line 2 refused - fred would forward to ann@example.com", log)
        self.assertIn("SMTPFWD.DAT Format Error - Line 3", log)
        self.send("carol@example.com", ["fred@example.com", "bob@example.com"], TEXT)
        self.wait_until(lambda: len(branch.messages()) == 1, "bob's forwarded copy")
        self.assertEqual(branch.messages()[0]["rcpts"], ["bob@example.com"])
        self.wait_until(lambda: not self.housekeeper_files("FQ") and not self.housekeeper_files("HQ"),
                        "the queue empty")


class ForwardOverTls(ForwardingCase):
    def setUp(self):
        super().setUp()
        self.certs = make_certs(os.path.join(self.box.root, "certs"))

    def test_starttls_checked_unchecked_and_required(self):
        tls = Branch(self, tls=(self.certs.cert, self.certs.key)).start()
        plain = Branch(self).start()
        self.p.set("TLS", "TlsCAFile", self.certs.ca)
        self.rules("fred 127.0.0.1:%d" % tls.port,
                   "bob 127.0.0.1:%d tls=require" % plain.port,
                   "carol 127.0.0.1:%d" % plain.port)
        self.start()
        self.send("ann@example.com", ["fred@example.com", "bob@example.com", "carol@example.com"], TEXT)
        self.wait_until(lambda: tls.messages() and plain.messages(), "the arrivals")
        self.assertEqual([m["tls"] for m in tls.messages()], [True])
        self.assertEqual([m["rcpts"] for m in plain.messages()], [["carol@example.com"]])
        self.wait_until(lambda: self.housekeeper_files("HQ"), "bob's file held")
        self.assertIn("STARTTLS is required by the rule but the host does not offer it", self.p.log())
        self.wait_until(lambda: self.reports("Postmaster", "will be retried"), "the notice")

    def test_unknown_certificate_held_unless_unchecked(self):
        tls = Branch(self, tls=(self.certs.cert, self.certs.key)).start()
        other = Branch(self, tls=(self.certs.cert, self.certs.key)).start()
        self.rules("fred 127.0.0.1:%d" % tls.port,
                   "bob 127.0.0.1:%d tls=noverify" % other.port)
        self.start()
        self.send("ann@example.com", ["fred@example.com", "bob@example.com"], TEXT)
        self.wait_until(lambda: other.messages(), "bob's copy")
        self.assertEqual(other.messages()[0]["tls"], True)
        self.wait_until(lambda: self.housekeeper_files("HQ"), "fred's file held")
        self.assertEqual(tls.messages(), [])
        self.assertIn("TLS failed", self.p.log())


class ForwardToBranchQelta(ForwardingCase):
    """The branch host is a second qelta; anna collects there with curl."""

    def test_branch_server_stores_and_serves_exactly_what_was_forwarded(self):
        branch = self.box.profile("branch")
        branch.set("", "LocalDomains", "branch.example")
        branch.set("", "DefaultDomain", "branch.example")
        branch.set("Secret", "HostNameOverride", "mail.branch.example")
        write_user_file(branch.base_dir, [("Postmaster", "pm", True), ("anna", "secret")])
        branch_proc = branch.start()
        self.addCleanup(branch.stop, branch_proc)
        self.rules("*@branch.example 127.0.0.1:%d" % branch.ports["SmtpClientPort"])
        self.start()
        self.send("bob@example.com", ["anna@branch.example"], TEXT)
        stored = lambda: glob.glob(os.path.join(branch.base_dir, "anna", "I*.TMP"))
        self.wait_until(lambda: stored() and self.housekeeper_files("DQ"), "the copy at the branch")
        sent = queued_text(os.path.join(self.p.base_dir, "HouseKeeper", self.housekeeper_files("DQ")[0]))
        with open(stored()[0], "rb") as f:
            text = f.read()[4:]
        # The branch puts its own Received line on top; the rest is as sent.
        self.assertTrue(text.startswith(b"Received: "), text[:200])
        self.assertEqual(text[text.index(b"\r\n") + 2:], sent)
        curl = ["curl", "-s", "--max-time", "30", "-u", "anna:secret",
                "pop3://127.0.0.1:%d/1" % branch.ports["Pop3ClientPort"]]
        got = subprocess.run(curl, capture_output=True, timeout=60)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, text)


@unittest.skipUnless(dovecot_provider.available(), "needs root and dovecot")
class ForwardCollectedMail(ForwardingCase):
    def test_mail_collected_by_pop3_client_forwarded_byte_for_byte(self):
        isp = DovecotProvider({"office": "office-pw"})
        isp.start()
        self.addCleanup(isp.stop)
        branch = Branch(self).start()
        configure(self.p, isp, [("office", "office-pw")])
        self.p.set("Diagnostics", "KeepFiles", 1)
        self.p.set("Secret", "ForwardRetryDelay", 1)
        self.rules("*@branch.example 127.0.0.1:%d" % branch.port)
        text = message("anna@branch.example", "from the provider", body=".\n..x\nlast\n")
        isp.deliver("office", text)
        self.start()
        run_cycle(self.p)
        self.wait_until(lambda: branch.messages(), "the forwarded copy")
        got = branch.messages()[0]
        self.assertEqual(got["rcpts"], ["anna@branch.example"])
        want = text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        self.assertEqual(got["text"], want)


class KilledWhileForwarding(ForwardingCase):
    def test_sigkill_loses_nothing_and_doubles_at_most_one(self):
        branch = Branch(self).start()
        self.rules("fred 127.0.0.1:%d" % branch.port)
        count = 12
        proc = self.start()
        for i in range(count):
            self.send("bob@example.com", ["fred@example.com"],
                      TEXT.replace(b"for the branch", b"tagged %d" % i))
        self.wait_until(lambda: len(branch.messages()) >= 3, "a few arrivals")
        proc.signal(signal.SIGKILL)
        proc.wait(10)
        self.start()
        tags = lambda: [int(m["text"].split(b"Subject: tagged ")[1].split(b"\r\n")[0]) for m in branch.messages()]
        self.wait_until(lambda: set(tags()) == set(range(count)), "every message", timeout=120)
        self.wait_until(lambda: not self.housekeeper_files("FQ") and not self.housekeeper_files("HQ"),
                        "the queue empty")
        time.sleep(1)
        self.assertLessEqual(len(tags()), count + 1, sorted(tags()))


if __name__ == "__main__":
    unittest.main()
