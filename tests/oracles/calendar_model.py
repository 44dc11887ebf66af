#!/usr/bin/env python3
"""Hebrew and Islamic calendar models written from the calendar rules, and
Python's datetime for the Gregorian side.

  check            asserts the models against dates worked out by hand
                   (Rosh Hashanah of several years, known new years of the
                   Islamic tabular calendar); prints "ok"
  hebrew STEP      every STEP-th day from 0001-01-01 to 9999-12-31:
                   "<y> <m 1-12> <d> <weekday> <heb year> <month> <name index> <day> <day of year>"
  islamic STEP     the same from 0622-07-18:
                   "<y> <m> <d> <weekday> <isl year> <month> <day> <day of year>"
The Gregorian day count G is date.toordinal() - 1; weekdays 0 = Sunday.
"""
import datetime
import sys


def heb_newyear(a):
    """Day number (G + 6307) of 1 Tishri of Hebrew year a + 3744."""
    L = (7 * a + 1) % 19
    m = 12 * a + (7 * a + 1) // 19
    p = 39673 * m + 8339
    day = p // 25920 + 28 * m - 2
    w = (p % 181440) // 25920
    r = p % 25920
    if (L < 12 and w == 3 and r >= 16404) or (L < 7 and w == 2 and r >= 23269):
        day += 1
        w += 1
    if w in (1, 4, 6):
        day += 1
    return day


def heb_start(h):
    return heb_newyear(h - 3744) - 6307


def heb_len(h):
    return heb_start(h + 1) - heb_start(h)


def heb_months(h):
    """Month lengths of Hebrew year h in the year's order."""
    n = heb_len(h)
    kind = n % 10  # 3 deficient, 4 regular, 5 complete
    heshvan = 30 if kind == 5 else 29
    kislev = 29 if kind == 3 else 30
    if n > 356:
        return [30, heshvan, kislev, 29, 30, 30, 29, 30, 29, 30, 29, 30, 29]
    return [30, heshvan, kislev, 29, 30, 29, 30, 29, 30, 29, 30, 29]


def greg_to_heb(d):
    g = d.toordinal() - 1
    h = d.year + 3760 - (1 if d.month <= 2 else 0)
    while heb_start(h + 1) <= g:
        h += 1
    while heb_start(h) > g:
        h -= 1
    doy = g - heb_start(h)
    months = heb_months(h)
    rest = doy
    m = 0
    while rest >= months[m]:
        rest -= months[m]
        m += 1
    leap = len(months) == 13
    if not leap:
        name = m
    else:
        name = m if m <= 4 else 12 if m == 5 else 13 if m == 6 else m - 1
    return h, m, name, rest + 1, doy


ISL_EPOCH = 227013  # G of 1 Muharram 1 (Thursday 18 July 622)


def isl_year_len(y):
    return 355 if (14 + 11 * y) % 30 < 11 else 354


def greg_to_isl(d):
    e = d.toordinal() - 1 - ISL_EPOCH
    y = 1
    while e >= 10631:
        e -= 10631
        y += 30
    while e >= isl_year_len(((y - 1) % 30) + 1):
        e -= isl_year_len(((y - 1) % 30) + 1)
        y += 1
    doy = e
    lengths = [30 if m % 2 == 0 else 29 for m in range(12)]
    if isl_year_len(((y - 1) % 30) + 1) == 355:
        lengths[11] = 30
    m = 0
    while e >= lengths[m]:
        e -= lengths[m]
        m += 1
    return y, m, e + 1, doy


def wday(d):
    return d.isoweekday() % 7


def check():
    # Rosh Hashanah (1 Tishri) by hand from published calendars.
    rosh = {5760: (1999, 9, 11), 5761: (2000, 9, 30), 5781: (2020, 9, 19), 5782: (2021, 9, 7),
            5783: (2022, 9, 26), 5784: (2023, 9, 16), 5785: (2024, 10, 3), 5786: (2025, 9, 23)}
    for h, ymd in rosh.items():
        assert heb_start(h) == datetime.date(*ymd).toordinal() - 1, h
        assert greg_to_heb(datetime.date(*ymd))[1:4] == (0, 0, 1), h
    # Leap years of the cycle and year lengths.
    assert heb_len(5784) == 383 and heb_len(5785) == 355 and heb_len(5783) == 355
    assert greg_to_heb(datetime.date(2000, 4, 20)) == (5760, 7, 6, 15, greg_to_heb(datetime.date(2000, 4, 20))[4])
    assert greg_to_heb(datetime.date(2024, 2, 10))[:4] == (5784, 5, 12, 1)
    assert greg_to_heb(datetime.date(2024, 3, 24))[:4] == (5784, 6, 13, 14)
    assert greg_to_heb(datetime.date(1, 1, 1))[:4] == (3761, 3, 3, 18)
    assert greg_to_heb(datetime.date(5000, 1, 1))[:4] == (8760, 2, 2, 20)
    # Islamic new years.
    assert greg_to_isl(datetime.date(622, 7, 18))[:3] == (1, 0, 1)
    assert greg_to_isl(datetime.date(2000, 4, 5))[:3] == (1421, 0, 1)
    assert greg_to_isl(datetime.date(2024, 7, 7))[:3] == (1446, 0, 1)
    assert wday(datetime.date(622, 7, 18)) == 4 and wday(datetime.date(2024, 7, 7)) == 0
    print("ok")


def sweep(kind, step):
    d = datetime.date(1, 1, 1) if kind == "hebrew" else datetime.date(622, 7, 18)
    last = datetime.date(9999, 12, 31)
    one = datetime.timedelta(days=step)
    out = []
    while True:
        if kind == "hebrew":
            h, m, name, day, doy = greg_to_heb(d)
            out.append("%d %d %d %d %d %d %d %d %d\n" % (d.year, d.month, d.day, wday(d), h, m, name, day, doy))
        else:
            y, m, day, doy = greg_to_isl(d)
            out.append("%d %d %d %d %d %d %d %d\n" % (d.year, d.month, d.day, wday(d), y, m, day, doy))
        if last - d < one:
            break
        d += one
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    if sys.argv[1] == "check":
        check()
    else:
        sweep(sys.argv[1], int(sys.argv[2]))
