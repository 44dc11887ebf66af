"""Stored forms of column values: how each SQL type travels in rows, in bind
values and in the sortable DECIMAL form, converted from and to the Python
values the SQLite session keeps (str, int, float, Decimal, datetime.date,
canonical DATETIME/INTERVAL text, bytes)."""

import datetime
import re
import struct
from decimal import Decimal, InvalidOperation, ROUND_HALF_UP, localcontext

CHAR, SMALLINT, INTEGER, FLOAT, SMALLFLOAT, DECIMAL, SERIAL, DATE, MONEY, NULLTYPE, \
    DATETIME, BYTE, TEXT, VARCHAR, INTERVAL, NCHAR, NVARCHAR = range(17)
NOTNULL = 0x100
TYPE_NAMES = ["char", "smallint", "integer", "float", "smallfloat", "decimal", "serial",
              "date", "money", "null", "datetime", "byte", "text", "varchar", "interval",
              "nchar", "nvarchar"]
CHAR_TYPES = (CHAR, NCHAR, VARCHAR, NVARCHAR)
DEC_TYPES = (DECIMAL, MONEY, DATETIME, INTERVAL)
BLOB_SIZE = 56
DATE_BASE = datetime.date(1899, 12, 31).toordinal()
DATE_NULL = -0x80000000


class ValueError_(Exception):
    """A value that cannot take the stored form asked for; `code` is the
    SQL error code to report."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


# ---------------------------------------------------------------- DECIMAL

def _complement(digits):
    """The digit complement of a negative value (its own inverse)."""
    out = list(digits)
    i = len(out) - 1
    while i >= 0 and out[i] == 0:
        i -= 1
    if i < 0:
        return out
    out[i] = 100 - out[i]
    for j in range(i):
        out[j] = 99 - out[j]
    return out


def _normalise(sign, exp, digits):
    """Strips zero digits and rounds half up to 16 base-100 digits.
    Returns (sign, exp, digits); raises on exponent overflow (-1200/-1201)."""
    digits = list(digits)
    while digits and digits[-1] == 0:
        digits.pop()
    while digits and digits[0] == 0:
        digits.pop(0)
        exp -= 1
    if len(digits) > 16:
        up = digits[16] >= 50
        digits = digits[:16]
        if up:
            i = 15
            while i >= 0:
                digits[i] += 1
                if digits[i] < 100:
                    break
                digits[i] = 0
                i -= 1
            if i < 0:
                digits.insert(0, 1)
                exp += 1
                digits = digits[:16]
        while digits and digits[-1] == 0:
            digits.pop()
    if not digits:
        return 1, -64, []
    if exp > 63:
        raise ValueError_(-1200, "value too large")
    if exp < -64:
        raise ValueError_(-1201, "value too small")
    return sign, exp, digits


def dec_parts(value):
    """Splits a Decimal into (sign, base-100 exponent, base-100 digits),
    normalised; sign 1 for positive and zero, 0 for negative."""
    if not isinstance(value, Decimal):
        value = Decimal(str(value))
    if not value.is_finite():
        raise ValueError_(-1200, "value is not a finite number")
    sign, dtuple, e = value.as_tuple()
    s = "".join(map(str, dtuple)) or "0"
    if e % 2:
        s += "0"
        e -= 1
    if len(s) % 2:
        s = "0" + s
    pairs = [int(s[i:i + 2]) for i in range(0, len(s), 2)]
    exp = len(pairs) + e // 2
    return _normalise(0 if sign and any(pairs) else 1, exp, pairs)


def dec_store(value, length):
    """The sortable stored form of `value` (Decimal or None) in `length` bytes."""
    if value is None:
        return bytes(length)
    sign, exp, digits = dec_parts(value)
    if not digits:
        return b"\x80" + bytes(length - 1)
    head = (exp + 64) & 0x7F
    room = length - 1
    body = digits[:room] + [0] * (room - min(room, len(digits)))
    if len(digits) > room and room > 0 and digits[room] >= 50:
        i = room - 1
        while i >= 0:
            body[i] += 1
            if body[i] < 100:
                break
            body[i] = 0
            i -= 1
        if i < 0:
            body = [1] + [0] * (room - 1)
            head += 1
    if sign:
        return bytes([head | 0x80] + body)
    return bytes([head ^ 0x7F] + _complement(body))


def dec_load(data):
    """The Decimal of a stored form, or None for the null form."""
    if len(data) == 0 or (data[0] == 0 and (len(data) < 2 or data[1] == 0)):
        return None
    n = len(data) - 1 if len(data) < 19 else 17
    digits = list(data[1:1 + n])
    if any(d > 99 for d in digits):
        raise ValueError_(-1213, "malformed decimal digits")
    head = data[0]
    sign = 1
    if not head & 0x80:
        digits = _complement(digits)
        head ^= 0x7F
        sign = 0
    exp = (head & 0x7F) - 64
    sign, exp, digits = _normalise(sign, exp, digits)
    return dec_from_parts(sign, exp, digits)


def dec_from_parts(sign, exp, digits):
    if not digits:
        return Decimal(0)
    s = "".join("%02d" % d for d in digits)
    v = Decimal((0 if sign else 1, tuple(int(c) for c in s), 2 * (exp - len(digits))))
    return v


def dec_length(word):
    """Stored length for a precision or qualifier word."""
    return ((word >> 8) + (word & 1) + 3) // 2


def dec_fit(value, word, money=False):
    """Rounds `value` to the scale of precision word `word`; raises -1226 when
    the integer part does not fit the column."""
    if value is None:
        return None
    digits, scale = word >> 8, word & 0xFF
    with localcontext() as ctx:
        ctx.prec = 80
        if scale != 255:
            value = value.quantize(Decimal(1).scaleb(-scale), rounding=ROUND_HALF_UP)
            intdigits = len(str(abs(value).to_integral_value(rounding="ROUND_DOWN"))) \
                if abs(value) >= 1 else 0
            if intdigits > digits - scale:
                raise ValueError_(-1226, "decimal value exceeds the column's precision")
        elif digits and value:
            adj = value.adjusted()
            value = value.quantize(Decimal(1).scaleb(adj - digits + 1), rounding=ROUND_HALF_UP)
    return value


# ---------------------------------------------------------------- DATE

def date_to_num(d):
    return d.toordinal() - DATE_BASE


def num_to_date(n):
    try:
        return datetime.date.fromordinal(n + DATE_BASE)
    except (ValueError, OverflowError):
        raise ValueError_(-1210, "date out of range") from None


# ------------------------------------------------------ DATETIME / INTERVAL

UNIT_NAMES = {0: "year", 2: "month", 4: "day", 6: "hour", 8: "minute", 10: "second",
              12: "fraction"}
UNIT_CODES = {"year": 0, "month": 2, "day": 4, "hour": 6, "minute": 8, "second": 10,
              "fraction": 12}
_DT_SEP = {2: "-", 4: "-", 6: " ", 8: ":", 10: ":"}
_IV_SEP = {2: "-", 4: "", 6: " ", 8: ":", 10: ":"}


def qualifier(start, end, lead=None, interval=False):
    """The qualifier word for units `start` TO `end` (end 11-15 is FRACTION(n));
    `lead` is an INTERVAL's leading precision."""
    if start == 12:
        return ((end - 10) << 8) | (12 << 4) | end
    if lead is None:
        lead = 4 if start == 0 else 2
    if not interval and start == 0:
        lead = 4
    digits = lead + (min(end, 10) - start) + (end - 10 if end > 10 else 0)
    return (digits << 8) | (start << 4) | end


def qual_fields(q):
    """[(unit, width)] of the fields of qualifier word `q`; raises -1268 for
    an invalid qualifier."""
    digits, start, end = q >> 8, (q >> 4) & 0xF, q & 0xF
    if q <= 0 or q > 0x7FFF or digits >= 25 or start > 12 or end > 15 or \
            (end < start and not (start == 12 and end == 11)) or start % 2 or \
            (end <= 10 and end % 2) or digits < 1:
        raise ValueError_(-1268, "invalid qualifier")
    if start == 12:
        return [(12, end - 10)]
    lead = digits - (end - start)
    if lead < 1:
        raise ValueError_(-1268, "invalid qualifier")
    fields = [(start, lead)]
    for u in range(start + 2, min(end, 10) + 1, 2):
        fields.append((u, 2))
    if end > 10:
        fields.append((12, end - 10))
    return fields


def qual_text(q, interval=False):
    """The qualifier in words, such as 'year to second' or 'day(3) to fraction(3)'."""
    fields = qual_fields(q)
    start, lead = fields[0]
    text = UNIT_NAMES[start]
    default = 4 if start == 0 else 2
    if interval and start != 12 and lead != default:
        text += "(%d)" % lead
    end = q & 0xF
    text += " to " + (UNIT_NAMES[end] if end <= 10 else "fraction")
    if end > 10:
        text += "(%d)" % (end - 10)
    return text


def fields_to_text(q, values, negative=False, interval=False):
    """Canonical text of the field values (a list matching qual_fields)."""
    fields = qual_fields(q)
    seps = _IV_SEP if interval else _DT_SEP
    out = "-" if negative else ""
    for i, ((unit, width), v) in enumerate(zip(fields, values)):
        if i:
            out += "." if unit == 12 else (seps[unit] or " ")
        out += str(v).zfill(width) if unit != 12 else str(v).zfill(width)[:width]
    return out


def text_to_fields(q, text, interval=False):
    """Reads canonical (or full ISO) text into (negative, field values)."""
    fields = qual_fields(q)
    text = text.strip()
    negative = interval and text.startswith("-")
    if negative:
        text = text[1:].strip()
    parts = re.split(r"[-: .T]+", text)
    if not parts or not all(p.isdigit() for p in parts):
        raise ValueError_(-1264, "datetime or interval text not understood: %r" % text)
    start = fields[0][0]
    # full ISO text from SQLite (such as CURRENT_TIMESTAMP) into a later start
    if not interval and len(parts[0]) == 4 and start != 0 and len(parts) >= 3:
        full = {0: 0, 2: 1, 4: 2, 6: 3, 8: 4, 10: 5, 12: 6}
        parts = parts[full[start]:] if full[start] < len(parts) else []
    values = []
    for i, (unit, width) in enumerate(fields):
        if i < len(parts):
            p = parts[i]
            values.append(int((p + "0" * width)[:width]) if unit == 12 else int(p))
        else:
            values.append(0)
    return negative, values


def _check_fields(q, values, interval):
    fields = qual_fields(q)
    limits = {2: (1, 12), 4: (1, 31), 6: (0, 23), 8: (0, 59), 10: (0, 59)}
    if interval:
        limits = {2: (0, 11), 4: (0, 10 ** 9), 6: (0, 23), 8: (0, 59), 10: (0, 59)}
    for i, ((unit, width), v) in enumerate(zip(fields, values)):
        if v < 0 or v >= 10 ** width:
            raise ValueError_(-1263, "field out of range")
        if i == 0 and interval:
            continue
        if unit == 0 and not interval and not 1 <= v <= 9999:
            raise ValueError_(-1263, "year out of range")
        if unit in limits and not limits[unit][0] <= v <= limits[unit][1]:
            raise ValueError_(-1263, "field out of range")
    if not interval:
        units = {u: v for (u, _), v in zip(fields, values)}
        if 4 in units and 2 in units:
            year = units.get(0, 2000)
            try:
                datetime.date(year, units[2], units[4])
            except ValueError:
                raise ValueError_(-1263, "day out of range for the month") from None


def fields_to_dec(q, values, negative=False):
    """The DECIMAL of field values: digits in a row, point after SECOND."""
    fields = qual_fields(q)
    s = "".join(str(v).zfill(w) for (u, w), v in zip(fields, values))
    end = q & 0xF
    if fields[0][0] == 12:
        return Decimal((1 if negative else 0, tuple(map(int, s)), -len(s)))
    if end <= 10:
        exp = 10 - end
    else:
        exp = -(end - 10)
    return Decimal((1 if negative else 0, tuple(map(int, s)), exp))


def dec_to_fields(q, value):
    """Field values of a DATETIME/INTERVAL DECIMAL: (negative, values)."""
    fields = qual_fields(q)
    total = sum(w for _, w in fields)
    end = q & 0xF
    negative = value < 0
    value = abs(value)
    with localcontext() as ctx:
        ctx.prec = 80
        if fields[0][0] == 12:
            n = int(value.scaleb(total))
        elif end <= 10:
            n = int(value.scaleb(-(10 - end)))
        else:
            n = int(value.scaleb(end - 10))
    s = str(n).zfill(total)[-total:]
    values, pos = [], 0
    for _, w in fields:
        values.append(int(s[pos:pos + w]))
        pos += w
    return negative, values


# ---------------------------------------------------------------- columns

class ColType:
    """A column's type word (code and not-null flag) and length word."""

    def __init__(self, code, length=0, notnull=False):
        self.code = code
        self.length = length
        self.notnull = notnull

    @property
    def word(self):
        return self.code | (NOTNULL if self.notnull else 0)

    def __repr__(self):
        return "ColType(%d, 0x%X%s)" % (self.code, self.length, ", notnull" if self.notnull else "")

    def __eq__(self, other):
        return isinstance(other, ColType) and (self.code, self.length, self.notnull) == \
            (other.code, other.length, other.notnull)

    def size(self):
        c = self.code
        if c in (CHAR, NCHAR):
            return self.length
        if c == SMALLINT:
            return 2
        if c in (INTEGER, SERIAL, DATE, SMALLFLOAT):
            return 4
        if c == FLOAT:
            return 8
        if c in DEC_TYPES:
            return dec_length(self.length)
        if c in (VARCHAR, NVARCHAR):
            return 1 + (self.length & 0xFF)
        if c in (BYTE, TEXT):
            return BLOB_SIZE
        return 0

    # -- Python value -> stored form
    def store(self, value, blob_handle=0):
        """Stored form of a Python value (None is null). BYTE/TEXT store a
        descriptor naming `blob_handle` and the value's size."""
        c, n = self.code, self.length
        if c in (CHAR, NCHAR):
            if value is None:
                return b"\0" + b" " * (n - 1) if n else b""
            data = to_text(value).encode("latin-1", "replace")[:n]
            return data + b" " * (n - len(data))
        if c == SMALLINT:
            if value is None:
                return b"\x80\x00"
            v = to_int(value)
            if not -32767 <= v <= 32767:
                raise ValueError_(-1214, "value too large for a smallint")
            return struct.pack(">h", v)
        if c in (INTEGER, SERIAL):
            if value is None:
                return b"\x80\x00\x00\x00"
            v = to_int(value)
            if not -2147483647 <= v <= 2147483647:
                raise ValueError_(-1215, "value too large for an integer")
            return struct.pack(">i", v)
        if c == DATE:
            if value is None:
                return struct.pack(">i", DATE_NULL)
            return struct.pack(">i", date_to_num(to_date(value)))
        if c == FLOAT:
            return b"\xFF" * 8 if value is None else struct.pack("<d", to_float(value))
        if c == SMALLFLOAT:
            if value is None:
                return b"\xFF" * 4
            try:
                return struct.pack("<f", to_float(value))
            except OverflowError:
                raise ValueError_(-1222, "value out of range for a smallfloat") from None
        if c in (DECIMAL, MONEY):
            v = None if value is None else dec_fit(to_decimal(value), n)
            return dec_store(v, self.size())
        if c in (DATETIME, INTERVAL):
            if value is None:
                return bytes(self.size())
            neg, fields = text_to_fields(n, to_text(value), c == INTERVAL)
            return dec_store(fields_to_dec(n, fields, neg), self.size())
        if c in (VARCHAR, NVARCHAR):
            m = n & 0xFF
            if value is None:
                return b"\x01" + bytes(m)
            data = to_text(value).encode("latin-1", "replace")[:m]
            return bytes([len(data)]) + data + bytes(m - len(data))
        if c in (BYTE, TEXT):
            size = 0 if value is None else len(value)
            return blob_descriptor(blob_handle, size, null=value is None)
        return b""

    # -- stored form -> Python value
    def load(self, data):
        c, n = self.code, self.length
        if c in (CHAR, NCHAR):
            return None if data[:1] == b"\0" else data.decode("latin-1").rstrip(" ")
        if c == SMALLINT:
            v = struct.unpack(">h", data)[0]
            return None if v == -32768 else v
        if c in (INTEGER, SERIAL):
            v = struct.unpack(">i", data)[0]
            return None if v == DATE_NULL else v
        if c == DATE:
            v = struct.unpack(">i", data)[0]
            return None if v == DATE_NULL else num_to_date(v)
        if c == FLOAT:
            return None if data == b"\xFF" * 8 else struct.unpack("<d", data)[0]
        if c == SMALLFLOAT:
            return None if data == b"\xFF" * 4 else struct.unpack("<f", data)[0]
        if c in (DECIMAL, MONEY):
            return dec_load(data)
        if c in (DATETIME, INTERVAL):
            v = dec_load(data)
            if v is None:
                return None
            neg, fields = dec_to_fields(n, v)
            _check_fields(n, fields, c == INTERVAL)
            return fields_to_text(n, fields, neg, c == INTERVAL)
        if c in (VARCHAR, NVARCHAR):
            m = n & 0xFF
            k = data[0]
            if k == 1 and data[1:2] == b"\0":
                return None
            if m and k >= m:
                k = m
            return data[1:1 + k].decode("latin-1")
        if c in (BYTE, TEXT):
            return read_descriptor(data)
        return None


def blob_descriptor(handle, size, null=False):
    """The 56-byte BYTE/TEXT descriptor: `handle` in the long at offset 4,
    the size at offset 12, the null flag at offset 38."""
    return struct.pack(">hh7i4h4i", 0, 0, handle, 0, size, 0, 0, 0, 0, 0, 0, 0,
                       1 if null else 0, 0, 0, 0, 0)


def read_descriptor(data):
    """(handle, size, null) of a descriptor."""
    f = struct.unpack(">hh7i4h4i", data)
    return f[2], f[4], bool(f[12] & 1)


# ------------------------------------------------------------ coercions

def to_text(v):
    if isinstance(v, str):
        return v
    if isinstance(v, bytes):
        return v.decode("latin-1")
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, datetime.date):
        return v.isoformat()
    return str(v)


def to_int(v):
    try:
        if isinstance(v, (int, bool)):
            return int(v)
        if isinstance(v, float):
            return int(v)
        return int(Decimal(to_text(v).strip()))
    except (InvalidOperation, ValueError, OverflowError):
        raise ValueError_(-1213, "character to numeric conversion error") from None


def to_float(v):
    try:
        return float(v if isinstance(v, (int, float)) else to_text(v).strip())
    except (ValueError, OverflowError):
        raise ValueError_(-1213, "character to numeric conversion error") from None


def to_decimal(v):
    try:
        if isinstance(v, Decimal):
            return v
        if isinstance(v, float):
            return Decimal(repr(v))
        return Decimal(to_text(v).strip() if not isinstance(v, int) else v)
    except (InvalidOperation, ValueError):
        raise ValueError_(-1213, "character to numeric conversion error") from None


def to_date(v):
    if isinstance(v, datetime.datetime):
        return v.date()
    if isinstance(v, datetime.date):
        return v
    if isinstance(v, int):
        return num_to_date(v)
    text = to_text(v).strip()
    try:
        return datetime.date.fromisoformat(text[:10])
    except ValueError:
        raise ValueError_(-1218, "string to date conversion error") from None
