// The LC_COLLATE section of lcogen: reads the collation of a locale source
// of Debian's locales package (the ISO 14651 common table and what the
// locale copies of it), maps it onto the characters of the target code set
// and writes the weight tables of a locale object: rows of weights per
// level, expansions where a character weighs as several characters at the
// first level, collating elements, ignorables (weight 1) and the level
// directions. Weights are at most 14 bits: where a level has more distinct
// weights than that (the fourth level of UTF-8, the rarer scripts' first
// level), runs of them share one weight whose ties go by code value.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace lcocoll {

[[noreturn]] inline void fail(const std::string& m) {
  fprintf(stderr, "lcogen: collation: %s\n", m.c_str());
  exit(1);
}

// One entry line of the source: its name and, per level, the names of its
// weights ("" for the entry itself; an empty list for IGNORE).
struct Line {
  std::string name;
  std::vector<std::vector<std::string>> weights;
  bool self_all = false;  // no weights given: the entry itself on every level
};

struct Source {
  std::vector<Line> lines;                                   // in file order
  std::map<std::string, std::vector<uint32_t>> element_def;  // element name -> code points
  std::vector<std::string> element_order;                    // element names as declared
  std::vector<int> directions;                               // 1 forward, 2 backward per level
  std::vector<std::pair<size_t, std::pair<uint32_t, uint32_t>>> ranges;  // ".." lines: line, (first, last)
  std::string dir;
};

inline bool parse_ucs(const std::string& name, uint32_t* cp) {
  if (name.size() < 2 || name[0] != 'U') return false;
  char* end = nullptr;
  unsigned long v = strtoul(name.c_str() + 1, &end, 16);
  if (*end != '\0' || v > 0x10FFFF) return false;
  *cp = static_cast<uint32_t>(v);
  return true;
}

// Splits "<A><B>" into names.
inline std::vector<std::string> names_in(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos) {
    size_t j = s.find('>', i);
    if (j == std::string::npos) fail("unclosed name in " + s);
    out.push_back(s.substr(i + 1, j - i - 1));
    i = j + 1;
  }
  return out;
}

inline std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Reads the LC_COLLATE category of a locale source file, following copy.
inline void read_file(Source& src, const std::string& name, int depth) {
  if (depth > 8) fail("copy nests too deep at " + name);
  std::ifstream in(src.dir + "/" + name);
  if (!in) fail("cannot read " + src.dir + "/" + name);
  char comment = '#';
  std::string raw;
  bool in_coll = false;
  int skipping = 0;  // inside the ifdef branch of an undefined name
  bool range_pending = false;
  uint32_t last_cp = 0;
  std::vector<std::vector<std::string>> range_weights;
  while (std::getline(in, raw)) {
    std::string line = raw;
    if (line.rfind("comment_char", 0) == 0) {
      comment = trim(line.substr(12))[0];
      continue;
    }
    if (line.rfind("escape_char", 0) == 0) continue;
    // Comments: the comment character outside quotes and names.
    bool q = false;
    int angle = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') q = !q;
      if (c == '<') ++angle;
      if (c == '>' && angle > 0) --angle;
      if (c == comment && !q && angle == 0) {
        line.resize(i);
        break;
      }
    }
    line = trim(line);
    if (line.empty()) continue;
    if (!in_coll) {
      if (line == "LC_COLLATE") in_coll = true;
      continue;
    }
    if (line == "END LC_COLLATE") break;
    std::string word = line.substr(0, line.find_first_of(" \t"));
    std::string rest = word.size() < line.size() ? trim(line.substr(word.size())) : "";
    if (word == "ifdef") {
      skipping = 1;
      continue;
    }
    if (word == "else") {
      skipping = 0;
      continue;
    }
    if (word == "endif") {
      skipping = 0;
      continue;
    }
    if (skipping) continue;
    if (word == "copy") {
      read_file(src, trim(rest).substr(1, rest.size() - 2), depth + 1);
      continue;
    }
    if (word == "script" || word == "collating-symbol" || word == "define" || word == "order_end") continue;
    if (word == "collating-element") {
      std::istringstream ls(rest);
      std::string nm, from, seq;
      ls >> nm >> from >> seq;
      std::vector<uint32_t> cps;
      for (const std::string& n : names_in(seq)) {
        uint32_t cp;
        if (!parse_ucs(n, &cp)) fail("element of non-characters: " + line);
        cps.push_back(cp);
      }
      std::string key = names_in(nm).at(0);
      src.element_def[key] = cps;
      src.element_order.push_back(key);
      continue;
    }
    if (word == "order_start") {
      std::vector<std::string> parts;
      std::stringstream ss(rest);
      std::string p;
      while (std::getline(ss, p, ';')) parts.push_back(trim(p));
      std::vector<int> dirs;
      for (size_t i = 1; i < parts.size(); ++i) dirs.push_back(parts[i].rfind("backward", 0) == 0 ? 2 : 1);
      // The Latin script's directions are the locale's; before it, the
      // first section's.
      if (src.directions.empty() || parts[0] == "<LATIN>") src.directions = dirs;
      continue;
    }
    if (word.rfind("reorder", 0) == 0 || word == "position") fail("tailoring not supported: " + line);
    // An entry line: a name (or "..") and its weights.
    Line e;
    std::string head = word;
    std::string wtext = rest;
    std::vector<std::string> fields;
    if (!wtext.empty()) {
      std::stringstream ss(wtext);
      std::string f;
      while (std::getline(ss, f, ';')) fields.push_back(trim(f));
    }
    for (const std::string& f : fields) {
      std::vector<std::string> w;
      if (f == "IGNORE") {
      } else if (f == "..") {
        w.push_back("");
      } else if (f.size() > 1 && f[0] == '"') {
        w = names_in(f);
      } else if (f.size() > 1 && f[0] == '<') {
        w = names_in(f);
      } else {
        fail("weight not understood: " + raw);
      }
      e.weights.push_back(w);
    }
    if (head == "..") {
      range_pending = true;
      range_weights = e.weights;
      continue;
    }
    if (head.size() < 3 || head[0] != '<' || head.back() != '>') fail("entry not understood: " + raw);
    e.name = head.substr(1, head.size() - 2);
    e.self_all = fields.empty();
    for (auto& w : e.weights)
      for (auto& n : w)
        if (n == e.name) n = "";
    uint32_t cp = 0;
    bool is_char = parse_ucs(e.name, &cp);
    if (range_pending) {
      if (!is_char || cp <= last_cp) fail("range without a character end: " + raw);
      for (uint32_t c = last_cp + 1; c < cp; ++c) {
        Line r;
        char nb[16];
        snprintf(nb, sizeof nb, "U%04X", c);
        r.name = nb;
        r.weights = range_weights;
        src.lines.push_back(r);
      }
      range_pending = false;
    }
    if (is_char) last_cp = cp;
    src.lines.push_back(e);
  }
}

// What a code set's character needs: its key bytes packed (the locale
// library's wide value) and its Unicode code point (-1 for none).
struct Target {
  uint32_t value;
  long ucs;
};

struct Tables {
  int levels = 0;
  std::vector<int> directions;
  std::vector<std::vector<uint16_t>> rows;  // row -> weight code per level
  std::vector<int> char_row;                // per target character
  std::vector<std::vector<uint32_t>> expansions;
  std::vector<std::pair<std::vector<uint32_t>, int>> elements;  // values, row
  int maxweight = 0;
};

inline std::string hexs(unsigned v, int digits) {
  char b[16];
  snprintf(b, sizeof b, "%0*x", digits, v);
  return b;
}

// Builds the tables for the target characters. With single_byte, elements
// whose first-level weights are those of their characters in sequence are
// left out: they change only the lower levels, and without them the
// single-byte comparison can walk the bytes directly.
inline Tables build(const Source& src, const std::vector<Target>& chars, bool single_byte) {
  const int L = static_cast<int>(src.directions.size());
  if (L < 1 || L > 8) fail("levels");
  std::unordered_map<std::string, long> pos;  // entry name -> position
  for (size_t i = 0; i < src.lines.size(); ++i) pos.emplace(src.lines[i].name, static_cast<long>(i));
  std::unordered_map<uint32_t, long> line_of_cp;
  for (size_t i = 0; i < src.lines.size(); ++i) {
    uint32_t cp;
    if (parse_ucs(src.lines[i].name, &cp)) line_of_cp[cp] = static_cast<long>(i);  // the last definition holds
  }
  // Resolved weights of an entry line: per level a list of positions.
  auto resolve = [&](long li) {
    const Line& e = src.lines[static_cast<size_t>(li)];
    std::vector<std::vector<long>> w(static_cast<size_t>(L));
    for (int l = 0; l < L; ++l) {
      if (e.self_all) {
        w[static_cast<size_t>(l)].push_back(li);
        continue;
      }
      if (static_cast<size_t>(l) >= e.weights.size()) continue;
      for (const std::string& n : e.weights[static_cast<size_t>(l)]) {
        if (n.empty()) {
          w[static_cast<size_t>(l)].push_back(li);
          continue;
        }
        auto it = pos.find(n);
        if (it == pos.end()) fail("weight " + n + " of " + e.name + " is not defined");
        w[static_cast<size_t>(l)].push_back(it->second);
      }
    }
    return w;
  };
  std::unordered_map<long, uint32_t> value_of_cp;
  for (const Target& t : chars)
    if (t.ucs >= 0) value_of_cp[static_cast<uint32_t>(t.ucs)] = t.value;

  // Units: every target character, then the elements the code set holds.
  struct Unit {
    std::vector<std::vector<long>> w;
    bool defined;
    uint32_t value;
    long line;
  };
  std::vector<Unit> units;
  for (const Target& t : chars) {
    auto it = t.ucs >= 0 ? line_of_cp.find(static_cast<uint32_t>(t.ucs)) : line_of_cp.end();
    if (it == line_of_cp.end()) {
      units.push_back({{}, false, t.value, -1});
    } else {
      units.push_back({resolve(it->second), true, t.value, it->second});
    }
  }
  size_t nchars = units.size();
  std::vector<std::vector<uint32_t>> elem_values;
  for (const std::string& en : src.element_order) {
    auto li = pos.find(en);
    if (li == pos.end()) continue;  // declared, never ordered
    std::vector<uint32_t> vals;
    bool ok = true;
    for (uint32_t cp : src.element_def.at(en)) {
      auto v = value_of_cp.find(cp);
      if (v == value_of_cp.end()) ok = false;
      else vals.push_back(v->second);
    }
    if (!ok || vals.size() > 15) continue;
    Unit u{resolve(li->second), true, 0, li->second};
    if (single_byte) {
      std::vector<long> seq;
      bool all = true;
      for (uint32_t cp : src.element_def.at(en)) {
        auto c = line_of_cp.find(cp);
        if (c == line_of_cp.end()) {
          all = false;
          break;
        }
        auto w = resolve(c->second);
        seq.insert(seq.end(), w[0].begin(), w[0].end());
      }
      if (all && seq == u.w[0]) continue;
    }
    elem_values.push_back(vals);
    units.push_back(u);
  }

  // First level: single positions get weights; a list of several becomes an
  // expansion into characters that weigh each position alone.
  std::map<long, uint32_t> rep;       // position -> character value weighing it alone
  std::map<long, long> rep_line;      // its own position, to pick the plainest
  std::map<long, long> first_ucs;     // position -> smallest code point using it
  for (size_t i = 0; i < nchars; ++i) {
    const Unit& u = units[i];
    if (!u.defined || u.w[0].size() != 1) continue;
    long p = u.w[0][0];
    if (!rep.count(p) || u.line < rep_line[p]) {
      rep[p] = u.value;
      rep_line[p] = u.line;
    }
  }
  std::set<long> prim;
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.defined) continue;
    long cp = i < nchars ? chars[i].ucs : 0;
    for (long p : u.w[0]) {
      if (u.w[0].size() > 1 && !rep.count(p)) continue;
      prim.insert(p);
      auto f = first_ucs.find(p);
      if (f == first_ucs.end() || cp < f->second) first_ucs[p] = cp;
    }
  }
  const int budget = 16381;  // weights 2 .. 16382, and one after them for characters the table lacks
  std::map<long, uint16_t> pweight;
  for (long limit : {0x110000L, 0x3000L, 0x2000L, 0x1000L, 0x800L, 0x400L, 0x250L}) {
    pweight.clear();
    int next = 2;
    bool in_run = false;
    for (long p : prim) {
      if (first_ucs[p] < limit) {
        pweight[p] = static_cast<uint16_t>(next++);
        in_run = false;
      } else {
        if (!in_run) ++next;
        in_run = true;
        pweight[p] = static_cast<uint16_t>((next - 1) | 0x8000);
      }
      if (next > budget + 2) break;
    }
    if (next <= budget + 2) break;
    if (limit == 0x250L) fail("too many first-level weights");
  }
  // Characters the table lacks come after all others, by code value.
  int top = 1;
  for (const auto& [p, w] : pweight) top = std::max(top, static_cast<int>(w & 0x3FFF));
  const uint16_t undefined_primary = static_cast<uint16_t>(0x8000 | (top + 1));

  // Lower levels: the list of positions as a whole is the weight, ordered
  // as the lists are; past the budget the level orders by code value.
  std::vector<std::map<std::vector<long>, uint16_t>> lw(static_cast<size_t>(L));
  std::vector<bool> by_value(static_cast<size_t>(L), false);
  for (int l = 1; l < L; ++l) {
    std::set<std::vector<long>> all;
    for (const Unit& u : units)
      if (u.defined && !u.w[static_cast<size_t>(l)].empty()) all.insert(u.w[static_cast<size_t>(l)]);
    if (all.size() > static_cast<size_t>(budget)) {
      by_value[static_cast<size_t>(l)] = true;
      continue;
    }
    uint16_t n = 2;
    for (const auto& t : all) lw[static_cast<size_t>(l)][t] = n++;
  }

  Tables out;
  out.levels = L;
  out.directions = src.directions;
  std::map<std::vector<uint16_t>, int> row_no;
  std::map<std::vector<uint32_t>, int> exp_no;
  auto row_for = [&](const std::vector<uint16_t>& w) {
    auto it = row_no.emplace(w, static_cast<int>(out.rows.size()));
    if (it.second) out.rows.push_back(w);
    return it.first->second;
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    std::vector<uint16_t> w(static_cast<size_t>(L));
    if (!u.defined) {
      w[0] = undefined_primary;
      for (int l = 1; l < L; ++l) w[static_cast<size_t>(l)] = by_value[static_cast<size_t>(l)] ? 0x8002 : 2;
    } else {
      const std::vector<long>& p0 = u.w[0];
      std::vector<uint32_t> parts;
      for (long p : p0)
        if (rep.count(p)) parts.push_back(rep[p]);
      if (p0.empty()) {
        w[0] = 1;
      } else if (p0.size() == 1) {
        w[0] = pweight.at(p0[0]);
      } else if (parts.size() == 1) {
        for (long p : p0)
          if (rep.count(p)) w[0] = pweight.at(p);
      } else if (parts.empty()) {
        w[0] = undefined_primary;
      } else {
        if (parts.size() > 15) parts.resize(15);
        auto it = exp_no.emplace(parts, static_cast<int>(out.expansions.size()));
        if (it.second) out.expansions.push_back(parts);
        w[0] = static_cast<uint16_t>(0x4000 | it.first->second);
      }
      for (int l = 1; l < L; ++l) {
        const auto& t = u.w[static_cast<size_t>(l)];
        if (t.empty()) w[static_cast<size_t>(l)] = 1;
        else if (by_value[static_cast<size_t>(l)]) w[static_cast<size_t>(l)] = 0x8002;
        else w[static_cast<size_t>(l)] = lw[static_cast<size_t>(l)].at(t);
      }
    }
    int r = row_for(w);
    if (i < nchars) out.char_row.push_back(r);
    else out.elements.push_back({elem_values[i - nchars], r});
  }
  if (out.rows.size() > 65536) fail("too many rows");
  if (out.expansions.size() > 0x3FFF) fail("too many expansions");
  for (const auto& r : out.rows)
    for (uint16_t c : r)
      if (!(c & 0x4000) && c != 1) out.maxweight = std::max(out.maxweight, static_cast<int>(c & 0x3FFF));
  return out;
}

// The section text after the collation trie.
inline std::string write_tables(const Tables& t) {
  std::ostringstream o;
  o << "0 " << (t.rows.size() - 1) << ' ' << t.levels << ' ' << t.elements.size() << ' ' << t.expansions.size()
    << ' ' << t.maxweight << '\n';
  for (int d : t.directions) o << hexs(static_cast<unsigned>(d), 4);
  o << '\n';
  for (const auto& [vals, row] : t.elements) {
    o << hexs(static_cast<unsigned>(vals.size()), 1) << hexs(static_cast<unsigned>(row), 4);
    for (uint32_t v : vals) o << ' ' << hexs(v, 8);
    o << '\n';
  }
  for (const auto& e : t.expansions) {
    o << hexs(static_cast<unsigned>(e.size()), 1);
    for (uint32_t v : e) o << ' ' << hexs(v, 8);
    o << '\n';
  }
  for (const auto& r : t.rows) {
    for (uint16_t c : r) o << ' ' << hexs(c, 4);
    o << '\n';
  }
  return o.str();
}

}  // namespace lcocoll
