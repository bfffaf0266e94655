"""smtp_provider - the provider's SMTP server for the tests, on aiosmtpd.

Run with Debian's /usr/bin/python3 (python3-aiosmtpd):

    smtp_provider.py PORT EVENTS MODE CERT KEY USER PASSWORD

MODE is "starttls" (STARTTLS offered; AUTH only after it), "implicit" (TLS
from the first byte, as on port 465) or "plain" (no TLS at all, AUTH offered
in clear); "implicit-cbc" is "implicit" as an old provider speaks it, TLS 1.2
with one CBC cipher only. Every logon attempt, MAIL and accepted message is appended to the
EVENTS file as one line ("AUTH <login> ok|refused", "MAIL <from>",
"DATA <bytes>"), so a test can tell what reached the provider. Prints
"ready" once it listens; ends on SIGTERM.
"""

import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    port, events, mode, cert, key, user, password = sys.argv[1:8]
    lock = threading.Lock()

    def note(text):
        with lock, open(events, "a") as f:
            f.write(text + "\n")

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, options):
            note("MAIL " + address)
            envelope.mail_from = address
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            note("DATA %d %s" % (len(envelope.content), ",".join(envelope.rcpt_tos)))
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login.decode() == user
              and data.password.decode() == password)
        note("AUTH %s %s %s" % (mechanism, data.login.decode() if isinstance(data, LoginPassword) else "?",
                                "ok" if ok else "refused"))
        # handled=False: aiosmtpd then answers a refusal with its 535 itself.
        return AuthResult(success=ok, handled=False)

    ctx = None
    if mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(cert, key)
        if mode == "implicit-cbc":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            ctx.set_ciphers("ECDHE-ECDSA-AES128-SHA")
            mode = "implicit"
    kwargs = dict(authenticator=authenticator, auth_required=True, hostname="127.0.0.1", port=int(port))
    if mode == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True, auth_require_tls=True)
    elif mode == "implicit":
        kwargs.update(ssl_context=ctx, auth_require_tls=False)
    else:
        kwargs.update(auth_require_tls=False)
    controller = Controller(Handler(), **kwargs)
    controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
