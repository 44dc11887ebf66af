// Byte and string routines, blank-padded CHAR fields and loads and stores at
// any alignment. Every routine tolerates null pointers as its comment says and
// allocates nothing; memory is reached only through the C-library table.
#include <stdint.h>
#include <string.h>

#include "runtime/text/bytes.h"
#include "runtime/core/cxlib.h"
#include "qvrloc/runtime.h"
#include "values/locenv/xnvenv.h"

namespace {

// Chunk size of the copy through an intermediate buffer.
constexpr int kCopyChunk = 4096;

int sign_of(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

}  // namespace

int32_t rt_ldlong(const char* p) {
  if (p == nullptr) return 0;
  return static_cast<int32_t>(qvr::load_be32(reinterpret_cast<const unsigned char*>(p)));
}

int32_t rt_stlong(int32_t v, char* p) {
  uint32_t u = static_cast<uint32_t>(v);
  if (p != nullptr) qvr::store_be32(reinterpret_cast<unsigned char*>(p), u);
  return static_cast<int32_t>(__builtin_bswap32(u));
}

int rt_bycmpr(const char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : -1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (int i = 0; i < n; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Copies chunk by chunk through a 4096-byte buffer. When the target lies
// above an overlapping source the chunks go from the end to the front, so
// no source byte is overwritten before it has been read.
void rt_bycopy(const char* source, char* target, int n) {
  if (source == nullptr || target == nullptr || n <= 0 || source == target) return;
  char chunk[kCopyChunk];
  bool backward = target > source && target < source + n;
  int done = 0;
  while (done < n) {
    int len = n - done < kCopyChunk ? n - done : kCopyChunk;
    int off = backward ? n - done - len : done;
    cx_memcpy(chunk, source + off, static_cast<size_t>(len));
    cx_memcpy(target + off, chunk, static_cast<size_t>(len));
    done += len;
  }
}

int rtrimlen(const char* field, int n) {
  if (field == nullptr || n <= 0) return 0;
  while (n > 0 && field[n - 1] == ' ') n--;
  return n;
}

// Without a client locale, or with a single-byte one, the trailing run is
// made of ' ' bytes. In a multibyte locale the field is walked character by
// character: a character of class blank that is not a control character
// starts or continues the trailing run, any other ends it, a NUL byte counts
// as one byte and does neither, and an invalid character stops the walk.
int rt_byleng(const char* field, int n) {
  xn_locrec* loc = xnv_env.locale;
  if (field == nullptr || n <= 0) return 0;
  if (loc == nullptr || xn_lochead_of(loc)->single_byte) return rtrimlen(field, n);
  const unsigned char* f = reinterpret_cast<const unsigned char*>(field);
  int pos = 0;
  int run = -1;  // start of the current trailing run, -1 when none
  while (pos < n) {
    if (f[pos] == 0) {
      pos++;
      continue;
    }
    int l = xn_full_mblen(loc, f + pos, n - pos < 4 ? n - pos : 4);
    if (l <= 0) break;
    bool blank = xn_lochead_of(loc)->class_tab != nullptr
                     ? (xn_lochead_of(loc)->class_tab[f[pos]] & XN_CL_BLANK) != 0 && (xn_lochead_of(loc)->class_tab[f[pos]] & XN_CL_CNTRL) == 0
                     : im_ismctype(loc, f + pos, XN_CL_BLANK) != 0 && im_ismctype(loc, f + pos, XN_CL_CNTRL) == 0;
    if (blank) {
      if (run < 0) run = pos;
    } else {
      run = -1;
    }
    pos += l;
  }
  return run >= 0 ? run : pos;
}

int rt_charcmp(const char* a, int alen, const char* b, int blen) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : -1;
  if (alen < 0) alen = 0;
  if (blen < 0) blen = 0;
  int common = alen < blen ? alen : blen;
  int r = rt_bycmpr(a, b, common);
  if (r != 0 || alen == blen) return r;
  // The rest of the longer field decides against the blanks of the shorter.
  const unsigned char* rest =
      reinterpret_cast<const unsigned char*>(alen > blen ? a : b) + common;
  int restlen = (alen > blen ? alen : blen) - common;
  int sign = alen > blen ? 1 : -1;
  for (int i = 0; i < restlen; i++) {
    if (rest[i] == ' ') continue;
    return rest[i] < ' ' ? -sign : sign;
  }
  return 0;
}

int rt_ldchar(const char* field, int n, char* target) {
  if (target == nullptr) return -1;
  int len = rtrimlen(field, n);
  rt_bycopy(field, target, len);
  target[len] = '\0';
  return len;
}

void rt_stchar(const char* text, char* field, int n) {
  if (field == nullptr || n <= 0) return;
  int len = stnleng(text, n);
  rt_bycopy(text, field, len);
  cx_memset(field + len, ' ', static_cast<size_t>(n - len));
}

void rt_stcat(const char* text, char* target) {
  if (text == nullptr || target == nullptr) return;
  size_t at = cx_strlen(target);
  size_t len = cx_strlen(text);
  rt_bycopy(text, target + at, static_cast<int>(len));
  target[at + len] = '\0';
}

int rt_stcmpr(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : -1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    x++;
    y++;
  }
  return sign_of(static_cast<int>(*x) - static_cast<int>(*y));
}

void rt_stcopy(const char* text, char* target) {
  if (target == nullptr) return;
  if (text == nullptr) {
    target[0] = '\0';
    return;
  }
  size_t len = cx_strlen(text);
  rt_bycopy(text, target, static_cast<int>(len));
  target[len] = '\0';
}

int rt_stleng(const char* text) {
  return text == nullptr ? 0 : static_cast<int>(cx_strlen(text));
}

char* rt_stchr(const char* text, char c) {
  if (text == nullptr) return nullptr;
  return cx_strchr(text, static_cast<unsigned char>(c));
}

int stnleng(const char* text, int n) {
  if (text == nullptr || n <= 0) return 0;
  int len = 0;
  while (len < n && text[len] != '\0') len++;
  return len;
}

int stcasecmpr(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : -1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int cx = lowertab[*x].load(std::memory_order_relaxed);
    int cy = lowertab[*y].load(std::memory_order_relaxed);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (*x == 0) return 0;
  }
}

int stwordcmp(const char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : -1;
  for (int i = 0; i < n; i++) {
    bool enda = a[i] == '\0' || a[i] == ' ';
    bool endb = b[i] == '\0' || b[i] == ' ';
    if (enda && endb) return 0;
    if (enda || endb || a[i] != b[i]) return -1;
  }
  return 0;
}

int byallc(const char* p, int n, char c) {
  if (p == nullptr) return 0;
  for (int i = 0; i < n; i++) {
    if (p[i] != c) return 0;
  }
  return 1;
}

void stshort(int v, char* p) {
  if (p == nullptr) return;
  int16_t s = static_cast<int16_t>(v);
  cx_memcpy(p, &s, sizeof s);
}

double ldflt(const char* p) {
  float f;
  cx_memcpy(&f, p, sizeof f);
  return f;
}

void stflt(double v, char* p) {
  float f = static_cast<float>(v);
  cx_memcpy(p, &f, sizeof f);
}

double lddbl(const char* p) {
  double d;
  cx_memcpy(&d, p, sizeof d);
  return d;
}

void stdbl(double v, char* p) { cx_memcpy(p, &v, sizeof v); }

double rt_ldfltnull(const char* p, int16_t* isnull) {
  bool null = p == nullptr || byallc(p, 4, '\xff');
  if (isnull != nullptr) *isnull = null ? 1 : 0;
  return null ? 0.0 : ldflt(p);
}

void rt_stfltnull(double v, char* p, int16_t isnull) {
  if (p == nullptr) return;
  if (isnull)
    cx_memset(p, 0xff, 4);
  else
    stflt(v, p);
}

double rt_lddblnull(const char* p, int16_t* isnull) {
  bool null = p == nullptr || byallc(p, 8, '\xff');
  if (isnull != nullptr) *isnull = null ? 1 : 0;
  return null ? 0.0 : lddbl(p);
}

void rt_stdblnull(double v, char* p, int16_t isnull) {
  if (p == nullptr) return;
  if (isnull)
    cx_memset(p, 0xff, 8);
  else
    stdbl(v, p);
}

namespace {
// Field widths of the 56-byte descriptor, in order from offset 0.
constexpr int kBlobFields[] = {2, 2, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 4};
}  // namespace

void rt_tblobstore(const void* desc, unsigned char out[56]) {
  if (out == nullptr) return;
  cx_memset(out, 0, 56);
  if (desc == nullptr) return;
  const unsigned char* in = static_cast<const unsigned char*>(desc);
  int off = 0;
  for (int w : kBlobFields) {
    if (w == 2) {
      uint16_t v;
      cx_memcpy(&v, in + off, 2);
      qvr::store_be16(out + off, v);
    } else {
      uint32_t v;
      cx_memcpy(&v, in + off, 4);
      qvr::store_be32(out + off, v);
    }
    off += w;
  }
}

void tblobload(void* desc, const unsigned char in[56]) {
  if (desc == nullptr || in == nullptr) return;
  unsigned char* out = static_cast<unsigned char*>(desc);
  int off = 0;
  for (int w : kBlobFields) {
    if (w == 2) {
      uint16_t v = qvr::load_be16(in + off);
      cx_memcpy(out + off, &v, 2);
    } else {
      uint32_t v = qvr::load_be32(in + off);
      cx_memcpy(out + off, &v, 4);
    }
    off += w;
  }
}

namespace qvr {

void byfwdcopy(const char* source, char* target, int n) {
  if (source == nullptr || target == nullptr) return;
  for (int i = 0; i < n; i++) target[i] = source[i];
}

void bysetn(char* p, int n, char v) {
  if (p == nullptr) return;
  for (int i = 0; i < n; i++) p[i] = v;
}

void sttrim(char* text, int len) {
  if (text == nullptr) return;
  int n = len < 0 ? static_cast<int>(cx_strlen(text)) : stnleng(text, len);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

}  // namespace qvr
