// Code-set converters: loading conversion objects (".cvo") into a converter,
// choosing its routine, and converting text with the five routines (general,
// two-byte units in, two-byte units out, single byte, stateful). A loaded
// converter is only read by conversion; stateful streams keep their state in
// the caller's xn_cvstate.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>

#include "locale/codeset.h"
#include "locale/cvdbcs.h"
#include "locale/cvfast.h"
#include "locale/cvu8sb.h"
#include "locale/exttab.h"
#include "locale/objfile.h"
#include "locale/trie.h"
#include "common/export.h"

namespace {

xn_cvrec g_nomem_cv = {XN_ENOMEM, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, nullptr, nullptr};
xn_cvrec g_nofile_cv = {XN_ENOFILE, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, nullptr, nullptr};
xn_cvrec g_badspec_cv = {XN_EINVAL, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, nullptr, nullptr};
// A specification could not be looked up because no code-set registry can
// be read (and the built-in table was never switched on).
xn_cvrec g_noreg_cv = {XN_ENOREG, nullptr, 0, 0, {}, 0, 0, {}, 0, 0, 0, 0.0f, {}, nullptr, nullptr};

bool is_static(const xn_cvrec* cv) {
  return cv == &g_nomem_cv || cv == &g_nofile_cv || cv == &g_badspec_cv || cv == &g_noreg_cv;
}

constexpr int kTerminated = INT_MAX;  // input count of a terminated input

// Fails a conversion: stores the number on the converter and logs the text.
int conv_fail(xn_cvrec* cv, int err, const char* text) {
  if (err) qvr::set_error(cv, err);
  xn_dbglog(text);
  return -1;
}

// The positions of one conversion call, written back on every exit.
struct Cursor {
  const unsigned char* in;
  int n;
  unsigned char* out;
  int room;
  bool terminated;
};

void write_back(const Cursor& c, const unsigned char** in, int* inleft, unsigned char** out, int* room) {
  *in = c.in;
  if (inleft && !c.terminated) *inleft = c.n;
  if (out) *out = c.out;
  *room = c.room;
}

// Length of the terminator of the converter's source code set: its shortest
// character of zero bytes.
inline int source_term_len(const xn_cvrec* cv) {
  return (cv->source_min < 1 || cv->source_min > 4) ? 1 : cv->source_min;
}

// True when the len bytes at p are the terminator of m zero bytes.
inline bool is_terminator(const unsigned char* p, int len, int m) {
  if (len != m) return false;
  for (int i = 0; i < m; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Looks the next character up for the general and units-out routines: the
// walk of xn_trie_nlookup kept inline, which is asked again only to report
// why a sequence is not a character. A terminated input is walked so that no
// character reaches over its terminator.
inline const unsigned char* next_general(xn_cvrec* cv, const xn_trie* t, Cursor& c, int* len) {
  if (c.terminated) return xn_trie_tlookup(c.in, t, source_term_len(cv), len, cv);
  const xn_trienode* n = t->root;
  const unsigned char* p = c.in;
  for (int i = 0; i < c.n;) {
    unsigned b = p[i++];
    unsigned char st = n->state[b];
    if (st == XN_ST_CHAR) {
      *len = i;
      return xn_trie_slot(t, n, b);
    }
    if (st != XN_ST_PREFIX) break;
    n = n->child[n->child_index[b]];
  }
  return xn_trie_nlookup(c.in, t, c.n, len, cv);
}

// The stateless routines. kind: 0 general, 1 units in, 2 units out.
template <int kKind>
int run_stateless(xn_cvrec* cv, xn_cvstate*, const unsigned char** in, int* inleft, unsigned char** out,
                  int* room, int* subst) {
  Cursor c{*in, inleft ? *inleft : kTerminated, out ? *out : nullptr, *room, inleft == nullptr};
  const xn_trie* t = cv->table1;
  // Counted input goes through the flat table, or the direct UTF-8 to UCS-2
  // decoder, up to each character they leave to the walk below.
  const xn_trieflat* flat = kKind != 1 && !c.terminated ? t->flat : nullptr;
  int rc = 0;
  while (c.n > 0) {
    if (flat != nullptr) {
      qvr::cvfast::Span sp{c.in, c.n, c.out, c.room};
      if (flat->utf8_ucs2) qvr::cvfast::utf8_ucs2(sp);
      else if (kKind == 0 && flat->utf8_sb != nullptr) qvr::cvfast::utf8_sb(flat->utf8_sb, sp);
      else if (flat->dbcs != nullptr) qvr::cvfast::dbcs(flat, sp);
      else qvr::cvfast::general<kKind == 2 ? 2 : 0>(flat, sp, *subst);
      c.in = sp.in;
      c.n = sp.n;
      c.out = sp.out;
      c.room = sp.room;
      if (c.n <= 0) break;
    }
    int len = 2;
    const unsigned char* v;
    if (kKind == 1) {
      v = xn_trie_unit2(c.in, t, c.n, cv);
    } else {
      v = next_general(cv, t, c, &len);
    }
    if (v == nullptr) {
      rc = conv_fail(cv, 0, "Error in Translation.");
      break;
    }
    unsigned flag = v[0];
    if (flag < 8) {
      rc = conv_fail(cv, XN_EILSEQ, "Error in Translation (XN_EILSEQ)");
      break;
    }
    if (flag & 0x20) *subst = 1;
    // A terminated input ends at its terminator whatever its flag byte says.
    bool at_end = c.terminated && ((flag & 0x08) || (kKind == 1 ? c.in[0] == 0 && c.in[1] == 0
                                                                  : is_terminator(c.in, len, source_term_len(cv))));
    int olen = kKind == 2 ? 2 : static_cast<int>(flag & 7);
    if (olen > c.room) {
      rc = conv_fail(cv, XN_E2BIG, "Error in Translation (XN_E2BIG)");
      break;
    }
    if (c.out) {
      if (kKind == 2) {
        c.out[0] = v[2];
        c.out[1] = v[1];
      } else {
        memcpy(c.out, v + 1, static_cast<size_t>(olen));
      }
      c.out += olen;
    }
    c.in += len;
    c.n -= len;
    c.room -= olen;
    if (at_end) break;
  }
  write_back(c, in, inleft, out, room);
  return rc;
}

// The single-byte routine: one slot of the first table's root level per byte.
int run_single(xn_cvrec* cv, xn_cvstate*, const unsigned char** in, int* inleft, unsigned char** out, int* room,
               int* subst) {
  const xn_trie* t = cv->table1;
  const xn_trienode* root = t->root;
  const unsigned char* p = *in;
  unsigned char* o = out ? *out : nullptr;
  int r = *room;
  int rc = 0;
  bool terminated = inleft == nullptr;
  long n = terminated ? kTerminated : *inleft;
  const unsigned char* start = p;
  if (root->block != nullptr && !terminated) {
    // Counted input: the hot loop.
    const unsigned char* blk = root->block;
    const int sh = t->shift;
    long todo = n < r ? n : r;
    const unsigned char* end = p + todo;
    int s = 0;
    const xn_trieflat* f = t->flat;
    if (o && f != nullptr && f->copy_lo > f->copy_hi) {
      // Every byte converts to itself.
      memcpy(o, p, static_cast<size_t>(end - p));
      o += end - p;
      p = end;
    } else if (o) {
      while (p < end) {
        // Chunks without a byte that changes are copied; the others go
        // through the table a byte at a time.
        if (f != nullptr) {
          p = qvr::cvfast::copy_unchanged(p, end, o, f->copy_lo, f->copy_hi);
          if (p >= end) break;
        }
        const unsigned char* stop = end - p > 16 ? p + 16 : end;
        while (p < stop) {
          const unsigned char* v = blk + (static_cast<size_t>(*p) << sh);
          if (v[0] < 8) break;
          s |= v[0];
          *o++ = v[1];
          ++p;
        }
        if (p < stop) break;
      }
    } else {
      while (p < end) {
        const unsigned char* v = blk + (static_cast<size_t>(*p) << sh);
        if (v[0] < 8) break;
        s |= v[0];
        ++p;
      }
    }
    if (s & 0x20) *subst = 1;
    long done = p - start;
    n -= done;
    r -= static_cast<int>(done);
    if (n > 0) {
      const unsigned char* v = blk + (static_cast<size_t>(*p) << sh);
      rc = v[0] < 8 ? conv_fail(cv, XN_EILSEQ, "Error in Translation (XN_EILSEQ)")
                    : conv_fail(cv, XN_E2BIG, "Error in Translation (XN_E2BIG)");
    }
  } else {
    while (n > 0) {
      const unsigned char* v = xn_trie_slot(t, root, *p);
      unsigned flag = v[0];
      if (flag < 8) {
        rc = conv_fail(cv, XN_EILSEQ, "Error in Translation (XN_EILSEQ)");
        break;
      }
      if (flag & 0x20) *subst = 1;
      if (r < 1) {
        rc = conv_fail(cv, XN_E2BIG, "Error in Translation (XN_E2BIG)");
        break;
      }
      if (o) *o++ = v[1];
      ++p;
      --n;
      --r;
      if (terminated && ((flag & 0x08) || p[-1] == 0)) break;
    }
  }
  *in = p;
  if (!terminated) *inleft = static_cast<int>(n);
  if (out) *out = o;
  *room = r;
  return rc;
}

// The stateful routine: two input tables and shifted output.
int run_stateful(xn_cvrec* cv, xn_cvstate* st, const unsigned char** in, int* inleft, unsigned char** out,
                 int* room, int* subst) {
  Cursor c{*in, inleft ? *inleft : kTerminated, out ? *out : nullptr, *room, inleft == nullptr};
  if (st->reset) {
    st->intable = 0;
    st->outshift = 0;
  }
  int rc = 0;
  while (c.n > 0) {
    const xn_trie* t = (st->intable && cv->table2) ? cv->table2 : cv->table1;
    int len = 0;
    const unsigned char* v = c.terminated ? xn_trie_tlookup(c.in, t, source_term_len(cv), &len, cv)
                                          : xn_trie_nlookup(c.in, t, c.n, &len, cv);
    if (v == nullptr) {
      rc = conv_fail(cv, 0, "Error in Translation.");
      break;
    }
    unsigned flag = v[0];
    if (flag < 8) {
      rc = conv_fail(cv, XN_EILSEQ, "Error in Translation (XN_EILSEQ)");
      break;
    }
    if (flag & 0x20) *subst = 1;
    bool at_end = c.terminated && ((flag & 0x08) || is_terminator(c.in, len, source_term_len(cv)));
    int table = (flag & 0x80) ? !st->intable : st->intable;
    int s = (flag & 0x40) ? 1 : 0;
    int shift = st->outshift;
    const unsigned char* pre = cv->shift_seq[0];  // never NULL, even when nothing is put
    int prelen = 0;
    if (s != shift) {
      int q = s ? 0 : 1;
      pre = cv->shift_seq[q];
      prelen = cv->shift_len[q];
      shift = s;
    }
    bool last = len == c.n || at_end;
    int suflen = 0;
    if (st->flush && shift == 1 && last) {
      suflen = cv->shift_len[1];
      shift = 0;  // the output is back in the initial state
    }
    int tlen = static_cast<int>(flag & 7);
    int need = prelen + tlen + suflen;
    if (need > c.room) {
      rc = conv_fail(cv, XN_E2BIG, "Error in Translation (XN_E2BIG)");
      break;
    }
    if (c.out) {
      memcpy(c.out, pre, static_cast<size_t>(prelen));
      memcpy(c.out + prelen, v + 1, static_cast<size_t>(tlen));
      memcpy(c.out + prelen + tlen, cv->shift_seq[1], static_cast<size_t>(suflen));
      c.out += need;
    }
    c.in += len;
    c.n -= len;
    c.room -= need;
    st->intable = table;
    st->outshift = shift;
    if (at_end) break;
  }
  write_back(c, in, inleft, out, room);
  return rc;
}

bool little_endian() {
  const uint16_t one = 1;
  unsigned char b;
  memcpy(&b, &one, 1);
  return b == 1;
}

xn_cvroutine choose_routine(const xn_cvrec* cv) {
  bool le = little_endian();
  if (!cv->table2 && cv->source_min == 2 && cv->source_max == 2 && le) return &run_stateless<1>;
  if (!cv->shifted && cv->target_min == 2 && cv->target_max == 2 && le) return &run_stateless<2>;
  if (!cv->table2 && !cv->shifted && cv->source_max == 1 && cv->target_max == 1) return &run_single;
  return &run_stateless<0>;
}

// Reads one conversion value: the flag byte and (flag & 7) target bytes.
int read_cvo_value(FILE* s, unsigned char* dst, int size) {
  int flag;
  if (!qvr::read_hex(s, 2, &flag)) return -1;
  int n = flag & 7;
  if (n > size - 1) return -1;
  memset(dst, 0, static_cast<size_t>(size));
  dst[0] = static_cast<unsigned char>(flag);
  for (int i = 0; i < n; ++i) {
    int b;
    if (!qvr::read_hex(s, 2, &b)) return -1;
    dst[1 + i] = static_cast<unsigned char>(b);
  }
  return 0;
}

// Reads one header line (at most 127 characters) without its line end.
bool header_line(FILE* s, char* buf) {
  char line[130];
  if (_xn_ext_fgets(line, sizeof line, s) == nullptr) return false;
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n > 127) return false;
  memcpy(buf, line, n + 1);
  return true;
}

// True when the terminator (the shortest source character of zero bytes) is
// a character of the table that ends a terminated input.
bool terminator_ok(const xn_cvrec* cv, const xn_trie* t) {
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  int scratch = 0;
  const unsigned char* v;
  if (cv->routine == &run_stateless<1> && t == cv->table1) {
    v = xn_trie_unit2(zeros, t, 2, &scratch);
  } else if (cv->routine == &run_single && t == cv->table1) {
    v = xn_trie_slot(t, t->root, 0);
  } else {
    int len = 0;
    v = xn_trie_tlookup(zeros, t, source_term_len(cv), &len, &scratch);
  }
  return v != nullptr && (v[0] & 0x08) != 0;
}

bool load_table(xn_cvrec* cv, FILE* s, xn_trie** out) {
  static const unsigned char zero[XN_TRIE_MAXVAL] = {};
  xn_trie* t = xn_trie_create(cv->target_max + 1, 0, zero);
  if (t == nullptr) {
    qvr::set_error(cv, XN_ENOMEM);
    return false;
  }
  *out = t;
  if (xn_trie_load(s, t, 4, &read_cvo_value) != 0) {
    qvr::set_error(cv, xn_trie_loaderr(t));
    return false;
  }
  return true;
}

// Reads a conversion object into cv; returns 0, or -1 with the reason on the
// converter (8 no stream or bad header, 11 malformed body, 21 or 3 from the
// tables). The stream is closed either way; tables read so far stay on the
// converter for xn_cv_unload.
int read_cvo(xn_cvrec* cv, FILE* s) {
  cv->table1 = nullptr;
  cv->table2 = nullptr;
  if (s == nullptr) {
    qvr::set_error(cv, qvr::open_failed_for_memory() ? XN_ENOMEM : XN_ENOFILE);
    return -1;
  }
  struct Closer {
    FILE* f;
    ~Closer() { _xn_ext_fclose(f); }
  } closer{s};
  char line[128];
  if (!header_line(s, line) || strcmp(line, "FILE_TYPE=codeset_conversion_object") != 0) {
    xn_dbglog("Invalid CVO file. Wrong FILE_TYPE.");
    qvr::set_error(cv, XN_ENOFILE);
    return -1;
  }
  if (!header_line(s, line) || strcmp(line, "COMPILER_VERSION=9") != 0) {
    xn_dbglog("Invalid CVO file. Wrong Version.");
    qvr::set_error(cv, XN_ENOFILE);
    return -1;
  }
  const char* eq;
  if (!header_line(s, line) || (eq = strchr(line, '=')) == nullptr) {
    qvr::set_error(cv, XN_ENOFILE);
    return -1;
  }
  char* end = nullptr;
  long lines = strtol(eq + 1, &end, 10);
  if (end == eq + 1 || lines < 3 || lines > 100000) {
    qvr::set_error(cv, XN_ENOFILE);
    return -1;
  }
  for (long i = 3; i < lines; ++i)
    if (!header_line(s, line)) {
      qvr::set_error(cv, XN_ENOFILE);
      return -1;
    }

  auto bad = [cv]() {
    qvr::set_error(cv, XN_EBADFILE);
    return -1;
  };
  int f2, fs;
  if (!qvr::read_int(s, &f2) || !qvr::read_int(s, &fs)) return bad();
  cv->second_table = f2;
  cv->shifted = fs;
  xn_rdskip(s);
  for (int q = 0; q < 4; ++q) {
    int l;
    if (!qvr::read_hex(s, 1, &l) || l > 4) return bad();
    cv->shift_len[q] = l;
    memset(cv->shift_seq[q], 0, 4);
    for (int i = 0; i < l; ++i) {
      int b;
      if (!qvr::read_hex(s, 2, &b)) return bad();
      cv->shift_seq[q][i] = static_cast<unsigned char>(b);
    }
  }
  int32_t* ints[7] = {&cv->target_min, &cv->target_max, &cv->spare34[0], &cv->spare34[1],
                      &cv->source_min, &cv->source_max, &cv->spare7};
  for (int32_t* p : ints) {
    int v;
    if (!qvr::read_int(s, &v)) return bad();
    *p = v;
  }
  double factor;
  if (!qvr::read_float(s, &factor) || factor < 0 || factor > 1e6) return bad();
  cv->expansion = static_cast<float>(factor);
  if (cv->target_max < 1 || cv->target_max > 4) {
    xn_dbglog("cv->target_max_len should be in range 1..4");
    return bad();
  }
  if (!load_table(cv, s, &cv->table1)) return -1;
  if (cv->second_table) {
    if (!load_table(cv, s, &cv->table2)) return -1;
  }
  cv->routine = choose_routine(cv);
  if (!terminator_ok(cv, cv->table1) || (cv->table2 && !terminator_ok(cv, cv->table2))) {
    xn_dbglog("Invalid CVO file. The terminator does not end a string.");
    cv->routine = nullptr;
    return bad();
  }
  if (cv->routine == &run_single) qvr::cvfast::prepare(cv, qvr::cvfast::kSingle);
  else if (cv->routine == &run_stateless<0> && !cv->table2 && !cv->shifted)
    qvr::cvfast::prepare(cv, qvr::cvfast::kGeneral);
  else if (cv->routine == &run_stateless<2> && !cv->table2 && !cv->shifted)
    qvr::cvfast::prepare(cv, qvr::cvfast::kUnitsOut);
  xn_dbglog("CVO file loaded successfully.");
  return 0;
}

xn_cvrec* new_cv() {
  auto* cv = static_cast<xn_cvrec*>(xn_alloc(sizeof(xn_cvrec)));
  if (cv != nullptr) memset(cv, 0, sizeof *cv);
  return cv;
}

// True for a code-set name that can be part of a file name.
bool plain_name(const char* s) { return strchr(s, '/') == nullptr && strchr(s, '\\') == nullptr; }

}  // namespace

// Loads the converter from the source to the target specification. Returns 1
// with the converter in *out, 0 with NULL when both name the same code set,
// or -1 with a static converter (7 bad specification, 15 no code-set
// registry to look the locale specification up in, 3 no memory) or the
// allocated converter carrying the reason (release it with xn_cv_unload).
QVR_API int xn_cv_load(xn_cvrec** out, const char* target, const char* source, const char* regpath,
                       const char* dir) {
  if (out == nullptr) return -1;
  try {
    int scratch = 0;
    xn_csnum tn = xn_lc_spec2cs_num(&scratch, target, regpath);
    xn_csnum sn = tn == XN_NOCS ? XN_NOCS : xn_lc_spec2cs_num(&scratch, source, regpath);
    if (tn == XN_NOCS || sn == XN_NOCS) {
      *out = scratch == XN_ENOMEM ? &g_nomem_cv : qvr::registry_unavailable(regpath) ? &g_noreg_cv : &g_badspec_cv;
      return -1;
    }
    if (tn == sn) {
      *out = nullptr;
      return 0;
    }
    std::string name((dir ? strlen(dir) : 0) + 16, '\0');
    xn_cs_nums2cv_fname(nullptr, sn, tn, name.data(), dir);
    xn_cvrec* cv = new_cv();
    if (cv == nullptr) {
      *out = &g_nomem_cv;
      return -1;
    }
    *out = cv;
    FILE* s = (dir != nullptr && *dir != '\0') ? xn_openmarked(cv, name.c_str())
                                               : xn_objopen(cv, name.c_str(), XN_KIND_CV, XN_VER_CV, 0);
    return read_cvo(cv, s) == 0 ? 1 : -1;
  } catch (...) {
    *out = &g_nomem_cv;
    return -1;
  }
}

// Opens the converter file by name through the search; 0 with the converter
// in *out, or -1 (static converter with 3, or the converter with the reason).
QVR_API int xn_iconv_open1(xn_cvrec** out, const char* fname) {
  if (out == nullptr) return -1;
  xn_cvrec* cv = new_cv();
  if (cv == nullptr) {
    *out = &g_nomem_cv;
    return -1;
  }
  cv->errslot = 0;
  *out = cv;
  if (fname == nullptr) {
    qvr::set_error(cv, XN_ENOFILE);
    return -1;
  }
  return read_cvo(cv, xn_objopen(cv, fname, XN_KIND_CV, XN_VER_CV, 0));
}

// Opens the converter source_target.cvo; 0, or -1 (the static converter with
// 8 when the names are equal, missing, too long or hold a path separator).
QVR_API int xn_iconv_open(xn_cvrec** out, const char* target, const char* source) {
  if (out == nullptr) return -1;
  if (target == nullptr || source == nullptr || strcmp(target, source) == 0 || !plain_name(target) ||
      !plain_name(source) || strlen(source) + strlen(target) + 5 > XN_PATHBUF) {
    *out = &g_nofile_cv;
    return -1;
  }
  try {
    std::string name = std::string(source) + "_" + target + ".cvo";
    return xn_iconv_open1(out, name.c_str());
  } catch (...) {
    *out = &g_nomem_cv;
    return -1;
  }
}

// Opens the converter between the code sets of two locale names (the text
// after the first '.' up to a blank, '@' or the end). 1, 0 with NULL when
// they are equal, or -1 (static converter with 8 when one is empty).
QVR_API int xn_cv_open(xn_cvrec** out, const char* target, const char* source) {
  if (out == nullptr) return -1;
  auto part = [](const char* l) {
    std::string s;
    const char* d = l ? strchr(l, '.') : nullptr;
    if (d == nullptr) return s;
    for (++d; *d && *d != ' ' && *d != '@'; ++d) s += *d;
    return s;
  };
  try {
    std::string t = part(target), s = part(source);
    if (t == s) {
      *out = nullptr;
      return 0;
    }
    if (t.empty() || s.empty()) {
      *out = &g_nofile_cv;
      return -1;
    }
    return xn_iconv_open(out, t.c_str(), s.c_str()) == 0 ? 1 : -1;
  } catch (...) {
    *out = &g_nomem_cv;
    return -1;
  }
}

// Releases a converter: 0 (static converters are left alone), -1 for NULL.
QVR_API int xn_cv_unload(xn_cvrec* cv) {
  if (cv == nullptr) return -1;
  if (is_static(cv)) return 0;
  xn_trie_free(cv->table1);
  xn_trie_free(cv->table2);
  xn_release(cv);
  return 0;
}

// Converts from *in (count *inleft, or a terminated string when inleft is
// NULL) to *out (or only counts when out is NULL), within *room. Returns 0, or
// -1 with 1 (invalid or unmapped), 7 (incomplete), 14 (room), 9 (bad
// arguments) on the converter; positions, count and room show where it
// stopped. *subst becomes 1 when a substitution was used.
QVR_API int xn_cv_mconv(xn_cvrec* cv, xn_cvstate* st, const unsigned char** in, int* inleft, unsigned char** out,
                        int* room, int* subst) {
  if (cv == nullptr || is_static(cv) || cv->routine == nullptr || cv->table1 == nullptr) return -1;
  if (in == nullptr || *in == nullptr || room == nullptr || (out != nullptr && *out == nullptr) ||
      (inleft != nullptr && *inleft < 0)) {
    qvr::set_error(cv, XN_EINDEX);
    return -1;
  }
  int scratch = 0;
  int* sub = subst ? subst : &scratch;
  *sub = 0;
  if (!cv->second_table && !cv->shifted) return cv->routine(cv, st, in, inleft, out, room, sub);
  xn_cvstate fresh{1, 1, 0, 0};
  return run_stateful(cv, st ? st : &fresh, in, inleft, out, room, sub);
}

QVR_API int xn_miconv(xn_cvrec* cv, const unsigned char** in, int* inleft, unsigned char** out, int* room,
                      int* subst) {
  return xn_cv_mconv(cv, nullptr, in, inleft, out, room, subst);
}

QVR_API int xn_mconvlen(xn_cvrec* cv, xn_cvstate* st, const unsigned char** in, int* inleft, int* room,
                        int* subst) {
  return xn_cv_mconv(cv, st, in, inleft, nullptr, room, subst);
}

// Returns the expansion factor (0 for NULL).
QVR_API float xn_iconv_expansion(xn_cvrec* cv) { return cv ? cv->expansion : 0.0f; }

// Returns n times the expansion factor rounded up to an integer, saturated at
// INT_MAX; 0 for NULL.
QVR_API int xn_cv_outbuflen(xn_cvrec* cv, int n) {
  if (cv == nullptr) return 0;
  double v = static_cast<double>(n) * ceil(static_cast<double>(cv->expansion));
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
