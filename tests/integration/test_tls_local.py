"""test_tls_local - STLS, STARTTLS and SMTP AUTH of the real qelta's local servers.

One server for the whole class, with a certificate issued by a throw-away CA
(made with openssl when the tests start) and both require-TLS settings on, so
every login and every mail transaction must come over TLS. It is driven with
openssl s_client, curl --ssl-reqd, swaks -tls -a, fetchmail with its ssl
options and mutt, and with Python's ssl module where the exact bytes around
the switch matter (commands smuggled in behind STARTTLS, pipelining). A
second profile names a certificate file that does not exist: it must say so
on the terminal and refuse STARTTLS as RFC 3207 says.

All traces are on; when the class ends, every file of both base directories
is searched for the passwords and their base64 forms.

127.0.0.2 is kept outside the local networks (LocalNetworks "!127.0.0.2/32"),
so a client bound to it plays a laptop outside the office.
"""

import base64
import os
import socket
import ssl
import subprocess
import tempfile
import unittest

from qelta_harness import Sandbox, write_user_file
import tls_certs

PASSWORDS = {"Postmaster": "Pm-Pass-77", "alice": "Sesame-4711", "bob": "Bob-Pass-42",
             "carol": "Carol-0815", "dave": "Dave-Pass-9"}
OUTSIDE = "127.0.0.2"


def b64(text):
    return base64.b64encode(text.encode()).decode()


def plain(user):
    return b64("\0%s\0%s" % (user, PASSWORDS[user]))


class Conversation:
    """A raw client: lines in clear, then over TLS once start_tls is called."""

    def __init__(self, port, ca):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.ca = ca
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("closed after %r" % self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def reply(self):
        """One SMTP reply, continuation lines included, as a list of lines."""
        lines = [self.line()]
        while len(lines[-1]) > 3 and lines[-1][3] == "-":
            lines.append(self.line())
        return lines

    def start_tls(self):
        ctx = ssl.create_default_context(cafile=self.ca)
        self.sock = ctx.wrap_socket(self.sock, server_hostname="localhost")
        # Anything received in clear before the handshake is not ours to read.
        self.buf = b""

    def close(self):
        self.sock.close()


class LocalTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()
        try:
            cls.certs = tls_certs.make_certs(os.path.join(cls.box.root, "certs"))
            cls.p = cls.configure(cls.box.profile())
            cls.p.set("TLS", "TlsCertificateFile", cls.certs.cert)
            cls.p.set("TLS", "TlsKeyFile", cls.certs.key)
            cls.p.set("TLS", "Pop3RequireTLS", 1)
            cls.p.set("TLS", "SmtpRequireTLS", 1)
            cls.server = cls.p.start()
            cls.pop3 = cls.p.ports["Pop3ClientPort"]
            cls.smtp = cls.p.ports["SmtpClientPort"]

            cls.broken = cls.configure(cls.box.profile("BROKEN"))
            cls.broken.set("TLS", "TlsCertificateFile", os.path.join(cls.box.root, "none.crt"))
            cls.broken.set("TLS", "TlsKeyFile", cls.certs.key)
            cls.broken_server = cls.broken.start()
        except Exception:
            cls.box.close()
            raise

    @classmethod
    def configure(cls, p):
        p.set("", "LocalDomains", "example.com")
        p.set("", "DefaultDomain", "example.com")
        p.set("", "LocalNetworks", "!%s/32" % OUTSIDE)
        p.set("Secret", "HostNameOverride", "mail.example.com")
        p.set("Diagnostics", "LogLevel", 3)
        for trace in ("LogSmtpServer", "LogPop3Server", "LogSmtpClient", "LogPop3Client"):
            p.set("Diagnostics", trace, 1)
        write_user_file(p.base_dir, list(PASSWORDS.items()))
        return p

    @classmethod
    def tearDownClass(cls):
        try:
            cls.p.stop(cls.server)
            cls.broken.stop(cls.broken_server)
            secrets = set(PASSWORDS.values())
            secrets |= {b64(pw) for pw in PASSWORDS.values()}
            secrets |= {plain(user) for user in PASSWORDS}
            found = []
            for base in (cls.p.base_dir, cls.broken.base_dir):
                for root, _, files in os.walk(base):
                    for name in files:
                        with open(os.path.join(root, name), "rb") as f:
                            data = f.read()
                        found += ["%s in %s" % (s, name) for s in secrets if s.encode() in data]
            if found:
                raise AssertionError("passwords written to disk: %s" % ", ".join(sorted(found)))
        finally:
            cls.box.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.box.root)

    # --- helpers

    def mailbox(self, user):
        """The texts of the user's waiting messages, in arrival order."""
        d = os.path.join(self.p.base_dir, user)
        if not os.path.isdir(d):
            return []
        names = sorted((n for n in os.listdir(d) if n.upper().startswith("I") and n.upper().endswith(".TMP")),
                       key=lambda n: (os.path.getmtime(os.path.join(d, n)), n))
        out = []
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                out.append(f.read()[4:].decode("latin-1"))
        return out

    def queued(self):
        d = os.path.join(self.p.base_dir, "OutQueue")
        out = []
        for n in sorted(os.listdir(d)):
            if n.upper().startswith("Q"):
                with open(os.path.join(d, n), "rb") as f:
                    out.append(f.read().decode("latin-1"))
        return out

    def run_tool(self, args, stdin=b"", timeout=60, env=None):
        return subprocess.run(args, input=stdin, capture_output=True, timeout=timeout,
                              env=dict(os.environ, LC_ALL="C", **(env or {})))

    def swaks(self, *extra, to="bob@example.com", interface=None, port=None):
        args = ["swaks", "--server", "127.0.0.1", "--port", str(port or self.smtp), "--timeout", "20",
                "--helo", "pc1.example.com", "--from", "alice@example.com", "--to", to]
        if interface:
            args += ["--local-interface", interface]
        return self.run_tool(args + list(extra))

    def tls_swaks(self, *extra, **kw):
        return self.swaks("-tls", "--tls-verify", "--tls-ca-path", self.certs.ca, *extra, **kw)

    def smtp_over_tls(self, port=None, user=None):
        """A raw SMTP conversation switched to TLS (and logged on as user)."""
        c = Conversation(port or self.smtp, self.certs.ca)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("220 "))
        c.send(b"EHLO pc1\r\n")
        c.reply()
        c.send(b"STARTTLS\r\n")
        self.assertEqual(c.reply(), ["220 Ready to start TLS"])
        c.start_tls()
        if user:
            c.send(("AUTH PLAIN %s\r\n" % plain(user)).encode())
            self.assertEqual(c.reply(), ["235 2.7.0 Authentication successful"])
        return c

    def assert_ran(self, r):
        self.assertEqual(r.returncode, 0, "%s\n%s\n%s" % (
            r.stdout.decode(errors="replace")[-3000:], r.stderr.decode(errors="replace")[-3000:],
            self.p.log()[-3000:]))

    # --- real clients

    def test_openssl_s_client_starttls_pop3_and_smtp(self):
        verify = ["-CAfile", self.certs.ca, "-verify_return_error", "-verify_hostname", "localhost"]
        r = self.run_tool(["openssl", "s_client", "-quiet", "-starttls", "pop3",
                           "-connect", "127.0.0.1:%d" % self.pop3] + verify,
                          stdin=("USER carol\r\nPASS %s\r\nSTAT\r\nQUIT\r\n" % PASSWORDS["carol"]).encode())
        self.assert_ran(r)
        self.assertEqual(r.stdout.decode().split("\r\n")[:4],
                         ["+OK User Accepted, PASSword required", "+OK carol has 0 message(s) (0 octets)",
                          "+OK 0 0", "+OK QELTA Server Closing Connection"])
        r = self.run_tool(["openssl", "s_client", "-quiet", "-starttls", "smtp",
                           "-connect", "127.0.0.1:%d" % self.smtp] + verify,
                          stdin=("EHLO pc1\r\nAUTH PLAIN %s\r\nQUIT\r\n" % plain("carol")).encode())
        self.assert_ran(r)
        out = r.stdout.decode()
        self.assertIn("250 AUTH PLAIN LOGIN\r\n", out)
        self.assertIn("235 2.7.0 Authentication successful\r\n", out)
        self.assertNotIn("STARTTLS", out)  # not offered a second time

    def test_curl_with_ssl_reqd_sends_and_collects(self):
        msg = os.path.join(self.work, "m.eml")
        with open(msg, "wb") as f:
            f.write(b"From: alice@example.com\r\nTo: dave@example.com\r\nSubject: curl over TLS\r\n\r\nhello\r\n")
        tls = ["curl", "-sS", "--max-time", "30", "--ssl-reqd", "--cacert", self.certs.ca]
        r = self.run_tool(tls + ["smtp://127.0.0.1:%d" % self.smtp, "-u", "alice:" + PASSWORDS["alice"],
                                 "--mail-from", "alice@example.com", "--mail-rcpt", "dave@example.com",
                                 "--upload-file", msg])
        self.assert_ran(r)
        r = self.run_tool(tls + ["pop3://127.0.0.1:%d/1" % self.pop3, "-u", "dave:" + PASSWORDS["dave"]])
        self.assert_ran(r)
        self.assertIn(b"Subject: curl over TLS", r.stdout)
        # Without --ssl-reqd's switch, curl's plain login is refused by the server.
        r = self.run_tool(["curl", "-sS", "--max-time", "30", "pop3://127.0.0.1:%d/" % self.pop3,
                           "-u", "dave:" + PASSWORDS["dave"]])
        self.assertNotEqual(r.returncode, 0)

    def test_swaks_logs_on_and_may_relay_from_outside(self):
        r = self.tls_swaks("-a", "LOGIN", "-au", "alice", "-ap", PASSWORDS["alice"],
                           to="friend@remote.example", interface=OUTSIDE)
        self.assert_ran(r)
        self.assertTrue(any("friend@remote.example" in q and "Subject: test" in q for q in self.queued()))
        # The same caller without a logon may not relay.
        r = self.tls_swaks(to="friend2@remote.example", interface=OUTSIDE)
        self.assertIn(b"550 Relaying not allowed!", r.stdout)
        # A wrong password is refused (after the user's failed-logon delay).
        r = self.tls_swaks("-a", "PLAIN", "-au", "bob", "-ap", "not-" + PASSWORDS["bob"])
        self.assertIn(b"535 5.7.8 Authentication credentials invalid", r.stdout)
        log = self.p.log()
        self.assertIn("AUTH LOGIN - user alice logged on", log)
        self.assertIn("AUTH PLAIN - logon failed for user bob", log)

    def test_fetchmail_collects_over_stls(self):
        self.assert_ran(self.tls_swaks("-a", "LOGIN", "-au", "alice", "-ap", PASSWORDS["alice"],
                                       "--header", "Subject: for fetchmail", to="carol@example.com"))
        d = os.path.join(self.work, "fetchmail")
        os.makedirs(os.path.join(d, "out"))
        save = os.path.join(d, "save.py")
        with open(save, "w") as f:
            f.write("import sys\nopen(sys.argv[1], 'ab').write(sys.stdin.buffer.read())\n")
        rc = os.path.join(d, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('set no syslog\n'
                    'poll localhost service %d protocol POP3 auth password\n'
                    '  user "carol" there with password "%s" is "carol" here\n'
                    '  mda "/usr/bin/python3 %s %s"\n'
                    "  fetchall no rewrite sslproto 'TLS1.2+' sslcertck sslcertfile '%s'\n"
                    % (self.pop3, PASSWORDS["carol"], save, os.path.join(d, "got"), self.certs.ca))
        os.chmod(rc, 0o600)
        r = self.run_tool(["fetchmail", "-f", rc, "--nodetach", "-v", "--idfile", os.path.join(d, "ids"),
                           "--pidfile", os.path.join(d, "pid")], env={"HOME": d})
        self.assert_ran(r)
        self.assertIn(b"STLS", r.stdout + r.stderr)
        with open(os.path.join(d, "got"), "rb") as f:
            self.assertIn(b"Subject: for fetchmail", f.read())
        self.assertEqual(self.mailbox("carol"), [])

    def test_mutt_sends_with_smtp_pass_over_starttls(self):
        home = os.path.join(self.work, "mutt")
        os.makedirs(home)
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write('set smtp_url="smtp://alice@127.0.0.1:%d/"\n'
                    'set smtp_pass="%s"\n'
                    'set ssl_starttls=yes\nset ssl_force_tls=yes\n'
                    'set ssl_ca_certificates_file="%s"\n'
                    'set from="alice@example.com"\nset use_from=yes\n'
                    'set record=""\nset folder="%s"\nset spoolfile="%s"\n'
                    'set certificate_file="%s"\n'
                    % (self.smtp, PASSWORDS["alice"], self.certs.ca, home, os.path.join(home, "inbox"),
                       os.path.join(home, "certs")))
        os.chmod(rc, 0o600)
        r = self.run_tool(["mutt", "-n", "-F", rc, "-s", "Mutt over TLS", "bob@example.com"],
                          stdin=b"sent by mutt\n", env={"HOME": home})
        self.assert_ran(r)
        self.assertTrue(any("Subject: Mutt over TLS" in m for m in self.mailbox("bob")))

    # --- the switch itself

    def test_commands_sent_with_starttls_are_discarded(self):
        c = Conversation(self.smtp, self.certs.ca)
        self.addCleanup(c.close)
        c.line()
        c.send(b"EHLO pc1\r\n")
        c.reply()
        # In one packet: the switch and a command that would open a transaction.
        c.send(b"STARTTLS\r\nMAIL FROM:<alice@example.com>\r\n")
        self.assertEqual(c.reply(), ["220 Ready to start TLS"])
        c.start_tls()
        c.send(b"RCPT TO:<bob@example.com>\r\n")
        self.assertEqual(c.reply(), ["503 Need MAIL before RCPT"])

        p = Conversation(self.pop3, self.certs.ca)
        self.addCleanup(p.close)
        p.line()
        p.send(b"STLS\r\nUSER alice\r\n")
        self.assertEqual(p.line(), "+OK Begin TLS negotiation")
        p.start_tls()
        p.send(("PASS %s\r\n" % PASSWORDS["alice"]).encode())
        self.assertEqual(p.line(), "-ERR Unrecognised command")

    def test_pipelined_commands_are_answered_in_order(self):
        c = self.smtp_over_tls(user="alice")
        c.send(b"MAIL FROM:<alice@example.com>\r\nRCPT TO:<bob@example.com>\r\n"
               b"RCPT TO:<nobody@remote.example>\r\nRCPT TO:<>\r\nDATA\r\n")
        self.assertEqual([c.reply()[0][:3] for _ in range(5)], ["250", "250", "250", "501", "354"])
        c.send(b"Subject: pipelined\r\n\r\n.leading dot\r\n.\r\nQUIT\r\n")
        self.assertEqual(c.reply(), ["250 OK"])
        self.assertEqual(c.reply()[0][:3], "221")
        self.assertTrue(any("Subject: pipelined" in m and "\r\nleading dot" in m for m in self.mailbox("bob")))
        self.assertTrue(any("nobody@remote.example" in q for q in self.queued()))

    def test_clear_text_logins_and_mail_are_refused(self):
        c = Conversation(self.pop3, self.certs.ca)
        self.addCleanup(c.close)
        c.line()
        c.send(b"CAPA\r\n")
        capa = [c.line() for _ in range(6)]
        self.assertIn("STLS", capa)
        self.assertNotIn("USER", capa)
        c.send(b"USER alice\r\n")
        self.assertEqual(c.line(), "-ERR TLS required before login - use STLS")

        s = Conversation(self.smtp, self.certs.ca)
        self.addCleanup(s.close)
        s.line()
        s.send(b"EHLO pc1\r\n")
        ehlo = s.reply()
        self.assertIn("250 STARTTLS", ehlo)
        self.assertFalse(any("AUTH" in line for line in ehlo))
        for command in (b"AUTH PLAIN " + plain("alice").encode(), b"MAIL FROM:<alice@example.com>"):
            s.send(command + b"\r\n")
            self.assertEqual(s.reply(), ["530 5.7.0 Must issue a STARTTLS command first"])

    def test_without_a_usable_certificate_tls_is_refused_and_said_at_start(self):
        _, err = self.broken_server.output()
        self.assertIn("qelta: TLS not available for the local servers", err)
        self.assertIn("none.crt", err)
        s = Conversation(self.broken.ports["SmtpClientPort"], self.certs.ca)
        self.addCleanup(s.close)
        s.line()
        s.send(b"EHLO pc1\r\n")
        self.assertEqual(s.reply()[1:], ["250-PIPELINING", "250 8BITMIME"])
        s.send(b"STARTTLS\r\n")
        self.assertEqual(s.reply(), ["454 TLS not available due to temporary reason"])
        # The session goes on in clear, as before.
        s.send(b"HELO pc1\r\n")
        self.assertEqual(s.reply()[0][:4], "250 ")
        p = Conversation(self.broken.ports["Pop3ClientPort"], self.certs.ca)
        self.addCleanup(p.close)
        p.line()
        p.send(b"STLS\r\n")
        self.assertEqual(p.line(), "-ERR TLS not available")


if __name__ == "__main__":
    unittest.main()
