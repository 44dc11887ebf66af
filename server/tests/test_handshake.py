"""The accepting side of the connection handshake: the three shapes of the
first packet, the text request's words and options block, the tagged items,
and the reply in binary and old style, from bytes built by hand."""

import os
import shutil
import socket
import struct
import tempfile
import unittest

from qvrserv import handshake as H
from qvrserv.wire import ProtocolError, Reader
from tests import wirekit as W


def first_packet(data):
    version, body = H.read_first_packet(Reader(data))
    return version, H.read_request(body)


class TextRequestTest(unittest.TestCase):
    def test_example_request_reads_back(self):
        block = W.options_block(kind=2, flags=0x4)
        version, req = first_packet(W.text_request(block=block))
        self.assertEqual(version, 60)
        self.assertEqual((req["user"], req["password"], req["client_version"], req["further"]),
                         ("u1", None, "cv1", "t1"))
        self.assertEqual(req["version"], 60)
        self.assertEqual(req["dbopen"]["kind"], 2)
        self.assertEqual(req["dbopen"]["database"], "db1")
        self.assertEqual(req["dbopen"]["flags"], 0x4)
        self.assertEqual(req["env"], [("DBDATE", "Y4MD")])
        self.assertEqual(req["client"]["pid"], 4242)
        self.assertEqual(req["fltfmt"], 0)

    def test_two_blanks_without_password(self):
        self.assertIn(b"qvrserv u1  cv1 t1 -ddb1 -e -fIEEEI DBDATE=Y4MD", W.text_line())

    def test_password_word_and_no_block(self):
        _, req = first_packet(W.text_request(password="s3cret", env=()))
        self.assertEqual(req["password"], "s3cret")
        self.assertEqual(req["client_version"], "cv1")
        self.assertEqual(req["version"], 0)
        self.assertEqual(req["svc_version"], 50)
        self.assertEqual(req["service"], "qvrserv")

    KIND_CASES = [  # words after the further text, kind, flags, database, option, log, group, member
        ("-cdb1 -", 1, 0x1, "db1", None, None, None, None),
        ("-cdb1 /d/x", 1, 0x2, "db1", None, None, None, None),
        ("-cdb1 sp1", 1, 0x1, "db1", "sp1", None, None, None),
        ("-cdb1 - -b", 1, 0x801, "db1", None, None, None, None),
        ("-cdb1 - -l/tmp/log", 1, 0x82, "db1", None, "/tmp/log", None, None),
        ("-t -g g1 m1", 8, 0, None, None, None, "g1", None),
        ("-t -gr g1 m1", 8, 0x10, None, None, None, "g1", "m1"),
        ("-p", 6, 0, None, None, None, None, None),
        ("-lx1", 7, 0, None, "x1", None, None, None),
        ("-Xdb2", 11, 0, "db2", None, None, None, None),
        ("-ndb1 -a", 4, 0x1000003, "db1", None, None, None, None),
        ("-ddb1", 2, 0x3, "db1", None, None, None, None),
        ("-rdb1", 5, 0x3, "db1", None, None, None, None),
        ("-x", 10, 0, None, None, None, None, None),
        ("-cdb1 - -b/tmp/log", 1, 0x801, "db1", None, "/tmp/log", None, None),
        ("-rdb1 -g g1 -fIEEEI", 5, 0x3, "db1", None, None, "g1", None),
        ("-rdb1 -g g1 m1", 5, 0x3, "db1", None, None, "g1", "m1"),
    ]

    def test_kind_arguments(self):
        for args, kind, flags, db, opt, log, group, member in self.KIND_CASES:
            with self.subTest(args=args):
                _, req = first_packet(W.text_request(args=args, env=()))
                d = req["dbopen"]
                self.assertEqual((d["kind"], d["flags"], d["database"], d["option"], d["log"],
                                  d["group"], d["member"]),
                                 (kind, flags, db, opt, log, group, member))

    def test_environment_words_only_after_the_kind_word(self):
        _, req = first_packet(W.text_request(user="a=b", env=(("X", "1"),)))
        self.assertEqual(req["user"], "a=b")
        self.assertEqual(req["env"], [("X", "1")])

    def test_malformed_text_requests(self):
        cases = {
            "unknown kind letter": W.text_request(args="-qdb1"),
            "-s with too few words": b"sq" + W.r64(struct.pack(">hBBh", 26, 1, 60, 0)) +
                                     b"qvrserv u1 -px cv1 t1 -sd\0",
            "bad options block": W.text_request(block=b"\x00\x99garbage"),
            "block cut short": W.text_request(block=W.options_block(2, 0)[:40]),
            "too many words": W.text_request(args=" ".join(["-dx"] + ["w"] * 60)),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(ProtocolError):
                    first_packet(data)


class ItemsTest(unittest.TestCase):
    def read(self, tail):
        body = W.binary_body(extra_items=b"")[:-2] + tail
        return H.read_binary_body(body)

    def test_binary_body_fields(self):
        req = H.read_binary_body(W.binary_body(env=[("DBDATE", "Y4MD"), ("A", None)]))
        self.assertEqual(req["version"], 60)
        self.assertEqual(req["user"], "u1")
        self.assertEqual(req["password"], "pw")
        self.assertEqual(req["dbopen"]["kind"], 11)
        self.assertEqual(req["env"], [("DBDATE", "Y4MD"), ("A", None)])
        self.assertEqual((req["client"]["uid"], req["client"]["gid"]), (1000, 100))

    def test_e_item_bytes(self):
        self.assertEqual(W.binary_body()[:14].hex(" "),
                         "00 65 00 00 00 3c 00 06 49 45 45 45 49 00")

    def test_tolerated_items(self):
        req = self.read(b"\x00\x74\x00\x0c" + b"\x00\x00\x04\xd2" + bytes(8) +
                        b"\x00\x55\x00\x03abc" + b"\x00\x7f")
        self.assertEqual(req["client"]["uid"], 1234)

    def test_malformed_items(self):
        env = b"\x00\x6a\x00\x01" + W.cstr("A") + W.cstr("1")
        cases = {
            "no end tag": b"\x00\x74\x00\x08" + bytes(8),
            "ends at a tag": b"\x00\x74",
            "second environment": env + env + b"\x00\x7f",
            "second argument": b"\x00\x68" + bytes(6) + b"\0\0" * 6 + b"\x00\x7f",
            "uid item too short": b"\x00\x74\x00\x04" + bytes(4) + b"\x00\x7f",
            "skip past the end": b"\x00\x55\x7f\xff\x00",
            "string past the end": b"\x00\x6a\x00\x01\x00\x40ab",
        }
        for name, tail in cases.items():
            with self.subTest(name), self.assertRaises(ProtocolError):
                self.read(tail)

    def test_body_without_l_item(self):
        with self.assertRaises(ProtocolError):
            H.read_binary_body(W.binary_body()[:16] + b"\x00\x6d" + bytes(40))


class FirstPacketTest(unittest.TestCase):
    def test_shapes(self):
        v, req = first_packet(W.binary_request())
        self.assertEqual((v, req["form"], req["user"]), (60, "binary", "u1"))
        v, req = first_packet(W.text_request())
        self.assertEqual((v, req["form"]), (60, "text"))
        v, req = first_packet(W.text_line())
        self.assertEqual((v, req["form"], req["dbopen"]["database"]), (0, "text", "db1"))

    def test_header_of_binary_request(self):
        data = W.binary_request()
        self.assertEqual(struct.unpack(">h", data[:2])[0], len(data))
        self.assertEqual(data[2:4], b"\x01\x3c")

    def test_malformed_first_packets(self):
        good = W.binary_request()
        cases = {
            "length 6": b"\x00\x06\x01\x3c\x00\x00",
            "type 5": b"\x00\x10\x05\x3c\x00\x00" + bytes(10),
            "not a request": b"GET / HTTP/1.0\r\n\r\n",
            "text header of type 2": b"sq" + W.r64(struct.pack(">hBBh", 20, 2, 60, 0)) +
                                     bytes(14),
            "cut short": good[:30],
            "text without NUL": b"sq" + W.r64(struct.pack(">hBBh", 16, 1, 60, 0)) +
                                b"qvrserv u1",
            "binary without e": struct.pack(">hBBh", 12, 1, 60, 0) + b"\x00\x64\x00\x6c\0\0",
            "old text too long": b"qvrserv " + b"x" * 3000,
        }
        for name, data in cases.items():
            with self.subTest(name), self.assertRaises(ProtocolError):
                first_packet(data)


class ReplyTest(unittest.TestCase):
    def test_binary_accept(self):
        _, req = first_packet(W.binary_request())
        pkt = H.reply_packet(req, 60, refuse=False, done=1)
        length, ptype, version, extra = struct.unpack(">hBBh", pkt[:6])
        self.assertEqual((length, ptype, version, extra), (len(pkt), 2, 60, 4096))
        self.assertEqual(pkt[6:8], b"\x00\x64")
        self.assertEqual(pkt[8:22].hex(" "), "00 65 00 00 00 3c 00 06 49 45 45 45 49 00")
        # 'f' status at the end: tag, 6 state bytes, error, detail, done, count, end tag
        self.assertEqual(pkt[-18:].hex(" "),
                         "00 66 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 7f")
        self.assertGreaterEqual(len(pkt), 16)

    def test_reply_version_is_the_lower_of_both(self):
        _, req = first_packet(W.binary_request())
        for client, agreed in ((70, 60), (60, 60), (61, 60)):
            with self.subTest(client=client):
                pkt = H.reply_packet(req, client, refuse=False)
                self.assertEqual(pkt[3], agreed)

    def test_binary_refusal_carries_the_error(self):
        _, req = first_packet(W.binary_request())
        pkt = H.reply_packet(req, 60, refuse=True, error=-329)
        self.assertEqual(pkt[2], 3)
        self.assertIn(b"\x00\x66" + bytes(6) + b"\xfe\xb7", pkt)

    def test_old_style_replies(self):
        _, req = first_packet(W.text_line())
        self.assertEqual(H.reply_packet(req, 0, refuse=False).hex(" "),
                         "00 0f 00 0f 00 0f 00 00" + " 00" * 12 + " 00 0c")
        refused = H.reply_packet(req, 0, refuse=True, error=-329, message="abcd")
        self.assertEqual(refused.hex(" "),
                         "00 0d fe b7 00 00 00 00 00 05 61 62 63 64 00 00 00 0c")
        _, nodb = first_packet(W.text_line(args="-p"))
        self.assertEqual(H.reply_packet(nodb, 0, refuse=False), b"\x00\x0f")
        _, lst = first_packet(W.text_line(args="-l"))
        self.assertEqual(H.reply_packet(lst, 0, refuse=False, names=["ab", "c", ""]).hex(" "),
                         "00 0f 00 02 61 62 00 01 63 00 ff ff 00 00")


class LiveHandshakeTest(unittest.TestCase):
    """The handshake against a running server, with a users file."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.data = os.path.join(cls.tmp, "data")
        users = os.path.join(cls.tmp, "users")
        with open(users, "w") as f:
            f.write("# test users\nu1:pw\nu2:other\n")
        cls.server = W.ServerProcess(cls.data, "--users", users)
        peer = W.login(cls.server, user="u1", password="pw")
        W.run(peer, W.command("create database shop"), W.msg(22), W.msg(7))
        peer.sock.close()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    def exchange(self, data):
        sock = self.server.connect()
        peer = W.Peer(sock)
        peer.send(data)
        return peer

    def test_accepted_shapes(self):
        block = W.options_block(kind=2, flags=3)
        cases = {
            "binary": W.binary_request(user="u1", password="pw", db=(11, 3, "srv1", "shop")),
            "text": W.text_request(user="u1", password="pw", args="-dshop", block=block),
        }
        for name, data in cases.items():
            with self.subTest(name):
                peer = self.exchange(data)
                ptype, version, extra, body = peer.reply_packet()
                self.assertEqual((ptype, version, extra), (2, 60, 4096))
                self.assertEqual(body[:2], b"\x00\x64")
                self.assertEqual(W.run(peer, W.msg(53))[0].text, "9.40")
                peer.sock.close()
        peer = self.exchange(W.text_line(user="u1", password="pw", args="-dshop"))
        self.assertEqual(peer.take(4), b"\x00\x0f\x00\x0f")
        self.assertEqual(peer.take(16), b"\x00\x0f\x00\x01" + bytes(12))
        self.assertEqual(peer.take(2), b"\x00\x0c")
        peer.sock.close()

    def test_refusals(self):
        cases = {
            "wrong password": (dict(user="u1", password="nope"), -951),
            "unknown user": (dict(user="zz", password="pw"), -951),
            "missing database": (dict(user="u1", password="pw", db=(11, 3, "s", "none")), -329),
            "path as database": (dict(user="u1", password="pw", db=(11, 2, "s", "../shop")),
                                 -354),
        }
        for name, (kw, code) in cases.items():
            with self.subTest(name):
                peer = self.exchange(W.binary_request(**kw))
                ptype, _, _, body = peer.reply_packet()
                self.assertEqual(ptype, 3)
                self.assertIn(b"\x00\x66" + bytes(6) + struct.pack(">h", code), body)
                self.assertTrue(peer.closed())
                peer.sock.close()
        self.assertEqual(sorted(os.listdir(self.data)),
                         ["shop.db", "shop.db-shm", "shop.db-wal"][:len(os.listdir(self.data))])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "shop.db.db")))

    def test_malformed_first_packet_ends_only_that_session(self):
        for data in (b"\x00\x06\x01\x3c\x00\x00", b"\xff" * 64, W.binary_request()[:20]):
            sock = self.server.connect()
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            self.assertEqual(sock.recv(100), b"")
            sock.close()
        self.assertTrue(self.server.alive())
        peer = W.login(self.server, user="u2", password="other")
        self.assertEqual(W.codes(W.run(peer, W.msg(53))), [53, 12])
        peer.sock.close()


if __name__ == "__main__":
    unittest.main()
