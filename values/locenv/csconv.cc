// The csconv family: every code-set conversion of text in the runtime passes
// through these routines with a converter handle of the locale environment.
// A null handle means both sides share a code set and the text is copied.
// Output sizes come from the converter's expansion factor, so a conversion
// runs in one pass.
#include "common/forklock.h"
#include "values/locenv/csconv.h"

#include <limits.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "qvrloc/runtime.h"
#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"

namespace qvr {
namespace {

// The converter's expansion factor; 1.0 without a converter or for a factor
// that makes no sense.
double factor_of(xn_cvrec* cv) {
  if (cv == nullptr) return 1.0;
  double f = xn_iconv_expansion(cv);
  if (!(f >= 1.0) || !std::isfinite(f)) return 1.0;
  return f;
}

// ceil(n x factor) plus extra; -1 when it would not leave room for the
// 4-byte margin in an int.
int sized(int n, double f, int extra) {
  double v = ceil(static_cast<double>(n) * f) + extra;
  if (v > static_cast<double>(INT_MAX - 8)) return -1;
  return static_cast<int>(v);
}

// The library error number of the last call on the converter.
int lib_error(xn_cvrec* cv) {
  int* e = _xn_ext_errno(cv);
  return e != nullptr ? *e : 0;
}

void clear_lib_error(xn_cvrec* cv) {
  int* e = _xn_ext_errno(cv);
  if (e != nullptr) *e = 0;
}

// One conversion: src (terminated when count is null) into dst of room
// bytes. *written gets the bytes produced, *count (when given) the source
// bytes left. Returns 0, or the library's error number.
int convert(xn_cvrec* cv, const char* src, int* count, char* dst, int room, int* written) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  unsigned char* out = reinterpret_cast<unsigned char*>(dst);
  int left = room;
  clear_lib_error(cv);
  int rc = xn_miconv(cv, &in, count, &out, &left, nullptr);
  *written = static_cast<int>(out - reinterpret_cast<unsigned char*>(dst));
  if (rc == 0) return 0;
  int e = lib_error(cv);
  return e != 0 ? e : XN_EINDEX;
}

int fail(int code) {
  setlcerrno(code);
  return -1;
}

// The byte length of a source: the count, or the text's length.
int source_len(const char* src, const int* count) {
  if (count != nullptr) return *count;
  size_t l = strlen(src);
  return l > static_cast<size_t>(INT_MAX - 16) ? -1 : static_cast<int>(l);
}

}  // namespace
}  // namespace qvr

using namespace qvr;

int csconv(xn_cvrec* cv, const char* src, int* count, char* dst, int dstsize, int* trunc) {
  if (src == nullptr || dst == nullptr || dstsize < 1 || (count != nullptr && *count < 1))
    return fail(qvr::sqlerr::kConvBadArgument);
  if (trunc != nullptr) *trunc = 0;
  if (cv == nullptr) {
    // Same code set: a copy, bounded by the destination.
    int n = count != nullptr ? *count : source_len(src, nullptr);
    if (n < 0) return fail(qvr::sqlerr::kConvBadArgument);
    if (count == nullptr) n += 1;  // the NUL goes too
    if (n > dstsize) {
      n = dstsize;
      if (trunc != nullptr) *trunc = 1;
    }
    memmove(dst, src, static_cast<size_t>(n));
    return 0;
  }
  int written = 0;
  int e = convert(cv, src, count, dst, dstsize, &written);
  if (e == 0) return written;
  if (e == XN_E2BIG) {
    if (trunc != nullptr) *trunc = 1;
    return written;
  }
  return fail(e == XN_EILSEQ || e == XN_EINVAL ? qvr::sqlerr::kInvalidChar : qvr::sqlerr::kConvFailed);
}

int csconvinplace(xn_cvrec* cv, char* text, int* count, int keep, int* trunc) {
  if (text == nullptr || keep < 1 || (count != nullptr && *count < 1)) return fail(qvr::sqlerr::kConvBadArgument);
  if (trunc != nullptr) *trunc = 0;
  if (cv == nullptr) return 0;
  int n = source_len(text, count);
  int size = n < 0 ? -1 : sized(n, factor_of(cv), count == nullptr ? 1 : 0);
  if (size < 0) return fail(qvr::sqlerr::kLocaleNoMemory);
  char* buf = static_cast<char*>(cx_malloc(static_cast<size_t>(size) + 4));
  if (buf == nullptr) return fail(qvr::sqlerr::kLocaleNoMemory);
  int local = n;
  int room = keep < size + 4 ? keep : size + 4;
  int written = 0;
  int e = convert(cv, text, &local, buf, room, &written);
  if (e == 0 || e == XN_E2BIG) {
    if (e == XN_E2BIG && trunc != nullptr) *trunc = 1;
    memcpy(text, buf, static_cast<size_t>(written));
    cx_free(buf);
    return written;
  }
  cx_free(buf);
  return fail(e == XN_EILSEQ || e == XN_EINVAL ? qvr::sqlerr::kInvalidChar : qvr::sqlerr::kConvFailed);
}

int csconvdup(xn_cvrec* cv, const char* src, int* count, char** out) {
  if (out != nullptr) *out = nullptr;
  if (src == nullptr || out == nullptr || (count != nullptr && *count < 1)) return fail(qvr::sqlerr::kConvBadArgument);
  int n = source_len(src, count);
  int size = n < 0 ? -1 : sized(n, factor_of(cv), count == nullptr ? 1 : 0);
  if (size < 0) return fail(qvr::sqlerr::kLocaleNoMemory);
  char* buf = static_cast<char*>(cx_malloc(static_cast<size_t>(size) + 4));
  if (buf == nullptr) return fail(qvr::sqlerr::kLocaleNoMemory);
  if (cv == nullptr) {
    memcpy(buf, src, static_cast<size_t>(count != nullptr ? n : n + 1));
    *out = buf;
    return 0;
  }
  int written = 0;
  if (convert(cv, src, count, buf, size + 4, &written) != 0) {
    cx_free(buf);
    return fail(qvr::sqlerr::kInvalidChar);
  }
  *out = buf;
  return written;
}

int csconvlen(xn_cvrec* cv, const char* src, const int* count) {
  if (cv == nullptr) {
    if (count != nullptr) return *count < 0 ? -1 : *count;
    if (src == nullptr) return fail(qvr::sqlerr::kConvBadArgument);
    int n = source_len(src, nullptr);
    return n < 0 ? fail(qvr::sqlerr::kConvBadArgument) : n + 1;
  }
  // A copy of the count, so that measuring leaves the caller's count whole.
  int local = count != nullptr ? *count : 0;
  char* copy = nullptr;
  int n = csconvdup(cv, src, count != nullptr ? &local : nullptr, &copy);
  if (n < 0) return fail(qvr::sqlerr::kInvalidChar);
  cx_free(copy);
  return n;
}

int csconvbuf(xn_cvrec* cv, const char* src, int* count, csconvbufrec* rec) {
  if (src == nullptr || rec == nullptr || (count != nullptr && *count < 1)) return fail(qvr::sqlerr::kConvBadArgument);
  int n = source_len(src, count);
  int needed = n < 0 ? -1 : sized(n, factor_of(cv), count == nullptr ? 1 : 0);
  if (needed < 0) return fail(qvr::sqlerr::kLocaleNoMemory);
  if (rec->data == nullptr || rec->capacity < needed) {
    char* grown = static_cast<char*>(cx_realloc(rec->data, static_cast<size_t>(needed) + 4));
    if (grown == nullptr) return fail(qvr::sqlerr::kLocaleNoMemory);
    rec->data = grown;
    rec->capacity = needed;
  }
  if (cv == nullptr) {
    memcpy(rec->data, src, static_cast<size_t>(count != nullptr ? n : n + 1));
    return 0;
  }
  int written = 0;
  if (convert(cv, src, count, rec->data, needed, &written) != 0) return fail(qvr::sqlerr::kInvalidChar);
  return written;
}

namespace qvr {
namespace {

// Offset of the first byte c that starts a character of the locale in the
// n bytes of s, or -1. A single-byte locale (or none) is searched bytewise;
// otherwise the walk steps character by character and stops at an invalid
// sequence.
int find_char(xn_locrec* loc, const char* s, int n, char c) {
  if (loc == nullptr || xn_lochead_of(loc)->single_byte) {
    const void* p = memchr(s, c, static_cast<size_t>(n));
    return p == nullptr ? -1 : static_cast<int>(static_cast<const char*>(p) - s);
  }
  int i = 0;
  while (i < n) {
    if (s[i] == c) return i;
    int l = xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(s + i), n - i);
    if (l <= 0) {
      if (s[i] == '\0') {
        i++;
        continue;
      }
      return -1;
    }
    i += l;
  }
  return -1;
}

// Copies n bytes and a NUL into buf of size bytes: false when they do not fit.
bool put_part(char* buf, int size, const char* s, int n) {
  if (n < 0 || n >= size) return false;
  memcpy(buf, s, static_cast<size_t>(n));
  buf[n] = '\0';
  return true;
}

}  // namespace
}  // namespace qvr

int splitdbname(const char* name, char* server, int serversize, char* database, int dbsize, int* ispath,
                int* slashform) {
  if (server != nullptr && serversize > 0) server[0] = '\0';
  if (database != nullptr && dbsize > 0) database[0] = '\0';
  if (ispath != nullptr) *ispath = 0;
  if (slashform != nullptr) *slashform = 0;
  if (name == nullptr || name[0] == '\0' || server == nullptr || database == nullptr || serversize < 1 ||
      dbsize < 1)
    return -1;
  size_t total = strlen(name);
  if (total > static_cast<size_t>(INT_MAX - 1)) return -1;
  int len = static_cast<int>(total);
  int at = find_char(xnv_env.nameloc, name, len, '@');
  bool slash = false;
  if (at >= 0) {
    if (!put_part(database, dbsize, name, at)) return -1;
    int slen = len - at - 1;
    if (slen < 1 || !put_part(server, serversize, name + at + 1, slen)) return -1;
  } else if (name[0] == '/' && name[1] == '/') {
    slash = true;
    if (slashform != nullptr) *slashform = 1;
    const char* rest = name + 2;
    int rlen = len - 2;
    const void* p = memchr(rest, '/', static_cast<size_t>(rlen));
    int slen = p == nullptr ? rlen : static_cast<int>(static_cast<const char*>(p) - rest);
    if (slen < 1 || !put_part(server, serversize, rest, slen)) return -1;
    if (p != nullptr && !put_part(database, dbsize, rest + slen, rlen - slen)) return -1;
  } else if (!put_part(database, dbsize, name, len)) {
    return -1;
  }
  const char* d = database;
  int dlen = static_cast<int>(strlen(d));
  if (slash && dlen > 0 && d[0] == '/') {
    d++;
    dlen--;
  }
  if (ispath != nullptr && find_char(xnv_env.locale, d, dlen, '/') >= 0) *ispath = 1;
  return 0;
}

namespace qvr {
namespace {

// The name in the operating system's code set in buf of size bytes; false
// when the conversion fails or the name does not fit.
bool os_name(const char* name, char* buf, int size) {
  int trunc = 0;
  if (name == nullptr) return false;
  xn_cvrec* cv = xnv_toos();
  int n = csconv(cv, name, nullptr, buf, size, &trunc);
  if (n < 0 || trunc != 0) return false;
  if (cv != nullptr && (n < 1 || buf[n - 1] != '\0')) return false;
  return true;
}

}  // namespace
}  // namespace qvr

int csaccess(const char* name, int mode) {
  char buf[128];
  if (!os_name(name, buf, sizeof buf)) return -1;
  return cx_access(buf, mode) == 0 ? 0 : -1;
}

int cschdir(const char* name) {
  char buf[1025];
  if (!os_name(name, buf, sizeof buf)) return -1;
  return cx_chdir(buf) == 0 ? 0 : -1;
}

int has8bit(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != '\0'; text++)
    if (static_cast<unsigned char>(*text) >= 128) return 1;
  return 0;
}

namespace qvr {
namespace {

// A converted setting kept for the process: the converter, the value as
// read and its conversion.
struct kept_value {
  xn_cvrec* cv;
  char* original;
  char* converted;
  kept_value* next;
};
qvr::ProcessLock kept_mtx(qvr::kRankValues + 10);
kept_value* kept_head = nullptr;

}  // namespace
}  // namespace qvr

const char* csfromos_kept(xn_cvrec* cv, const char* value) {
  if (cv == nullptr || value == nullptr) return value;
  std::lock_guard<qvr::ProcessLock> g(kept_mtx);
  for (kept_value* k = kept_head; k != nullptr; k = k->next)
    if (k->cv == cv && strcmp(k->original, value) == 0) return k->converted;
  char* converted = nullptr;
  if (csconvdup(cv, value, nullptr, &converted) < 0 || converted == nullptr) return nullptr;
  size_t n = strlen(value);
  kept_value* k = static_cast<kept_value*>(cx_malloc(sizeof(kept_value)));
  char* original = static_cast<char*>(cx_malloc(n + 1));
  if (k == nullptr || original == nullptr) {
    cx_free(k);
    cx_free(original);
    cx_free(converted);
    return nullptr;
  }
  memcpy(original, value, n + 1);
  *k = {cv, original, converted, kept_head};
  kept_head = k;
  return converted;
}

int xnv_charlen(const char* p, int n) {
  if (p == nullptr || n <= 0) return -1;
  if (*p == '\0') return 0;
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr || xn_lochead_of(loc)->single_byte) return 1;
  return xn_full_mblen(loc, reinterpret_cast<const unsigned char*>(p), n < 4 ? n : 4);
}
