"""One client session on SQLite: the open database, prepared statements and
their cursors, transactions, BYTE/TEXT values, and the conversion between
wire values and what SQLite stores. A database is one SQLite file in the
data directory; nothing outside that directory is ever opened."""

import os
import sqlite3
from decimal import Decimal

from . import sqlmap as S
from . import values as V

BUSY_TIMEOUT = 30.0
WARN_LOGGED = 0x01


# Pragmas a client may use: ones that only read the schema or check the file.
SAFE_PRAGMAS = {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
                "foreign_key_list", "integrity_check", "quick_check", "collation_list"}


def _authorize(action, arg1, arg2, dbname, source):
    """Keeps client SQL inside its database file: no ATTACH (which also stands
    behind VACUUM INTO), no DETACH, and only pragmas that read."""
    if action in (sqlite3.SQLITE_ATTACH, sqlite3.SQLITE_DETACH):
        return sqlite3.SQLITE_DENY
    if action == sqlite3.SQLITE_PRAGMA:
        if (arg1 or "").lower() in SAFE_PRAGMAS and arg2 is None or \
                (arg1 or "").lower() == "table_info":
            return sqlite3.SQLITE_OK
        return sqlite3.SQLITE_DENY
    if action == sqlite3.SQLITE_FUNCTION and (arg2 or "").lower() == "load_extension":
        return sqlite3.SQLITE_DENY
    return sqlite3.SQLITE_OK


class SqlError(Exception):
    """A statement failure reported to the client as an error reply."""

    def __init__(self, code, text="", isam=0):
        super().__init__(text)
        self.code = code
        self.isam = isam
        self.text = S.with_state(code, text) if text and ":" not in text[:6] else text

    @classmethod
    def from_sqlite(cls, exc):
        low = str(exc).lower()
        if isinstance(exc, sqlite3.ProgrammingError) and "binding" in low:
            return cls(-254, "too many or too few host variables given")
        if "one statement at a time" in low:
            return cls(-201, "one statement at a time")
        if "not authorized" in low or "authorization denied" in low:
            return cls(-272, "statement not permitted on this server")
        code, isam, text = S.map_sqlite_error(exc)
        return cls(code, text, isam)


class Statement:
    def __init__(self, sid, text):
        self.id = sid
        self.text = text
        self.stype, self.match = S.classify(text)
        self.sql = S.strip_comments(text).strip().rstrip(";").strip()
        self.out_cols = []
        self.in_cols = []
        self.params = []
        self.described = False
        self.rows = None
        self.pos = 0
        self.block = (0, 0)
        self.current = 0
        self.scroll = False
        self.autofree = False
        self.name = None
        self.handles = []

    def rowsize(self):
        return sum(ct.size() for _, ct in self.out_cols)


def to_sqlite(value):
    """A bind value as SQLite stores it."""
    v = value.get("value")
    code = value["type"] & 0xFF if value["type"] >= 0 else -1
    if value["ind"] < 0 or v is None:
        return None
    if code in (V.CHAR, V.NCHAR):
        return v.rstrip(" ")
    if code == V.DATE:
        return v.isoformat()
    if code in (V.DECIMAL, V.MONEY) and isinstance(v, Decimal):
        if v == v.to_integral_value() and abs(v) < 2 ** 63:
            return int(v)
        if len(v.as_tuple().digits) <= 15:
            return float(v)
        return str(v)
    if code == V.TEXT and isinstance(v, bytes):
        return v.decode("latin-1")
    return v


class Session:
    def __init__(self, data_dir, user=None):
        self.data_dir = os.path.realpath(data_dir)
        self.user = user
        self.conn = None
        self.dbname = None
        self.in_tx = False
        self.env = {}
        self.statements = {}
        self.next_id = 1
        self.blobs = {}
        self.next_handle = 1

    def interrupt(self):
        """Cancels the statement running on the open database, if any (safe
        from another thread)."""
        conn = self.conn
        if conn is not None:
            try:
                conn.interrupt()
            except sqlite3.ProgrammingError:  # closed meanwhile
                pass

    # ------------------------------------------------------------ databases

    def _path(self, name):
        clean = S.db_name(name)
        if clean is None:
            raise SqlError(-354, "incorrect database name format: %s" % name[:40])
        path = os.path.join(self.data_dir, clean + ".db")
        if os.path.dirname(os.path.realpath(path)) != self.data_dir:
            raise SqlError(-354, "incorrect database name format: %s" % name[:40])
        return clean, path

    def open_database(self, name, create=False):
        """Opens (or creates and opens) a database; returns the warning bits
        of the done reply."""
        clean, path = self._path(name)
        exists = os.path.exists(path)
        if create and exists:
            raise SqlError(-330, "cannot create database %s: it exists" % clean)
        if not create and not exists:
            raise SqlError(-329, "database %s not found" % clean)
        if create:
            try:  # exactly one session creates a database; the file is private
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                                 os.O_CLOEXEC, 0o600))
            except FileExistsError:
                raise SqlError(-330, "cannot create database %s: it exists" % clean) from None
            except OSError as exc:
                raise SqlError(-330, "cannot create database %s: %s" % (clean, exc.strerror)) \
                    from None
        self.close_database()
        try:
            conn = sqlite3.connect(path, timeout=BUSY_TIMEOUT, isolation_level=None,
                                   check_same_thread=False)
            conn.execute("PRAGMA journal_mode=WAL")
            conn.execute("PRAGMA synchronous=NORMAL")
            conn.set_authorizer(_authorize)
        except sqlite3.Error as exc:
            raise SqlError.from_sqlite(exc) from None
        self.conn, self.dbname = conn, clean
        return WARN_LOGGED

    def close_database(self):
        """Closes the open database; an open transaction is rolled back."""
        self.drop_statements()
        if self.conn is not None:
            try:
                if self.in_tx:
                    self.conn.execute("ROLLBACK")
            except sqlite3.Error:
                pass
            self.conn.close()
        self.conn, self.dbname, self.in_tx = None, None, False

    def drop_database(self, name):
        clean, path = self._path(name)
        if not os.path.exists(path):
            raise SqlError(-329, "database %s not found" % clean)
        if self.dbname == clean:
            raise SqlError(-425, "database %s is open in this session" % clean)
        for suffix in ("", "-wal", "-shm"):
            try:
                os.unlink(path + suffix)
            except FileNotFoundError:
                pass

    def database_names(self):
        try:
            entries = os.listdir(self.data_dir)
        except OSError:
            return []
        return sorted(e[:-3] for e in entries if e.endswith(".db") and S.db_name(e[:-3]))

    def _need_db(self):
        if self.conn is None:
            raise SqlError(-349, "database not selected yet")

    # --------------------------------------------------------- transactions

    def begin(self):
        self._need_db()
        if self.in_tx:
            raise SqlError(-535, "already in transaction")
        self._exec("BEGIN IMMEDIATE")
        self.in_tx = True

    def commit(self):
        self._need_db()
        if not self.in_tx:
            raise SqlError(-255, "not in transaction")
        self._exec("COMMIT")
        self.in_tx = False

    def rollback(self):
        self._need_db()
        if not self.in_tx:
            raise SqlError(-255, "not in transaction")
        self._exec("ROLLBACK")
        self.in_tx = False

    def close(self):
        self.close_database()
        self.blobs.clear()

    # ----------------------------------------------------------- statements

    def _exec(self, sql, params=()):
        try:
            return self.conn.execute(sql, params)
        except (sqlite3.Error, OverflowError) as exc:
            if isinstance(exc, OverflowError):
                raise SqlError(-1215, "value out of range") from None
            raise SqlError.from_sqlite(exc) from None

    def new_statement(self, text):
        for _ in range(32767):
            sid = self.next_id
            self.next_id = self.next_id % 32767 + 1
            if sid not in self.statements:
                st = Statement(sid, text)
                self.statements[sid] = st
                return st
        raise SqlError(-999, "too many statements")

    def statement(self, sid):
        st = self.statements.get(sid)
        if st is None:
            raise SqlError(-410, "statement %d is not prepared" % sid)
        return st

    def release(self, st):
        self.close_cursor(st)
        self.statements.pop(st.id, None)

    def drop_statements(self):
        for st in list(self.statements.values()):
            self.close_cursor(st)
        self.statements.clear()

    def table_info(self, table):
        rows = self._exec('PRAGMA table_info("%s")' % table.replace('"', '""')).fetchall()
        return [(r[1], r[2]) for r in rows]

    def describe(self, st):
        """Fills the statement's result or insert columns."""
        st.described = True
        if st.stype == S.ST_SELECT:
            self._need_db()
            st.out_cols = self._select_columns(st.sql)
        elif st.stype == S.ST_INSERT:
            self._need_db()
            st.in_cols = S.insert_columns(st.sql, self.table_info)

    def _select_columns(self, sql):
        view = "__qvr_describe"
        self._exec("DROP VIEW IF EXISTS temp.%s" % view)
        self._exec("CREATE TEMP VIEW %s AS %s" % (view, S.placeholders_to_null(sql)))
        try:
            info = self._exec("PRAGMA temp.table_info(%s)" % view).fetchall()
            cols = [(r[1], S.from_decl(r[2])) for r in info]
            if any(ct is None for _, ct in cols):
                probe = self._exec("SELECT * FROM temp.%s LIMIT 1" % view).fetchone()
                cols = [(n, ct if ct is not None else
                         S.type_of_value(probe[i] if probe is not None else None))
                        for i, (n, ct) in enumerate(cols)]
        finally:
            self._exec("DROP VIEW IF EXISTS temp.%s" % view)
        return cols

    def params_of(self, st):
        return [to_sqlite(v) for v in st.params]

    def execute(self, st, params=None):
        """Runs a statement that returns no rows; returns (warnings, rows, serial)."""
        t = st.stype
        if t == S.ST_DATABASE:
            return self.open_database(st.match.group("name")), 0, 0
        if t == S.ST_CREATE_DB:
            return self.open_database(st.match.group("name"), create=True), 0, 0
        if t == S.ST_DROP_DB:
            self.drop_database(st.match.group("name"))
            return 0, 0, 0
        if t == S.ST_CLOSE_DB:
            self._need_db()
            self.close_database()
            return 0, 0, 0
        if t == S.ST_BEGIN:
            self.begin()
            return 0, 0, 0
        if t == S.ST_COMMIT:
            self.commit()
            return 0, 0, 0
        if t == S.ST_ROLLBACK:
            self.rollback()
            return 0, 0, 0
        if t == S.ST_PROCEDURE:
            raise SqlError(-674, "procedures are not supported by this server")
        self._need_db()
        params = self.params_of(st) if params is None else params
        if t == S.ST_CREATE_TABLE:
            try:
                stmts, _ = S.translate_create(st.sql)
            except V.ValueError_ as exc:
                raise SqlError(exc.code, str(exc)) from None
            self._atomic(lambda: [self._exec(s) for s in stmts])
            return 0, 0, 0
        cur = self._exec(st.sql, params)
        if t == S.ST_SELECT:
            cur.fetchall()
            return 0, 0, 0
        serial = self._last_serial(st) if t == S.ST_INSERT else 0
        return 0, max(cur.rowcount, 0), serial

    def _atomic(self, work):
        if self.in_tx or self.conn.in_transaction:
            self._exec("SAVEPOINT qvr_stmt")
            try:
                work()
            except SqlError:
                self._exec("ROLLBACK TO qvr_stmt")
                self._exec("RELEASE qvr_stmt")
                raise
            self._exec("RELEASE qvr_stmt")
        else:
            self._exec("BEGIN")
            try:
                work()
            except SqlError:
                self._exec("ROLLBACK")
                raise
            self._exec("COMMIT")

    def _last_serial(self, st):
        table = S.insert_table(st.sql)
        if not table:
            return 0
        for name, decl in self.table_info(table):
            ct = S.from_decl(decl)
            if ct is not None and ct.code == V.SERIAL:
                row = self._exec('SELECT "%s" FROM "%s" WHERE rowid = last_insert_rowid()'
                                 % (name, table)).fetchone()
                if row and isinstance(row[0], int) and -2 ** 31 < row[0] < 2 ** 31:
                    return row[0]
        return 0

    def put_rows(self, st, rows):
        """Inserts rows given as lists of Python values; returns (rows, serial)."""
        self._need_db()
        serial = 0
        for done, params in enumerate(rows):
            try:
                self._exec(st.sql, [to_sqlite({"type": ct.code, "ind": 0 if v is not None else -1,
                                               "value": v})
                                    for v, (_, ct) in zip(params, st.in_cols)]
                           if st.in_cols else [])
            except SqlError as exc:
                exc.rows = done
                raise
            serial = self._last_serial(st) or serial
        return len(rows), serial

    def decode_row(self, st, data):
        """Values of one PUT row in the insert columns' stored forms, and the
        indexes of the non-null BYTE/TEXT values whose data follows."""
        values, blobs, off = [], [], 0
        for i, (_, ct) in enumerate(st.in_cols):
            size = ct.size()
            piece = data[off:off + size]
            if len(piece) < size:
                raise SqlError(-408, "row shorter than its columns")
            try:
                v = ct.load(piece)
            except V.ValueError_ as exc:
                raise SqlError(exc.code, str(exc)) from None
            if ct.code in (V.BYTE, V.TEXT):
                handle, size_, null = v
                v = None if null else b""
                if not null:
                    blobs.append(i)
            values.append(v)
            off += size
        return values, blobs

    # --------------------------------------------------------------- cursors

    def open_cursor(self, st):
        self._need_db()
        if st.stype != S.ST_SELECT:
            if st.stype == S.ST_INSERT:
                st.rows = []
                return
            raise SqlError(-400, "statement returns no rows")
        if not st.described:
            self.describe(st)
        self.close_cursor(st)
        st.rows = self._exec(st.sql, self.params_of(st)).fetchall()
        st.pos, st.block, st.current = 0, (0, 0), 0

    def close_cursor(self, st):
        for h in st.handles:
            self.blobs.pop(h, None)
        st.handles = []
        st.rows = None

    def encode_row(self, st, row):
        out = bytearray()
        for v, (_, ct) in zip(row, st.out_cols):
            handle = 0
            if ct.code in (V.BYTE, V.TEXT) and v is not None:
                data = v if isinstance(v, bytes) else V.to_text(v).encode("latin-1", "replace")
                handle = self.next_handle
                self.next_handle = self.next_handle % 0x7FFFFFFF + 1
                self.blobs[handle] = data
                st.handles.append(handle)
                v = data
            try:
                out += ct.store(v, handle)
            except V.ValueError_ as exc:
                raise SqlError(exc.code, str(exc)) from None
        return bytes(out)

    def block_rows(self, st, size):
        rs = st.rowsize()
        return max(1, size // rs) if rs > 0 else 1

    def fetch(self, st, size):
        """Rows for one fetch buffer: (row stored forms, at end)."""
        if st.rows is None:
            raise SqlError(-400, "cursor is not open")
        k = self.block_rows(st, size)
        chunk = st.rows[st.pos:st.pos + k]
        st.pos += len(chunk)
        return [self.encode_row(st, r) for r in chunk], st.pos >= len(st.rows)

    def scroll_fetch(self, st, ftype, position, size):
        """Rows of a scroll fetch: (row stored forms, number of the first)."""
        if st.rows is None:
            raise SqlError(-400, "cursor is not open")
        n, k = len(st.rows), self.block_rows(st, size)
        first, last = st.block
        want = {1: last + 1, 2: first - 1, 3: 1, 4: n, 5: st.current, 6: position,
                7: st.current + position}.get(ftype)
        if want is None:
            raise SqlError(-482, "unknown fetch type %d" % ftype)
        if want < 1 or want > n:
            st.block = (0, 0) if want < 1 else (n + 1, n + 1)
            st.current = 0 if want < 1 else n + 1
            return [], 0
        if ftype == 2:
            lo, hi = max(1, want - k + 1), want
        else:
            lo, hi = want, min(n, want + k - 1)
        st.block, st.current = (lo, hi), want
        return [self.encode_row(st, r) for r in st.rows[lo - 1:hi]], lo

    def select1(self, st):
        """The single row of a singleton SELECT (None when none)."""
        self._need_db()
        if not st.described:
            self.describe(st)
        cur = self._exec(st.sql, self.params_of(st))
        rows = cur.fetchmany(2)
        if len(rows) > 1:
            raise SqlError(-284, "a subquery has returned not exactly one row")
        return self.encode_row(st, rows[0]) if rows else None

    def blob(self, handle):
        data = self.blobs.get(handle)
        if data is None:
            raise SqlError(-608, "no such BYTE or TEXT value")
        return data
