// The by-reference DATETIME and INTERVAL entries: arithmetic and extension
// on ANSI texts, the %-format conversions, qualifier texts and words.
#include <ctype.h>
#include <stdlib.h>

#include <memory>

#include "common/export.h"
#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "foreign/cobol/cobitem.h"
#include "qvrrun/bytes.h"
#include "qvrrun/dates.h"
#include "qvrrun/types.h"
#include "runtime/core/cxlib.h"
#include "values/time/dtarith.h"

using namespace qvr::eco;

namespace {

namespace err = qvr::sqlerr;

// The number items of the arithmetic entries: packed decimal with a sign
// nibble, 10 bytes, 8 implied decimals.
constexpr int kNumCode = qvr::COB_PACKED;
constexpr int kNumSize = 0x0A08;
// The precision word of the FLOAT value an INTERVAL ratio is held in.
constexpr int kRatioPrec = 0x10FF;
// YEAR TO FRACTION(3).
constexpr int16_t kNowQual = TU_DTENCODE(17, TU_YEAR, TU_F3);

// A DATETIME or INTERVAL text field parsed in ANSI form under qual, through
// the work buffer.
int dtin(char* work, const char* text, const int* len, const int* qual, dtime_rec* rec) {
  int rc = ecoget(work, text, arg(len));
  if (rc != 0) return rc;
  rec->qual = static_cast<int16_t>(arg(qual));
  return dtcvasc(work, rec);
}

int invin(char* work, const char* text, const int* len, const int* qual, intv_rec* rec) {
  int rc = ecoget(work, text, arg(len));
  if (rc != 0) return rc;
  rec->qual = static_cast<int16_t>(arg(qual));
  return incvasc(work, rec);
}

// The ANSI text of a result into the field, through the work buffer.
int dtout(char* work, const dtime_rec* rec, char* out, const int* outlen) {
  int rc = dttoasc(rec, work);
  return rc != 0 ? rc : ecoput(out, arg(outlen), work);
}

int invout(char* work, const intv_rec* rec, char* out, const int* outlen) {
  int rc = intoasc(rec, work);
  return rc != 0 ? rc : ecoput(out, arg(outlen), work);
}

// Runs body(buffers) and stores its result; -406 when the buffers cannot be
// made.
template <class F>
void withbufs(sqlctx* ctx, int* result, F&& body) {
  ecobufs* b = bufs(ctx);
  put(result, b == nullptr ? kNoContext : body(*b));
}

// DATETIME plus or minus INTERVAL.
void dtaddsub(const char* dt, const int* dl, const int* dq, const char* inv, const int* il, const int* iq, char* out,
              const int* outlen, int* result, bool minus) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      dtime_rec d{}, r{};
      intv_rec i{};
      int rc = dtin(b.a, dt, dl, dq, &d);
      if (rc == 0) rc = invin(b.a, inv, il, iq, &i);
      if (rc != 0) return rc;
      r.qual = d.qual;
      rc = minus ? dtsubinv(&d, &i, &r) : dtaddinv(&d, &i, &r);
      return rc != 0 ? rc : dtout(b.a, &r, out, outlen);
    });
  });
}

// INTERVAL times or divided by a number item.
void invbynum(const char* t, const int* l, const int* q, const void* num, char* out, const int* outlen,
              const int* rq, int* result, bool divide) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      intv_rec i{}, r{};
      int rc = invin(b.a, t, l, q, &i);
      if (rc != 0) return rc;
      if (num == nullptr) return kFieldCut;
      value_rec v{};
      rc = cobtoval(num, kNumCode, &v, kNumSize, nullptr);
      if (rc != 0) return rc;
      r.qual = static_cast<int16_t>(arg(rq));
      rc = divide ? invdivdec(&i, &v.v.dec, &r) : invmuldec(&i, &v.v.dec, &r);
      return rc != 0 ? rc : invout(b.a, &r, out, outlen);
    });
  });
}

// Owned storage from the C-library table.
struct CxFree {
  void operator()(char* p) const { cx_free(p); }
};
using cxtext = std::unique_ptr<char, CxFree>;

// A copy of the first n bytes of field, NUL-terminated; null without memory.
cxtext cxcopy(const char* field, int n) {
  cxtext p(static_cast<char*>(cx_malloc(static_cast<size_t>(n) + 1)));
  if (p) {
    memcpy(p.get(), field, static_cast<size_t>(n));
    p.get()[n] = '\0';
  }
  return p;
}

// The field copy of the %-format entries: blank-padded and cut to the field,
// -1273 when the text did not fit.
int fmtput(const char* text, char* out, int outlen) {
  stchar(text, out, outlen);
  return strlen(text) > static_cast<size_t>(outlen) ? err::kBadDateName : 0;
}

// The trimmed copies of a %-format entry's text and format fields (no format
// copy when its field is blank): 0, -1272 for an empty text, -1273 for an
// unusable output field, -1211 when no copy can be made.
int fmtinputs(const char* t, int l, const char* fmt, int fl, const char* out, int olen, cxtext* text,
              cxtext* format) {
  int tl = ecotrimlen(t, l);
  int ftl = ecotrimlen(fmt, fl);
  if (tl == 0) return err::kTimeFmtMissing;
  if (out == nullptr || olen <= 0) return err::kBadDateName;
  *text = cxcopy(t, tl);
  if (ftl > 0) *format = cxcopy(fmt, ftl);
  if (!*text || (ftl > 0 && !*format)) return err::kDateNoMemory;
  return 0;
}

// Text under a %-format (the default format when the field is blank) to
// ANSI text, for DATETIME or INTERVAL.
void cvasc(const char* t, const int* l, const char* fmt, const int* fl, char* out, const int* outlen, const int* q,
           int* result, bool interval) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      int olen = arg(outlen);
      cxtext text, format;
      int rc = fmtinputs(t, arg(l), fmt, arg(fl), out, olen, &text, &format);
      if (rc != 0) return rc;
      if (interval) {
        intv_rec r{};
        r.qual = static_cast<int16_t>(arg(q));
        rc = incvfmtasc(text.get(), format.get(), &r);
        if (rc == 0) rc = intoasc(&r, b.a);
      } else {
        dtime_rec r{};
        r.qual = static_cast<int16_t>(arg(q));
        rc = dtcvfmtasc(text.get(), format.get(), &r);
        if (rc == 0) rc = dttoasc(&r, b.a);
      }
      return rc != 0 ? rc : fmtput(b.a, out, olen);
    });
  });
}

// ANSI text to text under a %-format (the default format when the field is
// blank), for DATETIME or INTERVAL.
void toasc(const char* t, const int* l, const int* q, const char* fmt, const int* fl, char* out, const int* outlen,
           int* result, bool interval) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      int olen = arg(outlen);
      cxtext text, format;
      int rc = fmtinputs(t, arg(l), fmt, arg(fl), out, olen, &text, &format);
      if (rc != 0) return rc;
      if (interval) {
        intv_rec r{};
        r.qual = static_cast<int16_t>(arg(q));
        rc = incvasc(text.get(), &r);
        if (rc == 0) rc = intofmtasc(&r, b.b, kFieldMax + 1, format.get());
      } else {
        dtime_rec r{};
        r.qual = static_cast<int16_t>(arg(q));
        rc = dtcvasc(text.get(), &r);
        if (rc == 0) rc = dttofmtasc(&r, b.b, kFieldMax, format.get());
      }
      return rc != 0 ? rc : fmtput(b.b, out, olen);
    });
  });
}

// One word of a qualifier text: the word (to a blank, '(' or the end) and
// an optional parenthesised text after it, both lower-cased.
constexpr int kWordMax = 10;
struct qword {
  char word[kWordMax + 1];
  char paren[kWordMax + 1];
  bool hasparen;
};

int qualword(const char** pp, qword* w) {
  const char* p = *pp;
  w->word[0] = w->paren[0] = '\0';
  w->hasparen = false;
  while (*p == ' ') ++p;
  int n = 0;
  while (*p != '\0' && *p != ' ' && *p != '(') {
    if (n == kWordMax) return err::kBadQualifier;
    w->word[n++] = *p++;
  }
  w->word[n] = '\0';
  const char* after = p;
  while (*p == ' ') ++p;
  if (*p == '(') {
    ++p;
    n = 0;
    while (*p != ')') {
      if (*p == '\0' || n == kWordMax) return err::kBadQualifier;
      w->paren[n++] = *p++;
    }
    w->paren[n] = '\0';
    w->hasparen = true;
    after = p + 1;
  }
  rdownshift(w->word);
  rdownshift(w->paren);
  *pp = after;
  return 0;
}

int qualunit(const char* word) {
  static const char* const units[] = {"year", "month", "day", "hour", "minute", "second", "fraction"};
  for (int i = 0; i < 7; ++i) {
    if (strcmp(word, units[i]) == 0) return 2 * i;
  }
  return -1;
}

// A parenthesised precision as a decimal number (blanks around it allowed):
// 0 with *n, or -1262.
int qualnum(const char* text, int* n) {
  while (*text == ' ') ++text;
  if (!isdigit(static_cast<unsigned char>(*text))) return err::kBadFieldText;
  long v = 0;
  while (isdigit(static_cast<unsigned char>(*text))) v = v * 10 + (*text++ - '0');
  while (*text == ' ') ++text;
  if (*text != '\0') return err::kBadFieldText;
  *n = static_cast<int>(v);
  return 0;
}

}  // namespace

namespace qvr::eco {

int qualparse(const char* text, int type, int* qual) {
  if (text == nullptr) return err::kFieldRange;
  const bool interval = type == SQLINTERVAL;
  const char* p = text;
  qword w;
  int rc = qualword(&p, &w);
  if (rc != 0) return rc;
  int start = qualunit(w.word);
  if (start < 0) return err::kFieldRange;
  int prec = 0;
  if (interval && w.hasparen) {
    rc = qualnum(w.paren, &prec);
    if (rc != 0) return rc;
    if (prec < 1 || prec > 9) return err::kFieldTooLong;
  }
  rc = qualword(&p, &w);
  if (rc != 0) return rc;
  if (strcmp(w.word, "to") != 0) return err::kFieldRange;
  if (w.hasparen) return err::kBadQualifier;
  rc = qualword(&p, &w);
  if (rc != 0) return rc;
  int end = qualunit(w.word);
  if (end < 0) return err::kFieldRange;
  if (w.hasparen) {
    if (end != TU_FRAC) return err::kBadQualifier;
    int n = 0;
    rc = qualnum(w.paren, &n);
    if (rc != 0) return rc;
    if (n < 1 || n > 5) return err::kFieldTooLong;
    end = TU_SECOND + n;
    if (start == TU_FRAC) start = end;
  } else if (end == TU_FRAC) {
    end = TU_F3;
  }
  if (end < start) return err::kBadQualifier;
  if (interval && start <= TU_MONTH && end >= TU_DAY) return err::kBadQualifier;
  while (*p == ' ') ++p;
  if (*p != '\0') return err::kTextAfterValue;
  int len = prec > 0 ? end - start + prec : end - start + 2 + (start == TU_YEAR ? 2 : 0);
  *qual = (len << 8) | (start << 4) | end;
  return 0;
}

}  // namespace qvr::eco

// DATETIME minus DATETIME as INTERVAL text under the INTERVAL qualifier.
QVR_API void ECO_DTS(const char* t1, const int* l1, const int* q1, const char* t2, const int* l2, const int* q2,
                     char* out, const int* outlen, const int* iq, int* result) {
  entry([&](sqlctx* ctx) {
    settoerrno(0);
    withbufs(ctx, result, [&](ecobufs& b) {
      dtime_rec a{}, c{};
      intv_rec r{};
      int rc = dtin(b.a, t1, l1, q1, &a);
      if (rc == 0) rc = dtin(b.a, t2, l2, q2, &c);
      if (rc != 0) return rc;
      r.qual = static_cast<int16_t>(arg(iq));
      rc = dtsub(&a, &c, &r);
      return rc != 0 ? rc : invout(b.a, &r, out, outlen);
    });
  });
}

QVR_API void ECO_DAI(const char* dt, const int* dl, const int* dq, const char* inv, const int* il, const int* iq,
                     char* out, const int* outlen, int* result) {
  dtaddsub(dt, dl, dq, inv, il, iq, out, outlen, result, false);
}

QVR_API void ECO_DSI(const char* dt, const int* dl, const int* dq, const char* inv, const int* il, const int* iq,
                     char* out, const int* outlen, int* result) {
  dtaddsub(dt, dl, dq, inv, il, iq, out, outlen, result, true);
}

// The current time as YEAR TO FRACTION(3) text.
QVR_API void ECO_DTC(char* out, const int* outlen, int* result) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      dtime_rec r{};
      r.qual = kNowQual;
      dtcurrent(&r);
      return dtout(b.a, &r, out, outlen);
    });
  });
}

QVR_API void ECO_DTX(const char* t, const int* l, const int* q, char* out, const int* outlen, const int* rq,
                     int* result) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      dtime_rec s{}, r{};
      int rc = dtin(b.a, t, l, q, &s);
      if (rc != 0) return rc;
      r.qual = static_cast<int16_t>(arg(rq));
      rc = dtextend(&s, &r);
      return rc != 0 ? rc : dtout(b.a, &r, out, outlen);
    });
  });
}

QVR_API void ECO_INX(const char* t, const int* l, const int* q, char* out, const int* outlen, const int* rq,
                     int* result) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      intv_rec s{}, r{};
      int rc = invin(b.a, t, l, q, &s);
      if (rc != 0) return rc;
      r.qual = static_cast<int16_t>(arg(rq));
      rc = invextend(&s, &r);
      return rc != 0 ? rc : invout(b.a, &r, out, outlen);
    });
  });
}

QVR_API void ECO_IMN(const char* t, const int* l, const int* q, const void* num, char* out, const int* outlen,
                     const int* rq, int* result) {
  invbynum(t, l, q, num, out, outlen, rq, result, false);
}

QVR_API void ECO_IDN(const char* t, const int* l, const int* q, const void* num, char* out, const int* outlen,
                     const int* rq, int* result) {
  invbynum(t, l, q, num, out, outlen, rq, result, true);
}

// INTERVAL divided by INTERVAL into the number item.
QVR_API void ECO_IDI(const char* t1, const int* l1, const int* q1, const char* t2, const int* l2, const int* q2,
                     void* num, int* result) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      intv_rec a{}, c{};
      int rc = invin(b.a, t1, l1, q1, &a);
      if (rc == 0) rc = invin(b.a, t2, l2, q2, &c);
      if (rc != 0) return rc;
      double x = 0;
      rc = invdivinv(&a, &c, &x);
      if (rc != 0) return rc;
      if (num == nullptr) return kFieldCut;
      value_rec v{};
      v.type = SQLFLOAT;
      v.prec = kRatioPrec;
      v.v.dval = x;
      short ind = 0;
      return valtocob(&v, num, kNumCode, kNumSize, &ind);
    });
  });
}

QVR_API void ECO_DTCVASC(const char* t, const int* l, const char* fmt, const int* fl, char* out, const int* outlen,
                         const int* q, int* result) {
  cvasc(t, l, fmt, fl, out, outlen, q, result, false);
}

QVR_API void ECO_INCVASC(const char* t, const int* l, const char* fmt, const int* fl, char* out, const int* outlen,
                         const int* q, int* result) {
  cvasc(t, l, fmt, fl, out, outlen, q, result, true);
}

QVR_API void ECO_DTTOASC(const char* t, const int* l, const int* q, const char* fmt, const int* fl, char* out,
                         const int* outlen, int* result) {
  toasc(t, l, q, fmt, fl, out, outlen, result, false);
}

QVR_API void ECO_INTOASC(const char* t, const int* l, const int* q, const char* fmt, const int* fl, char* out,
                         const int* outlen, int* result) {
  toasc(t, l, q, fmt, fl, out, outlen, result, true);
}

// The text of a DATETIME (flag 0) or INTERVAL qualifier.
QVR_API void ECO_SQU(const int* interval, const int* qual, char* out, const int* outlen, int* result) {
  entry([&](sqlctx* ctx) {
    settoerrno(0);
    withbufs(ctx, result, [&](ecobufs& b) {
      char text[2 * kFieldMax];
      int n = rtudesc(arg(interval) != 0 ? SQLINTERVAL : SQLDTIME, arg(qual), text);
      int rc = gettoerrno();
      if (rc != 0) return rc;
      if (n < 0 || n > kFieldMax) return kFieldTooLong;
      memcpy(b.a, text, static_cast<size_t>(n));
      b.a[n] = '\0';
      return ecoput(out, arg(outlen), b.a);
    });
  });
}

// Qualifier text to a qualifier word, written only on success.
QVR_API void ECO_IQU(const int* interval, const char* text, const int* len, int* qual, int* result) {
  entry([&](sqlctx* ctx) {
    withbufs(ctx, result, [&](ecobufs& b) {
      int rc = ecoget(b.a, text, arg(len));
      if (rc != 0) return rc;
      int q = 0;
      rc = qualparse(b.a, arg(interval) != 0 ? SQLINTERVAL : SQLDTIME, &q);
      if (rc == 0) put(qual, q);
      return rc;
    });
  });
}
