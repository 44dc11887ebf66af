// msgc: compiles a message-text source into a message file (".qrm").
//
// Source: one message a line, "number text", where number is a signed
// decimal message number and text is the rest of the line after one blank
// or tab; the escapes \n, \t and \\ stand for a newline, a tab and a
// backslash. Empty lines and lines starting with '#' are skipped.
//
// Output (all integers big-endian): magic 0xFE68 when every number fits in
// 16 bits (8-byte index entries: int16 number, uint16 length, int32 offset),
// else 0xFE69 (10-byte entries: int32 number, uint16 length, int32 offset);
// an int16 entry count; the index sorted by number; then the texts, without
// terminators, at the offsets the entries give.
//
// Usage: msgc SOURCE OUTPUT
#include <algorithm>
#include <map>

#include "datafile.h"

using namespace qvr::tools;

namespace {

// Counts the printf-style directives of a text: every '%' not part of "%%".
// Records the conversion characters that follow them.
std::string directives(const std::string& t) {
  std::string convs;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '%') continue;
    if (i + 1 < t.size() && t[i + 1] == '%') {
      i++;
      continue;
    }
    convs.push_back(i + 1 < t.size() ? t[i + 1] : '\0');
  }
  return convs;
}

std::string unescape(const std::string& file, int line, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) fail_at(file, line, "a backslash ends the line");
    switch (s[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      default: fail_at(file, line, std::string("unknown escape \\") + s[i]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: msgc SOURCE OUTPUT\n");
    return 2;
  }
  std::string src = argv[1];
  std::map<long long, std::string> texts;
  for (const SourceLine& l : read_source(src)) {
    size_t sp = l.text.find_first_of(" \t");
    std::string num = l.text.substr(0, sp);
    long long n;
    if (!parse_int(num, INT32_MIN, INT32_MAX, n)) fail_at(src, l.number, "bad message number '" + num + "'");
    std::string text = sp == std::string::npos ? std::string() : unescape(src, l.number, l.text.substr(sp + 1));
    if (text.size() > 65535) fail_at(src, l.number, "text longer than 65535 bytes");
    if (!texts.emplace(n, text).second) fail_at(src, l.number, "message " + num + " appears twice");
    // The runtime puts exactly one value into these two texts.
    if (n == 32765 && directives(text) != "s")
      fail_at(src, l.number, "message 32765 must hold exactly one %s and no other directive");
    if (n == 32766 && directives(text) != "d")
      fail_at(src, l.number, "message 32766 must hold exactly one %d and no other directive");
  }
  if (texts.size() > 32767) fail_at(src, 0, "more than 32767 messages");

  bool narrow = std::all_of(texts.begin(), texts.end(),
                            [](const auto& e) { return e.first >= INT16_MIN && e.first <= INT16_MAX; });
  size_t entry = narrow ? 8 : 10;
  size_t offset = 4 + entry * texts.size();
  std::vector<unsigned char> image;
  put_be16(image, narrow ? 0xFE68 : 0xFE69);
  put_be16(image, static_cast<uint32_t>(texts.size()));
  for (const auto& [n, text] : texts) {  // std::map: ascending, signed
    if (narrow)
      put_be16(image, static_cast<uint32_t>(static_cast<int32_t>(n)) & 0xFFFF);
    else
      put_be32(image, static_cast<uint32_t>(static_cast<int32_t>(n)));
    put_be16(image, static_cast<uint32_t>(text.size()));
    if (offset > INT32_MAX) fail_at(src, 0, "output larger than 2 GB");
    put_be32(image, static_cast<uint32_t>(offset));
    offset += text.size();
  }
  for (const auto& e : texts) image.insert(image.end(), e.second.begin(), e.second.end());
  write_output(argv[2], image);
  return 0;
}
