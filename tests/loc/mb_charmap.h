// Reads a glibc charmap (Debian's locales package, gzip'd) into the list of
// its characters: Unicode code point and bytes. Ranges "<Ua>..<Ub> bytes"
// count the last byte up, as localedef does.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace mbtest {

struct MapChar {
  unsigned ucs;
  std::vector<unsigned char> bytes;
};

inline std::string charmap_path(const std::string& name) { return "/usr/share/i18n/charmaps/" + name + ".gz"; }

// The UTF-8 form of a code point.
inline std::vector<unsigned char> utf8_bytes(unsigned u) {
  std::vector<unsigned char> b;
  if (u < 0x80) {
    b.push_back(static_cast<unsigned char>(u));
  } else if (u < 0x800) {
    b = {static_cast<unsigned char>(0xC0 | (u >> 6)), static_cast<unsigned char>(0x80 | (u & 0x3F))};
  } else if (u < 0x10000) {
    b = {static_cast<unsigned char>(0xE0 | (u >> 12)), static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)),
         static_cast<unsigned char>(0x80 | (u & 0x3F))};
  } else {
    b = {static_cast<unsigned char>(0xF0 | (u >> 18)), static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F)),
         static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)), static_cast<unsigned char>(0x80 | (u & 0x3F))};
  }
  return b;
}

// Returns the characters of the charmap (empty when it cannot be read).
// Ranges of the UTF-8 charmap count code points, those of the others the
// last byte.
inline std::vector<MapChar> read_charmap(const std::string& name) {
  std::vector<MapChar> out;
  const bool utf8 = name == "UTF-8";
  std::string cmd = "gzip -dc '" + charmap_path(name) + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char line[512];
  bool in_map = false;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "CHARMAP", 7) == 0) {
      in_map = true;
      continue;
    }
    if (strncmp(line, "END CHARMAP", 11) == 0) break;
    if (!in_map || strncmp(line, "<U", 2) != 0) continue;
    char* p = line + 2;
    unsigned first = static_cast<unsigned>(strtoul(p, &p, 16));
    unsigned last = first;
    if (strncmp(p, ">..<U", 5) == 0) last = static_cast<unsigned>(strtoul(p + 5, &p, 16));
    p = strchr(p, '/');
    if (p == nullptr) continue;
    std::vector<unsigned char> bytes;
    while (p[0] == '/' && p[1] == 'x') {
      bytes.push_back(static_cast<unsigned char>(strtoul(p + 2, &p, 16)));
    }
    if (bytes.empty() || bytes.size() > 4) continue;
    for (unsigned u = first; u <= last; ++u) {
      if (utf8 && u != first) bytes = utf8_bytes(u);
      out.push_back({u, bytes});
      if (!utf8)
        for (size_t i = bytes.size(); i-- > 0;)
          if (++bytes[i] != 0) break;
    }
  }
  pclose(f);
  return out;
}

}  // namespace mbtest
