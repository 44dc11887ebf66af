// Shared pieces of the data compilers: reading a text source line by line
// with its line numbers, reporting errors as file:line, and writing
// big-endian integers into an output image.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qvr::tools {

// Prints "file:line: message" to stderr and ends the program with status 1.
[[noreturn]] inline void fail_at(const std::string& file, int line, const std::string& msg) {
  if (line > 0)
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, msg.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", file.c_str(), msg.c_str());
  std::exit(1);
}

struct SourceLine {
  int number;        // 1-based line number in the source
  std::string text;  // the line without its end-of-line characters
};

// The lines of a source file that are neither empty (after trailing blanks)
// nor comments ('#' as the first non-blank character). Fails the program
// when the file cannot be read.
inline std::vector<SourceLine> read_source(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_at(path, 0, "cannot open the source file");
  std::vector<SourceLine> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    n++;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    out.push_back({n, line});
  }
  if (in.bad()) fail_at(path, n, "read error");
  return out;
}

// Parses a whole decimal integer (optional sign) into v; false when the text
// is not one or lies outside [lo, hi].
inline bool parse_int(const std::string& s, long long lo, long long hi, long long& v) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  long long x = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
    if (x > 1LL << 40) return false;
  }
  v = neg ? -x : x;
  return v >= lo && v <= hi;
}

inline void put_be16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

inline void put_be32(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// Writes the image to path through a temporary file and a rename, so a
// failed run never leaves a half-written output behind.
inline void write_output(const std::string& path, const std::vector<unsigned char>& image) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail_at(path, 0, "cannot create the output file");
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) fail_at(path, 0, "write error");
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fail_at(path, 0, "cannot rename the output into place");
}

}  // namespace qvr::tools
