#!/usr/bin/env python3
"""Expected DECIMAL text results, computed with Python's decimal module.

Reads one request a line on standard input: TEXT N LEN RIGHT, where TEXT is
a plain numeric text ([-]digits[.digits][e[-]digits], '.' as the decimal
point). Writes one answer a line, fields separated by '|':

  CANON|ECVT DIGITS DECPT SIGN|FCVT DIGITS DECPT SIGN|TOASC|RC

CANON is the value the parser keeps: at most 32 significant digits, cut
(31 when the decimal exponent of 0.d1d2... is odd, as the base-100 digits
then hold one digit less), written 0, or [-]0.<digits>e<exponent>. ECVT is
that value rounded half-up to N significant digits, FCVT to N decimal
places; an empty digit string is written as '-'. TOASC is the text of the
value in a field of LEN bytes with RIGHT decimal places (negative: the
value's own), the field rules being: fixed-point text with the places
asked for when it fits; fewer places, or none, when that makes it fit;
else the exponent form d.ddde[-]XX with as many digits as fit; else LEN
'*' and RC -1. Values below 0.1 show their places cut, not rounded, as the
digits they are written from are rounded only far past them.
"""
import sys
from decimal import Decimal, getcontext, ROUND_DOWN, ROUND_HALF_UP

getcontext().prec = 600
getcontext().Emax = 999999
getcontext().Emin = -999999


def kept(text):
    v = Decimal(text)
    if v == 0:
        return Decimal(0)
    a = v.adjusted()
    x = a + 1
    keep = 31 if x % 2 else 32
    return v.quantize(Decimal(1).scaleb(a - keep + 1), rounding=ROUND_DOWN)


def decpt_of(v):
    return 0 if v == 0 else v.adjusted() + 1


def canon(v):
    if v == 0:
        return "0"
    t = v.as_tuple()
    digits = "".join(map(str, t.digits)).rstrip("0")
    return ("-" if t.sign else "") + "0." + digits + "e" + str(decpt_of(v))


def sig_round(a, total):
    """|a| rounded half-up to total significant digits: (digits, decpt)."""
    dp = decpt_of(a)
    if a == 0:
        return "0" * total, 0
    if total == 0:
        first = int(str(a.as_tuple().digits[0]))
        return ("", dp + 1) if first >= 5 else ("", dp)
    r = a.quantize(Decimal(1).scaleb(dp - total), rounding=ROUND_HALF_UP)
    digits = "".join(map(str, r.as_tuple().digits)).lstrip("0")
    return (digits + "0" * total)[:total], decpt_of(r)


def ecvt(v, n):
    n = max(n, 0)
    s, dp = sig_round(abs(v), n)
    return s, dp


def fcvt(v, n):
    n = max(n, 0)
    a = abs(v)
    dp0 = decpt_of(a)
    if a == 0:
        return "0" * n, 0
    r = a.quantize(Decimal(1).scaleb(-n), rounding=ROUND_HALF_UP)
    if r == 0:
        return "", dp0
    return str(int(r.scaleb(n))), decpt_of(r)


def width_digits(v, n):
    """The digit string for n places of the fixed-width writer: n + |decpt|
    significant digits, rounded half-up; the place count grows with a
    carry into a new leading digit."""
    a = abs(v)
    dp = decpt_of(a)
    total = n + abs(dp)
    if a == 0:
        return "0" * total, 0
    if total == 0:
        first = a.as_tuple().digits[0]
        return ("1", dp + 1) if first >= 5 else ("", dp)
    r = a.quantize(Decimal(1).scaleb(dp - total), rounding=ROUND_HALF_UP)
    rdp = decpt_of(r)
    digits = "".join(map(str, r.as_tuple().digits)).lstrip("0")
    width = total + (1 if rdp > dp else 0)
    return (digits + "0" * width)[:width], rdp


def own_places(v):
    if v == 0:
        return 1
    e = v.normalize().as_tuple().exponent
    return max(1, -e)


def toasc(v, length, right):
    sign = 1 if v < 0 else 0
    n = right if right >= 0 else own_places(v)
    while True:
        s, dp = width_digits(v, n)
        c = sign + max(dp, 1) + (1 + n if n > 0 else 0)
        if c <= length:
            t = "-" if sign and v != 0 else ""
            t += s[:dp] if dp > 0 else "0"
            if n > 0:
                if dp > 0:
                    frac = s[dp:dp + n]
                else:
                    z = min(-dp, n)
                    frac = "0" * z + s[:n - z]
                t += "." + frac
            return t.ljust(length), 0
        if dp <= -4 or dp <= -n:
            break
        d = c - length
        if d <= n:
            n -= d
            continue
        if d == n + 1 and n > 0:
            n = 0
            continue
        break
    e = dp - 1
    c = sign + (1 if e < 0 else 0) + 4 + (1 if e < -99 or e >= 100 else 0)
    if c >= length:
        return "*" * length, -1
    s, dp = sig_round(abs(v), length - c)
    s = s.rstrip("0") or "0"
    t = "-" if sign else ""
    t += s[0]
    if len(s) > 1:
        t += "." + s[1:]
    x = dp - 1
    t += "e" + ("-" if x < 0 else "")
    x = abs(x)
    if x >= 100:
        t += str(x // 100)
    t += "%02d" % (x % 100)
    return t.ljust(length), 0


def main():
    out = []
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 4:
            out.append("bad request")
            continue
        text, n, length, right = parts[0], int(parts[1]), int(parts[2]), int(parts[3])
        v = kept(text)
        sign = 1 if v < 0 else 0
        es, ed = ecvt(v, n)
        fs, fd = fcvt(v, n)
        t, rc = toasc(v, length, right)
        out.append("%s|%s %d %d|%s %d %d|%s|%d" % (canon(v), es or "-", ed, sign, fs or "-", fd, sign, t, rc))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
