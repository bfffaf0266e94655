"""test_wizard - qeltawiz driven through standard input.

Each run pipes one answer a line into the real qeltawiz against a sandbox
profile, then reads the registry file it wrote; the server started on that
file shows that it reads the wizard's values back.
"""

import os
import pwd
import socket
import subprocess
import time
import unittest

from qelta_harness import Sandbox, free_ports, registry_password, write_user_file
from service_tools import Terminal, read_registry
import tls_certs

ROOT = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"
MAIL = ROOT + "\\MailServer"
RAS = ROOT + "\\Ras"
HERE = os.path.dirname(os.path.abspath(__file__))
CONNECTION_PASSWORD_KEY = 5
SCHEDULE = ROOT + "\\Schedule"
ADMIN = ROOT + "\\Admin"
TLS = ROOT + "\\TLS"


def qeltawiz_bin():
    path = os.environ.get("QELTAWIZ_BIN")
    if not path:
        raise RuntimeError("QELTAWIZ_BIN must name the qeltawiz program")
    return path


# The TLS and logon answers of a page that keeps the offered values and has no login.
KEEP_POP3_TLS = ["", "", ""]            # security, port, days on the provider and KB
KEEP_SMTP_TLS = ["", "", ""]            # security, port, login
KEEP_TLS = KEEP_POP3_TLS + KEEP_SMTP_TLS


def custom_answers(dial=None, usage="2", admin=("Adm1n-pw", "Adm1n-pw"), pop3="pop.example.net",
                   smtp="smtp.example.net",
                   pop3_tls=KEEP_POP3_TLS, smtp_tls=KEEP_SMTP_TLS):
    """A custom ISP "MyISP"; dial = None (no phone book), or the dial-up
    answers (yes/no, entry, user, password)."""
    answers = ["",                      # base directory: the stored one
               "6", "MyISP",            # Other : MyISP
               pop3] + list(pop3_tls) + ["ann", "pop-secret", "example.com ann@example.org",
                                                      smtp] + list(smtp_tls)
    answers += list(dial or [])
    answers += [usage] + list(admin)
    return answers


class WizardTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()

    def wizard(self, answers, *args, **env):
        return subprocess.run([qeltawiz_bin()] + list(args), input="\n".join(answers) + "\n",
                              capture_output=True, text=True, env=self.box.env(**env), timeout=60)

    def run_ok(self, answers, *args, **env):
        r = self.wizard(answers, *args, **env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def reg(self):
        return read_registry(self.box.registry_path)

    def registry_text(self):
        with open(self.box.registry_path, "rb") as f:
            return f.read()

    def phone_book(self, *entries):
        with open(os.path.join(self.p.base_dir, "PHONEBK.TXT"), "w") as f:
            for e in entries:
                f.write("[%s]\ndial=true\nhangup=true\nstatus=true\n\n" % e)

    def test_custom_isp_on_the_lan(self):
        r = self.run_ok(custom_answers())
        reg = self.reg()
        mail, ras, root = reg[MAIL], reg[RAS], reg[ROOT]
        self.assertEqual((mail["Pop3Server"], mail["Pop3UserId"], mail["Name"]),
                         ("pop.example.net", "ann", "MyISP"))
        self.assertEqual(ras["SMTPServers"], "smtp.example.net")
        self.assertEqual(mail["AcceptDomains"], "example.com;ann@example.org")
        self.assertEqual(mail["UseReceivedFields"], 0)
        self.assertEqual((mail["LeaveMailOnServer"], mail["MaxDownloadSize"], mail["Pop3Port"],
                          mail["RemoveDuplicates"], mail["RoutingMethod"], mail["UseConnections"]),
                         (5, 1000, 110, 1, 1, 1))
        self.assertEqual((mail["Pop3Security"], ras["SmtpSecurity"], ras["SmtpAuthUser"]), (0, 0, ""))
        self.assertEqual((root["LocalDomains"], root["DefaultDomain"]),
                         ("example.com;ann@example.org", "example.com"))
        # LAN: no dial-up values at all.
        self.assertEqual(ras["Use"], 0)
        for name in ("UserName", "Password", "Connection", "Retries", "Timeout", "Interval"):
            self.assertNotIn(name, ras)
        # Business (high security).
        self.assertEqual((root["AllowMenuDial"], root["AllowMenuShutdown"]), (0, 0))
        self.assertEqual((reg[SCHEDULE]["Mode"], reg[SCHEDULE]["CheckIncoming"],
                          reg[SCHEDULE]["StartTime"], reg[SCHEDULE]["StopTime"]), (1, 60, 8, 18))
        self.assertIn('"Days"=hex:00,00,00,00,01,00,00,00,01,00,00,00,01,00,00,00,01,00,00,00,01,00,\\\r\n'
                      '  00,00,00,00,00,00', self.registry_text().decode())
        # Passwords never in clear.
        text = self.registry_text()
        for secret in (b"pop-secret", b"Adm1n-pw"):
            self.assertNotIn(secret, text)
        self.assertRegex(mail["Pop3Password"], r"^[A-Z]{20}$")
        self.assertRegex(reg[ADMIN]["InitialAdminPassword"], r"^[A-Z]{16}$")
        self.assertIn("Pop3Password         (set, stored scrambled)", r.stdout)
        self.assertIn('Next: start the server with "qelta"', r.stdout)
        self.assertIn("== Select Your ISP ==", r.stdout)
        self.assertEqual(r.stdout.count("== Define your ISP =="), 2)

        # The server reads the administrator's password back: Postmaster logs on with it.
        server = self.p.start()
        url = "pop3://127.0.0.1:%d/" % self.p.ports["Pop3ClientPort"]
        for password, code in (("Adm1n-pw", 0), ("trove", 67)):
            with self.subTest(password=password):
                c = subprocess.run(["curl", "-s", "-u", "Postmaster:" + password, url],
                                   capture_output=True, timeout=30)
                self.assertEqual(c.returncode, code)
        self.assertEqual(self.p.stop(server), 0)

    def test_passwords_are_not_echoed_on_a_terminal(self):
        t = Terminal([qeltawiz_bin()], env=self.box.env())
        self.addCleanup(t.close)
        for prompt, answer in (("data (mailboxes, logs)", ""), ("ISP (number or name)", "Other"),
                               ("ISP name", "MyISP"), ("POP3 server", "pop.example.net"),
                               ("POP3 security", ""), ("POP3 port", ""),
                               ("Days on the provider", ""), ("Mailbox name", "ann-echoed"), ("POP3 password", "pop-secret"),
                               ("Addresses you can receive", "example.com"),
                               ("SMTP server", "smtp.example.net"), ("SMTP security", "STARTTLS"),
                               ("SMTP port", "587"), ("SMTP login user name", "ann-login"),
                               ("SMTP login password", "smtp-secret"), ("The same password again", "smtp-secret"),
                               ("Usage (number)", "4"),
                               ("Administrator's password", "Adm1n-pw"), ("The same password again", "Adm1n-pw")):
            t.read_until(prompt)
            t.send(answer + "\n")
        self.assertEqual(t.finish(), 0, t.output)
        self.assertIn(b"ann-echoed", t.output)
        for secret in (b"pop-secret", b"smtp-secret", b"Adm1n-pw"):
            self.assertNotIn(secret, t.output)
        self.assertRegex(self.reg()[MAIL]["Pop3Password"], r"^[A-Z]{20}$")
        self.assertRegex(self.reg()[RAS]["SmtpAuthPassword"], r"^[A-Z]{22}$")

    def test_custom_isp_with_dial_up(self):
        self.phone_book("Office ISP", "Backup line")
        self.run_ok(custom_answers(dial=["yes", "2", "ann-dial", "dial-secret"]))
        ras = self.reg()[RAS]
        self.assertEqual((ras["Use"], ras["Connection"], ras["UserName"]), (1, "Backup line", "ann-dial"))
        self.assertRegex(ras["Password"], r"^[A-Z]{22}$")
        self.assertNotIn(b"dial-secret", self.registry_text())
        self.assertNotEqual(ras["Password"], self.reg()[MAIL]["Pop3Password"])

    def test_running_again_shows_the_stored_values_and_changes_nothing(self):
        self.phone_book("Office ISP", "Backup line")
        self.run_ok(custom_answers(dial=["yes", "Office ISP", "ann-dial", "dial-secret"]))
        before = self.registry_text()
        # Enter everywhere: the ISP (recognised as MyISP) and every field kept.
        r = self.run_ok([""] * 30)
        for shown in ("ISP (number or name) [Other]", "Other : ISP name [MyISP]",
                      "POP3 server [pop.example.net]", "Mailbox name [ann]", "POP3 password [(stored)]",
                      "Addresses you can receive [example.com ann@example.org]",
                      "SMTP server [smtp.example.net]", "Dial up to connect (yes/no) [yes]",
                      "Dial-up entry (number or name) [Office ISP]", "Dial-up user name [ann-dial]",
                      "Administrator's password (for Postmaster) [(stored)]"):
            self.assertIn(shown, r.stdout)
        self.assertEqual(self.registry_text(), before)

    def test_tls_modes_and_the_smtp_login_are_written_and_shown_again(self):
        # A refused mode, POP3 TLS from the start with its offered port; the
        # SMTP port typed with the server, STARTTLS, a login whose password
        # is confirmed on the second try.
        r = self.run_ok(custom_answers(
            usage="4", smtp="smtp.example.net:587", pop3_tls=["3", "2", "", ""],
            smtp_tls=["starttls", "", "ann@example.net", "one", "two", "smtp-pw", "smtp-pw"]))
        self.assertIn("Answer 0, 1 or 2.", r.stdout)
        self.assertIn("POP3 port [995]", r.stdout)
        self.assertIn("SMTP port [587]", r.stdout)
        self.assertIn("The two passwords differ; again.", r.stdout)
        self.assertIn("SmtpAuthPassword     (set, stored scrambled)", r.stdout)
        mail, ras = self.reg()[MAIL], self.reg()[RAS]
        self.assertEqual((mail["Pop3Security"], mail["Pop3Port"]), (2, 995))
        self.assertEqual((ras["SMTPServers"], ras["SmtpSecurity"], ras["SmtpAuthUser"]),
                         ("smtp.example.net:587", 1, "ann@example.net"))
        self.assertEqual(ras["SmtpAuthPassword"], registry_password("smtp-pw", CONNECTION_PASSWORD_KEY))
        self.assertNotIn(b"smtp-pw", self.registry_text())

        before = self.registry_text()
        r = self.run_ok([""] * 30)
        for shown in ("POP3 security (0 none, 1 STLS, 2 TLS from the start) [2]", "POP3 port [995]",
                      "SMTP server [smtp.example.net]",
                      "SMTP security (0 none, 1 STARTTLS, 2 TLS from the start) [1]", "SMTP port [587]",
                      "SMTP login user name (- for none) [ann@example.net]", "SMTP login password [(stored)]"):
            self.assertIn(shown, r.stdout)
        self.assertNotIn("The same password again", r.stdout.split("Usage (number)")[0])
        self.assertEqual(self.registry_text(), before)

        # TLS from the start moves the submission port to 465; "-" drops the
        # login and its password.
        self.run_ok(custom_answers(usage="4", admin=[""], smtp="", pop3_tls=["0", "", ""],
                                   smtp_tls=["2", "", "-"]))
        mail, ras = self.reg()[MAIL], self.reg()[RAS]
        self.assertEqual((mail["Pop3Security"], mail["Pop3Port"]), (0, 110))
        self.assertEqual((ras["SMTPServers"], ras["SmtpSecurity"], ras["SmtpAuthUser"], ras["SmtpAuthPassword"]),
                         ("smtp.example.net:465", 2, "", ""))

    def test_the_server_logs_on_with_the_login_the_wizard_stored(self):
        certs = tls_certs.make_certs(os.path.join(self.box.root, "certs"))
        port, closed = free_ports(2)
        events = os.path.join(self.box.root, "events")
        err = open(events + ".err", "w")
        self.addCleanup(err.close)
        provider = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "smtp_provider.py"), str(port),
                                     events, "starttls", certs.cert, certs.key, "office", "Prov-Pw-1"],
                                    stdout=subprocess.PIPE, stderr=err, text=True)
        self.addCleanup(lambda: (provider.terminate(), provider.wait(10)))
        self.assertEqual(provider.stdout.readline().strip(), "ready")
        # Set before the wizard runs (the sandbox writes the whole file); the
        # wizard keeps them.
        self.p.set("TLS", "TlsCAFile", certs.ca)
        self.p.set("Diagnostics", "LogLevel", 3)   # the end of the SMTP client is logged from 3

        # Only the sending is under test: the POP3 server is a closed port.
        self.run_ok(custom_answers(usage="4", pop3="127.0.0.1", pop3_tls=["", str(closed), ""],
                                   smtp="localhost:%d" % port,
                                   smtp_tls=["1", "", "office", "Prov-Pw-1", "Prov-Pw-1"]))
        write_user_file(self.p.base_dir, [("Postmaster", "pm"), ("alice", "a1")])
        server = self.p.start()
        r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.p.ports["SmtpClientPort"]),
                            "--from", "alice@example.com", "--to", "x@remote.example", "--timeout", "20"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        self.p.command("/PRIMARY")
        self.assertTrue(self.p.wait_for_log("Ended Smtp Client Thread", timeout=30), self.p.log()[-3000:])
        self.assertEqual(self.p.stop(server), 0)
        with open(events) as f:
            got = f.read().split("\n")
        self.assertIn("AUTH PLAIN office ok", got)
        self.assertTrue(any(e.startswith("DATA ") for e in got), got)

    def test_a_preset_is_recognised_and_kept_unless_another_is_chosen(self):
        self.p.set("MailServer", "Pop3Server", "pop3.demon.change-me.invalid")
        self.p.set("Ras", "SMTPServers", "SMTP.Demon.Change-Me.Invalid")
        tuned = {"Name": "Our Demon", "LeaveMailOnServer": 9, "MaxDownloadSize": 77,
                 "Pop3Port": 1110, "RemoveDuplicates": 0, "RoutingMethod": 2}
        for name, value in tuned.items():
            self.p.set("MailServer", name, value)
        self.p.set("MailServer", "Pop3UserId", "acme")
        self.p.set("MailServer", "AcceptDomains", "acme.demon.change-me.invalid;sales.acme.example")
        self.p.set("Schedule", "Mode", 2)
        self.p.set("", "AllowMenuShutdown", 0)
        # ISP: Enter keeps the recognised preset; host name, password, the
        # registered domains shown without the preset's own, usage: Don't Set.
        r = self.run_ok(["", "", "", "pw", ""] + KEEP_TLS + ["", "pw2", "pw2"])
        self.assertIn("ISP (number or name) [Demon Internet]", r.stdout)
        self.assertIn("Enter your Demon Internet Details", r.stdout)
        self.assertIn("Registered domains [sales.acme.example]", r.stdout)
        self.assertIn("POP3 port [1110]", r.stdout)
        mail = self.reg()[MAIL]
        for name, value in tuned.items():
            self.assertEqual(mail[name], value, name)
        self.assertEqual(mail["UseDemonExtensions"], 1)
        self.assertEqual(mail["AcceptDomains"], "sales.acme.example;acme.demon.change-me.invalid")
        # Don't Set: the usage values stay as they were.
        self.assertEqual((self.reg()[SCHEDULE]["Mode"], self.reg()[ROOT]["AllowMenuShutdown"]), (2, 0))

        # Another preset rewrites them with its own.
        self.run_ok(["", "ClaraNet", "", "", ""] + KEEP_TLS + ["4", ""])
        mail = self.reg()[MAIL]
        self.assertEqual((mail["Name"], mail["LeaveMailOnServer"], mail["MaxDownloadSize"], mail["Pop3Port"],
                          mail["RemoveDuplicates"], mail["RoutingMethod"], mail["UseDemonExtensions"]),
                         ("ClaraNet", 5, 1000, 110, 1, 1, 0))
        self.assertEqual(mail["Pop3Server"], "pop3.claranet.change-me.invalid")
        self.assertEqual(self.reg()[RAS]["Name"], "ClaraNet")

    def test_a_provider_certificate_not_trusted_here_is_shown_and_can_be_trusted(self):
        certs = tls_certs.make_certs(os.path.join(self.box.root, "certs"))
        port = free_ports(1)[0]
        server = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % port,
                                   "-cert", certs.cert, "-key", certs.key],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait(10)))
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                time.sleep(0.05)
        fp = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", certs.cert],
                            capture_output=True, text=True, check=True).stdout.strip().split("=", 1)[1]

        # A CA file that does not vouch for it, then the certificate itself.
        r = self.run_ok(custom_answers(pop3="127.0.0.1",
                                       pop3_tls=["2", str(port), certs.other_ca, "yes", ""]))
        self.assertIn("The certificate of 127.0.0.1 port %d is not trusted by this machine" % port, r.stdout)
        self.assertIn("Its SHA-256 fingerprint: " + fp + "\n", r.stdout)
        self.assertIn("Still not trusted with " + certs.other_ca, r.stdout)
        kept = os.path.join(os.path.dirname(self.box.registry_path), "provider-ca.pem")
        self.assertEqual(self.reg()[TLS]["TlsCAFile"], kept)
        with open(kept) as f, open(certs.cert) as c:
            self.assertEqual(f.read().strip(), c.read().strip())

        # Trusted from now on, as the server's clients will trust it.
        r = self.run_ok([""] * 30)
        self.assertIn("The certificate of 127.0.0.1 port %d is trusted here." % port, r.stdout)
        self.assertNotIn("not trusted", r.stdout)

    def test_days_on_the_provider_and_the_download_limit_are_explained_and_can_change(self):
        r = self.run_ok(custom_answers(pop3_tls=["", "", "x", "7"]))
        self.assertIn("Mail stays on the provider 5 days after it is downloaded (0: deleted at once), "
                      "and a message over 1000 KB waits there until someone asks for it (0: no limit).\n",
                      r.stdout)
        self.assertIn("Days on the provider, largest download in KB [5,1000]", r.stdout)
        self.assertIn("Two numbers: days, then KB", r.stdout)
        self.assertEqual((self.reg()[MAIL]["LeaveMailOnServer"], self.reg()[MAIL]["MaxDownloadSize"]), (7, 1000))
        # The same ISP again: the stored values are offered, and "0,0" is taken.
        r = self.run_ok(custom_answers(pop3_tls=["", "", "0,0"]))
        self.assertIn("[7,1000]", r.stdout)
        self.assertEqual((self.reg()[MAIL]["LeaveMailOnServer"], self.reg()[MAIL]["MaxDownloadSize"]), (0, 0))

    def test_empty_addresses_and_no_dial_up(self):
        # Dial-up values of an earlier configuration, and no phone book now.
        for name, value in (("Use", 1), ("UserName", "old"), ("Password", "KKKK"), ("Connection", "Old"),
                            ("Retries", 3), ("Timeout", 4), ("Interval", 5)):
            self.p.set("Ras", name, value)
        r = self.run_ok(["", "GlobalNet", "acme", "pw", "-"] + KEEP_TLS + ["3", "pw2", "pw2"])
        self.assertIn("Dial-up networking is not installed", r.stdout)
        reg = self.reg()
        self.assertEqual(reg[MAIL]["UseReceivedFields"], 1)
        self.assertEqual(reg[MAIL]["AcceptDomains"], "acme.globalnet.change-me.invalid")
        self.assertEqual(reg[ROOT]["DefaultDomain"], "acme.globalnet.change-me.invalid")
        self.assertEqual(reg[MAIL]["LeaveMailOnServer"], 3)
        self.assertEqual(reg[RAS]["Use"], 0)
        for name in ("UserName", "Password", "Connection", "Retries", "Timeout", "Interval"):
            self.assertNotIn(name, reg[RAS])
        # Personal.
        self.assertEqual((reg[ROOT]["AllowMenuDial"], reg[ROOT]["AllowMenuShutdown"], reg[SCHEDULE]["Mode"]),
                         (1, 1, 0))

    def test_back_and_refused_answers_stay_on_their_page(self):
        answers = ["",
                   "Back",                  # the first page has no Back
                   "",                      # nothing selected
                   "6", "",                 # Other without a name
                   "6", "MyISP", "Back",    # into Define your ISP and back
                   "NetCentral", "acme", "pw", ""] + KEEP_TLS + [
                   "Back",                  # back from Usage to the account page
                   "", "", ""] + KEEP_TLS + ["4", "short", "short"]
        r = self.run_ok(answers)
        self.assertIn("This is the first page.", r.stdout)
        self.assertGreaterEqual(r.stdout.count("Choose one of the ISPs, or Other with a name."), 2)
        self.assertGreaterEqual(r.stdout.count("\a"), 3)
        self.assertEqual(r.stdout.count("Enter your NetCentral Details"), 2)
        self.assertEqual(self.reg()[MAIL]["Name"], "NetCentral")

    def test_the_administrators_password_is_asked_twice_and_never_the_built_in_one(self):
        r = self.run_ok(custom_answers(admin=["trove", "one", "two", "good-pw", "good-pw"]))
        self.assertIn("1 to 16 characters, and not the built-in password.", r.stdout)
        self.assertIn("The two passwords differ; again.", r.stdout)
        self.assertRegex(self.reg()[ADMIN]["InitialAdminPassword"], r"^[A-Z]{14}$")

    def test_nothing_is_written_while_the_server_runs_or_when_input_ends(self):
        before = self.registry_text()
        r = self.wizard(custom_answers()[:5])
        self.assertEqual(r.returncode, 1)
        self.assertIn("End of input - nothing was written.", r.stdout)
        self.assertEqual(self.registry_text(), before)

        server = self.p.start()
        r = self.wizard(custom_answers())
        self.assertEqual(r.returncode, 1)
        self.assertIn("The QELTA server of profile QELTA is running", r.stderr)
        self.assertNotIn("Select Your ISP", r.stdout)   # said before any question
        self.assertIn("qelta /SHUTDOWN", r.stderr)
        self.assertEqual(self.registry_text(), before)
        self.assertEqual(self.p.stop(server), 0)

    def test_a_registry_file_that_is_not_one_is_left_alone(self):
        with open(self.box.registry_path, "wb") as f:
            f.write(b"not a registry file\n")
        r = self.wizard(custom_answers())
        self.assertEqual(r.returncode, 1)
        self.assertIn("qeltawiz: cannot read the registry file %s" % self.box.registry_path, r.stderr)
        self.assertEqual(self.registry_text(), b"not a registry file\n")

    @unittest.skipUnless(os.geteuid() == 0, "only root writes a file another user owns")
    def test_the_service_users_registry_file_stays_that_users(self):
        nobody = pwd.getpwnam("nobody")
        os.chown(self.box.registry_path, nobody.pw_uid, nobody.pw_gid)
        new_base = os.path.join(self.box.root, "new-base")
        self.run_ok([new_base] + custom_answers()[1:])
        for path in (self.box.registry_path, new_base):
            self.assertEqual(os.stat(path).st_uid, nobody.pw_uid, path)
        self.assertEqual(self.reg()[ROOT]["BasePath"], new_base)

    def test_a_profile_of_its_own(self):
        other = self.box.profile("Branch")
        r = self.run_ok(custom_answers(), "/REG:Branch")
        self.assertIn("Profile Branch", r.stdout)
        reg = self.reg()
        self.assertEqual(reg[other.root_key + "\\MailServer"]["Pop3Server"], "pop.example.net")
        self.assertNotIn(MAIL, reg)


if __name__ == "__main__":
    unittest.main()
