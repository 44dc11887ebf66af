// The default host functions: each forwards to the C library or reads the
// local clock; compared against the C library itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qvrhook.h"

TEST(DefaultHooks, ErrnoHookGivesBackItsArgument) {
  int word = 0;
  EXPECT_EQ(xn_ext_errno(&word), &word);
  EXPECT_EQ(xn_ext_errno(nullptr), nullptr);
  char buf[16];
  EXPECT_EQ(static_cast<void*>(xn_ext_errno(buf + 3)), static_cast<void*>(buf + 3));
}

TEST(DefaultHooks, StreamHooksForwardToTheCLibrary) {
  FILE* f = xn_ext_fopen("/proc/self/cmdline", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xn_ext_feof(f), 0);
  EXPECT_EQ(xn_ext_ferror(f), 0);
  EXPECT_EQ(xn_ext_fclose(f), 0);

  FILE* t = tmpfile();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xn_ext_fwrite("abc\ndef", 1, 7, t), 7u);
  EXPECT_EQ(xn_ext_ftell(t), 7);
  EXPECT_EQ(xn_ext_fseek(t, 0, SEEK_SET), 0);
  EXPECT_EQ(xn_ext_fgetc(t), 'a');
  EXPECT_EQ(xn_ext_getc(t), 'b');
  EXPECT_EQ(xn_ext_ungetc('B', t), 'B');
  char line[8];
  EXPECT_EQ(xn_ext_fgets(line, sizeof line, t), line);
  EXPECT_STREQ(line, "Bc\n");
  EXPECT_EQ(xn_ext_fseek(t, -1, SEEK_SET), -1);
  while (xn_ext_fgetc(t) != EOF) {
  }
  // The indicator bit itself, not 1; callers test for nonzero only.
  EXPECT_NE(xn_ext_feof(t), 0);
  EXPECT_EQ(xn_ext_ferror(t), 0);
  fclose(t);
  EXPECT_EQ(xn_ext_fopen("/nonexistent/dir/file", "r"), nullptr);
}

TEST(DefaultHooks, ErrorIndicatorOfAStreamIsReported) {
  FILE* f = fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fputc('x', f), EOF);  // writing to a read-only stream sets the error indicator
  EXPECT_NE(xn_ext_ferror(f), 0);
  fclose(f);
}

TEST(DefaultHooks, MemoryAndEnvironment) {
  void* p = xn_ext_malloc(16);
  ASSERT_NE(p, nullptr);
  xn_ext_free(p);
  xn_ext_free(nullptr);
  static char setting[] = "QVR_HOOK_TEST_VAR=42";
  EXPECT_EQ(xn_ext_putenv(setting), 0);
  ASSERT_NE(xn_ext_getenv("QVR_HOOK_TEST_VAR"), nullptr);
  EXPECT_STREQ(xn_ext_getenv("QVR_HOOK_TEST_VAR"), "42");
  EXPECT_EQ(xn_ext_getenv("QVR_HOOK_TEST_UNSET_VAR"), nullptr);
}

// The clock hooks agree with localtime_r read around the call (a second
// boundary may pass between the two reads, so either reading is accepted).
TEST(DefaultHooks, ClockHooksFillLocalTime) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    xn_daterec d{};
    xn_timerec t{};
    t.spare[0] = t.spare[1] = t.usec = 77;
    ASSERT_EQ(xn_ext_currdate(&d), 0);
    ASSERT_EQ(xn_ext_currtime(&t), 0);
    time_t after = time(nullptr);
    if (before != after) continue;
    struct tm tm;
    localtime_r(&before, &tm);
    EXPECT_EQ(d.month, tm.tm_mon + 1);
    EXPECT_EQ(d.day, tm.tm_mday);
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(t.usec, 0);
    EXPECT_EQ(t.sec, tm.tm_sec);
    EXPECT_EQ(t.min, tm.tm_min);
    EXPECT_EQ(t.hour, tm.tm_hour);
    EXPECT_EQ(t.mday, tm.tm_mday);
    EXPECT_EQ(t.mon, tm.tm_mon);
    EXPECT_EQ(t.year, tm.tm_year);
    EXPECT_EQ(t.wday, tm.tm_wday);
    EXPECT_EQ(t.yday, tm.tm_yday);
    EXPECT_EQ(t.isdst, tm.tm_isdst);
    EXPECT_EQ(t.spare[0], 0);
    EXPECT_EQ(t.spare[1], 0);
    return;
  }
  FAIL() << "the clock kept moving";
}

TEST(DefaultHooks, ClockHooksRefuseNull) {
  EXPECT_EQ(xn_ext_currdate(nullptr), -1);
  EXPECT_EQ(xn_ext_currtime(nullptr), -1);
}

// Streams the hook opens are closed on exec, in every mode, and the mode
// still means what it says.
TEST(DefaultHooks, OpenedStreamsAreCloseOnExec) {
  char dir[] = "/tmp/qvrhook-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f";
  struct Case {
    const char* mode;
    const char* before;  // file contents before the open (NULL: no file)
    const char* write;   // written through the stream
    const char* after;   // contents after the close
  } cases[] = {
      {"w", nullptr, "new", "new"},       {"wb", "old", "x", "x"},       {"a", "old", "+", "old+"},
      {"r", "text", nullptr, "text"},     {"r+", "text", "T", "Text"},   {"re", "text", nullptr, "text"},
      {"a+b", "ab", "c", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    unlink(path.c_str());
    if (c.before != nullptr) {
      FILE* f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(c.before, f);
      fclose(f);
    }
    FILE* s = xn_ext_fopen(path.c_str(), c.mode);
    ASSERT_NE(s, nullptr);
    int flags = fcntl(fileno(s), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    if (c.write != nullptr) {
      EXPECT_GE(fputs(c.write, s), 0);
    }
    EXPECT_EQ(xn_ext_fclose(s), 0);
    FILE* r = fopen(path.c_str(), "r");
    ASSERT_NE(r, nullptr);
    char buf[32] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, r);
    fclose(r);
    EXPECT_EQ(std::string(buf, n), c.after);
  }
  EXPECT_EQ(xn_ext_fopen(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(xn_ext_fopen(nullptr, "r"), nullptr);
  unlink(path.c_str());
  rmdir(dir);
}
