#!/usr/bin/env python3
"""Expected DATE and century results from Python's datetime and calendar.

  days     every day from 0001-01-01 to 9999-12-31, one line each:
           "<day number> <month> <day> <year> <weekday 0=Sunday>"
           where the day number counts 1900-01-01 as 1
  leap     "<year> <0|1>" for the years -800 to 10800
  century  random two-digit-year cases, one line each:
           "<today y> <today m> <today d> <month> <day> <year> <policy> <result>"
           result is the century, or -27/-30/-31 for a date that does not
           exist (day, month, year); the distances between dates come from
           datetime, not from day-number formulas
"""
import calendar
import datetime
import random
import sys

BASE = datetime.date(1899, 12, 31).toordinal()


def days():
    out = sys.stdout
    one = datetime.timedelta(days=1)
    d = datetime.date(1, 1, 1)
    last = datetime.date(9999, 12, 31)
    lines = []
    while True:
        lines.append("%d %d %d %d %d\n" % (d.toordinal() - BASE, d.month, d.day, d.year, d.isoweekday() % 7))
        if len(lines) == 4096:
            out.write("".join(lines))
            lines = []
        if d == last:
            break
        d += one
    out.write("".join(lines))


def leap():
    for y in range(-800, 10801):
        print(y, 1 if calendar.isleap(y) else 0)


def make_date(y, m, d):
    """The date, or the error number of the first field that is wrong."""
    if not 1 <= y <= 9999:
        return 31
    if not 1 <= m <= 12:
        return 30
    if not 1 <= d <= calendar.monthrange(y, m)[1]:
        return 27
    return datetime.date(y, m, d)


def century(today, month, day, yy, policy):
    c = today.year // 100
    if policy not in "CFP":
        return c
    m = month or today.month
    d = day or today.day
    cands = []
    for y in (c * 100 + yy, c * 100 + yy - 100, c * 100 + yy + 100):
        got = make_date(y, m, d)
        if isinstance(got, int):
            return -got
        cands.append(got)
    cur, prev, nxt = cands
    if policy == "F":
        return c + 1 if cur <= today else c
    if policy == "P":
        return c - 1 if cur >= today else c
    dc, dp, dn = (abs((x - today).days) for x in cands)
    if dc < dp:
        return c + 1 if dn <= dc else c
    return c + 1 if dn <= dp else c - 1


def centuries():
    rnd = random.Random(6120)
    for _ in range(40000):
        ty = rnd.choice([rnd.randint(101, 9899), rnd.randint(1995, 2060)])
        today = datetime.date(ty, 1, 1) + datetime.timedelta(days=rnd.randint(0, 364))
        month = rnd.choice([0, rnd.randint(1, 12), rnd.randint(1, 12), 13])
        day = rnd.choice([0, rnd.randint(1, 28), rnd.randint(1, 31), rnd.randint(1, 31), 32])
        if rnd.random() < 0.05:
            month, day = 2, 29
        yy = rnd.randint(0, 99)
        policy = rnd.choice("CFPRX")
        print(today.year, today.month, today.day, month, day, yy, policy, century(today, month, day, yy, policy))


if __name__ == "__main__":
    {"days": days, "leap": leap, "century": centuries}[sys.argv[1]]()
