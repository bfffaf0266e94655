"""test_finger_ldap - the Finger and LDAP servers of the real qelta.

Finger is queried with the finger client, which always uses port 79: the
server and the client then run inside a network namespace of their own
(unshare -n, loopback up), which needs root; without root that test is
skipped. LDAP is queried with ldapsearch, version 2 and, with the
LdapAcceptVersion3 setting on, version 3. Each user's UserInfo.Txt,
UserPlan.Txt and LDAP.DAT are written into the mailbox directories before
the server starts.
"""

import base64
import os
import smtplib
import socket
import subprocess
import threading
import time
import unittest

from ldap_wire import LdapConnection, any_of, equality, present
from qelta_harness import Process, Sandbox, qelta_bin, write_user_file

USERS = [("Postmaster", "trove", True), ("alice", "secret"), ("Adam", "pw1"), ("boxer", "pw2")]
FILES = {
    "alice": {"UserInfo.Txt": "Full Name: Alice Liddell\r\nOther Information: room 12\r\n",
              "UserPlan.Txt": "Away until Monday.\r\n",
              "LDAP.DAT": "telephoneNumber: 555 1234\r\ntelephoneNumber:999\r\nsn:Liddell\r\n"},
    "Adam": {"LDAP.DAT": "sn:Smith\r\n"},
}


def write_mailbox_files(base_dir):
    for user, files in FILES.items():
        d = os.path.join(base_dir, user)
        os.makedirs(d, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(d, name), "w", newline="") as f:
                f.write(text)


def ldif_entries(text):
    """{dn: {attribute: [values]}} from ldapsearch's LDIF output."""
    entries = {}
    current = None
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            current = None if not line.strip() else current
            continue
        name, _, value = line.partition(":")
        if value.startswith(": "):   # LDIF base64: a value with a leading blank
            value = base64.b64decode(value[2:]).decode("latin-1")
        else:
            value = value[1:] if value.startswith(" ") else value
        if name == "dn":
            current = entries.setdefault(value, {})
        elif current is not None:
            current.setdefault(name, []).append(value)
    return entries


def can_make_network_namespace():
    if os.geteuid() != 0:
        return False
    r = subprocess.run(["unshare", "-n", "ip", "link", "set", "lo", "up"], capture_output=True)
    return r.returncode == 0


@unittest.skipUnless(can_make_network_namespace(),
                     "finger always uses port 79: needs root and a network namespace of its own")
class FingerTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, USERS)
        write_mailbox_files(self.p.base_dir)
        self.p.set("", "FingerClientPort", 79)
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "ip link set lo up && exec sleep 600"])
        self.addCleanup(self.holder.wait)
        self.addCleanup(self.holder.kill)
        self.addCleanup(self.box.close)
        deadline = time.monotonic() + 10
        while b"UP" not in self.netns(["ip", "link", "show", "lo"]).stdout:
            self.assertLess(time.monotonic(), deadline, "loopback did not come up")
            time.sleep(0.05)
        out, err = (os.path.join(self.box.root, n) for n in ("finger.out", "finger.err"))
        with open(out, "w") as o, open(err, "w") as e:
            popen = subprocess.Popen(["nsenter", "-t", str(self.holder.pid), "-n", qelta_bin()],
                                     cwd=self.p.base_dir, env=self.box.env(),
                                     stdin=subprocess.DEVNULL, stdout=o, stderr=e)
        proc = Process(popen, out, err, self.p)
        self.box.processes.append(proc)
        self.p.wait_ready(proc)

    def netns(self, argv):
        return subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n"] + argv,
                              capture_output=True, timeout=20)

    def finger(self, *args):
        r = self.netns(["finger"] + list(args))
        self.assertEqual(0, r.returncode, r.stderr)
        return r.stdout.decode("latin-1").replace("\r\n", "\n")

    def test_user_list(self):
        out = self.finger("@127.0.0.1")
        self.assertIn("UserId               Waiting Mail\n", out)
        for user, *_ in USERS:
            self.assertRegex(out, r"\n%s\s+N\n" % user)

    def test_details_match_part_of_the_id_in_any_case(self):
        out = self.finger("a@127.0.0.1")
        for shown in ("alice", "Adam", "Postmaster"):
            self.assertIn("UserId: %s\n" % shown, out)
        self.assertNotIn("UserId: boxer", out)
        self.assertIn("Plan:\nAway until Monday.\n", out)
        self.assertIn("No Plan.\n", out)
        self.assertNotIn("Alice Liddell", out)

    def test_long_form_adds_the_information_text(self):
        out = self.finger("-l", "alice@127.0.0.1")
        self.assertIn("Full Name: Alice Liddell\nOther Information: room 12\n", out)
        self.assertIn("User has no waiting messages\n", out)


class LdapTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, USERS)
        write_mailbox_files(self.p.base_dir)
        self.p.set("", "DefaultDomain", "office.example")
        self.p.set("Diagnostics", "LogLdapServer", 1)

    def search(self, version, filt, *attrs, base="", expect=0, options=()):
        r = subprocess.run(["ldapsearch", "-x", "-LLL", "-P", str(version), "-o", "ldif-wrap=no",
                            "-H", "ldap://127.0.0.1:%d" % self.p.ports["LdapClientPort"],
                            "-b", base, "-w", "secret-bind-pw", "-D", "cn=anyone"] + list(options) +
                           [filt] + list(attrs),
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(expect, r.returncode, r.stderr + r.stdout)
        return ldif_entries(r.stdout)

    def whoami(self, *options):
        return subprocess.run(["ldapwhoami", "-x", "-H", "ldap://127.0.0.1:%d" % self.p.ports["LdapClientPort"]] +
                              list(options), capture_output=True, text=True, timeout=20)

    def test_filters_and_attributes_version2(self):
        self.p.start()
        every = {u for u, *_ in USERS}
        cases = [
            ("(objectclass=*)", every),
            ("(objectclass=QELTAUser)", every),
            ("(objectclass=person)", set()),
            ("(cn=alice)", {"alice"}),
            ("(cn=ad*)", {"Adam"}),
            ("(cn=*x*)", {"boxer"}),
            ("(sn=*)", {"alice", "Adam"}),
            ("(&(cn=a*)(sn=*))", {"alice", "Adam"}),
            ("(|(cn=boxer)(sn=smith))", {"boxer", "Adam"}),
            ("(!(cn=*a*))", {"boxer"}),
            ("(telephoneNumber= 555 1234)", {"alice"}),
            ("(mail=adam@office.example)", {"Adam"}),
        ]
        for filt, expected in cases:
            with self.subTest(filter=filt):
                self.assertEqual(expected, set(self.search(2, filt)))
        entries = self.search(2, "(cn=alice)")
        self.assertEqual({"cn": ["alice"], "mail": ["alice@office.example"], "ou": [""]}, entries["alice"])
        entries = self.search(2, "(cn=alice)", "telephoneNumber", "sn", "cn")
        self.assertEqual({"telephoneNumber": [" 555 1234"], "sn": ["Liddell"], "cn": ["alice"]},
                         entries["alice"])
        self.assertEqual({"Adam"}, set(self.search(2, "(objectclass=*)", base="Adam")))
        self.assertEqual(every, set(self.search(2, "(objectclass=*)", base="cn=Adam,o=x")))
        # The trace has every byte, but not the bind password.
        trace = self.p.log("LDAPSVR.LOG")
        bytes_got = [int(l.rsplit("0x", 1)[1], 16) for l in trace.splitlines() if ": Got 0x" in l]
        self.assertTrue(": Sent 0x65\r\n" in trace)
        self.assertTrue(bytes(bytes_got).find(b"cn=anyone") >= 0)
        self.assertEqual(-1, bytes(bytes_got).find(b"secret-bind-pw"))

    def test_version3_refused_by_default_and_answered_with_the_setting(self):
        self.p.start()
        self.search(3, "(cn=alice)", expect=1)   # operations error: "Unsupported LDAP Version"
        self.assertTrue(self.p.wait_for_log("Unsupported Version Number 3"))
        self.box.close()

        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, USERS)
        write_mailbox_files(self.p.base_dir)
        self.p.set("", "LdapAcceptVersion3", 1)
        self.p.start()
        self.assertEqual({"alice", "Adam"}, set(self.search(3, "(|(cn=alice)(cn=adam))", "cn")))

    def test_version3_option_answers_address_books(self):
        self.p.set("", "LdapAcceptVersion3", 1)
        self.p.start()
        every = {u for u, *_ in USERS}
        alice_all = {"cn": ["alice"], "mail": ["alice@office.example"],
                     "telephoneNumber": [" 555 1234"], "sn": ["Liddell"]}
        cases = [
            ("root entry", dict(filt="(objectclass=*)", attrs=("supportedLDAPVersion", "namingContexts"),
                                options=("-s", "base")),
             0, {"": {"supportedLDAPVersion": ["2", "3"], "namingContexts": ["dc=office,dc=example"]}}),
            ("* is every attribute", dict(filt="(cn=alice)", attrs=("*",), base="dc=office,dc=example"),
             0, {"alice": alice_all}),
            ("1.1 is none", dict(filt="(cn=alice)", attrs=("1.1",)), 0, {"alice": {}}),
            ("size limit", dict(filt="(objectclass=*)", attrs=("cn",), options=("-z", "2")),
             4, {"Postmaster": {"cn": ["Postmaster"]}, "alice": {"cn": ["alice"]}}),
            ("paged results, not critical", dict(filt="(objectclass=*)", attrs=("1.1",),
                                                 options=("-E", "pr=2/noprompt")),
             0, {u: {} for u in every}),
            ("paged results, critical", dict(filt="(objectclass=*)", options=("-E", "!pr=2/noprompt")),
             12, {}),
        ]
        for name, args, code, expected in cases:
            with self.subTest(name):
                got = self.search(3, args["filt"], *args.get("attrs", ()), base=args.get("base", ""),
                                  options=args.get("options", ()), expect=code)
                self.assertEqual(expected, got)
        r = self.whoami()
        self.assertEqual((0, "anonymous\n"), (r.returncode, r.stdout), r.stderr)
        r = self.whoami("-ZZ")   # StartTLS demanded: refused in an ExtendedResponse, not a dropped session
        self.assertNotEqual(0, r.returncode)
        self.assertIn("Server is unavailable (52)", r.stderr)
        # Version 2 clients see none of it: the root search is a search of every user.
        self.assertEqual(every, set(self.search(2, "(objectclass=*)", "cn", options=("-s", "base"))))

    def test_malformed_request_ends_the_session(self):
        self.p.start()
        cases = [
            (b"\x04\x03abc", "Invalid TAG - 4 (not 16)"),
            (b"\x30\x80", "Invalid Length form 0x80"),
            (b"\x30\x85\x01\x00\x00\x00\x00", "Invalid Length form 0x85"),
            (b"\x30\x84\x7f\xff\xff\xff", "Request too long"),
            (b"\x30\x05\x02\x01\x01\x60\x07", "Invalid Length 0x00000007 (only 0x00000000 left)"),
            # A message id of five octets would be answered with another id.
            (b"\x30\x09\x02\x05\x01\x00\x00\x00\x02\x42\x00", "Invalid Integer length 5"),
        ]
        for data, log in cases:
            with self.subTest(log=log):
                s = socket.create_connection(("127.0.0.1", self.p.ports["LdapClientPort"]), timeout=10)
                s.sendall(data)
                self.assertEqual(b"", s.recv(100))
                s.close()
                self.assertTrue(self.p.wait_for_log(log), self.p.log())


class LdapBesideMailTest(unittest.TestCase):
    """Searches that keep the LDAP server busy must not hold up mail, least of
    all mail to a user whose autoresponder keeps its log under the same lock
    as the directory data."""

    USERS = 1000

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        users = [("Postmaster", "pm", True), ("ann", "a1"), ("bob", "b1")]
        users += [("user%04d" % i, "pw") for i in range(self.USERS)]
        write_user_file(self.p.base_dir, users)
        for name, *_ in users:
            d = os.path.join(self.p.base_dir, name)
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "LDAP.DAT"), "w", newline="") as f:
                f.write("sn:Surname of %s\r\ntelephoneNumber:555 %s\r\n" % (name, name))
        with open(os.path.join(self.p.base_dir, "ann", "autorespond.txt"), "w") as f:
            f.write("Away\n")
        self.p.set("", "LocalDomains", "office.example")
        self.p.set("", "DefaultDomain", "office.example")
        self.p.start()
        self.ldap_port = self.p.ports["LdapClientPort"]

    def test_a_filter_past_the_cap_is_refused_at_once_and_the_session_goes_on(self):
        c = LdapConnection(self.ldap_port)
        self.addCleanup(c.close)
        c.bind()
        huge = any_of([present("a")] * 20000)   # 60,000 bytes: a whole, well-formed request
        self.assertEqual((0, 2, "Filter too complex"), c.search(huge, ["cn"]))
        self.assertEqual((1, 0, "Query Finished"), c.search(equality("cn", "ann"), ["cn"]))

    def test_mail_is_not_held_up_by_searches(self):
        # The largest filter taken, matching nobody, over every user's data.
        heavy = any_of([equality("sn", "nobody %d" % i) for i in range(500)])
        searches = []
        stop = threading.Event()
        errors = []

        def searcher():
            try:
                c = LdapConnection(self.ldap_port)
                c.bind()
                while not stop.is_set():
                    began = time.monotonic()
                    searches.append((c.search(heavy, ["cn"]), time.monotonic() - began))
                c.close()
            except Exception as e:   # reported below, not lost in the thread
                errors.append(e)

        threads = [threading.Thread(target=searcher) for _ in range(4)]
        for t in threads:
            t.start()
        try:
            while len(searches) < 4 and not errors:
                time.sleep(0.05)
            transactions = []
            for i in range(5):
                began = time.monotonic()
                with smtplib.SMTP("127.0.0.1", self.p.ports["SmtpClientPort"], timeout=120) as smtp:
                    smtp.ehlo("pc1")
                    mail_at = time.monotonic()
                    self.assertEqual(250, smtp.mail("bob@office.example")[0])
                    mail_took = time.monotonic() - mail_at
                    self.assertEqual(250, smtp.rcpt("ann@office.example")[0])
                    self.assertEqual(250, smtp.data(b"Subject: during a search %d\r\n\r\nHello\r\n" % i)[0])
                transactions.append((mail_took, time.monotonic() - began))
        finally:
            stop.set()
            for t in threads:
                t.join(120)
        self.assertEqual([], errors)
        self.assertTrue(all(result == (0, 0, "Query Finished") for result, _ in searches), searches[:3])
        one_search = sorted(took for _, took in searches)[len(searches) // 2]
        worst_mail = max(m for m, _ in transactions)
        worst_delivery = max(t for _, t in transactions)
        # Measured against the searches themselves: a delivery that waited
        # for one would take at least as long as one.
        self.assertLess(worst_mail, one_search / 2, (transactions, one_search))
        self.assertLess(worst_delivery, one_search, (transactions, one_search))
        # Every message reached ann, and bob got ann's one answer.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ann = [n for n in os.listdir(os.path.join(self.p.base_dir, "ann")) if n.upper().startswith("I")]
            bob = [n for n in os.listdir(os.path.join(self.p.base_dir, "bob")) if n.upper().startswith("I")]
            if len(ann) == 5 and len(bob) == 1:
                break
            time.sleep(0.1)
        self.assertEqual((5, 1), (len(ann), len(bob)))


if __name__ == "__main__":
    unittest.main()
