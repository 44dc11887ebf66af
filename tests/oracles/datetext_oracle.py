#!/usr/bin/env python3
"""Expected DATE and ANSI DATETIME/INTERVAL texts from Python's datetime.

  dbdate N   first line: the DBDATE codes, '|'-separated; then N random days,
             one line each: "<day number>|<text 1>|<parse 1>|..." with, per
             code, the date written under it (strftime for the month and
             day, the year as four or as two digits) and the day number a
             reader gives back ("E" when the date does not exist). A
             two-digit year is read into the current century (DBCENTURY
             unset). Day numbers count 1900-01-01 as 1.
  dtime N    N random DATETIME values per qualifier: "<qual hex> <text>"
             with the fields from start to end unit as datetime writes them
  intv N     N random INTERVAL values per qualifier:
             "<qual hex> <text> <field values, comma-separated>" where the
             fields come from timedelta or from a month count by divmod
"""
import datetime
import random
import sys

BASE = datetime.date(1899, 12, 31).toordinal()
ORDERS = ["MDY", "DMY", "YMD", "YDM", "MYD", "DYM"]
SEPS = ["/", "-", ".", ",", "0"]


def codes():
    out = []
    for o in ORDERS:
        for w in "42":
            for s in SEPS:
                out.append(o.replace("Y", "Y" + w) + s)
    return out


def write(d, code):
    sep = code[-1]
    if sep == "0":
        sep = ""
    parts = []
    for c in code[:-1]:
        if c == "M":
            parts.append(d.strftime("%m"))
        elif c == "D":
            parts.append(d.strftime("%d"))
        elif c == "4":
            parts[-1] = "%04d" % d.year
        elif c == "2":
            parts[-1] = "%02d" % (d.year % 100)
        elif c == "Y":
            parts.append("")
    return sep.join(parts)


def reread(d, code):
    if "Y4" in code:
        return d.toordinal() - BASE
    c = datetime.date.today().year // 100
    try:
        return datetime.date(c * 100 + d.year % 100, d.month, d.day).toordinal() - BASE
    except ValueError:
        return "E"


def dbdate(n):
    rnd = random.Random(6121)
    cs = codes()
    print("|".join(cs))
    lo, hi = datetime.date(1, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal()
    out = []
    for _ in range(n):
        d = datetime.date.fromordinal(rnd.randint(lo, hi))
        fields = [str(d.toordinal() - BASE)]
        for c in cs:
            fields.append(write(d, c))
            fields.append(str(reread(d, c)))
        out.append("|".join(fields))
        if len(out) == 2048:
            print("\n".join(out))
            out = []
    if out:
        print("\n".join(out))


UNITS = [0, 2, 4, 6, 8, 10]  # YEAR .. SECOND


def qual(digits, start, end):
    return (digits << 8) | (start << 4) | end


def dtquals():
    qs = []
    for s in UNITS + [12]:
        for e in range(s if s < 12 else 11, 16):
            if e < s and not (s == 12 and e == 11):
                continue
            if e in (1, 3, 5, 7, 9):
                continue
            lead = 4 if s == 0 else 2
            if s == 12:
                digits = e - 10
            else:
                digits = lead + 2 * ((min(e, 10) - s) // 2) + (e - 10 if e > 10 else 0)
            qs.append((qual(digits, s, e), s, e))
    return qs


def dtime(n):
    rnd = random.Random(6123)
    lo, hi = datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)
    span = int((hi - lo).total_seconds())
    for q, s, e in dtquals():
        for _ in range(n):
            t = lo + datetime.timedelta(seconds=rnd.randint(0, span), microseconds=rnd.randint(0, 999999))
            text = ""
            if s != 12:
                full = "%04d" % t.year + t.strftime("-%m-%d %H:%M:%S")
                # positions of the fields in the full text
                pos = {0: 0, 2: 5, 4: 8, 6: 11, 8: 14, 10: 17}
                endpos = {0: 4, 2: 7, 4: 10, 6: 13, 8: 16, 10: 19}
                text = full[pos[s]:endpos[min(e, 10)]]
            if e > 10:
                text += "." + ("%06d" % t.microsecond)[: e - 10]
            print("%04x %s" % (q, text))


def intv(n):
    rnd = random.Random(6124)
    # year-month class
    for s, e in ((0, 0), (0, 2), (2, 2)):
        for p in range(1, 10):
            digits = p + (2 if (s, e) == (0, 2) else 0)
            q = qual(digits, s, e)
            for _ in range(n):
                lead = rnd.randint(0, 10 ** p - 1)
                if (s, e) == (0, 2):
                    months = rnd.randint(0, 11)
                    text, vals = "%d-%02d" % (lead, months), [lead, months]
                else:
                    text, vals = "%d" % lead, [lead]
                neg = rnd.random() < 0.3 and any(vals)
                print("%04x %s%s %s" % (q, "-" if neg else "", text, ",".join(map(str, vals))))
    # day-time class through timedelta
    names = {4: "days", 6: "hours", 8: "minutes", 10: "seconds"}
    for s in (4, 6, 8, 10):
        for e in [x for x in (4, 6, 8, 10) if x >= s] + [11, 12, 13, 14, 15]:
            for p in range(1, 10):
                digits = p + (min(e, 10) - s) + (e - 10 if e > 10 else 0)
                q = qual(digits, s, e)
                unit_us = {4: 86400, 6: 3600, 8: 60, 10: 1}[s] * 10 ** 6
                for _ in range(n):
                    lead = rnd.randint(0, 10 ** p - 1)
                    rest_us = rnd.randint(0, unit_us - 1)
                    td = datetime.timedelta(microseconds=lead * unit_us + rest_us)
                    # cut below the end unit
                    cut = {4: 86400 * 10 ** 6, 6: 3600 * 10 ** 6, 8: 60 * 10 ** 6, 10: 10 ** 6}.get(e)
                    if cut is None:
                        cut = 10 ** (6 - (e - 10))
                    us = (td // datetime.timedelta(microseconds=1)) // cut * cut
                    td = datetime.timedelta(microseconds=us)
                    total_s = td.days * 86400 + td.seconds
                    vals = []
                    if s == 4:
                        vals.append(td.days)
                        rem = td.seconds
                        for u in (6, 8, 10):
                            if u <= e:
                                vals.append((rem // {6: 3600, 8: 60, 10: 1}[u]) % {6: 24, 8: 60, 10: 60}[u])
                    else:
                        first = total_s // {6: 3600, 8: 60, 10: 1}[s]
                        vals.append(first)
                        for u in (8, 10):
                            if s < u <= e:
                                vals.append((total_s // {8: 60, 10: 1}[u]) % 60)
                    text = str(vals[0])
                    seps = {6: " ", 8: ":", 10: ":"}
                    u = s
                    for v in vals[1:]:
                        u += 2
                        text += seps[u] + "%02d" % v
                    if e > 10:
                        frac = ("%06d" % td.microseconds)[: e - 10]
                        text += "." + frac
                        vals.append(int(frac))
                    neg = rnd.random() < 0.3 and us != 0
                    print("%04x %s%s %s" % (q, "-" if neg else "", text, ",".join(map(str, vals))))


if __name__ == "__main__":
    mode, n = sys.argv[1], int(sys.argv[2])
    {"dbdate": dbdate, "dtime": dtime, "intv": intv}[mode](n)
