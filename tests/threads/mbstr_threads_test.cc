// Several threads running the string, width and stream functions on one
// locale record at once, each with its own error word behind the errno
// hook (as the runtime installs it): every thread gets the results of a
// single-threaded run and the thread sanitizer sees no conflicting access.
#include <thread>
#include <vector>

#include "loc/mb_fixture.h"
#include "locale/mbstr.h"
#include "locale/mbstream.h"
#include "locale/width.h"

using namespace mbtest;

namespace {

thread_local int t_error = 0;
int* thread_errno(void*) { return &t_error; }

struct Src {
  const unsigned char* p;
  static int next(void* u) {
    Src* s = static_cast<Src*>(u);
    return *s->p ? *s->p++ : -1;
  }
};

std::vector<long> run(xn_locrec* loc, const unsigned char* text) {
  const unsigned char set[] = "\xA3\xE1 e\0";
  const unsigned char sub[] = "kana\0";
  const unsigned char ch[] = "\xA3\xE2\0";
  std::vector<long> r;
  unsigned char d[128];
  r.push_back(xn_full_mbscpy(loc, d, text) == d);
  r.push_back(_qvr_xn_mbscat(loc, d, -1, text, -1));
  r.push_back(xn_full_mbsspn(loc, text, set));
  r.push_back(xn_full_mbscspn(loc, text, set));
  r.push_back(xn_full_mbspbrk(loc, text, set) - text);
  r.push_back(xn_full_mbsrchr(loc, text, ch) - text);
  r.push_back(xn_full_mbsmbs(loc, text, sub) - text);
  r.push_back(xn_full_getmbsi(loc, text, 7) - text);
  r.push_back(xn_mbsntslen(loc, text));
  r.push_back(xn_mbswidth(loc, text, 100));
  const unsigned char z[] = "\x8E\xDF\0";
  r.push_back(xn_full_mbschr(loc, text, z) == nullptr);
  Src src{text};
  unsigned char one[4];
  int len = 0;
  long bytes = 0;
  while (xn_getmb(loc, one, &Src::next, &src, &len) == 0) bytes += len;
  r.push_back(bytes);
  r.push_back(t_error);
  return r;
}

TEST(MbStrThreads, OneRecordServesManyThreads) {
  LocHolder loc(euc_locale());
  ASSERT_NE(loc.loc, nullptr);
  xn_setextfunc(nullptr, XN_EXT_ERRNO, reinterpret_cast<xn_extfunc>(&thread_errno));
  const unsigned char* text =
      reinterpret_cast<const unsigned char*>("Name \xA3\xE1\xA3\xE2 \x8F\xB0\xA1 kana \x8E\xB1 end  ");
  std::vector<long> want = run(loc, text);
  EXPECT_EQ(want.back(), 16);  // the byte source ran dry
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      int ok = 0;
      for (int i = 0; i < 200; ++i) ok += run(loc, text) == want ? 1 : 0;
      same[static_cast<size_t>(t)] = ok;
    });
  for (auto& th : threads) th.join();
  set_ext_funcptr(XN_EXT_ERRNO, nullptr);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[static_cast<size_t>(t)], 200) << t;
}

}  // namespace
