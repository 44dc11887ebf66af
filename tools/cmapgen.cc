// cmapgen: writes the locale library's character-map objects (".cmo") from
// the glibc charmaps Debian ships (gzip'd, in the locales package).
//
//   cmapgen CODESETS CHARMAPDIR OUTDIR
//
// CODESETS lists code sets, one a line: number (hexadecimal), iconv name,
// repertoire kind, further names (data/codesets/codesets.txt). For every
// code set of kind other than ucs2le (no byte charmap describes it), the
// charmap named like the code set, or the one that lists the name as an
// alias, becomes OUTDIR/cm3/NNNN.cmo: one symbol line per character, ranges
// expanded. Each written object is loaded back with the library and every
// character looked up both ways.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrloc/charmap.h"

namespace {

// Being noreturn, it lets a function such as find_charmap end in a call to it without a return
// value.
[[noreturn]] void die(const std::string& m) {
  fprintf(stderr, "cmapgen: %s\n", m.c_str());
  exit(1);
}

// The first three words of a line of CODESETS: num names the output file, name finds the charmap,
// and kind decides whether the set is skipped.
struct CodeSet {
  unsigned num = 0;
  std::string name;
  std::string kind;
};

// One character after ranges are expanded: its symbol name without the angle brackets, and its one
// to four bytes in the order the charmap gives them.
struct Char {
  std::string name;
  std::vector<unsigned char> bytes;
};

struct Charmap {
  std::string codeset;
  std::vector<Char> chars;
};

// Reads a gzip'd text file into lines; false when it cannot be opened.
bool read_gz(const std::string& path, std::vector<std::string>* lines) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (g == nullptr) return false;
  // Kept outside the read loop, because a line may run over from one 4096-byte buffer into the
  // next.
  std::string cur;
  char buf[4096];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) {
    for (int i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines->push_back(cur);
        cur.clear();
      } else {
        cur += buf[i];
      }
    }
  }
  if (!cur.empty()) lines->push_back(cur);
  gzclose(g);
  // gzread gives 0 at the end and a negative number on an error, so a damaged file also returns
  // false. The lines read until then stay in the vector.
  return n == 0;
}

// Header value of a "<keyword> value" line, or "".
std::string header_value(const std::string& line, const char* keyword) {
  size_t k = strlen(keyword);
  if (line.compare(0, k, keyword) != 0) return "";
  size_t p = line.find_first_not_of(" \t", k);
  // A keyword with nothing behind it gives "", the same as a line without the keyword, so callers
  // keep their former value.
  if (p == std::string::npos) return "";
  size_t e = line.find_first_of(" \t", p);
  return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// True when the charmap at path is named name, by its file name, its
// code_set_name or one of its "% alias" lines.
bool names_codeset(const std::string& path, const std::string& base, const std::string& name) {
  // The file name is tried first, since it needs no decompression.
  if (strcasecmp(base.c_str(), name.c_str()) == 0) return true;
  std::vector<std::string> lines;
  if (!read_gz(path, &lines)) return false;
  for (const std::string& l : lines) {
    // Names stand in the header only, so the character lines are not searched.
    if (l.compare(0, 7, "CHARMAP") == 0) break;
    std::string v = header_value(l, "<code_set_name>");
    if (v.empty() && l.compare(0, 8, "% alias ") == 0) v = l.substr(8);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
    if (!v.empty() && strcasecmp(v.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string find_charmap(const std::string& dir, const std::string& name) {
  std::string direct = dir + "/" + name + ".gz";
  struct stat st;
  // The direct path must match in letter case. Only when it is missing are the charmaps of the
  // directory opened one by one, and those names are compared without regard to case.
  if (stat(direct.c_str(), &st) == 0) return direct;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) die("cannot read " + dir);
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() > 3 && f.compare(f.size() - 3, 3, ".gz") == 0) files.push_back(f);
  }
  closedir(d);
  for (const std::string& f : files)
    if (names_codeset(dir + "/" + f, f.substr(0, f.size() - 3), name)) return dir + "/" + f;
  die("no charmap for " + name + " in " + dir);
}

// Reads "<name>" at line[p] with the escape character; moves p past it.
bool read_name(const std::string& line, size_t& p, char esc, std::string* out) {
  if (p >= line.size() || line[p] != '<') return false;
  ++p;
  out->clear();
  while (p < line.size() && line[p] != '>') {
    // The character after an escape belongs to the name whatever it is, so an escaped '>' does not
    // end it.
    if (line[p] == esc && p + 1 < line.size()) ++p;
    *out += line[p++];
  }
  if (p >= line.size()) return false;
  ++p;
  return true;
}

// Reads the byte sequence (escape then x, d or o forms) at line[p].
bool read_bytes(const std::string& line, size_t& p, char esc, std::vector<unsigned char>* out) {
  out->clear();
  while (p + 1 < line.size() && line[p] == esc) {
    char f = line[p + 1];
    int base = f == 'x' ? 16 : f == 'd' ? 10 : f == 'o' ? 8 : 0;
    if (base == 0) return false;
    // A byte is at most two hexadecimal digits, or three decimal or octal ones.
    size_t maxd = base == 16 ? 2 : 3;
    size_t q = p + 2;
    long v = 0;
    size_t nd = 0;
    while (q < line.size() && nd < maxd) {
      char c = line[q];
      // 99 is above every base, so any other character ends the number, as does a digit too large
      // for the base, such as 8 in octal.
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
      if (d >= base) break;
      v = v * base + d;
      ++q;
      ++nd;
    }
    // Three digits can pass a byte: decimal reaches 999 and octal 777 is 511.
    if (nd == 0 || v > 255) return false;
    out->push_back(static_cast<unsigned char>(v));
    // Moves on only after a complete byte. The loop ends at the first character that is not the
    // escape, so text after the bytes is ignored.
    p = q;
  }
  return !out->empty();
}

// The names of a range from first to last: the trailing run of hexadecimal
// (hex) or decimal digits counts up, keeping its width and letter case.
bool expand_names(const std::string& first, const std::string& last, bool hex, std::vector<std::string>* out) {
  auto isdig = [hex](char c) { return hex ? isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9'); };
  size_t k = first.size();
  while (k > 0 && isdig(first[k - 1])) --k;
  size_t w = first.size() - k;
  // Both names must have the same length and the same text before the digits. U4E00 to U4E02 has k
  // = 1 and w = 4, and gives U4E00, U4E01 and U4E02. Eight digits at most keep the numbers within
  // 32 bits.
  if (w == 0 || w > 8 || last.size() != first.size() || last.compare(0, k, first, 0, k) != 0) return false;
  unsigned long a = strtoul(first.c_str() + k, nullptr, hex ? 16 : 10);
  unsigned long b = strtoul(last.c_str() + k, nullptr, hex ? 16 : 10);
  // Refuses a range that runs backwards and bounds the memory a single line can claim.
  if (b < a || b - a > 0x200000) return false;
  bool lower = false;
  // The first name alone decides: one lower-case letter among its digits makes all the names
  // lower-case, otherwise letters come out in upper case.
  for (size_t i = k; i < first.size(); ++i) lower |= first[i] >= 'a' && first[i] <= 'f';
  for (unsigned long v = a; v <= b; ++v) {
    char digits[32];
    snprintf(digits, sizeof digits, hex ? (lower ? "%0*lx" : "%0*lX") : "%0*lu", static_cast<int>(w), v);
    out->push_back(first.substr(0, k) + digits);
  }
  return true;
}

Charmap read_charmap(const std::string& path) {
  std::vector<std::string> lines;
  if (!read_gz(path, &lines)) die("cannot read " + path);
  Charmap cm;
  // These hold until the header names others. The header is read before any character line, so the
  // whole map uses one pair.
  char comment = '#', esc = '\\';
  bool in_map = false;
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string& l = lines[li];
    auto where = [&]() { return path + ":" + std::to_string(li + 1); };
    if (!in_map) {
      std::string v;
      if (!(v = header_value(l, "<code_set_name>")).empty()) cm.codeset = v;
      if (!(v = header_value(l, "<comment_char>")).empty()) comment = v[0];
      if (!(v = header_value(l, "<escape_char>")).empty()) esc = v[0];
      if (l.compare(0, 7, "CHARMAP") == 0) in_map = true;
      continue;
    }
    // Whatever follows the end of the map is left unread.
    if (l.compare(0, 11, "END CHARMAP") == 0) break;
    size_t p = l.find_first_not_of(" \t");
    if (p == std::string::npos || l[p] == comment) continue;
    std::string name, last;
    if (!read_name(l, p, esc, &name)) die("malformed line " + where());
    int dots = 0;
    while (p < l.size() && l[p] == '.') ++dots, ++p;
    // Two dots make a hexadecimal range and three a decimal one; any other number of dots is
    // refused.
    if (dots != 0 && (dots < 2 || dots > 3 || !read_name(l, p, esc, &last))) die("malformed range " + where());
    p = l.find_first_not_of(" \t", p);
    std::vector<unsigned char> bytes;
    if (p == std::string::npos || !read_bytes(l, p, esc, &bytes) || bytes.size() > 4)
      die("malformed bytes " + where());
    std::vector<std::string> names{name};
    if (dots != 0) {
      names.clear();
      if (!expand_names(name, last, dots == 2, &names)) die("malformed range names " + where());
    }
    unsigned long v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    // Four bytes are a case of their own, because a shift by 32 is undefined where unsigned long
    // has 32 bits.
    unsigned long top = bytes.size() == 4 ? 0xFFFFFFFFul : (1ul << (8 * bytes.size())) - 1;
    // Checks the last value of the range, not the first: from the single byte fe, 3 names would
    // need 254 + 2 = 256, above 255.
    if (v + names.size() - 1 > top) die("range past its byte count " + where());
    for (size_t i = 0; i < names.size(); ++i) {
      Char c;
      c.name = names[i];
      // The object separates its fields with blanks, so a blank or line end inside a name would
      // shift the fields behind it.
      if (c.name.empty() || c.name.size() > 70 || c.name.find_first_of(" \t\r\n") != std::string::npos)
        die("symbol name unfit for a charmap object " + where());
      unsigned long x = v + i;
      c.bytes.resize(bytes.size());
      // The bytes are filled from the last to the first, so counting up carries into the earlier
      // byte: 81 ff is followed by 82 00.
      for (size_t j = bytes.size(); j-- > 0;) {
        c.bytes[j] = static_cast<unsigned char>(x & 0xFF);
        x >>= 8;
      }
      cm.chars.push_back(c);
    }
  }
  if (cm.chars.empty()) die("no characters in " + path);
  return cm;
}

void write_object(const std::string& path, const Charmap& cm, const std::string& source) {
  // The object is written under another name in the same directory and renamed at the end, so a
  // run that stops midway leaves no half-written file under the final name.
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) die("cannot write " + tmp);
  fprintf(f, "FILE_TYPE=charmap_object\nCOMPILER_VERSION=3\nHEADER_LENGTH=5\n");
  fprintf(f, "CODESET=%s\n", cm.codeset.substr(0, 21).c_str());
  fprintf(f, "SOURCE=glibc charmap %s\n", source.c_str());
  fprintf(f, "CHARMAP\n");
  size_t seq = 0;
  for (const Char& c : cm.chars) {
    // The first character, if named U0041 with the byte 41, becomes "s 0 U0041 1 41": sequence
    // number, name, byte count, bytes.
    fprintf(f, "s %zu %s %zu", seq++, c.name.c_str(), c.bytes.size());
    for (unsigned char b : c.bytes) fprintf(f, " %02x", b);
    fputc('\n', f);
  }
  // fclose writes out what is still buffered, so its result counts too. The rename takes place
  // only if it succeeded.
  if (fclose(f) != 0 || rename(tmp.c_str(), path.c_str()) != 0) die("cannot write " + path);
}

// Loads the object back and looks every character up both ways.
void check_object(const std::string& dir, const std::string& file, const Charmap& cm) {
  xn_cmrec* rec = nullptr;
  if (xn_cm_load(&rec, file.c_str(), nullptr, dir.c_str()) != 0)
    die("the library does not load " + dir + "/" + file + ": error " + std::to_string(*_xn_ext_errno(rec)));
  for (const Char& c : cm.chars) {
    const unsigned char* in = c.bytes.data();
    char syms[XN_CM_SLOT];
    int n = xn_mbstosyms(rec, syms, sizeof syms, &in, static_cast<int>(c.bytes.size()));
    std::string want = "<";
    for (char ch : c.name) {
      // In the symbol string the brackets delimit a name, so brackets and backslashes inside one
      // are escaped before comparing.
      if (ch == '<' || ch == '>' || ch == '\\') want += '\\';
      want += ch;
    }
    want += '>';
    unsigned char back[16];
    const char* sp = want.c_str();
    int m = xn_symstombs(rec, back, sizeof back, &sp);
    // Both directions must agree: the bytes give exactly this symbol, and the symbol gives the
    // same bytes. The count expected back is the character's own bytes plus xn_mb_cm_min(rec), but
    // only the character's own bytes are compared.
    if (n < 0 || want != syms || m != static_cast<int>(c.bytes.size()) + xn_mb_cm_min(rec) ||
        memcmp(back, c.bytes.data(), c.bytes.size()) != 0)
      die("character " + c.name + " does not round trip in " + file);
  }
  xn_cm_unload(rec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: cmapgen CODESETS CHARMAPDIR OUTDIR");
  std::ifstream in(argv[1]);
  if (!in) die(std::string("cannot read ") + argv[1]);
  std::vector<CodeSet> sets;
  // The whole list is read before anything is written, so a malformed line stops the run with the
  // output untouched.
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    CodeSet cs;
    std::string num;
    if (!(ls >> num >> cs.name >> cs.kind)) die("malformed line: " + line);
    cs.num = static_cast<unsigned>(strtoul(num.c_str(), nullptr, 16));
    sets.push_back(cs);
  }
  std::string out = std::string(argv[3]) + "/cm3";
  // The results are not looked at, because the directories may exist already. If one could not be
  // made, write_object stops when it opens its file.
  mkdir(argv[3], 0755);
  mkdir(out.c_str(), 0755);
  for (const CodeSet& cs : sets) {
    if (cs.kind == "ucs2le") continue;
    std::string src = find_charmap(argv[2], cs.name);
    Charmap cm = read_charmap(src);
    char file[16];
    // The number is padded to four hexadecimal digits: 333 in the list gives 0333.cmo.
    snprintf(file, sizeof file, "%04x.cmo", cs.num);
    write_object(out + "/" + file, cm, src.substr(src.rfind('/') + 1));
    check_object(out, file, cm);
    printf("cmapgen: %s from %s, %zu characters\n", file, src.c_str(), cm.chars.size());
  }
  return 0;
}
