"""test_console_api - the web console's API with a plain HTTP client: what
needs a session and a CSRF token, logon rules and the delay of wrong
passwords, sessions across a restart, path tricks in queue and file names,
the mailbox lock a POP3 session holds, and HTTPS with the TLS certificate."""

import concurrent.futures
import os
import poplib
import ssl
import time
import unittest

from console_support import ConsoleServer, Http, wait_until
from qelta_harness import registry_password
from tls_certs import make_certs


def snapshot(root):
    """Every file under root with its size and modification time."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            path = os.path.join(d, f)
            st = os.stat(path)
            out[path] = (st.st_size, st.st_mtime_ns)
    return out


class ConsoleApiTest(unittest.TestCase):
    def setUp(self):
        self.s = ConsoleServer()
        self.addCleanup(self.s.close)
        self.s.start()
        self.http = self.s.http()

    def deliver(self, to, subject="hello", count=1):
        before = len(self.s.mailbox_files(to))
        for i in range(count):
            self.s.send_mail(to + "@example.com", "%s %d" % (subject, i), "body %d" % i)
        self.assertTrue(wait_until(lambda: len(self.s.mailbox_files(to)) == before + count))
        return self.s.mailbox_files(to)

    def test_every_path_needs_a_session_and_every_change_the_sessions_csrf_token(self):
        files = self.deliver("ann")
        ann_file = files[0]
        paths = [("GET", "/api/session"), ("GET", "/api/status"), ("GET", "/api/traffic"),
                 ("GET", "/api/queues"), ("GET", "/api/queues/ann"), ("GET", "/api/queues/%2AOutQueue"),
                 ("GET", "/api/queues/ann/" + ann_file), ("DELETE", "/api/queues/ann/" + ann_file),
                 ("POST", "/api/logoff")]
        for method, path in paths:
            for cookie in (None, "0" * 32, "not-a-token"):
                status, _, _ = self.http.request(method, path, cookie=cookie)
                self.assertEqual(401, status, (method, path, cookie))

        cookie, csrf = self.http.logon("Postmaster", "trove")
        other_cookie, other_csrf = self.http.logon("carol", "c4rolpw")
        self.assertNotEqual(csrf, other_csrf)
        for method, path in paths:
            if method == "GET":
                self.assertEqual(200, self.http.request(method, path, cookie=cookie)[0], path)
                continue
            for token in (None, "", other_csrf, csrf.upper(), csrf[:-1]):
                status, _, _ = self.http.request(method, path, cookie=cookie, csrf=token)
                self.assertEqual(403, status, (method, path, token))
        # Nothing was done: the message is there and both sessions still work.
        self.assertEqual(files, self.s.mailbox_files("ann"))
        self.assertEqual(200, self.http.request("GET", "/api/status", cookie=cookie)[0])
        self.assertEqual(200, self.http.request("GET", "/api/status", cookie=other_cookie)[0])

        status, body = self.http.json("DELETE", "/api/queues/ann/" + ann_file, cookie=cookie, csrf=csrf)
        self.assertEqual(200, status, body)
        self.assertEqual([], self.s.mailbox_files("ann"))
        status, queues = self.http.json("GET", "/api/queues", cookie=cookie)
        self.assertIn({"name": "ann", "pending": 0}, queues["queues"])
        self.assertIn("Console: Postmaster deleted %s from ann" % ann_file, self.s.p.log())
        status, headers, _ = self.http.request("POST", "/api/logoff", cookie=cookie, csrf=csrf)
        self.assertEqual(200, status)
        self.assertIn("Max-Age=0", headers["set-cookie"])
        self.assertEqual(401, self.http.request("GET", "/api/status", cookie=cookie)[0])
        self.assertEqual(200, self.http.request("GET", "/api/status", cookie=other_cookie)[0])

    def test_logon_takes_administrators_only_with_the_exact_password(self):
        cases = [
            ("Postmaster", "trove", 200),
            ("POSTMASTER", "trove", 200),      # user ids without case
            ("Postmaster", "TROVE", 401),      # passwords exact
            ("Postmaster", "trove ", 401),
            ("Postmaster", "trove" + "x" * 30, 401),
            ("ann", "annpw", 401),             # right password, not an administrator
            ("nobody", "trove", 401),
            ("", "", 401),
            ("x\r\nConsole: Postmaster logged on", "trove", 401),
        ]
        for user, password, expected in cases:
            status, headers, body = self.http.request("POST", "/api/logon",
                                                      body={"user": user, "password": password})
            self.assertEqual(expected, status, (user, password, body))
            if expected == 200:
                cookie = headers["set-cookie"]
                for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
                    self.assertIn(attribute, cookie)
                self.assertNotIn("Secure", cookie)   # plain HTTP here
            else:
                self.assertNotIn("set-cookie", headers)
                self.assertIn(b"Invalid Logon", body)
        for bad in (b"", b"not json", b"[1,2]", b'{"user": 1, "password": "trove"}'):
            status, headers, _ = self.http.request("POST", "/api/logon", body=bad)
            self.assertEqual(400, status, bad)
            self.assertNotIn("set-cookie", headers)
        # What was typed reaches the log as one line.
        self.assertNotIn("\nConsole: Postmaster logged on", self.s.p.log())
        # Only JSON is taken, which a form on another site cannot send unasked.
        status, headers, _ = self.http.request("POST", "/api/logon", body="user=Postmaster&password=trove",
                                               headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(415, status)
        self.assertNotIn("set-cookie", headers)
        # Automatic logon is not set up: refused.
        self.assertEqual(401, self.http.request("POST", "/api/logon", body={"auto": True})[0])

    def test_automatic_logon_from_this_machine(self):
        self.s.stop()
        self.s.p.set("", "LoginUser", "carol")
        self.s.p.set("", "LoginPassword", registry_password("c4rolpw", 3))
        self.s.start()
        status, body = self.http.json("POST", "/api/logon", body={"auto": True})
        self.assertEqual(200, status, body)
        self.assertEqual("carol", body["user"])
        self.s.stop()
        self.s.p.set("", "LoginPassword", registry_password("wrong", 3))
        self.s.start()
        status, body = self.http.json("POST", "/api/logon", body={"auto": True})
        self.assertEqual(401, status)
        self.assertIn("bad auto-logon", body["error"])

    def test_a_session_from_before_a_restart_no_longer_works(self):
        cookie, csrf = self.http.logon("Postmaster", "trove")
        self.assertEqual(200, self.http.request("GET", "/api/queues", cookie=cookie)[0])
        self.s.stop()
        self.s.start()
        self.assertEqual(401, self.http.request("GET", "/api/queues", cookie=cookie)[0])
        self.assertEqual(401, self.http.request("POST", "/api/logoff", cookie=cookie, csrf=csrf)[0])

    def test_path_tricks_in_queue_and_file_names_are_refused_and_touch_nothing(self):
        ann = self.deliver("ann")[0]
        bob = self.deliver("bob")[0]
        # Files a trick would aim at: outside any mailbox, and another's.
        with open(os.path.join(self.s.p.base_dir, "I0FFF.TMP"), "wb") as f:
            f.write(b"\0\0\0\0Subject: outside\r\n\r\nsecret\r\n")
        cookie, csrf = self.http.logon("Postmaster", "trove")
        before = snapshot(self.s.p.base_dir)
        tricks = [
            "/api/queues/ann/..%2FUSER.LST", "/api/queues/ann/..%2F..%2Fetc%2Fpasswd",
            "/api/queues/ann/../USER.LST", "/api/queues/../USER.LST", "/api/queues/..",
            "/api/queues/%2e%2e/USER.LST", "/api/queues/%2E%2E/I0FFF.TMP", "/api/queues/ann/%2e%2e",
            "/api/queues/ann/%2e", "/api/queues/ann/I0FFF.TMP%00", "/api/queues/ann%00/" + ann,
            "/api/queues/ann/%00", "/api/queues/ann/%2FUSER.LST", "/api/queues/ann%2F..%2F/I0FFF.TMP",
            "/api/queues/ann/..%5CUSER.LST", "/api/queues/ann/\\..\\USER.LST",
            "/api/queues/ann/USER.LST", "/api/queues/ann/I0FFF.TMP", "/api/queues/ann/" + bob,
            "/api/queues/ann/.." + ann, "/api/queues/ann//" + ann, "/api/queues/%2Fann/" + ann,
            "/api/queues/OutQueue/" + ann, "/api/queues/%2AOutQueue/" + ann,
            "/api/queues/ANN/../bob/" + bob, "/api/queues/ann/%252e%252e",
        ]
        for path in tricks:
            for method in ("GET", "DELETE"):
                status, _, body = self.http.request(method, path, cookie=cookie, csrf=csrf)
                self.assertIn(status, (400, 404), (method, path, body))
                self.assertNotIn(b"secret", body, path)
        self.assertEqual(before, snapshot(self.s.p.base_dir))
        # The names as listed still work, whatever case the queue is asked in.
        status, _, body = self.http.request("GET", "/api/queues/ANN/" + ann, cookie=cookie)
        self.assertEqual(200, status)
        self.assertIn(b"hello 0", body)

    def test_two_hundred_wrong_passwords_take_the_delays_and_never_log_on(self):
        def attempt(i):
            start = time.monotonic()
            status, headers, body = self.http.request(
                "POST", "/api/logon", body={"user": "Postmaster", "password": "guess%d" % i}, timeout=600)
            return status, "set-cookie" in headers, body, time.monotonic() - start

        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            results = list(pool.map(attempt, range(200)))
        self.assertEqual({(401, False, b'{"error":"Invalid Logon"}')}, {r[:3] for r in results})
        took = sorted(r[3] for r in results)
        # One second after the first failure, growing to ten.
        self.assertGreaterEqual(took[0], 0.9)
        self.assertGreaterEqual(took[100], 9.0)
        self.assertNotIn("logged on", self.s.p.log())
        # The right password still logs on, and clears the count.
        cookie, _ = self.http.logon("Postmaster", "trove")
        self.assertIsNotNone(cookie)
        start = time.monotonic()
        self.assertEqual(401, self.http.request("POST", "/api/logon",
                                                body={"user": "Postmaster", "password": "x"})[0])
        self.assertLess(time.monotonic() - start, 5)

    def test_a_mailbox_a_pop3_session_has_open_is_not_deleted_from(self):
        files = self.deliver("ann")
        cookie, csrf = self.http.logon("Postmaster", "trove")
        pop = poplib.POP3("127.0.0.1", self.s.p.ports["Pop3ClientPort"], timeout=20)
        pop.user("ann")
        pop.pass_("annpw")
        status, page = self.http.json("GET", "/api/queues/ann", cookie=cookie)
        self.assertTrue(page["locked"])
        status, body = self.http.json("DELETE", "/api/queues/ann/" + files[0], cookie=cookie, csrf=csrf)
        self.assertEqual(409, status)
        self.assertEqual("Attempt to lock Mailbox Failed. Please retry later.", body["error"])
        self.assertEqual(files, self.s.mailbox_files("ann"))
        pop.quit()
        self.assertTrue(wait_until(lambda: not self.http.json("GET", "/api/queues/ann", cookie=cookie)[1]["locked"]))
        status, body = self.http.json("DELETE", "/api/queues/ann/" + files[0], cookie=cookie, csrf=csrf)
        self.assertEqual(200, status, body)
        self.assertEqual([], self.s.mailbox_files("ann"))

    def test_queue_pages_and_message_pages(self):
        self.deliver("bob", count=5)
        cookie, _ = self.http.logon("Postmaster", "trove")
        status, page = self.http.json("GET", "/api/queues/bob?offset=1&limit=2", cookie=cookie)
        self.assertEqual(200, status)
        self.assertEqual(5, page["total"])
        self.assertEqual(["hello 1", "hello 2"], [m["subject"] for m in page["messages"]])
        status, page = self.http.json("GET", "/api/queues/bob?limit=1&order=newest", cookie=cookie)
        self.assertEqual(["hello 4"], [m["subject"] for m in page["messages"]])
        name = page["messages"][0]["file"]
        status, headers, first = self.http.request("GET", "/api/queues/bob/%s?limit=10" % name, cookie=cookie)
        self.assertEqual(200, status)
        self.assertEqual(10, len(first))
        self.assertEqual("10", headers["x-next-offset"])
        total = int(headers["x-message-total"])
        status, headers, rest = self.http.request("GET", "/api/queues/bob/%s?offset=10&limit=100000" % name,
                                                  cookie=cookie)
        self.assertEqual(total, len(first) + len(rest))
        self.assertIn(b"Subject: hello 4", first + rest)
        self.assertTrue(headers["content-type"].startswith("text/plain"))
        self.assertEqual("nosniff", headers["x-content-type-options"])
        self.assertEqual("DENY", headers["x-frame-options"])
        self.assertIn("script-src 'self'", headers["content-security-policy"])

    def test_the_outgoing_queue_lists_recipients_and_deletes_under_its_lock(self):
        self.s.send_mail("far@remote.example,near@remote.example", "out there", "body")
        queue = os.path.join(self.s.p.base_dir, "OutQueue")
        listed = lambda: sorted(f for f in os.listdir(queue) if f.upper().startswith("Q") and f.upper().endswith(".TMP")) if os.path.isdir(queue) else []
        self.assertTrue(wait_until(listed))
        cookie, csrf = self.http.logon("Postmaster", "trove")
        status, queues = self.http.json("GET", "/api/queues", cookie=cookie)
        self.assertEqual({"name": "*OutQueue", "pending": 1}, queues["queues"][-1])
        status, page = self.http.json("GET", "/api/queues/%2AOutQueue", cookie=cookie)
        self.assertTrue(page["outgoing"])
        [row] = page["messages"]
        self.assertEqual("far@remote.example, near@remote.example", row["to"])
        self.assertEqual("out there", row["subject"])
        # The text starts after the envelope.
        status, _, text = self.http.request("GET", "/api/queues/%2AOutQueue/" + row["file"], cookie=cookie)
        self.assertEqual(200, status)
        self.assertNotIn(b"RCPT TO", text)
        self.assertIn(b"Subject: out there", text)
        # The header as it will be sent, one address a line; pages that
        # cut through it and through the body add up to the same text.
        self.assertIn(b"To: far@remote.example,\r\n    near@remote.example\r\n", text)
        pieces, offset = b"", 0
        while True:
            status, headers, piece = self.http.request(
                "GET", "/api/queues/%%2AOutQueue/%s?offset=%d&limit=37" % (row["file"], offset), cookie=cookie)
            self.assertEqual(int(headers["x-message-total"]), len(text))
            pieces += piece
            offset = int(headers["x-next-offset"])
            if not piece:
                break
        self.assertEqual(text, pieces)
        status, body = self.http.json("DELETE", "/api/queues/%2AOutQueue/" + row["file"], cookie=cookie, csrf=csrf)
        self.assertEqual(200, status, body)
        self.assertEqual([], listed())
        status, queues = self.http.json("GET", "/api/queues", cookie=cookie)
        self.assertEqual({"name": "*OutQueue", "pending": 0}, queues["queues"][-1])


class ConsoleSwitchTest(unittest.TestCase):
    def test_switched_off_nothing_listens_and_the_log_says_so(self):
        s = ConsoleServer(settings={("", "EnableConsoleServer"): 0})
        self.addCleanup(s.close)
        s.p.start()
        self.assertTrue(s.p.wait_for_log("Console Server Disabled - Not Starting"))
        with self.assertRaises(ConnectionRefusedError):
            s.http().request("GET", "/", timeout=5)


class ConsoleHttpsTest(unittest.TestCase):
    def test_https_with_the_tls_certificate_and_a_secure_cookie(self):
        s = ConsoleServer()
        self.addCleanup(s.close)
        certs = make_certs(os.path.join(s.box.root, "certs"))
        s.p.set("TLS", "TlsCertificateFile", certs.cert)
        s.p.set("TLS", "TlsKeyFile", certs.key)
        s.start()
        self.assertIn("CONSOLE server listening on port %d (https)" % s.port, s.proc.output()[1])
        context = ssl.create_default_context(cafile=certs.ca)
        https = Http(s.port, host="localhost", tls_context=context)
        status, headers, _ = https.request("POST", "/api/logon", body={"user": "Postmaster", "password": "trove"})
        self.assertEqual(200, status)
        self.assertIn("Secure", headers["set-cookie"])
        with self.assertRaises(Exception):
            s.http().request("GET", "/api/status", timeout=5)


if __name__ == "__main__":
    unittest.main()
