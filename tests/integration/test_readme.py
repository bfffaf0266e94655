"""test_readme - the README's try-out block, run as written.

The block between the "try-out examples" markers is run with bash against
the profile scripts/profile.sh makes for run.sh (the ports above 1024), in a
directory laid out like the checkout (profile/, build/release/qelta), so an
example that stops working fails here.
"""

import os
import re
import subprocess
import unittest

from qelta_harness import qelta_bin

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))


def readme_block():
    with open(os.path.join(TOP, "README.md")) as f:
        text = f.read()
    m = re.search(r"<!-- try-out examples: begin -->\n(.*?)<!-- try-out examples: end -->",
                  text, re.S)
    lines = m.group(1).splitlines()
    return "\n".join(l[4:] if l.startswith("    ") else l for l in lines) + "\n"


class ReadmeExamplesTest(unittest.TestCase):
    def setUp(self):
        import tempfile
        self.root = tempfile.mkdtemp(prefix="qelta-readme-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.root])
        env = dict(os.environ, QELTA_HIGH_PORTS="1", ASAN_OPTIONS="detect_leaks=0")
        subprocess.run(["bash", os.path.join(TOP, "scripts", "profile.sh"),
                        os.path.join(self.root, "profile")], check=True, env=env)
        os.makedirs(os.path.join(self.root, "build", "release"))
        os.symlink(qelta_bin(), os.path.join(self.root, "build", "release", "qelta"))
        self.env = dict(env, QELTA_REGISTRY=os.path.join(self.root, "profile", "qelta.reg"),
                        QELTA_RUNTIME_DIR=os.path.join(self.root, "profile", "run"),
                        HOME=self.root)
        out = subprocess.run([qelta_bin(), "--daemon"], env=self.env, cwd=self.root,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.addCleanup(subprocess.run, [qelta_bin(), "/SHUTDOWN"], env=self.env,
                        capture_output=True, timeout=60)

    def test_the_try_out_block_runs_as_written(self):
        script = "set -euo pipefail\n" + readme_block()
        env = dict(self.env)
        env.pop("QELTA_REGISTRY")   # the block says which registry file itself
        out = subprocess.run(["bash", "-c", script], cwd=self.root, env=env,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stdout[-3000:] + out.stderr[-3000:])
        self.assertIn("Subject: first mail", out.stdout)
        self.assertIn("Subject: from msmtp", out.stdout)
        self.assertIn("Subject: from mutt", out.stdout)
        self.assertIn("mail: Postmaster@localhost", out.stdout)
        self.assertIn("200 New password accepted - Thanks", out.stdout)
        self.assertRegex(out.stdout, r"Connection : \S+\nOut Queue : 0\nIn Queues : 3\n")


if __name__ == "__main__":
    unittest.main()
