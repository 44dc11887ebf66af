"""Global transaction branches (the XA requests of a session).

A branch is named by its XID and does its work on an SQLite connection of
its own, opened on the session's database when the branch starts. While a
branch is associated with a session, the session's statements run on the
branch's connection. Prepared branches belong to no session: they are kept
in the process-wide table until a session commits or rolls them back. Every
other branch belongs to the session that last worked on it and is rolled
back when that session ends.

Recover lists the prepared branches of the whole server (any database), in
the order they were prepared; commit and rollback find a branch by its XID
whatever database the asking session has open.

Results follow the X/Open XA standard. What each request gives for a branch
in each state ("own": this session's; "other": another session's; a result
without an arrow leaves the state as it was):

    request         active own   suspended own  idle        rollback-only  prepared
    start           DUPID        DUPID          DUPID       DUPID          DUPID
    start TMJOIN    PROTO        PROTO          OK ->active RBROLLBACK     PROTO
    start TMRESUME  PROTO        OK ->active    PROTO       PROTO          PROTO
    end TMSUCCESS   OK ->idle    OK ->idle      PROTO       PROTO          PROTO
    end TMFAIL      OK ->rb-only OK ->rb-only   PROTO       PROTO          PROTO
    end TMSUSPEND   OK ->susp.   PROTO          PROTO       PROTO          PROTO
    prepare         PROTO        PROTO          OK ->prep.  RBROLLBACK ->  PROTO
                                                (RDONLY ->)
    commit          PROTO        PROTO          PROTO       PROTO          OK ->
    commit 1-phase  PROTO        PROTO          OK ->       RBROLLBACK ->  PROTO
    rollback        PROTO        OK ->          OK ->       OK ->          OK ->

"->" alone: the branch is gone. A new XID starts a branch (XA_OK ->active),
every other request on it gives XAER_NOTA. forget always gives XAER_NOTA:
no branch is ever completed heuristically. A branch active in or suspended
by another session gives TMJOIN XA_RETRY, TMRESUME, end, prepare and commit
XAER_PROTO; rollback takes it when it is suspended. TMMIGRATE gives
XAER_PROTO: a branch stays with its session.
"""

import sqlite3
import threading

from . import sqlmap as S
from .session import BUSY_TIMEOUT, SqlError, _authorize

TMNOFLAGS = 0x00000000
TMMIGRATE = 0x00100000
TMJOIN = 0x00200000
TMENDRSCAN = 0x00800000
TMSTARTRSCAN = 0x01000000
TMSUSPEND = 0x02000000
TMSUCCESS = 0x04000000
TMRESUME = 0x08000000
TMNOWAIT = 0x10000000
TMFAIL = 0x20000000
TMONEPHASE = 0x40000000
TMASYNC = 0x80000000

XA_OK = 0
XA_RDONLY = 3
XA_RETRY = 4
XA_RBROLLBACK = 100
XAER_ASYNC = -2
XAER_RMERR = -3
XAER_NOTA = -4
XAER_INVAL = -5
XAER_PROTO = -6
XAER_DUPID = -8
XAER_OUTSIDE = -9

MAXGTRIDSIZE = 64
MAXBQUALSIZE = 64
XIDDATASIZE = 128

# branch states
ACTIVE, SUSPENDED, IDLE, ROLLBACK_ONLY, PREPARED = "active", "suspended", "idle", \
    "rollback-only", "prepared"
# what request 74 answers for each state (0: no such branch)
STATE_CODES = {ACTIVE: 1, SUSPENDED: 2, IDLE: 3, ROLLBACK_ONLY: 4, PREPARED: 5}

XA_REQUESTS = (65, 66, 67, 68, 69, 70, 71, 72, 74, 82)

_WRITES = {sqlite3.SQLITE_INSERT, sqlite3.SQLITE_UPDATE, sqlite3.SQLITE_DELETE,
           sqlite3.SQLITE_CREATE_TABLE, sqlite3.SQLITE_CREATE_INDEX,
           sqlite3.SQLITE_CREATE_TRIGGER, sqlite3.SQLITE_CREATE_VIEW,
           sqlite3.SQLITE_DROP_TABLE, sqlite3.SQLITE_DROP_INDEX, sqlite3.SQLITE_DROP_TRIGGER,
           sqlite3.SQLITE_DROP_VIEW, sqlite3.SQLITE_ALTER_TABLE}


def xid_key(xid):
    """The branch key of a decoded XID, or None when its lengths are outside
    0..64 or it is the null XID (formatID -1)."""
    gl, bl = xid["gtrid_length"], xid["bqual_length"]
    if not (0 <= gl <= MAXGTRIDSIZE and 0 <= bl <= MAXBQUALSIZE) or xid["formatID"] == -1:
        return None
    return (xid["formatID"], bytes(xid["gtrid"]), bytes(xid["bqual"]))


def _refused(key, flags, bad_flags):
    """The reply to a branch request refused before it is looked at, in the
    order the checks go: flags outside what the request takes, an
    asynchronous call, no usable XID; None when it goes on."""
    if bad_flags:
        return XAER_INVAL, [], None
    if flags & TMASYNC:
        return XAER_ASYNC, [], None
    if key is None:
        return XAER_INVAL, [], None
    return None


class Branch:
    def __init__(self, key, db, conn, owner):
        self.key = key
        self.db = db
        self.conn = conn
        self.owner = owner
        self.state = ACTIVE
        self.wrote = False
        self.seq = 0

    def authorize(self, action, arg1, arg2, dbname, source):
        verdict = _authorize(action, arg1, arg2, dbname, source)
        if verdict == sqlite3.SQLITE_OK and action in _WRITES and dbname != "temp":
            self.wrote = True
        return verdict

    def finish(self, commit):
        """Commits or rolls back the branch's work; the connection is closed
        unless a commit fails (the branch may then be committed again)."""
        try:
            self.conn.execute("COMMIT" if commit else "ROLLBACK")
        except sqlite3.Error:
            if commit:
                raise
        self.conn.close()


class BranchTable:
    """The branches of a server process, by XID, under one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.branches = {}
        self.seq = 0


TABLE = BranchTable()


class XaSession:
    """The XA side of one client session."""

    def __init__(self, session, table=None):
        self.session = session
        self.table = table if table is not None else TABLE
        self.open = False
        self.db = None
        self.active = None
        self.own_conn = None
        self.scan = None

    def in_branch(self):
        return self.active is not None

    # --------------------------------------------------------- association

    def _associate(self, b):
        b.state, b.owner = ACTIVE, self
        self.own_conn, self.session.conn = self.session.conn, b.conn
        self.active = b

    def _dissociate(self):
        self.session.conn, self.own_conn = self.own_conn, None
        self.active = None

    # ------------------------------------------------------------ requests

    def handle(self, m):
        """(result, XIDs, error or None) of one XA request."""
        code = m["code"]
        if code == 82:
            return self.xa_open(m)
        if code == 66:
            return self.xa_close(m)
        if not self.open:
            return XAER_PROTO, [], None
        if code == 71:
            return self.xa_recover(m["count"], m["flags"])
        key = xid_key(m["xid"])
        if code == 74:
            return self.xa_state(key)
        handler = {72: self.xa_start, 68: self.xa_end, 70: self.xa_prepare,
                   67: self.xa_commit, 65: self.xa_rollback, 69: self.xa_forget}[code]
        return handler(key, m["flags"])

    def xa_open(self, m):
        if m["flags"] & ~TMASYNC:
            return XAER_INVAL, [], None
        if m["flags"] & TMASYNC:
            return XAER_ASYNC, [], None
        if self.active is not None or self._owns_suspended():
            return XAER_PROTO, [], None
        name = m["info"].strip()
        s = self.session
        try:
            if not name:
                s._need_db()
            elif S.db_name(name) != s.dbname or s.conn is None:
                s.open_database(name)
        except SqlError as exc:
            return XAER_RMERR, [], (exc.code, exc.text)
        self.open, self.db, self.scan = True, s.dbname, None
        return XA_OK, [], None

    def xa_close(self, m):
        if m["flags"] & ~TMASYNC:
            return XAER_INVAL, [], None
        if m["flags"] & TMASYNC:
            return XAER_ASYNC, [], None
        if self.active is not None or self._owns_suspended():
            return XAER_PROTO, [], None
        self.open, self.db, self.scan = False, None, None
        return XA_OK, [], None

    def _owns_suspended(self):
        with self.table.lock:
            return any(b.owner is self and b.state == SUSPENDED
                       for b in self.table.branches.values())

    def xa_start(self, key, flags):
        bad = flags & ~(TMJOIN | TMRESUME | TMNOWAIT | TMASYNC) or \
            flags & (TMJOIN | TMRESUME) == TMJOIN | TMRESUME or \
            flags & (TMNOWAIT | TMASYNC) == TMNOWAIT | TMASYNC
        refused = _refused(key, flags, bad)
        if refused:
            return refused
        if self.active is not None:
            return XAER_PROTO, [], None
        if self.session.in_tx:
            return XAER_OUTSIDE, [], None
        if flags & (TMJOIN | TMRESUME):
            with self.table.lock:
                b = self.table.branches.get(key)
                if b is None:
                    return XAER_NOTA, [], None
                if flags & TMRESUME:
                    if b.state != SUSPENDED or b.owner is not self:
                        return XAER_PROTO, [], None
                elif b.state == ROLLBACK_ONLY:
                    return XA_RBROLLBACK, [], None
                elif b.state in (ACTIVE, SUSPENDED) and b.owner is not self:
                    return XA_RETRY, [], None
                elif b.state != IDLE:
                    return XAER_PROTO, [], None
                self._associate(b)
            return XA_OK, [], None
        with self.table.lock:
            if key in self.table.branches:
                return XAER_DUPID, [], None
        s = self.session
        if s.conn is None:
            return XAER_RMERR, [], (-349, S.with_state(-349, "database not selected yet"))
        try:
            _, path = s._path(s.dbname)
            conn = sqlite3.connect(path, timeout=BUSY_TIMEOUT, isolation_level=None,
                                   check_same_thread=False)
        except (sqlite3.Error, SqlError) as exc:
            err = exc if isinstance(exc, SqlError) else SqlError.from_sqlite(exc)
            return XAER_RMERR, [], (err.code, err.text)
        b = Branch(key, s.dbname, conn, self)
        try:
            conn.set_authorizer(b.authorize)
            conn.execute("BEGIN")
        except sqlite3.Error as exc:
            conn.close()
            err = SqlError.from_sqlite(exc)
            return XAER_RMERR, [], (err.code, err.text)
        with self.table.lock:
            if key in self.table.branches:
                dup = True
            else:
                dup = False
                self.table.branches[key] = b
                self._associate(b)
        if dup:
            conn.close()
            return XAER_DUPID, [], None
        return XA_OK, [], None

    def xa_end(self, key, flags):
        base = flags & ~TMASYNC
        refused = _refused(key, flags, base not in (TMSUSPEND, TMSUSPEND | TMMIGRATE, TMSUCCESS, TMFAIL))
        if refused:
            return refused
        if base & TMMIGRATE:  # branches never move to another session
            return XAER_PROTO, [], None
        with self.table.lock:
            b = self.table.branches.get(key)
            if b is None:
                return XAER_NOTA, [], None
            if b.owner is not self or b.state not in (ACTIVE, SUSPENDED):
                return XAER_PROTO, [], None
            if base == TMSUSPEND and b.state != ACTIVE:
                return XAER_PROTO, [], None
            if b.state == ACTIVE:
                self._dissociate()
            b.state = {TMSUSPEND: SUSPENDED, TMSUCCESS: IDLE, TMFAIL: ROLLBACK_ONLY}[base]
        return XA_OK, [], None

    def _take(self, key, want):
        """Removes and returns the branch when it is in one of the states
        `want` and not associated with a session; (branch, None) or
        (None, result)."""
        b = self.table.branches.get(key)
        if b is None:
            return None, XAER_NOTA
        if b.state not in want:
            return None, XAER_PROTO
        del self.table.branches[key]
        return b, None

    def xa_prepare(self, key, flags):
        refused = _refused(key, flags, flags & ~TMASYNC)
        if refused:
            return refused
        with self.table.lock:
            b = self.table.branches.get(key)
            if b is None:
                return XAER_NOTA, [], None
            if b.state == IDLE and b.wrote:
                self.table.seq += 1
                b.state, b.owner, b.seq = PREPARED, None, self.table.seq
                return XA_OK, [], None
            b, result = self._take(key, (IDLE, ROLLBACK_ONLY))
        if b is None:
            return result, [], None
        rolled_back = b.state == ROLLBACK_ONLY
        b.finish(commit=False)
        return (XA_RBROLLBACK if rolled_back else XA_RDONLY), [], None

    def xa_commit(self, key, flags):
        refused = _refused(key, flags, flags & ~(TMNOWAIT | TMONEPHASE | TMASYNC))
        if refused:
            return refused
        one = bool(flags & TMONEPHASE)
        with self.table.lock:
            b, result = self._take(key, (IDLE, ROLLBACK_ONLY) if one else (PREPARED,))
        if b is None:
            return result, [], None
        if b.state == ROLLBACK_ONLY:
            b.finish(commit=False)
            return XA_RBROLLBACK, [], None
        try:
            b.finish(commit=True)
        except sqlite3.Error as exc:
            err = SqlError.from_sqlite(exc)
            if one:  # the work is undone: the branch is gone
                b.finish(commit=False)
                return XA_RBROLLBACK, [], (err.code, err.text)
            with self.table.lock:  # still prepared: the commit may be retried
                self.table.branches.setdefault(key, b)
            return XAER_RMERR, [], (err.code, err.text)
        return XA_OK, [], None

    def xa_rollback(self, key, flags):
        refused = _refused(key, flags, flags & ~TMASYNC)
        if refused:
            return refused
        with self.table.lock:
            b, result = self._take(key, (SUSPENDED, IDLE, ROLLBACK_ONLY, PREPARED))
        if b is None:
            return result, [], None
        b.finish(commit=False)
        return XA_OK, [], None

    def xa_forget(self, key, flags):
        refused = _refused(key, flags, flags & ~TMASYNC)
        if refused:
            return refused
        return XAER_NOTA, [], None

    def xa_recover(self, count, flags):
        if flags & ~(TMSTARTRSCAN | TMENDRSCAN) or count < 0:
            return XAER_INVAL, [], None
        with self.table.lock:
            if flags & TMSTARTRSCAN:
                found = sorted((b for b in self.table.branches.values()
                                if b.state == PREPARED),
                               key=lambda b: b.seq)
                self.scan = [b.key for b in found]
            elif self.scan is None:
                return XAER_PROTO, [], None
            out = []
            while self.scan and len(out) < count:
                k = self.scan.pop(0)
                b = self.table.branches.get(k)
                if b is not None and b.state == PREPARED:
                    out.append(k)
        if flags & TMENDRSCAN:
            self.scan = None
        return len(out), out, None

    def xa_state(self, key):
        if key is None:
            return XAER_INVAL, [], None
        with self.table.lock:
            b = self.table.branches.get(key)
            return (STATE_CODES[b.state] if b is not None else 0), [], None

    # --------------------------------------------------------- session end

    def end(self):
        """The session ends: its branches that are not prepared are rolled back."""
        with self.table.lock:
            if self.active is not None:
                self._dissociate()
            mine = [k for k, b in self.table.branches.items()
                    if b.owner is self and b.state != PREPARED]
            gone = [self.table.branches.pop(k) for k in mine]
        for b in gone:
            try:
                b.finish(commit=False)
            except sqlite3.Error:
                pass
        self.open = False

