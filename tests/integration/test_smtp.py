"""test_smtp - sending mail to the real qelta's SMTP server with real clients.

Each test gets its own profile with four users in a USER.LST written by the
harness in the store's own layout (carol may send at most 1 KB to the Internet), the
local domain example.com and the default domain example.com. Mail is sent
with swaks and curl, and with a plain socket where the exact bytes matter
(the dot rules); it is collected with curl over POP3, and the outgoing queue
is read as files ("Q*.TMP": a 100-byte sender field, "*RCPT TO:" lines, the
"!" DATA line, then the message).

Callers outside the local networks: loopback is always local, so the
profile's LocalNetworks holds the exclusion "!127.0.0.2/32", which keeps that
one address outside the local networks as an administrator would keep out a
proxy host. A client bound to 127.0.0.2 is then an outside caller, while
clients on 127.0.0.1 stay local.
"""

import os
import re
import socket
import subprocess
import tempfile
import unittest

from qelta_harness import Sandbox, write_user_file

# name, password, administrator, options byte, largest Internet message in KB
USERS = [("Postmaster", "pm"), ("alice", "a1"), ("bob", "b1"), ("carol", "c1", False, 0, 1)]
OUTSIDE = "127.0.0.2"


def raw_conversation(port, script, timeout=20):
    """Sends the whole script at once; returns the reply lines until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(script)
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.decode("latin-1").split("\r\n")[:-1]


class SmtpTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.tmp = tempfile.mkdtemp(dir=self.box.root)
        self.p = self.box.profile()
        self.p.set("", "LocalDomains", "example.com")
        self.p.set("", "DefaultDomain", "example.com")
        self.p.set("", "LocalNetworks", "!%s/32" % OUTSIDE)
        self.p.set("Secret", "HostNameOverride", "mail.example.com")
        self.p.set("Diagnostics", "LogLevel", 3)
        write_user_file(self.p.base_dir, USERS)
        self.server = self.p.start()
        self.port = self.p.ports["SmtpClientPort"]
        self.outqueue = os.path.join(self.p.base_dir, "OutQueue")

    # --- clients

    def swaks(self, sender, recipients, *extra, interface=None):
        args = ["swaks", "--server", "127.0.0.1", "--port", str(self.port), "--timeout", "20",
                "--helo", "pc1.example.com", "--from", sender, "--to", ",".join(recipients)]
        if interface:
            args += ["--local-interface", interface]
        return subprocess.run(args + list(extra), capture_output=True, text=True, timeout=60)

    def curl_send(self, sender, recipients, text, interface=None):
        path = os.path.join(self.tmp, "message.eml")
        with open(path, "wb") as f:
            f.write(text)
        args = ["curl", "-sS", "--max-time", "30", "smtp://127.0.0.1:%d" % self.port,
                "--mail-from", sender, "--upload-file", path]
        for r in recipients:
            args += ["--mail-rcpt", r]
        if interface:
            args += ["--interface", interface]
        return subprocess.run(args, capture_output=True, text=True, timeout=60)

    def collect(self, user, password):
        """Every waiting message of the user, fetched with curl over POP3."""
        base = "pop3://127.0.0.1:%d/" % self.p.ports["Pop3ClientPort"]
        listing = subprocess.run(["curl", "-sS", "--max-time", "30", "-u", "%s:%s" % (user, password), base],
                                 capture_output=True, timeout=60, check=True).stdout
        messages = []
        for line in listing.decode().splitlines():
            number = line.split()[0]
            messages.append(subprocess.run(
                ["curl", "-sS", "--max-time", "30", "-u", "%s:%s" % (user, password), base + number],
                capture_output=True, timeout=60, check=True).stdout)
        return messages

    # --- the outgoing queue

    def queue_files(self, prefix=""):
        return sorted(n for n in os.listdir(self.outqueue)
                      if n.upper().endswith(".TMP") and n.upper().startswith(prefix))

    def queued(self):
        """The Q files' contents, oldest name first."""
        out = []
        for name in self.queue_files("Q"):
            with open(os.path.join(self.outqueue, name), "rb") as f:
                out.append(f.read())
        return out

    @staticmethod
    def body_lines(queue_file):
        text = queue_file[queue_file.index(b"\r\n\r\n") + 4:]
        return text.split(b"\r\n")[:-1]

    def wait_log(self, text):
        self.assertTrue(self.p.wait_for_log(text), "%r not in the log:\n%s" % (text, self.p.log()[-3000:]))

    # --- tests

    def test_local_and_remote_recipient(self):
        senders = [
            ("swaks", lambda: self.swaks("alice@example.com", ["bob@example.com", "friend@remote.example"],
                                         "--header", "Subject: from swaks", "--body", "Hello Bob")),
            ("curl", lambda: self.curl_send("alice@example.com", ["bob@example.com", "friend@remote.example"],
                                            b"From: alice@example.com\r\nSubject: from curl\r\n\r\nHello Bob\r\n")),
        ]
        for count, (client, send) in enumerate(senders, start=1):
            with self.subTest(client=client):
                result = send()
                self.assertEqual(result.returncode, 0, result)
                subject = b"Subject: from " + client.encode()
                mail = [m for m in self.collect("bob", "b1") if subject in m]
                self.assertEqual(len(mail), 1)
                self.assertIn(b"Hello Bob", mail[0])
                queued = self.queued()
                self.assertEqual(len(queued), count)
                newest = [q for q in queued if subject in q]
                self.assertEqual(len(newest), 1)
                self.assertEqual(newest[0][:17], b"alice@example.com")
                self.assertEqual(re.findall(rb"\*RCPT TO:<[^>]*>\r\n", newest[0]),
                                 [b"*RCPT TO:<friend@remote.example>\r\n"])
                self.assertEqual(self.queue_files("T"), [])
                self.wait_log("Modify SMTP Queue by 1 to %d" % count)
        mail_log = self.p.log("MAIL.LOG")
        self.assertIn("Sent Mail to QELTA for Remote:<friend@remote.example> (from curl)", mail_log)

    def test_only_local_recipients_leave_nothing_queued(self):
        result = self.swaks("alice@example.com", ["bob@example.com", "carol"], "--header", "Subject: inside")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(len(self.collect("bob", "b1")), 1)
        self.assertEqual(len(self.collect("carol", "c1")), 1)
        self.assertEqual(self.queue_files(), [])
        self.wait_log("SMTP - 1: No remote Recipients - Removing queue file")

    def test_caller_outside_the_local_networks_may_not_relay(self):
        attempts = [
            ("swaks", lambda to: self.swaks("x@elsewhere.example", [to], interface=OUTSIDE)),
            ("curl", lambda to: self.curl_send("x@elsewhere.example", [to], b"Subject: s\r\n\r\nb\r\n",
                                               interface=OUTSIDE)),
        ]
        for client, send in attempts:
            with self.subTest(client=client):
                result = send("friend@remote.example")
                self.assertNotEqual(result.returncode, 0, result)
                # curl shows only the reply code of a refused RCPT.
                self.assertIn("550" if client == "curl" else "550 Relaying not allowed!",
                              result.stdout + result.stderr)
                # Mail for a local user is still taken from outside.
                self.assertEqual(send("bob@example.com").returncode, 0)
        self.assertEqual(self.queue_files(), [])
        self.assertEqual(len(self.collect("bob", "b1")), 2)
        self.wait_log("Caller %s is outside the local networks" % OUTSIDE)
        self.wait_log("Attempted relay (1) from x@elsewhere.example to friend@remote.example")
        # The same relay from 127.0.0.1 is a local caller's and is queued.
        self.assertEqual(self.swaks("x@elsewhere.example", ["friend@remote.example"]).returncode, 0)
        self.assertEqual(len(self.queued()), 1)

    def test_message_over_the_senders_size_limit_is_not_queued(self):
        result = self.swaks("carol@example.com", ["friend@remote.example"],
                            "--header", "Subject: big one", "--body", "x" * 2000)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("250 OK", result.stdout)
        self.assertEqual(self.queue_files(), [])
        notices = self.collect("carol", "c1")
        self.assertEqual(len(notices), 1)
        self.assertIn(b"QELTA Message Size Error", notices[0])
        self.assertIn(b"The attached message was too large to send.", notices[0])
        # A small message from the same user goes out.
        self.assertEqual(self.swaks("carol@example.com", ["friend@remote.example"],
                                    "--header", "Subject: small", "--body", "short").returncode, 0)
        self.assertEqual(len(self.queued()), 1)

    def test_header_rewrites(self):
        cases = [
            ("unfolding, default domain and a new Message-Id",
             b"To: fred, joe\r\nSubject: Hello\r\n World\r\n\r\nbody\r\n",
             [b"\r\nTo: fred@example.com,\r\n    joe@example.com\r\n",
              b"\r\nSubject: Hello World\r\n",
              b"\r\nMessage-Id: <QELTA1.2.5."],
             [b" World\r\n\r\n"]),
            ("a message's own Message-Id is kept",
             b"Subject: kept\r\nMessage-ID: <own.1@pc1.example.com>\r\n\r\nbody\r\n",
             [b"\r\nMessage-ID: <own.1@pc1.example.com>\r\n"],
             [b"<QELTA"]),
        ]
        for name, data, present, absent in cases:
            with self.subTest(name):
                for f in self.queue_files("Q"):
                    os.unlink(os.path.join(self.outqueue, f))
                result = self.curl_send("alice@example.com", ["friend@remote.example"], data)
                self.assertEqual(result.returncode, 0, result)
                queued = self.queued()
                self.assertEqual(len(queued), 1)
                self.assertIn(b"\r\n!DATA\r\nReceived: by mail.example.com (QELTA) with SMTP; ", queued[0])
                for text in present:
                    self.assertIn(text, queued[0])
                for text in absent:
                    self.assertNotIn(text, queued[0])
                message_id = re.search(rb"Message-Id: <QELTA1\.2\.5\.(\d{14})\.(\d{3})\.[0-9a-f]+\.1\.[0-9a-f]{8}"
                                       rb"@mail\.example\.com>", queued[0])
                self.assertEqual(message_id is not None, name.startswith("unfolding"))

    def test_dot_rules(self):
        envelope = b"HELO pc1\r\nMAIL FROM:<alice@example.com>\r\nRCPT TO:<friend@remote.example>\r\nDATA\r\n"
        cases = [
            ("a leading dot is removed", b"Subject: s\r\n\r\n..x\r\n.y\r\n.\r\n", [b".x", b"y"]),
            ("a bare LF before the dot does not end the message",
             b"Subject: s\r\n\r\nbody\n.\r\nMAIL FROM:<evil@x.example>\r\nRCPT TO:<victim@remote.example>\r\n"
             b"DATA\r\nsmuggled\r\n.\r\n",
             [b"body", b"", b"MAIL FROM:<evil@x.example>", b"RCPT TO:<victim@remote.example>", b"DATA",
              b"smuggled"]),
            ("a bare LF after the dot does not end the message",
             b"Subject: s\r\n\r\nbody\r\n.\nRSET\r\n.\r\n", [b"body", b"", b"RSET"]),
            ("a bare CR is data, kept as sent",
             b"Subject: s\r\n\r\nbody\r.\rtail\r\n.\r\n", [b"body\r.\rtail"]),
        ]
        for name, data, body in cases:
            with self.subTest(name):
                for f in self.queue_files("Q"):
                    os.unlink(os.path.join(self.outqueue, f))
                replies = raw_conversation(self.port, envelope + data + b"QUIT\r\n")
                self.assertEqual(replies.count("250 OK"), 1, replies)
                self.assertEqual(replies[-1], "221 mail.example.com QELTA Server Closing Connection")
                queued = self.queued()
                self.assertEqual(len(queued), 1)
                self.assertEqual(re.findall(rb"\*RCPT TO:<[^>]*>", queued[0]), [b"*RCPT TO:<friend@remote.example>"])
                self.assertEqual(self.body_lines(queued[0]), body)

    def test_conversation_replies(self):
        # No certificate is configured here: STARTTLS gets RFC 3207's refusal.
        replies = raw_conversation(self.port, b"EHLO\r\nSTARTTLS\r\nQUIT \r\nRCPT TO:<bob>\r\nMAIL FROM:<alice>\r\n"
                                              b"RCPT TO:<>\r\nDATA\r\nRCPT TO:<bob>\r\nDATA\r\n.\r\nQUIT\r\n")
        self.assertEqual(replies, [
            "220 mail.example.com QELTA SMTP Server Ready",
            "500 Command Unrecognised",
            "454 TLS not available due to temporary reason",
            "500 Command Unrecognised",
            "503 Need MAIL before RCPT",
            "250 <alice>... Sender ok",
            "501 Recipient address missing",
            "554 No valid recipients",
            "250 <bob>... Recipient ok",
            "354 Start Mail input, end with <CRLF>.<CRLF>",
            "250 OK",
            "221 mail.example.com QELTA Server Closing Connection",
        ])
        self.assertEqual(len(self.collect("bob", "b1")), 1)


    def test_message_bytes_arrive_as_sent_and_bad_addresses_are_refused(self):
        """What a client sends is what the recipient collects: a line of
        12,000 characters, a lone CR and a NUL pass unaltered through the
        SMTP server, the mailbox and the POP3 server; addresses that can be
        delivered nowhere are refused at once."""
        long_line = b"L" * 12000
        odd = b"lone\rcr and a \x00 nul"
        replies = raw_conversation(self.port, b"".join([
            b"MAIL FROM:<a\x00@outside.test>\r\n",
            b"MAIL FROM:<alice>\r\n",
            b"RCPT TO:<bad address@@>\r\n",
            b"RCPT TO:<a@b@c>\r\n",
            b"RCPT TO:<postmaster@localhost>\r\n",
            b"RCPT TO:<bob@example.com.>\r\n",
            b"DATA\r\nSubject: bytes\r\n\r\n", long_line, b"\r\n", odd, b"\r\n.\r\n",
            b"QUIT\r\n"]))
        self.assertEqual(replies[1:6], [
            "501 NUL character in command",
            "250 <alice>... Sender ok",
            "501 <bad address@@>... Bad address syntax",
            "501 <a@b@c>... Bad address syntax",
            "250 <postmaster@localhost>... Recipient ok",
        ])
        self.assertEqual(replies[-2], "250 OK")
        self.assertEqual(self.queue_files(), [], "nothing for the Internet")
        for user, password in (("bob", "b1"), ("Postmaster", "pm")):
            with self.subTest(user):
                messages = self.collect(user, password)
                self.assertEqual(len(messages), 1)
                self.assertIn(b"\r\n\r\n" + long_line + b"\r\n" + odd + b"\r\n", messages[0])

    def test_a_100_mb_message_to_one_user_is_stored_byte_for_byte(self):
        """The body of a large message for one local user reaches the
        mailbox file as sent (dot-stuffing undone, bare LFs ended CR LF),
        across every receive buffer, and leaves nothing in OutQueue."""
        block = b"".join([
            b"x" * (i * 37 % 1500) + (b"\n" if i % 97 == 0 else b"\r\n")
            for i in range(1, 900)])
        block += b"..dot-stuffed\r\n..\r\nlone\rcr \x00 nul\r\n"
        sent = block * (100 * 1024 * 1024 // len(block) + 1)
        stored = sent.replace(b"\r\n..", b"\r\n.")
        stored = stored.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        replies = raw_conversation(self.port, b"".join([
            b"MAIL FROM:<alice@example.com>\r\nRCPT TO:<bob@example.com>\r\n",
            b"DATA\r\nSubject: large\r\n\r\n", sent, b".\r\nQUIT\r\n"]), timeout=120)
        self.assertEqual(replies[-2], "250 OK")
        mailbox = os.path.join(self.p.base_dir, "bob")
        files = [n for n in os.listdir(mailbox) if n.upper().startswith("I")]
        self.assertEqual(len(files), 1, os.listdir(mailbox))
        with open(os.path.join(mailbox, files[0]), "rb") as f:
            text = f.read()[4:]
        head, _, body = text.partition(b"\r\n\r\n")
        self.assertIn(b"Subject: large", head)
        self.assertEqual(len(body), len(stored))
        self.assertTrue(body == stored, "the stored body differs from what was sent")
        self.assertEqual(self.queue_files(), [])


if __name__ == "__main__":
    unittest.main()
