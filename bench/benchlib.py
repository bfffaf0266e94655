"""benchlib - what the benchmarks share: ports, processes, clean-up, qelta.

Every process a benchmark starts is put in a session of its own and every
temporary directory is registered here, so that one clean-up (run at exit, on
SIGINT/SIGTERM, and after an exception) kills whatever is left of them and
removes the directories, whatever state the run ended in. Only loopback
addresses are used.
"""

import atexit
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
LOOPBACK = "127.0.0.1"
REG_ROOT = r"HKEY_LOCAL_MACHINE\Software\Hollin\QELTA"

_procs = []      # Popen objects, each the leader of its own session
_sessions = []   # session ids of daemons that detached from us (Postfix master)
_dirs = []
_mounts = []
_lock = threading.Lock()


def log(msg):
    print("bench: " + msg, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def temp_dir(tag):
    d = tempfile.mkdtemp(prefix="qelta-bench-%s-" % tag)
    with _lock:
        _dirs.append(d)
    return d


def start(argv, **kw):
    """Starts argv in a new session so the whole tree can be killed later."""
    kw.setdefault("stdin", subprocess.DEVNULL)
    p = subprocess.Popen(argv, start_new_session=True, **kw)
    with _lock:
        _procs.append(p)
    return p


def adopt_session(pid):
    """Remembers the session of a daemon we started that detached itself."""
    try:
        sid = os.getsid(pid)
    except OSError:
        return
    with _lock:
        _sessions.append(sid)


def session_members(sid):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # Fields after the parenthesised command: state ppid pgrp session ...
        rest = stat[stat.rfind(")") + 2:].split()
        if len(rest) > 3 and int(rest[3]) == sid:
            pids.append(int(name))
    return pids


def kill_session(sid, grace=5.0):
    """SIGTERM, then SIGKILL after grace seconds, to every member of sid."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
        members = session_members(sid)
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.time() + wait
        while time.time() < deadline and session_members(sid):
            time.sleep(0.05)


def stop(p, grace=5.0):
    """Stops a process started by start() and everything it spawned."""
    kill_session(p.pid, grace)
    try:
        p.wait(timeout=2)
    except subprocess.TimeoutExpired:
        pass


def mount_tmpfs(path, size):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                   check=True)
    with _lock:
        _mounts.append(path)


def cleanup():
    with _lock:
        procs, sessions, dirs, mounts = (list(_procs), list(_sessions),
                                         list(_dirs), list(_mounts))
        _procs.clear(); _sessions.clear(); _dirs.clear(); _mounts.clear()
    for p in reversed(procs):
        if p.poll() is None or session_members(p.pid):
            stop(p)
    for sid in sessions:
        kill_session(sid)
    for m in reversed(mounts):
        subprocess.run(["umount", "-l", m], stderr=subprocess.DEVNULL)
    for d in reversed(dirs):
        shutil.rmtree(d, ignore_errors=True)


def _on_signal(signum, _frame):
    # Unwind through the scripts' finally blocks, then clean up at exit.
    raise SystemExit(128 + signum)


def install_cleanup():
    atexit.register(cleanup)
    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)
    signal.signal(signal.SIGHUP, _on_signal)
    raise_fd_limit()


def raise_fd_limit():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def wait_port(port, timeout=20.0, proc=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("process %s ended (%s) before port %d listened"
                               % (proc.args[0], proc.returncode, port))
        try:
            with socket.create_connection((LOOPBACK, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d after %.0f s" % (port, timeout))


def proc_status(pid, field):
    """A field of /proc/PID/status in kB (VmRSS, VmHWM), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def count_files(path):
    try:
        return sum(1 for n in os.listdir(path) if not n.startswith("."))
    except OSError:
        return 0


def figure(name, value, unit):
    """One result line on stdout: the only thing the benchmarks print there."""
    print("%-44s %12s %s" % (name, value, unit), flush=True)


# -- qelta ------------------------------------------------------------------

def qelta_bin():
    b = os.environ.get("QELTA_BIN") or os.path.join(TOP, "build", "bench", "qelta")
    if not os.access(b, os.X_OK):
        raise RuntimeError("no qelta program at %s (set QELTA_BIN or run bench/run.sh)" % b)
    return b


class Qelta:
    """A qelta on a private profile: registry file, base and runtime dirs."""

    SERVERS = ("Pop3", "Smtp", "Password", "Finger", "Admin", "Ldap")

    def __init__(self, tag="qelta", settings=None):
        self.dir = temp_dir(tag)
        self.base = os.path.join(self.dir, "base")
        self.run = os.path.join(self.dir, "run")
        os.makedirs(self.base)
        os.makedirs(self.run, mode=0o700)
        self.registry = os.path.join(self.dir, "qelta.reg")
        self.ports = {s: free_port() for s in self.SERVERS}
        self.proc = None
        values = {"BasePath": self.base}
        for s, p in self.ports.items():
            values["%sClientPort" % s] = p
        values.update(settings or {})
        self._write_registry(values)

    def _write_registry(self, values):
        lines = ["REGEDIT4", "", "[%s]" % REG_ROOT]
        for k, v in values.items():
            if isinstance(v, int):
                lines.append('"%s"=dword:%08x' % (k, v))
            else:
                lines.append('"%s"="%s"' % (k, str(v).replace("\\", "\\\\").replace('"', '\\"')))
        with open(self.registry, "w") as f:
            f.write("\r\n".join(lines) + "\r\n\r\n")
        os.chmod(self.registry, 0o600)

    @property
    def smtp_port(self):
        return self.ports["Smtp"]

    @property
    def pop3_port(self):
        return self.ports["Pop3"]

    def mailbox(self, user="Postmaster"):
        return os.path.join(self.base, user)

    def start(self, timeout=20.0):
        env = dict(os.environ, QELTA_REGISTRY=self.registry, QELTA_RUNTIME_DIR=self.run)
        self.proc = start([qelta_bin()], env=env, cwd=self.dir,
                          stdout=open(os.path.join(self.dir, "stdout.txt"), "wb"),
                          stderr=subprocess.STDOUT)
        wait_port(self.smtp_port, timeout, self.proc)
        wait_port(self.pop3_port, timeout, self.proc)
        return self

    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc is not None:
            stop(self.proc)
            self.proc = None


# -- messages ---------------------------------------------------------------

def make_message(i, body_size, to="bench@bench.test"):
    """Message i: a few headers and body_size bytes of body in 78-character
    lines, CR LF line ends; every message differs so no layer can share them."""
    head = ("From: <sender@peer.localdomain>\r\n"
            "To: <%s>\r\n"
            "Subject: bench message %d\r\n"
            "Message-Id: <bench.%d@peer.localdomain>\r\n"
            "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n"
            "\r\n" % (to, i, i)).encode()
    line = ("%06d " % i).encode() + b"abcdefghijklmnopqrstuvwxyz0123456789" * 2
    line = line[:78] + b"\r\n"
    n = max(1, body_size // len(line))
    return head + line * n
