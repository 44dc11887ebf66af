"""Radix-64 and the stored forms of every column type, against oracles we
did not write: Python's base64, decimal, datetime and struct, and byte
layouts worked out by hand."""

import base64
import datetime
import random
import struct
import unittest
from decimal import Decimal, getcontext

from qvrserv import radix64
from qvrserv import values as V


def b64(data):
    return base64.b64encode(data).translate(bytes.maketrans(b"+/", b"._")).rstrip(b"=")


class Radix64Test(unittest.TestCase):
    def test_matches_base64_for_every_length(self):
        rnd = random.Random(7)
        for n in range(0, 40):
            data = bytes(rnd.randrange(256) for _ in range(n))
            with self.subTest(n=n):
                self.assertEqual(radix64.encode(data), b64(data))
                self.assertEqual(radix64.decode(radix64.encode(data)), data)

    def test_cases_by_hand(self):
        cases = [(b"abc", b"YWJj"), (b"\xfb\xff", b"._8"), (b"", b""),
                 (b"\x00\x6a\x01\x3c\x00\x00", b"AGoBPAAA")]
        for data, text in cases:
            with self.subTest(data=data):
                self.assertEqual(radix64.encode(data), text)
                self.assertEqual(radix64.decode(text), data)

    def test_decode_lengths_and_foreign_characters(self):
        self.assertEqual(len(radix64.decode(b"ABCDE")), 3)  # the fifth is dropped
        self.assertEqual(radix64.decode(b"++++"), b"\0\0\0")  # outside the alphabet: 0
        self.assertEqual(radix64.decode(b"/=/="), b"\0\0\0")
        self.assertEqual(radix64.decode(b"._"), bytes([(62 << 2) | (63 >> 4)]))


class DecimalFormTest(unittest.TestCase):
    # value, length, stored bytes (worked out from the sign/exponent byte rule)
    CASES = [("1", 3, "c1 01 00"), ("-1", 3, "3e 63 00"), ("0", 3, "80 00 00"),
             ("12.5", 3, "c1 0c 32"), ("-12.5", 3, "3e 57 32"), ("-0.05", 3, "3f 5f 00"),
             ("12.3456", 3, "c1 0c 23"), ("99.996", 2, "c2 01"), ("12.345", 4, "c1 0c 22 32"),
             ("0.0005", 2, "bf 05"), ("100", 3, "c2 01 00"), (None, 3, "00 00 00")]

    def test_stored_bytes(self):
        for value, length, hexbytes in self.CASES:
            with self.subTest(value=value, length=length):
                v = None if value is None else Decimal(value)
                self.assertEqual(V.dec_store(v, length).hex(" "), hexbytes)

    def test_load_against_python_decimal(self):
        rnd = random.Random(11)
        getcontext().prec = 60
        for _ in range(500):
            digits = rnd.randrange(1, 31)  # at most 16 base-100 digits whatever the scale
            scale = rnd.randrange(0, digits + 1)
            n = rnd.randrange(10 ** digits) * rnd.choice((1, -1))
            value = Decimal(n).scaleb(-scale)
            length = V.dec_length((digits << 8) | scale)
            with self.subTest(value=value):
                self.assertEqual(V.dec_load(V.dec_store(value, length)), value)

    def test_forms_sort_in_numeric_order(self):
        rnd = random.Random(5)
        vals = [Decimal(rnd.randrange(-10 ** 8, 10 ** 8)).scaleb(-rnd.randrange(0, 6))
                for _ in range(300)] + [Decimal(0)]
        forms = sorted((V.dec_store(v, 9), v) for v in vals)
        self.assertEqual([v for _, v in forms], sorted(vals))

    def test_null_and_malformed_forms(self):
        self.assertIsNone(V.dec_load(b"\x00\x00\x05"))  # first two bytes zero: null
        self.assertIsNone(V.dec_load(b""))
        for bad in (b"\xc1\xff\x00", b"\x3e\xff\x00", b"\x3e\x01\x64"):  # digit above 99
            with self.subTest(bad=bad), self.assertRaises(V.ValueError_):
                V.dec_load(bad)
        self.assertEqual(V.dec_load(bytes([0xC1]) + bytes([1] * 24)),
                         V.dec_load(bytes([0xC1]) + bytes([1] * 16) + b"\x01"))

    def test_column_rounds_to_its_scale(self):
        ct = V.ColType(V.DECIMAL, 0x0502)
        self.assertEqual(ct.store("12.345").hex(" "), "c1 0c 23 00")
        with self.assertRaises(V.ValueError_):
            V.ColType(V.DECIMAL, 0x0302).store("12.345")

    def test_precision_fit(self):
        self.assertEqual(V.dec_fit(Decimal("123.456"), 0x0502), Decimal("123.46"))
        with self.assertRaises(V.ValueError_):
            V.dec_fit(Decimal("1234.5"), 0x0502)
        self.assertEqual(V.dec_fit(Decimal("2.5"), 0x0100), Decimal("3"))
        self.assertEqual(V.dec_fit(Decimal("-2.5"), 0x0100), Decimal("-3"))


class DateFormTest(unittest.TestCase):
    def test_day_numbers(self):
        cases = [((1900, 1, 1), 1), ((1899, 12, 31), 0), ((1, 1, 1), -693594),
                 ((9999, 12, 31), 2958464), ((2000, 2, 29), 36584), ((2000, 3, 1), 36585)]
        for ymd, n in cases:
            with self.subTest(ymd=ymd):
                d = datetime.date(*ymd)
                self.assertEqual(V.date_to_num(d), n)
                self.assertEqual(V.ColType(V.DATE, 4).store(d), struct.pack(">i", n))
                self.assertEqual(V.ColType(V.DATE, 4).load(struct.pack(">i", n)), d)

    def test_weekday_of_day_one_is_monday(self):
        rnd = random.Random(3)
        for _ in range(200):
            n = rnd.randrange(-693594, 2958465)
            self.assertEqual((n + 693595) % 7, (V.num_to_date(n).weekday() + 1) % 7)

    def test_null_and_out_of_range(self):
        self.assertEqual(V.ColType(V.DATE, 4).store(None), b"\x80\0\0\0")
        self.assertIsNone(V.ColType(V.DATE, 4).load(b"\x80\0\0\0"))
        with self.assertRaises(V.ValueError_):
            V.num_to_date(2958465)


class DatetimeFormTest(unittest.TestCase):
    def test_qualifier_words(self):
        cases = [((0, 13, None, False), 0x110D), ((0, 15, None, False), 0x130F),
                 ((0, 10, None, False), 0x0E0A), ((0, 4, None, False), 0x0804),
                 ((6, 8, None, False), 0x0468), ((4, 10, 3, True), 0x094A),
                 ((0, 2, 4, True), 0x0602), ((12, 11, None, False), 0x01CB),
                 ((12, 13, None, False), 0x03CD)]
        for args, word in cases:
            with self.subTest(args=args):
                self.assertEqual(V.qualifier(*args), word)

    def test_invalid_qualifiers(self):
        for word in (0, 0x0A64, 0x1A0A, -1):
            with self.subTest(word=word), self.assertRaises(V.ValueError_):
                V.qual_fields(word)

    def test_stored_digits(self):
        # 1999-12-31 10:11:12.123: digits 19 99 12 31 10 11 12 12 30, exponent 7
        ct = V.ColType(V.DATETIME, 0x110D)
        data = ct.store("1999-12-31 10:11:12.123")
        self.assertEqual(data, bytes([0x80 | (7 + 64), 19, 99, 12, 31, 10, 11, 12, 12, 30]))
        self.assertEqual(ct.load(data), "1999-12-31 10:11:12.123")
        day = V.ColType(V.DATETIME, 0x0804)
        self.assertEqual(day.store("1999-12-31"), bytes([0xC7, 19, 99, 12, 31]))
        hms = V.ColType(V.DATETIME, 0x066A)
        self.assertEqual(hms.store("10:11:12"), bytes([0xC3, 10, 11, 12]))

    def test_intervals(self):
        ct = V.ColType(V.INTERVAL, V.qualifier(4, 6, 3, True))
        self.assertEqual(V.dec_to_fields(ct.length, V.dec_load(ct.store("5 10")))[1], [5, 10])
        neg = V.ColType(V.INTERVAL, 0x094A)
        self.assertEqual(neg.load(neg.store("-123 04:05:06")), "-123 04:05:06")
        self.assertLess(neg.store("-1 00:00:00"), neg.store("0 00:00:01"))

    def test_full_timestamp_into_later_start(self):
        ct = V.ColType(V.DATETIME, 0x0468)  # hour to minute
        self.assertEqual(ct.load(ct.store("2024-05-06 07:08:09")), "07:08")

    def test_bad_fields(self):
        ct = V.ColType(V.DATETIME, 0x0804)
        for text in ("1900-02-29", "1999-13-01", "abc"):
            with self.subTest(text=text), self.assertRaises(V.ValueError_):
                ct.load(ct.store(text))


class OtherFormsTest(unittest.TestCase):
    CASES = [  # type, length, value, stored bytes
        (V.CHAR, 5, "abc", b"abc  "), (V.CHAR, 2, "abc", b"ab"), (V.CHAR, 3, None, b"\0  "),
        (V.SMALLINT, 2, 1, b"\x00\x01"), (V.SMALLINT, 2, None, b"\x80\x00"),
        (V.INTEGER, 4, -2, b"\xff\xff\xff\xfe"), (V.INTEGER, 4, None, b"\x80\0\0\0"),
        (V.SERIAL, 4, 7, b"\0\0\0\x07"),
        (V.FLOAT, 8, 1.5, struct.pack("<d", 1.5)), (V.FLOAT, 8, None, b"\xff" * 8),
        (V.SMALLFLOAT, 4, 0.25, struct.pack("<f", 0.25)), (V.SMALLFLOAT, 4, None, b"\xff" * 4),
        (V.VARCHAR, 10, "", b"\x00" + bytes(10)), (V.VARCHAR, 10, None, b"\x01" + bytes(10)),
        (V.VARCHAR, 4, "abcdef", b"\x04abcd"), (V.MONEY, 0x0C02, Decimal("12.5"),
                                                 bytes([0xC1, 12, 50, 0, 0, 0, 0])),
    ]

    def test_store_and_load(self):
        for code, length, value, data in self.CASES:
            ct = V.ColType(code, length)
            with self.subTest(type=V.TYPE_NAMES[code], value=value):
                self.assertEqual(ct.size(), len(data))
                self.assertEqual(ct.store(value), data)
                back = ct.load(data)
                if code == V.CHAR and value is not None:
                    value = value[:length]
                if code == V.VARCHAR and value is not None:
                    value = value[:length & 0xFF]
                self.assertEqual(back, value)

    def test_ranges(self):
        for code, value in ((V.SMALLINT, 32768), (V.SMALLINT, -32768), (V.INTEGER, 2 ** 31),
                            (V.SMALLFLOAT, 1e39), (V.INTEGER, "x1")):
            with self.subTest(code=code, value=value), self.assertRaises(V.ValueError_):
                V.ColType(code, 4).store(value)

    def test_blob_descriptor_layout(self):
        desc = V.ColType(V.BYTE, 56).store(b"x" * 300, blob_handle=9)
        self.assertEqual(len(desc), 56)
        self.assertEqual(struct.unpack(">i", desc[12:16])[0], 300)
        self.assertEqual(struct.unpack(">h", desc[38:40])[0] & 1, 0)
        null = V.ColType(V.TEXT, 56).store(None)
        self.assertEqual(struct.unpack(">h", null[38:40])[0] & 1, 1)
        self.assertEqual(V.read_descriptor(desc), (9, 300, False))


if __name__ == "__main__":
    unittest.main()
