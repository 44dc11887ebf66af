// The date conventions of the locale environment, fixed at the end of every
// mode set-up: the DATE %-format from DBDATE, XN_DATE or the program locale,
// the field order and era form the runtime's own date parser needs, and the
// lower-cased tries of month and era names.
#include "values/locenv/datefmt.h"

#include <string.h>

#include <new>
#include <vector>

#include "qvr/sqlerr.h"
#include "qvrloc/runtime.h"
#include "qvrrun/locenv.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/locenv/xnvenv.h"

namespace qvr {
namespace {

// Year styles of a DBDATE code.
enum YearStyle { kPlainYear, kEcYear, kEgYear };

// Room of the longest format: three era-style year fields of ten
// characters each and two separators.
constexpr size_t kFormatRoom = 3 * 10 + 2 + 1;

// Formats and tries of earlier set-ups: no longer used, kept reachable to
// the end of the process because readers may still hold them.
std::vector<void*>* retired() {
  // Allocated and never deleted, so no static destructor releases the list while a late reader
  // still follows a retired pointer.
  static std::vector<void*>* r = new (std::nothrow) std::vector<void*>;
  return r;
}

// For a trie only the root is listed; its child and sibling links keep the rest reachable. When
// the list cannot grow, the pointer is dropped unfreed, so a reader's copy stays valid either way.
void retire(void* p) {
  if (p == nullptr) return;
  std::vector<void*>* r = retired();
  if (r == nullptr) return;
  try {
    r->push_back(p);
  } catch (...) {
  }
}

char* copytext(const char* s) {
  size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(cl_ext_malloc(n));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// An empty variable counts as unset, which lets xnv_datefmt go on to its next source.
const char* setting(const char* name) {
  const char* v = envget(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

nametrie* newnode(int ch) {
  auto* n = static_cast<nametrie*>(cl_ext_malloc(sizeof(nametrie)));
  if (n == nullptr) return nullptr;
  n->ch = ch;
  n->value = 0;
  n->child = nullptr;
  n->sibling = nullptr;
  return n;
}

// Adds the names of one kind of time information to a new trie in *root:
// 0, or -1 when the locale has none or memory runs out.
int buildtrie(xn_locrec* loc, int kind, nametrie** root) {
  unsigned char** names = nullptr;
  int count = 0;
  if (xn_mbstimeinfo(loc, kind, &names, &count) != 0 || names == nullptr) return -1;
  nametrie* r = newnode(0);
  if (r == nullptr) {
    // The strings and the array that holds them belong to this function once the call succeeds, so
    // both are released on this early exit too.
    for (int i = 0; i < count; i++) cl_ext_free(names[i]);
    cl_ext_free(names);
    return -1;
  }
  for (int i = 0; i < count; i++) {
    char* s = reinterpret_cast<char*>(names[i]);
    if (s == nullptr) continue;
    size_t len = strlen(s);
    // xnv_lowerinplace may write up to four bytes per input byte plus the NUL, so the name moves
    // to a larger buffer first. If that allocation fails, the name is added without lower-casing.
    char* buf = static_cast<char*>(cl_ext_malloc(4 * len + 1));
    if (buf != nullptr) {
      memcpy(buf, s, len + 1);
      // A name that cannot be lower-cased is used as the library gave it.
      if (xnv_lowerinplace(buf) < 0) memcpy(buf, s, len + 1);
      cl_ext_free(s);
      s = buf;
    }
    // The value comes from the array index, so a skipped null entry does not shift later names:
    // index 4 still yields 5. Counting from 1 leaves 0 free as triefind's "not there". An empty
    // name is refused by trieadd and simply left out.
    trieadd(r, s, i + 1);
    cl_ext_free(s);
  }
  cl_ext_free(names);
  *root = r;
  return 0;
}

const char* const k_abmon[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const k_mon[12] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

// The month tries (one step) and the era tries (another): the first
// failure of a step ends it.
void buildtries(xn_locrec* loc) {
  // Under a Gregorian calendar the English names join the locale's own, so both spellings are
  // found. They go in last, so where a spelling occurs in both, the English position replaces the
  // other. If the second trie fails, the first stays in place without English names.
  if (buildtrie(loc, 4, &xnv_env.abmontrie) == 0 && buildtrie(loc, 3, &xnv_env.montrie) == 0 &&
      xnv_env.gregorian == 1) {
    for (int i = 0; i < 12; i++) {
      trieadd(xnv_env.abmontrie, k_abmon[i], i + 1);
      trieadd(xnv_env.montrie, k_mon[i], i + 1);
    }
  }
  if (buildtrie(loc, 6, &xnv_env.eratrie6) == 0) buildtrie(loc, 5, &xnv_env.eratrie5);
}

// Each era form is exactly ten characters long, the figure kFormatRoom counts on; a longer form
// here needs more room there.
const char* yearformat(int style, int digits) {
  switch (style) {
    case kEcYear: return digits == 4 ? "%EC%04.4Ey" : "%EC%02.2Ey";
    case kEgYear: return digits == 4 ? "%Eg%04.4Ey" : "%Eg%02.2Ey";
    default: return digits == 4 ? "%iY" : "%iy";
  }
}

bool upper_y(char c) { return c == 'Y'; }

}  // namespace
}  // namespace qvr

using namespace qvr;

// Works in locals and writes the format, era kind and fields out only on success; a failed parse
// leaves order at DATE_NOFIELD and *fmt untouched. For example, "MDY4/" gives "%m/%d/%iY", and
// "EY4MD-" gives "%EC%04.4Ey-%m-%d" with ERA_EYEAR.
int dbdateparse(const char* value, char** fmt, int32_t* erakind, int32_t order[3]) {
  if (order != nullptr) order[0] = order[1] = order[2] = DATE_NOFIELD;
  if (value == nullptr) return sqlerr::kDateFormat;
  if (fmt == nullptr || erakind == nullptr || order == nullptr) return sqlerr::kBadDateText;
  *erakind = ERA_NONE;
  int32_t kind = ERA_NONE;
  int32_t fields[3] = {DATE_NOFIELD, DATE_NOFIELD, DATE_NOFIELD};
  int style = kPlainYear;
  int digits = 2;
  bool marked = false;
  char sep = '/';
  const char* p = value;
  int n = 0;
  while (n < 3 && *p != '\0') {
    char c = *p++;
    switch (c) {
      case 'D':
      case 'd': fields[n++] = DATE_DAY; break;
      case 'M':
      case 'm': fields[n++] = DATE_MONTH; break;
      case 'Y':
      case 'y':
        // A plain year needs its width spelled out, as Y2, YY or Y4; a lone Y is accepted only
        // after an era marker and then means two digits.
        if (*p == '2' || *p == 'Y' || *p == 'y') {
          digits = 2;
          p++;
        } else if (*p == '4') {
          digits = 4;
          p++;
        } else if (marked) {
          digits = 2;
        } else {
          return sqlerr::kDateFormat;
        }
        fields[n++] = DATE_YEAR;
        break;
      case 'E':
      case 'e':
      case 'G':
      case 'g':
      case 'N':
      case 'n':
        // Only peeks at the capital Y; the next pass consumes it as the year field. The marker
        // itself takes no slot in fields, so n does not advance here.
        if (!upper_y(*p)) return sqlerr::kDateFormat;
        marked = true;
        if (c == 'N' || c == 'n') {
          kind = ERA_NYEAR;
          style = kEgYear;
        } else {
          kind = ERA_EYEAR;
          style = (c == 'E' || c == 'e') ? kEcYear : kEgYear;
        }
        break;
      default: return sqlerr::kDateFormat;
    }
  }
  // The NUL test must come first, because strchr also matches the terminator of its own string.
  // Without a separator in the code, '/' stays in force.
  if (*p != '\0' && strchr(",-./0", *p) != nullptr) {
    sep = *p++;
    // A two-character suffix replaces the kind and style set by any earlier marker but keeps the
    // digits: "Y2MD/C2" gives "%EC%02.2Ey/%m/%d" with ERA_CSUFFIX.
    if (*p != '\0') {
      char l = p[0], d = p[1];
      if (l == 'C' || l == 'c')
        kind = ERA_CSUFFIX;
      else if (l == 'J' || l == 'j')
        kind = ERA_NYEAR;
      else
        return sqlerr::kDateFormat;
      if (d == '1')
        style = kEgYear;
      else if (d == '2')
        style = kEcYear;
      else
        return sqlerr::kDateFormat;
    }
  }
  char* out = static_cast<char*>(cl_ext_malloc(kFormatRoom));
  if (out == nullptr) return sqlerr::kDateNoMemory;
  out[0] = '\0';
  for (int i = 0; i < 3; i++) {
    switch (fields[i]) {
      case DATE_DAY: strcat(out, "%d"); break;
      case DATE_MONTH: strcat(out, "%m"); break;
      case DATE_YEAR: strcat(out, yearformat(style, digits)); break;
      default: break;
    }
    // A '0' separator joins the fields directly, so "Y4MD0" gives "%iY%m%d". sep is a single char
    // without a NUL, hence strncat with a length of 1.
    if (i < 2 && sep != '0') strncat(out, &sep, 1);
  }
  *fmt = out;
  *erakind = kind;
  memcpy(order, fields, sizeof fields);
  return 0;
}

// The first source that is set decides: DBDATE, XN_DATE, the locale's own format, then the
// built-in one. An invalid DBDATE is an error and does not fall through to the others.
int xnv_datefmt() {
  const char* dbdate = setting("DBDATE");
  if (dbdate != nullptr) {
    char* fmt = nullptr;
    int32_t kind = 0;
    int32_t order[3];
    int rc = dbdateparse(dbdate, &fmt, &kind, order);
    if (rc != 0) return rc;
    xnv_env.datefmt = fmt;
    memcpy(xnv_env.dateorder, order, sizeof order);
    xnv_env.erakind = kind;
    xnv_env.datefmtset = 1;
    // ownparse is 1 only where the field order is known, here and in the built-in default. The
    // other two branches leave dateorder as xnv_dateinit cleared it.
    xnv_env.ownparse = 1;
    return 0;
  }
  const char* xndate = setting("XN_DATE");
  if (xndate != nullptr) {
    char* fmt = copytext(xndate);
    if (fmt == nullptr) return sqlerr::kDateNoMemory;
    xnv_env.datefmt = fmt;
    xnv_env.datefmtset = 1;
    xnv_env.ownparse = 0;
    return 0;
  }
  xn_locrec* loc = xnv_env.locale;
  bool english = false;
  if (loc != nullptr) {
    char* time = xn_setlocale_4(loc, XN_CAT_TIME, nullptr);
    if (time != nullptr) {
      english = strncmp(time, "en_us", 5) == 0;
      xn_destroystring(time);
    }
  }
  // An en_us time locale, whatever follows those five characters, skips its own format and gets
  // the built-in month/day/year below, as does a missing locale or a null answer.
  const unsigned char* own = (english || loc == nullptr) ? nullptr : xn_nl_langinfo(loc, 61);
  if (own != nullptr) {
    char* fmt = copytext(reinterpret_cast<const char*>(own));
    if (fmt == nullptr) return sqlerr::kDateNoMemory;
    xnv_env.datefmt = fmt;
    xnv_env.datefmtset = 1;
    xnv_env.ownparse = 0;
    return 0;
  }
  char* fmt = copytext("%m/%d/%iY");
  if (fmt == nullptr) return sqlerr::kDateNoMemory;
  xnv_env.datefmt = fmt;
  xnv_env.dateorder[0] = DATE_MONTH;
  xnv_env.dateorder[1] = DATE_DAY;
  xnv_env.dateorder[2] = DATE_YEAR;
  xnv_env.erakind = ERA_NONE;
  xnv_env.ownparse = 1;
  xnv_env.datefmtset = 1;
  return 0;
}

// Needs xnv_env.locale to be in place already, since the format, the calendar and the lower-casing
// of names all read it. The old pointers are retired before the fields are cleared, or they would
// be lost.
int xnv_dateinit() {
  retire(xnv_env.datefmt);
  retire(xnv_env.abmontrie);
  retire(xnv_env.montrie);
  retire(xnv_env.eratrie6);
  retire(xnv_env.eratrie5);
  xnv_env.datefmt = nullptr;
  xnv_env.datefmtset = 0;
  xnv_env.dateorder[0] = xnv_env.dateorder[1] = xnv_env.dateorder[2] = DATE_NOFIELD;
  xnv_env.erakind = ERA_NONE;
  xnv_env.ownparse = 0;
  xnv_env.abmontrie = xnv_env.montrie = xnv_env.eratrie6 = xnv_env.eratrie5 = nullptr;
  int rc = xnv_datefmt();
  // On this exit the format and tries stay null, with the earlier ones already retired.
  if (rc < 0) return setlcerrno(rc);
  xn_locrec* loc = xnv_env.locale;
  const unsigned char* cal = loc != nullptr ? xn_nl_langinfo(loc, 73) : nullptr;
  // Must be set before buildtries, which reads it to decide on the English month names. A failure
  // in buildtries does not fail the set-up; triefind answers 0 for a null trie.
  xnv_env.gregorian = cal != nullptr && strncmp(reinterpret_cast<const char*>(cal), "gregorian", 9) == 0;
  if (loc != nullptr) buildtries(loc);
  return 0;
}

// Siblings are alternatives for one byte position, children the next position. After "jan" is
// added, "jun" matches the root j, finds a instead of u below it, gains u as a's sibling and then
// n with its value. Adding a name again overwrites its value.
int trieadd(nametrie* root, const char* name, int value) {
  if (root == nullptr || name == nullptr || name[0] == '\0') return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  nametrie* node = root;
  // The root is a real node that takes the first byte of the first name; later names with other
  // first bytes become its siblings.
  if (node->ch == 0) node->ch = p[0];
  for (;;) {
    if (node->ch == *p) {
      p++;
      if (*p == '\0') {
        node->value = value;
        return 0;
      }
      // If memory runs out here, the nodes already added carry value 0, so the partial name is
      // still reported as absent.
      if (node->child == nullptr && (node->child = newnode(*p)) == nullptr) return -1;
      node = node->child;
    } else {
      if (node->sibling == nullptr && (node->sibling = newnode(*p)) == nullptr) return -1;
      node = node->sibling;
    }
  }
}

// A mere prefix such as "ja" ends on a node with value 0 and so counts as absent. Bytes are
// compared exactly, so text to look up must be lower-cased the way the stored names were.
int triefind(const nametrie* root, const char* name) {
  if (root == nullptr || name == nullptr || name[0] == '\0') return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const nametrie* node = root;
  while (node != nullptr) {
    if (node->ch == *p) {
      if (*++p == '\0') return node->value;
      node = node->child;
    } else {
      node = node->sibling;
    }
  }
  return 0;
}

int xnv_lowerinplace(char* buf) {
  if (buf == nullptr) return -1;
  size_t len = strlen(buf);
  if (len == 0) return 0;
  xn_locrec* loc = xnv_env.locale;
  if (loc == nullptr) return -1;
  xn_lochead* h = xn_lochead_of(loc);
  if (h->mbstowcs_fn == nullptr) return -1;
  // A character takes at least one byte, so len wide values and a terminator are enough.
  auto* ws = static_cast<xn_wcval*>(cl_ext_malloc((len + 1) * sizeof(xn_wcval)));
  if (ws == nullptr) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(buf);
  int n = h->mbstowcs_fn(loc, ws, s, static_cast<int>(len + 1));
  if (n < 0) {
    cl_ext_free(ws);
    return -1;
  }
  // Keeps the terminator written next within the len + 1 elements.
  if (static_cast<size_t>(n) > len) n = static_cast<int>(len);
  ws[n] = 0;
  for (int i = 0; i < n; i++) {
    xn_wcval v = ws[i];
    // Values below 256 use the locale's tables when present; others go through the library calls.
    bool upper = (v < 256 && h->class_tab != nullptr) ? (h->class_tab[v] & XN_CL_UPPER) != 0
                                                       : im_iswctype(loc, v, XN_CL_UPPER) != 0;
    if (!upper) continue;
    ws[i] = (v < 256 && h->tolower_tab != nullptr) ? h->tolower_tab[v] : im_towlower(loc, v);
  }
  auto* out = reinterpret_cast<unsigned char*>(buf);
  // A lower-case form can take more bytes than the original, so the limit is the caller's full
  // buffer: 13 bytes for a 3-byte name.
  int room = static_cast<int>(4 * len + 1);
  int m = h->single_byte != 0 ? is_wcstombs(loc, out, ws, room) : xn_full_wcstombs(loc, out, ws, room);
  cl_ext_free(ws);
  // buf may already be partly overwritten here, which is why buildtrie copies the original name in
  // again after a failure.
  if (m < 0) return -1;
  return m;
}
