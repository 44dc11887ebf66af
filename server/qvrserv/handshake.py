"""The connection handshake, accepting side: the first packet in its three
shapes (binary with header, text with an encoded header, old text without a
header), the text and binary request bodies with their options block and
items, and the accept or refuse reply in binary or old style."""

import struct

from . import radix64
from .wire import ProtocolError, Reader, Writer

MAX_PACKET = 2056
MAX_WORDS = 49
OWN_VERSION = 60
SEND_BUFFER = 4096
END_TAG = 0x7F

# dbopen kinds of the request argument
KIND_CREATE, KIND_OPEN, KIND_LIST, KIND_NODB, KIND_EXPLICIT = 1, 2, 7, 6, 11


def _cstr(r):
    """A counted string of the items: BE16 length counting the NUL; 0 or a
    length with the high bit set is a missing text (None)."""
    n = r.u16()
    if n == 0 or n & 0x8000:
        return None
    data = r.bytes(n)
    return data[:-1].split(b"\0", 1)[0].decode("latin-1")


def _fixed(r, n):
    return r.bytes(n).split(b"\0", 1)[0].decode("latin-1")


def _tag(r):
    tag = r.s16()
    if r.remaining() < 1:
        raise ProtocolError("item list ends at a tag")
    return tag


def read_items(r, req):
    """Reads the tagged items up to and including the end tag into `req`
    (keys 'dbopen', 'reply', 'env', 'client'); fails on a second argument or
    environment item and on a list without the end tag."""
    have_arg = have_env = False
    while True:
        tag = r.s16()
        if tag == END_TAG:
            return
        if r.remaining() < 1:
            raise ProtocolError("item list ends at a tag")
        if tag in (0x66, 0x67, 0x68, 0x69):
            if have_arg:
                raise ProtocolError("second argument item")
            have_arg = True
            if tag == 0x68:
                kind = r.s16()
                flags = r.s32()
                texts = [_cstr(r) for _ in range(6)]
                req["dbopen"] = {"kind": kind, "flags": flags, "server": texts[0],
                                 "database": texts[1], "option": texts[2], "log": texts[3],
                                 "member": texts[4], "group": texts[5]}
            elif tag == 0x66:
                r.bytes(6)
                err, detail, done, count = r.s16(), r.s16(), r.s16(), r.s16()
                msgs = []
                for _ in range(max(count, 0)):
                    code, n = r.s16(), r.s16()
                    msgs.append((code, r.bytes(n) if n > 0 else b""))
                req["reply"] = {"error": err, "detail": detail, "done": done, "messages": msgs}
            elif tag == 0x67:
                count = r.s16()
                req["reply"] = {"list": [_cstr(r) for _ in range(max(count, 0))]}
            else:
                req["raw"] = r.bytes(r.u16())
        elif tag == 0x6A:
            if have_env:
                raise ProtocolError("second environment item")
            have_env = True
            count = r.s16()
            req["env"] = [(_cstr(r), _cstr(r)) for _ in range(max(count, 0))]
        elif tag == 0x6B:
            client = req.setdefault("client", {})
            client.update(reserved=r.s32(), pid=r.s32(), spare=r.s32(), host=_cstr(r),
                          computer=_cstr(r), cwd=_cstr(r))
        elif tag == 0x74:
            n = r.u16()
            if n < 8:
                raise ProtocolError("uid item shorter than 8 bytes")
            client = req.setdefault("client", {})
            client.update(uid=r.s32(), gid=r.s32())
            r.bytes(n - 8)
        else:
            r.bytes(r.u16())


def read_binary_body(data):
    """Reads a binary request body from its 'e' item to the end tag.
    Returns the request dict; raises ProtocolError when malformed."""
    r = Reader(data)
    if r.remaining() < 3 or r.s16() != 0x65:
        raise ProtocolError("binary body without its 'e' item")
    req = {"form": "binary", "version": r.s32()}
    fmt = _cstr(r)
    req["fltfmt"] = 1 if fmt is None else (0 if fmt == "IEEEI" else 16)
    if r.s16() != 0x6C:
        raise ProtocolError("binary body without its 'l' item")
    req["service"] = _fixed(r, 12)
    req["client_version"] = _cstr(r)
    req["further"] = _cstr(r)
    req["protocol"] = _cstr(r)
    req["words"] = [r.s32(), r.s32(), r.s32()]
    req["login"] = r.s16()
    req["user"] = _cstr(r)
    req["password"] = _cstr(r)
    req["server_kind"] = _fixed(r, 8)
    req["svc_version"] = r.s32()
    req["transport"] = _fixed(r, 8)
    req["tail"] = r.s32()
    if r.remaining() == 0:
        raise ProtocolError("binary body ends without items")
    read_items(r, req)
    return req


def read_options_block(text):
    """Decodes the radix-64 options block behind the colon of a text request.
    Returns (type, dict) with type 101 (a whole binary body) or 109."""
    if not text or text[0] == 0:
        raise ProtocolError("empty options block")
    data = radix64.decode(text)
    r = Reader(data)
    tag = r.s16()
    if tag == 0x65:
        return 101, read_binary_body(data)
    if tag != 0x6D:
        raise ProtocolError("options block of unknown type")
    blk = {"version": r.s32(), "server_kind": _fixed(r, 8), "svc_version": r.s32(),
           "transport": _fixed(r, 8), "tail": r.s32(),
           "words": [r.s32(), r.s32(), r.s32()], "service": _fixed(r, 12),
           "protocol": _cstr(r), "kind": r.s16(), "flags": r.s32(), "server": _cstr(r)}
    if r.remaining() < 2:
        raise ProtocolError("options block without items")
    read_items(r, blk)
    return 109, blk


def split_words(text):
    """Splits a text request at runs of blanks and newlines (a leading blank
    gives an empty first word); at most MAX_WORDS words."""
    words, cur, in_gap = [], bytearray(), False
    for b in text:
        if b in (0x20, 0x0A):
            if not in_gap:
                words.append(bytes(cur))
                cur = bytearray()
                in_gap = True
        else:
            cur.append(b)
            in_gap = False
    if cur or not in_gap:
        words.append(bytes(cur))
    if len(words) > MAX_WORDS:
        raise ProtocolError("text request of more than 49 words")
    return [w.decode("latin-1") for w in words]


def _parse_kind_args(words, db):
    """Fills `db` from the kind argument word (word 4 on)."""
    if len(words) < 5 or not words[4].startswith("-"):
        return
    w4 = words[4]
    letter = w4[1:2]
    db["flags"] = 0

    def common():
        db["database"] = w4[2:] or None
        db["option"] = None
        db["flags"] &= ~3
        if letter in ("c", "s") and len(words) > 5:
            w5 = words[5]
            if w5.startswith("-"):
                db["flags"] |= 1
            elif "/" in w5:
                db["flags"] |= 2
            else:
                db["option"] = w5
                db["flags"] |= 1
        # Neither a named database nor a path: both bits.
        if not db["flags"] & 3:
            db["flags"] |= 3

    kinds = {"V": 9, "X": 11, "c": 1, "d": 2, "l": 7, "n": 4, "p": 6, "r": 5, "s": 3, "t": 8, "x": 10}
    if letter not in kinds:
        raise ProtocolError("unknown kind argument")
    db["kind"] = kinds[letter]
    if letter == "X":
        db["database"] = w4[2:] or None
    elif letter == "l":
        db["option"] = w4[2:] or None
    elif letter == "d":
        if len(words) > 5 and words[5].startswith("-e"):
            db["flags"] |= 4
        common()
    elif letter in ("c", "r"):
        common()
        if letter == "c" and len(words) > 6 and words[6].startswith("-"):
            w6 = words[6]
            if w6[:2] in ("-a", "-l") and len(w6) > 2:
                db["flags"] = (db["flags"] & ~1) | 2 | (0x1000000 if w6[1] == "a" else 0x80)
                db["log"] = w6[2:]
            elif w6 == "-l" and db["flags"] & 2:
                db["log"] = None
            elif w6 in ("-a", "-l"):
                db["flags"] = (db["flags"] & ~2) | 1 | (0x1000000 if w6 == "-a" else 0x80)
            elif w6.startswith("-b"):
                # The log text may follow "-b" directly, as the client writes it.
                db["flags"] = (db["flags"] & ~2) | 0x801
                if len(w6) > 2:
                    db["log"] = w6[2:]
    elif letter == "n":
        common()
        if len(words) > 5:
            db["flags"] |= {"-a": 0x1000000, "-l": 0x80, "-n": 0x40}.get(words[5], 0)
    elif letter == "s":
        if len(words) < 6:
            raise ProtocolError("-s without its arguments")
        common()
        db["flags"] = (db["flags"] & ~1) | 2
        if len(words) > 6 and words[6][:2] in ("-a", "-l"):
            db["flags"] |= 0x1000000 if words[6][1] == "a" else 0x80
            db["log"] = words[6][2:] or None
    # group arguments
    for i in range(5, len(words)):
        if words[i].startswith("-g"):
            if words[i] == "-gr":
                db["flags"] |= 0x10
            if i + 1 < len(words):
                db["group"] = words[i + 1]
                # A group written without its member is followed by the format
                # word or the options block, neither of which names a member.
                if (i + 2 < len(words) and not (db["kind"] == 8 and not db["flags"] & 0x10)
                        and words[i + 2][:1] not in ("-", ":")):
                    db["member"] = words[i + 2]
            break


def read_text_request(text):
    """Reads a text request (without its NUL) into a request dict."""
    words = split_words(text)
    if not words or not words[0]:
        raise ProtocolError("text request without words")
    block_type, block = 0, None
    for i in range(len(words) - 1, 3, -1):
        if words[i].startswith(":"):
            block_type, block = read_options_block(words[i][1:].encode("latin-1"))
            break
    if block_type == 101:
        block["form"] = "text"
        return block
    req = {"form": "text", "version": block["version"] if block else 0, "login": 1}
    req["fltfmt"] = 1
    for w in words[4:]:
        if w.startswith("-f"):
            req["fltfmt"] = 0 if w[2:] == "IEEEI" else 16
            break
    req["user"] = words[1] if len(words) > 1 else None
    req["password"] = None
    if len(words) > 2 and words[2].startswith("-p"):
        req["password"] = words[2][2:]
        del words[2]
    req["service"] = block["service"] if block else "qvrserv"
    req["client_version"] = words[2] if len(words) > 2 else None
    req["further"] = words[3] if len(words) > 3 else None
    if block:
        for key in ("protocol", "words", "server_kind", "svc_version", "transport", "tail"):
            req[key] = block[key]
    else:
        req.update(protocol=None, words=[0, 0, 0], server_kind="", svc_version=50,
                   transport="", tail=1)
    db = {"kind": 0, "flags": 0, "server": None, "database": None, "option": None,
          "log": None, "member": None, "group": None}
    if block and "dbopen" in block:
        req["dbopen"] = block["dbopen"]
    else:
        _parse_kind_args(words, db)
        if block:
            db["kind"], db["flags"], db["server"] = block["kind"], block["flags"], block["server"]
        req["dbopen"] = db
    if block and "env" in block:
        req["env"] = block["env"]
    else:
        req["env"] = [tuple(w.split("=", 1)) for w in words[4:]
                      if not w.startswith("-") and "=" in w]
    req["client"] = block.get("client", {}) if block else {}
    return req


def _header(data):
    length, ptype, version, extra = struct.unpack(">hBBh", data)
    return length, ptype, version, extra


def read_first_packet(r):
    """Reads the first packet from Reader `r`. Returns (packet version, body):
    the packet version is 0 for an old text request without a header."""
    head = r.bytes(6)
    length, ptype, version, _ = _header(head)
    if length > MAX_PACKET or length < 0:
        if head[:4] == b"qvrs":
            text = bytearray(head)
            while True:
                if len(text) > MAX_PACKET:
                    raise ProtocolError("old text request longer than 2056 bytes")
                if text and text[-1] == 0:
                    break
                text += r.bytes(1)
            return 0, bytes(text)
        if head[:2] != b"sq":
            raise ProtocolError("first packet is not a connection request")
        enc = head[2:] + r.bytes(4)
        length, ptype, version, _ = _header(radix64.decode(enc))
    if ptype != 1 or not 7 <= length <= MAX_PACKET:
        raise ProtocolError("first packet is not a connection request")
    return version, r.bytes(length - 6)


def read_request(body):
    """Reads the request body of the first packet (binary 00 64 or text)."""
    if body[:2] == b"\x00\x64":
        if body[2:4] != b"\x00\x65":
            raise ProtocolError("binary request without its 'e' item")
        return read_binary_body(body[2:])
    if body[:2] == b"qv":
        if not body.endswith(b"\0"):
            raise ProtocolError("text request not NUL-terminated")
        text = body[:-1]
        if b"\0" in text:
            raise ProtocolError("text request with an inner NUL")
        return read_text_request(text)
    raise ProtocolError("first packet is not a connection request")


def _wstr(w, text):
    """Counted string of the items (length counting the NUL; None as 0)."""
    if text is None:
        w.u16(0)
        return
    data = text.encode("latin-1") + b"\0"
    w.u16(len(data))
    w.raw(data)


def _wfixed(w, text, n):
    data = (text or "").encode("latin-1")[:n - 1]
    w.raw(data + b"\0" * (n - len(data)))


def binary_reply(req, error=0, detail=0, done=0, message=None, names=None):
    """Builds the binary reply body (00 64 ... 00 7F) with a status ('f') or,
    for `names`, a string list ('g')."""
    w = Writer()
    w.raw(b"\x00\x64\x00\x65").s32(OWN_VERSION)
    _wstr(w, "IEEEI")
    w.raw(b"\x00\x6C")
    _wfixed(w, "qvrserv", 12)
    _wstr(w, "9.40")
    _wstr(w, "")
    _wstr(w, "sqli")
    w.s32(0).s32(0).s32(0)
    w.s16(0).u16(0).u16(0)
    _wfixed(w, req.get("server_kind") or "", 8)
    w.s32(OWN_VERSION)
    _wfixed(w, req.get("transport") or "", 8)
    w.s32(1)
    if names is not None:
        names = names[:120]
        w.raw(b"\x00\x67").s16(len(names))
        for n in names:
            _wstr(w, n)
    else:
        w.raw(b"\x00\x66").raw(b"\0" * 6).s16(error).s16(detail).s16(done)
        if message:
            data = message.encode("latin-1")[:200] + b"\0"
            w.s16(1).s16(0).s16(len(data)).raw(data)
        else:
            w.s16(0)
    w.raw(b"\x00\x7F")
    return w.getvalue()


def old_reply(kind, error=0, detail=0, done=0, message=None, names=None):
    """Builds an old-style reply body (no prefix): done, error or list form."""
    w = Writer()
    if names is not None:
        for n in names[:120]:
            data = n.encode("latin-1")
            if data:
                w.u16(len(data)).padded(data)
            else:
                w.u16(0xFFFF)
        w.u16(0)
        return w.getvalue()
    if error:
        w.s16(13).s16(error).s16(detail)
        if message:
            data = message.encode("latin-1")[:200] + b"\0"
            w.s16(0).s16(len(data)).padded(data)
        else:
            w.s16(0).s16(0)
        w.s16(12)
        return w.getvalue()
    if kind == KIND_NODB:
        return b""
    w.s16(15).s16(done).s32(0).s32(0).s32(0).s16(12)
    return w.getvalue()


def reply_packet(req, pkt_version, refuse, error=0, message=None, done=0, names=None):
    """Returns the bytes that answer the request: header (packet version 60 or
    later) or old-style prefix, then the binary or old-style body."""
    kind = (req.get("dbopen") or {}).get("kind", -1)
    if min(pkt_version, req.get("version") or 0) >= OWN_VERSION:
        body = binary_reply(req, error=error, done=done, message=message, names=names)
    else:
        body = old_reply(kind, error=error, done=done, message=message, names=names)
    if pkt_version >= OWN_VERSION:
        # The version both ends agree on: the lower of the client's and ours.
        return struct.pack(">hBBh", len(body) + 6, 3 if refuse else 2,
                           min(pkt_version, OWN_VERSION), SEND_BUFFER) + body
    if refuse:
        return body
    if names is not None or kind in (KIND_NODB, KIND_LIST):
        return b"\x00\x0F" + body
    return b"\x00\x0F\x00\x0F" + body
