#!/usr/bin/env python3
"""Expected DATETIME and INTERVAL arithmetic from Python's datetime, calendar
and decimal.

  python3 dtarith_oracle.py OP N SEED NOW

OP is one of add, subinv, sub, mul, div, ratio; N random cases are written,
one line each, fields separated by '|':

  add, subinv  qual(dt)|dt text|qual(iv)|iv text||code|result text
  sub          qual(dt1)|dt1 text|qual(dt2)|dt2 text|qual(out)|code|result text
  mul, div     qual(iv)|iv text|qual(out)||factor text|code|result text
  ratio        qual(iv1)|iv1 text|qual(iv2)|iv2 text||code|repr(float)

Qualifiers are hex words (digits << 8 | start << 4 | end), texts are ANSI
("2000-02-29 10:11:12.123", an interval "-3 04:05:06" or "12-03"). The
result is empty when the code is not 0. NOW is the current time the library
is given (YYYY-MM-DD HH:MM:SS): it supplies the year of datetimes without one
and the leading fields of an extended operand.

Where the result comes from:
- datetime + timedelta for day-time intervals on datetimes with a year
  (OverflowError: -1204), timedelta normalisation for datetimes that start
  at DAY (the day must stay in 1..31) or later (no carry out of the first
  field), the year of NOW for datetimes that start at MONTH (the date must
  exist in that year, else -1206; the year must not change, else -1267);
- month counts with divmod for year-month intervals, datetime.date for the
  day of the resulting month (a missing day is -1267, never clamped; without
  a year February has 29 days, as in calendar.monthrange(2000, 2));
- datetime - datetime and month counts for differences;
- decimal for interval counts times and divided by factors (a factor is a
  double, of which 16 significant digits count; results are cut toward zero
  to the target's end unit), and fractions.Fraction for ratios.
Codes: -1266 units that do not fit, -1265 a leading field too small, -1202
division by zero, -1268 qualifiers of two classes.
"""
import calendar
import datetime
import decimal
import fractions
import random
import sys

YEAR, MONTH, DAY, HOUR, MINUTE, SECOND = 0, 2, 4, 6, 8, 10
F2, F3, F5 = 12, 13, 15
US = {DAY: 86400 * 10**6, HOUR: 3600 * 10**6, MINUTE: 60 * 10**6, SECOND: 10**6}
SEP = {MONTH: "-", DAY: "-", HOUR: " ", MINUTE: ":", SECOND: ":"}
ISEP = {MONTH: "-", HOUR: " ", MINUTE: ":", SECOND: ":"}

DT_QUALS = [(YEAR, DAY), (YEAR, MINUTE), (YEAR, SECOND), (YEAR, F3), (YEAR, F5), (YEAR, MONTH),
            (YEAR, HOUR), (YEAR, YEAR), (MONTH, DAY), (MONTH, SECOND), (DAY, SECOND), (DAY, HOUR),
            (HOUR, SECOND), (HOUR, F2), (MINUTE, SECOND)]
IV_QUALS = [(YEAR, MONTH, 4), (MONTH, MONTH, 3), (YEAR, YEAR, 4), (DAY, DAY, 5), (DAY, SECOND, 3),
            (DAY, HOUR, 2), (HOUR, MINUTE, 3), (HOUR, SECOND, 2), (MINUTE, SECOND, 4),
            (SECOND, SECOND, 6), (SECOND, F3, 3), (DAY, F5, 2), (HOUR, HOUR, 5), (MINUTE, MINUTE, 7),
            (DAY, F2, 4), (SECOND, 11, 2), (DAY, DAY, 7), (MONTH, MONTH, 5)]


def fdigits(end):
    return end - 10 if end > SECOND else 0


def dtqual(start, end):
    return ((end - start + (4 if start == YEAR else 2)) << 8) | (start << 4) | end


def ivqual(start, end, lead):
    return ((lead + end - start) << 8) | (start << 4) | end


def yearmonth(unit):
    return unit in (YEAR, MONTH)


def units(start, end):
    return [u for u in (YEAR, MONTH, DAY, HOUR, MINUTE, SECOND) if start <= u <= min(end, SECOND)]


def unit_us(end):
    """Microseconds in one unit of a day-time end unit."""
    return 10 ** (6 - fdigits(end)) if end > SECOND else US[end]


def month_units(unit):
    return 12 if unit == YEAR else 1


# ---- texts

def dttext(q, f):
    """f: year, month, day, hour, minute, second, microsecond."""
    start, end = q
    vals = {YEAR: "%04d" % f[0], MONTH: "%02d" % f[1], DAY: "%02d" % f[2], HOUR: "%02d" % f[3],
            MINUTE: "%02d" % f[4], SECOND: "%02d" % f[5]}
    out = ""
    for u in units(start, end):
        if out:
            out += SEP[u]
        out += vals[u]
    if end > SECOND:
        out += "." + ("%06d" % f[6])[:fdigits(end)]
    return out


def ivtext_dt(q, neg, mag):
    """A day-time interval of mag microseconds under q = (start, end, lead)."""
    start, end, lead = q
    count = mag // unit_us(end)
    frac = ""
    if end > SECOND:
        n = fdigits(end)
        frac = "." + "%0*d" % (n, count % 10**n)
        count //= 10**n
    fields = []
    for u in reversed(units(start, end)):
        if u == start:
            fields.append((u, count))
        else:
            f = {SECOND: 60, MINUTE: 60, HOUR: 24}[u]
            fields.append((u, count % f))
            count //= f
    fields.reverse()
    out = ""
    for u, v in fields:
        out += (ISEP[u] + "%02d" % v) if out else "%d" % v
    return ("-" if neg else "") + out + frac


def ivtext_ym(q, neg, months):
    start, end, lead = q
    if start == YEAR and end == MONTH:
        out = "%d-%02d" % divmod(months, 12)
    elif start == YEAR:
        out = "%d" % (months // 12)
    else:
        out = "%d" % months
    return ("-" if neg else "") + out


def ivtext(q, neg, mag):
    if mag == 0:
        neg = False
    return ivtext_ym(q, neg, mag) if yearmonth(q[0]) else ivtext_dt(q, neg, mag)


# ---- random values

def rand_datetime(rnd):
    r = rnd.random()
    if r < 0.05:
        d = datetime.date(1, 1, 1) + datetime.timedelta(days=rnd.randrange(60))
    elif r < 0.10:
        d = datetime.date(9999, 12, 31) - datetime.timedelta(days=rnd.randrange(60))
    elif r < 0.30:
        y, m = rnd.randrange(1, 10000), rnd.randrange(1, 13)
        d = datetime.date(y, m, calendar.monthrange(y, m)[1] - rnd.randrange(3))
    else:
        d = datetime.date.fromordinal(rnd.randrange(1, 3652060))
    return [d.year, d.month, d.day, rnd.randrange(24), rnd.randrange(60), rnd.randrange(60),
            rnd.randrange(10**6)]


def trim(q, f, now):
    """The fields the qualifier keeps: finer ones 0, coarser ones from now."""
    start, end = q
    f = list(f)
    for i, u in enumerate((YEAR, MONTH, DAY, HOUR, MINUTE, SECOND)):
        if u < start:
            f[i] = now[i]
        elif u > end:
            f[i] = 1 if u in (MONTH, DAY) else 0
    n = fdigits(end)
    f[6] = f[6] // 10**(6 - n) * 10**(6 - n) if n else 0
    return f


def rand_interval(rnd, q):
    """A random magnitude (months or microseconds) that fits q, and a sign."""
    start, end, lead = q
    top = rnd.uniform(0, lead)
    leadval = min(int(10 ** top), 10**lead - 1)
    if rnd.random() < 0.2:
        leadval = rnd.randrange(3)
    if yearmonth(start):
        mag = leadval * month_units(start)
        if start == YEAR and end == MONTH:
            mag += rnd.randrange(12)
    else:
        mag = leadval * US[start]
        if end != start:
            mag += rnd.randrange(US[start]) // unit_us(end) * unit_us(end)
    return rnd.random() < 0.4, mag


# ---- operations

def add(dq, f, iq, neg, mag, now):
    sa, ea = dq
    sb, eb = iq[0], iq[1]
    if ea < eb or (sb < sa and sb != SECOND):
        return -1266, None
    sign = -1 if neg else 1
    f = list(f)
    if yearmonth(sb):
        months = sign * mag
        if sa == YEAR:
            y, m = divmod(f[0] * 12 + f[1] - 1 + months, 12)
            m += 1
            if not 1 <= y <= 9999:
                return -1267, None
            if ea >= DAY:
                try:
                    datetime.date(y, m, f[2])
                except ValueError:
                    return -1267, None
            f[0], f[1] = y, m
        else:  # MONTH: no carry into a year it does not have
            m = f[1] - 1 + months
            if not 0 <= m < 12:
                return -1267, None
            if ea >= DAY and f[2] > calendar.monthrange(2000, m + 1)[1]:
                return -1267, None
            f[1] = m + 1
        return 0, f
    delta = datetime.timedelta(microseconds=sign * mag)
    if sa in (YEAR, MONTH):
        year = f[0] if sa == YEAR else now[0]
        try:
            base = datetime.datetime(year, f[1], f[2], f[3], f[4], f[5], f[6])
        except ValueError:
            return -1206, None
        try:
            r = base + delta
        except OverflowError:
            return -1204, None
        if sa == MONTH and r.year != year:
            return -1267, None
        return 0, [r.year, r.month, r.day, r.hour, r.minute, r.second, r.microsecond]
    # No year: the fields from the start unit on as one span of time.
    t = datetime.timedelta(microseconds=f[6])
    for u, w in ((DAY, 2), (HOUR, 3), (MINUTE, 4), (SECOND, 5)):
        if u >= sa:
            t += datetime.timedelta(microseconds=f[w] * US[u])
    t += delta
    if sa == DAY:
        if not 1 <= t.days <= 31:
            return -1267, None
    elif t < datetime.timedelta(0) or t >= datetime.timedelta(microseconds={HOUR: US[DAY], MINUTE: US[HOUR],
                                                                             SECOND: US[MINUTE]}[sa]):
        return -1267, None
    us = t.seconds * 10**6 + t.microseconds
    return 0, [f[0], f[1], t.days if sa == DAY else f[2], us // US[HOUR], us // US[MINUTE] % 60,
               us // US[SECOND] % 60, us % 10**6]


def copyinto(fromq, toq, mag):
    """An interval of magnitude mag under fromq copied into toq: (code, mag)."""
    if fromq == toq:
        return 0, mag
    if yearmonth(fromq[0]) != yearmonth(toq[0]) or toq[1] < fromq[0]:
        return -1266, None
    start, end, lead = toq
    if yearmonth(start):
        count = mag // month_units(end)
        leadval = count // (12 if start == YEAR and end == MONTH else 1)
        return (-1265, None) if leadval >= 10**lead else (0, count * month_units(end))
    count = mag // unit_us(end)
    leadval = count * unit_us(end) // US[SECOND if start > SECOND else start]
    return (-1265, None) if leadval >= 10**lead else (0, count * unit_us(end))


def difference(a, f1, b, f2, outq, now):
    """dt1 (qualifier a) minus dt2 (qualifier b, extended to a)."""
    f2 = trim(a, trim(b, f2, now), now)
    sa, ea = a
    if ea < DAY:  # month counts
        m1 = (f1[0] * 12 if sa == YEAR else 0) + f1[1]
        m2 = (f2[0] * 12 if sa == YEAR else 0) + f2[1]
        if ea == YEAR:
            m1, m2 = m1 - f1[1], m2 - f2[1]
        neg, mag = m1 < m2, abs(m1 - m2)
        q = (sa, ea, 4 if sa == YEAR else 2) if sa == YEAR else (MONTH, MONTH, 2)
    else:
        def moment(f):
            if sa in (YEAR, MONTH):
                year = f[0] if sa == YEAR else now[0]
                return datetime.datetime(year, f[1], f[2], f[3], f[4], f[5], f[6])
            d = datetime.timedelta(days=f[2] if sa == DAY else 0, hours=f[3] if sa <= HOUR else 0,
                                   minutes=f[4] if sa <= MINUTE else 0, seconds=f[5], microseconds=f[6])
            return datetime.datetime(2000, 1, 1) + d
        try:
            t1, t2 = moment(f1), moment(f2)
        except ValueError:
            return -1206, None, None
        td = t1 - t2
        neg = td < datetime.timedelta(0)
        td = abs(td)
        mag = td.days * US[DAY] + td.seconds * 10**6 + td.microseconds
        digits = ea - sa + (4 if sa == YEAR else 2)
        start = DAY if sa in (YEAR, MONTH) else sa
        q = (start, ea, digits - (ea - start))
    rc, mag = copyinto(q, outq, mag)
    return rc, neg, mag


def truncate(x):
    return int(x) if x >= 0 else -int(-x)


def scale(iq, neg, mag, outq, factor, divide):
    rc, mag = copyinto(iq, outq, mag)
    if rc:
        return rc, None, None
    start, end, lead = outq
    ym = yearmonth(start)
    unit = month_units(end) if ym else unit_us(end)
    count = decimal.Decimal(mag // unit)
    if not ym and end > SECOND:
        count = count.scaleb(-fdigits(end))
    if neg:
        count = -count
    # The library takes the factor as a double and keeps its 16 significant
    # digits, as printf's %.15e gives them (0.94 becomes 0.9399999999999999).
    f = decimal.Decimal("%.15e" % float(factor))
    with decimal.localcontext() as ctx:
        ctx.prec = 80
        if divide:
            if f == 0:
                return -1202, None, None
            r = count / f
        else:
            r = count * f
    if not ym and end > SECOND:
        r = r.scaleb(fdigits(end))
    r = truncate(r)
    rneg, rmag = r < 0, abs(r) * unit
    mid = outq if divide else ((SECOND if start > SECOND else start), end, 9)
    lead_unit = (12 if start == YEAR and end == MONTH else 1) if ym else US[mid[0]]
    leadval = rmag // (lead_unit * (1 if not ym else month_units(end)))
    if leadval >= 10**mid[2]:
        return -1265, None, None
    rc, rmag = copyinto(mid, outq, rmag)
    if rc:
        return rc, None, None
    return 0, rneg, rmag


def commonqual(q1, q2):
    if q1 == q2:
        return q1
    s1, e1, l1 = q1
    s2, e2, l2 = q2
    start, end = min(s1, s2), max(e1, e2)
    lead = l1 if s1 < s2 else l2
    if lead + end - start > 24 or (yearmonth(start) and not yearmonth(end)):
        return None
    return (start, end, lead)


def ratio(q1, n1, m1, q2, n2, m2):
    c = commonqual(q1, q2)
    if c is None:
        return -1268, None
    rc, m1 = copyinto(q1, c, m1)
    if rc == 0:
        rc, m2 = copyinto(q2, c, m2)
    if rc:
        return rc, None
    if m2 == 0:
        return -1202, None
    v = fractions.Fraction(m1 * (-1 if n1 else 1), m2 * (-1 if n2 else 1))
    return 0, float(v)


def rand_factor(rnd):
    r = rnd.random()
    if r < 0.05:
        return "0"
    if r < 0.3:
        t = "%d" % rnd.randrange(1, 30)
    elif r < 0.5:
        t = "%d.5" % rnd.randrange(0, 10)
    else:
        digits = "%d" % rnd.randrange(1, 10**rnd.randrange(1, 7))
        t = str(decimal.Decimal(digits).scaleb(rnd.randrange(-7, 1)))
    return ("-" if rnd.random() < 0.3 else "") + t


def main():
    op, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    nowdt = datetime.datetime.strptime(sys.argv[4], "%Y-%m-%d %H:%M:%S")
    now = [nowdt.year, nowdt.month, nowdt.day, nowdt.hour, nowdt.minute, nowdt.second, 0]
    rnd = random.Random(seed)
    out = sys.stdout
    for _ in range(n):
        if op in ("add", "subinv"):
            dq = rnd.choice(DT_QUALS)
            fit = [q for q in IV_QUALS if q[1] <= dq[1] and q[0] >= dq[0]]
            iq = rnd.choice(fit if fit and rnd.random() < 0.85 else IV_QUALS)
            f = trim(dq, rand_datetime(rnd), now)
            neg, mag = rand_interval(rnd, iq)
            rc, r = add(dq, f, iq, neg != (op == "subinv"), mag, now)
            out.write("%04x|%s|%04x|%s||%d|%s\n" % (dtqual(*dq), dttext(dq, f), ivqual(*iq), ivtext(iq, neg, mag), rc,
                                                    dttext(dq, r) if rc == 0 else ""))
        elif op == "sub":
            a = rnd.choice(DT_QUALS)
            b = a
            if rnd.random() < 0.15:
                b = rnd.choice([q for q in DT_QUALS if q[0] >= a[0]])
            f1 = trim(a, rand_datetime(rnd), now)
            f2 = rand_datetime(rnd) if rnd.random() < 0.5 else list(f1)
            if rnd.random() < 0.5:
                f2[5] = rnd.randrange(60)
                f2[2] = max(1, f2[2] - rnd.randrange(3))
            f2 = trim(b, f2, now)
            if a[1] < DAY:
                choices = [(a[0], a[1], 4 if a[0] == YEAR else 2), (MONTH, MONTH, 5), (YEAR, YEAR, 4), (DAY, DAY, 3)]
            else:
                start = DAY if a[0] in (YEAR, MONTH) else a[0]
                own = (start, a[1], a[1] - a[0] + (4 if a[0] == YEAR else 2) - (a[1] - start))
                choices = [own, own, (DAY, HOUR, 3), (DAY, SECOND, 9), (HOUR, MINUTE, 5), (MINUTE, SECOND, 9),
                           (SECOND, F3, 9), (YEAR, MONTH, 4), (DAY, DAY, 7)]
            outq = rnd.choice(choices)
            rc, neg, mag = difference(a, f1, b, f2, outq, now)
            out.write("%04x|%s|%04x|%s|%04x|%d|%s\n" % (dtqual(*a), dttext(a, f1), dtqual(*b), dttext(b, f2),
                                                        ivqual(*outq), rc, ivtext(outq, neg, mag) if rc == 0 else ""))
        elif op in ("mul", "div"):
            iq = rnd.choice(IV_QUALS)
            r = rnd.random()
            if r < 0.6:
                outq = iq
            elif r < 0.9:
                outq = rnd.choice([q for q in IV_QUALS if yearmonth(q[0]) == yearmonth(iq[0])])
            else:
                outq = rnd.choice(IV_QUALS)
            neg, mag = rand_interval(rnd, iq)
            factor = rand_factor(rnd)
            rc, rneg, rmag = scale(iq, neg, mag, outq, factor, op == "div")
            out.write("%04x|%s|%04x||%s|%d|%s\n" % (ivqual(*iq), ivtext(iq, neg, mag), ivqual(*outq), factor, rc,
                                                    ivtext(outq, rneg, rmag) if rc == 0 else ""))
        elif op == "ratio":
            q1 = rnd.choice(IV_QUALS)
            q2 = q1 if rnd.random() < 0.4 else rnd.choice(IV_QUALS)
            n1, m1 = rand_interval(rnd, q1)
            n2, m2 = rand_interval(rnd, q2)
            rc, v = ratio(q1, n1, m1, q2, n2, m2)
            out.write("%04x|%s|%04x|%s||%d|%s\n" % (ivqual(*q1), ivtext(q1, n1, m1), ivqual(*q2), ivtext(q2, n2, m2), rc,
                                                    repr(v) if rc == 0 else ""))
        else:
            sys.exit("unknown operation " + op)


if __name__ == "__main__":
    main()
