"""benchlib - what the benchmarks share: ports, processes, clean-up, qelta.

Every peer process a benchmark starts is put in a session of its own, every
qelta runs in a sandbox of the integration tests' harness, and every
temporary directory is registered here, so that one clean-up (run at exit,
on SIGINT/SIGTERM/SIGHUP, and after an exception) stops whatever is left of
them and removes the directories, whatever state the run ended in. Only loopback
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

_closers = []    # close() of harness sandboxes
_procs = []      # Popen objects, each the leader of its own session
_sessions = []   # session ids of daemons that detached from us (Postfix master)
_dirs = []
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


def discard(path):
    """Removes a directory. Under run.sh it is only moved into $BENCH_TRASH
    and deleted after the last figure: creating files runs much slower for
    up to a minute after a large deletion, which would tax the next figure."""
    trash = os.environ.get("BENCH_TRASH")
    if trash and os.path.isdir(trash):
        try:
            os.rename(path, os.path.join(trash, "%d-%s" % (time.time_ns(), os.path.basename(path))))
            return
        except OSError:
            pass
    shutil.rmtree(path, ignore_errors=True)


def cleanup():
    with _lock:
        closers, procs, sessions, dirs = (list(_closers), list(_procs), list(_sessions),
                                          list(_dirs))
        for pending in (_closers, _procs, _sessions, _dirs):
            pending.clear()
    for close in reversed(closers):
        close()
    for p in reversed(procs):
        if p.poll() is None or session_members(p.pid):
            stop(p)
    for sid in sessions:
        kill_session(sid)
    for d in reversed(dirs):
        discard(d)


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


def figure(name, value, unit):
    """One result line on stdout: the only thing the benchmarks print there."""
    print("%-44s %12s %s" % (name, value, unit), flush=True)


# -- qelta ------------------------------------------------------------------

sys.path.insert(0, os.path.join(TOP, "tests", "integration"))
import qelta_harness  # noqa: E402  (the integration tests' profile maker)


def default_qelta_bin():
    b = os.environ.get("QELTA_BIN") or os.path.join(TOP, "build", "bench", "qelta")
    if not os.access(b, os.X_OK):
        raise RuntimeError("no qelta program at %s (set QELTA_BIN or run bench/run.sh)" % b)
    os.environ["QELTA_BIN"] = b
    return b


class Qelta:
    """qelta on a throw-away profile of the integration tests' harness."""

    def __init__(self, settings=None):
        default_qelta_bin()
        self.box = qelta_harness.Sandbox()
        with _lock:
            _closers.append(lambda: self.box.close(remove=discard))
        self.profile = self.box.profile()
        self.base = self.profile.base_dir
        for (subkey, name), value in (settings or {}).items():
            self.profile.set(subkey, name, value)
        self.proc = None

    @property
    def smtp_port(self):
        return self.profile.ports["SmtpClientPort"]

    @property
    def pop3_port(self):
        return self.profile.ports["Pop3ClientPort"]

    def mailbox(self, user="Postmaster"):
        return os.path.join(self.base, user)

    def start(self, timeout=30.0):
        self.proc = self.profile.start(timeout=timeout)
        wait_port(self.smtp_port, timeout, self.proc.popen)
        wait_port(self.pop3_port, timeout, self.proc.popen)
        return self

    def pid(self):
        return self.proc.pid

    def stop(self):
        if self.proc is not None and self.proc.alive():
            try:
                self.profile.stop(self.proc)
            except subprocess.TimeoutExpired:
                self.proc.popen.kill()
                self.proc.popen.wait()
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
