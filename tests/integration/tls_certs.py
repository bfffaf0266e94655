"""tls_certs - a throw-away CA and certificates, made with openssl at test time.

    certs = make_certs(directory)
    certs.ca, certs.cert, certs.key      # the test CA; a server certificate it
                                         # issued for localhost and 127.0.0.1
    certs.other_ca                       # a CA that issued nothing
    certs.wrong_cert, certs.wrong_key    # issued by the test CA for another name

Nothing secret is kept in the tree: every run makes its own keys.
"""

import os
import subprocess
from types import SimpleNamespace

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, capture_output=True, timeout=60)


def _issue(cwd, name, cn, san):
    with open(os.path.join(cwd, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\n" % san)
    _openssl(["req"] + EC + ["-subj", "/CN=" + cn, "-keyout", name + ".key",
                             "-out", name + ".csr"], cwd)
    _openssl(["x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
              "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
              "-out", name + ".crt"], cwd)


def make_certs(directory):
    os.makedirs(directory, exist_ok=True)
    _openssl(["req", "-x509"] + EC + ["-days", "2", "-subj", "/CN=QELTA Test CA",
                                      "-keyout", "ca.key", "-out", "ca.crt"], directory)
    _openssl(["req", "-x509"] + EC + ["-days", "2", "-subj", "/CN=Other CA",
                                      "-keyout", "other-ca.key", "-out", "other-ca.crt"], directory)
    _issue(directory, "server", "localhost", "DNS:localhost,IP:127.0.0.1")
    _issue(directory, "wrong", "mail.example.org", "DNS:mail.example.org")
    j = lambda n: os.path.join(directory, n)
    return SimpleNamespace(ca=j("ca.crt"), other_ca=j("other-ca.crt"),
                           cert=j("server.crt"), key=j("server.key"),
                           wrong_cert=j("wrong.crt"), wrong_key=j("wrong.key"))
