"""peers - private Postfix and Dovecot instances for side-by-side runs.

Each peer lives wholly in a temporary directory of its own (configuration,
queue, state, logs, mail) and listens on one high loopback port; the system's
own configuration and services are never touched. Both need root: Postfix's
master and delivery agents and Dovecot's login processes change user ids.
"""

import os
import pwd
import subprocess
import time

import benchlib

# The mail of both peers belongs to an unprivileged account that exists on
# every Debian system.
MAIL_USER = "nobody"


def mail_ids():
    pw = pwd.getpwnam(MAIL_USER)
    return pw.pw_uid, pw.pw_gid


class Postfix:
    """Postfix accepting mail for user@DOMAIN into a maildir (virtual delivery)."""

    DOMAIN = "bench.test"
    USER = "bench"

    # Only the services this setup uses, none chrooted (the private queue is
    # not laid out for a chroot).
    MASTER_CF = """\
{port}      inet  n       -       n       -       -       smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

    def __init__(self, recipients=1):
        self.recipients = recipients
        self.dir = benchlib.temp_dir("postfix")
        self.conf = os.path.join(self.dir, "conf")
        self.queue = os.path.join(self.dir, "queue")
        self.data = os.path.join(self.dir, "data")
        self.vmail = os.path.join(self.dir, "vmail")
        self.maillog = os.path.join(self.dir, "maillog")
        self.port = benchlib.free_port()
        for d in (self.conf, self.queue, self.data, self.vmail):
            os.makedirs(d)
        uid, gid = mail_ids()
        os.chown(self.vmail, uid, gid)
        pf = pwd.getpwnam("postfix")
        os.chown(self.data, pf.pw_uid, pf.pw_gid)
        # The private directory must be reachable by the unprivileged daemons.
        os.chmod(self.dir, 0o755)
        with open(os.path.join(self.conf, "vmailbox"), "w") as f:
            for name in self.user_names():
                f.write("%s@%s %s/\n" % (name, self.DOMAIN, name))
        main = {
            "compatibility_level": "3.6",
            "queue_directory": self.queue,
            "data_directory": self.data,
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "inet_interfaces": benchlib.LOOPBACK,
            "inet_protocols": "ipv4",
            "myhostname": "peer.localdomain",
            "mydomain": "localdomain",
            "mydestination": "localhost",
            "mynetworks": "127.0.0.0/8",
            "relayhost": "",
            "smtpd_peername_lookup": "no",
            "smtp_dns_support_level": "disabled",
            "alias_maps": "",
            "alias_database": "",
            "biff": "no",
            "virtual_mailbox_domains": self.DOMAIN,
            "virtual_mailbox_base": self.vmail,
            "virtual_mailbox_maps": "texthash:%s/vmailbox" % self.conf,
            "virtual_uid_maps": "static:%d" % uid,
            "virtual_gid_maps": "static:%d" % gid,
            "virtual_minimum_uid": str(min(uid, 100)),
            "maillog_file": self.maillog,
            "maillog_file_prefixes": self.dir,
            "message_size_limit": "0",
            "mailbox_size_limit": "0",
            "virtual_mailbox_limit": "0",
        }
        with open(os.path.join(self.conf, "main.cf"), "w") as f:
            for k, v in main.items():
                f.write("%s = %s\n" % (k, v))
        with open(os.path.join(self.conf, "master.cf"), "w") as f:
            f.write(self.MASTER_CF.format(port="%s:%d" % (benchlib.LOOPBACK, self.port)))

    def user_names(self):
        """The mailboxes: USER, then 2USER, 3USER, ... as smtp-source's -r
        numbers the recipients of one transaction."""
        return [self.USER] + ["%d%s" % (k, self.USER) for k in range(2, self.recipients + 1)]

    @property
    def recipient(self):
        return "%s@%s" % (self.USER, self.DOMAIN)

    def maildir_new(self, name=None):
        return os.path.join(self.vmail, name or self.USER, "new")

    def _postfix(self, *args, check=True):
        r = subprocess.run(["postfix", "-c", self.conf] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("postfix %s failed: %s%s" % (" ".join(args), r.stdout,
                                                            self.log_tail()))
        return r

    def log_tail(self, n=20):
        try:
            with open(self.maillog, errors="replace") as f:
                return "\n" + "".join(f.readlines()[-n:])
        except OSError:
            return ""

    def start(self):
        # "start" creates the missing queue directories and owns them to
        # mail_owner itself; the master then detaches into a session of its own.
        self._postfix("start")
        pidfile = os.path.join(self.queue, "pid", "master.pid")
        deadline = time.time() + 20
        pid = None
        while time.time() < deadline and pid is None:
            try:
                with open(pidfile) as f:
                    pid = int(f.read().strip())
            except (OSError, ValueError):
                time.sleep(0.1)
        if pid is None:
            raise RuntimeError("postfix master wrote no pid file" + self.log_tail())
        self.master = pid
        self.sid = os.getsid(pid)
        benchlib.adopt_session(pid)
        benchlib.wait_port(self.port, 20)
        return self

    def stop(self):
        self._postfix("stop", check=False)
        deadline = time.time() + 10
        while time.time() < deadline and _alive(self.master):
            time.sleep(0.1)
        benchlib.kill_session(self.sid)


class Dovecot:
    """Dovecot serving POP3 from maildirs, users from a passwd-file."""

    USER = "bench"
    PASSWORD = "benchpw"

    def __init__(self):
        self.dir = benchlib.temp_dir("dovecot")
        self.mail = os.path.join(self.dir, "mail")
        self.port = benchlib.free_port()
        os.makedirs(os.path.join(self.dir, "run"))
        os.makedirs(os.path.join(self.dir, "state"))
        os.makedirs(self.mail)
        os.chmod(self.dir, 0o755)
        uid, gid = mail_ids()
        home = os.path.join(self.mail, self.USER)
        os.makedirs(home)
        os.chown(home, uid, gid)
        self.passwd = os.path.join(self.dir, "passwd")
        with open(self.passwd, "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (self.USER, self.PASSWORD, uid, gid, home))
        self.conf = os.path.join(self.dir, "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write("""\
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
protocols = pop3
listen = {lo}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = {uid}
last_valid_uid = 0
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {passwd}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {passwd}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = {lo}
    port = {port}
  }}
  inet_listener pop3s {{
    port = 0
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
service stats {{
  unix_listener stats-reader {{
    mode = 0600
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
""".format(d=self.dir, lo=benchlib.LOOPBACK, uid=min(uid, 500), passwd=self.passwd,
           port=self.port))

    def maildir(self):
        return os.path.join(self.mail, self.USER, "Maildir")

    def start(self):
        self.proc = benchlib.start(["dovecot", "-F", "-c", self.conf],
                                   stdout=open(os.path.join(self.dir, "stdout.txt"), "wb"),
                                   stderr=subprocess.STDOUT)
        try:
            benchlib.wait_port(self.port, 20, self.proc)
        except RuntimeError:
            raise RuntimeError("dovecot did not start:\n" + self.log_tail())
        return self

    def log_tail(self, n=20):
        out = ""
        for name in ("dovecot.log", "stdout.txt"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out += "".join(f.readlines()[-n:])
            except OSError:
                pass
        return out

    def stop(self):
        benchlib.stop(self.proc)


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False
