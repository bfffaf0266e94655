"""test_startup - the qelta process: start-up, hand-over, signals, shutdown."""

import os
import signal
import subprocess
import time
import unittest

from qelta_harness import Sandbox

DONE = "Command Line parameters passed to QELTA Server"
ERROR = "Command Line parameters Error"


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)

    def full_logging(self, profile):
        profile.set("Diagnostics", "LogLevel", 3)

    def assert_ended_in_order(self, profile, proc):
        self.assertEqual(proc.wait(20), 0)
        self.assertFalse(os.path.exists(profile.socket_path), "control socket removed")
        self.assertFalse(profile.answers())

    def test_starts_with_an_empty_configuration_and_logs_the_banner(self):
        p = self.box.profile()
        base = p.base_dir
        env = None
        if os.geteuid() != 0:
            # Nothing but the ports (so parallel tests never meet): no
            # BasePath, so the base directory is the user's data directory,
            # made 0700, and never the working directory. (Root's is
            # /var/lib/qelta, which a test must not touch.)
            p.unset("", "BasePath")
            data_home = os.path.join(self.box.root, "data-home")
            os.mkdir(data_home)
            env = self.box.env(XDG_DATA_HOME=data_home)
            base = os.path.join(data_home, "qelta")
        proc = p.start(env=env)
        time.sleep(0.5)
        self.assertTrue(proc.alive())
        if base != p.base_dir:
            self.assertEqual(os.stat(base).st_mode & 0o777, 0o700)
            self.assertFalse(os.path.exists(os.path.join(p.base_dir, "QELTA.LOG")))
        self.assertIn("base directory %s" % base, proc.output()[1])
        with open(os.path.join(base, "QELTA.LOG"), encoding="latin-1", newline="") as f:
            log = f.read()
        self.assertRegex(log, r"QELTA V1\.2\.5 Starting - Running on Linux \d+\.\d+ \(Build \d+\) \(.+\)\r\n")
        self.assertRegex(log, r"Hardware - CPU:\d+ processors - .* Memory:Physical:\d+MB \(\d+MB avail\) "
                              r"\d+% used PageFile:\d+MB \(\d+MB avail\) Virtual:\d+MB \(\d+MB avail\)\r\n")
        with open(os.path.join(base, "ERRORS.LOG"), encoding="latin-1") as f:
            self.assertIn("Starting - Running on Linux", f.read())
        self.assertEqual(os.stat(p.socket_path).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.box.runtime_dir).st_mode & 0o777, 0o700)

    def test_sighup_reads_the_settings_again_and_does_not_stop_the_server(self):
        p = self.box.profile()
        self.full_logging(p)
        proc = p.start()
        proc.signal(signal.SIGHUP)
        self.assertTrue(p.wait_for_log('Command Line - "/RELOAD"'))
        self.assertTrue(p.wait_for_log("Settings reloaded from " + self.box.registry_path))
        self.assertTrue(proc.alive())
        self.assertTrue(p.answers())

    def test_second_start_with_shutdown_ends_the_server(self):
        p = self.box.profile()
        self.full_logging(p)
        proc = p.start()
        out = p.run("/SHUTDOWN")
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stdout, DONE + "\n")
        self.assert_ended_in_order(p, proc)
        self.assertIn('Command Line - "/SHUTDOWN"', p.log())

    def test_second_start_with_unknown_switch_reports_the_error_and_leaves_it_running(self):
        p = self.box.profile()
        self.full_logging(p)
        proc = p.start()
        out = p.run("/FOO")
        self.assertNotEqual(out.returncode, 0)  # so scripts can tell
        self.assertEqual(out.stdout, ERROR + "\n")
        self.assertTrue(proc.alive())
        self.assertTrue(p.answers())
        # The other replies: nothing to report (the status is printed, no
        # reply text), and an action done.
        self.assertTrue(p.run("-STATUS").stdout.startswith("Connection : Offline\n"))
        self.assertEqual(p.run("/SHUTDOWN", "/FOO").stdout, ERROR + "\n")
        self.assert_ended_in_order(p, proc)

    def test_second_start_without_arguments_shows_the_icon_silently(self):
        p = self.box.profile()
        self.full_logging(p)
        proc = p.start()
        out = p.run()
        self.assertEqual((out.returncode, out.stdout), (0, ""))
        self.assertTrue(p.wait_for_log('Command Line - "/SHOWICON"'))
        self.assertTrue(proc.alive())

    def test_termination_signals_shut_down_in_order(self):
        for signo in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signo):
                box = Sandbox()
                self.addCleanup(box.close)
                p = box.profile()
                self.full_logging(p)
                proc = p.start()
                proc.signal(signo)
                self.assert_ended_in_order(p, proc)
                self.assertIn('Command Line - "/SHUTDOWN"', p.log())

    def test_first_start_with_a_bad_switch_reports_it_and_runs(self):
        p = self.box.profile()
        proc = p.start("/FOO")
        self.assertTrue(proc.alive())
        self.assertIn(ERROR, proc.output()[1])

    def test_two_profiles_run_side_by_side_and_each_takes_its_own_commands(self):
        default = self.box.profile()
        test = self.box.profile("Test")
        self.full_logging(default)
        self.full_logging(test)
        first = default.start()
        second = test.start()
        self.assertNotEqual(default.socket_path, test.socket_path)
        # The profile name compares without case, as a registry key does.
        out = test.run()
        self.assertEqual(out.stdout, "")
        out = subprocess.run([os.environ["QELTA_BIN"], "/reg:TEST", "/FOO"], cwd=test.base_dir,
                             env=self.box.env(), capture_output=True, text=True, timeout=30)
        self.assertEqual(out.stdout, ERROR + "\n")
        self.assertTrue(test.wait_for_log('Command Line - "/reg:TEST /FOO"'))
        self.assertNotIn("/FOO", default.log())

        self.assertEqual(test.run("/SHUTDOWN").stdout, DONE + "\n")
        self.assert_ended_in_order(test, second)
        self.assertTrue(first.alive())
        self.assertEqual(default.run("/SHUTDOWN").stdout, DONE + "\n")
        self.assert_ended_in_order(default, first)

    def test_start_after_kill_is_not_stopped_by_the_stale_lock_or_socket(self):
        p = self.box.profile()
        proc = p.start()
        proc.signal(signal.SIGKILL)
        proc.wait(10)
        self.assertTrue(os.path.exists(p.socket_path))
        self.assertTrue(os.path.exists(p.lock_path))
        again = p.start()
        self.assertEqual(p.run("/SHUTDOWN").stdout, DONE + "\n")
        self.assert_ended_in_order(p, again)

    def test_bad_profile_names_end_with_an_error(self):
        p = self.box.profile()
        for word in ("/REG:", "/REG:.hidden", "/REG:a/b", "/REG:a\\b", "/REG:" + "p" * 51):
            with self.subTest(word=word):
                out = subprocess.run([os.environ["QELTA_BIN"], word], cwd=p.base_dir,
                                     env=self.box.env(), capture_output=True, text=True,
                                     timeout=30)
                self.assertNotEqual(out.returncode, 0)
                self.assertIn("profile name", out.stderr)
        self.assertEqual(os.listdir(p.base_dir), [], "nothing started")

    def test_unusable_runtime_directory_lock_or_socket_path_ends_with_an_error(self):
        p = self.box.profile()
        not_a_dir = os.path.join(self.box.root, "file")
        with open(not_a_dir, "w") as f:
            f.write("x")
        # A directory where the lock file should be: the lock cannot be taken.
        no_lock = os.path.join(self.box.root, "nolock")
        os.makedirs(os.path.join(no_lock, "qelta-qelta.lock"))
        os.chmod(no_lock, 0o700)
        # A runtime directory whose socket path is too long for a Unix socket:
        # the lock works, the control socket (the window) cannot be made.
        long_dir = os.path.join(self.box.root, "r" * 100)
        for runtime in (not_a_dir, no_lock, long_dir):
            with self.subTest(runtime=runtime[-20:]):
                out = p.run(env=self.box.env(QELTA_RUNTIME_DIR=runtime))
                self.assertNotEqual(out.returncode, 0)
                self.assertIn("qelta: ", out.stderr)


    def test_help_prints_the_usage_and_starts_nothing(self):
        p = self.box.profile()
        for word in ("--help", "-h"):
            with self.subTest(word=word):
                out = p.run(word)
                self.assertEqual(out.returncode, 0)
                self.assertIn("/REG:", out.stdout)
                self.assertIn("QELTA_REGISTRY", out.stdout)
        self.assertFalse(p.answers())
        self.assertEqual(os.listdir(p.base_dir), [], "nothing started")

    def test_registry_file_that_cannot_be_read_whole_refuses_the_start(self):
        p = self.box.profile()
        good = open(self.box.registry_path, encoding="latin-1").read()
        body = good.split("\n", 1)[1]
        cases = [
            ("no header", body, "line"),
            ("syntax error", good + "[HKEY_LOCAL_MACHINE\\Broken\n", "unterminated key name"),
            ("bad value", good + "[HKEY_LOCAL_MACHINE\\X]\n\"A\"=dword:zz\n", "unreadable value"),
        ]
        for name, text, problem in cases:
            with self.subTest(name):
                with open(self.box.registry_path, "w", encoding="latin-1") as f:
                    f.write(text)
                out = p.run()
                self.assertNotEqual(out.returncode, 0)
                self.assertIn(self.box.registry_path, out.stderr)
                self.assertIn(problem, out.stderr)
                self.assertFalse(p.answers())
        # A version 5 export, in UTF-16 as regedit writes it, is read.
        v5 = "Windows Registry Editor Version 5.00" + good[len("REGEDIT4"):]
        with open(self.box.registry_path, "wb") as f:
            f.write(b"\xff\xfe" + v5.encode("utf-16-le"))
        proc = p.start()
        self.assertTrue(p.wait_for_log("Starting - Running on Linux"))
        self.assertEqual(p.stop(proc), 0)

    def test_base_directory_is_made_when_its_parent_exists_else_refused(self):
        p = self.box.profile()
        made = os.path.join(self.box.root, "new-base")
        p.set("", "BasePath", made)
        proc = p.start()
        self.assertEqual(os.stat(made).st_mode & 0o777, 0o700)
        self.assertEqual(p.stop(proc), 0)
        self.assertTrue(os.path.exists(os.path.join(made, "QELTA.LOG")))
        p.set("", "BasePath", os.path.join(self.box.root, "missing", "base"))
        out = p.run()
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("does not exist", out.stderr)

    def test_existing_runtime_directory_keeps_its_mode(self):
        p = self.box.profile()
        shared = os.path.join(self.box.root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        proc = p.start(env=self.box.env(QELTA_RUNTIME_DIR=shared), wait=False)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(shared, "qelta-qelta.ctl")) and proc.alive() \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(proc.alive(), proc.output())
        self.assertEqual(os.stat(shared).st_mode & 0o7777, 0o1777)
        proc.signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0)
        os.chmod(shared, 0o777)  # writable by all without the sticky bit
        out = p.run(env=self.box.env(QELTA_RUNTIME_DIR=shared))
        self.assertNotEqual(out.returncode, 0)

    def test_server_whose_port_is_no_port_stays_off_and_says_so(self):
        p = self.box.profile()
        p.set("", "SmtpClientPort", 70000)
        proc = p.start()
        self.assertTrue(p.wait_for_log("SMTP Server not started - Couldn't Bind Socket (70000)"))
        self.assertIn("SMTP Server not started", proc.output()[1] + p.log())
        self.assertEqual(p.stop(proc), 0)


if __name__ == "__main__":
    unittest.main()
