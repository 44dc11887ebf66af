// File-name, file-input and print wrappers that convert text between the
// program's code set and the operating system's or the database's with the
// converters of xnv_env.
#include "values/text/cswrap.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "qvrloc/runtime.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "runtime/text/bytes.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"

namespace qvr {
namespace {

// The name to hand to the operating system: the name itself without a
// converter, else its conversion in buf (size bytes with the NUL). Null
// when the name is null, does not convert or does not fit.
const char* os_name(const char* name, char* buf, int size) {
  if (name == nullptr) return nullptr;
  xn_cvrec* cv = xnv_toos();
  if (cv == nullptr) return name;
  int trunc = 0;
  int n = csconv(cv, name, nullptr, buf, size, &trunc);
  if (n < 1 || trunc != 0 || buf[n - 1] != '\0') return nullptr;
  return buf;
}

// Bytes converted from a character that csgetc hands out one at a time.
struct getcbuf {
  unsigned char bytes[5];
  int pos;
  int count;
};
thread_local getcbuf pending = {{0, 0, 0, 0, 0}, 0, 0};

// Kinds of a conversion.
enum class conv { literal_pct, str, wstr, dbl, word, lword, ptr, none };

// One piece of a format: literal text [lit, spec) and the conversion
// [spec, end), which is empty at the end of the format.
struct piece {
  size_t lit;
  size_t spec;
  size_t end;
  conv kind;
};

bool is_letter(unsigned char c) { return (ctclass(c) & (CT_UPPER | CT_LOWER)) != 0; }

// The kind of the conversion text [p, p + n) that starts with '%' and ends
// at its letter: none unless it is flags, a width and a precision of digits
// and a conversion this printer passes one argument to.
conv kind_of(const char* p, size_t n) {
  size_t i = 1;
  while (i < n && strchr("-+ #0'", p[i]) != nullptr) i++;
  while (i < n && p[i] >= '0' && p[i] <= '9') i++;
  if (i < n && p[i] == '.') {
    i++;
    while (i < n && p[i] >= '0' && p[i] <= '9') i++;
  }
  if (i + 2 == n && p[i] == 'l') return strchr("diouxX", p[i + 1]) != nullptr ? conv::lword : conv::none;
  if (i + 1 != n) return conv::none;
  switch (p[i]) {
    case '%':
      return conv::literal_pct;
    case 's':
      return conv::str;
    case 'S':
      return conv::wstr;
    case 'E': case 'G': case 'e': case 'f': case 'g':
      return conv::dbl;
    case 'c': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      return conv::word;
    case 'p':
      return conv::ptr;
    default:
      return conv::none;
  }
}

// The piece starting at pos: literal text up to the next '%' that is not
// part of "%%", then the conversion up to and including its first letter or
// '%' (and the d i o u x X after an 'l'). A '%' with no letter after it is
// literal text.
piece next_piece(const char* f, size_t len, size_t pos) {
  piece pc{pos, len, len, conv::none};
  size_t i = pos;
  while (i < len) {
    if (f[i] != '%') {
      i++;
      continue;
    }
    if (i + 1 < len && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < len && !is_letter(static_cast<unsigned char>(f[j])) && f[j] != '%') j++;
    if (j >= len) break;  // unfinished: the rest is literal
    if (f[j] == 'l' && j + 1 < len && strchr("diouxX", f[j + 1]) != nullptr) j++;
    pc.spec = i;
    pc.end = j + 1;
    pc.kind = kind_of(f + i, pc.end - i);
    return pc;
  }
  return pc;
}

// Writes text [p, p + n) with each "%%" as one '%'. The bytes written, or -1.
long put_literal(FILE* stream, const char* p, size_t n) {
  long total = 0;
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '%' && i + 1 < n && p[i + 1] == '%') {
      size_t k = i + 1 - start;
      if (cx_fwrite(p + start, 1, k, stream) != k) return -1;
      total += static_cast<long>(k);
      start = i + 2;
      i++;
    }
  }
  if (n > start) {
    if (cx_fwrite(p + start, 1, n - start, stream) != n - start) return -1;
    total += static_cast<long>(n - start);
  }
  return total;
}

// The conversion [spec, end) of the format copied into work with its NUL,
// an S turned into s.
const char* spec_copy(const char* f, const piece& pc, char* work) {
  size_t n = pc.end - pc.spec;
  memcpy(work, f + pc.spec, n);
  work[n] = '\0';
  if (work[n - 1] == 'S') work[n - 1] = 's';
  return work;
}

// A format is checked against the program locale before it is walked.
bool format_ok(const char* format) {
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr || xn_lochead_of(loc)->single_byte) return true;
  return xn_mbsbytes(loc, reinterpret_cast<const unsigned char*>(format)) >= 1;
}

}  // namespace
}  // namespace qvr

using namespace qvr;

FILE* csfopen(const char* name, const char* mode) {
  char buf[CS_FOPEN_ROOM];
  const char* n = os_name(name, buf, sizeof buf);
  return n != nullptr && mode != nullptr ? cx_fopen(n, mode) : nullptr;
}

int cscreat(const char* name, mode_t perm) {
  char buf[CS_NAME_ROOM];
  const char* n = os_name(name, buf, sizeof buf);
  return n != nullptr ? cx_creat(n, perm) : -1;
}

int csopen(const char* name, int flags) {
  char buf[CS_NAME_ROOM];
  const char* n = os_name(name, buf, sizeof buf);
  if (n == nullptr) return -1;
  // A file the call creates gets read and write for all, less the umask,
  // rather than whatever a missing argument would hold.
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return cx_open(n, flags, creates ? 0666 : 0);
}

int csstat(const char* name, struct stat* st) {
  char buf[CS_NAME_ROOM];
  const char* n = os_name(name, buf, sizeof buf);
  if (n == nullptr || st == nullptr) return -1;
  return stat(n, st) == 0 ? 0 : -1;
}

int csgetc(FILE* stream) {
  if (valstateget() == nullptr) return -406;
  xn_cvrec* cv = xnv_fromos();
  if (cv == nullptr) return stream != nullptr ? cx_getc(stream) : -1;
  getcbuf& b = pending;
  if (b.pos < b.count) {
    int c = b.bytes[b.pos++];
    if (b.pos >= b.count) b.pos = b.count = 0;
    return c;
  }
  b.pos = b.count = 0;
  if (stream == nullptr) return -1;
  xn_locrec* loc = xnv_env.nameloc != nullptr ? xnv_env.nameloc : xnv_env.locale;
  unsigned char ch[8];
  int len;
  if (loc != nullptr && !xn_lochead_of(loc)->single_byte) {
    len = xn_full_fgetmb(loc, ch, stream);
  } else {
    int c = _xn_ext_fgetc(stream);
    if (c < 0 || (c == 0xFF && feof(stream))) {
      if (loc != nullptr) *_xn_ext_errno(loc) = 16;
      len = -1;
    } else {
      ch[0] = static_cast<unsigned char>(c);
      len = 1;
    }
  }
  if (len < 1) return -1;
  int count = len;
  int trunc = 0;
  int n = csconv(cv, reinterpret_cast<const char*>(ch), &count, reinterpret_cast<char*>(b.bytes),
                 static_cast<int>(sizeof b.bytes), &trunc);
  // A character that converts to nothing, or to more than the buffer holds,
  // is a conversion error too: no stale byte is handed out for it.
  if (n < 1 || trunc != 0 || count != 0) {
    setlcerrno(-23103);
    return -1;
  }
  b.count = n;
  b.pos = n > 1 ? 1 : 0;
  if (n == 1) b.count = 0;
  return b.bytes[0];
}

int csconvargv(xn_cvrec* handle, int count, char** argv) {
  if (xnv_envinit(xnv_curmode()) < 0) return -1;
  if (handle == nullptr || argv == nullptr) return 0;
  for (int i = 0; i < count && argv[i] != nullptr; i++) {
    char* copy = nullptr;
    if (csconvdup(handle, argv[i], nullptr, &copy) < 1) {
      if (copy != nullptr) cx_free(copy);
      setlcerrno(-23102);
      return -1;
    }
    argv[i] = copy;
  }
  return 0;
}

int csvfprintf(int mode, FILE* stream, const char* format, va_list ap) {
  if (format == nullptr || stream == nullptr) return -1;
  if (!format_ok(format)) return -1;
  const size_t len = strlen(format);
  char* work = static_cast<char*>(cx_malloc(len + 2));
  if (work == nullptr) return -1;
  xn_cvrec* fromdb = xnv_env.cv_fromdb;
  size_t pos = 0;
  while (pos < len) {
    piece pc = next_piece(format, len, pos);
    put_literal(stream, format + pc.lit, pc.spec - pc.lit);
    pos = pc.end;
    if (pc.spec == pc.end) break;
    conv k = pc.kind;
    if (k == conv::str && mode == 1) k = conv::wstr;
    switch (k) {
      case conv::literal_pct:
        put_literal(stream, "%", 1);
        break;
      case conv::none:
        cx_fwrite(format + pc.spec, 1, pc.end - pc.spec, stream);
        break;
      case conv::str: {
        const char* s = va_arg(ap, const char*);
        cx_fprintf(stream, spec_copy(format, pc, work), s != nullptr ? s : "(null)");
        break;
      }
      case conv::wstr: {
        const char* s = va_arg(ap, const char*);
        char* copy = nullptr;
        int n = s != nullptr ? csconvdup(fromdb, s, nullptr, &copy) : -1;
        const char* use = n >= 1 && copy != nullptr ? copy : s;
        cx_fprintf(stream, spec_copy(format, pc, work), use != nullptr ? use : "(null)");
        if (copy != nullptr) cx_free(copy);
        break;
      }
      case conv::dbl:
        cx_fprintf(stream, spec_copy(format, pc, work), va_arg(ap, double));
        break;
      case conv::word:
        cx_fprintf(stream, spec_copy(format, pc, work), va_arg(ap, int));
        break;
      case conv::lword:
        cx_fprintf(stream, spec_copy(format, pc, work), va_arg(ap, long));
        break;
      case conv::ptr:
        cx_fprintf(stream, spec_copy(format, pc, work), va_arg(ap, void*));
        break;
    }
  }
  cx_free(work);
  return 0;
}

int csfprintf(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = csvfprintf(0, stream, format, ap);
  va_end(ap);
  return r;
}

int csprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = csvfprintf(0, cx_iob(1), format, ap);
  va_end(ap);
  return r;
}

int csfprintfs(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = csvfprintf(1, stream, format, ap);
  va_end(ap);
  return r;
}

int csprintfs(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = csvfprintf(1, cx_iob(1), format, ap);
  va_end(ap);
  return r;
}

namespace qvr {
namespace {

// One collected argument of osfprintf.
struct osarg {
  conv kind;
  union {
    char* str;
    double dbl;
    int word;
    long lword;
    void* ptr;
  };
};

void free_args(std::vector<osarg>& args) {
  for (osarg& a : args)
    if (a.kind == conv::str && a.str != nullptr) cx_free(a.str);
  args.clear();
}

}  // namespace
}  // namespace qvr

int osfprintf(FILE* stream, const char* format, ...) {
  if (format == nullptr || stream == nullptr) return -1;
  va_list ap;
  xn_cvrec* toos = xnv_toos();
  if (toos == nullptr) {
    va_start(ap, format);
    int r = vfprintf(stream, format, ap);
    va_end(ap);
    return r;
  }
  if (!format_ok(format)) return -1;
  char* conv_fmt = nullptr;
  if (csconvdup(toos, format, nullptr, &conv_fmt) < 1 || conv_fmt == nullptr) {
    if (conv_fmt != nullptr) cx_free(conv_fmt);
    return -1;
  }
  // Every argument is taken, and each string converted, before anything is
  // printed, so a failing conversion prints nothing.
  std::vector<osarg> args;
  bool failed = false;
  va_start(ap, format);
  const size_t len = strlen(format);
  for (size_t pos = 0; pos < len && !failed;) {
    piece pc = next_piece(format, len, pos);
    pos = pc.end;
    if (pc.spec == pc.end) break;
    osarg a{};
    a.kind = pc.kind;
    switch (pc.kind) {
      case conv::str: {
        const char* s = va_arg(ap, const char*);
        a.str = nullptr;
        if (s != nullptr && (csconvdup(toos, s, nullptr, &a.str) < 1 || a.str == nullptr)) {
          if (a.str != nullptr) cx_free(a.str);
          failed = true;
          continue;
        }
        break;
      }
      case conv::dbl:
        a.dbl = va_arg(ap, double);
        break;
      case conv::word:
        a.word = va_arg(ap, int);
        break;
      case conv::lword:
        a.lword = va_arg(ap, long);
        break;
      case conv::ptr:
        a.ptr = va_arg(ap, void*);
        break;
      case conv::literal_pct:
      case conv::wstr:
      case conv::none:
        continue;  // takes no argument
    }
    args.push_back(a);
  }
  va_end(ap);
  const size_t clen = strlen(conv_fmt);
  char* work = failed ? nullptr : static_cast<char*>(cx_malloc(clen + 2));
  if (work == nullptr) {
    free_args(args);
    cx_free(conv_fmt);
    return -1;
  }
  // The converted format holds the same conversions, which are plain
  // ASCII; each takes its collected argument when the kinds agree.
  long total = 0;
  size_t next = 0;
  for (size_t pos = 0; pos < clen && total >= 0;) {
    piece pc = next_piece(conv_fmt, clen, pos);
    long r = put_literal(stream, conv_fmt + pc.lit, pc.spec - pc.lit);
    pos = pc.end;
    if (r >= 0 && pc.spec != pc.end) {
      conv k = pc.kind;
      if (k == conv::literal_pct) {
        r += put_literal(stream, "%", 1);
      } else if (k == conv::none || k == conv::wstr || next >= args.size() || args[next].kind != k) {
        size_t n = pc.end - pc.spec;
        r = cx_fwrite(conv_fmt + pc.spec, 1, n, stream) == n ? r + static_cast<long>(n) : -1;
      } else {
        const osarg& a = args[next++];
        const char* spec = spec_copy(conv_fmt, pc, work);
        int p = 0;
        switch (k) {
          case conv::str: p = cx_fprintf(stream, spec, a.str != nullptr ? a.str : "(null)"); break;
          case conv::dbl: p = cx_fprintf(stream, spec, a.dbl); break;
          case conv::word: p = cx_fprintf(stream, spec, a.word); break;
          case conv::lword: p = cx_fprintf(stream, spec, a.lword); break;
          case conv::ptr: p = cx_fprintf(stream, spec, a.ptr); break;
          default: break;
        }
        r = p < 0 ? -1 : r + p;
      }
    }
    total = r < 0 ? -1 : total + r;
  }
  cx_free(work);
  free_args(args);
  cx_free(conv_fmt);
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}
