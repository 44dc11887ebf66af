// apimapc: compiles a DBAPICODE character map.
//
// Source: both maps start as the identity; each line changes one entry:
// "recv XX YY" (data received from the server: byte XX becomes YY), "send XX
// YY" (data sent to it) or "both XX YY" (the same entry of both maps), with
// XX and YY two hexadecimal digits each. Empty lines and lines starting with
// '#' are skipped.
//
// Output: 518 bytes, the characters "crtc00", the 256-byte receive map, the
// 256-byte send map.
//
// Usage: apimapc SOURCE OUTPUT
#include <charconv>
#include <sstream>
#include <system_error>

#include "datafile.h"

using namespace qvr::tools;

namespace {

// Two hexadecimal digits of either case, nothing else.
bool parse_hex(const std::string& s, int& v) {
  if (s.size() != 2) return false;
  unsigned u = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, u, 16);
  if (ec != std::errc() || p != end) return false;
  v = static_cast<int>(u);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: apimapc SOURCE OUTPUT\n");
    return 2;
  }
  std::string src = argv[1];
  unsigned char recv[256], send[256];
  for (int i = 0; i < 256; i++) recv[i] = send[i] = static_cast<unsigned char>(i);
  for (const SourceLine& l : read_source(src)) {
    std::istringstream words(l.text);
    std::string kind, from, to, extra;
    words >> kind >> from >> to >> extra;
    int a, b;
    if (!parse_hex(from, a) || !parse_hex(to, b)) fail_at(src, l.number, "expected two 2-digit hexadecimal bytes");
    if (!extra.empty()) fail_at(src, l.number, "unexpected text after the second byte");
    if (kind == "recv" || kind == "both") recv[a] = static_cast<unsigned char>(b);
    if (kind == "send" || kind == "both") send[a] = static_cast<unsigned char>(b);
    if (kind != "recv" && kind != "send" && kind != "both")
      fail_at(src, l.number, "a line starts with recv, send or both, not '" + kind + "'");
  }
  std::vector<unsigned char> image{'c', 'r', 't', 'c', '0', '0'};
  image.insert(image.end(), recv, recv + 256);
  image.insert(image.end(), send, send + 256);
  write_output(argv[2], image);
  return 0;
}
