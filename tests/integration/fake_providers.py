"""fake_providers - a POP3 and an SMTP provider on loopback ports that
misbehave on purpose, for what no real server does on demand: a message
text with a "." line it forgot to stuff, a TOP reply or a greeting without
end, a DELE it refuses, a final reply without a code.

Each serves one session at a time on a thread of the test process. The
POP3 one keeps its mailbox across sessions and, like a real server, removes
messages marked with DELE only when QUIT is accepted; every command is
recorded. Use them as context managers; `port` is where they listen.
"""

import socket
import threading
import time


class _Server:
    """A listener whose sessions run one after another on one thread."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)   # wakes the accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(10)

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                try:
                    self._session(conn)
                except OSError:
                    pass


class FakePop3(_Server):
    def __init__(self):
        super().__init__()
        self.messages = []          # [uidl, text (bytes, CR LF ends)]
        self.unstuffed = set()      # uidls whose RETR goes out without dot-stuffing
        self.slow_rest = False      # ... and the text after the "." line half a second later
        self.endless_top = False    # TOP sends header lines until the client leaves
        self.refuse_dele = set()    # uidls whose DELE is answered "-ERR"
        self.commands = []
        self.lock = threading.Lock()
        self.serial = 0

    def add(self, text):
        with self.lock:
            self.serial += 1
            uidl = "fake-%d" % self.serial
            self.messages.append([uidl, text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")])
            return uidl

    def uidls(self):
        with self.lock:
            return [m[0] for m in self.messages]

    def count(self, command):
        with self.lock:
            return self.commands.count(command)

    @staticmethod
    def _stuffed(text, stuff=True):
        lines = text.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        return b"".join((b"." + l if stuff and l.startswith(b".") else l) + b"\r\n" for l in lines)

    def _session(self, conn):
        with self.lock:
            msgs = [list(m) for m in self.messages]
        marked = set()
        conn.sendall(b"+OK fake provider ready\r\n")
        reader = conn.makefile("rb")
        while True:
            line = reader.readline(1000)
            if not line:
                return
            line = line.rstrip(b"\r\n").decode("latin-1")
            with self.lock:
                self.commands.append(line)
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            n = int(arg.split()[0]) if arg.split() and arg.split()[0].isdigit() else 0
            m = msgs[n - 1] if 1 <= n <= len(msgs) else None
            if verb in ("USER", "PASS", "NOOP"):
                conn.sendall(b"+OK\r\n")
            elif verb == "STAT":
                conn.sendall(b"+OK %d %d\r\n" % (len(msgs), sum(len(x[1]) for x in msgs)))
            elif verb == "LIST":
                body = b"".join(b"%d %d\r\n" % (i + 1, len(x[1])) for i, x in enumerate(msgs))
                conn.sendall(b"+OK\r\n" + body + b".\r\n")
            elif verb == "UIDL":
                body = b"".join(b"%d %s\r\n" % (i + 1, x[0].encode()) for i, x in enumerate(msgs))
                conn.sendall(b"+OK\r\n" + body + b".\r\n")
            elif verb == "TOP" and m:
                if self.endless_top:
                    conn.sendall(b"+OK\r\n")
                    block = (b"X-Filler: " + b"f" * 200 + b"\r\n") * 256
                    while True:
                        conn.sendall(block)     # ends with an OSError once qelta has gone
                head = m[1].split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
                conn.sendall(b"+OK\r\n" + self._stuffed(head) + b".\r\n")
            elif verb == "RETR" and m:
                text = self._stuffed(m[1], m[0] not in self.unstuffed)
                cut = text.find(b"\r\n.\r\n") + 5 if m[0] in self.unstuffed and self.slow_rest else 0
                conn.sendall(b"+OK\r\n" + text[:cut])
                if cut:
                    time.sleep(0.5)   # the rest on its way, as over a slow link
                conn.sendall(text[cut:] + b".\r\n")
            elif verb == "DELE" and m:
                if m[0] in self.refuse_dele:
                    conn.sendall(b"-ERR message is locked\r\n")
                else:
                    marked.add(m[0])
                    conn.sendall(b"+OK\r\n")
            elif verb == "QUIT":
                with self.lock:
                    self.messages = [x for x in self.messages if x[0] not in marked]
                conn.sendall(b"+OK bye\r\n")
                return
            else:
                conn.sendall(b"-ERR unknown command\r\n")


class FakeSmtp(_Server):
    """Answers 250 to everything unless told otherwise: `endless_greeting`
    (continuation lines until the client leaves), `rcpt` (address -> reply)
    and `dot` (the reply after the final dot). `accepted` holds the
    recipients of each transaction it answered with 250 after the dot."""

    def __init__(self):
        super().__init__()
        self.endless_greeting = False
        self.rcpt = {}
        self.dot = "250 queued"
        self.accepted = []
        self.sessions = 0

    def _session(self, conn):
        self.sessions += 1
        if self.endless_greeting:
            block = b"220-provider.example still greeting you\r\n" * 256
            while True:
                conn.sendall(block)     # ends with an OSError once qelta has gone
        conn.sendall(b"220 provider.example ready\r\n")
        reader = conn.makefile("rb")
        rcpts = []
        while True:
            line = reader.readline(100000)
            if not line:
                return
            verb = line[:4].upper()
            if verb == b"RCPT":
                address = line.split(b"<", 1)[-1].split(b">", 1)[0].decode("latin-1")
                reply = self.rcpt.get(address, "250 ok")
                if reply.startswith("2"):
                    rcpts.append(address)
                conn.sendall(reply.encode() + b"\r\n")
            elif verb == b"DATA":
                conn.sendall(b"354 go ahead\r\n")
                while reader.readline(100000) not in (b".\r\n", b""):
                    pass
                if self.dot.startswith("250"):
                    self.accepted.append(rcpts)
                conn.sendall(self.dot.encode() + b"\r\n")
                rcpts = []
            elif verb == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                if verb == b"MAIL":
                    rcpts = []
                conn.sendall(b"250 ok\r\n")
