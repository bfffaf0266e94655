"""test_smtp_client - the real qelta sends its outgoing queue to real provider
SMTP servers: Postfix's smtp-sink (keeps every message as a file) and a small
aiosmtpd server (provider_smtpd.py) that refuses what a test tells it to.

Each test writes queue files ("Q*.TMP": a 100-byte sender field, "*RCPT TO:"
lines, "!DATA", the text) or sends mail through qelta's own SMTP server with
swaks, then runs a mail cycle over a LAN connection with the control command
/CONN1 (or, with RecheckOutgoingMail, at once) and waits for the SMTP client
to end. Users: Postmaster, alice (reply
address alice@isp.example) and bob; local domain example.com.
"""

import glob
import json
import os
import pwd
import socket
import subprocess
import tempfile
import time
import unittest

from qelta_harness import Sandbox, free_ports, write_user_file

HERE = os.path.dirname(os.path.abspath(__file__))
USERS = [("Postmaster", "pm", True), ("alice", "a1", False, 0, 0, "alice@isp.example"),
         ("bob", "b1")]
ENDED = "Ended Smtp Client Thread"


def wait_port(port, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def queue_text(sender, rcpts, text):
    field = sender.encode("latin-1")[:99].ljust(100, b"\0")
    env = b"".join(b"*RCPT TO:<%s>\r\n" % r.encode() for r in rcpts)
    return field + env + b"!DATA\r\n" + text


class Providers:
    """smtp-sink and provider_smtpd on free ports; both stopped at cleanup."""

    def __init__(self, test, root):
        self.sink_dir = tempfile.mkdtemp(dir=root)
        self.smtpd_dir = tempfile.mkdtemp(dir=root)
        self.sink_port, self.smtpd_port = free_ports(2)
        user = pwd.getpwuid(os.getuid()).pw_name
        sink = subprocess.Popen(["smtp-sink", "-u", user, "-d", self.sink_dir + "/%M.",
                                 "127.0.0.1:%d" % self.sink_port, "50"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self._stop, sink)
        smtpd = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "provider_smtpd.py"),
                                  str(self.smtpd_port), self.smtpd_dir],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        test.addCleanup(self._stop, smtpd)
        if smtpd.stdout.readline().strip() != b"Ready":
            raise RuntimeError("provider_smtpd did not start")
        wait_port(self.sink_port)

    @staticmethod
    def _stop(proc):
        for pipe in (proc.stdin, proc.stdout):
            if pipe:
                pipe.close()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)

    def rules(self, **rules):
        path = os.path.join(self.smtpd_dir, "rules.json")
        with open(path + ".tmp", "w") as f:
            json.dump(rules, f)
        os.rename(path + ".tmp", path)

    def sink_messages(self):
        """(envelope headers, text) of every message smtp-sink kept; text with LF ends."""
        out = []
        for path in sorted(glob.glob(os.path.join(self.sink_dir, "*"))):
            with open(path, "rb") as f:
                data = f.read()
            lines = data.split(b"\n")
            head = {}
            i = 0
            while lines[i].startswith(b"X-"):
                name, _, value = lines[i].partition(b": ")
                head.setdefault(name.decode(), []).append(value.decode("latin-1"))
                i += 1
            i += 1                       # the sink's own Received line
            while lines[i].startswith(b"\t"):
                i += 1
            out.append((head, b"\n".join(lines[i:])))
        return out

    def smtpd_messages(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.smtpd_dir, "mail-*.json")),
                           key=lambda p: int(p.rsplit("-", 1)[1].split(".")[0])):
            with open(path) as f:
                env = json.load(f)
            with open(path[:-5] + ".eml", "rb") as f:
                env["text"] = f.read()
            out.append(env)
        return out


class SmtpClientTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.providers = Providers(self, self.box.root)
        self.p = self.box.profile()
        self.p.set("", "LocalDomains", "example.com")
        self.p.set("", "DefaultDomain", "example.com")
        self.p.set("Secret", "HostNameOverride", "mail.example.com")
        self.p.set("Diagnostics", "LogLevel", 3)
        self.p.set("Ras", "Use", 0)
        write_user_file(self.p.base_dir, USERS)
        self.outqueue = os.path.join(self.p.base_dir, "OutQueue")
        os.makedirs(self.outqueue, exist_ok=True)
        self.names = 0

    def start(self, port, filters=""):
        self.p.set("Ras", "SMTPServers", "127.0.0.1:%d" % port)
        self.p.set("Ras", "DomainFilters", filters)
        self.server = self.p.start()

    def queue(self, sender, rcpts, text):
        """A queue file put in place whole, as the SMTP server would."""
        self.names += 1
        path = os.path.join(self.outqueue, "Q%04X.TMP" % (0xA000 + self.names))
        with open(path + ".part", "wb") as f:
            f.write(queue_text(sender, rcpts, text))
        os.rename(path + ".part", path)
        return path

    def cycle(self, timeout=60.0):
        """One mail cycle on the LAN connection; returns once the SMTP client ended."""
        before = self.p.log().count(ENDED)
        self.p.command("/CONN1")
        deadline = time.time() + timeout
        while self.p.log().count(ENDED) == before:
            if time.time() > deadline:
                self.fail("the SMTP client did not end:\n" + self.p.log()[-3000:])
            time.sleep(0.1)

    def mailbox(self, user):
        out = []
        for path in sorted(glob.glob(os.path.join(self.p.base_dir, user, "I*.TMP"))):
            with open(path, "rb") as f:
                out.append(f.read())
        return out

    def reports(self, user, part=b""):
        return [m for m in self.mailbox(user) if b"Send Mail Failure" in m and part in m]

    def queued(self):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.outqueue, "Q*.TMP")))

    # --- the tests

    def test_sink_receives_exactly_what_was_queued(self):
        long_line = b"x" * 998
        first = (b"From: bob@example.com\r\nSubject: dots and bytes\r\n"
                 b"X-Folded: one\r\n\ttwo\r\n\r\n"
                 b".\r\n..two\r\n.leading\r\nna\xefve caf\xc3\xa9 \xff\r\n" + long_line + b"\r\nend\r\n")
        big_line = b"0123456789" * 7 + b"abcdef"
        big = (b"From: bob@example.com\r\nSubject: big\r\n\r\n" +
               (big_line + b"\r\n") * (20 * 1024 * 1024 // (len(big_line) + 2)))
        self.queue("bob@example.com", ["a@remote.example", "b@remote.example"], first)
        self.queue("bob@example.com", ["c@remote.example"], big)
        self.start(self.providers.sink_port)
        self.cycle(timeout=240)

        got = {tuple(h["X-Rcpt-Args"]): (h, text) for h, text in self.providers.sink_messages()}
        self.assertEqual(set(got), {("<a@remote.example>", "<b@remote.example>"),
                                    ("<c@remote.example>",)})
        head, text = got[("<a@remote.example>", "<b@remote.example>")]
        self.assertEqual(head["X-Helo-Args"], ["mail.example.com"])
        self.assertEqual(head["X-Mail-Args"], ["<bob@example.com>"])
        self.assertEqual(text.rstrip(b"\n"), first.replace(b"\r\n", b"\n").rstrip(b"\n"))
        _, text = got[("<c@remote.example>",)]
        self.assertEqual(text.rstrip(b"\n"), big.replace(b"\r\n", b"\n").rstrip(b"\n"))
        self.assertEqual(self.queued(), [])
        mail_log = self.p.log("MAIL.LOG")
        for address in ("a@remote.example", "b@remote.example", "c@remote.example"):
            self.assertIn("QELTA sent mail to <%s>" % address, mail_log)

    def test_refused_recipients_reported_once_deferred_sent_next_cycle(self):
        pv = self.providers
        pv.rules(greeting=["220-provider.example first", "220-provider.example second"],
                 rcpt={"b@remote.example": "550 5.1.1 no such user"},
                 rcpt_once={"c@remote.example": "450 4.2.1 mailbox busy"})
        path = self.queue("alice@example.com",
                          ["a@remote.example", "b@remote.example", "c@remote.example"],
                          b"Subject: three\r\n\r\nbody\r\n")
        self.start(pv.smtpd_port)
        self.cycle()

        mails = self.mails()
        self.assertEqual([m["rcpts"] for m in mails], [["a@remote.example"]])
        self.assertEqual(mails[0]["helo"], "mail.example.com")
        self.assertEqual(mails[0]["from"], "alice@isp.example")
        self.assertIn(os.path.basename(path), self.queued())
        with open(path, "rb") as f:
            envelope = f.read().split(b"!DATA")[0]
        self.assertIn(b"*RCPT TO:<c@remote.example>\r\n", envelope)
        self.assertNotIn(b"a@remote.example", envelope)
        self.assertNotIn(b"b@remote.example", envelope)

        self.cycle()
        mails = self.mails()
        self.assertEqual([m["rcpts"] for m in mails], [["a@remote.example"], ["c@remote.example"]])
        self.assertEqual(self.queued(), [])
        mail_log = self.p.log("MAIL.LOG")
        self.assertNotIn("<b@remote.example>", mail_log)
        self.assertEqual(mail_log.count("QELTA sent mail to <c@remote.example>"), 1)
        # alice is known outside by her reply address: her one report went
        # there, through the provider.
        reports = [m for m in pv.smtpd_messages() if b"Send Mail Failure" in m["text"]]
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["rcpts"], ["alice@isp.example"])
        self.assertIn(b"Unable to send to Recipient \"b@remote.example\"", reports[0]["text"])
        self.assertIn(b"550 5.1.1 no such user", reports[0]["text"])
        self.assertNotIn(b"c@remote.example\"", reports[0]["text"])

    def mails(self):
        """What the aiosmtpd provider accepted, reports left out."""
        return [m for m in self.providers.smtpd_messages() if b"Send Mail Failure" not in m["text"]]

    def test_whole_transaction_refusals_and_lost_connections(self):
        pv = self.providers
        self.start(pv.smtpd_port)
        cases = [
            # rules, file left whole in the queue, reported to bob
            ({"mail": "550 5.7.1 sender refused"}, False, True),
            ({"mail": "451 4.3.0 try later"}, True, False),
            ({"data": "554 5.6.0 content refused"}, False, True),
            ({"data": "452 4.3.1 no room now"}, True, False),
            ({"drop": "RCPT"}, True, False),
            ({"drop": "DOT"}, True, False),
        ]
        for rules, kept, reported in cases:
            with self.subTest(rules=rules):
                pv.rules(**rules)
                before = len(self.reports("bob"))
                path = self.queue("bob@example.com", ["a@remote.example"],
                                  b"Subject: case\r\n\r\nbody\r\n")
                with open(path, "rb") as f:
                    original = f.read()
                self.cycle()
                if kept:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), original)
                    os.unlink(path)
                else:
                    self.assertFalse(os.path.exists(path))
                self.assertEqual(len(self.reports("bob")) - before, 1 if reported else 0)
                self.assertEqual(pv.smtpd_messages(), [])
        self.assertIn("may be sent twice", self.p.log())
        self.assertNotIn("QELTA sent mail to", self.p.log("MAIL.LOG"))

    def test_domain_filters_keep_refused_domain_queued(self):
        pv = self.providers
        refused = self.queue("bob@example.com", ["r@refused.example"], b"Subject: r\r\n\r\nr\r\n")
        both = self.queue("bob@example.com", ["r@refused.example", "o@other.example"],
                          b"Subject: both\r\n\r\nb\r\n")
        self.queue("bob@example.com", ["o@other.example"], b"Subject: o\r\n\r\no\r\n")
        with open(refused, "rb") as f:
            refused_before = f.read()
        self.start(pv.smtpd_port, filters="!refused.example;*")
        self.cycle()

        got = pv.smtpd_messages()
        self.assertEqual(sorted(m["rcpts"][0] for m in got), ["o@other.example", "o@other.example"])
        self.assertTrue(all(len(m["rcpts"]) == 1 for m in got))
        with open(refused, "rb") as f:
            self.assertEqual(f.read(), refused_before)
        with open(both, "rb") as f:
            envelope = f.read().split(b"!DATA")[0]
        self.assertIn(b"r@refused.example", envelope)
        self.assertNotIn(b"o@other.example", envelope)
        self.assertEqual(len(self.queued()), 2)

    def test_several_connections_send_each_message_once(self):
        self.p.set("Ras", "SmtpConnections", 4)
        texts = []
        for n in range(24):
            text = (b"From: bob@example.com\r\nSubject: side by side %d\r\n\r\nbody %d\r\n" % (n, n))
            texts.append(text)
            self.queue("bob@example.com", ["to%d@remote.example" % n], text)
        self.start(self.providers.sink_port)
        self.cycle()
        got = self.providers.sink_messages()
        rcpts = sorted(h["X-Rcpt-Args"][0] for h, _ in got)
        self.assertEqual(rcpts, sorted("<to%d@remote.example>" % n for n in range(24)))
        self.assertEqual(self.queued(), [])
        self.assertEqual(os.listdir(self.outqueue), ["QELTAinst.dat"] if os.path.exists(
            os.path.join(self.outqueue, "QELTAinst.dat")) else [], "nothing sent is left behind")
        # More than one connection was used, each after the first was up.
        self.assertGreater(self.p.log().count("SMTP Client Connected Successfully"), 1)

    def swaks(self, *extra):
        return subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.p.ports["SmtpClientPort"]),
             "--timeout", "20", "--helo", "pc1.example.com", "--from", "alice@example.com",
             "--to", "friend@remote.example"] + list(extra),
            capture_output=True, text=True, timeout=60)

    def test_sent_at_once_over_a_lan_link_with_recheck(self):
        self.p.set("", "RecheckOutgoingMail", 1)
        self.start(self.providers.sink_port)
        swaks = self.swaks("--body", "straight out")
        self.assertEqual(swaks.returncode, 0, swaks.stdout + swaks.stderr)
        deadline = time.time() + 30
        while ENDED not in self.p.log() and time.time() < deadline:
            time.sleep(0.1)
        got = self.providers.sink_messages()
        self.assertEqual(len(got), 1, self.p.log()[-2000:])
        self.assertIn(b"straight out", got[0][1])
        self.assertEqual(self.queued(), [])

    def test_end_to_end_through_qelta_smtp_server(self):
        self.start(self.providers.sink_port)
        swaks = self.swaks("--header", "Subject: out into the world",
                           "--header", "From: Alice <alice@example.com>", "--body", "hello out there")
        self.assertEqual(swaks.returncode, 0, swaks.stdout + swaks.stderr)
        self.assertEqual(len(self.queued()), 1)
        self.cycle()

        got = self.providers.sink_messages()
        self.assertEqual(len(got), 1)
        head, text = got[0]
        self.assertEqual(head["X-Mail-Args"], ["<alice@isp.example>"])
        self.assertEqual(head["X-Rcpt-Args"], ["<friend@remote.example>"])
        header = text.split(b"\n\n")[0]
        self.assertRegex(header, rb"(?m)^Received: .*mail\.example\.com")
        self.assertRegex(header, rb"(?mi)^Message-Id: <[^>]+>")
        self.assertRegex(header, rb"(?m)^From: alice@isp\.example$")
        self.assertIn(b"hello out there", text)
        self.assertEqual(self.queued(), [])
        self.assertIn("QELTA sent mail to <friend@remote.example> (out into the world)",
                      self.p.log("MAIL.LOG"))


if __name__ == "__main__":
    unittest.main()
