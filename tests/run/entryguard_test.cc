// No exception crosses the library's C boundary. The program's replaceable
// operator new is made to throw std::bad_alloc once, on the calling thread,
// and the C-library table's allocator slots are pointed at it, as an
// application's C++ allocator would be: every entry below then meets a
// throwing allocation on its way and must answer with its failure value (and
// the memory error in the thread's status where it has one) instead of
// letting the exception reach the caller.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"

extern "C" {
int rgetmsg(int16_t number, char* buf, int16_t size);
int _sqclrca();
int _iqalloc(const char* name, int count);
int _iqdealloc(const char* name);
char* mmsgtext(int32_t number);
int* fnsqlcode();
char* fnsqlstate();
}

namespace {
thread_local int throws_left = 0;  // throwing allocations still to come on this thread
std::atomic<int> thrown{0};
}  // namespace

void* operator new(std::size_t n) {
  if (throws_left > 0) {
    --throws_left;
    thrown.fetch_add(1);
    throw std::bad_alloc();
  }
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Out of line, so that the compiler does not pair a new it sees with the
// free inside.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { free(p); }
// The no-throw forms over the same pair, so every block the plain delete
// frees came from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

// Allocator slots over operator new, each block with its size in front.
constexpr size_t kHead = alignof(std::max_align_t);
void* slot_malloc(size_t n) {
  char* p = static_cast<char*>(::operator new(n + kHead));
  memcpy(p, &n, sizeof n);
  return p + kHead;
}
void* slot_calloc(size_t k, size_t n) {
  void* p = slot_malloc(k * n);
  memset(p, 0, k * n);
  return p;
}
void slot_free(void* p) {
  if (p != nullptr) ::operator delete(static_cast<char*>(p) - kHead);
}
void* slot_realloc(void* old, size_t n) {
  void* p = slot_malloc(n);
  if (old != nullptr) {
    size_t was;
    memcpy(&was, static_cast<char*>(old) - kHead, sizeof was);
    memcpy(p, old, was < n ? was : n);
    slot_free(old);
  }
  return p;
}

class EntryGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sqgetctx(), nullptr);
    // The installation tree holds the SQLSTATE table the status reports use.
    ASSERT_EQ(rt_qvr_putenv(dir_setting_.c_str()), 0);
    const int slots[] = {CX_MALLOC, CX_CALLOC, CX_REALLOC, CX_FREE};
    void* fns[] = {reinterpret_cast<void*>(&slot_malloc), reinterpret_cast<void*>(&slot_calloc),
                   reinterpret_cast<void*>(&slot_realloc), reinterpret_cast<void*>(&slot_free)};
    // Blocks made before the switch must go back to the allocator they came
    // from: the tests only free what they allocate under the new slots.
    for (int i = 0; i < 4; ++i) {
      saved_[i] = cx_table[slots[i]];
      rt_qorvcexp(slots[i], fns[i], 0);
    }
  }
  void TearDown() override {
    const int slots[] = {CX_MALLOC, CX_CALLOC, CX_REALLOC, CX_FREE};
    for (int i = 0; i < 4; ++i) rt_qorvcexp(slots[i], reinterpret_cast<void*>(saved_[i]), 0);
  }
  qvr::cx_slot saved_[4];
  std::string dir_setting_ = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
};

// Runs call on a thread of its own with the next allocation throwing; its
// answer, or "escaped" when the exception crossed the boundary.
std::string on_fresh_thread(const std::function<std::string()>& call) {
  std::string answer;
  std::thread t([&] {
    throws_left = 1;
    try {
      answer = call();
    } catch (...) {
      answer = "escaped";
    }
    throws_left = 0;
  });
  t.join();
  return answer;
}

std::string text_or_null(const char* p) { return p != nullptr ? p : "(null)"; }

TEST_F(EntryGuard, ThrowingAllocatorsGiveTheFailureValue) {
  struct Case {
    const char* what;
    std::function<std::string()> call;
    const char* failed;  // the answer while the allocation throws
    const char* well;    // the answer with the allocator well, null: any other
  } cases[] = {
      {"rgetmsg makes the thread's message state",
       [] {
         char buf[160];
         return std::to_string(rgetmsg(-201, buf, sizeof buf));
       },
       "-1", nullptr},
      {"_sqclrca makes the thread's context", [] { return std::to_string(_sqclrca()); }, "-406",
       "0"},
      {"mmsgtext makes the thread's message state",
       [] { return std::string(mmsgtext(-201) == nullptr ? "(null)" : "text"); }, "(null)", "text"},
      {"fnsqlstate makes the thread's context", [] { return text_or_null(fnsqlstate()); },
       "S1001", "00000"},
  };
  for (const Case& c : cases) {
    int before = thrown.load();
    EXPECT_EQ(on_fresh_thread(c.call), c.failed) << c.what;
    EXPECT_EQ(thrown.load(), before + 1) << c.what << ": the allocation was not reached";
    std::string well;
    std::thread t([&] { well = c.call(); });
    t.join();
    if (c.well != nullptr) {
      EXPECT_EQ(well, c.well) << c.what << " with the allocator well";
    } else {
      EXPECT_NE(well, c.failed) << c.what << " with the allocator well";
    }
  }
}

// An entry that reports through the thread's status records the memory
// error there.
TEST_F(EntryGuard, StatusEntriesRecordTheMemoryError) {
  bool escaped = false;
  int rc = 0, code = 0;
  std::string state;
  std::thread t([&] {
    ASSERT_NE(sqgetctx(), nullptr);
    int before = thrown.load();
    throws_left = 1;
    try {
      rc = _iqalloc("guarddesc", 4);
    } catch (...) {
      escaped = true;
    }
    throws_left = 0;
    EXPECT_EQ(thrown.load(), before + 1) << "the allocation was not reached";
    code = *fnsqlcode();
    state = fnsqlstate();
    _iqdealloc("guarddesc");
  });
  t.join();
  EXPECT_FALSE(escaped);
  EXPECT_EQ(rc, -406);
  EXPECT_EQ(code, -406);
  EXPECT_FALSE(state.empty());
}

}  // namespace
