"""What a statement text is and how it runs on SQLite: the statement type the
describe reply reports, the database statements the session handles itself,
column types written so that SQLite keeps them (and hands them back through
a view's column types), and SQLite errors as this system's SQL error codes."""

import re
import sqlite3

from . import values as V

# statement types of the describe reply
ST_DATABASE, ST_SELECT, ST_UPDATE, ST_DELETE, ST_INSERT = 1, 2, 4, 5, 6
ST_CREATE_DB, ST_DROP_DB, ST_CREATE_TABLE, ST_DROP_TABLE = 12, 13, 14, 15
ST_CREATE_INDEX, ST_DROP_INDEX, ST_OTHER = 16, 17, 20
ST_CLOSE_DB, ST_BEGIN, ST_COMMIT, ST_ROLLBACK, ST_PROCEDURE = 31, 34, 35, 36, 56

NAME = r"[A-Za-z_][A-Za-z0-9_$]*"
_DBNAME = r"(?P<name>[^\s;]+)"
_PATTERNS = [
    (ST_DATABASE, re.compile(r"database\s+%s(?P<excl>\s+exclusive)?\s*;?\s*$" % _DBNAME, re.I)),
    (ST_CREATE_DB, re.compile(r"create\s+database\s+%s(?P<rest>\s+.*)?;?\s*$" % _DBNAME,
                              re.I | re.S)),
    (ST_DROP_DB, re.compile(r"drop\s+database\s+%s\s*;?\s*$" % _DBNAME, re.I)),
    (ST_CLOSE_DB, re.compile(r"close\s+database\s*;?\s*$", re.I)),
    (ST_BEGIN, re.compile(r"begin(\s+work)?\s*;?\s*$", re.I)),
    (ST_COMMIT, re.compile(r"commit(\s+work)?\s*;?\s*$", re.I)),
    (ST_ROLLBACK, re.compile(r"rollback(\s+work)?\s*;?\s*$", re.I)),
]
_FIRST = [("select", ST_SELECT), ("with", ST_SELECT), ("insert", ST_INSERT),
          ("update", ST_UPDATE), ("delete", ST_DELETE), ("execute", ST_PROCEDURE),
          ("create table", ST_CREATE_TABLE), ("create temp table", ST_CREATE_TABLE),
          ("drop table", ST_DROP_TABLE), ("create index", ST_CREATE_INDEX),
          ("create unique index", ST_CREATE_INDEX), ("drop index", ST_DROP_INDEX)]


def strip_comments(text):
    """The text without '--' and '{...}' comments outside quotes."""
    out, i, n, quote = [], 0, len(text), None
    while i < n:
        c = text[i]
        if quote:
            out.append(c)
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
            out.append(c)
        elif c == "-" and text[i + 1:i + 2] == "-":
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        elif c == "{":
            j = text.find("}", i)
            i = n if j < 0 else j + 1
            out.append(" ")
            continue
        else:
            out.append(c)
        i += 1
    return "".join(out)


def classify(text):
    """(statement type, match or None) of a statement text."""
    t = strip_comments(text).strip()
    for stype, pat in _PATTERNS:
        m = pat.match(t)
        if m:
            return stype, m
    low = re.sub(r"\s+", " ", t.lower())
    for word, stype in _FIRST:
        if low.startswith(word + " ") or low.startswith(word + "(") or low == word:
            return stype, None
    return ST_OTHER, None


def db_name(raw):
    """The database name of a DATABASE statement or request, without a
    server part; None when it is not a plain name (a path, '..', quotes)."""
    name = raw.split("@", 1)[0].strip()
    if not re.fullmatch(NAME, name) or len(name) > 128:
        return None
    return name.lower()


# ------------------------------------------------------------ column types

_UNIT = r"(year|month|day|hour|minute|second|fraction)"
_TYPE_RE = re.compile(
    r"(?P<t>n?char(?:acter)?\s+varying|n?varchar|n?char(?:acter)?|smallint|integer|int|"
    r"serial|double\s+precision|float|smallfloat|real|decimal|dec|numeric|money|date|"
    r"datetime|interval|byte|text)\b\s*(?P<rest>.*)$", re.I | re.S)
_ARGS = re.compile(r"\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\)\s*")
_QUAL = re.compile(r"%s\s*(?:\(\s*(\d+)\s*\))?\s+to\s+%s\s*(?:\(\s*(\d+)\s*\))?\s*" %
                   (_UNIT, _UNIT), re.I)


def _unit_end(name, n):
    code = V.UNIT_CODES[name.lower()]
    if code == 12:
        return 10 + (int(n) if n else 3)
    return code


def parse_type(definition):
    """(ColType, rest of the definition, serial start or None) of a column
    type as this system writes it; None when `definition` does not start with one."""
    m = _TYPE_RE.match(definition.strip())
    if not m:
        return None
    t = re.sub(r"\s+", " ", m.group("t").lower())
    rest = m.group("rest")
    a = _ARGS.match(rest)
    args = ()
    if a and t not in ("datetime", "interval"):
        args = (int(a.group(1)), int(a.group(2)) if a.group(2) else None)
        rest = rest[a.end():]
    serial = None
    if t in ("char", "character", "nchar", "ncharacter"):
        ct = V.ColType(V.NCHAR if t.startswith("n") else V.CHAR, args[0] if args else 1)
        if not 1 <= ct.length <= 32767:
            raise V.ValueError_(-1263, "bad CHAR length")
    elif t.endswith("varchar") or t.endswith("varying"):
        mx = args[0] if args else 1
        mn = (args[1] or 0) if args else 0
        if not 1 <= mx <= 255 or mn > mx:
            raise V.ValueError_(-1263, "bad VARCHAR length")
        ct = V.ColType(V.NVARCHAR if t.startswith("n") else V.VARCHAR, (mn << 8) | mx)
    elif t == "smallint":
        ct = V.ColType(V.SMALLINT, 2)
    elif t in ("integer", "int"):
        ct = V.ColType(V.INTEGER, 4)
    elif t == "serial":
        ct = V.ColType(V.SERIAL, 4)
        serial = args[0] if args else 1
    elif t in ("float", "double precision"):
        ct = V.ColType(V.FLOAT, 8)
    elif t in ("smallfloat", "real"):
        ct = V.ColType(V.SMALLFLOAT, 4)
    elif t in ("decimal", "dec", "numeric", "money"):
        p = args[0] if args else 16
        s = args[1] if args and args[1] is not None else (2 if t == "money" else 255)
        if t != "money" and args and args[1] is None:
            s = 255 if t in ("decimal", "dec") else 0
        if not 1 <= p <= 32 or (s != 255 and s > p):
            raise V.ValueError_(-1263, "bad DECIMAL precision")
        ct = V.ColType(V.MONEY if t == "money" else V.DECIMAL, (p << 8) | s)
    elif t == "date":
        ct = V.ColType(V.DATE, 4)
    elif t in ("datetime", "interval"):
        q = _QUAL.match(rest)
        if not q:
            raise V.ValueError_(-1261, "missing or bad qualifier")
        start = V.UNIT_CODES[q.group(1).lower()]
        lead = int(q.group(2)) if q.group(2) and start != 12 else None
        end = _unit_end(q.group(3), q.group(4))
        if start == 12:
            end = _unit_end("fraction", q.group(4) or q.group(2))
        word = V.qualifier(start, end, lead, t == "interval")
        V.qual_fields(word)
        if t == "interval" and start <= 2 and end > 2:
            raise V.ValueError_(-1268, "an interval mixes year-month and day-time units")
        ct = V.ColType(V.DATETIME if t == "datetime" else V.INTERVAL, word)
        rest = rest[q.end():]
    elif t == "byte":
        ct = V.ColType(V.BYTE, 56)
    else:
        ct = V.ColType(V.TEXT, 56)
    if re.search(r"\bnot\s+null\b", rest, re.I):
        ct.notnull = True
    return ct, rest, serial


def sqlite_type(ct):
    """The declared type SQLite keeps for a column: the right affinity, and
    enough to give the column type back (see `from_decl`)."""
    c, n = ct.code, ct.length
    if c in (V.CHAR, V.NCHAR):
        return "%s(%d)" % ("NCHAR" if c == V.NCHAR else "CHAR", n)
    if c in (V.VARCHAR, V.NVARCHAR):
        return "%s(%d,%d)" % ("NVARCHAR" if c == V.NVARCHAR else "VARCHAR", n & 0xFF, n >> 8)
    if c in (V.DECIMAL, V.MONEY):
        return "%s(%d,%d)" % ("MONEY" if c == V.MONEY else "DECIMAL", n >> 8, n & 0xFF)
    if c in (V.DATETIME, V.INTERVAL):
        return "%s QUAL(%d)" % ("DATETIME" if c == V.DATETIME else "INTERVAL", n)
    return {V.SMALLINT: "SMALLINT", V.INTEGER: "INTEGER", V.SERIAL: "SERIAL INTEGER",
            V.FLOAT: "FLOAT", V.SMALLFLOAT: "SMALLFLOAT", V.DATE: "DATE", V.BYTE: "BYTE",
            V.TEXT: "TEXT"}[c]


_DECL = [
    (re.compile(r"(N?)CHAR\((\d+)\)$"), lambda m: V.ColType(
        V.NCHAR if m.group(1) else V.CHAR, int(m.group(2)))),
    (re.compile(r"(N?)VARCHAR\((\d+)(?:,(\d+))?\)$"), lambda m: V.ColType(
        V.NVARCHAR if m.group(1) else V.VARCHAR,
        (int(m.group(3) or 0) << 8) | min(int(m.group(2)), 255))),
    (re.compile(r"(DECIMAL|MONEY)\((\d+),(\d+)\)$"), lambda m: V.ColType(
        V.MONEY if m.group(1) == "MONEY" else V.DECIMAL, (int(m.group(2)) << 8) | int(m.group(3)))),
    (re.compile(r"(DATETIME|INTERVAL) QUAL\((\d+)\)$"), lambda m: V.ColType(
        V.DATETIME if m.group(1) == "DATETIME" else V.INTERVAL, int(m.group(2)))),
]
_PLAIN = {"SMALLINT": (V.SMALLINT, 2), "INTEGER": (V.INTEGER, 4), "INT": (V.INTEGER, 4),
          "SERIAL INTEGER": (V.SERIAL, 4), "FLOAT": (V.FLOAT, 8), "REAL": (V.FLOAT, 8),
          "SMALLFLOAT": (V.SMALLFLOAT, 4), "DATE": (V.DATE, 4), "BYTE": (V.BYTE, 56),
          "BLOB": (V.BYTE, 56), "TEXT": (V.TEXT, 56), "NUM": (V.DECIMAL, 0x20FF),
          "NUMERIC": (V.DECIMAL, 0x20FF)}


def from_decl(decl):
    """The column type of a declared SQLite type, or None when it says nothing."""
    d = re.sub(r"\s+", " ", (decl or "").strip().upper())
    if not d:
        return None
    for pat, make in _DECL:
        m = pat.match(d)
        if m:
            return make(m)
    if d in _PLAIN:
        return V.ColType(*_PLAIN[d])
    if "INT" in d:
        return V.ColType(V.INTEGER, 4)
    if "CHAR" in d or "CLOB" in d:
        return V.ColType(V.VARCHAR, 255)
    if "REAL" in d or "FLOA" in d or "DOUB" in d:
        return V.ColType(V.FLOAT, 8)
    return None


def type_of_value(v):
    """A column type for a value whose column gave no declared type."""
    if isinstance(v, bool) or isinstance(v, int):
        if -2147483647 <= v <= 2147483647:
            return V.ColType(V.INTEGER, 4)
        return V.ColType(V.DECIMAL, 0x20FF)
    if isinstance(v, float):
        return V.ColType(V.FLOAT, 8)
    if isinstance(v, bytes):
        return V.ColType(V.BYTE, 56)
    return V.ColType(V.VARCHAR, 255)


def split_top(text, sep=","):
    """Splits at `sep` outside parentheses and quotes."""
    parts, depth, quote, cur = [], 0, None, []
    for c in text:
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
            continue
        cur.append(c)
    parts.append("".join(cur))
    return parts


_CREATE = re.compile(r"\s*create\s+(?P<temp>temp\s+)?table\s+(?P<name>%s)\s*\((?P<body>.*)\)"
                     r"(?P<tail>[^)]*)$" % NAME, re.I | re.S)
_CONSTRAINT = re.compile(r"\s*(primary\s+key|unique|foreign\s+key|check|constraint)\b", re.I)


def translate_create(text):
    """(SQLite statements, table name) for CREATE TABLE with this system's
    column types; SERIAL columns get a trigger that numbers new rows."""
    m = _CREATE.match(strip_comments(text))
    if not m:
        return [text], None
    table = m.group("name")
    defs, triggers = [], []
    for part in split_top(m.group("body")):
        if not part.strip() or _CONSTRAINT.match(part):
            defs.append(part)
            continue
        cm = re.match(r"\s*(%s|\"[^\"]+\")\s+(.*)$" % NAME, part, re.S)
        if not cm:
            defs.append(part)
            continue
        col, definition = cm.group(1), cm.group(2)
        parsed = parse_type(definition)
        if parsed is None:
            defs.append(part)
            continue
        ct, rest, serial = parsed
        if ct.code == V.SERIAL:
            rest = re.sub(r"\bnot\s+null\b", "", rest, flags=re.I)
            triggers.append(
                "CREATE TRIGGER \"__qvr_serial_%s_%s\" AFTER INSERT ON %s "
                "WHEN NEW.%s IS NULL OR NEW.%s = 0 BEGIN UPDATE %s SET %s = "
                "(SELECT MAX(COALESCE(MAX(%s), 0), %d) + 1 FROM %s) WHERE rowid = NEW.rowid; END"
                % (table, col.strip('"'), table, col, col, table, col, col, serial - 1, table))
        defs.append(" %s %s %s" % (col, sqlite_type(ct), rest.strip()))
    head = "CREATE %sTABLE %s (" % ("TEMP " if m.group("temp") else "", table)
    return [head + ",".join(defs) + ")" + m.group("tail")] + triggers, table


def placeholders_to_null(text):
    """The text with each '?' outside quotes replaced by NULL."""
    out, quote = [], None
    for c in text:
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "?":
            out.append("NULL")
            continue
        out.append(c)
    return "".join(out)


_INSERT = re.compile(r"\s*insert\s+into\s+(?P<table>%s)\s*(?:\((?P<cols>[^)]*)\))?\s*values\s*"
                     r"\((?P<vals>.*)\)\s*;?\s*$" % NAME, re.I | re.S)
_INSERT_TABLE = re.compile(r"\s*insert\s+into\s+(?P<table>%s)" % NAME, re.I)


def insert_table(text):
    m = _INSERT_TABLE.match(strip_comments(text))
    return m.group("table") if m else None


def insert_columns(text, table_info):
    """(name, ColType) for each placeholder of INSERT ... VALUES, from the
    target columns; `table_info` maps a table name to [(name, decl)]."""
    m = _INSERT.match(strip_comments(text))
    if not m:
        return []
    cols = table_info(m.group("table"))
    if m.group("cols"):
        wanted = [c.strip().strip('"').lower() for c in m.group("cols").split(",")]
        by_name = {n.lower(): (n, d) for n, d in cols}
        cols = [by_name.get(w, (w, "")) for w in wanted]
    out = []
    for i, item in enumerate(split_top(m.group("vals"))):
        count = placeholders_to_null(item).count("NULL") - item.upper().count("NULL")
        if item.strip() == "?" and i < len(cols):
            ct = from_decl(cols[i][1]) or V.ColType(V.VARCHAR, 255)
            ct.notnull = False
            out.append((cols[i][0], ct))
        else:
            out += [("expr", V.ColType(V.VARCHAR, 255))] * count
    return out


# ------------------------------------------------------------ errors

SQLSTATE = {-201: "42000", -206: "42S02", -217: "42S22", -239: "23000", -310: "42S01",
            -316: "42S11", -391: "23000", -530: "23000", -691: "23000", -244: "IX000",
            -999: "IX000", -255: "25000", -535: "25000", -329: "08004", -330: "42000",
            -354: "42000", -349: "IX000", -284: "21000", -1213: "22018", -1226: "22003",
            -1214: "22003", -1215: "22003", -1263: "22008", -1264: "22008", -1268: "22008",
            -1218: "22008", -1200: "22003", -1201: "22003", -1210: "22008", -1222: "22003",
            -674: "42000", -408: "08S01", -256: "25000", -425: "IX000", -1261: "22008",
            -608: "42000", -400: "24000", -272: "42000", -254: "07001", -404: "26000", -410: "26000", -951: "28000"}

_SQLITE_ERRORS = [
    ("no such table", -206, -111), ("no such view", -206, -111),
    ("no such column", -217, 0), ("ambiguous column", -324, 0),
    ("already exists", -310, 0), ("unique constraint failed", -239, -100),
    ("not unique", -239, -100), ("primary key must be unique", -239, -100),
    ("not null constraint failed", -391, 0), ("check constraint failed", -530, 0),
    ("foreign key constraint failed", -691, 0), ("database is locked", -244, -107),
    ("database table is locked", -244, -107), ("syntax error", -201, 0),
    ("incomplete input", -201, 0), ("unrecognized token", -201, 0),
    ("no such function", -674, 0), ("datatype mismatch", -1213, 0),
    ("interrupted", -213, 0),
]


def map_sqlite_error(exc):
    """(code, isam, text) for a sqlite3 exception; the text leads with the
    SQLSTATE."""
    msg = str(exc)
    low = msg.lower()
    code, isam = -999, 0
    for needle, c, i in _SQLITE_ERRORS:
        if needle in low:
            code, isam = c, i
            break
    else:
        if isinstance(exc, sqlite3.IntegrityError):
            code = -239
        elif isinstance(exc, sqlite3.OperationalError) and "index" in low and "exists" in low:
            code = -316
    if code == -310 and "index" in low:
        code = -316
    return code, isam, with_state(code, msg)


def with_state(code, text):
    return "%s: %s" % (SQLSTATE.get(code, "IX000"), text)
