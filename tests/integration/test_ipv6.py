"""test_ipv6 - the local servers and the SMTP client over IPv6.

The listeners are dual-stack: swaks -6 and curl reach POP3 and SMTP on ::1
while IPv4 callers keep working; an IPv6 prefix in LocalNetworks decides
relaying for IPv6 callers; ListenAddress binds one IPv6 address only; and
the SMTP client sends to a provider that listens on ::1 alone.
"""

import glob
import json
import os
import socket
import subprocess
import time
import unittest

from qelta_harness import Sandbox, free_ports, write_user_file

HERE = os.path.dirname(os.path.abspath(__file__))
USERS = [("Postmaster", "trove", True), ("alice", "secret")]


def ipv6_available():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@unittest.skipUnless(ipv6_available(), "no IPv6 loopback on this machine")
class Ipv6Test(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        self.p.set("", "LocalDomains", "example.com")
        self.p.set("", "DefaultDomain", "example.com")
        self.p.set("Diagnostics", "LogLevel", 3)
        self.p.set("Ras", "Use", 0)
        write_user_file(self.p.base_dir, USERS)

    def swaks(self, server, to, *extra):
        return subprocess.run(
            ["swaks", "--server", server, "--port", str(self.p.ports["SmtpClientPort"]),
             "--timeout", "20", "--helo", "pc1.example.com", "--from", "alice@example.com",
             "--to", to] + list(extra), capture_output=True, text=True, timeout=60)

    def pop3(self, host, path=""):
        return subprocess.run(["curl", "-s", "--max-time", "20", "-u", "alice:secret",
                               "pop3://%s:%d/%s" % (host, self.p.ports["Pop3ClientPort"], path)],
                              capture_output=True, timeout=60)

    def test_pop3_and_smtp_over_ipv6_and_ipv4_on_the_same_listeners(self):
        self.p.start()
        out = self.swaks("::1", "alice@example.com", "-6", "--body", "over six")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        out = self.swaks("127.0.0.1", "alice@example.com", "--body", "over four")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        listing = self.pop3("[::1]")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(len(listing.stdout.splitlines()), 2, listing.stdout)
        first = self.pop3("[::1]", "1")
        self.assertEqual(first.returncode, 0)
        self.assertIn(b"over six", first.stdout)
        second = self.pop3("127.0.0.1", "2")
        self.assertIn(b"over four", second.stdout)
        log = self.p.log()
        self.assertIn("Incoming call from ::1", log)
        self.assertIn("Incoming call from 127.0.0.1", log)

    def test_an_ipv6_prefix_decides_relaying_for_ipv6_callers(self):
        self.p.set("", "LocalNetworks", "!::1/128;10.0.0.0/8")
        self.p.start()
        refused = self.swaks("::1", "friend@remote.example", "-6")
        self.assertNotEqual(refused.returncode, 0, refused.stdout)
        self.assertIn("<** 550 Relaying not allowed", refused.stdout)
        # Loopback IPv4 is still local; local mail from ::1 is still taken.
        self.assertEqual(self.swaks("127.0.0.1", "friend@remote.example").returncode, 0)
        self.assertEqual(self.swaks("::1", "alice@example.com", "-6").returncode, 0)

    def test_listen_address_binds_one_ipv6_address(self):
        self.p.set("", "ListenAddress", "::1")
        self.p.start()
        self.assertTrue(self.pop3("[::1]").returncode == 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.p.ports["Pop3ClientPort"]), 5).close()

    def test_the_smtp_client_sends_to_a_provider_on_ipv6(self):
        port = free_ports(1)[0]
        spool = os.path.join(self.box.root, "provider")
        os.mkdir(spool)
        smtpd = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "provider_smtpd.py"),
                                  str(port), spool, "::1"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(smtpd.wait, 10)
        self.addCleanup(smtpd.terminate)
        self.assertEqual(smtpd.stdout.readline().strip(), b"Ready")
        self.p.set("Ras", "SMTPServers", "[::1]:%d" % port)
        self.p.set("Diagnostics", "LogLevel", 0)   # the cycle's line is there at the default
        self.p.start()
        out = self.swaks("::1", "friend@remote.example", "-6", "--body", "to the provider")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.p.command("/CONN1")
        deadline = time.time() + 60
        while not glob.glob(os.path.join(spool, "mail-*.json")) and time.time() < deadline:
            time.sleep(0.1)
        sent = glob.glob(os.path.join(spool, "mail-*.json"))
        self.assertEqual(len(sent), 1, self.p.log()[-3000:])
        with open(sent[0]) as f:
            self.assertEqual(json.load(f)["rcpts"], ["friend@remote.example"])
        self.assertTrue(self.p.wait_for_log(
            "Mail cycle done - 0 messages collected, 1 sent, 0 still queued"), self.p.log())


if __name__ == "__main__":
    unittest.main()
