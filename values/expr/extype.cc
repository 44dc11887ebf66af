// The typing rules of the expression operators: the class of an operand
// type, the result type of an operator, and the result's precision word or
// DATETIME/INTERVAL qualifier. Pure functions of their arguments.
#include "values/expr/exval.h"

#include "qvrrun/types.h"

namespace {

using namespace qvr;

constexpr int kYearToDay = 0x0804;
constexpr int kFloating = 0xFF;
constexpr int kMaxDigits = 32;

bool iscomparison(int code) { return code >= exop::kEq && code <= exop::kGt; }

bool isarith(int code) { return code >= exop::kAdd && code <= exop::kDiv; }

int minint(int a, int b) { return a < b ? a : b; }
int maxint(int a, int b) { return a > b ? a : b; }

// Digits and scale a numeric operand counts with.
void numberword(int word, int cls, int* digits, int* scale) {
  if (cls == EXC_CHAR || cls == EXC_NCHAR || cls == EXC_FLOAT) {
    *digits = 16;
    *scale = kFloating;
  } else if (cls == EXC_SMFLOAT) {
    *digits = 8;
    *scale = kFloating;
  } else {
    *digits = (word >> 8) & 0xFF;
    *scale = word & 0xFF;
  }
}

// The precision word of a numeric result.
int numberqual(int qa, int qb, int code, int ca, int cb) {
  int da, sa, db, sb;
  numberword(qa, ca, &da, &sa);
  numberword(qb, cb, &db, &sb);
  int digits, scale;
  if (code == exop::kDiv) {
    digits = minint(da + db, kMaxDigits);
    scale = kFloating;
  } else {
    bool floating = sa == kFloating || sb == kFloating;
    int ia, ib, ka, kb;
    if (floating) {
      ia = sa == kFloating ? da : da - sa;
      ib = sb == kFloating ? db : db - sb;
      ka = kb = 0;
    } else {
      ia = da - sa;
      ib = db - sb;
      ka = sa;
      kb = sb;
    }
    // A word whose scale passes its digits has no integer digits.
    ia = maxint(ia, 0);
    ib = maxint(ib, 0);
    if (code == exop::kAdd || code == exop::kSub) {
      digits = maxint(ia, ib) + 1;
      scale = maxint(ka, kb);
    } else if (code == exop::kMul) {
      digits = ia + ib;
      scale = ka + kb;
    } else {
      digits = ia;
      scale = ka;
    }
    digits = minint(digits, kMaxDigits);
    if (floating) {
      scale = kFloating;
    } else if (scale != 0) {
      scale = minint(scale, kMaxDigits - digits);
      digits += scale;
      if (digits >= kMaxDigits || scale == 0) scale = kFloating;
    }
  }
  if (digits < 16 && scale != 0 && (code == exop::kMul || code == exop::kDiv)) digits = 16;
  return digits << 8 | scale;
}

}  // namespace

// Returns the class bits of the type word's SQL code, 0 for other codes.
int qvr::extypeclass(int type) {
  switch (type & SQLTYPEMASK) {
    case SQLCHAR: case SQLVCHAR: return EXC_CHAR;
    case SQLSMINT: return EXC_SMINT;
    case SQLINT: case SQLSERIAL: return EXC_INT;
    case SQLFLOAT: return EXC_FLOAT;
    case SQLSMFLOAT: return EXC_SMFLOAT;
    case SQLMONEY: return EXC_MONEY;
    case SQLDATE: return EXC_DATE;
    case SQLDECIMAL: return EXC_DECIMAL;
    case SQLDTIME: return EXC_DTIME;
    case SQLINTERVAL: return EXC_INTERVAL;
    case SQLNCHAR: case SQLNVCHAR: return EXC_NCHAR;
    default: return 0;
  }
}

// Returns the result type; the first rule that applies wins.
int exrestype(int ta, int tb, int code) {
  int c = extypeclass(ta), d = extypeclass(tb), u = c | d;
  if (code == exop::kEq) {
    if (c == EXC_CHAR && d == EXC_CHAR) return SQLCHAR;
    if ((c == EXC_NCHAR && d == EXC_NCHAR) || u == (EXC_CHAR | EXC_NCHAR)) return SQLNCHAR;
    if (u & EXC_FLOAT) return (u & 0x200) ? SQLSMFLOAT : SQLFLOAT;
  }
  if (u & EXC_MONEY) return code == exop::kDiv && c == EXC_MONEY && d == EXC_MONEY ? SQLDECIMAL : SQLMONEY;
  if (u & EXC_DTIME) {
    bool dated = (c == EXC_DATE || c == EXC_DTIME) && (d == EXC_DATE || d == EXC_DTIME);
    return code == exop::kSub && dated ? SQLINTERVAL : SQLDTIME;
  }
  if (u & EXC_INTERVAL) return (u & EXC_DATE) ? SQLDTIME : SQLINTERVAL;
  if (u & EXC_DATE) return SQLDATE;
  if (isarith(code)) return SQLDECIMAL;
  if (u & (EXC_CHAR | EXC_DECIMAL | EXC_NCHAR)) return SQLDECIMAL;
  if (u & EXC_FLOAT) return SQLFLOAT;
  if (u & EXC_INT) return SQLINT;
  return SQLSMINT;
}

// Returns the result word: a qualifier when a DATETIME or INTERVAL operand
// decides it, else a precision word (digits << 8 | scale, 255 floating).
int exresqual(int qa, int qb, int code, int ta, int tb) {
  int ca = extypeclass(ta), cb = extypeclass(tb);
  bool timed = ((ca | cb) & (EXC_DTIME | EXC_INTERVAL)) != 0;
  if (timed && ca == EXC_DATE) {
    ca = EXC_DTIME;
    qa = kYearToDay;
  }
  if (timed && cb == EXC_DATE) {
    cb = EXC_DTIME;
    qb = kYearToDay;
  }
  if (ca == EXC_DTIME) {
    if (cb != EXC_DTIME) return qa;
    int sa = TU_START(qa), ea = TU_END(qa);
    if (code == exop::kSub) {
      if (ea >= TU_DAY && sa < TU_DAY) return TU_DTENCODE(TU_LEN(qa), TU_DAY, ea) & 0xFFFF;
      return qa;
    }
    if (iscomparison(code)) {
      int start = minint(sa, TU_START(qb)), end = maxint(ea, TU_END(qb));
      int digits = end - start + (start == TU_YEAR ? 4 : 2);
      return TU_DTENCODE(digits, start, end) & 0xFFFF;
    }
    return qa;
  }
  if (cb == EXC_DTIME) return qb;
  if (ca == EXC_INTERVAL) {
    int sa = TU_START(qa), ea = TU_END(qa);
    if (cb == EXC_INTERVAL && iscomparison(code)) {
      int sb = TU_START(qb), eb = TU_END(qb);
      int la = TU_LEN(qa) - (ea - sa), lb = TU_LEN(qb) - (eb - sb);
      int start = minint(sa, sb), end = maxint(ea, eb);
      int lead = sa < sb ? la : (sb < sa ? lb : maxint(la, lb));
      return TU_DTENCODE(lead + end - start, start, end) & 0xFFFF;
    }
    if (code == exop::kMul) {
      int start = sa == TU_FRAC ? TU_SECOND : sa;
      return TU_DTENCODE(ea - start + 9, start, ea) & 0xFFFF;
    }
    return qa;
  }
  if (cb == EXC_INTERVAL) return qb;
  return numberqual(qa, qb, code, ca, cb);
}
