"""test_pop3 - collecting mail from the real qelta's POP3 server with real clients.

Each test gets its own profile: a USER.LST with three users and their mailbox
files ("I*.TMP": a 4-byte message number, then the text) are written here in
the store's own layout before the server starts. The mail is then collected
with curl, fetchmail, getmail6 and Python's poplib, each run with its own
temporary home and configuration and never as a daemon, and by a plain socket
where the exact replies matter.
"""

import hashlib
import os
import poplib
import re
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from qelta_harness import Sandbox, write_user_file

USERS = [("alice", "secret"), ("bob", "b0bpw"), ("carol", "c4rol")]

BIG_BODY = b"".join(b"line %05d of a longer message, to fill several segments\r\n" % i
                    for i in range(4000))
MAILBOXES = {
    "alice": [
        b"From: bob\r\nTo: alice\r\nSubject: first\r\n\r\nHello Alice\r\n"
        b".leading dot\r\n.\r\n..two dots\r\nend\r\n",
        b"From: carol\r\nSubject: big\r\n\r\n" + BIG_BODY,
        b"Subject: third\r\n\r\nshort\r\n",
    ],
    "bob": [
        b"Subject: for bob\r\n\r\none\r\ntwo\r\nthree\r\nfour\r\n",
        b"Subject: again\r\n\r\n.\r\n",
    ],
}
# Saves its standard input as the next numbered file of a directory: the
# delivery command of fetchmail and getmail.
SAVE_SCRIPT = """import itertools, os, sys
for i in itertools.count():
    path = os.path.join(sys.argv[1], "%03d.eml" % i)
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    except FileExistsError:
        continue
    with os.fdopen(fd, "wb") as f:
        f.write(sys.stdin.buffer.read())
    break
"""


def unix_lines(text):
    return text.replace(b"\r\n", b"\n")


class Raw:
    """A POP3 conversation on a plain socket, line by line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.file = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        return self.file.readline().decode("latin-1").rstrip("\r\n")

    def say(self, command):
        self.sock.sendall(command.encode("latin-1") + b"\r\n")
        return self.line()

    def lines(self):
        """The rest of a multi-line reply, as sent (still dot-stuffed)."""
        out = []
        while True:
            line = self.line()
            if line == ".":
                return out
            out.append(line)

    def close(self):
        self.file.close()
        self.sock.close()


class Pop3Test(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.p = self.box.profile()
        self.p.set("Diagnostics", "LogLevel", 3)
        self.p.set("Diagnostics", "LogPop3Server", 1)
        self.port = self.p.ports["Pop3ClientPort"]
        write_user_file(self.p.base_dir, USERS)
        number = 100
        for user, messages in MAILBOXES.items():
            d = os.path.join(self.p.base_dir, user)
            os.mkdir(d)
            open(os.path.join(d, "QELTAinst.dat"), "wb").close()
            for i, text in enumerate(messages):
                path = os.path.join(d, "I%04X.TMP" % (0x10 + i))
                with open(path, "wb") as f:
                    f.write(struct.pack("<I", number) + text)
                number += 1
                os.utime(path, (1600000000 + i, 1600000000 + i))  # arrival order
        self.work = tempfile.mkdtemp(prefix="pop3-clients-", dir=self.box.root)
        self.server = self.p.start()

    def tearDown(self):
        self.box.close()

    # --- helpers

    def mailbox(self, user):
        d = os.path.join(self.p.base_dir, user)
        out = []
        for n in sorted(os.listdir(d), key=lambda n: (os.path.getmtime(os.path.join(d, n)), n)):
            if n.startswith("I") and n.endswith(".TMP"):
                with open(os.path.join(d, n), "rb") as f:
                    out.append(f.read()[4:])
        return out

    def locked(self, user):
        return os.path.exists(os.path.join(self.p.base_dir, user + ".LCK"))

    def pop(self):
        return poplib.POP3("127.0.0.1", self.port, timeout=20)

    def run_client(self, args, home, timeout=120):
        r = subprocess.run(args, env=dict(os.environ, HOME=home, LC_ALL="C"),
                           capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return r

    def client_dir(self, name):
        d = os.path.join(self.work, name)
        os.makedirs(os.path.join(d, "out"))
        with open(os.path.join(d, "save.py"), "w") as f:
            f.write(SAVE_SCRIPT)
        return d

    def saved(self, d):
        out = os.path.join(d, "out")
        result = []
        for n in sorted(os.listdir(out)):
            with open(os.path.join(out, n), "rb") as f:
                result.append(f.read())
        return result

    def fetchmail(self, user, protocol):
        d = self.client_dir("fetchmail-" + user)
        rc = os.path.join(d, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('set no syslog\n'
                    'poll 127.0.0.1 service %d protocol %s\n'
                    '  user "%s" there with password "%s" is "%s" here\n'
                    '  mda "/usr/bin/python3 %s %s"\n'
                    "  fetchall no rewrite sslproto ''\n"
                    % (self.port, protocol, user, dict(USERS)[user], user,
                       os.path.join(d, "save.py"), os.path.join(d, "out")))
        os.chmod(rc, 0o600)
        return d, ["fetchmail", "-f", rc, "--nodetach", "-v",
                   "--idfile", os.path.join(d, "fetchids"), "--pidfile", os.path.join(d, "pid")]

    def getmail(self, user):
        d = self.client_dir("getmail-" + user)
        with open(os.path.join(d, "getmailrc"), "w") as f:
            f.write("[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = %d\n"
                    "username = %s\npassword = %s\n\n"
                    "[destination]\ntype = MDA_external\npath = /usr/bin/python3\n"
                    'arguments = ("%s", "%s")\nallow_root_commands = true\n\n'
                    "[options]\ndelete = true\nread_all = true\nreceived = false\n"
                    "delivered_to = false\nverbose = 2\n"
                    % (self.port, user, dict(USERS)[user],
                       os.path.join(d, "save.py"), os.path.join(d, "out")))
        return d, ["getmail", "--getmaildir", d, "--rcfile", "getmailrc"]

    def assert_intact(self, delivered, user):
        """Each original message arrived whole (the client may add header lines on top)."""
        originals = MAILBOXES[user]
        self.assertEqual(len(delivered), len(originals))
        for got, original in zip(delivered, originals):
            self.assertTrue(unix_lines(got).endswith(unix_lines(original)),
                            "message changed in transit:\n%r" % got[:300])

    def assert_ran(self, result):
        self.assertEqual(result.returncode, 0, "%s\n%s\n%s" % (
            result.stdout.decode(errors="replace")[-3000:],
            result.stderr.decode(errors="replace")[-3000:], self.p.log()[-3000:]))

    def trace(self):
        return self.p.log("POP3SVR.LOG")

    # --- real clients

    def test_curl_lists_retrieves_and_deletes(self):
        # curl (7.88) logs in with APOP whenever the greeting carries an
        # RFC 1939 time stamp with "@", as ours always does; it cannot be
        # made to use USER/PASS: --login-options has no "AUTH=+LOGIN",
        # "AUTH=USER" or "AUTH=+USER" for POP3 (curl rejects them as a bad
        # URL), "AUTH=*" still picks APOP, and a named SASL mechanism fails
        # because the server offers no CAPA. So this run shows curl's APOP
        # digest accepted; USER/PASS with real clients is fetchmail's
        # "protocol POP3" and getmail's below.
        url = "pop3://127.0.0.1:%d/" % self.port
        curl = ["curl", "-s", "--max-time", "30", "-u", "alice:secret"]
        listing = subprocess.run(curl + [url], capture_output=True, timeout=60)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        sizes = ["%d %d" % (i + 1, len(m)) for i, m in enumerate(MAILBOXES["alice"])]
        self.assertEqual(listing.stdout.decode().split("\r\n")[:-1], sizes)
        for number in (1, 2):
            got = subprocess.run(curl + [url + str(number)], capture_output=True, timeout=60)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, MAILBOXES["alice"][number - 1])
        dele = subprocess.run(curl + ["-X", "DELE", "-I", url + "1"], capture_output=True, timeout=60)
        self.assertEqual(dele.returncode, 0, dele.stderr)
        self.assertEqual(self.mailbox("alice"), MAILBOXES["alice"][1:])
        self.assertFalse(self.locked("alice"))
        trace = self.trace()
        self.assertIn("<APOP alice ****", trace)
        self.assertNotIn("<USER alice", trace)

    def test_fetchmail_collects_everything_and_deletes_at_quit(self):
        for user, protocol in (("alice", "POP3"), ("bob", "APOP")):
            with self.subTest(protocol=protocol):
                d, args = self.fetchmail(user, protocol)
                r = self.run_client(args, d)
                self.assert_ran(r)
                self.assert_intact(self.saved(d), user)
                self.assertEqual(self.mailbox(user), [])
                log = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
                self.assertIn("APOP " + user if protocol == "APOP" else "PASS", log)

    def test_getmail_collects_everything_and_deletes(self):
        d, args = self.getmail("alice")
        r = self.run_client(args, d)
        self.assert_ran(r)
        self.assert_intact(self.saved(d), "alice")
        self.assertEqual(self.mailbox("alice"), [])
        self.assertFalse(self.locked("alice"))

    def test_two_users_collect_side_by_side(self):
        fd, fargs = self.fetchmail("alice", "POP3")
        gd, gargs = self.getmail("bob")
        env = lambda home: dict(os.environ, HOME=home, LC_ALL="C")
        procs = [subprocess.Popen(fargs, env=env(fd), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL),
                 subprocess.Popen(gargs, env=env(gd), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)]
        try:
            outputs = [p.communicate(timeout=120)[0] for p in procs]
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        for p, out in zip(procs, outputs):
            self.assertEqual(p.returncode, 0, out.decode(errors="replace")[-3000:])
        self.assert_intact(self.saved(fd), "alice")
        self.assert_intact(self.saved(gd), "bob")
        self.assertEqual(self.mailbox("alice"), [])
        self.assertEqual(self.mailbox("bob"), [])
        # Each call was served by its own session.
        log = self.p.log()
        alice = re.search(r"POP3 - (\d+): User alice Entered", log)
        bob = re.search(r"POP3 - (\d+): User bob Entered", log)
        self.assertTrue(alice and bob, log[-3000:])
        self.assertNotEqual(alice.group(1), bob.group(1))

    def test_apop_with_poplib(self):
        p = self.pop()
        stamp = re.search(rb"<[^>]*@[^>]*>", p.getwelcome()).group(0)
        upper = hashlib.md5(stamp + b"secret").hexdigest().upper()
        with self.assertRaises(poplib.error_proto) as refused:
            p._shortcmd("APOP alice " + upper)
        self.assertEqual(refused.exception.args[0], b"-ERR Invalid Logon")
        self.assertFalse(self.locked("alice"))
        # Within the failed-logon delay even the right digest is refused.
        with self.assertRaises(poplib.error_proto) as delayed:
            p.apop("alice", "secret")
        self.assertEqual(delayed.exception.args[0], b"-ERR Invalid Logon")
        time.sleep(1.2)
        reply = p.apop("alice", "secret")
        self.assertEqual(reply, b"+OK alice has 3 message(s) (%d octets)"
                         % sum(len(m) for m in MAILBOXES["alice"]))
        self.assertEqual(p.retr(3)[1], MAILBOXES["alice"][2].split(b"\r\n")[:-1])
        p.quit()

    # --- sessions and the mailbox lock

    def test_second_session_for_the_same_mailbox_is_locked_out(self):
        # USER alone locks nothing: only a proved logon takes the mailbox.
        idle = Raw(self.port)
        self.assertEqual(idle.say("USER alice"), "+OK User Accepted, PASSword required")
        self.assertFalse(self.locked("alice"))
        first = self.pop()
        first.user("alice")
        first.pass_("secret")
        second = Raw(self.port)
        self.assertEqual(second.say("USER alice"), "+OK User Accepted, PASSword required")
        self.assertEqual(second.say("PASS secret"), "-ERR Mailbox Locked")
        self.assertEqual(second.say("USER bob"), "+OK User Accepted, PASSword required")
        self.assertTrue(second.say("PASS b0bpw").startswith("+OK bob has 2 message(s)"))
        first.quit()
        idle.close()
        third = self.pop()
        third.user("alice")
        third.pass_("secret")
        third.quit()
        self.assertEqual(second.say("QUIT"), "+OK QELTA Server Closing Connection")
        second.close()

    def test_session_ending_without_quit_deletes_nothing(self):
        p = self.pop()
        p.user("alice")
        p.pass_("secret")
        p.dele(1)
        p.dele(2)
        p.sock.shutdown(socket.SHUT_RDWR)  # gone without QUIT
        p.sock.close()
        self.assertTrue(self.p.wait_for_log(": Abort"), self.p.log()[-2000:])
        self.assertEqual(self.mailbox("alice"), MAILBOXES["alice"])
        self.assertFalse(self.locked("alice"))
        again = self.pop()
        again.user("alice")
        self.assertEqual(again.pass_("secret")[:26], b"+OK alice has 3 message(s)")
        again.quit()

    def test_shutdown_ends_the_waiting_thread_and_idle_sessions(self):
        idle = Raw(self.port)
        idle.say("USER alice")
        idle.say("PASS secret")
        idle.say("DELE 1")
        started = time.monotonic()
        self.assertEqual(self.p.stop(self.server, timeout=30), 0)
        self.assertLess(time.monotonic() - started, 15)  # not the 300 s read time-out
        log = self.p.log()
        self.assertRegex(log, r"POP3 - \d+: Server Shutting down")
        self.assertNotIn("Attempting recovery", log)
        self.assertNotIn("Accept error", log)
        self.assertEqual(len(self.mailbox("alice")), 3)  # no QUIT, nothing removed
        self.assertFalse(self.locked("alice"))
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        idle.close()

    # --- the protocol as sent

    def test_dot_stuffing_and_top(self):
        r = Raw(self.port)
        r.say("USER alice")
        r.say("PASS secret")
        self.assertEqual(r.say("RETR 1"), "+OK %d octets" % len(MAILBOXES["alice"][0]))
        self.assertEqual(r.lines(), ["From: bob", "To: alice", "Subject: first", "", "Hello Alice",
                                     "..leading dot", "..", "...two dots", "end"])
        head = ["From: bob", "To: alice", "Subject: first", ""]
        self.assertTrue(r.say("TOP 1 0").startswith("+OK"))
        self.assertEqual(r.lines(), head)
        self.assertTrue(r.say("TOP 1 2").startswith("+OK"))
        self.assertEqual(r.lines(), head + ["Hello Alice", "..leading dot"])
        self.assertEqual(r.say("QUIT"), "+OK QELTA Server Closing Connection")
        r.close()
        self.assertEqual(len(self.mailbox("alice")), 3)

    def test_pipelined_commands_get_every_reply_in_order(self):
        # One command at a time, then all of them in one write: a client that
        # pipelines must get the very same bytes, in order, reply by reply.
        commands = ["USER alice", "PASS secret", "STAT", "LIST", "UIDL", "RETR 1", "TOP 1 2",
                    "RETR 2", "TOP 2 0", "LIST 3", "UIDL 2", "DELE 3", "LIST", "RETR 3",
                    "RSET", "NOOP", "RETR 3", "QUIT"]

        def read_rest(sock):
            out = bytearray()
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return bytes(out)
                out += chunk

        r = Raw(self.port)
        one_by_one = bytearray()
        for c in commands:
            r.sock.sendall(c.encode() + b"\r\n")
            reply = r.file.readline()
            one_by_one += reply
            multi = c in ("LIST", "UIDL") or c.startswith(("RETR", "TOP"))
            if multi and reply.startswith(b"+OK"):
                while reply != b".\r\n":
                    reply = r.file.readline()
                    one_by_one += reply
        r.close()

        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        greeting = b""
        while not greeting.endswith(b"\r\n"):
            greeting += s.recv(1)
        self.assertTrue(greeting.startswith(b"+OK"))
        s.sendall(b"".join(c.encode() + b"\r\n" for c in commands))
        pipelined = read_rest(s)
        s.close()
        self.assertEqual(pipelined, bytes(one_by_one))
        self.assertIn(b"\r\n..leading dot\r\n..\r\n...two dots\r\n", pipelined)
        self.assertIn(BIG_BODY + b".\r\n", pipelined)
        self.assertEqual(len(self.mailbox("alice")), 3)

    def test_error_replies(self):
        r = Raw(self.port)
        cases = [
            # before login
            ("STAT", "-ERR Unrecognised command"),
            ("PASS secret", "-ERR Unrecognised command"),
            ("USER nobody", "-ERR Unknown user"),
            ("APOP nobody 00", "-ERR Invalid Logon"),
            ("USER alice", "+OK User Accepted, PASSword required"),
            ("LIST", "-ERR Unrecognised command"),
            ("PASS wrong", "-ERR Incorrect Password"),
            # the right password within the failed-logon delay, then after it
            ("USER alice", "+OK User Accepted, PASSword required"),
            ("PASS secret", "-ERR Incorrect Password"),
            (None, 1.2),
            ("USER alice", "+OK User Accepted, PASSword required"),
            ("PASS secret", "+OK alice has 3 message(s) (%d octets)"
             % sum(len(m) for m in MAILBOXES["alice"])),
            # logged in
            ("RETR", "-ERR Bad Parameter"),
            ("RETR x", "-ERR Bad Parameter"),
            ("RETR 0", "-ERR Invalid Message Number"),
            ("RETR 4", "-ERR Invalid Message Number"),
            ("TOP 1", "-ERR Bad Parameter"),
            ("TOP 9 x", "-ERR Bad Parameter"),
            ("DELE 2", "+OK message 2 deleted"),
            ("DELE 2", "-ERR Message Already Deleted"),
            ("LIST 2", "-ERR Message Deleted"),
            ("UIDL 2", "-ERR Message Deleted"),
            ("RETR 2", "-ERR Message Already Deleted"),
            ("STAT", "+OK 2 %d" % (len(MAILBOXES["alice"][0]) + len(MAILBOXES["alice"][2]))),
            ("LIST 3", "+OK 3 %d" % len(MAILBOXES["alice"][2])),
            ("UIDL 3", "+OK 3 102"),
            ("NOOP", "+OK"),
            ("RSET", "+OK Maildrop has 3 message(s) (%d octets)"
             % sum(len(m) for m in MAILBOXES["alice"])),
            ("FROB", "-ERR Unrecognised command"),
        ]
        for command, reply in cases:
            if command is None:
                time.sleep(reply)
                continue
            self.assertEqual(r.say(command), reply, command)
        self.assertEqual(r.say("QUIT"), "+OK QELTA Server Closing Connection")
        r.close()
        self.assertEqual(len(self.mailbox("alice")), 3)

    def test_greeting_stamp_and_masked_trace(self):
        p = self.pop()
        welcome = p.getwelcome().decode()
        self.assertRegex(welcome, r"^\+OK QELTA Server Ready <[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]+@[^<>@]+>$")
        p.user("alice")
        p.pass_("secret")
        p.quit()
        q = self.pop()
        stamp = re.search(rb"<[^>]*>", q.getwelcome()).group(0)
        q.apop("bob", "b0bpw")
        q.quit()
        trace = self.trace()
        self.assertIn("<PASS ****", trace)
        self.assertIn("<APOP bob ****", trace)
        self.assertNotIn("secret", trace)
        self.assertNotIn(hashlib.md5(stamp + b"b0bpw").hexdigest(), trace)


if __name__ == "__main__":
    unittest.main()
