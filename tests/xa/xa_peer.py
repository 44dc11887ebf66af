#!/usr/bin/env python3
"""A scripted SQLI peer for the XA tests, on a loopback port. It logs the
client in with the stand-in server's own connection code and answers every
group that starts with an XA request (65-72, 74, 82) with the next scripted
reply, printing the bytes of the group as it received them. With no reply
left it closes the connection instead.

Use: xa_peer.py REPLYHEX...

Output: "PORT <n>" first, then "GOT <hex>" for each XA group, and "EOF"
when the client has closed the connection."""
import os
import socket
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server"))

from qvrserv.protocol import Connection  # noqa: E402
from qvrserv.wire import EndOfStream  # noqa: E402

XID_REQUESTS = {65, 67, 68, 69, 70, 72}
XA_REQUESTS = XID_REQUESTS | {66, 71, 74, 82}
XID_BYTES = 3 * 4 + 128


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class ScriptedXa(Connection):
    def __init__(self, replies, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.replies = list(replies)

    def group(self):
        r = self.reader
        head = r.bytes(2)
        code = int.from_bytes(head, "big")
        if code not in XA_REQUESTS:
            # Not ours: the stand-in server reads the group from its start.
            r._pos -= 2
            r.consumed -= 2
            return super().group()
        got = bytearray(head)
        if code in XID_REQUESTS:
            got += r.bytes(XID_BYTES + 8)
        elif code in (66, 82):
            n = r.bytes(2)
            k = int.from_bytes(n, "big")
            got += n + r.bytes(k + (k & 1)) + r.bytes(8)
        elif code == 71:
            got += r.bytes(12)
        else:
            got += r.bytes(XID_BYTES)
        got += r.bytes(2)  # the end of the group
        out("GOT " + got.hex())
        if not self.replies:
            raise EndOfStream("no reply left: the peer hangs up")
        self.send(bytes.fromhex(self.replies.pop(0)))
        return True


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    out("PORT %d" % s.getsockname()[1])
    s.settimeout(30)
    conn, _ = s.accept()
    conn.settimeout(30)
    with tempfile.TemporaryDirectory() as data:
        ScriptedXa(sys.argv[1:], conn.recv, conn.sendall, data, log=lambda m: out("LOG " + m)).run()
    conn.close()
    out("EOF")


if __name__ == "__main__":
    main()
