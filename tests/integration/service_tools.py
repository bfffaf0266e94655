"""service_tools - a fake service manager, a notify socket and a registry reader
for the tests of qeltasvc and qeltawiz.

FakeSystemctl writes a systemctl stand-in that records every call (one line of
arguments each) and answers "is-active" from a list of states: each call takes
the next, the last one stays. NotifySocket is the datagram socket a service
manager gives a service in $NOTIFY_SOCKET. read_registry reads back what the
programs wrote.
"""

import os
import select
import socket
import stat
import subprocess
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


def read_registry(path):
    """{key: {name: value}} of a REGEDIT4 file: strings and dwords only."""
    keys, key = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                key = keys.setdefault(line[1:-1], {})
            elif key is not None and line.startswith('"') and "=" in line:
                name, value = line.split("=", 1)
                name = name[1:-1]
                if value.startswith("dword:"):
                    key[name] = int(value[6:], 16)
                elif value.startswith('"'):
                    key[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                else:
                    key[name] = value
    return keys


class Terminal:
    """A program on a pseudo-terminal of its own, driven prompt by prompt, so
    that what the terminal echoes (or does not) is in its output."""

    def __init__(self, argv, env, cwd=None):
        self.master, slave = os.openpty()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                                     start_new_session=True)
        os.close(slave)
        self.output = b""
        self.seen = 0

    def read_until(self, text, timeout=20.0):
        """Waits for text after the previous match, so that a prompt asked
        twice is answered only once it is asked again."""
        deadline = time.monotonic() + timeout
        want = text.encode()
        while self.output.find(want, self.seen) < 0 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.output += chunk
        at = self.output.find(want, self.seen)
        if at < 0:
            raise AssertionError("%r not seen in %r" % (text, self.output[self.seen:]))
        self.seen = at + len(want)

    def send(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=30.0):
        """Reads to the end; returns the exit code."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.output += chunk
            elif self.proc.poll() is not None:
                break
        code = self.proc.wait(timeout)
        os.close(self.master)
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass
