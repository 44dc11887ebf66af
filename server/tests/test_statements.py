"""The statement protocol against a running server: each request message
and reply, every column type's stored form in rows and bind values (bytes
worked out by hand), errors, transactions, cursors, PUT, BYTE/TEXT, and a
session that breaks or dies without hurting the data or other sessions."""

import itertools
import os
import shutil
import socket
import sqlite3
import struct
import tempfile
import threading
import unittest

from tests import wirekit as W
from tests.wirekit import be16, be32, bind, codes, command, counted, msg, prepare, run

_names = itertools.count(1)


class ServerCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.data = os.path.join(cls.tmp, "data")
        cls.server = W.ServerProcess(cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.peers = []
        self.db = "db%d" % next(_names)
        self.peer = self.connect()
        self.ok(self.immediate("create database %s" % self.db))

    def tearDown(self):
        for p in self.peers:
            p.sock.close()

    def connect(self, db=None):
        p = W.login(self.server, db=(11, 3, "srv1", db))
        self.peers.append(p)
        return p

    def immediate(self, text, peer=None, *values):
        """Runs a text once: command, describe, [bind], execute, release."""
        extra = (bind(*values),) if values else ()
        return run(peer or self.peer, command(text, len(values)), msg(22), *extra, msg(7),
                   msg(11))

    def ok(self, replies):
        errors = [r for r in replies if r.code == 13]
        self.assertEqual(errors, [], replies)
        return replies

    def error(self, replies):
        errs = [r for r in replies if r.code == 13]
        self.assertTrue(errs, replies)
        return errs[0]

    def prepare(self, text, peer=None):
        replies = self.ok(run(peer or self.peer, prepare(text), msg(22), msg(49)))
        self.assertEqual(replies[0].code, 8)
        return replies[0]

    def select_rows(self, text, size=4096, peer=None):
        peer = peer or self.peer
        d = self.prepare(text, peer)
        self.ok(run(peer, msg(4, be16(d.id)), msg(6)))
        rows = []
        while True:
            replies = self.ok(run(peer, msg(4, be16(d.id)), msg(9, be16(size))))
            rows += [r.data for r in replies if r.code == 14]
            if any(r.code == 15 for r in replies):
                break
        self.ok(run(peer, msg(4, be16(d.id)), msg(10), msg(11)))
        return d, rows


EVERY = ("create table every (id serial, c char(5), s smallint, i integer, f float, "
         "sf smallfloat, d decimal(5,2), dt date, m money(12,2), "
         "ts datetime year to fraction(3), v varchar(10), iv interval day(3) to second, "
         "nc nchar(4), nv nvarchar(6))")

# column, type code, length word, bind value (type, ind, prec, data), stored form in a row,
# stored null form
TYPES = [
    ("c", 0, 5, (0, 0, 0, counted("abc")), b"abc  ", b"\0    "),
    ("s", 1, 2, (1, 0, 0x500, be16(-7)), b"\xff\xf9", b"\x80\x00"),
    ("i", 2, 4, (2, 0, 0xA00, be32(123456)), b"\x00\x01\xe2\x40", b"\x80\0\0\0"),
    ("f", 3, 8, (3, 0, 0, struct.pack("<d", 1.5)), struct.pack("<d", 1.5), b"\xff" * 8),
    ("sf", 4, 4, (4, 0, 0, struct.pack("<f", 0.25)), struct.pack("<f", 0.25), b"\xff" * 4),
    # 12.345 rounds to the column's two places: exponent byte C1, digits 12 35
    ("d", 5, 0x0502, (5, 0, 0x0503, counted(bytes([0xC1, 12, 34, 50]))),
     bytes([0xC1, 12, 35, 0]), bytes(4)),
    ("dt", 7, 4, (7, 0, 0xA00, be32(36584)), be32(36584), b"\x80\0\0\0"),  # 2000-02-29
    ("m", 8, 0x0C02, (8, 0, 0x0201, counted(bytes([0xC1, 12, 50]))),
     bytes([0xC1, 12, 50, 0, 0, 0, 0]), bytes(7)),
    # 1999-12-31 10:11:12.123: base-100 digits 19 99 12 31 10 11 12 12 30, exponent 7
    ("ts", 10, 0x110D, (10, 0, 0x110D, counted(bytes([0xC7, 19, 99, 12, 31, 10, 11, 12, 12, 30]))),
     bytes([0xC7, 19, 99, 12, 31, 10, 11, 12, 12, 30]), bytes(10)),
    ("v", 13, 10, (13, 0, 0, counted("hello")), b"\x05hello" + bytes(5), b"\x01" + bytes(10)),
    # -123 04:05:06: digits 01 23 04 05 06, exponent 5 (0x45), negated: 0x45^0x7F and the
    # digit complement 98 76 95 94 94
    ("iv", 14, 0x094A, (14, 0, 0x094A, counted(bytes([0x3A, 98, 76, 95, 94, 94]))),
     bytes([0x3A, 98, 76, 95, 94, 94]), bytes(6)),
    ("nc", 15, 4, (15, 0, 0, counted("xy")), b"xy  ", b"\0   "),
    ("nv", 16, 6, (16, 0, 0, counted("nv")), b"\x02nv" + bytes(4), b"\x01" + bytes(6)),
]


class TypesTest(ServerCase):
    def test_every_type_round_trips_in_its_stored_form(self):
        self.ok(self.immediate(EVERY))
        marks = ", ".join("?" * len(TYPES))
        self.ok(self.immediate("insert into every values (0, %s)" % marks, None,
                               *[t[3] for t in TYPES]))
        nulls = [(t[3][0], -1, 0, b"") for t in TYPES]
        done = self.ok(self.immediate("insert into every values (0, %s)" % marks, None, *nulls))
        self.assertEqual([r.serial for r in done if r.code == 15], [2])
        d, rows = self.select_rows("select * from every order by id")
        self.assertEqual(d.stype, 2)
        self.assertEqual(d.cols[0][2:], (6, 4))
        offsets = {name: off for name, off, _, _ in d.cols}
        self.assertEqual(d.rowsize, 4 + sum(len(t[4]) for t in TYPES))
        self.assertEqual(len(rows), 2)
        self.assertEqual(rows[0][:4], be32(1))
        self.assertEqual(rows[1][:4], be32(2))
        for name, code, length, _, stored, null in TYPES:
            with self.subTest(column=name):
                col = [c for c in d.cols if c[0] == name][0]
                self.assertEqual(col[2:], (code, length))
                at = offsets[name]
                self.assertEqual(rows[0][at:at + len(stored)], stored)
                self.assertEqual(rows[1][at:at + len(null)], null)

    def test_describe_of_expressions_and_not_null(self):
        self.ok(self.immediate("create table t (a integer not null, b char(3))"))
        self.ok(self.immediate("insert into t values (1, 'x')"))
        d = self.prepare("select count(*), a, b || 'y' from t where a > ?")
        self.assertEqual([c[2] & 0xFF for c in d.cols], [2, 2, 13])
        self.assertEqual(d.cols[1][2] & 0x100, 0)

    def test_values_out_of_range_for_the_column(self):
        self.ok(self.immediate("create table t (s smallint, d decimal(3,1))"))
        self.ok(self.immediate("insert into t values (40000, 12345)"))
        d = self.prepare("select s from t")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        self.assertEqual(self.error(run(self.peer, msg(4, be16(d.id)), msg(9, be16(4096))))
                         .sqlcode, -1214)
        d = self.prepare("select d from t")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        self.assertEqual(self.error(run(self.peer, msg(4, be16(d.id)), msg(9, be16(4096))))
                         .sqlcode, -1226)


class StatementsTest(ServerCase):
    def test_version_info_environment_and_probe(self):
        self.assertEqual([(r.code, getattr(r, "text", None)) for r in run(self.peer, msg(53))],
                         [(53, "9.40"), (12, None)])
        env = counted("DBTIME") + counted("%H")
        total = 6 + (6 + 2 + 4)
        self.assertEqual(codes(run(self.peer, msg(81, be16(6), be16(total), be16(6), be16(2),
                                                  env, be16(0)), be16(0))), [12])
        self.peer.send(msg(81, be16(1), be16(0), be16(0)))
        info = self.peer.replies()
        self.assertEqual(info[0].code, 81)
        self.assertEqual(info[0].items[0][0], 2)
        self.assertEqual(struct.unpack(">i", info[0].items[0][1][:4])[0], 940)
        self.assertEqual([r.status for r in run(self.peer, msg(84)) if r.code == 84], [0])

    ERRORS = [
        ("select * from missing", -206, "42S02"),
        ("selec * from t", -201, "42000"),
        ("select nosuch from t", -217, "42S22"),
        ("create table t (a integer)", -310, "42S01"),
        ("insert into t values (1)", -239, "23000"),
        ("insert into n values (null)", -391, "23000"),
        ("execute procedure p()", -674, "42000"),
        ("database ../etc", -354, "42000"),
        ("database nosuchdb", -329, "08004"),
        ("commit work", -255, "25000"),
    ]

    def test_errors_carry_codes_and_sqlstate(self):
        self.ok(self.immediate("create table t (a integer primary key)"))
        self.ok(self.immediate("create table n (a integer not null)"))
        self.ok(self.immediate("insert into t values (1)"))
        for text, code, state in self.ERRORS:
            with self.subTest(text):
                err = self.error(self.immediate(text))
                self.assertEqual(err.sqlcode, code)
                self.assertTrue(err.text.startswith(state), err.text)
        self.assertEqual(codes(run(self.peer, msg(53))), [53, 12])

    def test_sql_stays_inside_the_database_file(self):
        outside = os.path.join(self.tmp, "outside.db")
        cases = ["attach database '%s' as x" % outside, "vacuum into '%s'" % outside,
                 "pragma writable_schema = 1", "select load_extension('/tmp/x.so')",
                 "detach database main", "select 1; select 2"]
        for text in cases:
            with self.subTest(text):
                err = self.error(self.immediate(text))
                self.assertIn(err.sqlcode, (-272, -201, -674))
        self.assertFalse(os.path.exists(outside))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["data"])

    def test_error_skips_the_rest_of_the_group(self):
        self.ok(self.immediate("create table t (a integer)"))
        replies = run(self.peer, command("insert into missing values (1)"), msg(22), msg(7),
                      command("insert into t values (2)"), msg(22), msg(7))
        self.assertEqual(codes(replies), [8, 13, 12])
        _, rows = self.select_rows("select * from t")
        self.assertEqual(rows, [])

    def test_transactions(self):
        self.ok(self.immediate("create table t (a integer)"))
        self.ok(run(self.peer, msg(35)))
        self.assertEqual(self.error(run(self.peer, msg(35))).sqlcode, -535)
        self.ok(self.immediate("insert into t values (1)"))
        self.assertEqual([r.status for r in run(self.peer, msg(84)) if r.code == 84], [1])
        self.ok(run(self.peer, msg(20, be16(0))))
        self.assertEqual(self.select_rows("select * from t")[1], [])
        self.ok(self.immediate("begin work"))
        self.ok(self.immediate("insert into t values (2)"))
        self.ok(run(self.peer, msg(19)))
        self.assertEqual(self.select_rows("select * from t")[1], [be32(2)])
        self.assertEqual(self.error(run(self.peer, msg(20, be16(0)))).sqlcode, -255)

    def test_database_messages(self):
        other = "other%d" % next(_names)
        self.ok(self.immediate("create database %s" % other))
        self.ok(self.immediate("create table t (a integer)"))
        done = self.ok(run(self.peer, msg(36, counted(self.db), be16(0))))
        self.assertEqual([(r.code, r.warn) for r in done if r.code == 15], [(15, 1)])
        self.assertEqual(self.error(self.immediate("select * from t")).sqlcode, -206)
        names = [r.names for r in run(self.peer, msg(26)) if r.code == 26][0]
        self.assertIn(self.db, names)
        self.assertIn(other, names)
        self.ok(run(self.peer, msg(37)))
        self.assertEqual(self.error(self.immediate("select 1")).sqlcode, -349)
        for bad in ("../x", "a/b", "..", "a/b@srv", ""):
            with self.subTest(bad):
                self.assertEqual(self.error(run(self.peer, msg(36, counted(bad), be16(0))))
                                 .sqlcode, -354)
        self.assertEqual(sorted(n for n in os.listdir(self.tmp)), ["data"])

    def test_create_database_twice(self):
        err = self.error(self.immediate("create database %s" % self.db))
        self.assertEqual(err.sqlcode, -330)
        self.assertEqual(os.stat(os.path.join(self.data, self.db + ".db")).st_mode & 0o777,
                         0o600)

    def test_singleton_select(self):
        self.ok(self.immediate("create table t (a integer)"))
        self.ok(self.immediate("insert into t values (5)"))
        one = run(self.peer, command("select a from t where a = ?", 1), msg(22),
                  bind((2, 0, 0xA00, be32(5))), msg(16), msg(11))
        self.assertEqual([(r.code, getattr(r, "data", None)) for r in one[1:]],
                         [(14, be32(5)), (15, None), (12, None)])
        none = run(self.peer, command("select a from t where a = 6"), msg(22), msg(16), msg(11))
        self.assertEqual(codes(none), [8, 15, 12])
        self.ok(self.immediate("insert into t values (6)"))
        two = run(self.peer, command("select a from t"), msg(22), msg(16), msg(11))
        self.assertEqual(self.error(two).sqlcode, -284)

    def test_fetch_blocks_follow_the_buffer_size(self):
        self.ok(self.immediate("create table t (a integer, b char(96))"))
        for i in range(25):
            self.ok(self.immediate("insert into t values (%d, 'r')" % i))
        d = self.prepare("select * from t order by a")
        self.assertEqual(d.rowsize, 100)
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        sizes = []
        for _ in range(3):
            replies = run(self.peer, msg(4, be16(d.id)), msg(9, be16(1024)))
            sizes.append(len([r for r in replies if r.code == 14]))
        self.assertEqual(sizes, [10, 10, 5])
        self.assertEqual(codes(run(self.peer, msg(4, be16(d.id)), msg(9, be16(1024)))), [15, 12])

    def test_scroll_cursor(self):
        self.ok(self.immediate("create table t (a integer)"))
        for i in range(1, 21):
            self.ok(self.immediate("insert into t values (%d)" % i))
        d = self.prepare("select a from t order by a")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(24), msg(6)))

        def fetch(ftype, pos=0, size=16):
            replies = self.ok(run(self.peer, msg(4, be16(d.id)), msg(23, be16(ftype), be32(pos),
                                                                   be16(size))))
            rows = [struct.unpack(">i", r.data)[0] for r in replies if r.code == 14]
            first = [r.first for r in replies if r.code == 25]
            return rows, first

        cases = [  # fetch type, position, rows, first row number
            (6, 11, [11, 12, 13, 14], [11]),   # ABSOLUTE 11, 4 rows of 4 bytes per 16
            (1, 0, [15, 16, 17, 18], [15]),    # NEXT after the block
            (2, 0, [11, 12, 13, 14], [11]),    # PRIOR: a block ending at the wanted row
            (4, 0, [20], [20]),                # LAST
            (3, 0, [1, 2, 3, 4], [1]),         # FIRST
            (2, 0, [], []),                    # PRIOR of row 1: no row
            (6, 25, [], []),                   # past the end
            (2, 0, [17, 18, 19, 20], [17]),    # PRIOR from past the end gives the last rows
        ]
        for ftype, pos, rows, first in cases:
            with self.subTest(ftype=ftype, pos=pos):
                self.assertEqual(fetch(ftype, pos), (rows, first))

    def test_deferred_prepare_open_and_fetch_in_one_group(self):
        self.ok(self.immediate("create table t (a integer)"))
        for i in range(3):
            self.ok(self.immediate("insert into t values (%d)" % i))
        env = counted("OPTOFC") + counted("1")
        self.ok(run(self.peer, msg(81, be16(6), be16(6 + 6 + 2 + 4), be16(6), be16(2), env,
                                   be16(0)), be16(0)))
        replies = run(self.peer, prepare("select a from t order by a"), msg(111), msg(49),
                      msg(3, counted("c1")), msg(108), msg(6), msg(9, be16(4096)))
        self.assertEqual(codes(replies), [8, 14, 14, 14, 15, 10, 12])
        sid = replies[0].id
        self.assertEqual(self.error(run(self.peer, msg(4, be16(sid)), msg(9, be16(4096))))
                         .sqlcode, -410)  # freed by the server with the cursor

    def test_serial_numbering(self):
        self.ok(self.immediate("create table t (id serial(100), a integer)"))
        serials = []
        for value in (0, 0, 500, 0):
            done = self.ok(self.immediate("insert into t values (%d, 1)" % value))
            serials += [r.serial for r in done if r.code == 15]
        self.assertEqual(serials, [100, 101, 500, 501])

    def test_put_rows(self):
        self.ok(self.immediate("create table t (id serial, a integer, b varchar(5))"))
        d = self.prepare("insert into t (a, b) values (?, ?)")
        self.assertEqual(d.stype, 6)
        self.assertEqual([(c[0], c[2], c[3]) for c in d.cols], [("a", 2, 4), ("b", 13, 5)])
        self.assertEqual(d.rowsize, 10)
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        rows = [be32(i) + bytes([2]) + b"r%d" % (i % 10) + bytes(3) for i in range(40)]
        rows.append(be32(-0x80000000) + b"\x01" + bytes(5))  # null, null
        done = self.ok(run(self.peer, msg(4, be16(d.id)), msg(17, be16(10), be16(len(rows)),
                                                            *rows)))
        self.assertEqual([(r.rows, r.serial) for r in done if r.code == 15], [(41, 41)])
        bad = run(self.peer, msg(4, be16(d.id)), msg(17, be16(7), be16(1), bytes(8)))  # 7, pad
        self.assertEqual(self.error(bad).sqlcode, -408)
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(10), msg(11)))
        _, got = self.select_rows("select a, b from t order by id")
        self.assertEqual(len(got), 41)
        self.assertEqual(got[3], be32(3) + b"\x02r3" + bytes(3))
        self.assertEqual(got[40], be32(-0x80000000) + b"\x01" + bytes(5))

    def test_put_failing_part_way_reports_the_rows_done(self):
        self.ok(self.immediate("create table t (a integer primary key)"))
        d = self.prepare("insert into t values (?)")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        rows = [be32(v) for v in (1, 2, 3, 2, 5)]
        replies = run(self.peer, msg(4, be16(d.id)), msg(17, be16(4), be16(5), *rows))
        self.assertEqual([(r.code, r.rows, r.sqlcode) for r in replies if r.code == 18],
                         [(18, 3, -239)])
        self.assertEqual(len(self.select_rows("select a from t")[1]), 3)

    def test_byte_and_text_values(self):
        self.ok(self.immediate("create table t (id integer, b byte, x text)"))
        data = (bytes(range(256)) * 10)[:2500]
        blob_in = bytes(56)  # all zero: not null, data follows
        chunks = b"".join(W.msg(39, be16(len(p)), p + (b"\0" if len(p) % 2 else b""))
                          for p in (data[:1024], data[1024:2048], data[2048:])) + msg(39, be16(0))
        text = b"odd!" * 100 + b"x"
        tchunks = msg(39, be16(len(text)), text + b"\0") + msg(39, be16(0))
        replies = run(self.peer, command("insert into t values (1, ?, ?)", 2), msg(22),
                      bind((11, 0, 0, blob_in), (12, 0, 0, blob_in)), msg(41, be16(2)),
                      chunks, tchunks, msg(7), msg(11))
        self.ok(replies)
        self.ok(run(self.peer, command("insert into t values (2, ?, ?)", 2), msg(22),
                    bind((11, -1, 0, b""), (12, -1, 0, b"")), msg(7), msg(11)))
        d = self.prepare("select b, x from t order by id")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        replies = self.ok(run(self.peer, msg(4, be16(d.id)), msg(9, be16(4096))))
        rows = [r.data for r in replies if r.code == 14]
        self.assertEqual([c[2:] for c in d.cols], [(11, 56), (12, 56)])
        desc_b, desc_x = rows[0][:56], rows[0][56:]
        self.assertEqual(struct.unpack(">i", desc_b[12:16])[0], 2500)
        self.assertEqual(struct.unpack(">h", rows[1][38:40])[0] & 1, 1)
        got = run(self.peer, msg(4, be16(d.id)), msg(38, desc_b))
        self.assertEqual(codes(got), [39, 12])
        self.assertEqual([len(c) for c in got[0].chunks], [1024, 1024, 452, 0])
        self.assertEqual(got[0].data, data)
        arr = run(self.peer, msg(92, be16(2)), msg(4, be16(d.id)), msg(38, desc_x),
                  msg(38, desc_b))
        self.assertEqual([r.data for r in arr if r.code == 39], [text, data])
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(10), msg(11)))

    def test_text_chunks_longer_than_1024_and_array_answers(self):
        # A client converting TEXT sends chunks as long as the conversion
        # made them (up to 4097 bytes); an array request for a value the
        # server no longer holds ends the answer with that error.
        self.ok(self.immediate("create table t (id integer, x text)"))
        long_piece = "\u20ac".encode() * 1000  # 3000 bytes in one chunk
        chunks = msg(39, be16(len(long_piece)), long_piece) + msg(39, be16(5), b"tail!\0") + msg(39, be16(0))
        self.ok(run(self.peer, command("insert into t values (1, ?)", 1), msg(22),
                    bind((12, 0, 0, bytes(56))), msg(41, be16(1)), chunks, msg(7), msg(11)))
        d = self.prepare("select x from t")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        rows = [r.data for r in self.ok(run(self.peer, msg(4, be16(d.id)), msg(9, be16(4096))))
                if r.code == 14]
        self.assertEqual(struct.unpack(">i", rows[0][12:16])[0], 3005)
        unknown = rows[0][:4] + be32(0x7FFFFFF0) + rows[0][8:]
        arr = run(self.peer, msg(92, be16(2)), msg(4, be16(d.id)), msg(38, rows[0]), msg(38, unknown))
        self.assertEqual(codes(arr), [39, 13, 12])
        self.assertEqual(arr[0].data, long_piece + b"tail!")
        self.assertEqual(arr[1].sqlcode, -608)
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(10), msg(11)))

    def test_missing_byte_data_runs_nothing(self):
        self.ok(self.immediate("create table t (id integer, b byte)"))
        replies = run(self.peer, command("insert into t values (1, ?)", 1), msg(22),
                      bind((11, 0, 0, bytes(56))), msg(7), msg(11))
        self.assertEqual(self.error(replies).sqlcode, -408)
        self.assertEqual(self.select_rows("select id from t")[1], [])
        d = self.prepare("insert into t values (?, ?)")
        self.ok(run(self.peer, msg(4, be16(d.id)), msg(6)))
        replies = run(self.peer, msg(4, be16(d.id)), msg(17, be16(60), be16(1), be32(7) + bytes(56)),
                      msg(40))
        self.assertEqual(codes(replies), [12])
        self.assertEqual(codes(run(self.peer, msg(53))), [53, 12])  # nothing left over
        self.assertEqual(self.select_rows("select id from t")[1], [])

    def test_aborted_group_runs_nothing(self):
        self.ok(self.immediate("create table t (id integer, b byte)"))
        replies = run(self.peer, command("insert into t values (1, ?)", 1), msg(22),
                      bind((11, 0, 0, bytes(56))), msg(41, be16(1)), msg(39, be16(2), b"ab"),
                      msg(40), msg(7), msg(11))
        self.assertEqual(codes(replies), [8, 12])
        self.assertEqual(self.select_rows("select id from t")[1], [])


class BrokenSessionsTest(ServerCase):
    def test_malformed_messages_end_only_that_session(self):
        self.ok(self.immediate("create table t (a integer)"))
        self.ok(self.immediate("insert into t values (1)"))
        cases = {
            "unknown code": be16(99),
            "unknown code mid-group": command("select 1") + be16(1234),
            "negative value count": msg(5, be16(-3)),
            "negative chunk": msg(39, be16(-2)),
            "oversized decimal": msg(2, be16(0), counted("select ?")) + msg(22) +
                                 bind((5, 0, 0x1010, counted(bytes(30)))),
            "chunk without a value": msg(39, be16(2), b"ab"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                peer = self.connect(self.db)
                peer.send(data + W.END)
                replies = peer.replies()
                self.assertEqual([(r.code, getattr(r, "sqlcode", None)) for r in replies[-2:]],
                                 [(13, -408), (56, None)])
                self.assertTrue(peer.closed())
        self.assertTrue(self.server.alive())
        self.assertEqual(self.select_rows("select a from t")[1], [be32(1)])

    def test_cut_messages_and_lengths_past_the_end(self):
        for data in (command("select 1")[:5], msg(2, be16(0), W.ube16(60000)) + b"select",
                     msg(17, be16(100), be16(3)) + bytes(150), be16(53)[:1]):
            with self.subTest(data=data):
                peer = self.connect(self.db)
                peer.send(data)
                peer.sock.shutdown(socket.SHUT_WR)
                self.assertTrue(peer.closed())
        self.assertEqual(codes(run(self.peer, msg(53))), [53, 12])

    def test_client_dying_mid_transaction_loses_nothing_committed(self):
        self.ok(self.immediate("create table t (a integer)"))
        self.ok(self.immediate("insert into t values (1)"))
        doomed = self.connect(self.db)
        self.ok(run(doomed, msg(35)))
        for i in range(2, 50):
            self.ok(self.immediate("insert into t values (%d)" % i, doomed))
        doomed.send(command("insert into t values (99)")[:4])  # and dies mid-message
        doomed.sock.close()
        self.peers.remove(doomed)
        _, rows = self.select_rows("select a from t")
        self.assertEqual(rows, [be32(1)])
        self.ok(self.immediate("insert into t values (100)"))  # the write lock was released
        path = os.path.join(self.data, self.db + ".db")
        with sqlite3.connect(path) as check:
            self.assertEqual(check.execute("pragma integrity_check").fetchone()[0], "ok")
            self.assertEqual(sorted(r[0] for r in check.execute("select a from t")), [1, 100])

    def test_interrupt_byte_leaves_the_stream_in_step(self):
        peer = self.connect(self.db)
        peer.send(msg(53)[:1])
        peer.sock.send(b"B", socket.MSG_OOB)
        peer.send(msg(53)[1:] + W.END)
        self.assertEqual(codes(peer.replies()), [53, 12])

    def test_exit_message(self):
        peer = self.connect(self.db)
        peer.send(msg(56))
        self.assertEqual(peer.s16(), 56)
        self.assertTrue(peer.closed())


class ConcurrencyTest(ServerCase):
    def test_eight_sessions_keep_every_committed_row(self):
        self.ok(self.immediate("create table t (who integer, n integer)"))
        errors = []

        def worker(who):
            try:
                peer = W.login(self.server, db=(11, 3, "srv1", self.db))
                try:
                    for n in range(30):
                        if n % 3 == 0:
                            self.ok(run(peer, msg(35)))
                        self.ok(self.immediate("insert into t values (%d, %d)" % (who, n), peer))
                        if n % 3 == 2:
                            self.ok(run(peer, msg(19)))
                        _, rows = self.select_rows("select n from t where who = %d" % who,
                                                   peer=peer)
                        self.assertEqual(len(rows), n + 1)
                finally:
                    peer.sock.close()
            except Exception as exc:  # reported by the main thread
                errors.append((who, exc))

        threads = [threading.Thread(target=worker, args=(w,)) for w in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        _, rows = self.select_rows("select who, n from t order by who, n")
        self.assertEqual(rows, [be32(w) + be32(n) for w in range(8) for n in range(30)])


if __name__ == "__main__":
    unittest.main()
