"""test_pop3_client_crash - qelta killed while it collects from the provider.

A private Dovecot holds 1,000 messages. qelta is started, a cycle begun and
the process killed with SIGKILL after a random moment, several times over;
then cycles run until the provider is empty. Every message must be in a
local mailbox, intact and exactly once: nothing was deleted at the provider
before it was stored here, and nothing routed was routed again.
"""

import random
import re
import unittest

import dovecot_provider
from dovecot_provider import DovecotProvider
from pop3_client_support import configure, kill_during_cycles, mailbox
from qelta_harness import Sandbox

MESSAGES = 1000
KILLS = 6


def text(i):
    body = "".join("message %04d line %02d of its body\n" % (i, k) for k in range(20))
    return ("From: sender@remote.example\nTo: ann@example.org\nSubject: crash %04d\n"
            "Message-Id: <crash.%04d@remote.example>\n\n%s" % (i, i, body)).encode()


@unittest.skipUnless(dovecot_provider.available(), "needs root and dovecot")
class KilledWhileCollecting(unittest.TestCase):
    def test_every_message_once_and_intact(self):
        rng = random.Random(1414)
        with Sandbox() as box, DovecotProvider({"office": "pw"}) as isp:
            for i in range(MESSAGES):
                isp.deliver("office", text(i))
            p = box.profile()
            configure(p, isp, [("office", "pw")])
            kills = kill_during_cycles(p, isp, rng, KILLS, (0.05, 1.5))
            self.assertEqual(isp.count("office"), 0)

            seen = {}
            for message in mailbox(p, "ann"):
                m = re.search(rb"Subject: +crash (\d{4})", message)
                self.assertIsNotNone(m, message[:200])
                i = int(m.group(1))
                seen[i] = seen.get(i, 0) + 1
                expected = text(i).replace(b"\n", b"\r\n").split(b"\r\n\r\n", 1)[1]
                self.assertTrue(message.endswith(expected), "message %d not intact" % i)
            self.assertEqual(sorted(seen), list(range(MESSAGES)))
            doubled = sorted(i for i, n in seen.items() if n > 1)
            self.assertEqual(doubled, [], "routed twice")
            self.assertGreater(kills, 0)


if __name__ == "__main__":
    unittest.main()
