"""test_administrator - what a new administrator runs into first.

One server per base directory whatever the environment says, control
commands that find that server from the registry file alone (and say so
when none runs), hand edits of the registry file that a change made through
the administration server keeps and /RELOAD applies, and start-up problems
on a standard error that is not a terminal.
"""

import os
import re
import socket
import subprocess
import time
import unittest

from qelta_harness import Sandbox, qelta_bin, write_user_file
from test_admin import Terminal

DONE = "Command Line parameters passed to QELTA Server"


def other_runtime(box, name):
    path = os.path.join(box.root, name)
    os.mkdir(path, 0o700)
    return box.env(QELTA_RUNTIME_DIR=path)


def run_qelta(profile, env, *words):
    return subprocess.run([qelta_bin()] + profile.args(*words), cwd=profile.base_dir, env=env,
                          capture_output=True, text=True, timeout=60)


def pop3_greets(port):
    with socket.create_connection(("127.0.0.1", port), 5) as s:
        return s.recv(100).startswith(b"+OK")


class OneServerPerBaseDirectoryTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        self.p.set("Diagnostics", "LogLevel", 3)
        self.server = self.p.start()

    def test_a_second_start_from_another_environment_hands_over_or_refuses(self):
        with open(os.path.join(self.p.base_dir, "QELTA.PID")) as f:
            note = f.read().splitlines()
        self.assertEqual(note, [str(self.server.pid), self.p.socket_path])

        env = other_runtime(self.box, "run-ssh")
        out = run_qelta(self.p, env)
        self.assertEqual((out.returncode, out.stdout), (0, ""), out.stderr)
        self.assertTrue(self.p.wait_for_log('Command Line - "/SHOWICON"'))

        # The running server cannot be reached: refused, naming its pid.
        moved = self.p.socket_path + ".moved"
        os.rename(self.p.socket_path, moved)
        try:
            out = run_qelta(self.p, env)
        finally:
            os.rename(moved, self.p.socket_path)
        self.assertEqual(out.returncode, 1)
        self.assertIn("(pid %d) uses the base directory %s" % (self.server.pid, self.p.base_dir),
                      out.stderr)
        self.assertTrue(self.server.alive())
        self.assertTrue(pop3_greets(self.p.ports["Pop3ClientPort"]))
        self.assertEqual(self.p.log().count("QELTA V1.2.5 Starting"), 1)

    def test_control_commands_reach_the_server_through_the_registry_file_alone(self):
        env = other_runtime(self.box, "run-su")
        out = run_qelta(self.p, env, "/CONN1")
        self.assertEqual((out.returncode, out.stdout), (0, DONE + "\n"), out.stderr)
        self.assertTrue(self.p.wait_for_log('Command Line - "/CONN1"'))

        out = run_qelta(self.p, env, "/STATUS")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertRegex(lines[0], r"^Connection : \S")
        self.assertEqual([l.split(" : ")[0] for l in lines[:5]],
                         ["Connection", "Out Queue", "In Queues", "Last Poll", "Next Poll"])
        self.assertEqual(lines[1:3], ["Out Queue : 0", "In Queues : 0"])

        self.p.stop(self.server)
        for words in (("/STATUS",), ("/CONN1",), ("/SHUTDOWN",)):
            with self.subTest(words=words):
                out = run_qelta(self.p, env, *words)
                self.assertEqual(out.returncode, 3, out.stderr)
                self.assertIn("no QELTA server is running for the registry file %s"
                              % self.box.registry_path, out.stderr)
        self.assertFalse(self.p.answers())
        with self.assertRaises(OSError):
            pop3_greets(self.p.ports["Pop3ClientPort"])

        # --start (what the service adds to its ProgramParams) starts one
        # that then runs the line.
        server = self.p.start("--start", "/CONN1")
        self.assertTrue(self.p.wait_for_log('Command Line - "/CONN1"'))
        self.assertEqual(self.p.stop(server), 0)


class HandEditsTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()
        write_user_file(self.p.base_dir, [("Postmaster", "trove", True)])

    def registry_text(self):
        with open(self.box.registry_path, encoding="latin-1") as f:
            return f.read()

    def test_a_hand_edit_survives_an_admin_change_and_reload_applies_it(self):
        server = self.p.start()
        # By hand, while it runs: more logging, and a port (restart only).
        self.p.set("Diagnostics", "LogLevel", 3)
        self.p.set("", "Pop3ClientPort", self.p.ports["Pop3ClientPort"] + 1)

        t = Terminal(self.p.ports["AdminClientPort"])
        t.reply()
        t.say("QLOGIN Postmaster")
        self.assertIn("200 Successful login", t.say("trove"))
        self.assertIn("200 OK Connection renamed", t.say("CONN RENAME 0 Office link"))
        t.say("QUIT")
        t.close()

        text = self.registry_text()
        self.assertIn('"Name"="Office link"', text)
        self.assertRegex(text, r'"LogLevel"=dword:00000003')
        self.assertNotIn("Command Line - ", self.p.log())   # still the old level

        out = self.p.run("/RELOAD")
        self.assertEqual((out.returncode, out.stdout), (0, DONE + "\n"), out.stderr)
        self.assertTrue(self.p.wait_for_log("Settings reloaded from " + self.box.registry_path))
        self.assertTrue(self.p.wait_for_log(
            "Settings reloaded - Pop3ClientPort changed; it takes effect at the next start"))
        self.p.run("/SHOWICON")
        self.assertTrue(self.p.wait_for_log('Command Line - "/SHOWICON"'))
        # The port did not move under the running server.
        self.assertTrue(pop3_greets(self.p.ports["Pop3ClientPort"]))
        self.assertEqual(self.p.stop(server), 0)


class DaemonTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.p = self.box.profile()

    def kill_if_alive(self, pid):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass

    def test_daemon_starts_in_the_background_and_says_where_its_pid_is(self):
        out = self.p.run("--daemon")
        self.assertEqual(out.returncode, 0, out.stderr)
        m = re.search(r"qelta: running in the background as pid (\d+) \(also in (\S+)\)", out.stderr)
        self.assertIsNotNone(m, out.stderr)
        pid = int(m.group(1))
        self.addCleanup(self.kill_if_alive, pid)
        self.assertIn("POP3 server listening on port %d" % self.p.ports["Pop3ClientPort"], out.stderr)
        pid_file = os.path.join(self.p.base_dir, "QELTA.PID")
        self.assertEqual(m.group(2), pid_file)
        with open(pid_file) as f:
            self.assertEqual(f.readline().strip(), str(pid))
        self.assertTrue(self.p.answers())
        self.assertTrue(pop3_greets(self.p.ports["Pop3ClientPort"]))

        # A second --daemon hands over like any second start.
        again = self.p.run("--daemon")
        self.assertEqual((again.returncode, again.stdout), (0, ""), again.stderr)
        self.assertNotIn("running in the background", again.stderr)

        self.assertEqual(self.p.run("/SHUTDOWN").returncode, 0)
        deadline = time.time() + 20
        while os.path.exists("/proc/%d" % pid) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(os.path.exists("/proc/%d" % pid))

    def test_a_daemon_that_cannot_start_says_why_and_fails(self):
        blocker = os.path.join(self.box.root, "not-a-dir")
        with open(blocker, "w") as f:
            f.write("x")
        self.p.set("", "BasePath", os.path.join(blocker, "base"))
        out = self.p.run("--daemon")
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("qelta: ", out.stderr)
        self.assertNotIn("running in the background", out.stderr)


class StartupProblemsTest(unittest.TestCase):
    def test_problems_reach_a_standard_error_that_is_not_a_terminal(self):
        box = Sandbox()
        self.addCleanup(box.close)
        p = box.profile()
        busy = socket.socket()
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        busy.bind(("127.0.0.1", p.ports["SmtpClientPort"]))
        busy.listen(1)
        self.addCleanup(busy.close)
        p.set("", "FingerClientPort", 70000)
        server = p.start()   # standard error is a file
        p.stop(server)
        err = server.output()[1]
        smtp = p.ports["SmtpClientPort"]
        lines = [l for l in err.splitlines() if "Couldn't Bind Socket" in l]
        self.assertEqual(len(lines), 2, err)
        self.assertRegex(lines[0], r"^qelta: QELTA Error: SMTP Server not started - Couldn't Bind "
                                   r"Socket \(%d\) .*on this port - port %d is in use by another "
                                   r"program$" % (smtp, smtp))
        self.assertRegex(lines[1], r"Finger Server not started - Couldn't Bind Socket \(Port 70000\)"
                                   r".* - port 70000 is not between 1 and 65535$")
        self.assertIn("POP3 server listening on port %d" % p.ports["Pop3ClientPort"], err)


if __name__ == "__main__":
    unittest.main()
