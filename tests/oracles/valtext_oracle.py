#!/usr/bin/env python3
"""Expected text of values from Python's decimal and datetime modules.

With the argument "datetime", prints random DATETIME YEAR TO SECOND values,
one line each: "<year> <month> <day> <hour> <minute> <second> <text>" with
the text in the form "1999-12-31 10:11:12" (two fields: date and time).
Otherwise prints random DECIMAL values, one line each:
  "<sign 0|1> <exp> <n> <d1> ... <dn> <places> <text>"
where the value is 0.d1 d2 ... dn (base-100 digits) x 100^exp, negative
for sign 0, and text is the value rounded half away from zero to the
given number of places, written in fixed notation with '.' as point.
Only values of at least 0.1 that do not round to zero are printed: below
0.1 the fixed-width writer cuts at the last place instead of rounding, and
a negative value that rounds to zero keeps its sign.
"""
import decimal
import random
import sys

import datetime

decimal.getcontext().prec = 80
if len(sys.argv) > 1 and sys.argv[1] == "datetime":
    rng = random.Random(6110)
    lines = []
    first = datetime.datetime(1, 1, 1).toordinal()
    last = datetime.datetime(9999, 12, 31).toordinal()
    for _ in range(5000):
        d = datetime.datetime.fromordinal(rng.randint(first, last)).replace(
            hour=rng.randint(0, 23), minute=rng.randint(0, 59), second=rng.randint(0, 59))
        lines.append("%d %d %d %d %d %d %s\n" % (d.year, d.month, d.day, d.hour, d.minute, d.second,
                                                 d.isoformat(sep=" ")))
    sys.stdout.write("".join(lines))
    sys.exit(0)
rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 110)
out = []
while len(out) < 20000:
    n = rng.randint(1, 16)
    digits = [rng.randint(0, 99) for _ in range(n)]
    digits[0] = rng.randint(1, 99)
    digits[-1] = rng.randint(1, 99)
    exp = rng.randint(0, 10)
    if exp == 0 and digits[0] < 10:
        digits[0] += 10
    sign = rng.randint(0, 1)
    places = rng.randint(0, 12)
    text = "".join("%02d" % d for d in digits)
    v = decimal.Decimal("0." + text).scaleb(2 * exp)
    if sign == 0:
        v = -v
    q = v.quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_HALF_UP)
    if q == 0:
        continue
    s = format(q, "f")
    out.append("%d %d %d %s %d %s\n" % (sign, exp, n, " ".join(map(str, digits)), places, s))
sys.stdout.write("".join(out))
