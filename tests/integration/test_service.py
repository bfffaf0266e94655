"""test_service - qeltasvc: installing the unit, removing it, hosting qelta.

The service manager is a fake systemctl and a notify socket of the test's
own; the server is the real qelta. One test runs the unit under the real
systemd, where PID 1 is systemd.
"""

import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import time
import unittest

from qelta_harness import Sandbox, qelta_bin
from service_tools import FakeSystemctl, NotifySocket, Terminal, qeltasvc_bin, read_registry

PARAMS_KEY = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QELTA\\Parameters"
USAGE = ("To Configure QELTASVC type 'QELTASVC QuickConfig'\n"
         "To Remove QELTASVC type 'QELTASVC QuickRemove'\n"
         "Press CTRL-C to return to a prompt\n")


def child_pids(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


class ServiceTestBase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.profile = self.box.profile()
        self.units = os.path.join(self.box.root, "units")
        os.mkdir(self.units)
        self.systemctl = FakeSystemctl(self.box.root)
        self.svc_dir = os.path.dirname(qeltasvc_bin())

    def env(self, **extra):
        base = dict(QELTA_UNIT_DIR=self.units, QELTA_SYSTEMCTL=self.systemctl.path,
                    QELTA_SERVICE_USER="nobody")
        base.update(extra)
        return self.box.env(**base)

    def svc(self, *args, stdin="", env=None, program=None):
        return subprocess.run([program or qeltasvc_bin()] + list(args), input=stdin,
                              capture_output=True, text=True, env=env or self.env(),
                              cwd=self.box.root, timeout=60)

    def unit_path(self):
        return os.path.join(self.units, "qelta.service")

    def registry(self):
        return read_registry(self.box.registry_path)


class QuickConfigTest(ServiceTestBase):
    def test_quiet_writes_the_unit_enables_and_starts_it(self):
        r = self.svc("QuickConfig", "Quiet")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Quiet: nothing before the result of the start.
        self.assertEqual(r.stdout, "Service Started OK\n")
        with open(self.unit_path()) as f:
            unit = f.read()
        for line in ("Description=QELTA Email Server",
                     "Type=notify",
                     'ExecStart="%s"' % qeltasvc_bin(),
                     "WorkingDirectory=%s" % self.svc_dir,
                     "User=nobody",
                     "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                     'Environment="QELTA_REGISTRY=%s"' % self.box.registry_path,
                     'Environment="QELTA_RUNTIME_DIR=%s"' % self.box.runtime_dir,
                     'ExecReload="%s" /RELOAD' % os.path.join(self.svc_dir, "qelta"),
                     "KillMode=mixed",
                     "Restart=on-failure",
                     "WantedBy=multi-user.target"):
            self.assertIn(line + "\n", unit)
        self.assertNotIn("ProgramParams", unit.split("[Unit]")[1])
        self.assertEqual(self.systemctl.calls(),
                         ["daemon-reload", "enable qelta.service", "start qelta.service"])
        params = self.registry()[PARAMS_KEY]
        self.assertEqual(params, {"Program": os.path.join(self.svc_dir, "qelta"),
                                  "StartDir": self.svc_dir, "ProgramParams": ""})
        # The server writes its data and its registry file as the service user.
        nobody = pwd.getpwnam("nobody").pw_uid
        self.assertEqual(os.stat(self.profile.base_dir).st_uid, nobody)
        self.assertEqual(os.stat(self.box.registry_path).st_uid, nobody)
        self.assertEqual(stat.S_IMODE(os.stat(self.box.registry_path).st_mode), 0o600)

    def test_asks_before_creating_and_before_starting(self):
        cases = [
            # keys, created, output that must be there, systemctl calls
            ("\x1b", False, "If this is OK press 'Y', otherwise press 'ESC'", []),
            ("xqyN", True, "Service Created OK\nDo you want to try and start the QELTA Service now? (Y/N)\n"
                           "You may need to restart the computer before the changes take effect!\n",
             ["daemon-reload", "enable qelta.service"]),
            ("yy", True, "Service Started OK\n",
             ["daemon-reload", "enable qelta.service", "start qelta.service"]),
        ]
        for keys, created, text, calls in cases:
            with self.subTest(keys=keys):
                if os.path.exists(self.unit_path()):
                    os.unlink(self.unit_path())
                os.unlink(self.systemctl.calls_path) if os.path.exists(self.systemctl.calls_path) else None
                r = self.svc("quickconfig", stdin=keys)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertTrue(r.stdout.startswith(
                    "You are about to configure a QELTA NT Service with the following parameters\n"
                    "Service Display Name - QELTA Email Server\n"
                    "Service Program      - %s\n"
                    "QELTA Program        - %s/qelta\n"
                    "QELTA Directory      - %s\n"
                    "QELTA Parameters\t - \n" % (qeltasvc_bin(), self.svc_dir, self.svc_dir)), r.stdout)
                self.assertIn(text, r.stdout)
                self.assertEqual(os.path.exists(self.unit_path()), created)
                self.assertEqual(self.systemctl.calls(), calls)

    def test_keys_are_read_one_at_a_time_without_echo_from_a_terminal(self):
        t = Terminal([qeltasvc_bin(), "QuickConfig"], env=self.env(), cwd=self.box.root)
        self.addCleanup(t.close)
        for prompt, key in (("otherwise press 'ESC'", "y"), ("(Y/N)", "n")):
            t.read_until(prompt)
            time.sleep(0.3)   # the question is printed before the terminal is made raw
            t.send(key)       # one key, no Enter
        self.assertEqual(t.finish(), 0, t.output)
        out = t.output.decode()
        self.assertIn("otherwise press 'ESC'\r\nService Created OK\r\n", out)
        self.assertIn("(Y/N)\r\nYou may need to restart the computer", out)

    def test_refusals_create_nothing(self):
        lonely = os.path.join(self.box.root, "lonely")
        os.mkdir(lonely)
        shutil.copy(qeltasvc_bin(), lonely)
        lonely_svc = os.path.join(lonely, os.path.basename(qeltasvc_bin()))
        cases = [
            ("no server program beside it",
             dict(program=lonely_svc),
             "\nOops. QELTA does not exist in the above directory\n"
             "Please copy QELTASVC into the same directory as QELTA and try again\n"),
            ("no unit directory",
             dict(env=self.box.env(QELTA_UNIT_DIR=os.path.join(self.box.root, "none"),
                                   QELTA_SYSTEMCTL=self.systemctl.path, QELTA_SERVICE_USER="nobody")),
             "Error Opening Service Control Manager - 2\n"),
            ("the manager refuses to enable it",
             dict(env=self.env(QELTA_SYSTEMCTL=FakeSystemctl(lonely, fail=("enable",)).path)),
             "Error creating Service Entry (QELTA) - 1\n"),
        ]
        for name, kwargs, text in cases:
            with self.subTest(name):
                r = self.svc("QuickConfig", "Quiet", **kwargs)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(text, r.stdout)
                self.assertNotIn(PARAMS_KEY, self.registry())
                # Nothing of the attempt is left for a retry to trip over.
                self.assertFalse(os.path.exists(self.unit_path()))
        # Quiet prints only the failure.
        r = self.svc("QuickConfig", "Quiet", program=lonely_svc)
        self.assertTrue(r.stdout.startswith("\nOops."), r.stdout)

    @unittest.skipIf(os.path.isdir("/run/systemd/system"), "systemd runs here")
    def test_without_systemd_it_says_so_in_one_sentence_and_writes_nothing(self):
        env = self.box.env(QELTA_UNIT_DIR=self.units, QELTA_SERVICE_USER="nobody")
        env.pop("QELTA_SYSTEMCTL", None)
        for args in (["QuickConfig", "Quiet"], ["QuickConfig"]):
            with self.subTest(args=args):
                r = self.svc(*args, env=env)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, 'systemd is not running on this machine, so QELTA cannot '
                                           'be installed as a service; run it in the background with '
                                           '"qelta --daemon" instead (see the README).\n')
                self.assertEqual(os.listdir(self.units), [])
                self.assertNotIn(PARAMS_KEY, self.registry())

    def test_a_second_install_is_refused(self):
        self.assertEqual(self.svc("QuickConfig", "Quiet").returncode, 0)
        r = self.svc("QuickConfig", "Quiet")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "Error creating Service Entry (QELTA) - 1073\n")

    def test_data_in_the_program_directory_is_refused(self):
        self.profile.unset("", "BasePath")
        r = self.svc("QuickConfig", "Quiet")
        self.assertEqual(r.returncode, 1)
        self.assertIn("The base directory %s is the program directory." % self.svc_dir, r.stdout)
        self.assertFalse(os.path.exists(self.unit_path()))

    def test_only_a_new_empty_or_marked_base_directory_is_handed_over(self):
        root = self.box.root
        stranger = os.path.join(root, "others")
        os.mkdir(stranger)
        with open(os.path.join(stranger, "their.conf"), "w") as f:
            f.write("not ours\n")
        marked = os.path.join(root, "marked")
        os.mkdir(marked)
        open(os.path.join(marked, "their.conf"), "w").close()
        open(os.path.join(marked, "QELTAinst.dat"), "w").close()
        etc_link = os.path.join(root, "etc-link")
        os.symlink("/etc", etc_link)
        nobody = pwd.getpwnam("nobody").pw_uid
        # base directory, accepted, what the refusal says
        cases = [
            (etc_link, False, "The base directory %s is a system directory" % etc_link),
            ("/", False, "The base directory / is a system directory"),
            (stranger, False, "The base directory %s already holds files that are not QELTA's" % stranger),
            (marked, True, None),
            (os.path.join(root, "brand-new"), True, None),
        ]
        for base, accepted, text in cases:
            with self.subTest(base):
                self.profile.set("", "BasePath", base)
                r = self.svc("QuickConfig", "Quiet")
                if accepted:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(os.stat(base).st_uid, nobody)
                    self.assertTrue(os.path.exists(os.path.join(base, "QELTAinst.dat")))
                    os.unlink(self.unit_path())
                else:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(text, r.stdout)
                    self.assertFalse(os.path.exists(self.unit_path()))
        # Nothing of the refused directories changed hands.
        self.assertNotEqual(os.stat("/etc").st_uid, nobody)
        self.assertNotEqual(os.stat(os.path.join(stranger, "their.conf")).st_uid, nobody)
        self.assertFalse(os.path.exists(os.path.join(stranger, "QELTAinst.dat")))

    def test_a_missing_service_user_is_created_with_useradd(self):
        bindir = os.path.join(self.box.root, "bin")
        os.mkdir(bindir)
        record = os.path.join(self.box.root, "useradd.args")
        with open(os.path.join(bindir, "useradd"), "w") as f:
            f.write('#!/bin/sh\necho "$*" > %s\n' % record)
        os.chmod(os.path.join(bindir, "useradd"), 0o755)
        env = self.env(QELTA_SERVICE_USER="qelta-it-nouser", PATH=bindir + ":" + os.environ["PATH"])
        r = self.svc("QuickConfig", "Quiet", env=env)
        with open(record) as f:
            self.assertEqual(f.read().split(),
                             ["--system", "--user-group", "--home-dir", self.profile.base_dir,
                              "--no-create-home", "--shell", "/usr/sbin/nologin", "qelta-it-nouser"])
        # This useradd made nobody: a clear error, and no unit for a missing user.
        self.assertEqual(r.returncode, 1)
        self.assertIn("Error creating the service user (qelta-it-nouser) - 1317\n", r.stdout)
        self.assertFalse(os.path.exists(self.unit_path()))


class QuickRemoveTest(ServiceTestBase):
    def install(self):
        self.assertEqual(self.svc("QuickConfig", "Quiet").returncode, 0)
        os.unlink(self.systemctl.calls_path)

    def test_stops_a_running_service_then_removes_it(self):
        self.install()
        self.systemctl.set_states(["active", "deactivating", "deactivating", "inactive"])
        started = time.monotonic()
        r = self.svc("QuickRemove", "Quiet")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "Stopping Service\nService is Running\nService is Stopping\n"
                                   "Service Stopped\nRemoving Service\n")
        # Three polls after the first answer, 250 ms apart.
        self.assertGreaterEqual(time.monotonic() - started, 0.7)
        self.assertEqual(self.systemctl.calls(),
                         ["is-active qelta.service", "stop --no-block qelta.service",
                          "is-active qelta.service", "is-active qelta.service", "is-active qelta.service",
                          "disable qelta.service", "daemon-reload"])
        self.assertFalse(os.path.exists(self.unit_path()))

    def test_a_stopped_service_is_removed_without_stopping(self):
        self.install()
        r = self.svc("QuickRemove", stdin="ny")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "\nIf this really want to remove the QELTA Service press 'Y',\n"
                                   " otherwise press 'ESC'\nRemoving Service\n")
        self.assertNotIn("stop --no-block qelta.service", self.systemctl.calls())
        self.assertFalse(os.path.exists(self.unit_path()))

    def test_escape_keeps_it_and_a_missing_service_is_an_error(self):
        self.install()
        r = self.svc("QuickRemove", stdin="\x1b")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(os.path.exists(self.unit_path()))
        self.assertEqual(self.systemctl.calls(), [])
        os.unlink(self.unit_path())
        r = self.svc("QuickRemove", "Quiet")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "Error finding Service Entry (QELTA) - 1060\n")


class ServiceHostTest(ServiceTestBase):
    def setUp(self):
        super().setUp()
        self.notify = NotifySocket(self.box.root)
        self.addCleanup(self.notify.close)
        self.profile.set("Diagnostics", "LogLevel", 3)
        self.procs = []
        self.addCleanup(self.kill_all)

    def kill_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()

    def set_params(self, program, start_dir=None, params=""):
        self.profile.keys[PARAMS_KEY] = {"Program": program,
                                         "StartDir": start_dir or self.profile.base_dir,
                                         "ProgramParams": params}
        self.box.write_registry()

    def host(self):
        self.err_path = os.path.join(self.box.root, "svc-%d.err" % len(self.procs))
        self.out_path = os.path.join(self.box.root, "svc-%d.out" % len(self.procs))
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            p = subprocess.Popen([qeltasvc_bin()], env=self.env(NOTIFY_SOCKET=self.notify.path),
                                 cwd=self.box.root, stdout=out, stderr=err)
        self.procs.append(p)
        return p

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def pop3_answers(self):
        with socket.create_connection(("127.0.0.1", self.profile.ports["Pop3ClientPort"]), 5) as s:
            return s.recv(100).startswith(b"+OK")

    def test_ready_after_the_server_listens_and_stopped_through_the_shutdown_command(self):
        self.set_params(qelta_bin())
        svc = self.host()
        self.assertTrue(self.notify.wait_for("READY=1"), self.stderr())
        self.assertTrue(self.pop3_answers())
        self.assertFalse(self.notify.wait_for("STOPPING=1", timeout=0.2))
        svc.send_signal(signal.SIGTERM)
        self.assertTrue(self.notify.wait_for("STOPPING=1", timeout=10))
        self.assertEqual(svc.wait(30), 0, self.stderr())
        with open(self.out_path) as f:
            self.assertEqual(f.read(), USAGE)
        self.assertIn('Command Line - "/shutdown"', self.profile.log())
        self.assertFalse(self.profile.answers())

    def test_reload_through_the_unit_reaches_the_server(self):
        self.set_params(qelta_bin())
        svc = self.host()
        self.assertTrue(self.notify.wait_for("READY=1"), self.stderr())
        svc.send_signal(signal.SIGHUP)   # a reload by signal, as kill -HUP of the main pid
        self.assertTrue(self.profile.wait_for_log('Command Line - "/RELOAD"'), self.stderr())
        self.assertTrue(self.profile.wait_for_log("Settings reloaded from"))
        self.assertIsNone(svc.poll())
        svc.send_signal(signal.SIGTERM)
        self.assertEqual(svc.wait(30), 0, self.stderr())

    def test_a_crashing_server_is_a_failure(self):
        self.set_params(qelta_bin())
        svc = self.host()
        self.assertTrue(self.notify.wait_for("READY=1"), self.stderr())
        for pid in child_pids(svc.pid):
            os.kill(pid, signal.SIGKILL)
        self.assertNotEqual(svc.wait(30), 0)
        self.assertIn("was ended by a signal", self.stderr())
        self.assertFalse(self.notify.wait_for("STOPPING=1", timeout=0.2))

    def test_stop_without_a_server_to_close_is_logged_and_waits_for_the_child(self):
        script = os.path.join(self.box.root, "not-qelta")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nsleep 2\n")
        os.chmod(script, 0o755)
        self.set_params(script)
        svc = self.host()
        time.sleep(0.5)
        svc.send_signal(signal.SIGTERM)
        self.assertTrue(self.notify.wait_for("STOPPING=1", timeout=10))
        time.sleep(0.5)
        self.assertIsNone(svc.poll(), "stays stop-pending until its child ends")
        self.assertEqual(svc.wait(20), 0)
        self.assertFalse(self.notify.wait_for("READY=1", timeout=0.1))
        # In the working directory, where the unit's WorkingDirectory puts it.
        with open(os.path.join(self.box.root, "qeltsvc.log")) as f:
            self.assertRegex(f.read(), r"^Can't find QELTA to close it! - \d+\n$")

    def test_failures_before_the_server_runs(self):
        cases = [
            ("no parameters", None, "cannot read the service parameter Program from %s - 2"
             % self.box.registry_path),
            ("no server program", os.path.join(self.box.root, "missing", "qelta"),
             "the server program %s does not exist - 2" % os.path.join(self.box.root, "missing", "qelta")),
        ]
        for name, program, text in cases:
            with self.subTest(name):
                if program:
                    self.set_params(program)
                svc = self.host()
                self.assertEqual(svc.wait(20), 1)
                self.assertIn(text, self.stderr())
                self.assertFalse(self.notify.wait_for("READY=1", timeout=0.1))

    def test_outside_a_service_manager_it_prints_the_usage_and_ends(self):
        for args in ([], ["Quiet", "QuickConfig"]):
            with self.subTest(args=args):
                env = self.env()
                env.pop("NOTIFY_SOCKET", None)
                r = self.svc(*args, env=env)
                self.assertEqual(r.stdout, USAGE)
                self.assertEqual(r.returncode, 1)
                self.assertIn("not started by the service manager", r.stderr)


def pid1_is_systemd():
    try:
        return os.path.basename(os.readlink("/proc/1/exe")) == "systemd"
    except OSError:
        return False


@unittest.skipUnless(pid1_is_systemd(), "PID 1 is not systemd: the unit cannot really run here")
@unittest.skipUnless(os.geteuid() == 0, "installing a unit needs root")
class RealSystemdTest(unittest.TestCase):
    def test_the_unit_starts_and_stops(self):
        if os.path.exists("/etc/systemd/system/qelta.service"):
            self.skipTest("a qelta.service is installed on this machine")
        box = Sandbox()
        self.addCleanup(box.close)
        os.chmod(box.root, 0o755)   # the service user must reach its files
        p = box.profile()
        env = dict(os.environ, QELTA_REGISTRY=box.registry_path)
        env.pop("QELTA_RUNTIME_DIR", None)
        run = lambda *a: subprocess.run([qeltasvc_bin()] + list(a), env=env, capture_output=True,
                                        text=True, timeout=120)
        r = run("QuickConfig", "Quiet")
        self.addCleanup(run, "QuickRemove", "Quiet")
        self.assertEqual(r.stdout, "Service Started OK\n", r.stderr)
        state = subprocess.run(["systemctl", "is-active", "qelta.service"], capture_output=True, text=True)
        self.assertEqual(state.stdout.strip(), "active")
        with socket.create_connection(("127.0.0.1", p.ports["Pop3ClientPort"]), 5) as s:
            self.assertTrue(s.recv(100).startswith(b"+OK"))
        r = run("QuickRemove", "Quiet")
        self.assertIn("Removing Service\n", r.stdout)
        self.assertFalse(os.path.exists("/etc/systemd/system/qelta.service"))
        state = subprocess.run(["systemctl", "is-active", "qelta.service"], capture_output=True, text=True)
        self.assertNotEqual(state.stdout.strip(), "active")


if __name__ == "__main__":
    unittest.main()
