"""test_uninstall - qeltaremove against a filled base directory.

Each run copies the programs into a directory of the sandbox (so that
"Remove Software" has installed programs to remove), fills the base
directory with every kind of file the server keeps and some it does not,
and checks what is left: files, mailbox and list directories, markers,
registry keys, the service unit (qeltasvc with a fake systemctl, as in its
own tests) and a running qelta.
"""

import os
import shutil
import subprocess
import unittest

from qelta_harness import Sandbox, qelta_bin
from service_tools import FakeSystemctl, qeltasvc_bin, read_registry

SOFTWARE, REGISTRY, LOGS, CONFIG, PENDING, CUSTOM = 1, 2, 4, 8, 16, 32
ALL = 63
MARKER = -1            # a directory's marker: stays while the directory holds other files
KEEP = {SOFTWARE: "--keep-software", REGISTRY: "--keep-registry", LOGS: "--keep-logs",
        CONFIG: "--keep-config", PENDING: "--keep-pending", CUSTOM: "--keep-custom"}
PARAMS_KEY = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QELTA\\Parameters"
ROOT = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"

# Every kind of file of a base directory, and the options that remove it
# (ALL: whatever is chosen; 0: never, the uninstaller does not know it).
FILES = [
    ("README.TXT", SOFTWARE), ("WHATSNEW.TXT", SOFTWARE), ("qeltasvc", SOFTWARE),
    ("AutoResponse.Ctl", ALL), ("AutoResponse.Txt", ALL), ("PopIn.Tmp", ALL),
    ("DlRules.dat", CUSTOM),
    ("USER.LST", CONFIG), ("MAILBOX.MAP", CONFIG), ("NEXTUIDL.DAT", CONFIG), ("SCHEDULE.DAT", CONFIG),
    ("POLLTIME.DAT", CONFIG), ("SRVRUIDL.DAT", CONFIG), ("SRVUIDL2.DAT", CONFIG), ("SMTPFWD.DAT", CONFIG),
    ("MAIL.LOG", LOGS), ("MAILLOG.SUN", LOGS), ("MAILLOG.MON", LOGS), ("QELTA.LOG", LOGS),
    ("QELTA.OLD", LOGS), ("POP3SVR.LOG", LOGS), ("SMTPCLT.OLD", LOGS), ("SUMMARY.LOG", LOGS),
    ("ERRORS.LOG", 0), ("LDAPSVR.LOG", 0), ("USER.BAK", 0), ("SRVRUIDL.JNL", 0), ("PHONEBK.TXT", 0),
    ("notes.txt", 0), ("Summaries/SUMMARY.001", 0),
    ("HouseKeeper/D1.TMP", ALL), ("HouseKeeper/A1.TMP", LOGS | PENDING), ("HouseKeeper/MD2.TMP", PENDING),
    # "A*.TMP" is the table's: it takes the autoresponder's queue files too.
    ("HouseKeeper/AR3.TMP", LOGS | PENDING), ("HouseKeeper/.4.TMP", 0), ("HouseKeeper/readme.txt", 0),
    ("OutQueue/QELTAinst.dat", MARKER), ("OutQueue/Q1.TMP", PENDING), ("OutQueue/D1.TMP", ALL),
    ("OutQueue/A1.TMP", LOGS), ("OutQueue/T1.TMP", 0),
    # A mailbox of table files only: it goes when they all do.
    ("ann/QELTAinst.dat", MARKER), ("ann/I1.TMP", PENDING), ("ann/I2.TMP", PENDING), ("ann/D1.TMP", ALL),
    ("ann/A1.TMP", LOGS), ("ann/AUTORESPOND.TXT", CUSTOM), ("ann/AUTORESPOND.CMD", CUSTOM),
    ("ann/USERINFO.TXT", CUSTOM), ("ann/USERPLAN.TXT", CUSTOM),
    ("bob/QELTAinst.dat", MARKER), ("bob/I1.TMP", PENDING), ("bob/R1.TMP", 0),
    ("carol/I1.TMP", 0), ("carol/USERINFO.TXT", 0),    # no marker: not a mailbox
    ("HouseKeeper/MailList/staff/QELTAinst.dat", MARKER), ("HouseKeeper/MailList/staff/LIST.CFG", CONFIG),
    ("HouseKeeper/MailList/staff/HEADER.CFG", CONFIG), ("HouseKeeper/MailList/staff/WELCOME.MSG", CUSTOM),
    ("HouseKeeper/MailList/staff/SIGNATURE.TMP", CUSTOM), ("HouseKeeper/MailList/staff/LASTDIG.DAT", PENDING),
    ("HouseKeeper/MailList/staff/DIGEST1.OUT", PENDING), ("HouseKeeper/MailList/staff/DIG2.MSG", PENDING),
    ("HouseKeeper/MailList/sales/QELTAinst.dat", MARKER), ("HouseKeeper/MailList/sales/LIST.CFG", CONFIG),
    ("HouseKeeper/MailList/sales/NOTES.TXT", 0),
    ("HouseKeeper/MailList/draft/LIST.CFG", 0),          # no marker
]
PROGRAMS = ("qelta", "qeltasvc", "qeltawiz", "qeltaremove")


def qeltaremove_bin():
    path = os.environ.get("QELTAREMOVE_BIN")
    if not path:
        raise RuntimeError("QELTAREMOVE_BIN must name the qeltaremove program")
    return path


def removed(bits, mask):
    return bits == ALL or bits > 0 and bits & mask != 0


def expected_files(mask):
    """The files of FILES a run with mask leaves."""
    left = {rel for rel, bits in FILES if bits != MARKER and not removed(bits, mask)}
    for rel, bits in FILES:
        if bits == MARKER and any(os.path.dirname(f) == os.path.dirname(rel) for f in left):
            left.add(rel)
    return left


def tree(root):
    out = set()
    for d, _, files in os.walk(root):
        out.update(os.path.relpath(os.path.join(d, f), root) for f in files)
    return out


class UninstallTestBase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.profile = self.box.profile()
        self.base = self.profile.base_dir
        self.units = os.path.join(self.box.root, "units")
        os.mkdir(self.units)
        self.systemctl = FakeSystemctl(self.box.root)
        self.bin = os.path.join(self.box.root, "bin")
        self.install_programs()

    def install_programs(self):
        os.makedirs(self.bin, exist_ok=True)
        for name, src in zip(PROGRAMS, (qelta_bin(), qeltasvc_bin(), None, qeltaremove_bin())):
            dst = os.path.join(self.bin, name)
            if os.path.exists(dst):
                continue
            if src is None:
                with open(dst, "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(dst, 0o755)
                continue
            try:
                os.link(src, dst)
            except OSError:
                shutil.copy2(src, dst)

    def fill(self):
        for rel, _ in FILES:
            path = os.path.join(self.base, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("x")

    def env(self, **extra):
        base = dict(QELTA_UNIT_DIR=self.units, QELTA_SYSTEMCTL=self.systemctl.path,
                    QELTA_SERVICE_USER="nobody")
        base.update(extra)
        return self.box.env(**base)

    def remove(self, *args, stdin="", env=None, install=True):
        """Runs qeltaremove from the sandbox's program directory, the
        programs (re)installed there first unless install is False."""
        if install:
            self.install_programs()
        return subprocess.run([os.path.join(self.bin, "qeltaremove")] + list(args), input=stdin,
                              capture_output=True, text=True, env=env or self.env(),
                              cwd=self.box.root, timeout=120)

    def registry(self):
        if not os.path.exists(self.box.registry_path):
            return None
        return read_registry(self.box.registry_path)


class OptionsTest(UninstallTestBase):
    def test_each_option_on_and_off_removes_exactly_its_files(self):
        masks = [ALL, 0] + list(KEEP) + [ALL & ~bit for bit in KEEP]
        for mask in masks:
            with self.subTest(mask=mask):
                shutil.rmtree(self.base, ignore_errors=True)
                os.mkdir(self.base)
                self.box.write_registry()
                self.fill()
                switches = [KEEP[bit] for bit in KEEP if not mask & bit]
                r = self.remove("--yes", *switches)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(tree(self.base), expected_files(mask))
                # Only the directories of mailboxes and lists left empty go.
                for d in ("ann", "HouseKeeper/MailList/staff"):
                    self.assertEqual(os.path.isdir(os.path.join(self.base, d)),
                                     any(f.startswith(d + "/") for f in expected_files(mask)), d)
                # A list left holding another file gets a fresh, empty marker.
                self.assertEqual(os.path.getsize(os.path.join(
                    self.base, "HouseKeeper/MailList/sales/QELTAinst.dat")), 0)
                programs = {p for p in PROGRAMS if os.path.exists(os.path.join(self.bin, p))}
                if mask & SOFTWARE:
                    self.assertEqual(programs, set() if mask == ALL else {"qeltaremove"})
                else:
                    self.assertEqual(programs, set(PROGRAMS))
                reg = self.registry()
                if mask & REGISTRY:
                    self.assertIsNone(reg, "the registry file held only this profile")
                    self.assertIn("held nothing else: removed", r.stdout)
                else:
                    self.assertEqual(reg[ROOT]["BasePath"], self.base)
                final = ("QELTA has been successfully uninstalled\n" if mask == ALL else
                         "QELTA has not been successfully uninstalled\nSome files could not be deleted.\n")
                self.assertTrue(r.stdout.endswith("QELTA Uninstaller\n" + final), r.stdout)
                self.assertIn("QELTA Uninstall Progress\n", r.stdout)
                for status in ("Removing Service", "Closing QELTA", "Waiting for QELTA to Close",
                               "Deleting Files"):
                    self.assertIn("% " + status + "\n", r.stdout)
                self.assertEqual("% Cleaning Registry\n" in r.stdout, bool(mask & REGISTRY))

    def test_questions_enter_keeps_and_the_confirmation_decides(self):
        # answers (six options, confirmation), switches, mask removed or None (cancelled)
        cases = [
            (["", "", "", "", "", "", "y"], [], ALL),
            (["", "", "n", "", "no", "", "yes"], [], ALL & ~LOGS & ~PENDING),
            (["", "", "", "", "", "", ""], [], None),              # Enter does not confirm
            (["", "", "maybe", "N", "", "", "", "Y"], [], ALL & ~LOGS),
            (["", "", ""], [], None),                              # input ends
            (["", "", "", "y", "", "", "y"], ["--keep-logs", "--keep-config"], ALL & ~LOGS),
        ]
        for answers, switches, mask in cases:
            with self.subTest(answers=answers, switches=switches):
                shutil.rmtree(self.base, ignore_errors=True)
                os.mkdir(self.base)
                self.box.write_registry()
                self.fill()
                r = self.remove(*switches, stdin="\n".join(answers) + "\n")
                self.assertIn("Uninstall Options\nRemove Software [Y/n]: \n", r.stdout)
                if "--keep-logs" in switches:
                    self.assertIn("Remove Logs [y/N]: ", r.stdout)
                if "maybe" in answers:
                    self.assertIn("Remove Logs [Y/n]: \nPlease answer y or n.\nRemove Logs [Y/n]: ", r.stdout)
                if mask is None:
                    self.assertEqual(r.returncode, 1)
                    self.assertTrue(r.stdout.endswith("Uninstall cancelled: nothing was removed.\n"), r.stdout)
                    self.assertEqual(tree(self.base), {rel for rel, _ in FILES})
                    self.assertEqual(self.systemctl.calls(), [])
                else:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(tree(self.base), expected_files(mask))

    def test_bad_switches_and_profiles_remove_nothing(self):
        self.fill()
        for args, text in ((["--keep-everything"], 'unknown switch "--keep-everything"'),
                           (["/REG:a/b", "--yes"], '"/REG:a/b" - a profile name is')):
            with self.subTest(args=args):
                r = self.remove(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, r.stderr)
                self.assertEqual(tree(self.base), {rel for rel, _ in FILES})
        r = self.remove("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("--keep-pending", r.stdout)


class RegistryTest(UninstallTestBase):
    def test_only_this_profiles_keys_go_and_the_file_stays_while_others_remain(self):
        other = self.box.profile("Test")
        self.profile.set("Logging", "LogLevel", 2)
        r = self.remove("--yes", "--keep-software")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        reg = self.registry()
        self.assertNotIn(ROOT, reg)
        self.assertNotIn(ROOT + "\\Logging", reg)
        self.assertEqual(reg[other.root_key]["BasePath"], other.base_dir)
        self.assertTrue(os.path.isdir(other.base_dir))
        # The other profile next, by name: then the file goes with its lock.
        r = self.remove("/REG:test", "--yes", "--keep-software")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(self.box.registry_path))
        self.assertFalse(os.path.exists(self.box.registry_path + ".lock"))


class ServiceTest(UninstallTestBase):
    def install_service(self):
        self.install_programs()
        r = subprocess.run([os.path.join(self.bin, "qeltasvc"), "QuickConfig", "Quiet"], capture_output=True,
                           text=True, env=self.env(), cwd=self.box.root, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        os.unlink(self.systemctl.calls_path)

    def test_the_service_is_removed_whatever_is_kept(self):
        for keep in ([], ["--keep-registry", "--keep-software"]):
            with self.subTest(keep=keep):
                self.box.write_registry()
                self.install_service()
                self.assertIn(PARAMS_KEY, self.registry())
                self.systemctl.set_states(["active", "deactivating", "inactive"])
                r = self.remove("--yes", *keep)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.units, "qelta.service")))
                self.assertIn("Stopping Service\n", r.stdout)
                self.assertIn("Removing Service\n", r.stdout)
                calls = self.systemctl.calls()
                self.assertIn("stop --no-block qelta.service", calls)
                self.assertIn("disable qelta.service", calls)
                reg = self.registry()
                if keep:
                    self.assertIn(PARAMS_KEY, reg)
                else:
                    self.assertIsNone(reg, "the service's parameters go with the profile's keys")
                os.unlink(self.systemctl.calls_path)

    def test_without_qeltasvc_beside_it_no_service_is_touched(self):
        self.install_service()
        os.unlink(os.path.join(self.bin, "qeltasvc"))
        r = self.remove("--yes", "--keep-software", install=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Removing Service", r.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.units, "qelta.service")))
        self.assertEqual(self.systemctl.calls(), [])
        # Its parameters stay for the service that is still there.
        self.assertIn(PARAMS_KEY, self.registry())


class RunningServerTest(UninstallTestBase):
    def test_the_running_server_is_shut_down_before_anything_is_deleted(self):
        server = self.profile.start()
        self.fill()
        r = self.remove("--yes", "--keep-software")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(server.wait(20), 0, "ended by the shutdown command")
        # The server logs to QELTA.LOG until its very end: had the files
        # gone before the process did, the log would be back.
        self.assertEqual(tree(self.base), expected_files(ALL & ~SOFTWARE))
        self.assertIsNone(self.registry())
        self.assertFalse(self.profile.answers())


class RefusedBaseTest(UninstallTestBase):
    def test_a_refused_base_directory_removes_nothing(self):
        home = os.path.join(self.box.root, "home")
        os.makedirs(os.path.join(home, "mail"))
        for rel in ("README.TXT", "USER.LST", "MAIL.LOG", "mail/QELTAinst.dat", "mail/I1.TMP"):
            with open(os.path.join(home, rel), "w") as f:
                f.write("mine")
        os.symlink("/", os.path.join(self.box.root, "to-root"))
        with open(os.path.join(self.units, "qelta.service"), "w") as f:
            f.write("[Unit]\n")
        server = self.profile.start()
        cases = [
            ("/", "the root directory"),
            (os.path.join(self.box.root, "to-root"), "the root directory"),
            ("/usr", "a system directory"),
            ("/var/lib", "a system directory"),
            (home, "a home directory"),
            (os.path.dirname(home), "a directory that holds a home directory"),
            (".", "not an absolute path"),
        ]
        for base, reason in cases:
            with self.subTest(base=base):
                self.profile.set("", "BasePath", base)
                with open(self.box.registry_path, "rb") as f:
                    before = f.read()
                r = self.remove("--yes", env=self.env(HOME=home))
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("the base directory %s is %s: nothing was removed." % (base, reason), r.stderr)
                self.assertEqual(r.stdout, "")
                with open(self.box.registry_path, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(tree(home), {"README.TXT", "USER.LST", "MAIL.LOG", "mail/QELTAinst.dat",
                                              "mail/I1.TMP"})
                self.assertTrue(os.path.exists(os.path.join(self.units, "qelta.service")))
                self.assertEqual({p for p in PROGRAMS if os.path.exists(os.path.join(self.bin, p))},
                                 set(PROGRAMS))
                self.assertEqual(self.systemctl.calls(), [])
                self.assertTrue(server.alive())


if __name__ == "__main__":
    unittest.main()
