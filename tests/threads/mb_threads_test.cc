// Several threads using one loaded locale at once: the character, class and
// case routines only read the record, so every thread gets the results of a
// single-threaded run and the thread sanitizer sees no conflicting access.
#include <thread>
#include <vector>

#include "loc/mb_fixture.h"

using namespace mbtest;

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

struct Results {
  int nw = 0;
  std::vector<xn_wcval> wide;
  int len = 0, bytes = 0, upper_len = 0, cls = 0, off = 0, offlen = 0;
  std::vector<unsigned char> upper;
  bool operator==(const Results&) const = default;
};

Results run(xn_locrec* loc, const unsigned char* text) {
  Results r;
  r.wide.assign(64, 0);
  r.nw = im_mbstowcs(loc, r.wide.data(), text, 64);
  r.len = im_mbslen(loc, text);
  r.bytes = xn_mbsbytes(loc, text);
  r.upper.assign(128, 0);
  r.upper_len = xn_tombsupper(loc, r.upper.data(), text);
  for (const unsigned char* p = text; *p; p = xn_full_mbsnext(loc, p)) r.cls += im_ismctype(loc, p, 0xFFFF);
  r.off = xn_full_charoffset(loc, text, text + 5, &r.offlen);
  return r;
}

TEST(MbThreads, OneRecordServesManyThreads) {
  LocHolder loc(euc_locale());
  ASSERT_NE(loc.loc, nullptr);
  const unsigned char* text = U("Name \xA3\xE1\xA3\xE2 \x8F\xB0\xA1 kana \x8E\xB1 end");
  Results want = run(loc, text);
  ASSERT_GT(want.nw, 0);
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      int ok = 0;
      for (int i = 0; i < 200; ++i) ok += run(loc, text) == want ? 1 : 0;
      same[static_cast<size_t>(t)] = ok;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[static_cast<size_t>(t)], 200) << t;
}

}  // namespace
