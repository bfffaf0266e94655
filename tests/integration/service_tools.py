"""service_tools - a fake service manager and a notify socket for qeltasvc tests.

FakeSystemctl writes a systemctl stand-in that records every call (one line of
arguments each) and answers "is-active" from a list of states: each call takes
the next, the last one stays. NotifySocket is the datagram socket a service
manager gives a service in $NOTIFY_SOCKET.
"""

import os
import socket
import stat
import time


def qeltasvc_bin():
    path = os.environ.get("QELTASVC_BIN")
    if not path:
        raise RuntimeError("QELTASVC_BIN must name the qeltasvc program")
    return path


class FakeSystemctl:
    def __init__(self, root, states=("inactive",), fail=()):
        self.path = os.path.join(root, "systemctl")
        self.calls_path = os.path.join(root, "systemctl.calls")
        self.states_path = os.path.join(root, "systemctl.states")
        self.set_states(states)
        fails = " ".join(fail)
        with open(self.path, "w") as f:
            f.write("""#!/bin/sh
echo "$*" >> '%s'
for f in %s; do [ "$1" = "$f" ] && exit 1; done
if [ "$1" = is-active ]; then
  state=$(head -n 1 '%s')
  if [ "$(wc -l < '%s')" -gt 1 ]; then sed -i 1d '%s'; fi
  echo "$state"
  [ "$state" = active ] && exit 0 || exit 3
fi
exit 0
""" % (self.calls_path, fails, self.states_path, self.states_path, self.states_path))
        os.chmod(self.path, stat.S_IRWXU)

    def set_states(self, states):
        with open(self.states_path, "w") as f:
            f.write("\n".join(states) + "\n")

    def calls(self):
        if not os.path.exists(self.calls_path):
            return []
        with open(self.calls_path) as f:
            return [line.rstrip("\n") for line in f]


class NotifySocket:
    def __init__(self, root):
        self.path = os.path.join(root, "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.messages = []

    def wait_for(self, field, timeout=30.0):
        """Waits for a datagram holding the line field (e.g. "READY=1")."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(field in m.split("\n") for m in self.messages):
                return True
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                self.messages.append(self.sock.recv(4096).decode())
            except socket.timeout:
                break
        return any(field in m.split("\n") for m in self.messages)

    def close(self):
        self.sock.close()
