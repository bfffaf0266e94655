"""ldap_wire - a raw LDAP client over a socket, for what ldapsearch cannot do:
keep one connection for many searches, send filters no command line would
build, and time each answer. Used by the LDAP tests and bench/ldap_search.py.
"""

import socket


def ber_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def ber(tag, content):
    return bytes([tag]) + ber_length(len(content)) + content


def ber_int(tag, value):
    return ber(tag, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def equality(attribute, value):
    return ber(0xA3, ber(0x04, attribute.encode()) + ber(0x04, value.encode()))


def present(attribute):
    return ber(0x87, attribute.encode())


def any_of(filters):
    return ber(0xA1, b"".join(filters))


def bind_request(message_id, version=2):
    return ber(0x30, ber_int(0x02, message_id) +
               ber(0x60, ber_int(0x02, version) + ber(0x04, b"") + ber(0x80, b"")))


def search_request(message_id, filt, attributes=(), base=""):
    body = (ber(0x04, base.encode()) + ber_int(0x0A, 2) + ber_int(0x0A, 0) + ber_int(0x02, 0) +
            ber_int(0x02, 0) + ber(0x01, b"\x00") + filt +
            ber(0x30, b"".join(ber(0x04, a.encode()) for a in attributes)))
    return ber(0x30, ber_int(0x02, message_id) + ber(0x63, body))


class LdapConnection:
    """One connection; each call sends a request and reads its whole answer."""

    def __init__(self, port, host="127.0.0.1", timeout=60):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.next_id = 1

    def _take(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def message(self):
        """(protocolOp identifier, protocolOp content) of the next message."""
        self._take(1)
        first = self._take(1)[0]
        length = first if first < 0x80 else int.from_bytes(self._take(first & 0x7F), "big")
        content = self._take(length)
        # messageID INTEGER, then the operation.
        at = 2 + content[1]
        op = content[at]
        op_first = content[at + 1]
        at += 2
        if op_first >= 0x80:
            at += op_first & 0x7F
        return op, content[at:]

    def request(self, data):
        """Sends data; returns (entries, result code, text) of the answer."""
        self.sock.sendall(data)
        entries = 0
        while True:
            op, content = self.message()
            if op == 0x64:
                entries += 1
                continue
            code = content[2]
            matched_len = content[4]
            text_at = 5 + matched_len
            text = content[text_at + 2:text_at + 2 + content[text_at + 1]].decode("latin-1")
            return entries, code, text

    def bind(self, version=2):
        self.next_id += 1
        return self.request(bind_request(self.next_id, version))

    def search(self, filt, attributes=(), base=""):
        self.next_id += 1
        return self.request(search_request(self.next_id, filt, attributes, base))

    def close(self):
        self.sock.close()
