// The runtime's hook-shaped functions: stream flags and pass-through of the
// C-library table, today's date following the thread's current-time
// override while the clock hook does not, and the bounded putenv hook.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qvrrun/locenv.h"
#include "qvrrun/values.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/core/tls.h"
#include "values/locenv/clext.h"

namespace {

// Calls the cl_ext_ and hook functions directly and compares what they give with the C library's
// own results, with envget or with fixed values. Some tests change state that outlives a single
// call: an entry of cx_table, the dtoverride pointer of the thread's valstate, and environment
// variables. The entry and the pointer are put back inside the test that sets them, the pointer
// because it aims at a local record.
TEST(ClExt, ErrnoHookReturnsItsArgument) {
  int word = 0;
  char bytes[3];
  void* ptrs[] = {&word, bytes + 1, nullptr, reinterpret_cast<void*>(0x1234)};
  for (void* p : ptrs) EXPECT_EQ(static_cast<void*>(cl_ext_errno(p)), p);
}

TEST(ClExt, StreamFunctions) {
  char path[] = "/tmp/qvr_clext_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE* w = cl_ext_fopen(path, "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(cl_ext_fwrite("ab\ncd", 1, 5, w), 5u);
  EXPECT_EQ(cl_ext_ferror(w), 0);
  EXPECT_EQ(cl_ext_fclose(w), 0);
  FILE* r = cl_ext_fopen(path, "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cl_ext_fgetc(r), 'a');
  EXPECT_EQ(cl_ext_ungetc('A', r), 'A');
  EXPECT_EQ(cl_ext_getc(r), 'A');
  char line[8];
  // getc has already taken the pushed-back 'A', so this line starts at 'b' and ends after its
  // newline: two characters and a NUL.
  EXPECT_EQ(cl_ext_fgets(line, sizeof line, r), line);
  EXPECT_STREQ(line, "b\n");
  EXPECT_EQ(cl_ext_feof(r), 0);
  EXPECT_EQ(cl_ext_fgets(line, sizeof line, r), line);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(cl_ext_fgetc(r), EOF);
  EXPECT_EQ(cl_ext_feof(r), 0x10);  // the flag, not the C library's own value
  EXPECT_EQ(cl_ext_ferror(r), 0);
  EXPECT_EQ(hookfseek(r, 1, SEEK_SET), 0);
  EXPECT_EQ(hookftell(r), 1L);
  EXPECT_EQ(cl_ext_feof(r), 0);
  EXPECT_EQ(cl_ext_fclose(r), 0);
  // A read from a stream opened for writing sets its error flag.
  FILE* wo = fopen(path, "a");
  ASSERT_NE(wo, nullptr);
  EXPECT_EQ(fgetc(wo), EOF);
  EXPECT_EQ(cl_ext_ferror(wo), 0x20);
  fclose(wo);
  unlink(path);
  // Null streams and buffers fail without touching anything.
  EXPECT_EQ(cl_ext_feof(nullptr), 0);
  EXPECT_EQ(cl_ext_fgetc(nullptr), EOF);
  EXPECT_EQ(cl_ext_fgets(line, 0, stdin), nullptr);
  EXPECT_EQ(cl_ext_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(hookfseek(nullptr, 0, SEEK_SET), -1);
}

// Kept at namespace scope, because the table takes a plain function pointer that can carry no
// state.
int allocs;
// Passes the request on to malloc, so the block is a real one and can be freed after the saved
// entry is back.
void* counting_malloc(size_t n) {
  allocs++;
  return malloc(n);
}

TEST(ClExt, MemoryGoesThroughTheLibraryTable) {
  qvr::cx_slot saved = cx_table[CX_MALLOC];
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(&counting_malloc), 0);
  allocs = 0;
  void* p = cl_ext_malloc(16);
  // The saved entry goes back before the checks, so a failed one cannot leave the counter
  // installed.
  rt_qorvcexp(CX_MALLOC, reinterpret_cast<void*>(saved), 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(allocs, 1);
  cl_ext_free(p);
  cl_ext_free(nullptr);
}

TEST(ClExt, GetenvIsTheRuntimeLookup) {
  ASSERT_EQ(rt_qvr_putenv("DBDATE=Y4MD-"), 0);
  const char* v = cl_ext_getenv("DBDATE");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "Y4MD-");
  // Compares pointers, not text: both lookups must give the same storage.
  EXPECT_EQ(v, envget("DBDATE"));
  EXPECT_EQ(cl_ext_getenv(nullptr), nullptr);
  ASSERT_EQ(rt_qvr_putenv("DBDATE="), 0);
}

// 2001-02-03 04:05:06.00000 as YEAR TO FRACTION(5) digits.
dec_rec override_value() {
  dec_rec d{};
  // exp counts the two-digit groups before the decimal point: two for the year and one each for
  // month, day, hour, minute and second, so 7. The zero fraction has no digits of its own.
  d.exp = 7;
  d.pos = 1;
  d.ndgts = 7;
  const unsigned char digits[] = {20, 1, 2, 3, 4, 5, 6};
  memcpy(d.dgts, digits, sizeof digits);
  return d;
}

TEST(ClExt, TodayFollowsTheOverrideButTheClockDoesNot) {
  valstate* vs = valstateget();
  ASSERT_NE(vs, nullptr);
  dec_rec d = override_value();
  vs->dtoverride = &d;
  xn_daterec date{};
  xn_timerec t{};
  time_t before = time(nullptr);
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  EXPECT_EQ(cl_ext_currtime(&t), 0);
  time_t after = time(nullptr);
  vs->dtoverride = nullptr;
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 3);
  EXPECT_EQ(date.year, 2001);
  // The clock's local time, against localtime_r of the same moment.
  struct tm a, b;
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  // The clock may pass a boundary between the two time calls, so each field may match either
  // moment. year and mon count as in struct tm, from 1900 and from 0, whereas date.year is the
  // full year and date.month starts at 1.
  EXPECT_TRUE(t.year == a.tm_year || t.year == b.tm_year);
  EXPECT_TRUE(t.yday == a.tm_yday || t.yday == b.tm_yday);
  EXPECT_TRUE(t.mday == a.tm_mday || t.mday == b.tm_mday);
  EXPECT_TRUE(t.mon == a.tm_mon || t.mon == b.tm_mon);
  EXPECT_TRUE(t.wday == a.tm_wday || t.wday == b.tm_wday);
  EXPECT_TRUE(t.hour == a.tm_hour || t.hour == b.tm_hour);
  EXPECT_EQ(t.usec, 0);
  EXPECT_EQ(t.spare[0], 0);
  EXPECT_EQ(t.spare[1], 0);
  // A value with leading zero digits dropped (year 0999): exponent 6.
  dec_rec early{};
  // Six groups leave only one for the year: 99 is read as 00 99, year 99, followed by month 12 and
  // day 31. The time groups are zero and not stored, so ndgts is 3.
  early.exp = 6;
  early.pos = 1;
  early.ndgts = 3;
  const unsigned char dd[] = {99, 12, 31};
  memcpy(early.dgts, dd, sizeof dd);
  vs->dtoverride = &early;
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  vs->dtoverride = nullptr;
  EXPECT_EQ(date.year, 99);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 31);
  // Without the override: today by the clock.
  EXPECT_EQ(cl_ext_currdate(&date), 0);
  time_t now = time(nullptr);
  struct tm n;
  localtime_r(&now, &n);
  EXPECT_EQ(date.year, n.tm_year + 1900);
  EXPECT_EQ(cl_ext_currdate(nullptr), -1);
  EXPECT_EQ(cl_ext_currtime(nullptr), -1);
}

TEST(ClExt, PutenvHookNeedsAnEqualsSignWithinEightyCharacters) {
  std::string n80(80, 'V'), n81(81, 'W');
  struct Case {
    std::string text;
    int rc;
    // Null where the loop skips the lookup; the two long names are looked up after it.
    const char* name;
    // Null when the variable must not exist after the call.
    const char* value;
  } cases[] = {
      {"QVR_CLEXT_A=1", 0, "QVR_CLEXT_A", "1"},
      {"QVR_CLEXT_B=", 0, "QVR_CLEXT_B", ""},
      {"QVR_CLEXT_C=x=y", 0, "QVR_CLEXT_C", "x=y"},
      {"QVR_CLEXT_D", -1, "QVR_CLEXT_D", nullptr},
      {"=value", -1, nullptr, nullptr},
      {n80 + "=80", 0, nullptr, "80"},
      {n81 + "=81", -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hookputenv(c.text.c_str()), c.rc) << c.text;
    if (c.name != nullptr) {
      const char* v = getenv(c.name);
      if (c.value == nullptr) {
        EXPECT_EQ(v, nullptr) << c.text;
      } else {
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_STREQ(v, c.value) << c.text;
      }
    }
  }
  ASSERT_NE(getenv(n80.c_str()), nullptr);
  EXPECT_STREQ(getenv(n80.c_str()), "80");
  EXPECT_EQ(getenv(n81.c_str()), nullptr);
  EXPECT_EQ(hookputenv(nullptr), -1);
}

}  // namespace
