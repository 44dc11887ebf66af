#!/usr/bin/env python3
"""Expected results of DECIMAL operations, computed with Python's decimal
and fractions modules.

Reads one request a line on standard input and writes one answer a line.
A value is written N (null) or <sign><exp>:<digits>, the sign + or -, exp
the base-100 exponent and digits the base-100 digits as two decimal
characters each (0.d1 d2 ... x 100^exp); zero is +-64: .
Requests:
  add A B | sub A B | mul A B | div A B   -> VALUE RC
  round A S | trunc A S                  -> VALUE RC
  tolong A | toint A                     -> INT RC   (INT is - when not written)
  cvlong I                               -> VALUE RC
  store A L                              -> HEXBYTES
  cmp A B                                -> -1, 0, 1 or -2 for a null
The results follow the record's rules: at most 16 base-100 digits, rounded
half-up on the 17th digit, exponent -64..63 (clamped, with -1201 / -1200);
addition sees the smaller operand only within 17 base-100 positions of the
larger one's first digit, and division keeps 18 quotient digits, truncated.
"""
import sys
from decimal import Decimal, getcontext, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR
from fractions import Fraction

getcontext().prec = 400
getcontext().Emax = 999999
getcontext().Emin = -999999


def parse(tok):
    if tok == "N":
        return None
    sign = tok[0]
    exp_s, digits = tok[1:].split(":")
    exp = int(exp_s)
    if not digits:
        return Fraction(0)
    m = int(digits)
    n = len(digits) // 2
    val = Fraction(m) * Fraction(100) ** (exp - n)
    return -val if sign == "-" else val


def norm(x):
    """(sign, exp, digits, rc) of an exact rational in normal form."""
    if x == 0:
        return (1, -64, [], 0)
    sign = 0 if x < 0 else 1
    a = abs(x)
    e = 0
    while a >= Fraction(100) ** e:
        e += 1
    while a < Fraction(100) ** (e - 1):
        e -= 1
    # 0.d1..d16 x 100^e: scale so that the 16 digits are an integer.
    scaled = a / Fraction(100) ** (e - 16)
    q = int(scaled)
    if (scaled - q) * 2 >= 1:
        q += 1
    if q >= 100 ** 16:
        q //= 100
        e += 1
    digits = []
    for _ in range(16):
        digits.append(q % 100)
        q //= 100
    digits.reverse()
    while digits and digits[-1] == 0:
        digits.pop()
    rc = 0
    if e < -64:
        e, rc = -64, -1201
    elif e > 63:
        e, rc = 63, -1200
    return (sign, e, digits, rc)


def fmt(n):
    sign, e, digits, rc = n
    return "%s%d:%s %d" % ("+" if sign else "-", e, "".join("%02d" % d for d in digits), rc)


def exp_of(x):
    """Base-100 exponent of a non-zero rational in normal form."""
    a = abs(x)
    e = 0
    while a >= Fraction(100) ** e:
        e += 1
    while a < Fraction(100) ** (e - 1):
        e -= 1
    return e


def trunc_to(x, unit):
    q = abs(x) / unit
    t = Fraction(int(q)) * unit
    return -t if x < 0 else t


def add(a, b):
    if a is None or b is None:
        return "N 0"
    big, small = (a, b) if abs(a) >= abs(b) else (b, a)
    if big != 0 and small != 0:
        small = trunc_to(small, Fraction(100) ** (exp_of(big) - 17))
    return fmt(norm(big + small))


def div(a, b):
    if a is None or b is None:
        return "N 0"
    if b == 0:
        return "+-64: -1202"
    if a == 0:
        return fmt(norm(Fraction(0)))
    eq = exp_of(a) - exp_of(b) + 1
    return fmt(norm(trunc_to(a / b, Fraction(100) ** (eq - 18))))


def quantize(x, s, mode):
    d = Decimal(x.numerator) / Decimal(x.denominator)
    q = d.quantize(Decimal(1).scaleb(-s), rounding=mode)
    return Fraction(q)


def stored(x, length):
    if x is None:
        return "00" * length
    room = length - 1
    if x == 0:
        p0, digits, neg = 0, [], False
    else:
        neg = x < 0
        e = exp_of(x)
        a = abs(x)
        scaled = a / Fraction(100) ** (e - room)
        q = int(scaled)
        if (scaled - q) * 2 >= 1 and e < 63:
            q += 1
        if q >= 100 ** room:
            q //= 100
            e += 1
        digits = []
        for _ in range(room):
            digits.append(q % 100)
            q //= 100
        digits.reverse()
        p0 = (e + 64) & 0x7F
    digits += [0] * (room - len(digits))
    if neg:
        i = room - 1
        while i >= 0 and digits[i] == 0:
            i -= 1
        if i >= 0:
            digits[i] = 100 - digits[i]
            for j in range(i):
                digits[j] = 99 - digits[j]
        p0 ^= 0x7F
    else:
        p0 |= 0x80
    return "".join("%02X" % b for b in [p0] + digits)


def main():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        op = f[0]
        if op in ("add", "sub", "mul", "div"):
            a, b = parse(f[1]), parse(f[2])
            if op == "sub" and b is not None:
                b = -b
            if op in ("add", "sub"):
                out.append(add(a, b))
            elif op == "mul":
                out.append("N 0" if a is None or b is None else fmt(norm(a * b)))
            else:
                out.append(div(a, b))
        elif op in ("round", "trunc"):
            a, s = parse(f[1]), int(f[2])
            if a is None:
                out.append("N %d" % (-1 if op == "round" else 0))
            else:
                mode = ROUND_HALF_UP if op == "round" else ROUND_DOWN
                n = norm(quantize(a, s, mode))
                out.append(fmt((n[0], n[1], n[2], 0)) if op == "trunc" else fmt(n))
        elif op in ("tolong", "toint"):
            a = parse(f[1])
            if a is None:
                out.append("%d 0" % (-2147483648 if op == "tolong" else -32768))
            elif abs(a) > 2147483647:
                out.append("- -1200")
            else:
                v = int(a)  # truncates toward zero
                if op == "toint" and abs(v) > 32767:
                    out.append("- -1200")
                else:
                    out.append("%d 0" % v)
        elif op == "cmp":
            a, b = parse(f[1]), parse(f[2])
            if a is None or b is None:
                out.append("-2")
            else:
                out.append(str((a > b) - (a < b)))
        elif op == "cvlong":
            v = int(f[1])
            out.append("N 0" if v == -2147483648 else fmt(norm(Fraction(v))))
        elif op == "store":
            out.append(stored(parse(f[1]), int(f[2])))
        else:
            out.append("? bad request")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
