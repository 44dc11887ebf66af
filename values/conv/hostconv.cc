// Host-variable conversions: rcvarval wraps a C variable of a C type code
// (100-116, or an SQL code 0-16 taken as its C type) into a tagged value,
// rvalcvar writes a tagged value of any SQL type into a C variable, and the
// single-target conversions beneath them (toint, tolong, todate, todbl,
// todecimal, tomoney, todatetime, tointerval) each clear the value-library
// error number and leave the first failure in it. Texts shorter than 40
// bytes are copied on the stack; nothing else allocates.
#include "values/conv/hostconv.h"

#include <math.h>
#include <string.h>

#include "common/export.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/conv/valdeps.h"
#include "values/number/rtypes.h"
#include "values/time/dates.h"
#include "values/time/dtansi.h"
#include "values/time/dtime.h"
#include "qvr/sqlerr.h"

namespace {

namespace err = qvr::sqlerr;

// Drops the bits above the base code. It suits SQL codes: a C type code such as 100 (0x64) would
// come out as 4, so code that must tell the two apart masks with 0xF8FF instead.
int codeof(const value_rec* v) { return v->type & 0x1F; }

bool ischar(int code) { return code == SQLCHAR || code == SQLVCHAR || code == SQLNCHAR || code == SQLNVCHAR; }

bool isblob(int code) { return code == SQLBYTES || code == SQLTEXT; }

// The text of a character value: its bytes and length (0 for a null
// pointer or a negative length).
int textof(const value_rec* v, const char** text) {
  *text = v->v.s.text;
  // The result can be 0 with *text null, so callers substitute "" or test the pointer or length
  // before reading.
  int n = v->v.s.textlen;
  if (*text == nullptr || n < 0) return 0;
  return n;
}

// A NUL-terminated copy of a character value's text: on the stack when it
// is short, else from the C-library table. ok() is false when the copy
// could not be allocated.
class TextCopy {
 public:
  explicit TextCopy(const value_rec* v) {
    const char* t;
    int n = textof(v, &t);
    // One byte is kept for the NUL: 39 characters fit on the stack, 40 go to the heap.
    if (n + 1 > static_cast<int>(sizeof small_)) {
      heap_ = static_cast<char*>(cx_malloc(static_cast<size_t>(n) + 1));
      // p_ stays null here, which is what ok() reports. str() may be used only after that test.
      if (heap_ == nullptr) return;
      p_ = heap_;
    } else {
      p_ = small_;
    }
    if (n > 0) memcpy(p_, t, static_cast<size_t>(n));
    p_[n] = '\0';
  }
  ~TextCopy() {
    if (heap_ != nullptr) cx_free(heap_);
  }
  // A copy would share heap_ and free it twice, and its p_ could point into the other object's
  // small_.
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  bool ok() const { return p_ != nullptr; }
  const char* str() const { return p_; }

 private:
  char small_[40];
  char* heap_ = nullptr;
  char* p_ = nullptr;
};

// The C type a conversion works with: 102 as 103, SQL codes as their C
// type; -1 for anything else.
int ctypeof(int code) {
  if (code == CINTTYPE) return CLONGTYPE;
  if (code >= 0 && code <= 16) return rtoctype(code);
  if (code >= 100 && code <= 116) return code;
  return -1;
}

// The error number of a single-target conversion, kept and returned.
int fail(int code) { return settoerrno(code); }

bool inrange_float(double d) {
  double a = fabs(d);
  // The bounds are float's smallest subnormal and its largest finite value. Zero lies below the
  // lower one and is let in by name; NaN fails both comparisons and is refused.
  return a == 0.0 || (a >= 1.401298464324817e-45 && a <= 3.4028234663852886e38);
}

}  // namespace

// ---- single-target conversions ----

static int32_t tolong_body(const value_rec* v) {
  settoerrno(0);
  // INT32_MIN stands for null and also for failure. The error number tells them apart: it is still
  // 0 for a null.
  if (v->ind < 0) return INT32_MIN;
  int code = codeof(v);
  int32_t r = INT32_MIN;
  switch (code) {
    case SQLSMINT:
      return v->v.ival;
    case SQLINT: case SQLSERIAL: case SQLDATE:
      // A stored INT32_MIN that is not marked null is the null pattern itself, so it is reported
      // as out of range.
      if (v->v.ival == INT32_MIN) fail(err::kIntegerRange);
      return v->v.ival;
    case SQLDECIMAL: case SQLMONEY: {
      int rc = dectolong(&v->v.dec, &r);
      if (rc != 0) {
        fail(rc);
        return INT32_MIN;
      }
      return r;
    }
    case SQLDTIME: case SQLINTERVAL:
      fail(err::kNoConversion);
      return INT32_MIN;
    case SQLBYTES: case SQLTEXT:
      fail(err::kByteTextValue);
      return INT32_MIN;
    default:
      break;
  }
  dec_rec d;
  if (ischar(code)) {
    const char* t;
    int n = textof(v, &t);
    int rc = deccvasc(t == nullptr ? "" : t, n, &d);
    if (rc != 0) {
      fail(rc);
      return INT32_MIN;
    }
    // A text can convert without error to a null decimal. It gives the null result and leaves the
    // error number at 0.
    if (qvr::decisnull(&d)) return INT32_MIN;
    rc = dectolong(&d, &r);
    if (rc != 0) {
      fail(rc);
      return INT32_MIN;
    }
    return r;
  }
  // FLOAT, SMALLFLOAT and the rest go through DECIMAL.
  int rc = todecimal(v, &d);
  // No fail here, because todecimal has already left its own error number.
  if (rc != 0) return INT32_MIN;
  if (qvr::decisnull(&d)) return INT32_MIN;
  if (dectolong(&d, &r) != 0) {
    // On this path each dectolong failure becomes kIntegerRange, while DECIMAL and character
    // values keep the code dectolong gave.
    fail(err::kIntegerRange);
    return INT32_MIN;
  }
  return r;
}

// Holds back exceptions from the exported interface and turns them into the failure value plus an
// error number. The other exported conversions do the same.
QVR_API int32_t tolong(const value_rec* v) try {
  return tolong_body(v);
} catch (...) {
  settoerrno(err::kNoConversion);
  return INT32_MIN;
}

QVR_API int toint(const value_rec* v) try {
  settoerrno(0);
  if (v->ind < 0) return -32768;
  int code = codeof(v);
  if (code == SQLSMINT) {
    if (v->v.ival == -32768) fail(err::kSmallintRange);
    return v->v.ival;
  }
  if (isblob(code)) {
    fail(err::kByteTextValue);
    return -32768;
  }
  int32_t r = tolong_body(v);
  // Covers both a null and a failure; tolong_body has already left the matching error number.
  if (r == INT32_MIN) return -32768;
  // The value is returned whole, with the error number as the only sign: 40000 comes back as
  // 40000, not as -32768. Callers must read the error number before narrowing it.
  if (r < -32767 || r > 32767) fail(err::kSmallintRange);
  return r;
} catch (...) {
  settoerrno(err::kNoConversion);
  return -32768;
}

QVR_API int32_t todate(const value_rec* v) try {
  settoerrno(0);
  if (v->ind < 0) return qvr::DATE_NULL;
  int code = codeof(v);
  int32_t d = qvr::DATE_NULL;
  if (ischar(code)) {
    const char* t;
    int n = textof(v, &t);
    // "today" up to a NUL; a blank after it makes it a date text.
    size_t len = n > 0 ? strnlen(t, static_cast<size_t>(n)) : 0;
    // The match is exact and in lower case; other texts go to rstrdate.
    if (len == 5 && memcmp(t, "today", 5) == 0) {
      rtoday(&d);
    } else {
      // rstrdate gets no length, so the text has to be copied to gain a NUL.
      TextCopy copy(v);
      if (!copy.ok()) {
        fail(err::kNoMemory);
        return qvr::DATE_NULL;
      }
      int rc = rstrdate(copy.str(), &d);
      if (rc != 0) {
        fail(rc);
        return qvr::DATE_NULL;
      }
    }
  } else if (code == SQLDTIME) {
    // A datetime keeps its digits in the decimal member and its qualifier in prec, so both are
    // passed.
    int rc = rdttodate(&v->v.dec, v->prec, &d);
    if (rc != 0) {
      fail(rc);
      return qvr::DATE_NULL;
    }
  } else if (isblob(code)) {
    fail(err::kByteTextValue);
    return qvr::DATE_NULL;
  } else {
    // Other types are taken as a day number, with tolong_body's rules and error numbers.
    d = tolong_body(v);
    if (gettoerrno() != 0) return qvr::DATE_NULL;
  }
  // The null date is exempt, so a null result is not reported as a bad day number.
  if (d != qvr::DATE_NULL && (d < qvr::DATE_MIN || d > qvr::DATE_MAX)) {
    fail(err::kBadDayNumber);
    return qvr::DATE_NULL;
  }
  return d;
} catch (...) {
  settoerrno(err::kNoConversion);
  return qvr::DATE_NULL;
}

// Does not look at the null indicator, so callers must deal with nulls first, as todblnull and
// rvalcvar do. A failure returns 0, which is also a valid result, so the error number has to be
// read.
double todbl(const value_rec* v) {
  settoerrno(0);
  switch (codeof(v)) {
    case SQLSMINT: case SQLINT: case SQLSERIAL: case SQLDATE:
      return v->v.ival;
    case SQLFLOAT:
      return v->v.dval;
    case SQLSMFLOAT:
      return v->v.fval;
    case SQLDECIMAL: case SQLMONEY: {
      double d = 0;
      if (dectodbl(&v->v.dec, &d) != 0) {
        fail(err::kFloatRange);
        return 0;
      }
      return d;
    }
    case SQLBYTES: case SQLTEXT:
      fail(err::kByteTextValue);
      return 0;
    default:
      break;
  }
  if (!ischar(codeof(v))) {
    fail(err::kNoConversion);
    return 0;
  }
  TextCopy copy(v);
  if (!copy.ok()) {
    fail(err::kNoMemory);
    return 0;
  }
  double d = 0;
  int rc = rstod(copy.str(), &d);
  if (rc != 0) {
    fail(rc);
    return 0;
  }
  return d;
}

QVR_API double todblnull(const value_rec* v, short* isnull) try {
  settoerrno(0);
  bool null = v->ind < 0;
  if (!null && ischar(codeof(v))) {
    const char* t;
    int n = textof(v, &t);
    int i = 0;
    while (i < n && t[i] == ' ') ++i;
    // A text that is empty or holds nothing but spaces counts as null, so it is not passed on to
    // be parsed as a number.
    null = i == n;
  }
  // Stored before the conversion, so it is set even when the conversion then fails.
  if (isnull != nullptr) *isnull = null ? 1 : 0;
  return null ? 0.0 : todbl(v);
} catch (...) {
  settoerrno(err::kNoConversion);
  return 0.0;
}

// The body of todecimal and tomoney; money texts lose their symbols first.
static int todec(const value_rec* v, dec_rec* out, bool money) {
  // Most paths write out, including several that fail. An unsupported type is different: it leaves
  // out as it was, so callers that store the record afterwards load it beforehand.
  settoerrno(0);
  if (v->ind < 0) {
    qvr::decsetnull(out);
    return 0;
  }
  int code = codeof(v);
  int rc = 0;
  switch (code) {
    case SQLSMINT: rc = deccvint(v->v.ival, out); break;
    case SQLINT: case SQLSERIAL: case SQLDATE: rc = deccvlong(v->v.ival, out); break;
    case SQLFLOAT: rc = deccvdbl(v->v.dval, out); break;
    case SQLSMFLOAT: rc = deccvflt(v->v.fval, out); break;
    case SQLDECIMAL: case SQLMONEY:
      // A digit count outside the record's range is not copied; out becomes 0 and the value is
      // reported as not a number.
      if (v->v.dec.ndgts < 0 || v->v.dec.ndgts > DEC_MAXDIGITS) {
        deccvint(0, out);
        rc = err::kNotANumber;
        break;
      }
      deccopy(&v->v.dec, out);
      break;
    case SQLBYTES: case SQLTEXT:
      qvr::decsetnull(out);
      rc = err::kByteTextValue;
      break;
    default:
      if (!ischar(code)) {
        rc = err::kNoConversion;
        break;
      }
      if (v->v.s.text == nullptr) {
        // No text at all: null, rather than whatever out held before.
        qvr::decsetnull(out);
        break;
      }
      if (money) {
        const char* t;
        int n = textof(v, &t);
        // Trailing blanks do not count against the money text's limit; a
        // longer text is refused rather than cut inside its digits.
        while (n > 0 && t[n - 1] == ' ') --n;
        // The limit applies after the blanks are dropped, so 75 characters followed by 20 blanks
        // still pass. It also keeps the text within plain's 84 bytes.
        if (n > 80) {
          deccvint(0, out);
          rc = err::kNotANumber;
          break;
        }
        char plain[84];
        monstrip(t, n, plain, sizeof plain);
        rc = deccvasc(plain, static_cast<int>(strlen(plain)), out);
      } else {
        const char* t;
        int n = textof(v, &t);
        rc = deccvasc(t, n, out);
      }
      break;
  }
  return settoerrno(rc);
}

QVR_API int todecimal(const value_rec* v, dec_rec* out) try {
  return todec(v, out, false);
} catch (...) {
  return settoerrno(err::kNoConversion);
}

int tomoney(const value_rec* v, dec_rec* out) { return todec(v, out, true); }

// Reads the text through DECIMAL, unlike todbl, which uses rstod, and reports whatever parse error
// occurs as kNotANumber. Neither the type nor the null indicator is looked at, so v must be a
// non-null character value.
double todblchar(const value_rec* v) {
  settoerrno(0);
  const char* t;
  int n = textof(v, &t);
  dec_rec d;
  if (deccvasc(t == nullptr ? "" : t, n, &d) != 0) {
    fail(err::kNotANumber);
    return 0;
  }
  double x = 0;
  if (dectodbl(&d, &x) != 0) {
    fail(err::kFloatRange);
    return 0;
  }
  return x;
}

// The body of todatetime and tointerval.
static int todt(const value_rec* v, dtime_rec* out, int qual, bool interval) {
  settoerrno(0);
  // A qualifier of 0 asks for the value's own.
  if (qual == 0) qual = v->prec;
  int code = codeof(v);
  if (v->ind < 0) {
    qvr::decsetnull(&out->value);
  } else if ((v->type & 0xF8FF) > 16 && !ischar(code)) {
    fail(err::kNoConversion);
  } else if (ischar(code)) {
    TextCopy copy(v);
    int rc = !copy.ok() ? err::kNoMemory
                        : (interval ? rstrinv(copy.str(), &out->value, qual) : rstrdtime(copy.str(), &out->value, qual));
    settoerrno(rc);
  } else if (!interval && code == SQLDATE) {
    if (v->v.ival == qvr::DATE_NULL) {
      qvr::decsetnull(&out->value);
    } else if (dtqualcheck(0, qual) == 0) {
      datetodt(v->v.ival, &out->value, qual);
    }
  } else if (code == (interval ? SQLINTERVAL : SQLDTIME)) {
    int kind = interval ? 1 : 0;
    // Both the wanted and the stored qualifier must be valid for this kind. If either is refused,
    // out->value keeps what it held.
    if (dtqualcheck(kind, qual) == 0 && dtqualcheck(kind, v->prec) == 0) {
      // The digits are checked against their own qualifier before they are converted to the wanted
      // one.
      int rc = dtcheck(&v->v.dec, v->prec, interval ? 0 : 1);
      if (rc != 0) {
        settoerrno(rc);
      } else if (interval) {
        rinvcopy(&v->v.dec, v->prec, &out->value, qual);
      } else {
        settoerrno(rdtextend(&v->v.dec, v->prec, &out->value, qual));
      }
    }
  } else if (interval && (code == SQLDECIMAL || code == SQLMONEY)) {
    if (v->v.dec.ndgts < 0 || v->v.dec.ndgts > DEC_MAXDIGITS) {
      fail(err::kNoConversion);
    } else {
      // A number becomes an interval by taking its digits unchanged; the qualifier set at the end
      // gives them their meaning. Datetimes have no such path.
      deccopy(&v->v.dec, &out->value);
    }
  } else if (isblob(code)) {
    qvr::decsetnull(&out->value);
    fail(err::kByteTextValue);
  } else {
    fail(err::kNoConversion);
  }
  // Set on every path, so a null result carries a qualifier too.
  out->qual = static_cast<int16_t>(qual);
  return qual;
}

QVR_API int todatetime(const value_rec* v, dtime_rec* out, int qual) try {
  return todt(v, out, qual, false);
} catch (...) {
  settoerrno(err::kNoConversion);
  return qual;
}

QVR_API int tointerval(const value_rec* v, intv_rec* out, int qual) try {
  static_assert(sizeof(intv_rec) == sizeof(dtime_rec), "the two records share one layout");
  dtime_rec r;
  // The caller's bytes are loaded first, so whatever todt leaves unwritten goes back unchanged.
  // memcpy is used because the two records are distinct types.
  memcpy(&r, out, sizeof r);
  int q = todt(v, &r, qual, true);
  memcpy(out, &r, sizeof r);
  return q;
} catch (...) {
  settoerrno(err::kNoConversion);
  return qual;
}

// ---- C variables and value records ----

QVR_API int rcvarval(void* var, int code, value_rec* v, int n, short* ind) try {
  if (v == nullptr) return -1;
  if (code == CINTTYPE) code = CLONGTYPE;
  int a = ctypeof(code);
  if (a < 0) return -1;
  // Members that a case below does not set are therefore zero, the null indicator among them.
  memset(v, 0, sizeof *v);
  // CFILETYPE is stored as its own code instead of an SQL type; rvalcvar looks for it under the
  // 0xF8FF mask.
  v->type = static_cast<int16_t>(a == CFILETYPE ? CFILETYPE : rtosqltype(a));
  bool chartype = a == CCHARTYPE || a == CFIXCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE;
  // A negative indicator decides even when var is null; otherwise the variable itself is asked
  // whether it holds the null pattern.
  if ((ind != nullptr && *ind < 0) || (var != nullptr && risnull(a, var))) {
    v->ind = -1;
    if (chartype || a == CFILETYPE) {
      v->v.s.text = static_cast<char*>(var);
      // Held to the range of a value record, so a null with a large declared length is not refused
      // the way a real text is.
      v->v.s.textlen = static_cast<int16_t>(n < 0 ? 0 : (n > qvr::kValueTextMax ? qvr::kValueTextMax : n));
    }
    if (a == CLOCATORTYPE) v->v.blob.s[3] = 1;
    return 0;
  }
  if (var == nullptr) return -1;
  char* t = static_cast<char*>(var);
  long len = 0;
  switch (a) {
    case CCHARTYPE: case CVCHARTYPE:
      len = n > 0 ? static_cast<long>(strnlen(t, static_cast<size_t>(n)))
                  : static_cast<long>(strnlen(t, static_cast<size_t>(qvr::kValueTextMax) + 1));
      break;
    case CFIXCHARTYPE:
      // The declared length is the length: no NUL is looked for, and trailing blanks belong to the
      // value.
      len = n > 0 ? n : 0;
      break;
    case CSTRINGTYPE:
      // Up to the NUL; a declared length bounds the bytes looked at.
      len = static_cast<long>(strnlen(t, n > 0 ? static_cast<size_t>(n) : static_cast<size_t>(qvr::kValueTextMax) + 1));
      break;
    case CFILETYPE:
      len = n > 0 ? n : 0;
      break;
    default:
      break;
  }
  // A text longer than a value record can say is refused, not wrapped.
  if (len > qvr::kValueTextMax) return qvr::sqlerr::kWidthTooSmall;
  switch (a) {
    case CCHARTYPE: case CVCHARTYPE: case CFIXCHARTYPE: case CSTRINGTYPE: case CFILETYPE:
      // Points into the caller's variable without copying, so the variable must outlive the value
      // record and stay unchanged while it is used.
      v->v.s.text = t;
      v->v.s.textlen = static_cast<int16_t>(len);
      break;
    case CSHORTTYPE: {
      int16_t s;
      // memcpy, because var may not be aligned for the type.
      memcpy(&s, var, 2);
      v->v.ival = s;
      v->prec = 0x500;
      break;
    }
    case CLONGTYPE: case CDATETYPE:
      memcpy(&v->v.ival, var, 4);
      v->prec = 0xA00;
      break;
    case CFLOATTYPE:
      memcpy(&v->v.fval, var, 4);
      break;
    case CDOUBLETYPE:
      memcpy(&v->v.dval, var, 8);
      break;
    case CDECIMALTYPE: case CMONEYTYPE:
      memcpy(&v->v.dec, var, sizeof(dec_rec));
      if (v->v.dec.ndgts < 0 || v->v.dec.ndgts > DEC_MAXDIGITS) return -1;
      // For these types n carries the precision, not a length in bytes.
      v->prec = static_cast<uint16_t>(n);
      break;
    case CDTIMETYPE: case CINVTYPE: {
      dtime_rec r;
      memcpy(&r, var, sizeof r);
      if (r.value.ndgts < 0 || r.value.ndgts > DEC_MAXDIGITS) return -1;
      v->v.dec = r.value;
      // The qualifier comes from the variable's own record; n plays no part.
      v->prec = static_cast<uint16_t>(r.qual);
      break;
    }
    case CLOCATORTYPE:
      v->v.loc = static_cast<loc_rec*>(var);
      // Marks that the value refers to a locator; rvalcvar requires this mark before it follows
      // the pointer.
      v->spare = qvr::kFromLocator;
      break;
    default:  // 106: no value
      break;
  }
  return 0;
} catch (...) {
  return -1;
}

namespace {

// The text destinations (100, 108, 109, 114).
int valtotext(const value_rec* v, char* var, int a, int n, short* ind) {
  // All types but the fixed one need a byte for the NUL, so n = 10 leaves 9 characters. With n = 1
  // just the NUL fits: the text is emptied and n = -1 marks it as too short. n = 0 means that no
  // length was given.
  if (a != CFIXCHARTYPE) {
    if (n > 1) {
      --n;
    } else if (n == 1) {
      var[0] = '\0';
      n = -1;
    }
  }
  int e = n < 0 ? err::kHostVarTooShort : rvalstr(v, var, n, 1);
  // A text of any length that could not be written leaves an empty text,
  // never bytes the length below would be measured in.
  if (e != 0 && n == 0) var[0] = '\0';
  settoerrno(e);
  bool chartype = ischar(codeof(v));
  const char* text;
  int textlen = chartype ? textof(v, &text) : 0;
  if (ind != nullptr) {
    // A character value that was cut reports its full length: 20 characters into an 11-byte
    // variable leave n = 10 and set the indicator to 20. Other outcomes give 1 for an error and 0
    // for success.
    if (chartype && n > 0 && n < textlen) {
      *ind = static_cast<short>(textlen);
    } else {
      *ind = e != 0 ? 1 : 0;
    }
  }
  // Nothing was converted, so there is no text to trim or end.
  if (n < 0) return e;
  if (a == CSTRINGTYPE) {
    // Without a declared length, the end of the text comes from the value, or from the written
    // text when the source was not a character type.
    if (chartype && n == 0) n = textlen;
    if (n == 0) n = static_cast<int>(strlen(var));
    while (n > 0 && var[n - 1] == ' ') --n;
    if (n == 0) {
      var[0] = '\0';
      n = 1;
    }
  } else if (a == CVCHARTYPE && chartype) {
    // Puts the NUL right after the value's own characters, not at the full width of the variable.
    if (textlen < n) n = textlen;
  }
  // var[n] is the byte set aside at the top. With n = 0 there is no known end to write at, and a
  // fixed variable takes no NUL.
  if (a != CFIXCHARTYPE && n != 0) var[n] = '\0';
  return e;
}

}  // namespace

QVR_API int rvalcvar(const value_rec* v, void* var, int code, int n, short* ind) try {
  settoerrno(0);
  if (code == CINTTYPE) code = CLONGTYPE;
  int a = ctypeof(code);
  if (v == nullptr || a < 0 || var == nullptr) {
    if (ind != nullptr) *ind = 1;
    return settoerrno(err::kNoConversion);
  }
  if (v->ind < 0) {
    // A fixed character variable with no length has no bytes that may be set, so it is left alone.
    // For a null the result is 0 and the indicator alone tells the caller.
    if (!(a == CFIXCHARTYPE && n <= 0)) rsetnull(a, var);
    if (ind != nullptr) *ind = -1;
    return 0;
  }
  if (a == CCHARTYPE || a == CFIXCHARTYPE || a == CSTRINGTYPE || a == CVCHARTYPE)
    return valtotext(v, static_cast<char*>(var), a, n, ind);
  switch (a) {
    case CSHORTTYPE: {
      // The narrowing keeps the low 16 bits and the result is stored even after an error: 40000 is
      // written as -25536 while the error number says out of range.
      int16_t s = static_cast<int16_t>(toint(v));
      memcpy(var, &s, 2);
      break;
    }
    case CLONGTYPE: {
      int32_t l = tolong(v);
      memcpy(var, &l, 4);
      break;
    }
    case CDATETYPE: {
      int32_t d = todate(v);
      memcpy(var, &d, 4);
      break;
    }
    case CFLOATTYPE: {
      double d = todbl(v);
      // A failure leaves the float variable unchanged, whereas the double case below stores the 0
      // that todbl returns.
      if (gettoerrno() != 0) break;
      // Must come before the cast, which C++ leaves undefined for a value beyond float's range.
      // 1e39 is refused, and so is 1e-50, which would otherwise become 0.
      if (!inrange_float(d)) {
        settoerrno(err::kSmallFloatRange);
        break;
      }
      float f = static_cast<float>(d);
      memcpy(var, &f, 4);
      break;
    }
    case CDOUBLETYPE: {
      double d = todbl(v);
      memcpy(var, &d, 8);
      break;
    }
    case CDECIMALTYPE: case CMONEYTYPE: {
      dec_rec d;
      // Loaded first because a conversion from an unsupported type writes nothing; the variable
      // then gets its own bytes back.
      memcpy(&d, var, sizeof d);
      if (a == CDECIMALTYPE) {
        todecimal(v, &d);
      } else {
        tomoney(v, &d);
      }
      memcpy(var, &d, sizeof d);
      break;
    }
    case CDTIMETYPE: case CINVTYPE: {
      dtime_rec r;
      memcpy(&r, var, sizeof r);
      if (a == CDTIMETYPE) {
        // For datetimes and intervals n is the wanted qualifier, with 0 taking the value's own.
        todatetime(v, &r, n);
      } else {
        tointerval(v, reinterpret_cast<intv_rec*>(&r), n);
      }
      memcpy(var, &r, sizeof r);
      break;
    }
    case CLOCATORTYPE: {
      int st = rtosqltype(v->type & 0xF8FF);
      // The mark is tested before the pointer, since without it the value was not built from a
      // locator. The locator record is copied, not the data it describes.
      if ((st == SQLBYTES || st == SQLTEXT) && v->spare == qvr::kFromLocator && v->v.loc != nullptr) {
        memcpy(var, v->v.loc, sizeof(loc_rec));
      } else {
        settoerrno(err::kLocatorMismatch);
      }
      break;
    }
    case CFILETYPE: {
      int c = v->type & 0xF8FF;
      if (c != CFILETYPE && c != SQLCHAR && c != SQLNCHAR) {
        settoerrno(err::kLocatorMismatch);
        break;
      }
      const char* t;
      int len = textof(v, &t);
      // Checked before var is touched, so a name that does not fit changes nothing. It also proves
      // n is not negative, because len is at least 0. Three characters in an 8-byte variable are
      // followed by 5 blanks.
      if (n < len) {
        settoerrno(err::kHostVarTooShort);
        break;
      }
      memset(var, ' ', static_cast<size_t>(n));
      if (len > 0) memcpy(var, t, static_cast<size_t>(len));
      break;
    }
    default:  // 106: nothing
      break;
  }
  // Each case above reports through the error number alone, so nothing after the switch may reset
  // it before this read.
  int e = gettoerrno();
  if (ind != nullptr) *ind = e != 0 ? 1 : 0;
  return e;
} catch (...) {
  return settoerrno(err::kNoConversion);
}
