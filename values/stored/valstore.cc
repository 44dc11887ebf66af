// The stored form of column values: a value record written in the stored
// form of a column's type (converting between types, enforcing NOT NULL and
// the column's precision) and a stored form read back into a value record.
#include "values/stored/valstore.h"

#include <string.h>

#include "common/export.h"
#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "runtime/core/tls.h"
#include "runtime/text/bytes.h"
#include "values/locenv/xnvenv.h"
#include "values/number/rtypes.h"
#include "values/stored/valdeps.h"

namespace qvr {
namespace {

// Moves values between value_rec and the byte forms that columns hold. rvaldata switches on the
// column type, calls the conversion for it and writes the bytes, noting in a flag when they stand
// for null; errors that were not returned inside the switch are judged after it, followed by the
// NOT NULL rule. rdataval does the reverse and recognises the null pattern of each type. For
// decimal-like types both take the length from rstoredlen, so what is written and what is read
// agree.
constexpr int kNotNull = -1225;        // a null into a column that refuses nulls
constexpr int kBlobMismatch = -608;    // BYTE/TEXT against another type
constexpr int kFloatRange = -1222;     // beyond the range of a SMALLFLOAT
constexpr int kDecimalColumn = -1226;  // DECIMAL too large for its column
constexpr int kBlobForm = 56;          // bytes of the BYTE/TEXT transfer form

bool chartype(int c) { return c == SQLCHAR || c == SQLVCHAR || c == SQLNCHAR || c == SQLNVCHAR; }
bool blobtype(int c) { return c == SQLBYTES || c == SQLTEXT; }

// Writes the high byte first whatever the host's byte order. The null value -32768 becomes 0x80
// 0x00, the pattern rdataval looks for.
void put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
  p[1] = static_cast<unsigned char>(v & 0xFF);
}

void put32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

// The cast to 16 bits restores the sign: 0xFF 0xFE is 65534 as an int and -2 after it.
int16_t get16(const unsigned char* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

int32_t get32(const unsigned char* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// Copies the first n of len text bytes into out and blanks the bytes of a
// multibyte character that the cut at n splits.
void copycut(unsigned char* out, const char* text, int len, int n) {
  if (n > 0) memcpy(out, text, static_cast<size_t>(n));
  xn_locrec* loc = xnv_env.locale;
  if (n <= 0 || n >= len || loc == nullptr || xn_lochead_of(loc)->single_byte != 0) return;
  const auto* start = reinterpret_cast<const unsigned char*>(text);
  int clen = 0;
  int off = xn_full_charoffset(loc, start, start + n, &clen);
  // With n 5 and off 2, bytes 3 and 4 become blanks, so the field keeps its length but holds no
  // partial character.
  if (off > 0 && off <= n) memset(out + n - off, ' ', static_cast<size_t>(off));
}

}  // namespace
}  // namespace qvr

using namespace qvr;

// Flag bits in t are ignored. L is a byte count for CHAR, a precision word or qualifier for the
// decimal-like types, and for VARCHAR a word whose low byte is the maximum size: 0x0A14 gives 20
// text bytes plus the count byte, 21.
int rstoredlen(int t, int L) {
  switch (t & 0x1F) {
    case SQLCHAR:
    case SQLNCHAR: return L > 0 ? L : 0;
    case SQLSMINT: return 2;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE:
    case SQLSMFLOAT: return 4;
    case SQLFLOAT: return 8;
    case SQLDECIMAL:
    case SQLMONEY:
    case SQLDTIME:
    case SQLINTERVAL: return DECSTOREDLEN(L & 0xFFFF);
    case SQLBYTES:
    case SQLTEXT: return kBlobForm;
    case SQLVCHAR:
    case SQLNVCHAR: return 1 + (L & 0xFF);
    default: return 0;
  }
}

// Returns 0 or an error code. Some errors are found only after bytes were written, so out must not
// be used unless the result is 0.
QVR_API int rvaldata(const value_rec* v, unsigned char* out, int t, int L) try {
  if (valstateget() == nullptr) return sqlerr::kNoMemory;
  if (v == nullptr || out == nullptr) return sqlerr::kNoConversion;
  const bool vnull = v->ind < 0;
  const bool notnull = (t & SQLNONULL) != 0;
  const int vc = v->type & 0x1F;
  const int tc = t & SQLTYPEMASK;
  if (vnull && notnull) return kNotNull;
  // A null has no content to convert, so it may pass between BYTE/TEXT and other types.
  if (!vnull && blobtype(tc) != blobtype(vc)) return kBlobMismatch;
  settoerrno(0);
  // Set when the result counts as null for the NOT NULL test at the end. A conversion can yield
  // null from a record that is not marked null, so the early test of vnull is not enough.
  bool f = false;
  int own = 0;  // an error of this routine rather than of a conversion
  switch (tc) {
    case SQLCHAR:
    case SQLNCHAR: {
      if (L <= 0) break;
      if (vnull) {
        // A zero first byte marks a null CHAR, which keeps it distinct from a field of blanks.
        out[0] = 0;
        memset(out + 1, ' ', static_cast<size_t>(L - 1));
      } else if (!chartype(vc)) {
        own = rvalstr(v, reinterpret_cast<char*>(out), L, 1);
        if (own != 0) return own;
      } else {
        int len = v->v.s.textlen > 0 && v->v.s.text != nullptr ? v->v.s.textlen : 0;
        // Empty text is stored as blanks, but a NOT NULL column refuses it.
        if (len == 0) f = true;
        int n = len < L ? len : L;
        copycut(out, v->v.s.text, len, n);
        memset(out + n, ' ', static_cast<size_t>(L - n));
      }
      break;
    }
    case SQLSMINT: {
      int i = toint(v);
      // toint returns -32768 for null, and put16 then writes exactly the null form, so no separate
      // branch is needed.
      if (i == -32768) f = true;
      put16(out, i);
      break;
    }
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE: {
      int32_t l = tc == SQLDATE ? todate(v) : tolong(v);
      if (l == INT32_MIN) f = true;
      put32(out, l);
      break;
    }
    case SQLFLOAT: {
      short isnull = 0;
      double d = todblnull(v, &isnull);
      if (isnull != 0) {
        f = true;
        // All bits set is a NaN pattern, so no ordinary number is mistaken for null.
        memset(out, 0xFF, 8);
      } else {
        memcpy(out, &d, 8);
      }
      break;
    }
    case SQLSMFLOAT: {
      short isnull = 0;
      double d = todblnull(v, &isnull);
      // Tested before the range check so that a conversion error is returned as itself and nothing
      // is written.
      if (gettoerrno() != 0) return gettoerrno();
      if (isnull != 0) {
        f = true;
        memset(out, 0xFF, 4);
        break;
      }
      double m = d < 0 ? -d : d;
      // The bounds are the smallest denormal and the largest finite float; outside them the cast
      // could give zero or infinity. Writing the test as a negated range also catches NaN, for
      // which both comparisons are false.
      if (m != 0 && !(m >= 1.401298464324817e-45 && m <= 3.4028234663852886e38)) return kFloatRange;
      float x = static_cast<float>(d);
      memcpy(out, &x, 4);
      break;
    }
    case SQLDECIMAL:
    case SQLMONEY: {
      dec_rec d;
      decsetnull(&d);
      int rc = tc == SQLDECIMAL ? todecimal(v, &d) : tomoney(v, &d);
      // A conversion may report by its return value or through toerrno, so both are consulted
      // before d is used.
      if (rc == 0) rc = gettoerrno();
      if (rc != 0) return rc;
      if (vnull || decisnull(&d))
        f = true;
      else if (chkprec(&d, L & 0xFFFF) != 0)
        return kDecimalColumn;
      stdecimal(&d, out, rstoredlen(tc, L));
      break;
    }
    case SQLDTIME:
    case SQLINTERVAL: {
      dtime_rec d;
      intv_rec iv;
      // Both records start as null because a conversion that refuses may leave its output
      // untouched.
      d.qual = iv.qual = 0;
      decsetnull(&d.value);
      decsetnull(&iv.value);
      if (tc == SQLDTIME)
        todatetime(v, &d, L & 0xFFFF);
      else
        tointerval(v, &iv, L & 0xFFFF);
      // The return values of the two calls above are not error codes, so failure is read from here
      // alone.
      if (gettoerrno() != 0) return gettoerrno();
      const dec_rec* fields = tc == SQLDTIME ? &d.value : &iv.value;
      if (vnull || decisnull(fields)) f = true;
      stdecimal(fields, out, rstoredlen(tc, L));
      break;
    }
    case SQLBYTES:
    case SQLTEXT: {
      if (vnull) {
        // A null of any type can arrive here, so v need not hold a descriptor; a null one is built
        // for the column's type instead.
        value_rec n;
        nullblobval(&n, t);
        rt_tblobstore(&n.v.blob, out);
      } else {
        rt_tblobstore(&v->v.blob, out);
      }
      break;
    }
    case SQLVCHAR:
    case SQLNVCHAR: {
      int m = L & 0xFF;
      if (vnull) {
        // A null VARCHAR is a count of 1 followed by a zero byte, while an empty string has a
        // count of 0.
        out[0] = 1;
        memset(out + 1, 0, static_cast<size_t>(m));
        break;
      }
      if (!chartype(vc)) {
        if (m == 0) return sqlerr::kWidthTooSmall;
        char* dst = reinterpret_cast<char*>(out + 1);
        // The text is padded to m after the count byte, then the loop below drops the blanks from
        // the count: the integer 7 in a VARCHAR of 10 ends with a count of 1.
        own = rvalstr(v, dst, m, 1);
        if (own != 0) return own;
        while (m > 0 && dst[m - 1] == ' ') m--;
      } else {
        if (v->v.s.text == nullptr && v->v.s.textlen == 1) f = true;
        int len = v->v.s.textlen > 0 && v->v.s.text != nullptr ? v->v.s.textlen : 0;
        // Only the count and the m bytes in use are written; the rest of the column's area keeps
        // what it held.
        if (len < m) m = len;
        copycut(out + 1, v->v.s.text, len, m);
      }
      out[0] = static_cast<unsigned char>(m);
      break;
    }
    default: break;
  }
  // The error goes first because a failed conversion also returns the null sentinel: text refused
  // by tolong sets f too, and would otherwise be reported as a null in a NOT NULL column.
  int err = gettoerrno();
  if (err != 0) return err;
  if (f && notnull) return kNotNull;
  return 0;
} catch (...) {
  return sqlerr::kNoMemory;
}

// Text is not copied: v points into data, which must outlive it and must not be changed through
// that pointer. The result is 0 on every path, so callers learn of a null from v->ind. With null
// data, only type and ind are set.
QVR_API int rdataval(const unsigned char* data, int t, int L, value_rec* v) try {
  if (v == nullptr) return 0;
  int c = t & 0x1F;
  v->type = static_cast<int16_t>(c);
  v->ind = 0;
  if (data == nullptr) {
    v->ind = -1;
    return 0;
  }
  bool null = false;
  switch (c) {
    case SQLCHAR:
    case SQLNCHAR: {
      // textlen has 16 bits, so a length of 40000 is cut to 32767 rather than turning negative.
      int n = L < 0 ? 0 : (L > 32767 ? 32767 : L);
      v->prec = 0;
      v->v.s.text = const_cast<char*>(reinterpret_cast<const char*>(data));
      v->v.s.unused = 0;
      v->v.s.textlen = static_cast<int16_t>(n);
      v->v.s.zero = 0;
      null = n == 0 || data[0] == 0;
      break;
    }
    case SQLSMINT:
      v->prec = 0x500;
      v->v.ival = get16(data);
      null = data[0] == 0x80 && data[1] == 0;
      break;
    case SQLINT:
    case SQLSERIAL:
    case SQLDATE:
      v->prec = 0xA00;
      v->v.ival = get32(data);
      null = v->v.ival == INT32_MIN;
      break;
    case SQLFLOAT: {
      static const unsigned char ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      v->prec = 0x10FF;
      // Copied bytewise because data need not be aligned for a double.
      memcpy(&v->v.dval, data, 8);
      // The bytes are compared, not the number, since a NaN never equals itself.
      null = memcmp(data, ff, 8) == 0;
      break;
    }
    case SQLSMFLOAT: {
      static const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      v->prec = 0x08FF;
      memcpy(&v->v.fval, data, 4);
      null = memcmp(data, ff, 4) == 0;
      break;
    }
    case SQLBYTES:
    case SQLTEXT:
      v->prec = 0;
      tblobload(&v->v.blob, data);
      // A BYTE/TEXT value carries its null mark inside the descriptor, so it can be tested only
      // after loading.
      null = (v->v.blob.s[3] & 1) != 0;
      break;
    case SQLVCHAR:
    case SQLNVCHAR: {
      int m = L & 0xFF;
      int n = data[0] < m ? data[0] : m;  // never beyond the column's area
      v->prec = 0;
      v->v.s.text = const_cast<char*>(reinterpret_cast<const char*>(data + 1));
      v->v.s.unused = 0;
      v->v.s.textlen = static_cast<int16_t>(n);
      v->v.s.zero = 0;
      // A count of 0 is an empty string and stays non-null.
      null = n == 1 && data[1] == 0;
      break;
    }
    case SQLDECIMAL:
    case SQLMONEY:
    case SQLDTIME:
    case SQLINTERVAL:
      // The precision word or qualifier stays with the value, because rvalstr needs it to choose
      // the scale or fields to print.
      v->prec = static_cast<uint16_t>(L);
      if (rstoredlen(c, L) < 2) {
        // A form of one byte holds the exponent and no digit.
        const unsigned char one[2] = {data[0], 0};
        lddecimal(one, 1, &v->v.dec);
      } else {
        lddecimal(data, rstoredlen(c, L), &v->v.dec);
      }
      null = decisnull(&v->v.dec);
      break;
    default: break;
  }
  if (null) v->ind = -1;
  return 0;
} catch (...) {
  return 0;
}

int datavalstr(const unsigned char* data, int t, int L, char* buf, int w, int left) {
  value_rec v;
  // Cleared first because rdataval fills only the members its type uses.
  memset(&v, 0, sizeof v);
  rdataval(data, t, L, &v);
  return rvalstr(&v, buf, w, left);
}
