"""test_admin - the administration and password servers of the real qelta.

The administration server is driven the way a person with telnet or a
script would: a plain socket that reads what the server echoes. Changes
made through it are checked after a restart, and a user added here logs in
to POP3 with curl. The password server is driven by a scripted client and
the new password is then used for a POP3 login.
"""

import os
import re
import socket
import subprocess
import threading
import time
import unittest

from qelta_harness import Sandbox, write_user_file

USERS = [("Postmaster", "trove", True), ("alice", "secret"), ("bob", "b0bpw")]


class Terminal:
    """A line-oriented conversation that keeps every byte received."""

    def __init__(self, port, source=None):
        # A listener may come up a moment after the server answers its
        # control channel: a refused connect is tried again for a while.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=15,
                                                     source_address=(source, 0) if source else None)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def read_until(self, marker):
        while marker not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        head, _, self.buf = self.buf.partition(marker)
        return head + marker

    def reply(self):
        """Everything up to and including the next numbered reply line."""
        out = b""
        while True:
            line = self.read_until(b"\r\n")
            out += line
            stripped = line.lstrip(b"\r\n*")
            if len(stripped) >= 4 and stripped[:3].isdigit() and stripped[3:4] == b" ":
                return out.decode("latin-1")

    def say(self, text):
        self.send(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except OSError:
            return True


def pop3_login(port, user, password):
    r = subprocess.run(["curl", "-s", "--max-time", "10", "pop3://127.0.0.1:%d/" % port,
                        "-u", "%s:%s" % (user, password)], capture_output=True)
    return r.returncode


class ServerCase(unittest.TestCase):
    """A server with the three users, logging everything."""

    def setUp(self):
        self.box = Sandbox()
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, USERS)
        self.p.set("Diagnostics", "LogLevel", 3)
        self.server = self.p.start()

    def tearDown(self):
        self.box.close()


class AdminServerTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.port = self.p.ports["AdminClientPort"]

    def login(self, quiet=True):
        t = Terminal(self.port)
        self.assertIn("200 QELTA Admin Server", t.reply())
        t.say(("QLOGIN" if quiet else "LOGIN") + " postmaster")
        self.assertIn("200 Successful login", t.say("trove"))
        return t

    def test_login_echoes_password_as_stars_and_qlogin_echoes_nothing(self):
        t = Terminal(self.port)
        t.reply()
        t.send(b"LOGIN Postmaster\r\n")
        echoed = t.reply()
        self.assertTrue(echoed.startswith("LOGIN Postmaster\r\n"), echoed)
        t.send(b"trove\r\n")
        # The LF that ended the previous line is swallowed, not echoed: no
        # blank line comes before the next echo.
        self.assertEqual("*****\r\n200 Successful login. Go ahead. Type HELP for help\r\n", t.reply())
        # Back to full echo after the password.
        self.assertEqual("HELP USER\r\n", t.say("HELP USER")[:11])
        t.send(b"QUIT\r\n")
        self.assertEqual("QUIT\r\n200 Bye\r\n", t.reply())
        t.close()

        q = Terminal(self.port)
        q.reply()
        self.assertEqual("QLOGIN postmaster\r\n200 Now type your password\r\n",
                         q.say("QLOGIN postmaster"))
        self.assertEqual("200 Successful login. Go ahead. Type HELP for help\r\n", q.say("trove"))
        self.assertEqual("200 Bye\r\n", q.say("QUIT"))
        q.close()

    def test_script_through_nc_echoes_nothing_after_qlogin(self):
        script = b"QLOGIN Postmaster\r\ntrove\r\nUSER ADD dave d4vepw\r\nUSER LIST\r\nQUIT\r\n"
        r = subprocess.run(["nc", "-N", "127.0.0.1", str(self.port)], input=script,
                           capture_output=True, timeout=30)
        out = r.stdout.decode("latin-1")
        self.assertIn("200 User Added OK\r\n", out)
        self.assertRegex(out, r" dave\s+0\r\n200 OK\r\n200 Bye\r\n$")
        self.assertNotIn("trove", out)
        self.assertNotIn("USER ADD", out)

    def test_telnet_negotiation_is_not_part_of_the_command(self):
        t = Terminal(self.port)
        t.reply()
        # IAC DO ECHO, IAC WILL SUPPRESS-GO-AHEAD, then the command ended by CR NUL.
        t.send(b"\xff\xfd\x01\xff\xfb\x03QLOGIN postmaster\r\x00")
        # The QLOGIN line itself is still read with echo; from then on nothing.
        self.assertEqual("QLOGIN postmaster\r\n200 Now type your password\r\n", t.reply())
        t.send(b"trove\r\x00")
        self.assertIn("200 Successful login", t.reply())
        self.assertIn("200 OK", t.say("USER LIST"))
        t.close()

    def test_changes_survive_a_restart_and_the_new_user_collects_mail(self):
        t = self.login()
        self.assertEqual("200 User Added OK\r\n", t.say("USER ADD carol c4rolpw"))
        self.assertEqual("502 User Already Exists\r\n", t.say("USER ADD CAROL other"))
        self.assertEqual("500 Invalid user name\r\n", t.say("USER ADD ../evil pw"))
        self.assertEqual("200 Mapping Added OK\r\n", t.say("MAPPING ADD sales carol"))
        self.assertEqual("200 Mapping Added OK\r\n", t.say("MAPPING ADD bob@else.example *REMOTE"))
        self.assertEqual("200 Mapping Added OK\r\n", t.say("MAPPING ADD help bob"))
        self.assertEqual("200 Mapping Removed OK\r\n", t.say("MAPPING REMOVE help bob"))
        self.assertEqual("501 Mailbox Doesn't Exist\r\n", t.say("MAPPING ADD x nobody"))
        self.assertEqual("200 OK Connection renamed\r\n", t.say("CONN RENAME 0 Office link"))
        self.assertEqual("200 Bye\r\n", t.say("QUIT"))
        t.close()
        self.assertFalse(os.path.exists(os.path.join(self.p.base_dir, "..", "evil")))
        self.assertEqual(0, pop3_login(self.p.ports["Pop3ClientPort"], "carol", "c4rolpw"))

        self.p.stop(self.server)
        self.server = self.p.start()
        t = self.login()
        listing = t.say("USER LIST")
        self.assertRegex(listing, r" carol\s+0\r\n")
        mappings = t.say("MAPPING DISPLAY")
        self.assertIn(" carol                sales\r\n", mappings)
        self.assertIn(" *REMOTE              bob@else.example\r\n", mappings)
        self.assertNotIn("help", mappings)
        self.assertIn(" Name: Office link\r\n", t.say("CONN STATUS"))
        t.close()

    def test_second_session_is_busy_while_one_is_logged_in(self):
        first = self.login()
        second = Terminal(self.port)
        second.reply()
        second.say("QLOGIN postmaster")
        self.assertEqual("400 Properties currently busy. Please retry\r\n", second.say("trove"))
        # Still in AUTH_USER: once the first has gone, a new LOGIN works.
        first.say("QUIT")
        first.close()
        second.say("QLOGIN postmaster")
        self.assertIn("200 Successful login", second.say("trove"))
        second.close()

    def test_refusals_end_the_session(self):
        cases = [("alice", "secret", "Non-Administrator alice attempted"),
                 ("postmaster", "wrong", "Invalid Logon"),
                 ("nobody", "x", "Invalid Logon")]
        for user, password, log in cases:
            with self.subTest(user=user):
                t = Terminal(self.port)
                t.reply()
                t.say("QLOGIN " + user)
                self.assertEqual("500 Invalid Logon - Connection Terminated\r\n", t.say(password))
                self.assertTrue(t.closed())
                t.close()
                self.assertIn(log, self.p.log())

    def test_unauthenticated_caller_does_not_hold_the_lock(self):
        idle = Terminal(self.port)
        idle.reply()
        idle.say("QLOGIN postmaster")   # sits at the password prompt
        t = self.login()
        t.close()
        idle.close()


class PasswordServerTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, USERS)
        self.server = self.p.start()
        self.port = self.p.ports["PasswordClientPort"]

    def tearDown(self):
        self.box.close()

    def test_new_password_is_used_by_pop3(self):
        t = Terminal(self.port)
        self.assertEqual("200 QELTA - Hello who are you (type USER <userid>)\r\n", t.reply())
        self.assertEqual("200 Now enter your password (type PASS <password>)\r\n", t.say("USER alice"))
        self.assertEqual("200 Now type NEWPASS <new password>\r\n", t.say("PASS secret"))
        self.assertEqual("500 New password is too short - please retry\r\n", t.say("NEWPASS ab"))
        self.assertEqual("500 New password matches old password - please retry\r\n",
                         t.say("NEWPASS secret"))
        self.assertIn("may not contain spaces", t.say("NEWPASS two words"))
        # Longer than the 16 characters the user list keeps: refused, not cut.
        self.assertEqual("500 New password is too long (at most 16 characters) - please retry\r\n",
                         t.say("NEWPASS abcdefghijklmnopqrst"))
        self.assertEqual("200 New password accepted - Thanks\r\n",
                         t.say("NEWPASS abcdefghijklmnop"))
        self.assertEqual("200 Bye\r\n", t.say("QUIT"))
        t.close()
        pop3 = self.p.ports["Pop3ClientPort"]
        self.assertEqual(0, pop3_login(pop3, "alice", "abcdefghijklmnop"))
        self.assertNotEqual(0, pop3_login(pop3, "alice", "secret"))

    def test_wrong_password_ends_the_session(self):
        t = Terminal(self.port)
        t.reply()
        t.say("USER bob")
        self.assertEqual("500 Incorrect Password - Connection Terminated\r\n", t.say("PASS nope"))
        self.assertTrue(t.closed())
        t.close()


class GuessingTest(ServerCase):
    """Many sessions guessing at once, from many addresses, against the
    administration and password servers; then the real users log on."""

    ATTACK_SECONDS = 8
    SESSIONS = 50

    def attack(self, port, user_line, answer_prefix, guesses):
        """SESSIONS threads, each from its own loopback address, guessing
        until ATTACK_SECONDS have passed; returns the answers they got."""
        answers = []
        lock = threading.Lock()
        deadline = time.monotonic() + self.ATTACK_SECONDS

        def run(n):
            i = 0
            while time.monotonic() < deadline:
                try:
                    t = Terminal(port, "127.0.0.%d" % (n + 2))
                    t.reply()
                    t.say(user_line)
                    answer = t.say(guesses(n, i))
                    t.close()
                except (OSError, EOFError):
                    continue
                with lock:
                    answers.append(answer)
                i += 1
                time.sleep(0.3)

        threads = [threading.Thread(target=run, args=(n,)) for n in range(self.SESSIONS)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertTrue(all(a.startswith(answer_prefix) for a in answers), set(answers))
        return answers

    def checked(self, server, text):
        """How many guesses the server really checked, by its log."""
        return len(re.findall(r" - %s - \d+: %s\n" % (server, re.escape(text)), self.p.log()))

    def wait_logon(self, attempt, what):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if attempt():
                return
            time.sleep(0.5)
        self.fail(what + " did not get in after the attack")

    def test_parallel_guesses_are_bounded_and_the_real_users_get_in(self):
        results = {}
        admin = threading.Thread(target=lambda: results.setdefault("admin", self.attack(
            self.p.ports["AdminClientPort"], "QLOGIN postmaster", "500 Invalid Logon",
            lambda n, i: "guess%d-%d" % (n, i))))
        passwd = threading.Thread(target=lambda: results.setdefault("pass", self.attack(
            self.p.ports["PasswordClientPort"], "USER bob", "500 Incorrect Password",
            lambda n, i: "PASS guess%d-%d" % (n, i))))
        admin.start()
        passwd.start()
        admin.join()
        passwd.join()
        self.assertGreater(len(results["admin"]), self.SESSIONS)
        self.assertGreater(len(results["pass"]), self.SESSIONS)
        # Each wrong guess delays the user one second more (1 + 2 + 3 + ...),
        # so eight seconds leave room for a handful, whatever the sessions.
        for server, text in (("ADMIN", "Invalid Logon"), ("PASS", "Incorrect Password")):
            with self.subTest(server=server):
                self.assertLessEqual(self.checked(server, text), 6)

        def logon(port, user_line, password_line, welcome):
            def attempt():
                t = Terminal(self.p.ports[port])
                t.reply()
                t.say(user_line)
                ok = t.say(password_line).startswith(welcome)
                t.close()
                return ok
            return attempt

        admin_logon = logon("AdminClientPort", "QLOGIN postmaster", "trove", "200 Successful login")
        bob_logon = logon("PasswordClientPort", "USER bob", "PASS b0bpw", "200 Now type NEWPASS")
        self.wait_logon(admin_logon, "the administrator")
        self.wait_logon(bob_logon, "bob")
        self.assertEqual(0, pop3_login(self.p.ports["Pop3ClientPort"], "bob", "b0bpw"))

    def test_an_address_failing_ten_times_is_locked_out_and_the_administrator_told_once(self):
        attacker = "127.0.0.9"

        def attempt(source, password):
            t = Terminal(self.p.ports["AdminClientPort"], source)
            t.reply()
            t.say("QLOGIN postmaster")
            answer = t.say(password)
            t.close()
            return answer

        # Each failure in a row delays the address one second more: wait
        # each delay out, so every guess is really checked.
        for n in range(1, 11):
            self.assertTrue(attempt(attacker, "guess%d" % n).startswith("500 Invalid Logon"))
            if n < 10:
                time.sleep(n + 0.3)
        time.sleep(10.5)   # past the last delay, not past the lockout
        self.assertTrue(attempt(attacker, "trove").startswith("500 Invalid Logon"))
        self.assertTrue(attempt("127.0.0.1", "trove").startswith("200 Successful login"))

        def alerts():
            box = os.path.join(self.p.base_dir, "Postmaster")
            found = []
            for n in sorted(os.listdir(box)) if os.path.isdir(box) else []:
                if re.match(r"I.*\.TMP$", n, re.I):
                    with open(os.path.join(box, n), "rb") as f:
                        text = f.read().decode("latin-1")
                    if "Subject: QELTA - Logons locked out" in text:
                        found.append(text)
            return found

        deadline = time.monotonic() + 10
        while not alerts() and time.monotonic() < deadline:
            time.sleep(0.2)
        found = alerts()
        self.assertEqual(len(found), 1, found)
        self.assertIn("Logons from %s have failed 10 times in a row" % attacker, found[0])
        self.assertIn("Logons from %s locked out for 15 minutes" % attacker, self.p.log())

    def test_new_password_waits_about_a_second_for_a_logged_on_administrator(self):
        admin = Terminal(self.p.ports["AdminClientPort"])
        admin.reply()
        admin.say("QLOGIN postmaster")
        self.assertIn("200 Successful login", admin.say("trove"))
        t = Terminal(self.p.ports["PasswordClientPort"])
        t.reply()
        t.say("USER alice")
        t.say("PASS secret")
        started = time.monotonic()
        self.assertEqual("500 Properties currently busy - please retry\r\n", t.say("NEWPASS better1"))
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual("200 Bye\r\n", admin.say("QUIT"))
        admin.close()
        self.assertEqual("200 New password accepted - Thanks\r\n", t.say("NEWPASS better1"))
        t.close()
        self.assertEqual(0, pop3_login(self.p.ports["Pop3ClientPort"], "alice", "better1"))


if __name__ == "__main__":
    unittest.main()
