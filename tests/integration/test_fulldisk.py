"""test_fulldisk - SMTP on a base directory whose file system fills up.

The base directory is a 4 MB tmpfs (mounting it needs root; the test is
skipped otherwise). Messages, every other one to a local user and the rest
to the outgoing queue, are sent until the disk is full: the server must
then refuse with a 4xx reply (so the client keeps the message and tries
later), not fail the connection, refuse for good, or claim with "250" a
message it could not store. Everything accepted before must still be there
and whole, nothing refused may have been stored, and once there is room
again the same session is served as before.
"""

import os
import subprocess
import unittest

from qelta_harness import Sandbox
from stress_tools import SmtpClient, SmtpError, scan_store, tagged_message

DISK = "4m"
MESSAGE_SIZE = 100 * 1024
FILLER_SIZE = 1024 * 1024
MAX_MESSAGES = 200  # far more than 4 MB holds


def recipient(tag):
    # Every other message goes to the outgoing queue instead of a mailbox.
    return "faraway@remote.example" if tag % 2 else "Postmaster"


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs as the base directory needs root")
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.profile = self.box.profile()
        base = self.profile.base_dir
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % DISK,
                            "tmpfs", base], capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", base])
        # Space that can be given back later to see the server recover.
        with open(os.path.join(base, "filler.bin"), "wb") as f:
            f.write(b"\0" * FILLER_SIZE)

    def test_full_disk_is_a_temporary_refusal_and_loses_nothing(self):
        p = self.profile
        proc = p.start()
        self.addCleanup(lambda: proc.alive() and p.stop(proc))
        c = SmtpClient(p.ports["SmtpClientPort"], timeout=60)
        self.addCleanup(c.close)
        c.expect("250", "HELO full.test")

        accepted, refusal = [], None
        for tag in range(1, MAX_MESSAGES + 1):
            try:
                reply = c.send("stress@test.example", [recipient(tag)],
                               tagged_message(tag, MESSAGE_SIZE, to=recipient(tag)))
            except SmtpError as e:
                self.fail("message %d: the connection failed instead of a refusal: %s" % (tag, e))
            if not reply.startswith("250"):
                refusal = reply
                break
            accepted.append(tag)
        self.assertIsNotNone(refusal, "%d messages of %d KB accepted on a %s disk"
                             % (len(accepted), MESSAGE_SIZE // 1024, DISK))
        self.assertRegex(refusal, r"^4\d\d ", "a full disk is a temporary failure")
        self.assertGreater(len(accepted), 0)
        self.assertTrue(proc.alive())

        found, problems = scan_store(p.base_dir)
        self.assertEqual(problems, [])
        self.assertEqual(sorted(found), accepted, "stored = accepted, each once")
        self.assertTrue(all(len(f) == 1 for f in found.values()))
        queued = sorted(t for t, f in found.items() if f[0].lower().startswith("outqueue"))
        self.assertEqual(queued, [t for t in accepted if recipient(t) != "Postmaster"])

        os.remove(os.path.join(p.base_dir, "filler.bin"))
        c.command("RSET")
        again = tag + 1
        reply = c.send("stress@test.example", [recipient(again)],
                       tagged_message(again, MESSAGE_SIZE, to=recipient(again)))
        self.assertTrue(reply.startswith("250"), "with room again: %r" % reply)
        found, problems = scan_store(p.base_dir)
        self.assertEqual(problems, [])
        self.assertEqual(sorted(found), accepted + [again])
        c.quit()


if __name__ == "__main__":
    unittest.main()
