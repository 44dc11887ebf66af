"""Bounded readers and writers of big-endian wire fields.

A `Reader` pulls bytes from a source on demand and never reads past what a
length allows; every shortfall is a `ProtocolError` or `EndOfStream`, never a
partial value."""

import struct


class ProtocolError(Exception):
    """The peer sent bytes that do not form a valid message."""


class EndOfStream(Exception):
    """The peer closed the stream (possibly in the middle of a message)."""


class Reader:
    """Reads fields from `source`, a callable returning up to n bytes (b'' at
    the end), or from a fixed bytes object."""

    def __init__(self, source):
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._buf = bytearray(source)
            self._fill = None
        else:
            self._buf = bytearray()
            self._fill = source
        self._pos = 0
        self.consumed = 0

    def remaining(self):
        """Bytes buffered and not yet read (a fixed source: all that is left)."""
        return len(self._buf) - self._pos

    def _need(self, n):
        while len(self._buf) - self._pos < n:
            if self._fill is None:
                raise ProtocolError("message cut short")
            chunk = self._fill(max(4096, n))
            if not chunk:
                raise EndOfStream("peer closed the stream")
            if self._pos:
                del self._buf[:self._pos]
                self._pos = 0
            self._buf += chunk

    def bytes(self, n):
        if n < 0:
            raise ProtocolError("negative length")
        self._need(n)
        out = bytes(self._buf[self._pos:self._pos + n])
        self._pos += n
        self.consumed += n
        return out

    def padded(self, n):
        """n bytes and the pad byte that follows an odd count."""
        data = self.bytes(n)
        if n & 1:
            self.bytes(1)
        return data

    def u8(self):
        return self.bytes(1)[0]

    def s16(self):
        return struct.unpack(">h", self.bytes(2))[0]

    def u16(self):
        return struct.unpack(">H", self.bytes(2))[0]

    def s32(self):
        return struct.unpack(">i", self.bytes(4))[0]

    def counted(self):
        """Counted bytes: unsigned 16-bit count, the bytes, a pad when odd."""
        return self.padded(self.u16())


class Writer:
    """Collects fields into a byte buffer."""

    def __init__(self):
        self.buf = bytearray()

    def raw(self, data):
        self.buf += data
        return self

    def padded(self, data):
        self.buf += data
        if len(data) & 1:
            self.buf += b"\0"
        return self

    def s16(self, v):
        self.buf += struct.pack(">h", v)
        return self

    def u16(self, v):
        self.buf += struct.pack(">H", v)
        return self

    def s32(self, v):
        self.buf += struct.pack(">i", v)
        return self

    def counted(self, data):
        if len(data) > 0xFFFF:
            raise ValueError("counted bytes longer than 65535")
        self.u16(len(data))
        return self.padded(data)

    def getvalue(self):
        return bytes(self.buf)
