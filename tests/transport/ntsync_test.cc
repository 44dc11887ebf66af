// Threads, events and semaphores of the OS layer behind handles.
#include <gtest/gtest.h>

#include <atomic>

#include "oslib/ntsync.h"

namespace {

// Checks thread, event and semaphore handles through their return codes, using zero or short waits
// to show a handle's state without blocking. The thread test holds its worker at an event, so the
// thread handle can be seen first unsignalled and then signalled. ran is never reset, so the check
// for exactly 1 relies on bump having run once in the process.
std::atomic<int> ran{0};

uint32_t bump(void* arg) {
  auto* ev = static_cast<void**>(arg);
  nt_waitforobject(ev[0], NT_INFINITE);  // wait for the go signal
  ran.fetch_add(1);
  return 0;
}

TEST(NtSync, ThreadHandleIsSignalledWhenTheThreadEnds) {
  void* go = nt_createevent(1, 0, nullptr);
  ASSERT_NE(go, nullptr);
  // The worker reads this array from the test's stack, so it must stay alive until the wait on t
  // returns.
  void* args[] = {go};
  uint32_t tid = 0;
  void* t = nt_createthread(bump, args, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, nt_currentthreadid());
  // This has to come before go is set: the worker is still blocked, so the result cannot depend on
  // scheduling.
  EXPECT_EQ(nt_waitforobject(t, 0), NT_WAIT_TIMEOUT);
  EXPECT_EQ(nt_setevent(go), 1);
  EXPECT_EQ(nt_waitforobject(t, NT_INFINITE), NT_WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(nt_closehandle(t), 1);
  EXPECT_EQ(nt_closehandle(go), 1);
  EXPECT_EQ(nt_createthread(nullptr, nullptr, nullptr), nullptr);
}

TEST(NtSync, EventsManualAndAutomatic) {
  struct Case {
    int manual;
    // A manual event stays signalled after a wait. An automatic one is used up by the first wait,
    // so the second times out.
    uint32_t second_wait;
  } cases[] = {{1, NT_WAIT_OBJECT_0}, {0, NT_WAIT_TIMEOUT}};
  for (const Case& k : cases) {
    void* e = nt_createevent(k.manual, 1, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(nt_waitforobject(e, 0), NT_WAIT_OBJECT_0);
    EXPECT_EQ(nt_waitforobject(e, 10), k.second_wait) << k.manual;
    EXPECT_EQ(nt_resetevent(e), 1);
    EXPECT_EQ(nt_waitforobject(e, 0), NT_WAIT_TIMEOUT);
    nt_closehandle(e);
  }
}

TEST(NtSync, NamedEvents) {
  void* a = nt_createevent(1, 0, "qvr-test-event");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(nt_createevent(1, 0, "qvr-test-event"), nullptr);  // exists already
  void* b = nt_openevent("qvr-test-event");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(nt_setevent(b), 1);
  // Set through b and seen through a: both handles reach the same event.
  EXPECT_EQ(nt_waitforobject(a, 0), NT_WAIT_OBJECT_0);
  nt_closehandle(a);
  nt_closehandle(b);
  testing::internal::CaptureStdout();
  EXPECT_EQ(nt_openevent("qvr-no-such-event"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OpenEventA: w32ec=2 at L:\\oslib\\nt_api:304\n");
}

TEST(NtSync, SemaphoreCounts) {
  EXPECT_EQ(nt_createsemaphore(2, 1), nullptr);
  EXPECT_EQ(nt_createsemaphore(0, 0), nullptr);
  EXPECT_EQ(nt_createsemaphore(-1, 3), nullptr);
  void* s = nt_createsemaphore(1, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(nt_waitforobject(s, 0), NT_WAIT_OBJECT_0);
  EXPECT_EQ(nt_waitforobject(s, 0), NT_WAIT_TIMEOUT);
  int32_t prev = -1;
  // The earlier wait took the count from 1 to 0, so prev is 0 and releasing 3 just reaches the
  // limit.
  EXPECT_EQ(nt_releasesemaphore(s, 3, &prev), 1);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(nt_releasesemaphore(s, 1, &prev), 0);  // past the largest count
  EXPECT_EQ(nt_releasesemaphore(s, 0, &prev), 0);
  // All three waits succeed only if the refused releases took nothing from the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nt_waitforobject(s, 0), NT_WAIT_OBJECT_0);
  EXPECT_EQ(nt_setevent(s), 0);  // not an event
  nt_closehandle(s);
}

TEST(NtSync, ClosedAndUnknownHandlesAreRefused) {
  void* e = nt_createevent(0, 0, nullptr);
  ASSERT_EQ(nt_closehandle(e), 1);
  void* bad[] = {e, nullptr, reinterpret_cast<void*>(12345)};
  for (void* h : bad) {
    EXPECT_EQ(nt_closehandle(h), 0);
    EXPECT_EQ(nt_setevent(h), 0);
    EXPECT_EQ(nt_waitforobject(h, 0), NT_WAIT_FAILED);
    EXPECT_EQ(nt_releasesemaphore(h, 1, nullptr), 0);
  }
  volatile int32_t v = 5;
  EXPECT_EQ(nt_interlockedinc(&v), 6);
  EXPECT_EQ(nt_interlockeddec(&v), 5);
}

}  // namespace
