"""Statement messages: the reader of one request message and the encoders
of the replies. Every request is a BE16 code and the fields that code
carries; nothing has a length prefix, so an unknown code is a protocol error."""

import struct

from . import values as V
from .wire import ProtocolError, Writer

MAX_VALUES = 4096

NAMES = {1: "command", 2: "prepare", 3: "cursor-name", 4: "id", 5: "bind", 6: "open",
         7: "execute", 9: "fetch", 10: "close", 11: "release", 12: "end", 16: "select1",
         17: "rows", 19: "commit", 20: "rollback", 22: "describe", 23: "scroll-fetch",
         24: "scroll", 26: "dbnames", 35: "begin", 36: "database", 37: "close-database",
         38: "blob-request", 39: "chunk", 40: "abort-group", 41: "blobs", 43: "hold",
         49: "prepare-end", 53: "version", 56: "exit", 59: "exec-procedure", 81: "info",
         84: "tx-probe", 87: "open-reopt", 92: "array-blobs", 108: "autofree",
         111: "deferred-prepare", 65: "xa-rollback", 66: "xa-close", 67: "xa-commit",
         68: "xa-end", 69: "xa-forget", 70: "xa-prepare", 71: "xa-recover", 72: "xa-start",
         74: "xa-xid", 82: "xa-open"}
XA_XID_REQUESTS = (65, 67, 68, 69, 70, 72)
XA_FLAG_NAMES = ((0x00100000, "TMMIGRATE"), (0x00200000, "TMJOIN"), (0x00800000, "TMENDRSCAN"),
                 (0x01000000, "TMSTARTRSCAN"), (0x02000000, "TMSUSPEND"),
                 (0x04000000, "TMSUCCESS"), (0x08000000, "TMRESUME"), (0x10000000, "TMNOWAIT"),
                 (0x20000000, "TMFAIL"), (0x40000000, "TMONEPHASE"), (0x80000000, "TMASYNC"))
XIDDATASIZE = 128
NO_FIELDS = {6, 7, 10, 11, 12, 16, 19, 22, 24, 26, 35, 37, 40, 43, 49, 53, 56, 59, 84, 87,
             108, 111}


def read_value(r):
    """One bind value: {'type', 'ind', 'prec', 'value'}; BYTE/TEXT values
    carry their descriptor (the data follows in chunks). A value whose bytes
    were read in full but do not make a value of its type gets an 'error'
    (code, text) instead, so that the stream stays in step."""
    t = r.s16()
    ind = r.s16()
    try:
        return _read_value(r, t, ind)
    except V.ValueError_ as exc:
        return {"type": t, "ind": ind, "prec": 0, "value": None,
                "error": (exc.code, str(exc))}


def _read_value(r, t, ind):
    base = t & 0xF8FF if 0 <= t else t
    code = base & 0xFF
    if ind >= 0 and (code == V.NULLTYPE or code > 16 or t < 0):
        return {"type": t, "ind": ind, "prec": 0, "value": None}
    prec = r.u16()
    out = {"type": t, "ind": ind, "prec": prec, "value": None}
    if ind < 0:
        return out
    if code == V.SMALLINT:
        out["value"] = r.s16()
    elif code in (V.INTEGER, V.SERIAL):
        out["value"] = r.s32()
    elif code == V.DATE:
        n = r.s32()
        out["value"] = None if n == V.DATE_NULL else V.num_to_date(n)  # reads first
    elif code == V.FLOAT:
        out["value"] = struct.unpack("<d", r.bytes(8))[0]
    elif code == V.SMALLFLOAT:
        out["value"] = struct.unpack("<f", r.bytes(4))[0]
    elif code in V.DEC_TYPES:
        data = r.counted()
        if len(data) > 20:
            raise ProtocolError("DECIMAL of more than 20 stored bytes")
        d = V.dec_load(data) if data else None
        if code in (V.DATETIME, V.INTERVAL) and d is not None:
            neg, fields = V.dec_to_fields(prec, d)
            d = V.fields_to_text(prec, fields, neg, code == V.INTERVAL)
        out["value"] = d
    elif code in (V.BYTE, V.TEXT):
        handle, size, null = V.read_descriptor(r.bytes(V.BLOB_SIZE))
        out["blob_null"] = null
        out["value"] = None
    else:
        out["value"] = r.counted().decode("latin-1")
    return out


def read_xid(r):
    """An XID: formatID, gtrid and bqual lengths (longs), 128 data bytes. The
    lengths are not checked here (the request's answer does that); gtrid
    and bqual are cut from the data as far as the lengths allow."""
    fmt, gl, bl = r.s32(), r.s32(), r.s32()
    data = r.bytes(XIDDATASIZE)
    g = max(0, min(gl, XIDDATASIZE))
    return {"formatID": fmt, "gtrid_length": gl, "bqual_length": bl, "gtrid": data[:g],
            "bqual": data[g:g + max(0, min(bl, XIDDATASIZE - g))]}


def _xa_flags(r, m):
    m["rmid"] = r.s32()
    m["flags"] = r.s32() & 0xFFFFFFFF
    m["flag_names"] = [n for bit, n in XA_FLAG_NAMES if m["flags"] & bit]


def read_message(r):
    """Reads one request message from Reader `r`; returns a dict with 'code'
    and the decoded fields. Raises ProtocolError for unknown codes."""
    code = r.s16()
    m = {"code": code, "name": NAMES.get(code, "unknown")}
    if code in NO_FIELDS:
        return m
    if code == 1:
        m["placeholders"] = r.s16()
        m["text"] = r.padded(r.u16()).decode("latin-1")
    elif code == 2:
        m["placeholders"] = r.s16()
        m["text"] = r.counted().decode("latin-1")
    elif code == 3:
        m["cursor"] = r.counted().decode("latin-1")
    elif code == 4:
        m["id"] = r.s16()
    elif code in (5, 33):
        n = r.s16()
        if not 0 <= n <= MAX_VALUES:
            raise ProtocolError("bad value count %d" % n)
        m["values"] = [read_value(r) for _ in range(n)]
    elif code == 9:
        m["size"] = r.u16()
    elif code == 17:
        size = r.s16()
        m["rowsize"] = size
        if size > 0:
            k = r.s16()
            if k < 0:
                raise ProtocolError("negative row count")
            m["rows"] = [r.padded(size) for _ in range(k)]
        elif size == 0:
            m["count"] = r.s16()
        else:
            raise ProtocolError("negative row size")
    elif code == 20:
        r.s16()
    elif code == 23:
        m["fetch"] = r.s16()
        m["position"] = r.s32()
        m["size"] = r.u16()
    elif code == 36:
        m["database"] = r.counted().decode("latin-1")
        m["exclusive"] = r.s16()
    elif code == 38:
        m["descriptor"] = V.read_descriptor(r.bytes(V.BLOB_SIZE))
    elif code == 39:
        n = r.s16()
        if n < 0:
            raise ProtocolError("negative chunk length")
        m["data"] = r.padded(n)
    elif code in (41, 92):
        m["count"] = r.s16()
        if m["count"] < 0:
            raise ProtocolError("negative count")
    elif code in XA_XID_REQUESTS:
        m["xid"] = read_xid(r)
        _xa_flags(r, m)
    elif code in (66, 82):
        m["info"] = r.padded(r.u16()).decode("latin-1")
        _xa_flags(r, m)
    elif code == 71:
        m["count"] = r.s32()
        _xa_flags(r, m)
    elif code == 74:
        m["xid"] = read_xid(r)
    elif code == 81:
        items = []
        while True:
            kind = r.s16()
            if kind <= 0:
                break
            body = r.padded(r.u16())
            items.append((kind, body))
        m["items"] = items
    else:
        raise ProtocolError("unknown message code %d" % code)
    return m


def parse_env_item(body):
    """The pairs of an environment item (81 with kind 6)."""
    from .wire import Reader
    r = Reader(body)
    r.s16()
    r.s16()
    pairs = []
    while True:
        n = r.u16()
        if n == 0:
            break
        name = r.padded(n).decode("latin-1")
        value = r.counted().decode("latin-1")
        pairs.append((name, value))
    return pairs


# ----------------------------------------------------------------- replies

def describe(stype, sid, cols, cost=0, rowsize=None):
    w = Writer().s16(8).s16(stype).s16(sid).s32(cost)
    names = b""
    entries = []
    offset = 0
    for name, ct in cols:
        entries.append((len(names), offset, ct.word, ct.length))
        names += name.encode("latin-1") + b"\0"
        offset += ct.size()
    w.s16(offset if rowsize is None else rowsize).s16(len(cols)).u16(len(names))
    for no, do, t, ln in entries:
        w.u16(no).s16(do).s16(t).u16(ln)
    w.padded(names)
    return w.getvalue(), {"code": 8, "type": stype, "id": sid, "rowsize": offset,
                          "columns": [(n, ct.code, ct.length, ct.notnull) for n, ct in cols]}


def error(code, text="", isam=0, offset=0):
    data = text.encode("latin-1", "replace")[:255]
    w = Writer().s16(13).s16(code).s16(isam).s16(offset).u16(len(data)).padded(data)
    return w.getvalue(), {"code": 13, "sqlcode": code, "isam": isam, "text": text}


def rows_error(rows, code, text="", isam=0):
    """Rows processed, then an error (a PUT that failed part-way)."""
    data = text.encode("latin-1", "replace")[:255]
    w = Writer().s16(18).s32(rows).s16(code).s16(isam).s16(0).u16(len(data)).padded(data)
    return w.getvalue(), {"code": 18, "rows": rows, "sqlcode": code, "text": text}


def row(data, warnings=0):
    return Writer().s16(14).s16(warnings).counted(data).getvalue(), \
        {"code": 14, "length": len(data)}


def done(rows=0, serial=0, third=0, warnings=0):
    return Writer().s16(15).s16(warnings).s32(rows).s32(serial).s32(third).getvalue(), \
        {"code": 15, "warnings": warnings, "rows": rows, "serial": serial}


def rownums(first):
    return Writer().s16(25).s32(first).getvalue(), {"code": 25, "first": first}


def closed():
    return b"\x00\x0A", {"code": 10}


def version(text):
    return Writer().s16(53).counted(text.encode("latin-1")).getvalue(), \
        {"code": 53, "version": text}


def names(items):
    w = Writer().s16(26)
    for n in items:
        w.counted(n.encode("latin-1"))
    w.u16(0)
    return w.getvalue(), {"code": 26, "names": list(items)}


def probe(status):
    return Writer().s16(84).s16(status).getvalue(), {"code": 84, "status": status}


def chunks(data):
    """A chunk sequence: chunks of at most 1024 bytes, then one of length 0."""
    w = Writer()
    for i in range(0, len(data), 1024):
        piece = data[i:i + 1024]
        w.s16(39).s16(len(piece)).padded(piece)
    w.s16(39).s16(0)
    return w.getvalue(), {"code": 39, "length": len(data)}


def server_info(number, text):
    data = text.encode("latin-1")
    body = struct.pack(">i", number) + data + b"\0"
    w = Writer().s16(81).s16(2).s16(len(body)).padded(body).s16(0)
    return w.getvalue(), {"code": 81, "version": number, "text": text}


def xa_reply(result, xids=()):
    """Reply 73: the result, then (for recover) each XID as the wire has it."""
    w = Writer().s16(73).s16(result)
    shown = []
    for fmt, gtrid, bqual in xids:
        data = gtrid + bqual
        w.s32(fmt).s32(len(gtrid)).s32(len(bqual)).raw(data + b"\0" * (XIDDATASIZE - len(data)))
        shown.append({"formatID": fmt, "gtrid": gtrid, "bqual": bqual})
    return w.getvalue(), {"code": 73, "result": result, "xids": shown}


def end():
    return b"\x00\x0C", {"code": 12}


def exit_():
    return b"\x00\x38", {"code": 56}
