"""test_tls_cipher_policy - the one TLS profile of the real qelta's servers and clients.

TLS 1.3, and TLS 1.2 only with forward-secret key exchange (ECDHE) and AEAD
ciphers; the TlsCiphers setting widens TLS 1.2 for an old provider. The
servers are tried with openssl s_client offering one suite at a time; the
SMTP client against an aiosmtpd provider (smtp_provider.py) that speaks TLS
1.2 with a CBC cipher only, as an old provider does.
"""

import os
import subprocess
import unittest

from qelta_harness import Sandbox, free_ports, registry_password, write_user_file
import tls_certs

HERE = os.path.dirname(os.path.abspath(__file__))

class ServerCipherTest(unittest.TestCase):
    """Only forward-secret key exchange with AEAD ciphers under TLS 1.2, and
    TLS 1.3; TlsCiphers widens it. openssl s_client, offering one suite at a
    time, against STARTTLS with an RSA and an EC certificate."""

    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()
        try:
            certs = tls_certs.make_certs(os.path.join(cls.box.root, "certs"))
            rsa_key, rsa_cert = (os.path.join(cls.box.root, n) for n in ("rsa.key", "rsa.crt"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", "/CN=localhost", "-keyout", rsa_key, "-out", rsa_cert],
                           check=True, capture_output=True, timeout=60)
            cls.servers = {}
            for name, cert, key, ciphers in (("EC", certs.cert, certs.key, None),
                                             ("RSA", rsa_cert, rsa_key, None),
                                             ("WIDE", rsa_cert, rsa_key, "DEFAULT")):
                p = cls.box.profile(name)
                write_user_file(p.base_dir, [("Postmaster", "pm", True)])
                p.set("TLS", "TlsCertificateFile", cert)
                p.set("TLS", "TlsKeyFile", key)
                if ciphers:
                    p.set("TLS", "TlsCiphers", ciphers)
                cls.servers[name] = (p, p.start())
        except Exception:
            cls.box.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            for p, proc in cls.servers.values():
                p.stop(proc)
        finally:
            cls.box.close()

    def handshake(self, server, *offer):
        p = self.servers[server][0]
        r = subprocess.run(["openssl", "s_client", "-quiet", "-starttls", "smtp",
                            "-connect", "127.0.0.1:%d" % p.ports["SmtpClientPort"]] + list(offer),
                           input=b"QUIT\r\n", capture_output=True, timeout=30)
        return r.returncode == 0 and b"221 " in r.stdout, r

    def test_only_forward_secret_aead_suites_are_accepted(self):
        cases = [
            ("RSA", ["-tls1_2", "-cipher", "AES128-GCM-SHA256"], False),      # RSA key exchange
            ("RSA", ["-tls1_2", "-cipher", "AES128-SHA"], False),             # and CBC with SHA-1
            ("RSA", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"], False),   # forward secret, CBC
            ("RSA", ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"], True),
            ("RSA", ["-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"], True),
            ("RSA", ["-tls1_3"], True),
            ("EC", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA"], False),
            ("EC", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"], True),
            ("EC", ["-tls1_3"], True),
            ("WIDE", ["-tls1_2", "-cipher", "AES128-SHA"], True),             # widened by TlsCiphers
            ("WIDE", ["-tls1_3"], True),
        ]
        for server, offer, accepted in cases:
            with self.subTest(server=server, offer=" ".join(offer)):
                ok, r = self.handshake(server, *offer)
                self.assertEqual(accepted, ok, r.stdout.decode(errors="replace")[-1500:] +
                                 r.stderr.decode(errors="replace")[-1500:])



class ClientCipherTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.certs = tls_certs.make_certs(os.path.join(self.box.root, "certs"))

    def start_provider(self):
        port = free_ports(1)[0]
        events = os.path.join(self.box.root, "events-%d" % port)
        err = open(events + ".err", "w")
        self.addCleanup(err.close)
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "smtp_provider.py"), str(port), events,
                                 "implicit-cbc", self.certs.cert, self.certs.key, "office", "Prov-Pw-1"],
                                stdout=subprocess.PIPE, stderr=err, text=True)
        self.addCleanup(lambda: (proc.terminate(), proc.wait(10)))
        self.assertEqual(proc.stdout.readline().strip(), "ready")
        return port, events

    def test_an_old_provider_needs_the_widening_setting(self):
        for ciphers, sent in ((None, False), ("DEFAULT", True)):
            with self.subTest(TlsCiphers=ciphers):
                port, events = self.start_provider()
                p = self.box.profile("P%d" % port)
                p.set("", "LocalDomains", "example.com")
                p.set("Diagnostics", "LogLevel", 3)
                p.set("TLS", "TlsCAFile", self.certs.ca)
                if ciphers:
                    p.set("TLS", "TlsCiphers", ciphers)
                p.set("Ras", "SMTPServers", "localhost:%d" % port)
                p.set("Ras", "SmtpSecurity", 2)
                p.set("Ras", "SmtpAuthUser", "office")
                p.set("Ras", "SmtpAuthPassword", registry_password("Prov-Pw-1", 5))
                write_user_file(p.base_dir, [("Postmaster", "pm"), ("alice", "a1")])
                server = p.start()
                r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(p.ports["SmtpClientPort"]),
                                    "--from", "alice@example.com", "--to", "x@remote.example",
                                    "--timeout", "20"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout[-2000:])
                p.command("/PRIMARY")
                self.assertTrue(p.wait_for_log("Ended Smtp Client Thread", timeout=30), p.log()[-3000:])
                p.stop(server)
                log = p.log()
                got = open(events).read() if os.path.exists(events) else ""
                queued = [n for n in os.listdir(os.path.join(p.base_dir, "OutQueue"))
                          if n.upper().startswith("Q") and n.upper().endswith(".TMP")]
                if sent:
                    self.assertIn("TLS started with 127.0.0.1", log)
                    self.assertIn("DATA ", got)
                    self.assertEqual([], queued)
                else:
                    self.assertIn("TLS handshake with 127.0.0.1 failed", log)
                    self.assertEqual("", got, "nothing reached the provider")
                    self.assertEqual(1, len(queued), "the message waits for the next connection")


if __name__ == "__main__":
    unittest.main()
