// Builds protocol bytes field by field, as the message and reply layouts give
// them: 2-byte big-endian shorts, 4-byte big-endian longs, texts padded to an
// even length. A test's own builder derives from WireFields<Builder> to add
// whole messages; its field calls then chain on the builder itself.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace qvr::test {

using Bytes = std::vector<uint8_t>;

template <class Self>
struct WireFields {
  Bytes b;

  Self& s(int v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    return self();
  }
  Self& l(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int sh = 24; sh >= 0; sh -= 8) b.push_back(static_cast<uint8_t>((u >> sh) & 0xFF));
    return self();
  }
  // The bytes, then a pad byte when their count is odd.
  Self& pad(const Bytes& t) {
    b.insert(b.end(), t.begin(), t.end());
    if (t.size() & 1) b.push_back(0);
    return self();
  }
  Self& pad(const std::string& t) { return pad(Bytes(t.begin(), t.end())); }
  // A counted text: its length as a short, then the padded text.
  Self& cnt(const std::string& t) { return s(static_cast<int>(t.size())).pad(t); }
  Self& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return self();
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace qvr::test
