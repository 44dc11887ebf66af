// The by-reference convention: field input, trimming and output with their
// limits, the entry wrapper's mode flag, the thread's own work buffers, and
// every entry on a thread without a context leaving its arguments alone.
#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <new>
#include <thread>

#include "foreign/byref/eco.h"
#include "foreign/byref/ecoval.h"
#include "qvrrun/status.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "tests/byref/byref_support.h"
#include "tests/support/installation_tree.h"

namespace {

using byreftest::OutField;
using namespace qvr::eco;

TEST(EcoField, GetCopiesTheGivenBytesAndRefusesBadLengths) {
  struct Case {
    const char* field;
    int len;
    int rc;
    const char* want;  // dst afterwards ("untouched" when refused)
  } cases[] = {
      {"abc  ", 5, 0, "abc  "},         // trailing blanks are kept
      {"abc  ", 2, 0, "ab"},
      {"abc", 0, 0, ""},
      {"abc", -1, -22275, "untouched"},  // a negative length never reaches memcpy
      {"abc", kFieldMax + 1, -22275, "untouched"},
      {"abc", INT32_MIN, -22275, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    char src[kFieldMax + 2];
    memset(src, 'x', sizeof src);
    memcpy(src, c.field, strlen(c.field));
    char dst[kFieldMax + 1];
    strcpy(dst, "untouched");
    EXPECT_EQ(ecoget(dst, src, c.len), c.rc);
    EXPECT_STREQ(dst, c.want);
  }
  // The longest field: 256 bytes and the NUL.
  std::string big(kFieldMax, 'q');
  char dst[kFieldMax + 1];
  EXPECT_EQ(ecoget(dst, big.data(), kFieldMax), 0);
  EXPECT_EQ(std::string(dst), big);
}

TEST(EcoField, TrimmedLength) {
  struct Case {
    const char* field;
    int len;
    int want;
  } cases[] = {
      {"ab  ", 4, 2}, {"    ", 4, 0}, {"a b ", 4, 3}, {"abcd", 4, 4}, {"ab  ", 3, 2},
      {"\0bc ", 4, 0},  // a field starting with NUL is empty
      {"ab", 0, 0},     {"ab", -5, 0},
      {"ab\t", 3, 3},   // only blanks are trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(ecotrimlen(c.field, c.len), c.want) << c.field << "/" << c.len;
}

TEST(EcoField, PutPadsCutsAndBlanksALastNewline) {
  struct Case {
    const char* text;
    int len;
    int rc;
    std::string want;
  } cases[] = {
      {"Dec 31, 1999", 30, 0, "Dec 31, 1999                  "},  // 12 characters and 18 blanks
      {"Dec 31, 1999", 5, -22234, "Dec 3"},
      {"Dec 31, 1999", 12, 0, "Dec 31, 1999"},
      {"line\n", 8, 0, "line    "},     // a newline that fits becomes a blank
      {"line\n", 5, 0, "line "},
      {"line\nmore", 5, -22234, "line "},  // the last copied byte is the newline
      {"a\nb", 8, 0, "a\nb     "},     // only the last copied byte is looked at
      {"", 4, 0, "    "},
      {"abc", 0, -22234, ""},
      {"abc", -3, -22234, ""},  // a negative length writes nothing
      {"", -3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.len));
    OutField f(c.len);
    EXPECT_EQ(ecoput(f.data(), c.len, c.text), c.rc);
    EXPECT_EQ(f.text(), c.want);
    EXPECT_TRUE(f.guards_intact());
  }
}

TEST(EcoEntry, ModeIsSetAroundTheBodyAndRestoredOnEveryWayOut) {
  sqlctx* ctx = sqgetctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->byref_mode, 0);
  int seen = -1;
  entry([&](sqlctx* c) {
    seen = c->byref_mode;
    if (seen == 1) return;  // an early return
    seen = 99;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(ctx->byref_mode, 0);
  // A body that throws: the mode goes back and the exception stays inside,
  // reported as the memory error.
  entry([&](sqlctx*) { throw std::bad_alloc(); });
  EXPECT_EQ(ctx->byref_mode, 0);
  EXPECT_EQ(*fnsqlcode(), -406);
}

TEST(EcoEntry, EachThreadHasItsOwnBuffers) {
  ecobufs* mine = bufs();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(bufs(), mine);
  ecobufs* other = nullptr;
  std::thread([&] { other = bufs(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

// Fails every allocation, so the thread gets no context.
void* no_malloc(size_t) { return nullptr; }

// Runs f on a new thread whose allocations fail, so that it has no context.
template <class F>
void without_context(F&& f) {
  std::thread([&] {
    qvr::cx_slot saved = cx_table[CX_MALLOC];
    rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&no_malloc), 0);
    f();
    cx_table[CX_MALLOC] = saved;
  }).join();
}

TEST(EcoEntry, WithoutAContextEveryEntryReportsTheFallbackAndWritesNothing) {
  // Every argument is a 64-byte area of 'k'; lengths read from it are huge
  // or negative, which no entry may reach without a context.
  struct Area {
    char b[64];
    Area() { memset(b, 'k', sizeof b); }
    bool untouched() const {
      for (char c : b)
        if (c != 'k') return false;
      return true;
    }
  };
  Area a[10];
  auto c = [&](int i) { return a[i].b; };
  auto n = [&](int i) { return reinterpret_cast<int*>(a[i].b); };
  struct Call {
    const char* name;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"ECO_DAT", [&] { ECO_DAT(c(0), c(1), n(2)); }},
      {"ECO_DAY", [&] { ECO_DAY(c(0), n(1)); }},
      {"ECO_DEF", [&] { ECO_DEF(c(0), c(1), n(2), c(3), n(4), n(5)); }},
      {"ECO_FMT", [&] { ECO_FMT(c(0), c(1), n(2), c(3), n(4), n(5)); }},
      {"ECO_JUL", [&] { ECO_JUL(c(0), n(1), n(2), n(3), n(4)); }},
      {"ECO_MDY", [&] { ECO_MDY(n(0), n(1), n(2), c(3), n(4)); }},
      {"ECO_STR", [&] { ECO_STR(c(0), n(1), c(2), n(3)); }},
      {"ECO_TDY", [&] { ECO_TDY(c(0)); }},
      {"ECO_LYR", [&] { ECO_LYR(n(0), n(1)); }},
      {"ECO_DSH", [&] { ECO_DSH(c(0), n(1)); }},
      {"ECO_USH", [&] { ECO_USH(c(0), n(1)); }},
      {"ECO_GST", [&] { ECO_GST(c(0)); }},
      {"ECO_SQC", [&] { ECO_SQC(c(0), n(1), n(2), c(3)); }},
      {"ECO_MSG", [&] { ECO_MSG(c(0), c(1), n(2), n(3)); }},
      {"ECO_DTS", [&] { ECO_DTS(c(0), n(1), n(2), c(3), n(4), n(5), c(6), n(7), n(8), n(9)); }},
      {"ECO_DAI", [&] { ECO_DAI(c(0), n(1), n(2), c(3), n(4), n(5), c(6), n(7), n(8)); }},
      {"ECO_DSI", [&] { ECO_DSI(c(0), n(1), n(2), c(3), n(4), n(5), c(6), n(7), n(8)); }},
      {"ECO_DTC", [&] { ECO_DTC(c(0), n(1), n(2)); }},
      {"ECO_DTX", [&] { ECO_DTX(c(0), n(1), n(2), c(3), n(4), n(5), n(6)); }},
      {"ECO_INX", [&] { ECO_INX(c(0), n(1), n(2), c(3), n(4), n(5), n(6)); }},
      {"ECO_IMN", [&] { ECO_IMN(c(0), n(1), n(2), c(3), c(4), n(5), n(6), n(7)); }},
      {"ECO_IDN", [&] { ECO_IDN(c(0), n(1), n(2), c(3), c(4), n(5), n(6), n(7)); }},
      {"ECO_IDI", [&] { ECO_IDI(c(0), n(1), n(2), c(3), n(4), n(5), c(6), n(7)); }},
      {"ECO_DTCVASC", [&] { ECO_DTCVASC(c(0), n(1), c(2), n(3), c(4), n(5), n(6), n(7)); }},
      {"ECO_DTTOASC", [&] { ECO_DTTOASC(c(0), n(1), n(2), c(3), n(4), c(5), n(6), n(7)); }},
      {"ECO_INCVASC", [&] { ECO_INCVASC(c(0), n(1), c(2), n(3), c(4), n(5), n(6), n(7)); }},
      {"ECO_INTOASC", [&] { ECO_INTOASC(c(0), n(1), n(2), c(3), n(4), c(5), n(6), n(7)); }},
      {"ECO_FIN", [&] { ECO_FIN(c(0), c(1), n(2), c(3), n(4), n(5)); }},
      {"ECO_FFL", [&] { ECO_FFL(c(0), c(1), n(2), c(3), n(4), n(5)); }},
      {"ECO_SQU", [&] { ECO_SQU(n(0), n(1), c(2), n(3), n(4)); }},
      {"ECO_IQU", [&] { ECO_IQU(n(0), c(1), n(2), n(3), n(4)); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    int code = 0;
    bool noctx = false;
    without_context([&] {
      call.run();
      code = *fnsqlcode();
      noctx = tlspeek() == nullptr || tlspeek()->ctx == nullptr;
    });
    EXPECT_TRUE(noctx);
    EXPECT_EQ(code, -406);
    for (const Area& x : a) EXPECT_TRUE(x.untouched());
  }
}

}  // namespace
