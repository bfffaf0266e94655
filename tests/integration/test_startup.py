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
        # Nothing but the ports (so parallel tests never meet): no BasePath,
        # so the base directory is the working directory, as by default.
        p.unset("", "BasePath")
        proc = p.start()
        time.sleep(0.5)
        self.assertTrue(proc.alive())
        log = p.log()
        self.assertRegex(log, r"QELTA V1\.2\.5 Starting - Running on Linux \d+\.\d+ \(Build \d+\) \(.+\)\r\n")
        self.assertRegex(log, r"Hardware - CPU:\d+ processors - .* Memory:Physical:\d+MB \(\d+MB avail\) "
                              r"\d+% used PageFile:\d+MB \(\d+MB avail\) Virtual:\d+MB \(\d+MB avail\)\r\n")
        self.assertIn("Starting - Running on Linux", p.log("ERRORS.LOG"))
        self.assertEqual(os.stat(p.socket_path).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.box.runtime_dir).st_mode & 0o777, 0o700)

    def test_close_message_on_sighup_is_ignored(self):
        p = self.box.profile()
        self.full_logging(p)
        proc = p.start()
        proc.signal(signal.SIGHUP)
        self.assertTrue(p.wait_for_log("Got WM_CLOSE - Ignoring!"))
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
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stdout, ERROR + "\n")
        self.assertTrue(proc.alive())
        self.assertTrue(p.answers())
        # The other replies: nothing to report, and an action done.
        self.assertEqual(p.run("-STATUS").stdout, "")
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


if __name__ == "__main__":
    unittest.main()
