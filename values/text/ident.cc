// Names and text in the program locale: the cursor and statement name
// check, identifier quoting against the reserved-word table, the name-list
// comparator and duplicate filter, the all-blank test and the multibyte
// counting routines.
#include "values/text/ident.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "qvrloc/runtime.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/text/bytes.h"
#include "values/locenv/xnvenv.h"

namespace qvr {
namespace {

// The table is searched by halving, so a new word must go in at its sorted place. By byte order
// char_length comes before character, because '_' (0x5f) is below 'a' (0x61).
struct rsvrow {
  const char* word;
  int32_t flag;
};

// Sorted in ascending byte order; the final row has a null word.
const rsvrow rsvwords[] = {
    {"add", 0}, {"after", 0}, {"all", 1}, {"all_rows", 0}, {"alter", 0}, {"and", 1}, {"ansi", 0}, {"any", 1},
    {"append", 0}, {"as", 1}, {"asc", 1}, {"at", 0}, {"attach", 0}, {"audit", 0}, {"authorization", 1},
    {"avg", 1}, {"before", 0}, {"begin", 1}, {"between", 1}, {"both", 0}, {"buffered", 0}, {"by", 1},
    {"byte", 0}, {"call", 0}, {"cascade", 0}, {"char", 1}, {"char_length", 1}, {"character", 1},
    {"character_length", 1}, {"check", 1}, {"close", 1}, {"cluster", 0}, {"clustersize", 0}, {"cobol", 1},
    {"column", 0}, {"commit", 1}, {"committed", 0}, {"connect", 0}, {"constraint", 0}, {"constraints", 0},
    {"continue", 1}, {"count", 1}, {"crcols", 0}, {"create", 0}, {"current", 1}, {"cursor", 1},
    {"database", 0}, {"dataskip", 0}, {"date", 0}, {"datetime", 0}, {"day", 0}, {"dba", 0}, {"dbpassword", 0},
    {"debug", 0}, {"dec", 1}, {"decimal", 1}, {"declare", 1}, {"default", 1}, {"deferred", 0}, {"define", 0},
    {"delete", 1}, {"desc", 1}, {"detach", 0}, {"dirty", 0}, {"disabled", 0}, {"distinct", 1},
    {"distributions", 0}, {"document", 0}, {"double", 1}, {"drop", 0}, {"each", 0}, {"elif", 0}, {"else", 0},
    {"enabled", 0}, {"end", 1}, {"error", 0}, {"escape", 1}, {"exception", 0}, {"exclusive", 0}, {"exec", 1},
    {"execute", 0}, {"exists", 1}, {"exit", 0}, {"explain", 0}, {"expression", 0}, {"extend", 0},
    {"extent", 0}, {"fetch", 1}, {"file", 0}, {"fillfactor", 0}, {"filtering", 0}, {"first_rows", 0},
    {"float", 1}, {"for", 1}, {"foreach", 0}, {"foreign", 1}, {"fortran", 1}, {"found", 1}, {"fraction", 0},
    {"fragment", 0}, {"from", 1}, {"global", 0}, {"go", 1}, {"goto", 1}, {"grant", 1}, {"group", 1},
    {"having", 1}, {"high", 0}, {"hold", 0}, {"hour", 0}, {"if", 0}, {"immediate", 0}, {"in", 1},
    {"index", 0}, {"indexes", 0}, {"indicator", 1}, {"init", 0}, {"insert", 1}, {"int", 1}, {"integer", 1},
    {"interval", 0}, {"into", 1}, {"is", 1}, {"isolation", 0}, {"key", 1}, {"labeleq", 0}, {"labelge", 0},
    {"labelglb", 0}, {"labelgt", 0}, {"labelle", 0}, {"labellt", 0}, {"labellub", 0}, {"labeltostring", 0},
    {"language", 1}, {"leading", 0}, {"let", 0}, {"level", 0}, {"like", 1}, {"listing", 0}, {"lock", 0},
    {"log", 0}, {"low", 0}, {"matches", 0}, {"max", 1}, {"median", 0}, {"medium", 0}, {"min", 1},
    {"minute", 0}, {"mode", 0}, {"modify", 0}, {"module", 1}, {"money", 0}, {"month", 0}, {"mounting", 0},
    {"nchar", 0}, {"new", 0}, {"next", 0}, {"no", 0}, {"none", 0}, {"not", 1}, {"null", 1}, {"numeric", 1},
    {"nvarchar", 0}, {"octet_length", 1}, {"of", 1}, {"off", 0}, {"old", 0}, {"on", 1}, {"only", 0},
    {"open", 1}, {"optical", 0}, {"optimization", 0}, {"option", 1}, {"or", 1}, {"order", 1}, {"outer", 0},
    {"page", 0}, {"pascal", 1}, {"pdqpriority", 0}, {"pli", 1}, {"precision", 1}, {"primary", 1},
    {"private", 0}, {"privileges", 1}, {"procedure", 1}, {"public", 1}, {"raise", 0}, {"range", 0},
    {"read", 0}, {"real", 1}, {"recover", 0}, {"references", 1}, {"referencing", 0}, {"release", 0},
    {"remainder", 0}, {"rename", 0}, {"repeatable", 0}, {"replication", 0}, {"reserve", 0}, {"resolution", 0},
    {"resource", 0}, {"restrict", 0}, {"resume", 0}, {"return", 0}, {"returning", 0}, {"returns", 0},
    {"revoke", 0}, {"robin", 0}, {"role", 0}, {"rollback", 1}, {"rollforward", 0}, {"round", 0}, {"row", 0},
    {"rowids", 0}, {"rows", 0}, {"schema", 1}, {"second", 0}, {"section", 1}, {"select", 1}, {"serial", 0},
    {"serializable", 0}, {"session", 0}, {"set", 1}, {"share", 0}, {"size", 0}, {"skall", 0},
    {"skinhibit", 0}, {"skshow", 0}, {"smallfloat", 0}, {"smallint", 1}, {"some", 1}, {"sql", 1},
    {"sqlcode", 1}, {"sqlerror", 1}, {"stability", 0}, {"start", 0}, {"statistics", 0}, {"stdev", 0},
    {"step", 0}, {"stop", 0}, {"stringtolabel", 0}, {"sum", 1}, {"synonym", 0}, {"system", 0}, {"table", 1},
    {"temp", 0}, {"text", 0}, {"then", 0}, {"timeout", 0}, {"to", 1}, {"trace", 0}, {"trailing", 0},
    {"transaction", 0}, {"trigger", 0}, {"triggers", 0}, {"trim", 0}, {"uncommitted", 0}, {"union", 1},
    {"unique", 1}, {"units", 0}, {"unlock", 0}, {"update", 1}, {"using", 0}, {"values", 1}, {"varchar", 0},
    {"variance", 0}, {"varying", 0}, {"view", 1}, {"violations", 0}, {"wait", 0}, {"when", 0},
    {"whenever", 1}, {"where", 1}, {"while", 0}, {"with", 1}, {"without", 0}, {"work", 1}, {"write", 0},
    {"year", 0},
    {nullptr, 0}};

// Counted once; the table never changes, so a race only counts it twice.
int rsvcount() {
  // The final null row is not counted, so the highest index rsvwordfind tries is the last real
  // word and a null word is never compared.
  static const int n = [] {
    int i = 0;
    while (rsvwords[i].word != nullptr) i++;
    return i;
  }();
  return n;
}

// The program locale, set up first; null when that fails.
xn_locrec* progloc() {
  // The locale field is read only after the setup has reported 0. Callers must test the result for
  // null, and each picks its own fallback: failure, a plain byte comparison or the text as it
  // stands.
  if (xnv_envinit(xnv_curmode()) != 0) return nullptr;
  return xnv_env.locale;
}

// The values are bit masks, so classes can be joined with |. A character passes char_in or wide_in
// when it has at least one of the requested bits.
enum : int {
  kUpper = XN_CL_UPPER,
  kLower = XN_CL_LOWER,
  kAlnum = XN_CL_ALPHA | XN_CL_DIGIT,
  kAlpha = XN_CL_ALPHA,
  kDigit = XN_CL_DIGIT,
  kSpace = XN_CL_SPACE,
  kPunct = XN_CL_PUNCT,
  kBlank = XN_CL_BLANK
};

// Whether the character at s is in one of the classes of mask.
bool char_in(xn_locrec* loc, const unsigned char* s, int mask) {
  const xn_lochead* h = xn_lochead_of(loc);
  // With a class table one byte decides the class. Otherwise the locale routine gets the pointer,
  // since a character may span several bytes.
  if (h->class_tab != nullptr) return (h->class_tab[*s] & mask) != 0;
  return im_ismctype(loc, s, mask) != 0;
}

// Whether the wide value is in one of the classes of mask. With a class
// table a value of 256 or more has no class (library error 1).
bool wide_in(xn_locrec* loc, xn_wcval v, int mask) {
  const xn_lochead* h = xn_lochead_of(loc);
  if (h->class_tab != nullptr) {
    // The bound must come before the table lookup, which would otherwise read past the 256
    // classes.
    if (v >= 256) {
      *_xn_ext_errno(loc) = 1;
      return false;
    }
    return (h->class_tab[v] & mask) != 0;
  }
  return im_iswctype(loc, v, mask) != 0;
}

// Length of text without its trailing blanks.
size_t cut_blanks(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') n--;
  return n;
}

// Length of the character at s (at most 4 bytes): 1 per byte in a
// single-byte locale, 0 at a NUL, negative when invalid.
int charlen(xn_locrec* loc, const unsigned char* s, int room) {
  // The NUL test comes first so that 0 means end of text in both kinds of locale; the single-byte
  // shortcut below would report 1 for it.
  if (*s == 0) return 0;
  if (xn_lochead_of(loc)->single_byte) return 1;
  return xn_full_mblen(loc, s, room < 4 ? room : 4);
}

// The text as wide characters (at most max, plus a 0); the count or -1.
int to_wide(xn_locrec* loc, const char* text, xn_wcval* out, int max) {
  xn_mbstowcs_t f = xn_lochead_of(loc)->mbstowcs_fn;
  if (f == nullptr) return -1;
  int n = f(loc, out, reinterpret_cast<const unsigned char*>(text), max);
  // A count equal to max is accepted, because out must have max + 1 elements: with max 18 the
  // closing 0 goes to out[18].
  if (n < 0 || n > max) return -1;
  out[n] = 0;
  return n;
}

}  // namespace
}  // namespace qvr

using namespace qvr;

// Two passes check the name. The first character is tested in the multibyte text, where a digit is
// refused without delimident; then the trimmed copy is widened and each character tested. The copy
// is written before the second pass, so out is meaningful only when 0 is returned.
int chkident(const char* name, const char* delimident, char* out) {
  if (name == nullptr || out == nullptr) return -1;
  // The scan stops at 19 bytes, enough to tell that a name is too long without reading on.
  // Trailing blanks count here: "abc" followed by 16 blanks is 19 bytes and is refused.
  size_t n = strnlen(name, IDENT_MAX + 1);
  if (n == 0 || n > IDENT_MAX) return -1;
  xn_locrec* loc = progloc();
  if (loc == nullptr) return -1;
  const bool delim = delimident != nullptr;
  const unsigned char* first = reinterpret_cast<const unsigned char*>(name);
  if (delim ? !char_in(loc, first, kAlnum | kPunct | kSpace) : !(*first == '_' || char_in(loc, first, kAlpha)))
    return -1;
  size_t m = cut_blanks(name, n);
  memcpy(out, name, m);
  out[m] = '\0';
  xn_wcval w[IDENT_MAX + 1];
  int k = to_wide(loc, out, w, IDENT_MAX);
  if (k < 0) return -1;
  for (int i = 0; i < k; i++) {
    // The underscore is tested by itself because the kAlnum mask holds only the letter and digit
    // classes.
    bool ok = delim ? wide_in(loc, w[i], kAlnum | kPunct | kSpace) : (w[i] == '_' || wide_in(loc, w[i], kAlnum));
    if (!ok) return -1;
  }
  return 0;
}

// The trimmed name is put into out first and serves as the result of each later early return. Only
// a fully built quoted form, or the untouched original, replaces it, so a failure never leaves
// half a quoted name.
void quoteident(const char* ident, char* out) {
  if (out == nullptr) return;
  if (ident == nullptr) {
    *out = '\0';
    return;
  }
  size_t n = strlen(ident);
  size_t m = cut_blanks(ident, n);
  memcpy(out, ident, m);
  out[m] = '\0';
  xn_locrec* loc = progloc();
  // The limit keeps the int arithmetic of quoteident_room, 2 * m + 3, from overflowing.
  if (loc == nullptr || m > static_cast<size_t>(INT32_MAX / 4)) return;
  // One wide value per byte at most; the quoted form doubles each value and
  // adds two quotes.
  std::unique_ptr<xn_wcval[]> w(new (std::nothrow) xn_wcval[m + 1]);
  if (!w) return;
  int k = to_wide(loc, out, w.get(), static_cast<int>(m));
  if (k < 0) return;
  bool plain = true;
  // Upper-case letters, a leading digit, punctuation and inner blanks all make a name not plain:
  // order_1 is plain, while Orders and 1st are not. An empty name runs no test, stays plain and
  // gets no quotes.
  for (int i = 0; i < k && plain; i++)
    plain = w[i] == '_' || wide_in(loc, w[i], kLower) || (i > 0 && wide_in(loc, w[i], kDigit));
  // The lookup uses the trimmed copy, so trailing blanks do not hide a reserved word. It runs only
  // for names still plain, as the others are already due for quotes.
  if (plain && rsvwordfind(out, nullptr) >= 0) plain = false;
  // Only whether DELIMIDENT exists matters here, not its value. Copying n + 1 bytes brings back
  // the trailing blanks cut above, together with the NUL.
  if (plain || envget("DELIMIDENT") == nullptr) {
    memcpy(out, ident, n + 1);
    return;
  }
  // The worst case is k quote characters: 2 * k values, the two outer quotes and the closing 0.
  std::unique_ptr<xn_wcval[]> q(new (std::nothrow) xn_wcval[2 * static_cast<size_t>(k) + 3]);
  const int room = quoteident_room(static_cast<int>(m));
  std::unique_ptr<unsigned char[]> mb(new (std::nothrow) unsigned char[static_cast<size_t>(room)]);
  if (!q || !mb) return;
  size_t j = 0;
  q[j++] = '"';
  for (int i = 0; i < k; i++) {
    // Quotes are doubled on wide values, so a byte inside a multibyte character cannot be mistaken
    // for one. The name a"b becomes "a""b": three values turn into six, plus the closing 0.
    if (w[i] == '"') q[j++] = '"';
    q[j++] = w[i];
  }
  q[j++] = '"';
  q[j] = 0;
  int b = xn_lochead_of(loc)->single_byte ? is_wcstombs(loc, mb.get(), q.get(), room)
                                           : xn_full_wcstombs(loc, mb.get(), q.get(), room);
  // A count equal to room is refused too, since the NUL stored at mb[b] needs one more byte.
  if (b < 0 || b >= room) return;
  mb[b] = 0;
  memcpy(out, mb.get(), static_cast<size_t>(b) + 1);
}

int rsvwordcount() { return rsvcount(); }

const char* rsvwordat(int i) { return i >= 0 && i < rsvcount() ? rsvwords[i].word : nullptr; }

// The word is lowered in a local copy, so the caller's text is unchanged, and then found by
// halving the sorted table. The row returned is an index that rsvwordat accepts.
int rsvwordfind(const char* word, int32_t* flag) {
  if (word == nullptr) return -1;
  size_t n = strnlen(word, IDENT_MAX + 1);
  // No match is lost by refusing long words: the longest in the table, character_length, has 16
  // bytes. This return comes before flag is written, so a caller must not read the flag without
  // having set it.
  if (n > IDENT_MAX) return -1;
  char key[IDENT_MAX + 1];
  memcpy(key, word, n);
  key[n] = '\0';
  rt_rdownshift(key);
  int lo = 0;
  int hi = rsvcount() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = rt_stcmpr(key, rsvwords[mid].word);
    if (c == 0) {
      if (flag != nullptr) *flag = rsvwords[mid].flag;
      return mid;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  if (flag != nullptr) *flag = 0;
  return -1;
}

// qsort hands over the addresses of array elements, hence the extra dereference. Null texts sort
// before all others and equal each other. The locale's collation is used if codeset_order is 0 and
// a collation function exists; otherwise the order is that of the code set.
int collstrcmp(const void* a, const void* b) {
  const unsigned char* x = *static_cast<const unsigned char* const*>(a);
  const unsigned char* y = *static_cast<const unsigned char* const*>(b);
  if (x == nullptr || y == nullptr) return (x == y) ? 0 : (x == nullptr ? -1 : 1);
  xn_locrec* loc = progloc();
  // Without a locale the order falls back to plain bytes, so a sort still finishes with a
  // consistent order.
  if (loc == nullptr) return strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
  const xn_lochead* h = xn_lochead_of(loc);
  if (h->codeset_order == 0 && h->mbscoll_fn != nullptr) return h->mbscoll_fn(loc, x, y);
  if (xn_mb_loc_min(loc) == 1) return strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
  return xn_full_mbscmp(loc, x, y);
}

// Kept pointers move forward; kept never passes i, so no unread entry is overwritten. Entries from
// the returned count on still hold old pointers: a, a, b becomes a, b, b with result 2. Dropped
// texts are not freed, so a caller owning the strings must not free them through this array alone.
int struniq(char** texts, int count) {
  if (texts == nullptr || count <= 0) return 0;
  const char* prev = " ";
  int kept = 0;
  for (int i = 0; i < count; i++) {
    char* t = texts[i];
    if (rt_stcmpr(t, prev) != 0) texts[kept++] = t;
    // Each text is compared with its predecessor in the input, not the last one kept, so equal
    // texts must stand next to each other: the list has to be sorted first.
    prev = t;
  }
  return kept;
}

int allblank(const char* text) {
  if (text == nullptr) return 1;
  // Bytes of 0x80 and above are rejected before ctclass is asked. An empty text skips the loop and
  // counts as blank.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++)
    if (*p >= 0x80 || (ctclass(*p) & CT_SPACE) == 0) return 0;
  return 1;
}

int mbswidthbytes(const char* text, int width, xn_locrec* loc) {
  if (text == nullptr || width < 1 || loc == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int bytes = 0;
  int used = 0;
  for (;;) {
    int l = charlen(loc, p + bytes, 4);
    if (l < 1) break;
    int w = xn_mbwidth(loc, p + bytes);
    // Comparing with the remaining width keeps used from exceeding width. For width 5 and
    // characters two columns wide, two are taken; the third needs 2 with 1 left, so the bytes of
    // two are returned.
    if (w < 1 || w > width - used) break;
    used += w;
    bytes += l;
  }
  return bytes;
}

// The length up to a 0 is found first, then blanks are taken off its end. For 'a', blank, tab, 0
// with n 4 the length is 3 and the result 1.
int wcstrimlen(const xn_wcval* ws, int n) {
  if (ws == nullptr || n <= 0) return 0;
  int len = 0;
  while (len < n && ws[len] != 0) len++;
  xn_locrec* loc = progloc();
  while (len > 0) {
    xn_wcval v = ws[len - 1];
    // Without a locale only the blank and the tab count as blanks.
    bool blank = loc != nullptr ? wide_in(loc, v, kBlank) : (v == ' ' || v == '\t');
    if (!blank) break;
    len--;
  }
  return len;
}

// With a valid src, len is at least 1, even at a NUL, so a caller stepping by it must stop at the
// NUL itself. A returned 0 with len 1 is a NUL; with len 0 an argument was null.
xn_wcval mbgetchar(xn_locrec* loc, const char* src, char* dst, int* len) {
  if (src == nullptr || dst == nullptr || loc == nullptr) {
    if (len != nullptr) *len = 0;
    return 0;
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  int l = charlen(loc, s, 4);
  if (l < 1) l = 1;  // a NUL or an invalid character: its first byte
  memcpy(dst, src, static_cast<size_t>(l));
  if (len != nullptr) *len = l;
  if (l == 1) return s[0];
  xn_wcval v = 0;
  // If the conversion fails, the first byte is returned although dst and len already describe the
  // whole character.
  if (xn_full_mbtowc(loc, &v, s, l) < 1) return s[0];
  return v;
}

// Null text or a count below 1 gives 0 before the locale is looked at, so a null locale yields -1
// only when there is something to count.
int mbscount(xn_locrec* loc, const char* text, int bytes) {
  if (text == nullptr || bytes <= 0) return 0;
  if (loc == nullptr) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int at = 0;
  int chars = 0;
  while (at < bytes && p[at] != 0) {
    int l = charlen(loc, p + at, bytes - at);
    // A character cut off by the limit makes the whole count fail. One byte followed by a
    // three-byte character, with bytes 3, gives -1, where mbsnbytes returns 1.
    if (l < 1 || l > bytes - at) return -1;
    at += l;
    chars++;
  }
  return chars;
}

// Use the result to shorten text without splitting a character. A locale that cannot be set up
// also gives 0, which the caller cannot tell from empty text.
int mbsnbytes(const void*, const char* text, int bytes) {
  if (text == nullptr || bytes <= 0) return 0;
  xn_locrec* loc = progloc();
  if (loc == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int at = 0;
  while (at < bytes && p[at] != 0) {
    int l = charlen(loc, p + at, bytes - at);
    if (l < 1 || l > bytes - at) break;
    at += l;
  }
  return at;
}
