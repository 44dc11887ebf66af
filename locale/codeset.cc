// The code-set registry (file, cache and built-in mode) and the translation of
// locale specifications such as en_us.8859-1@mod into code-set numbers and
// into the names of locale objects, converters and message directories.
// Built names use '\' as the separator and 0xFF after a caller-given
// directory; the object-file search turns both into '/' when it opens them.
#include "locale/codeset.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "locale/exttab.h"
#include "locale/objfile.h"
#include "common/export.h"
#include "common/forklock.h"

namespace {

struct CacheEntry {
  char name[XN_CSNAME_MAX + 1];
  xn_csnum num;
};

// The registry cache and built-in mode; xn_cache_registry replaces them while
// lookups only read them. The lock guards only the swap and the scans: files
// are read and hooks called (search, log, errno) with it released.
qvr::ProcessLock g_reg_mtx(qvr::kRankLocale + 20);
std::vector<CacheEntry>* g_cache = nullptr;
bool g_builtin = false;

// Closes a registry stream on every path out.
struct FileGuard {
  FILE* f;
  ~FileGuard() {
    if (f) fclose(f);
  }
};

FILE* open_registry(void* object, const char* path) {
  if (path != nullptr) return fopen(path, "re");
  return xn_objopen(object, "registry", XN_KIND_CM, XN_VER_CM, 1);
}

bool is_graph(int c) { return c != EOF && c > 0x20 && c < 0x7F; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_hex(unsigned char c) { return isxdigit(c) != 0; }
char lower(char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }

enum class Read { kOk, kNone, kBad };

// Reads the next registry name (white space and comment lines skipped),
// lower-cased, into out.
Read read_name(FILE* f, char* out) {
  int c;
  for (;;) {
    do c = fgetc(f);
    while (c != EOF && qvr::is_space(static_cast<signed char>(c)));
    if (c == EOF) return Read::kNone;
    if (c != '#') break;
    while (c != EOF && c != '\n') c = fgetc(f);
    if (c == EOF) return Read::kNone;
  }
  int n = 0;
  while (is_graph(c)) {
    if (n == XN_CSNAME_MAX) return Read::kBad;
    out[n++] = lower(static_cast<char>(c));
    c = fgetc(f);
  }
  out[n] = '\0';
  if (n == 0) return Read::kBad;
  if (c != EOF) ungetc(c, f);
  return Read::kOk;
}

// Reads white space, decimal digits and the one character that must follow
// them; the number is taken modulo 65536. *nl is set when that character
// ended the line.
Read read_number(FILE* f, xn_csnum* out, bool* nl) {
  int c;
  do c = fgetc(f);
  while (c != EOF && qvr::is_space(static_cast<signed char>(c)));
  if (c < '0' || c > '9') return Read::kBad;
  unsigned v = 0;
  for (; c >= '0' && c <= '9'; c = fgetc(f)) v = (v * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
  if (c == EOF) return Read::kBad;
  *nl = c == '\n';
  *out = static_cast<xn_csnum>(v);
  return Read::kOk;
}

// Skips to the next line; returns false when the file ends first.
bool skip_line(FILE* f) {
  int c;
  do c = fgetc(f);
  while (c != EOF && c != '\n');
  return c != EOF;
}

xn_csnum digits_value(const char* s) {
  if (*s == '\0') return XN_NOCS;
  unsigned long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return XN_NOCS;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
    if (v > 0xFFFF) return XN_NOCS;
  }
  return static_cast<xn_csnum>(v);
}

const char* const kPrefixes[6] = {"XN_CTYPE", "XN_COLLATE", "XN_TIME", "XN_MONETARY", "XN_NUMERIC",
                                  "XN_MESSAGES"};

// Returns the index of the category prefix at p (its length in *len), or -1.
int match_prefix(const char* p, size_t* len) {
  for (int i = 0; i < 6; ++i) {
    size_t l = strlen(kPrefixes[i]);
    if (strncmp(p, kPrefixes[i], l) == 0 && strncmp(p + l, " = ", 3) == 0) {
      *len = l;
      return i;
    }
  }
  return -1;
}

bool has_prefix(const char* s) {
  size_t l;
  return match_prefix(s, &l) >= 0;
}

// One specification ll_tt.codeset[@mod] at *in to its file-name piece,
// appended to out; advances *in past what was used. Returns the code-set
// number, or XN_NOCS (the reason on the object) when it is malformed.
// Looks a code-set name up for the locale-specification parsers; a registry that
// could not be read for want of memory throws, so that the parser reports
// the memory error rather than a bad specification.
xn_csnum lookup_name(void* object, const char* name, const char* path) {
  qvr::reset_open_failure();
  xn_csnum cs = xn_cs_name2cs_num(object, name, path);
  if (cs == XN_NOCS && qvr::open_failed_for_memory()) throw std::bad_alloc();
  return cs;
}

xn_csnum spec_piece(void* object, const char** in, std::string* out, const char* path) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*in);
  if (!is_alpha(p[0]) || !is_alpha(p[1]) || p[2] != '_' || !is_alpha(p[3]) || !is_alpha(p[4]) || p[5] != '.')
    return XN_NOCS;
  std::string piece;
  piece += lower(p[0]);
  piece += lower(p[1]);
  piece += '_';
  piece += lower(p[3]);
  piece += lower(p[4]);
  piece += '\\';
  p += 6;
  char name[XN_CSNAME_MAX + 1];
  int n = 0;
  if (*p == '#') return XN_NOCS;
  while (*p != '@' && is_graph(*p)) {
    if (n == XN_CSNAME_MAX) return XN_NOCS;
    name[n++] = static_cast<char>(*p++);
  }
  name[n] = '\0';
  if (n == 0) return XN_NOCS;
  xn_csnum cs = lookup_name(object, name, path);
  if (cs == XN_NOCS) return XN_NOCS;
  char hex[8];
  snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(cs));
  piece += hex;
  if (*p == '@') {
    ++p;
    int m = 0;
    while (is_alnum(*p)) {
      if (m == 4) return XN_NOCS;
      piece += static_cast<char>(*p++);
      ++m;
    }
    if (m == 0) return XN_NOCS;
  }
  piece += ".lco";
  *out += piece;
  *in = reinterpret_cast<const char*>(p);
  return cs;
}

// Builds the locale-object name of a specification (composite or single)
// into out; returns false when it is malformed.
bool build_lc_fname(void* object, const char* spec, std::string* out, const char* path, const char* dir) {
  if (!has_prefix(spec)) {
    const char* p = spec;
    if (spec_piece(object, &p, out, path) == XN_NOCS || *p != '\0') return false;
    return true;
  }
  const char* p = spec;
  bool seen[6] = {};
  xn_csnum cs = XN_NOCS;
  for (;;) {
    size_t plen;
    int cat = match_prefix(p, &plen);
    if (cat < 0 || seen[cat]) return false;
    seen[cat] = true;
    out->append(p, plen + 3);
    p += plen + 3;
    if (dir != nullptr && *dir != '\0') {
      *out += dir;
      *out += '\xff';
    }
    xn_csnum one = spec_piece(object, &p, out, path);
    if (one == XN_NOCS || (cs != XN_NOCS && one != cs)) return false;
    cs = one;
    if (*p == '\0') return true;
    if (strncmp(p, " ; ", 3) != 0) return false;
    *out += " ; ";
    p += 3;
    if (*p == '\0') return true;
  }
}

void copy_out(const std::string& s, char* out) {
  memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
}

}  // namespace

namespace qvr {

void registry_reset() {
  std::vector<CacheEntry>* old;
  {
    std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
    old = g_cache;
    g_cache = nullptr;
    g_builtin = false;
  }
  delete old;
}

bool registry_cached() {
  std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
  return g_cache != nullptr;
}

xn_csnum name_number(void* object, const char* name, const char* path, bool* nomem) {
  reset_open_failure();
  xn_csnum cs = xn_cs_name2cs_num(object, name, path);
  if (cs == XN_NOCS && open_failed_for_memory()) *nomem = true;
  return cs;
}

bool registry_unavailable(const char* path) {
  {
    std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
    if (g_cache != nullptr || g_builtin) return false;
  }
  int scratch = 0;
  FileGuard f{open_registry(&scratch, path)};
  return f.f == nullptr;
}

bool registry_builtin() {
  std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
  return g_builtin;
}

}  // namespace qvr

// Reads the registry file into the cache. On failure (15 missing, 11
// malformed, 3 no memory, on the object) nothing of the file is kept and
// names are looked up in the built-in table instead.
QVR_API void xn_cache_registry(void* object, const char* path) {
  // Installs the cache read (NULL: built-in mode) and drops the one before.
  auto install = [](std::vector<CacheEntry>* cache) {
    std::vector<CacheEntry>* old;
    {
      std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
      old = g_cache;
      g_cache = cache;
      g_builtin = cache == nullptr;
    }
    delete old;
  };
  try {
    FileGuard f{open_registry(object, path)};
    if (f.f == nullptr) {
      install(nullptr);
      qvr::set_error(object, path == nullptr && qvr::open_failed_for_memory() ? XN_ENOMEM : XN_ENOREG);
      return;
    }
    auto cache = std::make_unique<std::vector<CacheEntry>>();
    for (;;) {
      CacheEntry e;
      Read r = read_name(f.f, e.name);
      if (r == Read::kNone) break;
      bool nl = false;
      if (r == Read::kBad || read_number(f.f, &e.num, &nl) != Read::kOk) {
        install(nullptr);
        xn_dbglog("Malformed code-set registry entry; using the built-in table.");
        qvr::set_error(object, XN_EBADFILE);
        return;
      }
      cache->push_back(e);
      if (!nl && !skip_line(f.f)) break;
    }
    install(cache.release());
  } catch (...) {
    install(nullptr);
    qvr::set_error(object, XN_ENOMEM);
  }
}

// Returns the code-set number of a name (registry cache, built-in table, or
// the registry file itself when neither was ever set up), or of a decimal
// number up to 65535; XN_NOCS with error 7 (unknown), 15 (no registry file
// to read), 11 (malformed file) or 2 (NULL name).
QVR_API xn_csnum xn_cs_name2cs_num(void* object, const char* name, const char* path) {
  if (name == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return XN_NOCS;
  }
  char low[XN_CSNAME_MAX + 1];
  size_t n = 0;
  for (; name[n] && n < XN_CSNAME_MAX; ++n) low[n] = lower(name[n]);
  low[n] = '\0';
  bool read_file = false;
  {
    std::lock_guard<qvr::ProcessLock> lock(g_reg_mtx);
    if (g_cache != nullptr) {
      for (const CacheEntry& e : *g_cache)
        if (strcmp(e.name, low) == 0) return e.num;
    } else if (g_builtin) {
      xn_csnum cs = qvr::builtin_codeset(low);
      if (cs != XN_NOCS) return cs;
    } else {
      read_file = true;
    }
  }
  {
    if (read_file) {
      FileGuard f{open_registry(object, path)};
      if (f.f == nullptr) {
        qvr::set_error(object, path == nullptr && qvr::open_failed_for_memory() ? XN_ENOMEM : XN_ENOREG);
        return XN_NOCS;
      }
      for (;;) {
        char entry[XN_CSNAME_MAX + 1];
        Read r = read_name(f.f, entry);
        if (r == Read::kNone) break;
        if (r == Read::kBad) {
          qvr::set_error(object, XN_EBADFILE);
          return XN_NOCS;
        }
        if (strcmp(entry, low) == 0) {
          xn_csnum cs;
          bool nl;
          if (read_number(f.f, &cs, &nl) != Read::kOk) {
            qvr::set_error(object, XN_EBADFILE);
            return XN_NOCS;
          }
          return cs;
        }
        if (!skip_line(f.f)) {
          qvr::set_error(object, XN_EBADFILE);
          return XN_NOCS;
        }
      }
    }
  }
  xn_csnum v = digits_value(low);
  if (v == XN_NOCS || strlen(name) > XN_CSNAME_MAX) {
    qvr::set_error(object, XN_EINVAL);
    return XN_NOCS;
  }
  return v;
}

// Returns the code-set number of a specification: one locale specification,
// a code-set name or number, or a composite text whose entries all name the
// same code set; XN_NOCS with error 7 when it is malformed or unknown.
QVR_API xn_csnum xn_lc_spec2cs_num(void* object, const char* spec, const char* path) {
  if (spec == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return XN_NOCS;
  }
  try {
    if (!has_prefix(spec)) {
      int scratch = 0;
      std::string piece;
      const char* p = spec;
      xn_csnum cs = spec_piece(&scratch, &p, &piece, path);
      if (cs != XN_NOCS && *p == '\0') return cs;
      cs = lookup_name(object, spec, path);
      if (cs == XN_NOCS) qvr::set_error(object, XN_EINVAL);
      return cs;
    }
    const char* p = spec;
    bool seen[6] = {};
    xn_csnum cs = XN_NOCS;
    for (;;) {
      size_t plen;
      int cat = match_prefix(p, &plen);
      if (cat < 0 || seen[cat]) break;
      seen[cat] = true;
      p += plen + 3;
      std::string piece;
      xn_csnum one = spec_piece(object, &p, &piece, path);
      if (one == XN_NOCS || (cs != XN_NOCS && one != cs)) break;
      cs = one;
      if (strncmp(p, " ; ", 3) != 0) break;
      p += 3;
      if (*p == '\0') return cs;
    }
  } catch (...) {
    qvr::set_error(object, XN_ENOMEM);
    return XN_NOCS;
  }
  qvr::set_error(object, XN_EINVAL);
  return XN_NOCS;
}

// Writes the locale-object file name of a specification (or the composite
// text with file names in place of specifications) and returns 0; -1 and
// error 7 when it is malformed. The output must hold the whole name.
QVR_API int xn_lc_spec2lc_fname(void* object, const char* spec, char* out, const char* path, const char* dir) {
  if (spec == nullptr || out == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return -1;
  }
  try {
    std::string s;
    if (build_lc_fname(object, spec, &s, path, dir)) {
      copy_out(s, out);
      return 0;
    }
  } catch (...) {
    qvr::set_error(object, XN_ENOMEM);
    return -1;
  }
  qvr::set_error(object, XN_EINVAL);
  return -1;
}

// Writes the 10-character message directory of a specification into out (11
// bytes) and returns 0; -1 and error 7 when the locale specification is malformed or
// a composite one has no XN_MESSAGES entry. A caller-given directory in front
// of the entry is passed over.
QVR_API int xn_lc_spec2msg_dname(void* object, const char* spec, char* out, const char* path, const char* dir) {
  if (spec == nullptr || out == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return -1;
  }
  try {
    std::string s;
    if (build_lc_fname(object, spec, &s, path, dir)) {
      size_t at = 0;
      bool ok = true;
      if (has_prefix(spec)) {
        size_t m = s.find("XN_MESSAGES = ");
        if (m == std::string::npos) {
          ok = false;
        } else {
          at = m + 14;
          size_t end = s.find(" ; ", at);
          size_t mark = s.find('\xff', at);
          if (mark != std::string::npos && (end == std::string::npos || mark < end)) at = mark + 1;
        }
      }
      if (ok) {
        std::string d = s.substr(at, 10);
        copy_out(d, out);
        return 0;
      }
    }
  } catch (...) {
    qvr::set_error(object, XN_ENOMEM);
    return -1;
  }
  qvr::set_error(object, XN_EINVAL);
  return -1;
}

// Writes the converter file name: the directory and 0xFF when a directory is
// given, the source and target numbers as 4 hexadecimal digits each, ".cvo".
QVR_API void xn_cs_nums2cv_fname(void* object, xn_csnum source, xn_csnum target, char* out, const char* dir) {
  if (out == nullptr) return;
  size_t n = 0;
  if (dir != nullptr && *dir != '\0') {
    n = strlen(dir);
    memcpy(out, dir, n);
    out[n++] = '\xff';
  }
  snprintf(out + n, 13, "%04x%04x.cvo", static_cast<unsigned>(source), static_cast<unsigned>(target));
}

// Writes ll_TT.codeset[@modifier] and returns 0; -1 and error 7 (when the
// object is not NULL) when a piece is malformed, leaving what was written.
QVR_API int xn_lc_pieces2lc_spec(void* object, const char* lt, const char* cs, const char* mod, char* out) {
  if (out == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return -1;
  }
  size_t o = 0;
  out[0] = '\0';
  auto fail = [&]() {
    out[o] = '\0';
    qvr::set_error(object, XN_EINVAL);
    return -1;
  };
  const unsigned char* l = reinterpret_cast<const unsigned char*>(lt);
  if (l == nullptr || !is_alpha(l[0]) || !is_alpha(l[1]) || l[2] != '_' || !is_alpha(l[3]) || !is_alpha(l[4]))
    return fail();
  for (int i = 0; i < 5; ++i) out[o++] = static_cast<char>(l[i]);
  out[o++] = '.';
  if (cs == nullptr || *cs == '\0') return fail();
  for (int i = 0; i < 5 && cs[i]; ++i) {
    if (!is_hex(static_cast<unsigned char>(cs[i]))) return fail();
    out[o++] = cs[i];
  }
  if (mod != nullptr && *mod != '\0') {
    out[o++] = '@';
    for (int i = 0; i < 4 && mod[i]; ++i) out[o++] = mod[i];
  }
  out[o] = '\0';
  return 0;
}

// Splits a locale-object name ll_tt\hhhh[mod].lco into ll_TT, the decimal
// code-set number and the modifier; returns 0, or -1 (error 7, except when
// only the separator is missing).
QVR_API int xn_lc_fname2lc_pieces(void* object, const char* fname, char* lt, char* cs, char* mod) {
  if (fname == nullptr || lt == nullptr || cs == nullptr || mod == nullptr) {
    qvr::set_error(object, XN_ENULLSTR);
    return -1;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(fname);
  lt[0] = cs[0] = mod[0] = '\0';
  if (!is_alpha(p[0]) || !is_alpha(p[1]) || p[2] != '_' || !is_alpha(p[3]) || !is_alpha(p[4])) {
    qvr::set_error(object, XN_EINVAL);
    return -1;
  }
  lt[0] = lower(p[0]);
  lt[1] = lower(p[1]);
  lt[2] = '_';
  lt[3] = static_cast<char>(toupper(p[3]));
  lt[4] = static_cast<char>(toupper(p[4]));
  lt[5] = '\0';
  p += 5;
  if (*p != '\\' && *p != '/') return -1;
  ++p;
  if (!is_hex(*p)) {
    qvr::set_error(object, XN_EINVAL);
    return -1;
  }
  unsigned v = 0;
  for (int i = 0; i < 4 && is_hex(*p); ++i, ++p) {
    int d = isdigit(*p) ? *p - '0' : tolower(*p) - 'a' + 10;
    v = v * 16 + static_cast<unsigned>(d);
  }
  snprintf(cs, 6, "%u", v);
  int m = 0;
  while (m < 4 && *p && *p != '.') mod[m++] = static_cast<char>(*p++);
  mod[m] = '\0';
  return 0;
}
