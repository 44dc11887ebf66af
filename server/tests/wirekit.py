"""Test-side wire kit, written from the message layouts on its own (it does
not use the server's encoders): builders of connection requests and
statement messages, a reply reader, and a server process on loopback."""

import base64
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

SERVER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def be16(v):
    return struct.pack(">h", v)


def ube16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">i", v)


def counted(data):
    """Counted bytes of the statement stream: count, bytes, pad when odd."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    return ube16(len(data)) + data + (b"\0" if len(data) % 2 else b"")


def cstr(text):
    """Counted string of the connection items: length with the NUL."""
    if text is None:
        return b"\0\0"
    data = text.encode("latin-1") + b"\0"
    return ube16(len(data)) + data


def r64(data):
    """Radix-64 through the standard base-64 codec (the oracle)."""
    return base64.b64encode(data).translate(bytes.maketrans(b"+/", b"._")).rstrip(b"=")


def fixed(text, n):
    data = text.encode("latin-1")[:n - 1]
    return data + b"\0" * (n - len(data))


def items(db=None, env=None, uid=None):
    out = b""
    if db is not None:
        kind, flags, server, database = db
        out += b"\x00\x68" + be16(kind) + be32(flags) + cstr(server) + cstr(database) + \
            cstr(None) * 4
    if env:
        out += b"\x00\x6A" + be16(len(env))
        for n, v in env:
            out += cstr(n) + cstr(v)
    out += b"\x00\x6B" + be32(0) + be32(4242) + be32(0) + cstr("host1") + cstr("HOST1") + \
        cstr("/tmp")
    out += b"\x00\x74\x00\x08" + be32(uid if uid is not None else 1000) + be32(100)
    return out


def binary_body(user="u1", password="pw", db=(11, 3, "srv1", "db1"), env=None, version=60,
                extra_items=b"", login=1):
    body = b"\x00\x65" + be32(version) + be16(6) + b"IEEEI\0"
    body += b"\x00\x6C" + fixed("qvrserv", 12) + cstr("7.23.TC2  ") + cstr("x") + cstr("sqli")
    body += be32(0) * 3 + be16(login)
    body += (cstr(user) + cstr(password)) if login else b"\0\0\0\0"
    body += fixed("", 8) + be32(60) + fixed("soctcp", 8) + be32(1)
    body += items(db, env) + extra_items + b"\x00\x7F"
    return body


def binary_request(**kw):
    body = b"\x00\x64" + binary_body(**kw)
    return struct.pack(">hBBh", len(body) + 6, 1, 60, 0) + body


def options_block(kind, flags, server="srv1"):
    blk = b"\x00\x6D" + be32(60) + fixed("", 8) + be32(60) + fixed("soctcp", 8) + be32(1)
    blk += be32(0) * 3 + fixed("qvrserv", 12) + cstr("sqli") + be16(kind) + be32(flags)
    blk += cstr(server) + items() + b"\x00\x7F"
    return blk


def text_line(user="u1", password=None, args="-ddb1 -e", env=(("DBDATE", "Y4MD"),),
              block=None):
    pw = ("-p" + password) if password else ""
    line = "qvrserv %s %s %s %s %s -f%s" % (user, pw, "cv1", "t1", args, "IEEEI")
    for n, v in env:
        line += " %s=%s" % (n, v)
    data = line.encode("latin-1")
    if block is not None:
        data += b" :" + r64(block)
    return data + b"\0"


def text_request(**kw):
    text = text_line(**kw)
    header = struct.pack(">hBBh", len(text) + 6, 1, 60, 0)
    return b"sq" + r64(header) + text


# ------------------------------------------------------------ statements


def mutate(rnd, data, rounds, keep=0):
    """Applies `rounds` random edits (change a byte, delete a run, insert
    bytes, cut the tail) to the bytearray `data` and returns the result; the
    first `keep` bytes are left alone while the data is longer than keep + 1."""
    for _ in range(rounds):
        if not data:
            break
        low = keep if keep and len(data) > keep + 1 else 0
        op, pos = rnd.randrange(4), rnd.randrange(low, len(data))
        if op == 0:
            data[pos] = rnd.randrange(256)
        elif op == 1:
            del data[pos:pos + rnd.randrange(1, 8)]
        elif op == 2:
            data[pos:pos] = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 6)))
        else:
            data = data[:pos]
    return data

def msg(code, *fields):
    return be16(code) + b"".join(fields)


def command(text, placeholders=0):
    data = text.encode("latin-1")
    return msg(1, be16(placeholders), ube16(len(data)), data + (b"\0" if len(data) % 2 else b""))


def prepare(text, placeholders=0):
    return msg(2, be16(placeholders), counted(text))


def bind(*values):
    """Message 5 from (type, indicator, precision, data bytes) tuples."""
    out = msg(5, be16(len(values)))
    for t, ind, prec, data in values:
        out += be16(t) + be16(ind) + ube16(prec) + (data if ind >= 0 else b"")
    return out


END = be16(12)


class Reply:
    """One decoded reply message."""

    def __init__(self, code, **fields):
        self.code = code
        self.__dict__.update(fields)

    def __repr__(self):
        return "Reply(%r)" % self.__dict__


class Peer:
    """A raw client on a socket (or any pair of recv/send callables)."""

    def __init__(self, sock=None, recv=None, send=None):
        self.sock = sock
        self._recv = recv or sock.recv
        self._send = send or sock.sendall
        self.buf = b""

    def send(self, data):
        self._send(data)

    def take(self, n):
        while len(self.buf) < n:
            chunk = self._recv(65536)
            if not chunk:
                raise EOFError("server closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def s16(self):
        return struct.unpack(">h", self.take(2))[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def s32(self):
        return struct.unpack(">i", self.take(4))[0]

    def padded(self, n):
        data = self.take(n)
        if n % 2:
            self.take(1)
        return data

    def closed(self):
        """True when the server has closed its side."""
        try:
            if self.buf:
                return False
            return self._recv(1) == b""
        except OSError:
            return True

    def reply_packet(self):
        """(type, version, extra, body) of a handshake reply with a header."""
        length, ptype, version, extra = struct.unpack(">hBBh", self.take(6))
        return ptype, version, extra, self.take(length - 6)

    def replies(self, until=(12, 56)):
        """Reads reply messages up to and including one whose code is in `until`."""
        out = []
        while True:
            code = self.s16()
            if code == 8:
                stype, sid, cost = self.s16(), self.s16(), self.s32()
                rowsize, n, m = self.s16(), self.s16(), self.u16()
                cols = [(self.u16(), self.s16(), self.s16(), self.u16()) for _ in range(n)]
                names = self.padded(m)
                cols = [(names[no:].split(b"\0")[0].decode(), off, t, ln)
                        for no, off, t, ln in cols]
                out.append(Reply(8, stype=stype, id=sid, rowsize=rowsize, cols=cols))
            elif code == 13:
                sqlcode, isam, offset = self.s16(), self.s16(), self.s16()
                text = self.padded(self.u16()).decode("latin-1")
                out.append(Reply(13, sqlcode=sqlcode, isam=isam, text=text))
            elif code == 18:
                rows, sqlcode, isam, offset = self.s32(), self.s16(), self.s16(), self.s16()
                text = self.padded(self.u16()).decode("latin-1")
                out.append(Reply(18, rows=rows, sqlcode=sqlcode, isam=isam, text=text))
            elif code == 14:
                warn = self.s16()
                out.append(Reply(14, warn=warn, data=self.padded(self.u16())))
            elif code == 15:
                out.append(Reply(15, warn=self.s16(), rows=self.s32(), serial=self.s32(),
                                 third=self.s32()))
            elif code == 25:
                out.append(Reply(25, first=self.s32()))
            elif code == 26:
                names = []
                while True:
                    n = self.u16()
                    if n == 0:
                        break
                    names.append(self.padded(n).decode())
                out.append(Reply(26, names=names))
            elif code == 39:
                chunks = []
                while True:
                    n = self.s16()
                    chunks.append(self.padded(n))
                    if n == 0:
                        break
                    if self.s16() != 39:
                        raise AssertionError("chunk sequence broken")
                out.append(Reply(39, chunks=chunks, data=b"".join(chunks)))
            elif code == 53:
                out.append(Reply(53, text=self.padded(self.u16()).decode()))
            elif code == 81:
                info = []
                while True:
                    kind = self.s16()
                    if kind <= 0:
                        break
                    info.append((kind, self.padded(self.u16())))
                out.append(Reply(81, items=info))
                return out
            elif code == 84:
                out.append(Reply(84, status=self.s16()))
            elif code in (10, 12, 56):
                out.append(Reply(code))
            else:
                raise AssertionError("unexpected reply code %d after %r" % (code, out))
            if code in until:
                return out


def codes(replies):
    return [r.code for r in replies]


class ServerProcess:
    """The server started as its users start it, on 127.0.0.1 port 0."""

    def __init__(self, data_dir, *extra):
        env = dict(os.environ, PYTHONPATH=SERVER_DIR)
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "qvrserv", "--listen", "127.0.0.1:0", "--data", data_dir,
             *extra], stdout=subprocess.PIPE, stderr=self.log, env=env)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            raise RuntimeError("server did not start: %r %r" % (line, self.errors()))
        self.port = int(line)

    def connect(self):
        for _ in range(50):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                return s
            except ConnectionRefusedError:
                time.sleep(0.05)
        raise RuntimeError("cannot connect")

    def errors(self):
        """What the server wrote on its standard error so far."""
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.log.close()


def login(server, db=(11, 3, "srv1", None), **kw):
    """A connected Peer after an accepted binary handshake."""
    sock = server.connect()
    peer = Peer(sock)
    peer.send(binary_request(db=db, **kw))
    ptype, _, _, body = peer.reply_packet()
    if ptype != 2:
        raise AssertionError("login refused: %r" % body)
    return peer


def run(peer, *messages):
    """Sends one group (the messages and the end code) and reads its answer."""
    peer.send(b"".join(messages) + END)
    return peer.replies()
