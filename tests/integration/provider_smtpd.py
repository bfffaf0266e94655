"""provider_smtpd - the provider's SMTP server for the SMTP client tests.

Run with Debian's own python3 and its python3-aiosmtpd:

    /usr/bin/python3 provider_smtpd.py PORT DIR [ADDRESS]
    /usr/bin/python3 provider_smtpd.py PORT DIR CERT KEY [ADDRESS]

ADDRESS is where it listens, 127.0.0.1 unless given ("::1" for IPv6). With
CERT and KEY it offers STARTTLS (not required) with that certificate.

It accepts mail like any server and keeps each accepted transaction as
DIR/mail-N.json (sender, recipients) beside DIR/mail-N.eml (the text as
received, dots undone). What it refuses is read from DIR/rules.json before
every command, so a test changes it between cycles without a restart:

    {"greeting": ["220-first line", "220-second line"],   extra greeting lines
     "rcpt": {"a@x": "550 5.1.1 unknown"},                  refused recipients
     "rcpt_once": {"b@x": "450 4.2.1 busy"},                refused the first time only
     "mail": "451 4.3.0 later", "data": "554 5.6.0 no",     MAIL / end of DATA replies
     "drop": "MAIL" | "RCPT" | "DOT"}                       close instead of answering

"Ready" is printed on standard output once it listens.
"""

import json
import os
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class Provider:
    def __init__(self, directory):
        self.dir = directory
        self.count = 0
        self.refused_once = set()

    def rules(self):
        try:
            with open(os.path.join(self.dir, "rules.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    @staticmethod
    def drop(server):
        server.transport.close()
        return "421 closing"

    async def handle_MAIL(self, server, session, envelope, address, options):
        rules = self.rules()
        if rules.get("drop") == "MAIL":
            return self.drop(server)
        if rules.get("mail"):
            return rules["mail"]
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        rules = self.rules()
        if rules.get("drop") == "RCPT":
            return self.drop(server)
        if address in rules.get("rcpt", {}):
            return rules["rcpt"][address]
        if address in rules.get("rcpt_once", {}) and address not in self.refused_once:
            self.refused_once.add(address)
            return rules["rcpt_once"][address]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        rules = self.rules()
        if rules.get("drop") == "DOT":
            return self.drop(server)
        if rules.get("data"):
            return rules["data"]
        self.count += 1
        base = os.path.join(self.dir, "mail-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json.tmp", "w") as f:
            json.dump({"from": envelope.mail_from, "rcpts": envelope.rcpt_tos,
                       "helo": session.host_name, "tls": session.ssl is not None}, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK queued"


class GreetingSmtp(SMTP):
    """Sends the configured extra greeting lines before the usual one."""

    def __init__(self, *args, provider=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.provider = provider
        self.greeted = False

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            for line in self.provider.rules().get("greeting", []):
                await super().push(line)
        await super().push(status)


class ProviderController(Controller):
    tls_context = None

    def factory(self):
        return GreetingSmtp(self.handler, provider=self.handler, data_size_limit=64 * 1024 * 1024,
                            enable_SMTPUTF8=False, hostname="provider.example",
                            tls_context=self.tls_context)


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    args = sys.argv[3:]
    if len(args) >= 2:
        import ssl
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args[0], args[1])
        ProviderController.tls_context = ctx
        args = args[2:]
    address = args[0] if args else "127.0.0.1"
    controller = ProviderController(Provider(directory), hostname=address, port=port)
    controller.start()
    print("Ready", flush=True)
    try:
        sys.stdin.read()   # runs until its input is closed
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
