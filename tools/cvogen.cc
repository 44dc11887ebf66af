// cvogen: writes the locale library's code-set conversion objects (".cvo")
// from glibc's iconv, and the code-set "registry" file.
//
//   cvogen CODESETS PAIRS OUTDIR
//
// CODESETS lists code sets, one a line: number (hexadecimal), iconv name,
// repertoire kind (bytes, utf8 or ucs2le), then further registry names.
// PAIRS lists conversions: source number, target number, and optionally
// subst=HH (characters the target lacks become the byte HH, flagged as a
// substitution). Output: OUTDIR/cv9/SSSSTTTT.cvo, the same objects under
// their name forms OUTDIR/cv9/SOURCE_TARGET.cvo for every name of the two
// code sets (built-in table and listed aliases; links to the numbered
// object), and OUTDIR/cm3/registry.
// Each written object is loaded back with the library to check it.
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "locale/codeset.h"
#include "qvrloc.h"

namespace {

using Bytes = std::string;

struct CodeSet {
  unsigned num = 0;
  std::string iconv_name;
  std::string kind;
  std::vector<std::string> names;
};

[[noreturn]] void die(const std::string& m) {
  fprintf(stderr, "cvogen: %s\n", m.c_str());
  exit(1);
}

// iconv descriptor with RAII close.
struct Conv {
  iconv_t cd;
  Conv(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {
    if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert " + from + " to " + to);
  }
  ~Conv() { iconv_close(cd); }
  // 0 converted whole, 1 invalid, 2 incomplete.
  int run(const Bytes& in, Bytes* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char ib[8], ob[32];
    memcpy(ib, in.data(), in.size());
    char* ip = ib;
    char* op = ob;
    size_t il = in.size(), ol = sizeof ob;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1)) return errno == EINVAL ? 2 : 1;
    if (r != 0) return 1;  // an irreversible (approximate) conversion counts as none
    if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return 1;
    if (out) out->assign(ob, static_cast<size_t>(op - ob));
    return il == 0 ? 0 : 1;
  }
};

// Keys are written first byte first; for ucs2le the unit's high byte leads.
Bytes key_to_input(const CodeSet& cs, const Bytes& key) {
  if (cs.kind == "ucs2le") return Bytes{key[1], key[0]};
  return key;
}

Bytes utf8(unsigned cp) {
  Bytes b;
  if (cp < 0x80) b += static_cast<char>(cp);
  else if (cp < 0x800) b += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  else if (cp < 0x10000)
    b += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
  else
    b += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  return b;
}

// Every character of the source code set, as keys; *prefixes receives the
// sequences iconv calls incomplete (so that they end an input as incomplete
// even where no character of the code set follows them).
std::vector<Bytes> repertoire(const CodeSet& cs, std::vector<Bytes>* prefixes) {
  std::vector<Bytes> out;
  if (cs.kind == "utf8") {
    for (unsigned cp = 0; cp <= 0x10FFFF; ++cp)
      if (cp < 0xD800 || cp > 0xDFFF) out.push_back(utf8(cp));
    // Incomplete sequences as iconv sees them (it also waits for the rest of
    // the old 5- and 6-byte forms): up to 3 bytes.
    Conv check("UTF-32LE", cs.iconv_name);
    std::vector<Bytes> todo{Bytes()};
    while (!todo.empty()) {
      Bytes p = todo.back();
      todo.pop_back();
      for (int b = 0; b < 256; ++b) {
        Bytes s = p + static_cast<char>(b);
        if (check.run(s, nullptr) == 2) {
          prefixes->push_back(s);
          if (s.size() < 3) todo.push_back(s);
        }
      }
    }
    return out;
  }
  if (cs.kind == "ucs2le") {
    for (unsigned u = 0; u <= 0xFFFF; ++u)
      if (u < 0xD800 || u > 0xDFFF) out.push_back(Bytes{static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)});
    return out;
  }
  if (cs.kind != "bytes") die("unknown repertoire kind " + cs.kind);
  Conv check("UTF-32LE", cs.iconv_name);
  std::vector<Bytes> todo{Bytes()};
  while (!todo.empty()) {
    Bytes p = todo.back();
    todo.pop_back();
    for (int b = 255; b >= 0; --b) {
      Bytes s = p + static_cast<char>(b);
      int r = check.run(s, nullptr);
      if (r == 0) out.push_back(s);
      else if (r == 2 && s.size() < 4) {
        todo.push_back(s);
        prefixes->push_back(s);
      }
    }
  }
  return out;
}

// ---- trie writer ----

struct Node {
  std::array<unsigned char, 256> state{};
  std::map<int, Bytes> value;  // bytes without an entry hold the default value
  std::map<int, std::unique_ptr<Node>> child;
};

struct Writer {
  int value_size;
  Bytes defval;
  std::map<std::string, int> states, blocks;
  std::vector<std::string> state_text, block_text;
  std::ostringstream nodes;

  static std::string hex(unsigned v, int digits) {
    char b[16];
    snprintf(b, sizeof b, "%0*x", digits, v);
    return b;
  }
  std::string value_text(const Bytes& v) const {
    std::string s = hex(static_cast<unsigned char>(v[0]), 2);
    for (int i = 0; i < (v[0] & 7); ++i) s += hex(static_cast<unsigned char>(v[1 + i]), 2);
    return s;
  }
  // Run list of 256 items; items equal to the initial content are left out.
  std::string runlist(const std::vector<std::string>& items, const std::string& initial) const {
    std::string out;
    int i = 0;
    while (i < 256) {
      if (items[i] == initial) {
        ++i;
        continue;
      }
      int run = 1;
      while (i + run < 256 && items[i + run] == items[i]) ++run;
      if (run >= 2) {
        out += hex(i, 2) + "001" + hex(run, 3) + items[i] + "\n";
        i += run;
        continue;
      }
      int j = i;
      std::string lit;
      while (j < 256 && items[j] != initial && !(j + 1 < 256 && items[j + 1] == items[j])) lit += items[j++];
      out += hex(i, 2) + hex(j - i, 3) + "001" + lit + "\n";
      i = j;
    }
    return out + "00000000\n";
  }
  void node(const Node& n) {
    std::vector<std::string> st(256), vals(256);
    bool any_state = false, any_value = false;
    for (int b = 0; b < 256; ++b) {
      st[b] = hex(n.state[b], 2);
      any_state |= n.state[b] != 0;
      auto it = n.value.find(b);
      bool has = it != n.value.end() && !it->second.empty();
      vals[b] = has ? value_text(it->second) : value_text(defval);
      any_value |= has;
    }
    int si = -1, bi = -1;
    if (any_state) {
      std::string t = runlist(st, "00");
      auto it = states.emplace(t, static_cast<int>(state_text.size()));
      if (it.second) state_text.push_back(t);
      si = it.first->second;
    }
    if (any_value) {
      std::string t = runlist(vals, value_text(defval));
      auto it = blocks.emplace(t, static_cast<int>(block_text.size()));
      if (it.second) block_text.push_back(t);
      bi = it.first->second;
    }
    nodes << (any_state ? 1 : 0) << ' ' << (any_value ? 1 : 0) << '\n' << si << ' ' << bi << '\n';
    for (const auto& [b, c] : n.child) node(*c);
  }
};

// Writes the stored shared form of a trie with the given keys and values.
std::string write_trie(const std::vector<std::pair<Bytes, Bytes>>& entries, const std::vector<Bytes>& prefixes,
                       int value_size) {
  Node root;
  int longest = 0, shortest = 4;
  for (const Bytes& p : prefixes) {
    Node* n = &root;
    for (char ch : p) {
      int b = static_cast<unsigned char>(ch);
      n->state[b] = 1;
      auto& c = n->child[b];
      if (!c) c = std::make_unique<Node>();
      n = c.get();
    }
  }
  for (const auto& [key, val] : entries) {
    Node* n = &root;
    for (size_t i = 0; i + 1 < key.size(); ++i) {
      int b = static_cast<unsigned char>(key[i]);
      if (n->state[b] == 4) die("a key continues where another ends");
      n->state[b] = 1;
      auto& c = n->child[b];
      if (!c) c = std::make_unique<Node>();
      n = c.get();
    }
    int b = static_cast<unsigned char>(key.back());
    if (n->state[b] == 1) die("a key ends where another continues");
    n->state[b] = 4;
    if (!val.empty()) n->value[b] = val;
    longest = std::max(longest, static_cast<int>(key.size()));
    shortest = std::min(shortest, static_cast<int>(key.size()));
  }
  Writer w;
  w.value_size = value_size;
  w.defval = Bytes(static_cast<size_t>(value_size), '\0');
  w.node(root);
  std::ostringstream o;
  o << longest << ' ' << shortest << " 3\n" << w.value_text(w.defval) << '\n';
  o << w.state_text.size() << ' ' << w.block_text.size() << '\n';
  for (const auto& s : w.state_text) o << s;
  for (const auto& s : w.block_text) o << s;
  o << w.nodes.str();
  return o.str();
}

std::vector<std::vector<std::string>> read_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream ws(line);
    std::vector<std::string> row;
    for (std::string w; ws >> w;) row.push_back(w);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

void write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
    die("cannot write " + path);
  if (rename(tmp.c_str(), path.c_str()) != 0) die("cannot rename " + tmp);
}

struct Repertoire {
  std::vector<Bytes> keys, prefixes;
};

std::string make_cvo(const CodeSet& src, const CodeSet& tgt, int subst, const Repertoire& rep) {
  Conv conv(tgt.iconv_name, src.iconv_name);
  const std::vector<Bytes>& prefixes = rep.prefixes;
  const std::vector<Bytes>& keys = rep.keys;
  struct Item {
    Bytes key, target;
    bool mapped;
    bool sub;
  };
  std::vector<Item> items;
  int tmin = 4, tmax = 0, smin = 4, smax = 0;
  double expansion = 1.0;
  for (const Bytes& k : keys) {
    Bytes out;
    Item it{k, "", false, false};
    // iconv may drop a character (it ignores the Unicode tag characters): that
    // maps to no bytes, and the shortest target then counts as 0.
    if (conv.run(key_to_input(src, k), &out) == 0 && out.size() <= 4) {
      it.target = out;
      it.mapped = true;
    } else if (subst >= 0) {
      it.target = Bytes(1, static_cast<char>(subst));
      it.mapped = it.sub = true;
    }
    smin = std::min(smin, static_cast<int>(k.size()));
    smax = std::max(smax, static_cast<int>(k.size()));
    if (it.mapped) {
      int tl = static_cast<int>(it.target.size());
      tmin = std::min(tmin, tl);
      tmax = std::max(tmax, tl);
      expansion = std::max(expansion, static_cast<double>(tl) / static_cast<double>(k.size()));
    }
    items.push_back(it);
  }
  if (tmax == 0) die("nothing maps from " + src.iconv_name + " to " + tgt.iconv_name);
  // The units-out routine (chosen for targets of exactly 2 bytes) writes
  // value byte 2, then byte 1: its values hold the unit high byte first.
  bool units_out = tmin == 2 && tmax == 2;
  std::vector<std::pair<Bytes, Bytes>> entries;
  for (Item& it : items) {
    if (units_out && it.mapped) it.target = Bytes{it.target[1], it.target[0]};
    Bytes v;
    if (it.mapped) {
      bool nul = it.key.find_first_not_of('\0') == std::string::npos;
      // Bit 4 marks a mapping: a flag byte below 8 means the character has none.
      unsigned char flag =
          static_cast<unsigned char>(0x10 | it.target.size() | (nul ? 0x08 : 0) | (it.sub ? 0x20 : 0));
      v = Bytes(1, static_cast<char>(flag)) + it.target;
      v.resize(static_cast<size_t>(tmax) + 1, '\0');
    }
    entries.emplace_back(it.key, v);
  }
  std::ostringstream o;
  o << "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LENGTH=5\n";
  o << "SOURCE=" << src.iconv_name << "\nTARGET=" << tgt.iconv_name << " (from glibc iconv)\n";
  o << "0 0\n0000\n";
  o << tmin << ' ' << tmax << " 0 0 " << smin << ' ' << smax << " 0\n";
  char f[32];
  snprintf(f, sizeof f, "%g", expansion);
  o << f << '\n';
  o << write_trie(entries, prefixes, tmax + 1);
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: cvogen CODESETS PAIRS OUTDIR");
  std::map<unsigned, CodeSet> sets;
  for (const auto& row : read_table(argv[1])) {
    if (row.size() < 3) die("short code-set line");
    CodeSet cs;
    cs.num = static_cast<unsigned>(strtoul(row[0].c_str(), nullptr, 16));
    cs.iconv_name = row[1];
    cs.kind = row[2];
    cs.names.assign(row.begin() + 3, row.end());
    sets[cs.num] = cs;
  }
  std::string out = argv[3];
  mkdir(out.c_str(), 0755);
  mkdir((out + "/cv9").c_str(), 0755);
  mkdir((out + "/cm3").c_str(), 0755);
  struct Job {
    unsigned s, t;
    int subst;
  };
  std::vector<Job> jobs;
  std::map<unsigned, Repertoire> reps;
  for (const auto& row : read_table(argv[2])) {
    if (row.size() < 2) die("short pair line");
    Job j{static_cast<unsigned>(strtoul(row[0].c_str(), nullptr, 16)),
          static_cast<unsigned>(strtoul(row[1].c_str(), nullptr, 16)), -1};
    if (row.size() > 2 && row[2].rfind("subst=", 0) == 0) j.subst = static_cast<int>(strtol(row[2].c_str() + 6, nullptr, 16));
    if (!sets.count(j.s) || !sets.count(j.t)) die("pair names an unlisted code set: " + row[0] + " " + row[1]);
    jobs.push_back(j);
    reps[j.s];
  }
  for (auto& [num, rep] : reps) rep.keys = repertoire(sets[num], &rep.prefixes);
  // Pairs are independent: a few workers share the list.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      const Job& j = jobs[i];
      char name[32];
      snprintf(name, sizeof name, "%04x%04x.cvo", j.s, j.t);
      std::string path = out + "/cv9/" + name;
      write_file(path, make_cvo(sets.at(j.s), sets.at(j.t), j.subst, reps.at(j.s)));
      xn_cvrec* cv = nullptr;
      if (xn_iconv_open1(&cv, path.c_str()) != 0)
        die(path + " does not load (error " + std::to_string(cv ? cv->errslot : -1) + ")");
      xn_cv_unload(cv);
    }
  };
  unsigned nw = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < nw; ++w) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  // Name forms: every name of the source set, "_", every name of the target
  // set, each a link to the numbered object.
  std::map<unsigned, std::vector<std::string>> names;
  {
    const char* n;
    xn_csnum num;
    for (int i = 0; qvr::builtin_codeset_row(i, &n, &num); ++i) names[num].push_back(n);
    for (const auto& [k, cs] : sets)
      for (const auto& a : cs.names) names[cs.num].push_back(a);
    for (auto& [k, v] : names) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
    }
  }
  for (const Job& j : jobs) {
    char target[32];
    snprintf(target, sizeof target, "%04x%04x.cvo", j.s, j.t);
    for (const std::string& sn : names[j.s])
      for (const std::string& tn : names[j.t]) {
        if (sn.find('/') != std::string::npos || tn.find('/') != std::string::npos) continue;
        std::string link = out + "/cv9/" + sn + "_" + tn + ".cvo";
        unlink(link.c_str());
        if (symlink(target, link.c_str()) != 0) die("cannot link " + link);
      }
  }
  // The registry: every name of the built-in table, then the aliases listed
  // with the code sets (the registry replaces the table when it is read).
  std::ostringstream reg;
  reg << "# Code-set registry: name, then number (decimal).\n";
  const char* n;
  xn_csnum num;
  for (int i = 0; qvr::builtin_codeset_row(i, &n, &num); ++i) reg << n << ' ' << num << '\n';
  for (const auto& [k, cs] : sets)
    for (const auto& a : cs.names) reg << a << ' ' << cs.num << '\n';
  write_file(out + "/cm3/registry", reg.str());
  return 0;
}
