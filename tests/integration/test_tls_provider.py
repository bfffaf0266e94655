"""test_tls_provider - the real qelta talking to its provider over TLS.

Sending: the real qelta sends its queue to a provider over TLS with AUTH.

The provider is aiosmtpd (smtp_provider.py, run with Debian's /usr/bin/python3)
with a certificate from a throw-away CA made at test time, offering STARTTLS
with AUTH only after it, TLS from the first byte, or no TLS at all. For each
case a fresh qelta profile queues one message from a LAN user, is told to
connect ("/PRIMARY") and its SMTP client runs against the provider; the
provider's event file tells what reached it. A case that must fail must fail
before the provider has seen a logon or a MAIL, leave the message queued,
say why in QELTA.LOG with OpenSSL's reason, and raise the connection alert.
No file of the base directory may hold the provider password in any form.

Collecting: a private Dovecot (dovecot_provider.py) with the same kind of
certificate offers STLS on its POP3 port and TLS from the first byte on a
second one, or no TLS at all; the real qelta's POP3 client collects from it
("/CONN1") or, when TLS cannot be had as configured, stops before USER.
"""

import base64
import os
import subprocess
import unittest

from qelta_harness import Sandbox, free_ports, registry_password, write_user_file
import dovecot_provider
import pop3_client_support as pop3c
import tls_certs

PROVIDER_USER = "office"
PROVIDER_PASSWORD = "Prov-Pw-1"
CONNECTION_PASSWORD_KEY = 5
HERE = os.path.dirname(os.path.abspath(__file__))

# name, provider mode, provider certificate, SmtpSecurity, trust the test CA,
# SmtpTlsNoVerify, password given, sent?, text expected in QELTA.LOG
CASES = [
    ("starttls", "starttls", "good", 1, True, 0, PROVIDER_PASSWORD, True, "Logged on as office"),
    ("implicit", "implicit", "good", 2, True, 0, PROVIDER_PASSWORD, True, "Logged on as office"),
    ("wrong host name", "starttls", "wrong", 1, True, 0, PROVIDER_PASSWORD, False, "hostname mismatch"),
    ("unknown issuer", "implicit", "good", 2, False, 0, PROVIDER_PASSWORD, False,
     "unable to get local issuer certificate"),
    ("starttls not offered", "plain", "good", 1, True, 0, PROVIDER_PASSWORD, False,
     "server does not offer it"),
    ("auth without tls", "plain", "good", 0, True, 0, PROVIDER_PASSWORD, False,
     "connection has no TLS"),
    ("auth refused", "starttls", "good", 1, True, 0, "not-the-password", False,
     "Smtp Client - Received Error - 535"),
    ("verification off", "starttls", "wrong", 1, False, 1, PROVIDER_PASSWORD, True,
     "not verified - verification is off"),
]


class ProviderTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()
        try:
            cls.certs = tls_certs.make_certs(os.path.join(cls.box.root, "certs"))
        except Exception:
            cls.box.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.box.close()

    def start_provider(self, mode, certificate):
        port = free_ports(1)[0]
        events = os.path.join(self.box.root, "events-%d" % port)
        cert, key = ((self.certs.cert, self.certs.key) if certificate == "good"
                     else (self.certs.wrong_cert, self.certs.wrong_key))
        # Its complaints about refused handshakes go to a file, not the test's output.
        err = open(events + ".err", "w")
        self.addCleanup(err.close)
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "smtp_provider.py"), str(port),
                                 events, mode, cert, key, PROVIDER_USER, PROVIDER_PASSWORD],
                                stdout=subprocess.PIPE, stderr=err, text=True)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(10)))
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        return port, events

    def events(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]

    def assert_no_password_on_disk(self, base):
        secrets = [PROVIDER_PASSWORD, base64.b64encode(PROVIDER_PASSWORD.encode()).decode(),
                   base64.b64encode(("\0%s\0%s" % (PROVIDER_USER, PROVIDER_PASSWORD)).encode()).decode()]
        for root, _, files in os.walk(base):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                for s in secrets:
                    self.assertNotIn(s.encode(), data, "%s written to %s" % (s, name))

    def test_sending_to_the_provider_over_tls(self):
        for name, mode, certificate, security, trust, no_verify, password, sent, logged in CASES:
            with self.subTest(name):
                port, events = self.start_provider(mode, certificate)
                p = self.box.profile("P%d" % port)
                p.set("", "LocalDomains", "example.com")
                p.set("Diagnostics", "LogLevel", 3)
                p.set("Diagnostics", "LogSmtpClient", 1)
                if trust:
                    p.set("TLS", "TlsCAFile", self.certs.ca)
                p.set("Ras", "SMTPServers", "localhost:%d" % port)
                p.set("Ras", "SmtpSecurity", security)
                p.set("Ras", "SmtpTlsNoVerify", no_verify)
                p.set("Ras", "SmtpAuthUser", PROVIDER_USER)
                p.set("Ras", "SmtpAuthPassword", registry_password(password, CONNECTION_PASSWORD_KEY))
                write_user_file(p.base_dir, [("Postmaster", "pm"), ("alice", "a1")])
                server = p.start()
                r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(p.ports["SmtpClientPort"]),
                                    "--from", "alice@example.com", "--to", "x@remote.example",
                                    "--timeout", "20"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout[-2000:])
                p.command("/PRIMARY")
                self.assertTrue(p.wait_for_log("Ended Smtp Client Thread", timeout=30),
                                "%s\n%s\n%s" % (p.log()[-3000:], server.output()[1][-9000:], p.log("SMTPCLT.LOG")))
                p.stop(server)

                got = self.events(events)
                log = p.log()
                self.assertIn(logged, log, log[-3000:])
                queued = [n for n in os.listdir(os.path.join(p.base_dir, "OutQueue"))
                          if n.upper().startswith("Q") and n.upper().endswith(".TMP")]
                if sent:
                    self.assertIn("TLS started with 127.0.0.1", log)
                    self.assertTrue(any(e.startswith("DATA ") for e in got), got)
                    self.assertEqual(queued, [])
                else:
                    self.assertFalse(any(e.startswith(("MAIL", "DATA")) for e in got), got)
                    if name != "auth refused":
                        self.assertFalse(any(e.startswith("AUTH") for e in got), got)
                    self.assertEqual(len(queued), 1, "the message waits for the next connection")
                    if name != "auth refused":
                        # The connection alert, to the administrator.
                        self.assertIn("Couldn't connect to any designated servers",
                                      "\n".join(self.mailbox_texts(p, "Postmaster")))
                self.assert_no_password_on_disk(p.base_dir)

    def mailbox_texts(self, p, user):
        d = os.path.join(p.base_dir, user)
        out = []
        if os.path.isdir(d):
            for n in os.listdir(d):
                if n.upper().startswith("I") and n.upper().endswith(".TMP"):
                    with open(os.path.join(d, n), "rb") as f:
                        out.append(f.read().decode("latin-1"))
        return out


# name, Dovecot's certificate (None: no TLS), host name used, Pop3Security,
# the TLS port?, trust the test CA, collected?, text expected in QELTA.LOG
POP3_CASES = [
    ("stls", "good", "localhost", 1, False, True, True, "POP3 Client Finished Successfully!"),
    ("implicit", "good", "127.0.0.1", 2, True, True, True, "POP3 Client Finished Successfully!"),
    ("wrong host name", "wrong", "localhost", 1, False, True, False, "hostname mismatch"),
    ("unknown issuer", "good", "localhost", 2, True, False, False, "unable to get local issuer certificate"),
    ("stls not offered", None, "localhost", 1, False, True, False, "does not offer it - USER not sent"),
]


@unittest.skipUnless(dovecot_provider.available(), "needs root and dovecot")
class ProviderPop3TlsTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.certs = tls_certs.make_certs(os.path.join(self.box.root, "certs"))

    def test_collecting_from_the_provider_over_tls(self):
        for name, certificate, host, security, tls_port, trust, collected, logged in POP3_CASES:
            with self.subTest(name):
                tls = None
                if certificate == "good":
                    tls = (self.certs.cert, self.certs.key)
                elif certificate == "wrong":
                    tls = (self.certs.wrong_cert, self.certs.wrong_key)
                with dovecot_provider.DovecotProvider({"office": PROVIDER_PASSWORD}, tls=tls) as isp:
                    isp.deliver("office", pop3c.message("ann@example.org", "over tls"))
                    p = self.box.profile("D%d" % isp.port)
                    pop3c.configure(p, isp, [("office", PROVIDER_PASSWORD)], Pop3Server=host,
                                    Pop3Security=security, Pop3Port=isp.tls_port if tls_port else isp.port)
                    p.set("Diagnostics", "LogLevel", 3)
                    p.set("Diagnostics", "LogPop3Client", 1)
                    if trust:
                        p.set("TLS", "TlsCAFile", self.certs.ca)
                    server = p.start()
                    pop3c.run_cycle(p)
                    p.stop(server)
                    log = p.log()
                    self.assertIn(logged, log, log[-3000:])
                    if collected:
                        self.assertIn("TLS started with 127.0.0.1", log)
                        self.assertEqual(pop3c.subjects(p, "ann"), ["over tls"])
                        self.assertEqual(isp.count("office"), 0)
                    else:
                        self.assertEqual(pop3c.mailbox(p, "ann"), [])
                        self.assertEqual(isp.count("office"), 1)
                        # Dovecot never saw a logon, right or wrong.
                        self.assertNotIn("Login: user=", isp.log())
                        self.assertNotIn("auth failed", isp.log())
                        self.assertIn("Couldn't connect to server",
                                      "\n".join(t.decode("latin-1") for t in pop3c.mailbox(p, "Postmaster")))
                    ProviderTlsTest.assert_no_password_on_disk(self, p.base_dir)


if __name__ == "__main__":
    unittest.main()
