// lcogen: writes the locale library's locale objects (".lco") from the
// locale sources and charmaps Debian ships, compiled by glibc's localedef
// into a private directory and read back through glibc itself.
//
//   lcogen TABLE OVERLAYDIR WORKDIR OUTDIR [SPEC]
//
// TABLE lists the locales, one a line: specification ("default" for
// default.lco), glibc source name, charmap name, header code-set name and
// overlay file ("-" for none). OVERLAYDIR holds the overlay files: UTF-8
// lines "key value" that replace or add what glibc's data lack (calendar,
// number signs, second era names, formats, month lists). WORKDIR receives
// the compiled glibc locales; OUTDIR/lc11/... the objects. With SPEC only
// that line is made. Every object written is loaded back with the library.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "locale/locrec.h"
#include "locale/trie.h"
#include "qvrloc.h"
#include "tools/lcocoll.h"

extern char** environ;

namespace {

using Bytes = std::string;

[[noreturn]] void die(const std::string& m) {
  fprintf(stderr, "lcogen: %s\n", m.c_str());
  exit(1);
}

std::string hex(unsigned v, int digits) {
  char b[16];
  snprintf(b, sizeof b, "%0*x", digits, v);
  return b;
}

// ---- trie writer (shared form, 16-bit values) ----

struct Node {
  std::array<unsigned char, 256> state{};
  std::array<uint16_t, 256> value{};
  std::map<int, std::unique_ptr<Node>> child;
};

struct Trie {
  Node root;
  int longest = 0, shortest = 4;
  void insert(const Bytes& key, uint16_t v) {
    Node* n = &root;
    for (size_t i = 0; i + 1 < key.size(); ++i) {
      int b = static_cast<unsigned char>(key[i]);
      if (n->state[b] == XN_ST_CHAR) die("a key continues where another ends");
      n->state[b] = XN_ST_PREFIX;
      auto& c = n->child[b];
      if (!c) c = std::make_unique<Node>();
      n = c.get();
    }
    int b = static_cast<unsigned char>(key.back());
    if (n->state[b] == XN_ST_PREFIX) die("a key ends where another continues");
    n->state[b] = XN_ST_CHAR;
    n->value[b] = v;
    longest = std::max(longest, static_cast<int>(key.size()));
    shortest = std::min(shortest, static_cast<int>(key.size()));
  }
};

struct TrieText {
  std::unordered_map<std::string, int> states, blocks;
  std::vector<std::string> state_text, block_text;
  std::ostringstream nodes;

  // Run list of 256 items of the given hex width; items equal to 0 (the
  // initial content) are left out.
  template <typename T>
  static std::string runlist(const std::array<T, 256>& items, int width) {
    std::string out;
    int i = 0;
    while (i < 256) {
      if (items[i] == 0) {
        ++i;
        continue;
      }
      int run = 1;
      while (i + run < 256 && items[i + run] == items[i]) ++run;
      if (run >= 2) {
        out += hex(i, 2) + "001" + hex(run, 3) + hex(items[i], width) + "\n";
        i += run;
        continue;
      }
      int j = i;
      std::string lit;
      while (j < 256 && items[j] != 0 && !(j + 1 < 256 && items[j + 1] == items[j])) lit += hex(items[j++], width);
      out += hex(i, 2) + hex(j - i, 3) + "001" + lit + "\n";
      i = j;
    }
    return out + "00000000\n";
  }
  void node(const Node& n) {
    bool any_state = false, any_value = false;
    for (int b = 0; b < 256; ++b) {
      any_state |= n.state[b] != 0;
      any_value |= n.value[b] != 0;
    }
    int si = -1, bi = -1;
    if (any_state) {
      std::string t = runlist(n.state, 2);
      auto it = states.emplace(t, static_cast<int>(state_text.size()));
      if (it.second) state_text.push_back(t);
      si = it.first->second;
    }
    if (any_value) {
      std::string t = runlist(n.value, 4);
      auto it = blocks.emplace(t, static_cast<int>(block_text.size()));
      if (it.second) block_text.push_back(t);
      bi = it.first->second;
    }
    nodes << (any_state ? 1 : 0) << ' ' << (any_value ? 1 : 0) << '\n' << si << ' ' << bi << '\n';
    for (const auto& [b, c] : n.child) node(*c);
  }
};

std::string write_trie(const Trie& t) {
  TrieText w;
  w.node(t.root);
  std::ostringstream o;
  o << t.longest << ' ' << (t.longest ? t.shortest : 0) << " 3\n0000\n";
  o << w.state_text.size() << ' ' << w.block_text.size() << '\n';
  for (const auto& s : w.state_text) o << s;
  for (const auto& s : w.block_text) o << s;
  o << w.nodes.str();
  return o.str();
}

// ---- text helpers ----

std::string counted(const Bytes& s) {
  std::string o = std::to_string(s.size());
  if (!s.empty()) {
    o += ' ';
    for (unsigned char c : s) o += hex(c, 2);
  }
  return o + "\n";
}

// Converts UTF-8 text of an overlay into the locale's code set.
Bytes from_utf8(const std::string& text, const std::string& charmap) {
  iconv_t cd = iconv_open(charmap.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert to " + charmap);
  std::string in = text, out(text.size() * 4 + 16, '\0');
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) die("overlay text not representable in " + charmap + ": " + text);
  out.resize(out.size() - ol);
  return out;
}

// Rewrites glibc time formats into directives the library has: %Z and %z
// are dropped with one blank before them, %P becomes %p, %k %H, %l %I, %s
// is dropped, and the padding flags - _ ^ # are removed.
std::string rewrite_format(const std::string& f) {
  std::string o;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      o += f[i];
      continue;
    }
    size_t j = i + 1;
    while (j < f.size() && strchr("-_^#", f[j]) != nullptr) ++j;
    if (j >= f.size()) break;
    char d = f[j];
    if (d == 'Z' || d == 'z' || d == 's') {
      if (!o.empty() && o.back() == ' ') o.pop_back();
    } else if (d == 'P') {
      o += "%p";
    } else if (d == 'k') {
      o += "%H";
    } else if (d == 'l') {
      o += "%I";
    } else {
      o += '%';
      o += d;
    }
    i = j;
  }
  return o;
}

struct Overlay {
  std::multimap<std::string, std::string> items;
  bool has(const std::string& k) const { return items.count(k) > 0; }
  std::string one(const std::string& k, const std::string& dflt) const {
    auto it = items.find(k);
    return it == items.end() ? dflt : it->second;
  }
  std::vector<std::string> all(const std::string& k) const {
    std::vector<std::string> v;
    auto r = items.equal_range(k);
    for (auto it = r.first; it != r.second; ++it) v.push_back(it->second);
    return v;
  }
};

Overlay read_overlay(const std::string& path) {
  Overlay o;
  std::ifstream in(path);
  if (!in) die("cannot read overlay " + path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string k = line.substr(0, sp);
    std::string v = sp == std::string::npos ? "" : line.substr(sp + 1);
    o.items.emplace(k, v);
  }
  return o;
}

// ---- glibc ----

void run_localedef(const std::string& src, const std::string& charmap, const std::string& dir) {
  std::vector<std::string> args = {"localedef", "--no-archive", "-c", "-i", src, "-f", charmap, dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "localedef", &fa, nullptr, argv.data(), environ) != 0) die("cannot run localedef");
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  // localedef reports warnings (categories the source lacks) with status 1.
  struct stat sb;
  if (stat((dir + "/LC_CTYPE").c_str(), &sb) != 0) die("localedef made nothing for " + src + " " + charmap);
}

struct Char {
  Bytes key;
  wchar_t wc;
};

xn_wcval pack(const Bytes& b) {
  xn_wcval v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Every character of the code set: each byte sequence glibc's mbrtowc
// accepts, found by extending incomplete sequences byte by byte.
void enumerate(Bytes& prefix, std::vector<Char>& out) {
  for (int b = 0; b < 256; ++b) {
    prefix.push_back(static_cast<char>(b));
    mbstate_t st{};
    wchar_t wc = 0;
    size_t r = mbrtowc(&wc, prefix.data(), prefix.size(), &st);
    if (r == prefix.size() || (r == 0 && b == 0 && prefix.size() == 1)) {
      out.push_back({prefix, wc});
    } else if (r == static_cast<size_t>(-2) && prefix.size() < 4) {
      enumerate(prefix, out);
    }
    prefix.pop_back();
  }
}

Bytes to_mb(wchar_t wc) {
  char buf[MB_LEN_MAX];
  mbstate_t st{};
  size_t n = wcrtomb(buf, wc, &st);
  if (n == static_cast<size_t>(-1)) return Bytes();
  return Bytes(buf, n);
}

uint16_t class_mask(wint_t c) {
  uint16_t m = 0;
  if (iswupper(c)) m |= XN_CL_UPPER;
  if (iswlower(c)) m |= XN_CL_LOWER;
  if (iswalpha(c)) m |= XN_CL_ALPHA;
  if (iswdigit(c)) m |= XN_CL_DIGIT;
  if (iswspace(c)) m |= XN_CL_SPACE;
  if (iswcntrl(c)) m |= XN_CL_CNTRL;
  if (iswpunct(c)) m |= XN_CL_PUNCT;
  if (iswgraph(c)) m |= XN_CL_GRAPH;
  if (iswprint(c)) m |= XN_CL_PRINT;
  if (iswxdigit(c)) m |= XN_CL_XDIGIT;
  if (iswblank(c)) m |= XN_CL_BLANK;
  return m;
}

// ---- locale-defined classes ----

// A class the object carries: its number n (mask 2048 << n) and the glibc
// class that decides its members (none for "full_width").
struct LocalClass {
  int number;
  std::string name;
  wctype_t type;
};

// The class names the LC_CTYPE category of a locale source declares
// ("charclass a;b" and 'class "a"' lines), its own first, then those of the
// sources it copies. The sources lie under I18NPATH (localedef's own
// default: /usr/share/i18n).
void declared_classes(const std::string& source, std::vector<std::string>& out, int depth) {
  if (depth > 8) return;
  const char* base = getenv("I18NPATH");
  std::ifstream in(std::string(base != nullptr && *base != '\0' ? base : "/usr/share/i18n") + "/locales/" +
                   source);
  if (!in) return;
  std::vector<std::string> copies;
  std::string line;
  bool in_ctype = false;
  auto add = [&](std::string n) {
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t' || n.back() == '/')) n.pop_back();
    if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  while (std::getline(in, line)) {
    if (line.rfind("LC_CTYPE", 0) == 0) in_ctype = true;
    if (line.rfind("END LC_CTYPE", 0) == 0) break;
    if (!in_ctype) continue;
    if (line.rfind("copy \"", 0) == 0) {
      size_t e = line.find('"', 6);
      if (e != std::string::npos) copies.push_back(line.substr(6, e - 6));
    } else if (line.rfind("charclass", 0) == 0 && line.size() > 9 && (line[9] == ' ' || line[9] == '\t')) {
      std::string list = line.substr(10);
      size_t p = 0;
      while (p <= list.size()) {
        size_t e = list.find(';', p);
        if (e == std::string::npos) e = list.size();
        std::string n = list.substr(p, e - p);
        n.erase(0, n.find_first_not_of(" \t"));
        add(n);
        p = e + 1;
      }
    } else if (line.rfind("class \"", 0) == 0) {
      size_t e = line.find('"', 7);
      if (e != std::string::npos) add(line.substr(7, e - 7));
    }
  }
  for (const std::string& c : copies) declared_classes(c, out, depth + 1);
}

// "full_width" as class 0, then the declared classes glibc knows while a
// class number is left whose mask fits the 16-bit class values (1 to 4).
std::vector<LocalClass> local_classes(const std::string& source) {
  std::vector<LocalClass> v{{0, "full_width", 0}};
  std::vector<std::string> names;
  declared_classes(source, names, 0);
  for (const std::string& n : names) {
    if (v.size() >= 5) break;
    if (n.size() > 70 || n == "full_width") continue;
    wctype_t t = wctype(n.c_str());
    if (t != 0) v.push_back({static_cast<int>(v.size()), n, t});
  }
  return v;
}

// The masks of the locale-defined classes of a character.
uint16_t local_mask(wint_t c, const std::vector<LocalClass>& classes) {
  uint16_t m = 0;
  for (const LocalClass& k : classes) {
    bool in = k.type == 0 ? (iswprint(c) && wcwidth(static_cast<wchar_t>(c)) == 2) : iswctype(c, k.type) != 0;
    if (in) m = static_cast<uint16_t>(m | XN_CL_LOCAL(k.number));
  }
  return m;
}

std::string ctype_section(const Overlay& ov, const std::string& source) {
  std::vector<Char> chars;
  Bytes prefix;
  enumerate(prefix, chars);
  if (ov.has("fill_holes") && MB_CUR_MAX == 1) {
    // Bytes the charmap leaves out become control characters, so that
    // every byte of the single-byte code set is a character.
    std::vector<bool> seen(256);
    for (const Char& c : chars) seen[static_cast<unsigned char>(c.key[0])] = true;
    for (int b = 0; b < 256; ++b)
      if (!seen[b]) chars.push_back({Bytes(1, static_cast<char>(b)), static_cast<wchar_t>(-1)});
  }
  const std::vector<LocalClass> classes = local_classes(source);
  Trie cls, cas;
  std::map<std::pair<xn_wcval, xn_wcval>, int> pair_no;
  std::vector<std::pair<xn_wcval, xn_wcval>> pairs;
  double factor = 1.0;
  for (const Char& c : chars) {
    bool hole = c.wc == static_cast<wchar_t>(-1);
    cls.insert(c.key, hole ? XN_CL_CNTRL
                           : static_cast<uint16_t>(class_mask(static_cast<wint_t>(c.wc)) |
                                                   local_mask(static_cast<wint_t>(c.wc), classes)));
    // Every character is in the case trie; 0 means no case mapping.
    if (hole) {
      cas.insert(c.key, 0);
      continue;
    }
    wint_t up = towupper(static_cast<wint_t>(c.wc)), lo = towlower(static_cast<wint_t>(c.wc));
    Bytes ub = up != static_cast<wint_t>(c.wc) ? to_mb(static_cast<wchar_t>(up)) : Bytes();
    Bytes lb = lo != static_cast<wint_t>(c.wc) ? to_mb(static_cast<wchar_t>(lo)) : Bytes();
    if (ub.empty() && lb.empty()) {
      cas.insert(c.key, 0);
      continue;
    }
    std::pair<xn_wcval, xn_wcval> p{ub.empty() ? 0 : pack(ub), lb.empty() ? 0 : pack(lb)};
    auto it = pair_no.find(p);
    if (it == pair_no.end()) {
      pairs.push_back(p);
      it = pair_no.emplace(p, static_cast<int>(pairs.size())).first;
    }
    if (pairs.size() > 65535) die("too many case pairs");
    cas.insert(c.key, static_cast<uint16_t>(it->second));
    factor = std::max(factor, static_cast<double>(std::max(ub.size(), lb.size())) / c.key.size());
  }
  std::ostringstream o;
  o << "### LC_CTYPE\n" << write_trie(cls) << classes.size() << '\n';
  for (const LocalClass& k : classes) o << k.number << ' ' << k.name << '\n';
  o << write_trie(cas) << pairs.size() << '\n';
  for (size_t i = 0; i < pairs.size(); ++i) {
    o << hex(pairs[i].first, 8) << ' ' << hex(pairs[i].second, 8);
    o << (i + 1 < pairs.size() ? "\n" : "");
  }
  char f[32];
  snprintf(f, sizeof f, " %.1f\n", factor);
  o << f;
  o << "### LC_COLLATE\n";
  std::string kind = ov.one("collation", "");
  if (kind == "thai_smo") {
    o << "thai_smo\n";
  } else if (kind == "iso14651") {
    // The weights of the locale source's collation, one row per distinct
    // set of weights.
    lcocoll::Source src;
    const char* i18n = getenv("I18NPATH");
    src.dir = std::string(i18n != nullptr && *i18n ? i18n : "/usr/share/i18n") + "/locales";
    lcocoll::read_file(src, source, 0);
    std::vector<lcocoll::Target> targets;
    for (const Char& c : chars)
      targets.push_back({pack(c.key), c.wc == static_cast<wchar_t>(-1) ? -1L : static_cast<long>(c.wc)});
    lcocoll::Tables t = lcocoll::build(src, targets, MB_CUR_MAX == 1);
    Trie coll;
    for (size_t i = 0; i < chars.size(); ++i) coll.insert(chars[i].key, static_cast<uint16_t>(t.char_row[i]));
    o << "as_specified\n" << write_trie(coll) << lcocoll::write_tables(t);
  } else {
    // Code-value order: every character in row 0, whose one weight breaks
    // its ties by the characters' values.
    Trie coll;
    for (const Char& c : chars) coll.insert(c.key, 0);
    o << "as_specified\n" << write_trie(coll) << "1 0 1 0 0 2\n0001\n8002\n";
  }
  return o.str();
}

Bytes info(nl_item it) { return nl_langinfo(it); }

// The overlay's value of key in the code set, else glibc's.
Bytes item(const Overlay& ov, const std::string& key, const Bytes& glibc, const std::string& cm) {
  return ov.has(key) ? from_utf8(ov.one(key, ""), cm) : glibc;
}

std::string ints(const char* g) {
  std::vector<int> v;
  for (const char* p = g; *p && v.size() < 15; ++p) v.push_back(static_cast<unsigned char>(*p));
  std::string o = std::to_string(v.size());
  for (int x : v) o += " " + std::to_string(x);
  return o + "\n";
}

int mon_value(char c) { return c == CHAR_MAX ? XN_MON_UNSET : c; }

std::string numeric_section(const Overlay& ov, const std::string& cm) {
  const struct lconv* lc = localeconv();
  std::ostringstream o;
  o << "### LC_NUMERIC\n" << counted(lc->decimal_point) << counted(lc->thousands_sep) << ints(lc->grouping);
  o << counted(item(ov, "num_positive_sign", "+", cm)) << counted(item(ov, "num_negative_sign", "-", cm));
  o << "### LC_MONETARY\n" << counted(lc->int_curr_symbol) << counted(lc->currency_symbol);
  o << counted(lc->mon_decimal_point) << counted(lc->mon_thousands_sep) << ints(lc->mon_grouping);
  o << counted(lc->positive_sign) << counted(lc->negative_sign);
  const char vals[] = {lc->int_frac_digits, lc->frac_digits,    lc->p_cs_precedes, lc->p_sep_by_space,
                       lc->n_cs_precedes,   lc->n_sep_by_space, lc->p_sign_posn,   lc->n_sign_posn};
  for (char v : vals) o << mon_value(v) << '\n';
  return o.str();
}

std::string list(const std::vector<Bytes>& v) {
  std::string o = std::to_string(v.size()) + "\n";
  for (const Bytes& s : v) o += counted(s);
  return o;
}

// Glibc's era strings with the second name (overlay era_name2, else the
// name) put after the name; the overlay's era lines replace them whole.
std::vector<Bytes> eras(const Overlay& ov, const std::string& cm) {
  std::vector<Bytes> out;
  if (ov.has("era")) {
    for (const std::string& e : ov.all("era")) out.push_back(from_utf8(e, cm));
    return out;
  }
  int n = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo(_NL_TIME_ERA_NUM_ENTRIES)));
  std::vector<std::string> second = ov.all("era_name2");
  const char* p = nl_langinfo(ERA);
  for (int i = 0; i < n; ++i, p += strlen(p) + 1) {
    std::string e = p;
    std::vector<std::string> f;
    size_t start = 0;
    for (int k = 0; k < 5; ++k) {
      size_t c = e.find(':', start);
      if (c == std::string::npos) die("era string without six fields: " + e);
      f.push_back(e.substr(start, c - start));
      start = c + 1;
    }
    std::string name = f[4];
    Bytes name2 = i < static_cast<int>(second.size()) ? from_utf8(second[i], cm) : name;
    out.push_back(f[0] + ":" + f[1] + ":" + f[2] + ":" + f[3] + ":" + name + ":" + name2 + ":" + e.substr(start));
  }
  return out;
}

// The alternative digits glibc writes for %Oy with the years 0 to 99.
std::vector<Bytes> alt_digits() {
  std::vector<Bytes> v;
  for (int i = 0; i < 100; ++i) {
    struct tm tm {};
    tm.tm_year = 2000 + i - 1900;
    tm.tm_mday = 1;
    char buf[64], plain[8];
    size_t n = strftime(buf, sizeof buf, "%Oy", &tm);
    snprintf(plain, sizeof plain, "%02d", i);
    if (n == 0 || strcmp(buf, plain) == 0) break;
    v.emplace_back(buf, n);
  }
  return v;
}

std::string time_section(const Overlay& ov, const std::string& cm) {
  std::ostringstream o;
  o << "### LC_TIME\n" << ov.one("calendar", "gregorian") << '\n';
  for (int i = 0; i < 7; ++i) o << counted(info(ABDAY_1 + i));
  for (int i = 0; i < 7; ++i) o << counted(info(DAY_1 + i));
  auto months = [&](const char* key, nl_item first) {
    std::vector<Bytes> v;
    if (ov.has(key)) {
      for (const std::string& m : ov.all(key)) v.push_back(from_utf8(m, cm));
    } else {
      for (int i = 0; i < 12; ++i) v.push_back(info(first + i));
    }
    return list(v);
  };
  o << months("abmon", ABMON_1) << months("mon", MON_1);
  auto fmt = [&](const char* key, nl_item it) {
    return counted(ov.has(key) ? from_utf8(ov.one(key, ""), cm) : rewrite_format(info(it)));
  };
  o << fmt("d_t_fmt", D_T_FMT) << fmt("d_fmt", D_FMT) << fmt("t_fmt", T_FMT);
  o << counted(info(AM_STR)) << counted(info(PM_STR)) << fmt("t_fmt_ampm", T_FMT_AMPM);
  o << list(eras(ov, cm));
  o << fmt("era_d_fmt", ERA_D_FMT) << fmt("era_t_fmt", ERA_T_FMT) << fmt("era_d_t_fmt", ERA_D_T_FMT);
  o << list(alt_digits());
  o << "### LC_MESSAGES\n" << counted(info(YESEXPR)) << counted(info(NOEXPR));
  o << counted(info(__YESSTR)) << counted(info(__NOSTR));
  return o.str();
}

struct Entry {
  std::string spec, source, charmap, codeset, overlay;
};

void make(const Entry& e, const std::string& ovdir, const std::string& work, const std::string& out) {
  std::string dirname = e.spec;
  std::replace(dirname.begin(), dirname.end(), '.', '_');
  std::string ldir = work + "/" + dirname;
  run_localedef(e.source, e.charmap, ldir);
  setenv("LOCPATH", work.c_str(), 1);
  locale_t l = newlocale(LC_ALL_MASK, dirname.c_str(), nullptr);
  if (l == nullptr) die("glibc cannot load " + ldir);
  locale_t old = uselocale(l);
  Overlay ov = e.overlay == "-" ? Overlay() : read_overlay(ovdir + "/" + e.overlay);
  int err = 0;
  if (xn_cs_name2cs_num(&err, e.codeset.c_str(), nullptr) == XN_NOCS) die("unknown code set " + e.codeset);
  std::ostringstream o;
  o << "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nHEADER_LENGTH=4\n";
  o << "SOURCE=glibc " << e.source << " " << e.charmap << "\n" << e.codeset << "\n";
  o << ctype_section(ov, e.source) << numeric_section(ov, e.charmap) << time_section(ov, e.charmap);
  uselocale(old);
  freelocale(l);

  std::string rel = "default.lco";
  if (e.spec != "default") {
    char name[512];
    if (xn_lc_spec2lc_fname(&err, e.spec.c_str(), name, nullptr, nullptr) != 0) die("bad specification " + e.spec);
    rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
  }
  std::string path = out + "/lc11/" + rel;
  for (size_t p = out.size() + 1; (p = path.find('/', p)) != std::string::npos; ++p)
    mkdir(path.substr(0, p).c_str(), 0755);
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << o.str();
    if (!f) die("cannot write " + tmp);
  }
  // Load the object back with the library before putting it in place.
  xn_locrec* rec = nullptr;
  if (xn_create_null_locale_4(&rec) != 0) die("no memory");
  char* setting = xn_setlocale_4(rec, XN_CAT_ALL, tmp.c_str());
  if (setting == nullptr || rec->errslot != 0)
    die("the library refuses " + tmp + " (error " + std::to_string(rec->errslot) + ")");
  xn_destroystring(setting);
  xn_lc_unload(rec);
  if (rename(tmp.c_str(), path.c_str()) != 0) die("cannot rename " + tmp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: lcogen TABLE OVERLAYDIR WORKDIR OUTDIR [SPEC]");
  std::ifstream t(argv[1]);
  if (!t) die(std::string("cannot read ") + argv[1]);
  mkdir(argv[3], 0755);
  mkdir(argv[4], 0755);
  mkdir((std::string(argv[4]) + "/lc11").c_str(), 0755);
  // The registry of the installation tree when there is one, else the
  // library's built-in table.
  int cerr = 0;
  xn_cache_registry(&cerr, nullptr);
  std::string line;
  int made = 0;
  while (std::getline(t, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Entry e;
    if (!(ls >> e.spec >> e.source >> e.charmap >> e.codeset >> e.overlay)) die("bad table line: " + line);
    if (argc > 5 && e.spec != argv[5]) continue;
    make(e, argv[2], argv[3], argv[4]);
    ++made;
  }
  if (made == 0) die("nothing made");
  return 0;
}
