// Date and time parsing: the reverse of the formatting engine. A wide
// format of '%' directives is matched against wide input; what each
// directive reads goes into a parse state, and only when the whole text has
// been read is the state resolved (hour, month, year by century policy or
// era, the locale's calendar) into the caller's record. The input is a
// terminated text: every reader stops at its terminator.
#include <string.h>

#include "common/export.h"
#include "locale/century.h"
#include "locale/exttab.h"
#include "locale/lcint.h"
#include "locale/locrec.h"
#include "locale/mbchar.h"
#include "locale/numfmt.h"
#include "locale/objfile.h"
#include "locale/timefmt.h"

namespace {

using qvr::TimeDir;

// The fixed expansions of %D, %R and %T. conv hands them to sub like a locale format, so each
// number in them gets the same range check and state update as a directive written out by the
// caller.
const xn_wcval kFmtD[] = {'%', 'm', '/', '%', 'd', '/', '%', 'y', 0};
const xn_wcval kFmtR[] = {'%', 'H', ':', '%', 'M', 0};
const xn_wcval kFmtT[] = {'%', 'H', ':', '%', 'M', ':', '%', 'S', 0};

// Upper limit for values that end up in int32_t state fields. scan_alt clamps to it.
constexpr int32_t kBig = 2147483647;

// One parsing run over a format. run walks the format and passes each directive to conv, era_scan
// or alt_scan, which store what they read in *st and set its seen bit; sub comes back to run for
// formats inside formats. The readers take the input by pointer and move it past what they used. A
// false result ends the run, except in the trial matches of %EY.
struct Parser {
  xn_locrec* loc;
  xn_ptstate* st;
  int policy;
  int depth;

  // Sets the error and returns false, so a reader can end with "return fail(...)".
  bool fail(int e) {
    qvr::set_error(loc, e);
    return false;
  }
  // The zero test keeps the skipping loops from running past the terminator, whatever the class
  // tables say about the value 0.
  bool blank(xn_wcval v) { return v != 0 && qvr::time_class(loc, v, XN_CL_BLANK); }
  bool space(xn_wcval v) { return v != 0 && qvr::time_class(loc, v, XN_CL_SPACE); }
  static bool digit(xn_wcval v) { return v >= '0' && v <= '9'; }

  // The common case of the integer reader: digits at once, no white space
  // or sign in front, at most nine of them. 1 read, 0 failed, -1 when the
  // general reader must decide.
  int scan_digits(const xn_wcval** in, int w, int m, int64_t* value) {
    const xn_wcval* p = *in;
    if (!digit(*p)) return -1;
    int64_t room = w > 0 ? w : INT64_MAX;
    int64_t x = 0;
    int n = 0;
    while (n < room && n < 9 && digit(p[n])) x = x * 10 + (p[n++] - '0');
    if (n < room && digit(p[n])) return -1;
    p += n;
    // Characters still owed to reach the minimum m; zero or less means the minimum is met.
    int64_t left = m - n;
    // Blanks are skipped without being counted, while other white space uses up the width and
    // counts toward the minimum. With width 4, "12" followed by two blanks gives 12 and leaves the
    // input after the blanks.
    if (w > 0 && room > n) {
      // What is left of the width takes the blanks and white space after.
      int64_t wr = room - n;
      while (blank(*p)) ++p;
      while (wr > 0 && space(*p)) {
        ++p;
        --wr;
        --left;
      }
    }
    if (left > 0) return 0;
    *value = x;
    *in = p;
    return 1;
  }

  // A decimal number through the library's integer reader: width w (<= 0:
  // none) bounds the characters, m is the least number that must be read;
  // a '-' before the digits makes the reading fail.
  bool scan_int(const xn_wcval** in, int w, int m, int64_t* value) {
    int quick = scan_digits(in, w, m, value);
    // The quick result is final when it is 0 or 1; just -1 goes on to xn_scan_int. No error is set
    // here for a failed reading, because the caller knows which directive failed and picks the
    // number.
    if (quick >= 0) return quick == 1;
    const xn_wcval* p = *in;
    uint32_t v = 0;
    int neg = 0;
    int r;
    {
      qvr::ErrorKeep keep(loc);
      r = xn_scan_int(loc, &v, &neg, 10, &p, w, m);
    }
    if (r != 0 || neg) return false;
    *value = v;
    *in = p;
    return true;
  }

  // A number in lo..hi into *field: read error re, range error ge.
  bool num(const xn_wcval** in, const TimeDir& d, int64_t lo, int64_t hi, int re, int ge, int64_t* v) {
    if (!scan_int(in, d.width, d.precision, v)) return fail(re);
    if (*v < lo || *v > hi) return fail(ge);
    return true;
  }

  // A name of the trie at the input: its position, or -1.
  int lookup(const xn_wcval** in, int place) {
    int matched = 0, value = 0;
    if (xn_nt_lookup(loc, loc->time.tries[place], *in, &matched, &value) != 0) return -1;
    *in += matched;
    return value;
  }

  // Lower-cases input before it is compared with the trie characters. With a table, values from
  // 256 up are outside it and stay as they are.
  xn_wcval fold(xn_wcval c) {
    if (loc->tolower_tab != nullptr) return c < 256 ? loc->tolower_tab[c] : c;
    return im_towlower(loc, c);
  }

  // The longest alternative digit at the input (so that "twenty-three"
  // is not read as "twenty" followed by "three"): its value, or -1.
  int altdigit(const xn_wcval** in) {
    // Each level is a list of siblings for one character position, and child leads to the next
    // position. The walk goes on past a complete digit and remembers the last one in best and end,
    // so a longer digit that breaks off halfway falls back to the shorter one already found.
    const xn_namenode* level = loc->time.tries[XN_NT_ALTDIG];
    const xn_wcval* p = *in;
    int best = -1;
    const xn_wcval* end = p;
    while (level != nullptr && *p != 0) {
      xn_wcval c = fold(*p);
      const xn_namenode* n = level;
      while (n != nullptr && static_cast<xn_wcval>(n->character) != c) n = n->sibling;
      if (n == nullptr) break;
      ++p;
      if (n->end) {
        best = n->value;
        end = p;
      }
      level = n->child;
    }
    if (best >= 0) *in = end;
    return best;
  }

  // Alternative-digit reader.
  bool scan_alt(const xn_wcval** in, const TimeDir& d, int64_t* value) {
    const xn_wcval* p = *in;
    int64_t room = d.width > 0 ? d.width : INT64_MAX;
    while (space(*p)) {
      room -= columns(*p);
      ++p;
      if (room <= 0) return false;
    }
    int n = loc->time.alt_digits_count;
    int dg = altdigit(&p);
    if (dg < 0) return false;
    int64_t v = dg;
    int count = 1;
    --room;
    while (room > 0) {
      const xn_wcval* q = p;
      int next = altdigit(&q);
      if (next < 0) break;
      p = q;
      // The digits form a number in base n, the size of the locale's digit list. With ten digits,
      // "2" then "3" gives 2 * 10 + 3 = 23; with a list of one hundred, 23 can be a single digit.
      v = v * n + next;
      // Clamping at each step keeps the next multiplication inside 64 bits and the later cast to
      // int32_t valid. Most directives then reject the value in their range check.
      if (v > kBig) v = kBig;
      ++count;
      --room;
    }
    if (count < d.precision) return false;
    *value = v;
    *in = p;
    return true;
  }

  int columns(xn_wcval v) {
    int fw = xn_ctype(loc, "full_width");
    return fw != 0 && qvr::time_class(loc, v, fw) ? 2 : 1;
  }

  // A nested format at the input.
  bool sub(const xn_wcval** in, const xn_wcval* f) {
    if (f == nullptr) return false;
    // A locale format may name itself, directly or through another one (%c inside d_t_fmt), and
    // would recurse without end. Eight levels below the caller's format are allowed.
    if (depth >= qvr::kTimeFmtDepth) return fail(XN_EBADCONV);
    ++depth;
    const xn_wcval* r = run(*in, f);
    // The depth is restored on failure too, since %EY carries on with the next era after a failed
    // trial.
    --depth;
    if (r == nullptr) return false;
    *in = r;
    return true;
  }

  // Fraction digits (the precision and width already set).
  bool frac(const xn_wcval** in, const TimeDir& d) {
    const xn_wcval* p = *in;
    int n = 0;
    int32_t v = 0;
    while (digit(*p) && (d.width <= 0 || n < d.width)) {
      if (n < 6) v = v * 10 + static_cast<int32_t>(*p - '0');
      ++n;
      ++p;
    }
    if (n < 1 || n < d.precision) return fail(XN_ENOFRAC);
    for (int k = n; k < 6; ++k) v *= 10;
    st->usec = v;
    st->seen |= XN_PT_FRAC;
    *in = p;
    return true;
  }

  // Reads the optional digit count after %F or %iF, 0 to 5. It sets the minimum and raises the
  // width to at least the same, so %F3 on "12345" takes "123" (123000 microseconds) and leaves
  // "45". With %F0 the width becomes 0, which frac takes as no limit, and one digit is still
  // required.
  bool frac_digit(const xn_wcval** f, TimeDir* d) {
    xn_wcval c = **f;
    if (digit(c)) {
      if (c > '5') return fail(XN_EBADCONV);
      d->precision = static_cast<int32_t>(c - '0');
      if (d->width < d->precision) d->width = d->precision;
      ++*f;
    }
    return true;
  }

  // A month number and a month name exclude each other: storing one clears the bit of the other,
  // so the month read last wins in resolve. They are kept apart because outside the Gregorian
  // calendar resolve stores them in different record fields.
  void set_month_number(int32_t m) {
    st->mon = m;
    st->seen = (st->seen | XN_PT_MON) & ~static_cast<uint32_t>(XN_PT_MONNAME);
  }
  void set_month_name(int32_t m) {
    st->monname = m;
    st->seen = (st->seen | XN_PT_MONNAME) & ~static_cast<uint32_t>(XN_PT_MON);
  }

  // Handles the letter after %E, in a locale that has eras.
  bool era_scan(const xn_wcval** in, const xn_wcval** f, const TimeDir& d) {
    xn_wcval l = **f;
    if (l == 0) return fail(XN_EBADCONV);
    ++*f;
    // Year kind 3 means an era year, 1 a full year and 2 a two-digit year or century. The last
    // directive to set it decides which rule resolve tries first; a nested format below can still
    // change it.
    st->year_kind = 3;
    const xn_timecat& t = loc->time;
    int64_t v = 0;
    switch (l) {
      case 'C':
      case 'g': {
        // Both era name tries give an index into t.eras.
        int i = lookup(in, XN_NT_ERA);
        if (i < 0) i = lookup(in, XN_NT_ERA2);
        if (i < 0) return fail(XN_EERA);
        st->era_index = i;
        st->seen |= XN_PT_ERANAME;
        return true;
      }
      case 'y':
        if (!scan_int(in, d.width, d.precision, &v)) return fail(XN_ERDYEAR);
        st->era_year = static_cast<int32_t>(v);
        st->seen |= XN_PT_ERAYEAR;
        return true;
      case 'Y':
        // Which era's year format fits is not known in advance, so each is tried in locale order
        // on a copy of the state and of the input position. A failed trial then leaves no
        // half-read fields behind. The first format that fits is run again on the real state.
        for (int i = 0; i < t.era_count; ++i) {
          const xn_erarec* e = t.eras[i];
          if (e == nullptr || e->year_fmt_w == nullptr) continue;
          xn_ptstate scratch = *st;
          xn_ptstate* keep = st;
          st = &scratch;
          const xn_wcval* q = *in;
          bool ok;
          {
            qvr::ErrorKeep kept(loc);
            ok = sub(&q, e->year_fmt_w);
          }
          // The real state must be back in place before the second run and before the next trial,
          // because scratch ends with this pass of the loop.
          st = keep;
          if (ok) return sub(in, e->year_fmt_w);
        }
        return fail(XN_EERA);
      case 'c': return sub(in, t.era_d_t_fmt_w);
      case 'x': return sub(in, t.era_d_fmt_w);
      case 'X': return sub(in, t.era_t_fmt_w);
    }
    return fail(XN_EBADCONV);
  }

  // Handles the letter after %O, in a locale that has alternative digits. The ranges and state
  // updates match the plain directives, but the number comes from scan_alt.
  bool alt_scan(const xn_wcval** in, const xn_wcval** f, const TimeDir& d) {
    xn_wcval l = **f;
    if (l == 0) return fail(XN_EBADCONV);
    ++*f;
    int64_t v = 0;
    // Reads into v and checks its range; re and ge are the read and range errors, as in num.
    auto rd = [&](int re, int64_t lo, int64_t hi, int ge) {
      if (!scan_alt(in, d, &v)) return fail(re);
      if (v < lo || v > hi) return fail(ge);
      return true;
    };
    switch (l) {
      case 'H':
        if (!rd(XN_ERDHOUR, 0, 23, XN_EHOUR)) return false;
        st->hour24 = static_cast<int32_t>(v);
        st->hour_kind = 1;
        st->seen |= XN_PT_HOUR24;
        return true;
      case 'I':
        if (!rd(XN_ERDHOUR, 1, 12, XN_EHOUR)) return false;
        st->hour12 = static_cast<int32_t>(v);
        st->hour_kind = 2;
        st->seen |= XN_PT_HOUR12;
        return true;
      case 'M':
        if (!rd(XN_ERDMIN, 0, 59, XN_EMIN)) return false;
        st->min = static_cast<int32_t>(v);
        st->seen |= XN_PT_MIN;
        return true;
      case 'S':
        if (!rd(XN_ERDSEC, 0, 61, XN_ESEC)) return false;
        st->sec = static_cast<int32_t>(v);
        st->seen |= XN_PT_SEC;
        return true;
      case 'd':
      case 'e':
        if (!rd(XN_ERDMDAY, 1, 31, XN_EMDAY)) return false;
        st->mday = static_cast<int32_t>(v);
        st->seen |= XN_PT_MDAY;
        return true;
      case 'm':
        if (!rd(XN_ERDMON, 1, loc->time.mon_count, XN_EMON)) return false;
        // Months are read from 1 and stored from 0.
        set_month_number(static_cast<int32_t>(v - 1));
        return true;
      case 'w':
        if (!rd(XN_ERDWDAY, 0, 6, XN_EWDAY)) return false;
        st->wday = static_cast<int32_t>(v);
        st->seen |= XN_PT_WDAY;
        return true;
      case 'y':
        if (!rd(XN_ERDYEAR, 0, kBig, XN_ERDYEAR)) return false;
        // With eras the number is a year within an era and has no upper limit of 99. Without them
        // it is a two-digit year, and the century comes from %C or the policy.
        if (qvr::has_eras(loc)) {
          st->era_year = static_cast<int32_t>(v);
          st->year_kind = 3;
          st->seen |= XN_PT_ERAYEAR;
        } else {
          if (v > 99) return fail(XN_ENOERA);
          st->yy = static_cast<int32_t>(v);
          st->year_kind = 2;
          st->seen |= XN_PT_YY;
        }
        return true;
    }
    return fail(XN_EBADCONV);
  }

  // Handles one plain directive; l is its letter and *f already stands after it. The prefix d is
  // passed by value because frac_digit changes it for %F and %iF.
  bool conv(xn_wcval l, const xn_wcval** in, const xn_wcval** f, TimeDir d) {
    const xn_timecat& t = loc->time;
    int64_t v = 0;
    switch (l) {
      case '%':
        if (**in != '%') return fail(XN_EBADCONV);
        ++*in;
        return true;
      case 'a':
      case 'A': {
        // Full names are tried before abbreviations. The other way round, "Mon" would match the
        // start of "Monday" and leave "day" to break the next directive.
        int i = lookup(in, XN_NT_DAY);
        if (i < 0) i = lookup(in, XN_NT_ABDAY);
        if (i < 0) return fail(XN_ERDWDAY);
        st->wday = i;
        st->seen |= XN_PT_WDAY;
        return true;
      }
      case 'b':
      case 'B':
      case 'h': {
        int i = lookup(in, XN_NT_MON);
        if (i < 0) i = lookup(in, XN_NT_ABMON);
        if (i < 0) return fail(XN_ENOMONNAME);
        set_month_name(i);
        return true;
      }
      case 'C':
      case 'g':
        if (!num(in, d, 0, 99, XN_ERDYEAR, XN_EYEAR, &v)) return false;
        st->century = static_cast<int32_t>(v);
        st->year_kind = 2;
        st->seen |= XN_PT_CENTURY;
        return true;
      case 'c': return sub(in, t.d_t_fmt_w);
      case 'd':
      case 'e':
        if (!num(in, d, 1, 31, XN_ERDMDAY, XN_EMDAY, &v)) return false;
        st->mday = static_cast<int32_t>(v);
        st->seen |= XN_PT_MDAY;
        return true;
      case 'D': return sub(in, kFmtD);
      case 'F':
        if (!frac_digit(f, &d)) return false;
        return frac(in, d);
      case 'H':
        if (!num(in, d, 0, 23, XN_ERDHOUR, XN_EHOUR, &v)) return false;
        st->hour24 = static_cast<int32_t>(v);
        st->hour_kind = 1;
        st->seen |= XN_PT_HOUR24;
        return true;
      case 'I':
        if (!num(in, d, 1, 12, XN_ERDHOUR, XN_EHOUR, &v)) return false;
        st->hour12 = static_cast<int32_t>(v);
        st->hour_kind = 2;
        st->seen |= XN_PT_HOUR12;
        return true;
      case 'i': {
        xn_wcval m = **f;
        if (m == 0) return fail(XN_EBADCONV);
        ++*f;
        if (m == 'F') {
          if (!frac_digit(f, &d)) return false;
          // %iF requires the point in the input, where %F starts directly at the digits.
          if (**in != '.') return fail(XN_ENOPOINT);
          const xn_wcval* p = *in + 1;
          if (!frac(&p, d)) return false;
          *in = p;
          return true;
        }
        if (m == 'Y' || m == 'y') {
          const xn_wcval* p = *in;
          if (!digit(*p)) return fail(XN_ERDYEAR);
          int n = 0;
          // The number of digits decides the meaning, not the value: one or two make a two-digit
          // year, three or four a full year. "24" is stored as yy 24 and left to the century
          // policy, "2024" as year 124, and "0024" is the full year 24. A fifth digit stays in the
          // input.
          while (n < 4 && digit(*p)) {
            v = v * 10 + (*p++ - '0');
            ++n;
          }
          if (n <= 2) {
            st->yy = static_cast<int32_t>(v);
            st->year_kind = 2;
            st->seen |= XN_PT_YY;
          } else {
            st->year = static_cast<int32_t>(v - 1900);
            st->year_kind = 1;
            st->seen |= XN_PT_YEAR;
          }
          *in = p;
          return true;
        }
        return fail(XN_EBADCONV);
      }
      case 'j':
        if (!num(in, d, 1, 366, XN_EYDAY, XN_EYDAY, &v)) return false;
        // The day of the year is read from 1 and stored from 0.
        st->yday = static_cast<int32_t>(v - 1);
        st->seen |= XN_PT_YDAY;
        return true;
      case 'm':
        if (!num(in, d, 1, t.mon_count, XN_ERDMON, XN_EMON, &v)) return false;
        set_month_number(static_cast<int32_t>(v - 1));
        return true;
      case 'M':
        if (!num(in, d, 0, 59, XN_ERDMIN, XN_EMIN, &v)) return false;
        st->min = static_cast<int32_t>(v);
        st->seen |= XN_PT_MIN;
        return true;
      case 'n':
      case 't':
        // At least one white space character is required here, unlike a blank in the format, which
        // also matches nothing.
        if (!space(**in)) return fail(XN_ENOMATCH);
        while (space(**in)) ++*in;
        return true;
      case 'p': {
        int i = lookup(in, XN_NT_AMPM);
        if (i < 0) return fail(XN_ENOMATCH);
        st->ampm = i;
        st->hour_kind = 2;
        st->seen |= XN_PT_AMPM;
        return true;
      }
      case 'r': {
        if (t.t_fmt_ampm_w == nullptr) return false;
        // A failure inside the 12-hour format is reported as XN_EBADCONV, replacing the number set
        // by the inner directive.
        if (!sub(in, t.t_fmt_ampm_w)) return fail(XN_EBADCONV);
        return true;
      }
      case 'R': return sub(in, kFmtR);
      case 'S':
        // Up to 61, which leaves room for leap seconds.
        if (!num(in, d, 0, 61, XN_ERDSEC, XN_ESEC, &v)) return false;
        st->sec = static_cast<int32_t>(v);
        st->seen |= XN_PT_SEC;
        return true;
      case 'T': return sub(in, kFmtT);
      case 'u':
        if (!num(in, d, 1, 7, XN_ERDWDAY, XN_EWDAY, &v)) return false;
        // %u counts Monday as 1 and Sunday as 7, while the state counts Sunday as 0: 7 % 7 = 0,
        // and 1 to 6 stay the same.
        st->wday = static_cast<int32_t>(v % 7);
        st->seen |= XN_PT_WDAY;
        return true;
      case 'w':
        if (!num(in, d, 0, 6, XN_ERDWDAY, XN_ENOERA, &v)) return false;
        st->wday = static_cast<int32_t>(v);
        st->seen |= XN_PT_WDAY;
        return true;
      case 'x': return sub(in, t.d_fmt_w);
      case 'X': return sub(in, t.t_fmt_w);
      case 'y':
        if (!num(in, d, 0, 99, XN_ERDYEAR, XN_ENOERA, &v)) return false;
        st->yy = static_cast<int32_t>(v);
        st->year_kind = 2;
        st->seen |= XN_PT_YY;
        return true;
      case 'Y':
        if (!num(in, d, 0, 9999, XN_ERDYEAR, XN_ENOERA, &v)) return false;
        st->year = static_cast<int32_t>(v - 1900);
        st->year_kind = 1;
        st->seen |= XN_PT_YEAR;
        return true;
    }
    return fail(XN_EBADCONV);
  }

  // Matches the format from its start and returns the input position reached when the format ends.
  // Text left over is no error; the caller gets the position and can look for itself. Any mismatch
  // returns null with the state possibly half filled.
  const xn_wcval* run(const xn_wcval* in, const xn_wcval* f) {
    if (f == nullptr) {
      fail(XN_ENOFMT);
      return nullptr;
    }
    while (*f != 0) {
      xn_wcval c = *f;
      // A run of blanks in the format matches any number of blanks in the input, including none.
      if (blank(c)) {
        while (blank(*f)) ++f;
        while (blank(*in)) ++in;
        continue;
      }
      // Blanks in front of a literal character are skipped, so "12 :30" matches %H:%M.
      if (c != '%') {
        while (blank(*in)) ++in;
        if (*in != c) {
          fail(XN_ENOMATCH);
          return nullptr;
        }
        ++in;
        ++f;
        continue;
      }
      ++f;
      // Without a prefix there is no width and at least one character must be read. A letter
      // straight after the '%' cannot start a prefix, so the prefix reader is skipped; OR-ing 0x20
      // tests both cases at once.
      TimeDir d{-1, 1, 0, ' ', 0};
      bool letter = *f < 128 && (((*f | 0x20) >= 'a' && (*f | 0x20) <= 'z'));
      if (!letter && qvr::time_dirprefix(loc, &f, &d) != 0) return nullptr;
      xn_wcval l = *f;
      bool ok;
      if (l == 'E' && qvr::has_eras(loc)) {
        ++f;
        ok = era_scan(&in, &f, d);
      } else if (l == 'O' && qvr::has_altdigits(loc)) {
        ++f;
        ok = alt_scan(&in, &f, d);
      } else {
        // In a locale without eras or alternative digits the modifier is dropped and the next
        // letter read as a plain directive, so %Ey acts as %y. A format that ends after the
        // modifier fails just below.
        if (l == 'E' || l == 'O') l = *++f;
        if (l == 0) {
          fail(XN_EBADCONV);
          return nullptr;
        }
        ++f;
        ok = conv(l, &in, &f, d);
      }
      if (!ok) return nullptr;
    }
    return in;
  }
};

// Compares two era names. Two null names are equal. When the terminator is longer than one byte,
// zero bytes can occur inside characters, so the length is measured first; a length of zero or
// less counts as no match.
bool same_name(xn_locrec* loc, const unsigned char* a, const unsigned char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (qvr::term_len(loc) == 1) return strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
  int la = xn_mbsbytes(loc, a), lb = xn_mbsbytes(loc, b);
  return la > 0 && la == lb && memcmp(a, b, static_cast<size_t>(la)) == 0;
}

// The year (full) of era year ey in era e for month m (1-12) and day d.
int64_t era_to_year(const xn_erarec* e, int64_t ey, int m, int d) {
  int dir = e->direction < 0 ? -1 : 1;
  int64_t y = (ey - e->offset) * dir + e->start_year;
  if ((m - e->start_month) * dir < 0 || (m == e->start_month && (d - e->start_day) * dir < 0)) y += dir;
  return y;
}

// Resolves the parse state into the record: true, or false with the error.
bool resolve(xn_locrec* loc, const xn_ptstate& s, int policy, xn_calrec* c, bool* year_set) {
  bool greg = loc->time.calendar == XN_CAL_GREGORIAN;
  uint32_t seen = s.seen;
  // The hour follows the last hour directive. With an AM/PM mark, 12 is first reduced to 0: 12 AM
  // gives 0, 12 PM gives 12 and 3 PM gives 15. Without a mark the 12-hour value is stored as read,
  // and a mark alone falls back to a 24-hour value if there is one.
  if (seen & XN_PT_FRAC) c->usec = s.usec;
  if (seen & XN_PT_SEC) c->sec = s.sec;
  if (seen & XN_PT_MIN) c->min = s.min;
  if (seen & XN_PT_YDAY) c->yday = s.yday;
  if (seen & XN_PT_MDAY) c->mday = s.mday;
  if (seen & XN_PT_WDAY) c->wday = s.wday;
  // Hour.
  if (s.hour_kind == 2 && (seen & XN_PT_HOUR12) && (seen & XN_PT_AMPM)) c->hour = s.hour12 % 12 + 12 * s.ampm;
  else if (s.hour_kind == 2 && (seen & XN_PT_HOUR12)) c->hour = s.hour12;
  else if (seen & XN_PT_HOUR24) c->hour = s.hour24;
  // Month.
  bool month_read = (seen & (XN_PT_MON | XN_PT_MONNAME)) != 0;
  if (greg) {
    if (seen & XN_PT_MONNAME) c->mon = c->monname = s.monname;
    else if (seen & XN_PT_MON) c->mon = c->monname = s.mon;
  } else {
    // -1 marks the form of the month that was not read, for the conversion to the Gregorian
    // calendar in parse_wide.
    c->mon = (seen & XN_PT_MON) ? s.mon : -1;
    c->monname = (seen & XN_PT_MONNAME) ? s.monname : -1;
  }
  // The century policy and the eras need a month and day; 1 stands in for whichever was not read.
  int month1 = (seen & XN_PT_MON) ? s.mon + 1 : (seen & XN_PT_MONNAME) ? s.monname + 1 : 1;
  int day1 = (seen & XN_PT_MDAY) ? s.mday : 1;
  auto by_policy = [&]() {
    int cen = xn_getcentury(loc, month1, day1, s.yy, policy);
    if (cen < 0) return false;
    // Record years count from 1900: century 20 with yy 24 gives 2000 + 24 - 1900 = 124.
    c->year = cen * 100 + s.yy - 1900;
    *year_set = true;
    return true;
  };
  auto set_year = [&](int64_t y) {
    c->year = static_cast<int32_t>(y);
    *year_set = true;
  };
  // Year.
  if (s.year_kind == 2 && (seen & XN_PT_YY) && (seen & XN_PT_CENTURY)) {
    set_year(int64_t{s.century} * 100 + s.yy - 1900);
    return true;
  }
  if (s.year_kind == 2 && (seen & XN_PT_YY)) return by_policy();
  if (s.year_kind == 1 && (seen & XN_PT_YEAR)) {
    set_year(s.year);
    return true;
  }
  // An era name gives a year only together with a month and a day, since those decide which
  // calendar year an era year falls in. Without them control passes to the fallbacks at the end.
  if (s.year_kind == 3 && (seen & XN_PT_ERANAME) && month_read && (seen & XN_PT_MDAY)) {
    const xn_timecat& t = loc->time;
    if (!qvr::has_eras(loc) || s.era_index < 0 || s.era_index >= t.era_count || t.eras[s.era_index] == nullptr) {
      qvr::set_error(loc, XN_EERA);
      return false;
    }
    // An era name without a number counts as year 1.
    int64_t ey = (seen & XN_PT_ERAYEAR) ? s.era_year : 1;
    const unsigned char* nm = t.eras[s.era_index]->name;
    // One era name can cover several records, each with its own start and offset, while the name
    // lookup gives one index. The search goes from that index down to 0 through records of the
    // same name and takes the first whose span contains the computed date.
    for (int i = s.era_index; i >= 0; --i) {
      const xn_erarec* e = t.eras[i];
      if (e == nullptr || (i != s.era_index && !same_name(loc, e->name, nm))) continue;
      int64_t y = era_to_year(e, ey, month1, day1);
      if (qvr::era_contains(e, y, month1, day1)) {
        set_year(y - 1900);
        return true;
      }
    }
    qvr::set_error(loc, XN_EERA);
    return false;
  }
  // Reached when the last year directive lacked what it needed, for example a full year followed
  // by %EX, which leaves year kind 3 with no era name. The most complete form read is used; a
  // century alone gives its first year, so 19 becomes 1900. If no year was read, the record's year
  // stays and the result is still true.
  if (seen & XN_PT_YEAR) set_year(s.year);
  else if ((seen & XN_PT_CENTURY) && (seen & XN_PT_YY)) set_year(int64_t{s.century} * 100 + s.yy - 1900);
  else if (seen & XN_PT_YY) return by_policy();
  else if (seen & XN_PT_CENTURY) set_year(int64_t{s.century} * 100 - 1900);
  return true;
}

// Shared by the wide and multibyte entry points. All work is done on local copies, so an error at
// any step leaves the caller's record as it was.
const xn_wcval* parse_wide(xn_locrec* loc, const xn_wcval* input, const xn_wcval* format, xn_timerec* record,
                           int policy) {
  if (qvr::is_static_locale(loc) || loc == nullptr) return nullptr;
  if (input == nullptr || record == nullptr) {
    qvr::set_error(loc, XN_ENULLSTR);
    return nullptr;
  }
  xn_ptstate s;
  memset(&s, 0, sizeof s);
  const xn_wcval* end = xn_ptime_engine(loc, input, format, &s, policy);
  if (end == nullptr) return nullptr;
  xn_calrec local;
  // Starting from the caller's record lets several calls fill in one record piece by piece, such
  // as a date first and a time later.
  xn_timerec_to_cal(record, &local);
  bool year_set = false;
  if (!resolve(loc, s, policy, &local, &year_set)) return nullptr;
  xn_calrec g;
  if (xn_cal_local_to_gregorian(loc, &local, &g) != 0) return nullptr;
  // A date read with its month, day and year must exist (also when the
  // year came from two digits or an era).
  bool month_read = (s.seen & (XN_PT_MON | XN_PT_MONNAME)) != 0;
  if (month_read && (s.seen & XN_PT_MDAY) && year_set) {
    int64_t y = int64_t{g.year} + 1900;
    // This range also makes the cast of the year to int16_t below lossless.
    if (y < 1 || y > 9999) {
      qvr::set_error(loc, XN_EYEAR);
      return nullptr;
    }
    if (g.mon < 0 || g.mon >= loc->time.mon_count || g.mon > 11) {
      qvr::set_error(loc, XN_EMON);
      return nullptr;
    }
    xn_daterec dr;
    dr.month = static_cast<int16_t>(g.mon + 1);
    dr.day = static_cast<int16_t>(g.mday);
    dr.year = static_cast<int16_t>(y);
    int32_t n = 0;
    // The day number exists just for real dates, so it serves as the test: 30 February passes the
    // 1 to 31 check but gets no number. Every such failure is reported as XN_ERDMDAY.
    bool numbered;
    {
      qvr::ErrorKeep keep(loc);
      numbered = g.mday >= 1 && g.mday <= 31 && xn_daynum(loc, &dr, &n) == 0;
    }
    if (!numbered) {
      qvr::set_error(loc, XN_ERDMDAY);
      return nullptr;
    }
    // The weekday is derived from the day number if the text gave none; one that was read is kept
    // without comparing it with the date. Adding 7 keeps the result in 0 to 6 when n is negative:
    // -1 gives 6.
    if (loc->time.calendar == XN_CAL_GREGORIAN && !(s.seen & XN_PT_WDAY)) g.wday = ((n % 7) + 7) % 7;
  }
  xn_cal_to_timerec(&g, record);
  return end;
}

}  // namespace

// Runs the parsing engine on a zeroed or caller state: the input position
// after the text read, or null with the error on the locale.
QVR_API const xn_wcval* xn_ptime_engine(xn_locrec* locale, const xn_wcval* input, const xn_wcval* format,
                                        xn_ptstate* state, int policy) {
  if (qvr::is_static_locale(locale) || locale == nullptr) return nullptr;
  if (input == nullptr || state == nullptr) {
    qvr::set_error(locale, XN_ENULLSTR);
    return nullptr;
  }
  // Nesting starts at depth 0. The state is not cleared here, so fields from an earlier run stay
  // in it unless they are read again.
  Parser p{locale, state, policy, 0};
  return p.run(input, format);
}

// Parses wide input under a wide format into the record (changed only on
// success): the first character not consumed, or null with the error.
QVR_API const xn_wcval* xn_wcsptime(xn_locrec* locale, const xn_wcval* input, const xn_wcval* format,
                                    xn_timerec* record, int policy) {
  return parse_wide(locale, input, format, record, policy);
}

// Parses multibyte input: the position in the input just after what was
// consumed (the input itself when nothing was), or null with the error.
QVR_API const unsigned char* xn_mbsptime(xn_locrec* locale, const unsigned char* input,
                                         const unsigned char* format, xn_timerec* record, int policy) {
  if (qvr::is_static_locale(locale) || locale == nullptr) return nullptr;
  if (format == nullptr) {
    qvr::set_error(locale, XN_ENOFMT);
    return nullptr;
  }
  if (input == nullptr || record == nullptr) {
    qvr::set_error(locale, XN_ENULLSTR);
    return nullptr;
  }
  qvr::WideText wf, wi;
  if (!wf.convert(locale, format) || !wi.convert(locale, input)) return nullptr;
  const xn_wcval* end = parse_wide(locale, wi.get(), wf.get(), record, policy);
  if (end == nullptr) return nullptr;
  // The parser's position counts wide characters and has to be turned back into a byte position in
  // the multibyte input.
  long k = end - wi.get();
  if (k == 0) return input;
  // In a single-byte code set one wide character stands for one byte. Otherwise the input is
  // walked again character by character: three characters of 1, 2 and 1 bytes put the result at
  // input + 4.
  if (locale->single_byte) return input + k;
  const unsigned char* p = input;
  for (long i = 0; i < k; ++i) {
    const unsigned char* q = xn_full_mbsnext(locale, p);
    if (q == nullptr || q == p) return nullptr;
    p = q;
  }
  return p;
}
