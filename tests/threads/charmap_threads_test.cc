// Several threads using one loaded charmap record at once: the symbol
// conversions only read the record, so every thread gets the results of a
// single-threaded run and the thread sanitizer sees no conflicting access.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qvrloc/charmap.h"

namespace {

struct Results {
  std::string syms, list;
  std::vector<unsigned char> bytes;
  std::vector<xn_wcval> wide;
  int len = 0;
  // The defaulted comparison covers every member, so a field added later is compared too.
  bool operator==(const Results&) const = default;
};

// All output buffers are local, which leaves the record as the only thing the threads share for
// writing to go wrong.
Results run(xn_cmrec* cm, const std::string& text) {
  Results r;
  std::vector<char> out(1024);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // On failure syms stays empty, and the two conversions back then start from an empty string.
  if (xn_mbstosyms(cm, out.data(), 1024, &p, static_cast<int>(text.size())) > 0) r.syms = out.data();
  // The buffer is zeroed and compared whole, so bytes past the converted text must be predictable
  // too.
  r.bytes.assign(256, 0);
  const char* sp = r.syms.c_str();
  xn_symstombs(cm, r.bytes.data(), 256, &sp);
  r.wide.assign(64, 0);
  sp = r.syms.c_str();
  xn_symstowcs(cm, r.wide.data(), 64, &sp);
  char slots[2 * XN_CM_SLOT];
  if (xn_mbtosymlist(cm, slots, 2, reinterpret_cast<const unsigned char*>(text.data()), 3) > 0) r.list = slots;
  r.len = xn_cm_mblen(cm, reinterpret_cast<const unsigned char*>(text.data()) + 4, 3);
  return r;
}

TEST(CharmapThreads, OneRecordServesManyThreads) {
  xn_cmrec* cm = nullptr;
  std::string dir = std::string(QVR_TEST_DIST) + "/xnv/cm3";
  ASSERT_EQ(xn_cm_load(&cm, "13ba.cmo", nullptr, dir.c_str()), 0);
  const std::string text = "\xA3\xE1\xA3\xE2 \x8F\xB0\xA1 kana \x8E\xB1 end";
  Results want = run(cm, text);
  // Without this, a conversion that fails everywhere would still compare equal in every thread.
  ASSERT_FALSE(want.syms.empty());
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      int ok = 0;
      for (int i = 0; i < 200; ++i) ok += run(cm, text) == want ? 1 : 0;
      // Each thread writes only its own element, and the elements are read after the joins, so no
      // lock is needed.
      same[static_cast<size_t>(t)] = ok;
    });
  for (auto& th : threads) th.join();
  for (int ok : same) EXPECT_EQ(ok, 200);
  // The record must outlive every thread that reads it, hence after the joins.
  xn_cm_unload(cm);
}

}  // namespace
