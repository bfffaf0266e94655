"""The user list and the mailbox store as a fresh server sets them up."""

import os
import unittest

from qelta_harness import Sandbox


class FreshInstallation(unittest.TestCase):
    def test_first_start_creates_the_administrator_and_clears_stale_locks(self):
        with Sandbox() as box:
            p = box.profile()
            # A lock a crashed server left behind must not keep the mailbox shut.
            stale = os.path.join(p.base_dir, "Postmaster.LCK")
            open(stale, "w").close()
            server = p.start()
            users = os.path.join(p.base_dir, "USER.LST")
            self.assertTrue(os.path.exists(users))
            self.assertEqual(os.path.getsize(users), 319)
            self.assertFalse(os.path.exists(stale))
            p.command("/SHUTDOWN")
            self.assertEqual(server.wait(20), 0)

    def test_an_unreadable_user_list_is_kept_aside_not_replaced(self):
        with Sandbox() as box:
            p = box.profile()
            users = os.path.join(p.base_dir, "USER.LST")
            damaged = b"\x63\x00\x00\x00" + b"junk" * 20   # version 99
            with open(users, "wb") as f:
                f.write(damaged)
            server = p.start()
            with open(users, "rb") as f:
                self.assertEqual(f.read(), damaged)
            with open(os.path.join(p.base_dir, "USER.BAD"), "rb") as f:
                self.assertEqual(f.read(), damaged)
            p.command("/SHUTDOWN")
            server.wait(20)


if __name__ == "__main__":
    unittest.main()
