"""dovecot_provider - a private Dovecot playing the provider's POP3 server.

Everything lives in one temporary directory: the configuration file, the
passwd-file users, their maildirs (owned by the "mail" user), state and
logs. It listens on a free high loopback port and is started with
`dovecot -F -c FILE` and stopped again by stop() (or by leaving a `with`
block), also when a test fails. It needs root, as Dovecot changes user ids.

    with DovecotProvider({"office": "pw1", "home": "pw2"}, tls=(cert, key)) as isp:
        isp.deliver("office", b"To: ann@example.org\\r\\n\\r\\nHello\\r\\n")
        isp.count("office")          # messages still waiting
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import qelta_harness

CONF = """\
base_dir = {d}/run
state_dir = {d}/state
instance_name = qelta-it-{port}
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
protocols = pop3
listen = 127.0.0.1
{ssl}
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 1
last_valid_uid = 0
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/passwd
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {pop3s_port}
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
"""


def available():
    """True when a private Dovecot can run here (root, dovecot installed)."""
    return os.geteuid() == 0 and shutil.which("dovecot") is not None


class DovecotProvider:
    def __init__(self, users, tls=None):
        """tls: (certificate file, key file) to offer STLS on port and TLS
        from the first byte on tls_port; without it neither."""
        self.dir = tempfile.mkdtemp(prefix="qelta-isp-")
        os.chmod(self.dir, 0o755)
        self.port, self.tls_port = qelta_harness.free_ports(2)
        pw = pwd.getpwnam("mail")
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        for sub in ("run", "state", "mail"):
            os.makedirs(os.path.join(self.dir, sub))
        self.users = dict(users)
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            for user, password in self.users.items():
                home = self.home(user)
                for sub in ("new", "cur", "tmp"):
                    os.makedirs(os.path.join(home, "Maildir", sub))
                for root, dirs, _ in os.walk(home):
                    os.chown(root, self.uid, self.gid)
                f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (user, password, self.uid, self.gid, home))
        self.conf = os.path.join(self.dir, "dovecot.conf")
        with open(self.conf, "w") as f:
            ssl = "ssl = no" if tls is None else "ssl = yes\nssl_cert = <%s\nssl_key = <%s" % tls
            f.write(CONF.format(d=self.dir, port=self.port, ssl=ssl,
                                pop3s_port=0 if tls is None else self.tls_port))
        self.proc = None
        self.serial = 0

    def home(self, user):
        return os.path.join(self.dir, "mail", user)

    def maildir(self, user):
        return os.path.join(self.home(user), "Maildir")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        log = open(os.path.join(self.dir, "stdout.txt"), "ab")
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", self.conf], stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("dovecot ended:\n" + self.log())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("dovecot did not listen:\n" + self.log())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            subprocess.run(["doveadm", "-c", self.conf, "stop"], capture_output=True, timeout=20)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        out = ""
        for name in ("dovecot.log", "stdout.txt"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out += f.read()[-4000:]
            except OSError:
                pass
        return out

    def deliver(self, user, data):
        """One message into the user's maildir, as a local delivery does."""
        self.serial += 1
        name = "%d.M%dP%d.qelta-it" % (int(time.time()), self.serial, os.getpid())
        tmp = os.path.join(self.maildir(user), "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, self.uid, self.gid)
        os.rename(tmp, os.path.join(self.maildir(user), "new", name))

    def messages(self, user):
        """The texts still waiting for the user."""
        out = []
        for sub in ("new", "cur"):
            d = os.path.join(self.maildir(user), sub)
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name), "rb") as f:
                    out.append(f.read())
        return out

    def count(self, user):
        # Names only: Dovecot may be expunging while a killed client's last
        # QUIT is still being handled.
        return sum(len(os.listdir(os.path.join(self.maildir(user), sub))) for sub in ("new", "cur"))
