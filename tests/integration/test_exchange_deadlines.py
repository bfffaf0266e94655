"""test_exchange_deadlines - a client that trickles is cut off by the real qelta.

The socket time-out (ServerSocketTimeout, 2 s here) bounds a whole line of the
administration and password servers, a whole LDAP message and a whole TLS
handshake after STLS and STARTTLS, not each read: a client sending one byte
every 0.3 s would otherwise stay connected for ever. Each case trickles
for up to 15 s and expects the server to close the connection long before,
and not before the time-out has passed; a client that keeps to the time-out
between whole lines is served.
"""

import os
import select
import socket
import time
import unittest

from ldap_wire import equality, search_request
from qelta_harness import Sandbox, write_user_file
import tls_certs

TIMEOUT = 2
TRICKLE_EVERY = 0.3
TRICKLE_FOR = 15


def read_line(sock):
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise EOFError(data)
        data += chunk
    return data


class ExchangeDeadlineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Sandbox()
        try:
            certs = tls_certs.make_certs(os.path.join(cls.box.root, "certs"))
            cls.p = cls.box.profile()
            write_user_file(cls.p.base_dir, [("Postmaster", "pm-secret", True), ("alice", "secret")])
            cls.p.set("", "ServerSocketTimeout", TIMEOUT)
            cls.p.set("TLS", "TlsCertificateFile", certs.cert)
            cls.p.set("TLS", "TlsKeyFile", certs.key)
            cls.server = cls.p.start()
        except Exception:
            cls.box.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.p.stop(cls.server)
        finally:
            cls.box.close()

    def connect(self, port_name):
        s = socket.create_connection(("127.0.0.1", self.p.ports[port_name]), timeout=20)
        self.addCleanup(s.close)
        return s

    def trickle(self, sock, data):
        """Sends data a byte at a time; the seconds until the server closed,
        or None when it was still there after TRICKLE_FOR."""
        began = time.monotonic()
        for i in range(int(TRICKLE_FOR / TRICKLE_EVERY)):
            next_byte = began + (i + 1) * TRICKLE_EVERY
            try:
                sock.sendall(data[i % len(data):i % len(data) + 1])
                # Echoes are read and dropped; only the close counts.
                while time.monotonic() < next_byte:
                    readable, _, _ = select.select([sock], [], [], next_byte - time.monotonic())
                    if readable and sock.recv(4096) == b"":
                        return time.monotonic() - began
            except (ConnectionResetError, BrokenPipeError):
                return time.monotonic() - began
        return None

    def starttls_smtp(self, s):
        read_line(s)
        s.sendall(b"EHLO pc1\r\n")
        while not read_line(s).startswith(b"250 "):
            pass
        s.sendall(b"STARTTLS\r\n")
        self.assertTrue(read_line(s).startswith(b"220 "))

    def stls_pop3(self, s):
        read_line(s)
        s.sendall(b"STLS\r\n")
        self.assertTrue(read_line(s).startswith(b"+OK"))

    def test_trickling_clients_are_cut_off_after_the_time_out(self):
        # A TLS record header announcing 512 bytes of ClientHello, then its body.
        hello = b"\x16\x03\x01\x02\x00" + b"\x01" * 512
        cases = [
            ("admin line", "AdminClientPort", read_line, b"abcdefghijklmnopqrstuvwxyz"),
            ("password line", "PasswordClientPort", read_line, b"USER alice"),
            ("LDAP message", "LdapClientPort", None, search_request(2, equality("cn", "alice"))),
            ("STARTTLS handshake", "SmtpClientPort", self.starttls_smtp, hello),
            ("STLS handshake", "Pop3ClientPort", self.stls_pop3, hello),
        ]
        for name, port, preamble, data in cases:
            with self.subTest(name):
                s = self.connect(port)
                if preamble:
                    preamble(s)
                took = self.trickle(s, data)
                self.assertIsNotNone(took, "still connected after %d s of trickling" % TRICKLE_FOR)
                self.assertGreater(took, TIMEOUT * 0.8)

    def test_whole_lines_within_the_time_out_are_served(self):
        # Lines slower than the trickle's bytes but each whole within the time-out.
        s = self.connect("PasswordClientPort")
        read_line(s)
        for _ in range(3):
            time.sleep(TIMEOUT * 0.6)
            s.sendall(b"USER alice\r\n")
            self.assertTrue(read_line(s).strip())


if __name__ == "__main__":
    unittest.main()
