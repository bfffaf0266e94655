"""qelta_harness - run the real qelta against a throw-away profile.

A Sandbox is a temporary directory holding one registry file ($QELTA_REGISTRY)
and one runtime directory ($QELTA_RUNTIME_DIR) shared by the profiles made in
it. Each Profile has its own base directory and free loopback ports, one
per server, written into the registry under its own root key; the default
profile is "QELTA", others are selected with "/REG:<name>".

    with Sandbox() as box:
        p = box.profile()                      # the default profile
        p.set("Diagnostics", "LogLevel", 3)    # before start(); DWORD or text
        server = p.start()                     # waits until the control socket answers
        out = p.run("/FOO")                    # a second start: CompletedProcess
        p.command("/SHUTDOWN")                 # straight to the control socket
        server.wait(10)
        print(p.log())                         # QELTA.LOG of the base directory

write_user_file(p.base_dir, [("ann", "pw"), ("Postmaster", "trove", True)])
writes the USER.LST a start will load, in the file's newest layout;
registry_password("pw", 5) is a password value as the registry keeps it.

The server's standard output and error are kept in files of the sandbox
(Process.output()). Every process a sandbox started is stopped when it
closes: first the shutdown command, then SIGKILL.
"""

import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

CONTROL_MARKER = 0x6577
# Registry value names of the servers' ports, in start-up order: the six
# local servers, then the web console.
PORT_VALUES = ("Pop3ClientPort", "SmtpClientPort", "PasswordClientPort",
               "AdminClientPort", "FingerClientPort", "LdapClientPort",
               "ConsoleClientPort")
ROOT_PREFIX = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\"
SCRAMBLE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "..", "..", "src", "core", "Scramble.h")
# USER.LST version 6: id at 0 (33 bytes), password at 33 (17), administrator at 50.
USER_FILE_VERSION = 6
USER_RECORD_SIZE = 315


def qelta_bin():
    path = os.environ.get("QELTA_BIN")
    if not path:
        raise RuntimeError("QELTA_BIN must name the qelta program")
    return path


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_ports(count):
    """Distinct ports that were free a moment ago (held open while chosen).

    They are drawn at random below the kernel's range of ephemeral ports: a
    port from that range can be taken, between the choice and the server's
    bind, by the client end of any connection on the machine (browsers and
    load tests make many), and the bind then fails."""
    low, high = 10000, _ephemeral_low()
    rng = random.SystemRandom()
    socks = []
    ports = []
    try:
        while len(ports) < count:
            port = rng.randrange(low, high)
            if port in ports:
                continue
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                s.close()
                continue
            socks.append(s)
            ports.append(port)
        return ports
    finally:
        for s in socks:
            s.close()


def _reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _reg_value(value):
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, int):
        return "dword:%08x" % (value & 0xFFFFFFFF)
    return _reg_string(str(value))


def _scramble_constants():
    # The record scramble is the server's own: its constants are read from
    # the one header that defines them, not kept here a second time.
    with open(SCRAMBLE_HEADER) as f:
        text = f.read()
    values = []
    for name in ("kScrambleStep", "kScrambleMultiplier", "kScrambleMask"):
        m = re.search(name + r"\s*=\s*(0x[0-9A-Fa-f]+|\d+)", text)
        if not m:
            raise RuntimeError("%s not found in %s" % (name, SCRAMBLE_HEADER))
        values.append(int(m.group(1), 0))
    return values


def _scramble(block, key, constants):
    step, mult, mask = constants
    return bytes(((b + step * i + mult * key) & 0xFF) ^ mask for i, b in enumerate(block))


def registry_password(clear, key):
    """A password as the registry keeps it (two letters per byte), for a
    field's scramble key: 5 for connection passwords, 7 for mail servers."""
    with open(SCRAMBLE_HEADER) as f:
        text = f.read()
    high = re.search(r"kScrambleHighBase\s*=\s*'(.)'", text).group(1)
    low = re.search(r"kScrambleLowBase\s*=\s*'(.)'", text).group(1)
    block = _scramble(clear.encode("latin-1"), key, _scramble_constants())
    return "".join(chr(ord(high) + (b >> 4)) + chr(ord(low) + (b & 15)) for b in block)


def write_user_file(base_dir, users):
    """Writes base_dir/USER.LST with users, each (id, password[, administrator
    [, options byte[, largest Internet message in KB[, reply address]]]]), in order; record k
    is scrambled with key k mod 256 after the version, scrambled with key 0."""
    constants = _scramble_constants()
    out = bytearray(_scramble(struct.pack("<I", USER_FILE_VERSION), 0, constants))
    for k, user in enumerate(users):
        uid, password = user[0], user[1]
        admin = len(user) > 2 and user[2]
        options = user[3] if len(user) > 3 else 0
        max_kb = user[4] if len(user) > 4 else 0
        reply = (user[5] if len(user) > 5 else "").encode("latin-1")[:80]
        if len(uid) > 32 or len(password) > 16:
            raise ValueError("user %r does not fit its record" % uid)
        rec = bytearray(USER_RECORD_SIZE)
        rec[0:len(uid)] = uid.encode("latin-1")
        rec[33:33 + len(password)] = password.encode("latin-1")
        rec[50] = 1 if admin else 0
        rec[133] = options
        rec[134:134 + len(reply)] = reply
        rec[313:315] = struct.pack("<H", max_kb)
        out += _scramble(bytes(rec), k % 256, constants)
    with open(os.path.join(base_dir, "USER.LST"), "wb") as f:
        f.write(out)


class ControlError(Exception):
    pass


def send_control(path, text, marker=CONTROL_MARKER, timeout=10.0):
    """One frame to the control socket at path; returns the 32-bit reply."""
    data = text.encode("latin-1") + b"\0"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(struct.pack("<II", marker, len(data)) + data)
        reply = b""
        while len(reply) < 4:
            chunk = s.recv(4 - len(reply))
            if not chunk:
                raise ControlError("no reply from %s" % path)
            reply += chunk
    return struct.unpack("<I", reply)[0]


class Process:
    """A started qelta; output goes to files so it can never block on a pipe."""

    def __init__(self, popen, out_path, err_path, profile=None):
        self.popen = popen
        self.profile = profile
        self._out = out_path
        self._err = err_path

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        return self.popen.wait(timeout)

    def signal(self, signo):
        self.popen.send_signal(signo)

    def output(self):
        """(stdout, stderr) so far."""
        with open(self._out, errors="replace") as o, open(self._err, errors="replace") as e:
            return o.read(), e.read()


class Profile:
    def __init__(self, sandbox, name):
        self.sandbox = sandbox
        self.name = name                      # None = the default profile
        key = name or "QELTA"
        self.root_key = ROOT_PREFIX + key
        self.base_dir = os.path.join(sandbox.root, "base-" + key.lower())
        os.mkdir(self.base_dir)
        self.ports = dict(zip(PORT_VALUES, free_ports(len(PORT_VALUES))))
        self.keys = {self.root_key: {"BasePath": self.base_dir}}
        self.keys[self.root_key].update(self.ports)
        file_stem = "qelta-" + key.lower()
        self.socket_path = os.path.join(sandbox.runtime_dir, file_stem + ".ctl")
        self.lock_path = os.path.join(sandbox.runtime_dir, file_stem + ".lock")

    def set(self, subkey, name, value):
        """A registry value under the profile's root ("" = the root itself)."""
        key = self.root_key + ("\\" + subkey if subkey else "")
        self.keys.setdefault(key, {})[name] = value
        self.sandbox.write_registry()

    def unset(self, subkey, name):
        key = self.root_key + ("\\" + subkey if subkey else "")
        self.keys.get(key, {}).pop(name, None)
        self.sandbox.write_registry()

    def args(self, *words):
        """The command line for this profile: its /REG: word first, then words."""
        return (["/REG:" + self.name] if self.name else []) + list(words)

    def start(self, *words, wait=True, timeout=30.0, env=None):
        """Starts qelta as this profile's server; waits until it answers."""
        proc = self.sandbox.spawn(self.args(*words), cwd=self.base_dir, env=env, profile=self)
        if wait:
            self.wait_ready(proc, timeout)
        return proc

    def run(self, *words, timeout=30.0, env=None):
        """A start that is expected to end by itself (a hand-over or an error)."""
        return subprocess.run([qelta_bin()] + self.args(*words), cwd=self.base_dir,
                              env=env or self.sandbox.env(), capture_output=True,
                              text=True, timeout=timeout)

    def command(self, text, marker=CONTROL_MARKER):
        return send_control(self.socket_path, text, marker)

    def answers(self):
        """True when a server of this profile takes frames (one it ignores)."""
        try:
            send_control(self.socket_path, "", marker=0, timeout=2.0)
            return True
        except (OSError, ControlError):
            return False

    def wait_ready(self, proc, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not proc.alive():
                out, err = proc.output()
                raise RuntimeError("qelta ended with %s before answering:\n%s%s"
                                   % (proc.popen.returncode, out, err))
            if self.answers():
                return
            time.sleep(0.05)
        raise RuntimeError("qelta did not answer on %s within %ss" % (self.socket_path, timeout))

    def stop(self, proc, timeout=20.0):
        """Asks the server to shut down and waits; returns its exit code."""
        if proc.alive():
            try:
                self.command("/SHUTDOWN")
            except (OSError, ControlError):
                proc.signal(signal.SIGTERM)
        return proc.wait(timeout)

    def log(self, name="QELTA.LOG"):
        path = os.path.join(self.base_dir, name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1", newline="") as f:  # keep CR LF
            return f.read()

    def wait_for_log(self, text, name="QELTA.LOG", timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log(name):
                return True
            time.sleep(0.05)
        return False


class Sandbox:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qelta-it-")
        self.registry_path = os.path.join(self.root, "qelta.reg")
        self.runtime_dir = os.path.join(self.root, "run")
        self.profiles = []
        self.processes = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def profile(self, name=None):
        p = Profile(self, name)
        self.profiles.append(p)
        self.write_registry()
        return p

    def env(self, **extra):
        env = dict(os.environ)
        env["QELTA_REGISTRY"] = self.registry_path
        env["QELTA_RUNTIME_DIR"] = self.runtime_dir
        # The server keeps process-lifetime objects on purpose.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.update(extra)
        return env

    def write_registry(self):
        lines = ["REGEDIT4", ""]
        for p in self.profiles:
            for key in sorted(p.keys):
                lines.append("[%s]" % key)
                for name, value in p.keys[key].items():
                    lines.append("%s=%s" % (_reg_string(name), _reg_value(value)))
                lines.append("")
        tmp = self.registry_path + ".tmp"
        with open(tmp, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(tmp, 0o600)
        os.replace(tmp, self.registry_path)

    def spawn(self, args, cwd, env=None, profile=None):
        n = len(self.processes)
        out_path = os.path.join(self.root, "qelta-%d.out" % n)
        err_path = os.path.join(self.root, "qelta-%d.err" % n)
        with open(out_path, "w") as out, open(err_path, "w") as err:
            popen = subprocess.Popen([qelta_bin()] + list(args), cwd=cwd,
                                     env=env or self.env(), stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err)
        proc = Process(popen, out_path, err_path, profile)
        self.processes.append(proc)
        return proc

    def close(self):
        for proc in self.processes:
            if proc.alive():
                try:
                    if proc.profile is None:
                        raise ControlError("no profile")
                    proc.profile.command("/SHUTDOWN")
                except (OSError, ControlError):
                    proc.signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.popen.kill()
                    proc.popen.wait()
        shutil.rmtree(self.root, ignore_errors=True)
