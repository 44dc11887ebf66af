"""The XA requests against a running server: the reply bytes worked out by
hand, every request in every branch state, two-phase and one-phase
completion seen in the database files (read with Python's sqlite3),
prepared branches outliving their session and found again by recover,
bad XIDs, counts and flags, and mutated XA sessions."""

import io
import itertools
import json
import os
import random
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

from tests import wirekit as W
from tests.wirekit import be16, be32, command, msg, mutate, run

# flag and result values of the X/Open XA standard, written out here on their own
TMNOFLAGS, TMMIGRATE, TMJOIN, TMENDRSCAN = 0, 0x00100000, 0x00200000, 0x00800000
TMSTARTRSCAN, TMSUSPEND, TMSUCCESS, TMRESUME = 0x01000000, 0x02000000, 0x04000000, 0x08000000
TMNOWAIT, TMFAIL, TMONEPHASE, TMASYNC = 0x10000000, 0x20000000, 0x40000000, 0x80000000
XA_OK, XA_RDONLY, XA_RETRY, XA_RBROLLBACK = 0, 3, 4, 100
XAER_ASYNC, XAER_RMERR, XAER_NOTA, XAER_INVAL = -2, -3, -4, -5
XAER_PROTO, XAER_DUPID, XAER_OUTSIDE = -6, -8, -9

_ids = itertools.count(1)


def flags32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def xid(gtrid, bqual=b"", fmt=0x51, glen=None, blen=None):
    data = gtrid + bqual
    return be32(fmt) + be32(len(gtrid) if glen is None else glen) + \
        be32(len(bqual) if blen is None else blen) + data + b"\0" * (128 - len(data))


def xa_msg(code, x, flags=0, rmid=1):
    return msg(code, x, be32(rmid), flags32(flags))


def info_msg(code, info, flags=0, rmid=1):
    data = info.encode("latin-1")
    return msg(code, be16(len(data)), data + (b"\0" if len(data) % 2 else b""), be32(rmid),
               flags32(flags))


def recover_msg(count, flags):
    return msg(71, be32(count), be32(1), flags32(flags))


class XaReply:
    def __init__(self, result, xids, errors):
        self.result, self.xids, self.errors = result, xids, errors

    def __repr__(self):
        return "XaReply(%r, %r, %r)" % (self.result, self.xids, self.errors)


def read_xa(peer, recover=False):
    """Reads 73, result, [XIDs], then 12 or 13 ... 12."""
    code = peer.s16()
    if code != 73:
        rest = peer.replies() if code != 12 else []
        raise AssertionError("reply %d instead of 73: %r" % (code, rest))
    result = peer.s16()
    xids = []
    if recover:
        for _ in range(max(result, 0)):
            fmt, gl, bl = peer.s32(), peer.s32(), peer.s32()
            data = peer.take(128)
            xids.append((fmt, data[:gl], data[gl:gl + bl]))
    errors = []
    code = peer.s16()
    if code == 13:
        sqlcode, isam, offset = peer.s16(), peer.s16(), peer.s16()
        errors.append((sqlcode, peer.padded(peer.u16()).decode("latin-1")))
        code = peer.s16()
    if code != 12:
        raise AssertionError("reply not ended by 12 but %d" % code)
    return XaReply(result, xids, errors)


def xa(peer, message, recover=False):
    peer.send(message + W.END)
    return read_xa(peer, recover)


class XaCase(unittest.TestCase):
    extra = ()

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.data = os.path.join(cls.tmp, "data")
        cls.server = W.ServerProcess(cls.data, *cls.extra)
        peer = W.login(cls.server)
        for name in ("xa1", "xa2", "xa3"):
            errs = [r for r in run(peer, command("create database %s" % name), msg(22), msg(7),
                                   msg(11)) if r.code == 13]
            assert not errs, errs
            for r in run(peer, command("create table t (k integer, v varchar(20))"), msg(22),
                         msg(7), msg(11)):
                assert r.code != 13, r
        peer.sock.close()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.sock.close()

    def session(self, db="xa1", open_xa=True):
        p = W.login(self.server)
        self.peers.append(p)
        if open_xa:
            r = xa(p, info_msg(82, db))
            self.assertEqual((r.result, r.errors), (XA_OK, []))
        return p

    def sql(self, peer, text):
        replies = run(peer, command(text), msg(22), msg(7), msg(11))
        return [(r.sqlcode, r.text) for r in replies if r.code == 13]

    def rows(self, db, query="select k, v from t order by k"):
        """The committed rows, read from the database file with Python's sqlite3."""
        c = sqlite3.connect(os.path.join(self.data, db + ".db"), timeout=30)
        try:
            return c.execute(query).fetchall()
        finally:
            c.close()

    def new_gtrid(self):
        return b"gt-%d" % next(_ids)


class ReplyBytesTest(XaCase):
    def test_open_reply_bytes(self):
        p = self.session(open_xa=False)
        p.send(info_msg(82, "xa1") + W.END)
        self.assertEqual(p.take(6), bytes.fromhex("0049 0000 000c"))

    def test_open_request_with_odd_and_empty_info(self):
        # 82, length 3, "xa1", pad, rmid, flags: the pad keeps rmid in place
        raw = bytes.fromhex("0052 0003") + b"xa1\0" + bytes.fromhex("00000007 00000000")
        p = self.session(open_xa=False)
        self.assertEqual(xa(p, raw).result, XA_OK)
        # empty info: the length is followed directly by rmid and flags (keeps the database)
        self.assertEqual(xa(p, bytes.fromhex("0052 0000 00000007 00000000")).result, XA_OK)

    def test_recover_reply_bytes(self):
        p = self.session("xa3")
        g = self.new_gtrid()
        x = xid(g, b"bq")
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        self.assertEqual(self.sql(p, "insert into t values (1, 'r')"), [])
        for m in (xa_msg(68, x, TMSUCCESS), xa_msg(70, x)):
            self.assertEqual(xa(p, m).result, XA_OK)
        p.send(recover_msg(5, TMSTARTRSCAN | TMENDRSCAN) + W.END)
        want = bytes.fromhex("0049 0001") + bytes.fromhex("00000051") + be32(len(g)) + \
            bytes.fromhex("00000002") + g + b"bq" + bytes(128 - len(g) - 2) + \
            bytes.fromhex("000c")
        self.assertEqual(p.take(len(want)), want)
        self.assertEqual(xa(p, xa_msg(65, x)).result, XA_OK)

    def test_refused_open_reports_the_error_after_the_result(self):
        p = self.session(open_xa=False)
        for info, sqlcode in (("../xa1", -354), ("a/b", -354), ("nosuchdb", -329)):
            with self.subTest(info=info):
                r = xa(p, info_msg(82, info))
                self.assertEqual(r.result, XAER_RMERR)
                self.assertEqual([e[0] for e in r.errors], [sqlcode])
        # empty info and no database open
        r = xa(p, info_msg(82, ""))
        self.assertEqual((r.result, [e[0] for e in r.errors]), (XAER_RMERR, [-349]))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "xa1.db")))


class BranchStateTest(XaCase):
    """Each request in each state of a branch (own session unless noted)."""

    def make(self, state):
        """A session holding a branch in `state` (after one row was written),
        and the branch's XID."""
        p = self.session()
        x = xid(self.new_gtrid(), b"b1")
        if state == "none":
            return p, x
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        self.assertEqual(self.sql(p, "insert into t values (100, 'state')"), [])
        steps = {"active": [], "suspended": [(68, TMSUSPEND)], "idle": [(68, TMSUCCESS)],
                 "rollback-only": [(68, TMFAIL)],
                 "prepared": [(68, TMSUCCESS), (70, 0)]}
        if state == "active-elsewhere":
            q = self.session()
            return q, x
        if state == "suspended-elsewhere":
            self.assertEqual(xa(p, xa_msg(68, x, TMSUSPEND)).result, XA_OK)
            return self.session(), x
        for code, fl in steps[state]:
            self.assertEqual(xa(p, xa_msg(code, x, fl)).result, XA_OK)
        return p, x

    # request, flags, then the result in each state
    STATES = ("none", "active", "suspended", "idle", "rollback-only", "prepared",
              "active-elsewhere", "suspended-elsewhere")
    TABLE = [
        ("start", 72, TMNOFLAGS, (XA_OK, XAER_PROTO, XAER_DUPID, XAER_DUPID, XAER_DUPID,
                                  XAER_DUPID, XAER_DUPID, XAER_DUPID)),
        ("join", 72, TMJOIN, (XAER_NOTA, XAER_PROTO, XAER_PROTO, XA_OK, XA_RBROLLBACK,
                              XAER_PROTO, XA_RETRY, XA_RETRY)),
        ("resume", 72, TMRESUME, (XAER_NOTA, XAER_PROTO, XA_OK, XAER_PROTO, XAER_PROTO,
                                  XAER_PROTO, XAER_PROTO, XAER_PROTO)),
        ("end success", 68, TMSUCCESS, (XAER_NOTA, XA_OK, XA_OK, XAER_PROTO, XAER_PROTO,
                                        XAER_PROTO, XAER_PROTO, XAER_PROTO)),
        ("end fail", 68, TMFAIL, (XAER_NOTA, XA_OK, XA_OK, XAER_PROTO, XAER_PROTO,
                                  XAER_PROTO, XAER_PROTO, XAER_PROTO)),
        ("suspend", 68, TMSUSPEND, (XAER_NOTA, XA_OK, XAER_PROTO, XAER_PROTO, XAER_PROTO,
                                    XAER_PROTO, XAER_PROTO, XAER_PROTO)),
        ("suspend migrate", 68, TMSUSPEND | TMMIGRATE, (XAER_PROTO,) * 8),
        ("prepare", 70, 0, (XAER_NOTA, XAER_PROTO, XAER_PROTO, XA_OK, XA_RBROLLBACK,
                            XAER_PROTO, XAER_PROTO, XAER_PROTO)),
        ("commit", 67, 0, (XAER_NOTA, XAER_PROTO, XAER_PROTO, XAER_PROTO, XAER_PROTO, XA_OK,
                           XAER_PROTO, XAER_PROTO)),
        ("commit one-phase", 67, TMONEPHASE, (XAER_NOTA, XAER_PROTO, XAER_PROTO, XA_OK,
                                              XA_RBROLLBACK, XAER_PROTO, XAER_PROTO,
                                              XAER_PROTO)),
        ("rollback", 65, 0, (XAER_NOTA, XAER_PROTO, XA_OK, XA_OK, XA_OK, XA_OK, XAER_PROTO,
                             XA_OK)),
        ("forget", 69, 0, (XAER_NOTA,) * 8),
    ]
    # what request 74 answers: 0 none, 1 active, 2 suspended, 3 idle, 4 rollback-only,
    # 5 prepared
    STATE_CODES = (0, 1, 2, 3, 4, 5, 1, 2)

    def test_every_request_in_every_state(self):
        for name, code, fl, results in self.TABLE:
            for state, want in zip(self.STATES, results):
                with self.subTest(request=name, state=state):
                    p, x = self.make(state)
                    self.assertEqual(xa(p, xa_msg(code, x, fl)).result, want)
                    self.cleanup(x)

    def test_state_request(self):
        for state, want in zip(self.STATES, self.STATE_CODES):
            with self.subTest(state=state):
                p, x = self.make(state)
                self.assertEqual(xa(p, msg(74, x)).result, want)
                self.cleanup(x)

    def test_resulting_state_and_data(self):
        """(state, request, flags, result, state after, row committed)"""
        cases = [
            ("active", 68, TMSUCCESS, XA_OK, 3, False), ("active", 68, TMFAIL, XA_OK, 4, False),
            ("active", 68, TMSUSPEND, XA_OK, 2, False),
            ("suspended", 72, TMRESUME, XA_OK, 1, False),
            ("suspended", 65, 0, XA_OK, 0, False),
            ("idle", 70, 0, XA_OK, 5, False), ("idle", 67, TMONEPHASE, XA_OK, 0, True),
            ("idle", 72, TMJOIN, XA_OK, 1, False),
            ("prepared", 67, 0, XA_OK, 0, True), ("prepared", 65, 0, XA_OK, 0, False),
            ("rollback-only", 70, 0, XA_RBROLLBACK, 0, False),
            ("rollback-only", 67, TMONEPHASE, XA_RBROLLBACK, 0, False),
            ("rollback-only", 65, 0, XA_OK, 0, False),
        ]
        for state, code, fl, result, after, committed in cases:
            with self.subTest(state=state, request=code, flags=hex(fl)):
                p, x = self.make(state)
                before = len(self.rows("xa1"))
                self.assertEqual(xa(p, xa_msg(code, x, fl)).result, result)
                self.assertEqual(xa(p, msg(74, x)).result, after)
                self.assertEqual(len(self.rows("xa1")) - before, 1 if committed else 0)
                self.cleanup(x)

    def cleanup(self, x):
        """Ends the cell's sessions and rolls back what is left of its branch
        (a prepared branch would keep the database's write lock)."""
        q = self.session()
        xa(q, xa_msg(65, x))
        for p in self.peers:
            p.sock.shutdown(socket.SHUT_WR)
            p.closed()  # the server has ended the session when it closes its side
            p.sock.close()
        self.peers = []

    def test_start_without_a_database_reports_why(self):
        p = self.session()
        self.assertEqual(self.sql(p, "close database"), [])
        r = xa(p, xa_msg(72, xid(self.new_gtrid())))
        self.assertEqual((r.result, [e[0] for e in r.errors]), (XAER_RMERR, [-349]))
        # a later open with a name makes the session usable again
        self.assertEqual(xa(p, info_msg(82, "xa1")).result, XA_OK)
        x = xid(self.new_gtrid())
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(65, x)).result, XA_OK)

    def test_read_only_branch_prepares_read_only_and_ends(self):
        p = self.session()
        x = xid(self.new_gtrid())
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        replies = run(p, W.prepare("select k from t"), msg(22), msg(49))
        self.assertEqual([r.code for r in replies], [8, 12])
        self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(70, x)).result, XA_RDONLY)
        self.assertEqual(xa(p, msg(74, x)).result, 0)
        self.assertEqual(xa(p, xa_msg(67, x)).result, XAER_NOTA)

    def test_session_already_in_a_branch_or_a_local_transaction(self):
        p = self.session()
        x, y = xid(self.new_gtrid()), xid(self.new_gtrid())
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(72, y)).result, XAER_PROTO)
        self.assertEqual(xa(p, info_msg(66, "")).result, XAER_PROTO)
        self.assertEqual(xa(p, xa_msg(68, x, TMSUSPEND)).result, XA_OK)
        self.assertEqual(xa(p, info_msg(66, "")).result, XAER_PROTO)  # one is suspended
        self.assertEqual(xa(p, xa_msg(65, x)).result, XA_OK)
        self.assertEqual(self.sql(p, "begin work"), [])
        self.assertEqual(xa(p, xa_msg(72, y)).result, XAER_OUTSIDE)
        self.assertEqual(self.sql(p, "rollback work"), [])
        self.assertEqual(xa(p, info_msg(66, "")).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(72, y)).result, XAER_PROTO)  # closed again


class CompletionTest(XaCase):
    def test_two_branches_committed_two_phase_and_two_rolled_back(self):
        a, b = self.session("xa1"), self.session("xa2")
        g = self.new_gtrid()
        xa1, xa2 = xid(g, b"1"), xid(g, b"2")
        for p, x, k in ((a, xa1, 11), (b, xa2, 12)):
            self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
            self.assertEqual(self.sql(p, "insert into t values (%d, 'two-phase')" % k), [])
        # another session sees nothing yet
        self.assertNotIn((11, "two-phase"), self.rows("xa1"))
        for p, x in ((a, xa1), (b, xa2)):
            self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        for p, x in ((a, xa1), (b, xa2)):
            self.assertEqual(xa(p, xa_msg(70, x)).result, XA_OK)
        self.assertNotIn((12, "two-phase"), self.rows("xa2"))
        for p, x in ((a, xa1), (b, xa2)):
            self.assertEqual(xa(p, xa_msg(67, x)).result, XA_OK)
        self.assertIn((11, "two-phase"), self.rows("xa1"))
        self.assertIn((12, "two-phase"), self.rows("xa2"))

        g = self.new_gtrid()
        xb1, xb2 = xid(g, b"1"), xid(g, b"2")
        for p, x, k in ((a, xb1, 21), (b, xb2, 22)):
            self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
            self.assertEqual(self.sql(p, "insert into t values (%d, 'undone')" % k), [])
            self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(a, xa_msg(70, xb1)).result, XA_OK)
        self.assertEqual(xa(a, xa_msg(65, xb1)).result, XA_OK)  # prepared, rolled back
        self.assertEqual(xa(b, xa_msg(65, xb2)).result, XA_OK)  # idle, rolled back
        self.assertEqual(self.rows("xa1", "select count(*) from t where k = 21"), [(0,)])
        self.assertEqual(self.rows("xa2", "select count(*) from t where k = 22"), [(0,)])

    def test_prepared_branch_outlives_its_session_and_is_recovered(self):
        p = self.session("xa2")
        g = self.new_gtrid()
        x = xid(g, b"p")
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        self.assertEqual(self.sql(p, "insert into t values (31, 'recovered')"), [])
        self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(70, x)).result, XA_OK)
        # an unprepared branch of the same session, on another database (the
        # prepared one holds xa2's write lock), is rolled back when the session ends
        self.assertEqual(xa(p, info_msg(82, "xa3")).result, XA_OK)
        y = xid(self.new_gtrid(), b"u")
        self.assertEqual(xa(p, xa_msg(72, y)).result, XA_OK)
        self.assertEqual(self.sql(p, "insert into t values (32, 'lost')"), [])
        p.send(msg(56))
        self.assertEqual(W.codes(p.replies()), [56])
        self.assertTrue(p.closed())  # the server closes the socket once the session has ended
        p.sock.close()
        self.peers.remove(p)

        q = self.session("xa2")
        self.assertEqual(xa(q, msg(74, y)).result, 0)
        r = xa(q, recover_msg(10, TMSTARTRSCAN | TMENDRSCAN), recover=True)
        self.assertIn((0x51, g, b"p"), r.xids)
        self.assertEqual(r.result, len(r.xids))
        self.assertEqual(self.rows("xa2", "select count(*) from t where k = 31"), [(0,)])
        self.assertEqual(self.rows("xa3", "select count(*) from t where k = 32"), [(0,)])
        self.assertEqual(xa(q, xa_msg(67, x)).result, XA_OK)
        self.assertEqual(self.rows("xa2", "select v from t where k = 31"), [("recovered",)])
        self.assertEqual(xa(q, xa_msg(67, x)).result, XAER_NOTA)

    def test_recover_scan_honours_count_and_scan_flags(self):
        # one database per branch: a prepared branch keeps its database's write lock
        plain = self.session(open_xa=False)
        made = []
        for i in range(5):
            db = "scan%d" % i
            self.assertEqual(self.sql(plain, "create database %s" % db), [])
            self.assertEqual(self.sql(plain, "create table t (k integer, v varchar(20))"), [])
            writer = self.session(db)
            x = xid(b"scan-%d" % i, b"s")
            made.append((0x51, b"scan-%d" % i, b"s"))
            self.assertEqual(xa(writer, xa_msg(72, x)).result, XA_OK)
            self.assertEqual(self.sql(writer, "insert into t values (%d, 'scan')" % i), [])
            for m in (xa_msg(68, x, TMSUCCESS), xa_msg(70, x)):
                self.assertEqual(xa(writer, m).result, XA_OK)
        p = self.session("xa3")
        self.assertEqual(xa(p, recover_msg(2, TMNOFLAGS)).result, XAER_PROTO)  # no scan
        first = xa(p, recover_msg(2, TMSTARTRSCAN), recover=True)
        self.assertEqual((first.result, first.xids), (2, made[:2]))
        second = xa(p, recover_msg(2, TMNOFLAGS), recover=True)
        self.assertEqual(second.xids, made[2:4])
        last = xa(p, recover_msg(100, TMENDRSCAN), recover=True)
        self.assertEqual((last.result, last.xids), (1, made[4:]))
        self.assertEqual(xa(p, recover_msg(1, TMNOFLAGS)).result, XAER_PROTO)  # scan ended
        self.assertEqual(xa(p, recover_msg(0, TMSTARTRSCAN | TMENDRSCAN)).result, 0)
        # a new scan starts again at the first; completed branches drop out of it
        self.assertEqual(xa(p, recover_msg(1, TMSTARTRSCAN), recover=True).xids, made[:1])
        self.assertEqual(xa(p, xa_msg(65, xid(b"scan-1", b"s"))).result, XA_OK)
        rest = xa(p, recover_msg(10, TMENDRSCAN), recover=True)
        self.assertEqual(rest.xids, [made[2], made[3], made[4]])
        for _, g, bq in made[2:] + made[:1]:
            self.assertEqual(xa(p, xa_msg(67, xid(g, bq))).result, XA_OK)
        self.assertEqual(xa(p, recover_msg(10, TMSTARTRSCAN | TMENDRSCAN)).result, 0)
        for i in range(5):
            self.assertEqual(self.rows("scan%d" % i, "select count(*) from t"),
                             [(0 if i == 1 else 1,)])

    def test_statements_inside_a_branch(self):
        p = self.session("xa1")
        x = xid(self.new_gtrid())
        self.assertEqual(xa(p, xa_msg(72, x)).result, XA_OK)
        for text in ("begin work", "commit work", "rollback work", "database xa2",
                     "close database", "create database xa9"):
            with self.subTest(text=text):
                self.assertEqual([e[0] for e in self.sql(p, text)], [-701])
        for code in (19, 35, 37):
            with self.subTest(message=code):
                self.assertEqual([r.sqlcode for r in run(p, msg(code)) if r.code == 13], [-701])
        self.assertEqual(self.sql(p, "create table inbranch (a integer)"), [])
        self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(65, x)).result, XA_OK)
        self.assertEqual(self.rows("xa1", "select count(*) from sqlite_master "
                                          "where name = 'inbranch'"), [(0,)])
        # outside the branch the session's own database and statements work again
        self.assertEqual(self.sql(p, "insert into t values (50, 'own')"), [])
        self.assertIn((50, "own"), self.rows("xa1"))


class BadInputTest(XaCase):
    def test_requests_before_open(self):
        p = self.session(open_xa=False)
        x = xid(b"early")
        for m in (xa_msg(72, x), xa_msg(68, x, TMSUCCESS), xa_msg(70, x), xa_msg(67, x),
                  xa_msg(65, x), xa_msg(69, x), recover_msg(1, TMSTARTRSCAN), msg(74, x)):
            with self.subTest(code=struct.unpack(">h", m[:2])[0]):
                self.assertEqual(xa(p, m).result, XAER_PROTO)
        self.assertEqual(xa(p, info_msg(66, "")).result, XA_OK)

    def test_bad_xid_lengths(self):
        p = self.session()
        for gl, bl in ((-1, 0), (65, 0), (0, 65), (64, -1), (0x7FFFFFFF, 1), (-0x80000000, 0)):
            for code, fl in ((72, 0), (68, TMSUCCESS), (70, 0), (67, 0), (65, 0), (69, 0)):
                with self.subTest(gl=gl, bl=bl, code=code):
                    x = xid(b"bad", fmt=1, glen=gl, blen=bl)
                    self.assertEqual(xa(p, xa_msg(code, x, fl)).result, XAER_INVAL)
            with self.subTest(gl=gl, bl=bl, code=74):
                self.assertEqual(xa(p, msg(74, xid(b"", glen=gl, blen=bl))).result, XAER_INVAL)
        # the null XID never names a branch; 64 + 64 bytes is the largest XID
        self.assertEqual(xa(p, xa_msg(72, xid(b"n", fmt=-1))).result, XAER_INVAL)
        big = xid(b"g" * 64, b"b" * 64)
        self.assertEqual(xa(p, xa_msg(72, big)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(68, big, TMSUCCESS)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(65, big)).result, XA_OK)
        self.assertTrue(self.server.alive())

    def test_flags(self):
        p = self.session()
        x = xid(self.new_gtrid())
        cases = [
            (72, TMJOIN | TMRESUME, XAER_INVAL), (72, TMNOWAIT | TMASYNC, XAER_INVAL),
            (72, TMSUCCESS, XAER_INVAL), (72, 0x1, XAER_INVAL), (72, TMASYNC, XAER_ASYNC),
            (68, 0, XAER_INVAL), (68, TMSUCCESS | TMFAIL, XAER_INVAL),
            (68, TMSUSPEND | TMSUCCESS, XAER_INVAL), (68, TMSUCCESS | TMMIGRATE, XAER_INVAL),
            (68, TMFAIL | TMASYNC, XAER_ASYNC), (68, 0x40, XAER_INVAL),
            (70, TMONEPHASE, XAER_INVAL), (70, TMASYNC, XAER_ASYNC),
            (67, TMJOIN, XAER_INVAL), (67, TMONEPHASE | TMASYNC, XAER_ASYNC),
            (65, TMFAIL, XAER_INVAL), (65, TMASYNC, XAER_ASYNC),
            (69, TMSUCCESS, XAER_INVAL), (69, TMASYNC, XAER_ASYNC),
        ]
        for code, fl, want in cases:
            with self.subTest(code=code, flags=hex(fl)):
                self.assertEqual(xa(p, xa_msg(code, x, fl)).result, want)
        for fl, want in ((TMASYNC, XAER_INVAL), (TMSUSPEND, XAER_INVAL), (0x2, XAER_INVAL)):
            with self.subTest(code=71, flags=hex(fl)):
                self.assertEqual(xa(p, recover_msg(1, fl)).result, want)
        for count in (-1, -0x80000000):
            with self.subTest(count=count):
                self.assertEqual(xa(p, recover_msg(count, TMSTARTRSCAN)).result, XAER_INVAL)
        for code in (82, 66):
            with self.subTest(code=code):
                self.assertEqual(xa(p, info_msg(code, "", 0x4)).result, XAER_INVAL)
                self.assertEqual(xa(p, info_msg(code, "", TMASYNC)).result, XAER_ASYNC)
        # nothing of it started a branch
        self.assertEqual(xa(p, msg(74, x)).result, 0)

    def test_cut_messages_end_the_session_and_the_server_goes_on(self):
        whole = [xa_msg(72, xid(b"cut")), info_msg(82, "xa1"), recover_msg(1, 0),
                 msg(74, xid(b"c"))]
        for m in whole:
            for cut in (2, 6, len(m) - 1):
                with self.subTest(code=m[:2].hex(), cut=cut):
                    p = self.session(open_xa=False)
                    p.send(m[:cut])
                    p.sock.shutdown(1)
                    self.assertTrue(p.closed())
        self.assertTrue(self.server.alive())
        p = self.session()
        self.assertEqual(xa(p, msg(74, xid(b"cut"))).result, 0)

    def test_mutated_xa_sessions_never_cause_an_internal_error(self):
        from qvrserv.protocol import Connection
        from qvrserv.xa import BranchTable
        x, y = xid(b"m1", b"a"), xid(b"m2", b"b")
        groups = [
            command("create database mz") + msg(22) + msg(7) + msg(11) + W.END,
            command("create table t (a integer)") + msg(22) + msg(7) + msg(11) + W.END,
            info_msg(82, "mz") + W.END,
            xa_msg(72, x) + W.END,
            command("insert into t values (1)") + msg(22) + msg(7) + msg(11) + W.END,
            xa_msg(68, x, TMSUSPEND) + W.END, xa_msg(72, y) + W.END,
            xa_msg(68, y, TMSUCCESS) + W.END, xa_msg(72, x, TMRESUME) + W.END,
            xa_msg(68, x, TMSUCCESS) + W.END, xa_msg(70, x) + W.END,
            recover_msg(3, TMSTARTRSCAN | TMENDRSCAN) + W.END, msg(74, x) + W.END,
            xa_msg(67, y, TMONEPHASE) + W.END, xa_msg(69, x) + W.END, xa_msg(67, x) + W.END,
            info_msg(66, "") + W.END, msg(56),
        ]
        seed = W.binary_request(db=(11, 3, "s", None)) + b"".join(groups)
        tmp = tempfile.mkdtemp()
        try:
            rnd = random.Random(2207)
            for i in range(400):
                data = mutate(rnd, bytearray(seed), rnd.randrange(1, 4), 200)
                logs, table = [], BranchTable()
                d = os.path.join(tmp, "d%d" % (i % 3))
                os.makedirs(d, exist_ok=True)
                Connection(io.BytesIO(bytes(data)).read, lambda b: None, d, log=logs.append,
                           branches=table).run()
                for b in list(table.branches.values()):  # prepared ones stay: undo them
                    b.finish(commit=False)
                internal = [line for line in logs if "internal error" in line]
                self.assertEqual(internal, [], "mutation %d: %r" % (i, bytes(data)[:120]))
        finally:
            shutil.rmtree(tmp)


class PipeFormTest(unittest.TestCase):
    """The local server program serves one session: its branches, prepared
    or not, end with it and the next process knows none of them."""

    def session(self, tmp):
        env = dict(os.environ, PYTHONPATH=W.SERVER_DIR, QVRSERV_DATA=tmp)
        proc = subprocess.Popen([sys.executable, "-m", "qvrserv", "srv1", "myhost"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)

        def send(data):
            proc.stdin.write(data)
            proc.stdin.flush()

        peer = W.Peer(recv=lambda n: os.read(proc.stdout.fileno(), n), send=send)
        peer.send(W.text_request(args="-p", env=()))
        self.assertEqual(peer.reply_packet()[0], 2)
        return proc, peer

    def finish(self, proc, peer):
        peer.send(msg(56))
        self.assertEqual(peer.s16(), 56)
        self.assertEqual(proc.wait(30), 0)
        proc.stdin.close()
        proc.stdout.close()

    def test_prepared_branch_ends_with_the_process(self):
        tmp = tempfile.mkdtemp()
        try:
            proc, peer = self.session(tmp)
            for text in ("create database piped", "create table t (k integer)"):
                self.assertEqual([r.code for r in run(peer, command(text), msg(22), msg(7),
                                                      msg(11)) if r.code == 13], [])
            x = xid(b"piped")
            for m in (info_msg(82, "piped"), xa_msg(72, x)):
                self.assertEqual(xa(peer, m).result, XA_OK)
            self.assertEqual([r.code for r in run(peer, command("insert into t values (1)"),
                                                  msg(22), msg(7), msg(11))], [8, 15, 12])
            for m in (xa_msg(68, x, TMSUCCESS), xa_msg(70, x)):
                self.assertEqual(xa(peer, m).result, XA_OK)
            self.finish(proc, peer)
            proc, peer = self.session(tmp)
            self.assertEqual(xa(peer, info_msg(82, "piped")).result, XA_OK)
            self.assertEqual(xa(peer, recover_msg(5, TMSTARTRSCAN | TMENDRSCAN)).result, 0)
            self.assertEqual(xa(peer, xa_msg(67, x)).result, XAER_NOTA)
            self.finish(proc, peer)
            c = sqlite3.connect(os.path.join(tmp, "piped.db"))
            self.assertEqual(c.execute("select count(*) from t").fetchall(), [(0,)])
            c.close()
        finally:
            shutil.rmtree(tmp)


class RecordTest(XaCase):
    @classmethod
    def setUpClass(cls):
        cls.record_dir = tempfile.mkdtemp()
        cls.record = os.path.join(cls.record_dir, "rec.jsonl")
        cls.extra = ("--record", cls.record)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.record_dir)

    def test_xa_messages_are_recorded_decoded(self):
        p = self.session("xa1")
        x = xid(b"rec-gtrid", b"rq", fmt=77)
        self.assertEqual(xa(p, xa_msg(72, x, TMNOFLAGS, rmid=9)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(68, x, TMSUCCESS | TMASYNC)).result, XAER_ASYNC)
        self.assertEqual(xa(p, xa_msg(68, x, TMFAIL)).result, XA_OK)
        self.assertEqual(xa(p, xa_msg(65, x)).result, XA_OK)
        with open(self.record, encoding="utf-8") as f:
            groups = [json.loads(line) for line in f]
        ins = [m for g in groups if g["dir"] == "in" for m in g["messages"]]
        outs = [m for g in groups if g["dir"] == "out" for m in g["messages"]]
        start = [m for m in ins if m.get("name") == "xa-start"]
        self.assertEqual(len(start), 1)
        self.assertEqual(start[0]["xid"]["formatID"], 77)
        self.assertEqual(start[0]["xid"]["gtrid"], {"hex": b"rec-gtrid".hex()})
        self.assertEqual(start[0]["xid"]["bqual"], {"hex": b"rq".hex()})
        self.assertEqual(start[0]["rmid"], 9)
        ends = [m for m in ins if m.get("name") == "xa-end"]
        self.assertEqual([e["flag_names"] for e in ends],
                         [["TMSUCCESS", "TMASYNC"], ["TMFAIL"]])
        self.assertEqual([m["result"] for m in outs if m.get("code") == 73],
                         [XA_OK, XA_OK, XAER_ASYNC, XA_OK, XA_OK])
        self.assertEqual([m["info"] for m in ins if m.get("name") == "xa-open"], ["xa1"])


if __name__ == "__main__":
    unittest.main()
