// The wrappers that put file names, file input and printed text into the
// right code set: a CP1252 program beside a UTF-8 operating system and
// database, with the generated conversion objects; glibc's iconv is the
// oracle for converted text and snprintf for the conversions printed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrloc/runtime.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/xnvenv.h"
#include "values/text/cswrap.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/codesets.h"

namespace {

using qvr::testing_support::by_iconv;
using qvr::testing_support::open_cvo;

// Everything written to the stream so far.
std::string contents(FILE* f) {
  fflush(f);
  long n = ftell(f);
  std::string s(static_cast<size_t>(n), '\0');
  rewind(f);
  EXPECT_EQ(fread(s.data(), 1, s.size(), f), s.size());
  return s;
}

// The converters of the environment are swapped for the test's and put
// back afterwards.
class CsWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);
    ASSERT_EQ(xnv_envinit(xnv_curmode()), 0);
    saved = xnv_env;
    to_utf8 = open_cvo("04e4e01c");
    from_utf8 = open_cvo("e01c04e4");
    ASSERT_NE(to_utf8, nullptr);
    ASSERT_NE(from_utf8, nullptr);
    int32_t flags[XNV_NCATS];
    ASSERT_EQ(xnv_loadlocale(&utf8loc, "en_US.utf8", flags), 0);
    char tmpl[] = "/tmp/qvr_cswrap_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setlcerrno(0);
  }
  void TearDown() override {
    xnv_env.cv_toos = saved.cv_toos;
    xnv_env.cv_fromos = saved.cv_fromos;
    xnv_env.cv_fromdb = saved.cv_fromdb;
    xnv_env.nameloc = saved.nameloc;
    xn_cv_unload(to_utf8);
    xn_cv_unload(from_utf8);
    xn_lc_unload(utf8loc);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A UTF-8 operating system and database under the CP1252 program.
  void os_utf8() {
    xnv_env.cv_toos = to_utf8;
    xnv_env.cv_fromos = from_utf8;
    xnv_env.cv_fromdb = from_utf8;
    xnv_env.nameloc = utf8loc;
  }
  void no_converters() {
    xnv_env.cv_toos = nullptr;
    xnv_env.cv_fromos = nullptr;
    xnv_env.cv_fromdb = nullptr;
  }
  std::string file_with(const std::string& bytes) {
    std::string p = dir + "/in" + std::to_string(serial++);
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p;
  }
  xnv_env_rec saved;
  xn_cvrec* to_utf8 = nullptr;
  xn_cvrec* from_utf8 = nullptr;
  xn_locrec* utf8loc = nullptr;
  std::string dir;
  int serial = 0;
};

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

TEST_F(CsWrap, NamesReachTheSystemInItsCodeSet) {
  os_utf8();
  const std::string prog = dir + "/caf\xe9";
  const std::string on_disk = dir + "/" + by_iconv("UTF-8", "CP1252", "caf\xe9");
  FILE* f = csfopen(prog.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(exists(on_disk));
  EXPECT_FALSE(exists(prog));
  struct stat st;
  EXPECT_EQ(csstat(prog.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(csstat((dir + "/none").c_str(), &st), -1);
  EXPECT_EQ(csstat(prog.c_str(), nullptr), -1);

  // A created file gets 0666 less the umask from csopen, its permission from cscreat.
  mode_t mask = umask(022);
  int fd = csopen((dir + "/na\xefve").c_str(), O_CREAT | O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(stat((dir + "/na\xc3\xafve").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fd = cscreat((dir + "/cr\xe8me").c_str(), 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(stat((dir + "/cr\xc3\xa8me").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(mask);
  fd = csopen(prog.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);

  // Bytes CP1252 leaves undefined cannot be converted: nothing is created
  // and the conversion error is the thread's locale error.
  setlcerrno(0);
  EXPECT_EQ(csfopen((dir + "/bad\x81").c_str(), "w"), nullptr);
  EXPECT_NE(getlcerrno(), 0);
  EXPECT_EQ(cscreat((dir + "/bad\x81").c_str(), 0600), -1);
  EXPECT_EQ(csopen((dir + "/bad\x81").c_str(), O_CREAT | O_WRONLY), -1);
  EXPECT_EQ(system(("test -z \"$(ls '" + dir + "' | grep bad)\"").c_str()), 0);
  EXPECT_EQ(csfopen(nullptr, "r"), nullptr);
  EXPECT_EQ(csopen(nullptr, O_RDONLY), -1);
}

TEST_F(CsWrap, ConvertedNamesMustFitTheirRoom) {
  os_utf8();
  // The converted name's length with its NUL against each wrapper's room:
  // csfopen takes 128 bytes and a NUL, the others 127.
  auto name_of = [&](size_t len) {
    std::string n = dir + "/";
    n.append(len - n.size(), 'n');
    return n;
  };
  for (size_t len : {127u, 128u, 129u}) {
    std::string n = name_of(len);
    FILE* f = csfopen(n.c_str(), "w");
    EXPECT_EQ(f != nullptr, len <= 128) << len;
    if (f != nullptr) fclose(f);
    EXPECT_EQ(exists(n), len <= 128) << len;
    unlink(n.c_str());
    int fd = csopen(n.c_str(), O_CREAT | O_WRONLY);
    EXPECT_EQ(fd >= 0, len <= 127) << len;
    if (fd >= 0) close(fd);
    EXPECT_EQ(exists(n), len <= 127) << len;
    unlink(n.c_str());
    fd = cscreat(n.c_str(), 0600);
    EXPECT_EQ(fd >= 0, len <= 127) << len;
    if (fd >= 0) close(fd);
    struct stat st;
    EXPECT_EQ(csstat(n.c_str(), &st) == 0, len <= 127) << len;
    unlink(n.c_str());
  }
  // The room counts converted bytes: 100 program bytes of e-acute and
  // letters that become 130 bytes do not fit.
  std::string n = dir + "/";
  while (n.size() < 70) n += 'x';
  while (n.size() < 100) n += '\xe9';
  EXPECT_EQ(csfopen(n.c_str(), "w"), nullptr);
  EXPECT_EQ(system(("test -z \"$(ls '" + dir + "')\"").c_str()), 0);
}

TEST_F(CsWrap, WithoutConvertersEachWrapperIsItsCall) {
  no_converters();
  // No room applies: a name of 200 bytes works as with fopen itself.
  std::string n = dir + "/";
  n.append(200 - n.size(), 'l');
  FILE* f = csfopen(n.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("abc\xe9", f);
  fclose(f);
  struct stat st;
  EXPECT_EQ(csstat(n.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  int fd = csopen(n.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  f = fopen(n.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::vector<int> got;
  for (int c; (c = csgetc(f)) != -1;) got.push_back(c);
  fclose(f);
  EXPECT_EQ(got, (std::vector<int>{'a', 'b', 'c', 0xE9}));
}

TEST_F(CsWrap, FileInputArrivesInTheProgramCodeSet) {
  os_utf8();
  std::mt19937 rng(6142);
  std::vector<unsigned char> alphabet;
  for (int c = 1; c < 256; c++)
    if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) alphabet.push_back(static_cast<unsigned char>(c));
  for (int round = 0; round < 50; round++) {
    std::string want;
    int n = 1 + static_cast<int>(rng() % 80);
    for (int i = 0; i < n; i++) want.push_back(static_cast<char>(alphabet[rng() % alphabet.size()]));
    FILE* f = fopen(file_with(by_iconv("UTF-8", "CP1252", want)).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    for (int c; (c = csgetc(f)) >= 0;) got.push_back(static_cast<char>(c));
    fclose(f);
    EXPECT_EQ(got, want);
  }
}

TEST_F(CsWrap, OneCharacterOfSeveralBytesReadsTheStreamOnce) {
  // A CP1252 file read by a UTF-8 program: the euro sign becomes three bytes.
  xnv_env.cv_fromos = to_utf8;
  xnv_env.nameloc = saved.locale;
  FILE* f = fopen(file_with("a\x80" "b").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(csgetc(f), 'a');
  EXPECT_EQ(csgetc(f), 0xE2);
  EXPECT_EQ(ftell(f), 2);
  EXPECT_EQ(csgetc(f), 0x82);
  EXPECT_EQ(csgetc(f), 0xAC);
  EXPECT_EQ(ftell(f), 2);
  EXPECT_EQ(csgetc(f), 'b');
  EXPECT_EQ(csgetc(f), -1);
  EXPECT_EQ(csgetc(f), -1);
  fclose(f);
  // A 0xFF byte is a character, not the end.
  f = fopen(file_with("\xff" "z").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(csgetc(f), 0xC3);
  EXPECT_EQ(csgetc(f), 0xBF);
  EXPECT_EQ(csgetc(f), 'z');
  EXPECT_EQ(csgetc(f), -1);
  fclose(f);
}

TEST_F(CsWrap, BadFileInputEndsTheText) {
  os_utf8();
  struct Case {
    const char* bytes;
    std::vector<int> got;  // up to the first -1
    int lcerr;             // the thread's locale error after it
  } cases[] = {
      {"ab\xe4\xb8\x80" "c", {'a', 'b'}, -23103},  // an ideograph has no CP1252 byte
      {"a\xc3(", {'a'}, 0},                        // an invalid sequence is a read failure
      {"a\xc3", {'a'}, 0},                         // end of file inside a character
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    FILE* f = fopen(file_with(c.bytes).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    setlcerrno(0);
    std::vector<int> got;
    for (int ch; (ch = csgetc(f)) != -1;) got.push_back(ch);
    EXPECT_EQ(got, c.got) << c.bytes;
    if (c.lcerr != 0) {
      EXPECT_EQ(getlcerrno(), c.lcerr) << c.bytes;
    }
    fclose(f);
  }
}

TEST_F(CsWrap, ArgumentVectorsAreConvertedUpToANullEntry) {
  ASSERT_EQ(csconvargv(nullptr, 2, nullptr), 0);
  char a0[] = "caf\xc3\xa9", a1[] = "x", a3[] = "never";
  char* argv[] = {a0, a1, nullptr, a3};
  ASSERT_EQ(csconvargv(from_utf8, 4, argv), 0);
  EXPECT_STREQ(argv[0], "caf\xe9");
  EXPECT_STREQ(argv[1], "x");
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_EQ(argv[3], a3);
  EXPECT_STREQ(a0, "caf\xc3\xa9");  // the original stays as it was
  cx_free(argv[0]);
  cx_free(argv[1]);
  char b0[] = "ok", b1[] = "\xe4\xb8\x80";
  char* bad[] = {b0, b1};
  EXPECT_EQ(csconvargv(from_utf8, 2, bad), -1);
  EXPECT_EQ(getlcerrno(), -23102);
  EXPECT_STREQ(bad[0], "ok");
  EXPECT_NE(bad[0], b0);
  EXPECT_EQ(bad[1], b1);
  cx_free(bad[0]);
  char* untouched[] = {a0};
  EXPECT_EQ(csconvargv(nullptr, 1, untouched), 0);
  EXPECT_EQ(untouched[0], a0);
}

TEST_F(CsWrap, PrintConvertsDatabaseStrings) {
  os_utf8();
  const char* db = "na\xc3\xafve caf\xc3\xa9";  // UTF-8 from the database
  const std::string prog = by_iconv("CP1252", "UTF-8", db);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(csfprintf(f, "%d and %S / %s", 42, db, db), 0);
  EXPECT_EQ(contents(f), "42 and " + prog + " / " + db);
  fclose(f);
  f = tmpfile();
  EXPECT_EQ(csfprintfs(f, "[%-14s|%S|%.4s]", db, db, db), 0);
  char want[128];
  snprintf(want, sizeof want, "[%-14s|%s|%.4s]", prog.c_str(), prog.c_str(), prog.c_str());
  EXPECT_EQ(contents(f), want);
  fclose(f);
  // A string that does not convert is printed as it came; a null one as "(null)".
  f = tmpfile();
  EXPECT_EQ(csfprintfs(f, "%s|%S|%s", "\xe4\xb8\x80", nullptr, "ok"), 0);
  EXPECT_EQ(contents(f), "\xe4\xb8\x80|(null)|ok");
  fclose(f);
  // Without a converter nothing changes.
  no_converters();
  f = tmpfile();
  EXPECT_EQ(csfprintfs(f, "%s %S", db, db), 0);
  EXPECT_EQ(contents(f), std::string(db) + " " + db);
  fclose(f);
  EXPECT_EQ(csfprintf(nullptr, "x"), -1);
  EXPECT_EQ(csfprintf(tmpfile(), nullptr), -1);
}

TEST_F(CsWrap, PrintedConversionsMatchSnprintf) {
  no_converters();
  struct Case {
    const char* fmt;
    int kind;  // 0 int, 1 long, 2 double, 3 string, 4 char
  } cases[] = {
      {"%d", 0},    {"%+05d", 0}, {"%-6i|", 0}, {"%x", 0},     {"%#X", 0},  {"%o", 0},   {"%u", 0},
      {"%ld", 1},   {"%lx", 1},   {"%12lu", 1}, {"%f", 2},     {"%.3e", 2}, {"%10.4G", 2}, {"%g", 2},
      {"%E", 2},    {"%s", 3},    {"%-8.3s|", 3}, {"%c", 4},   {"a%%b%d%%", 0}, {"%'d", 0},
  };
  const int iv = -123456;
  const long lv = 9876543210L;
  const double dv = 3.14159265358979;
  const char* sv = "string";
  for (const Case& c : cases) {
    char want[256];
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    switch (c.kind) {
      case 0: snprintf(want, sizeof want, c.fmt, iv); csfprintf(f, c.fmt, iv); break;
      case 1: snprintf(want, sizeof want, c.fmt, lv); csfprintf(f, c.fmt, lv); break;
      case 2: snprintf(want, sizeof want, c.fmt, dv); csfprintf(f, c.fmt, dv); break;
      case 3: snprintf(want, sizeof want, c.fmt, sv); csfprintf(f, c.fmt, sv); break;
      default: snprintf(want, sizeof want, c.fmt, 'Q'); csfprintf(f, c.fmt, 'Q'); break;
    }
    EXPECT_EQ(contents(f), want) << c.fmt;
    fclose(f);
  }
  // Several conversions, each with its own argument type.
  FILE* f = tmpfile();
  csfprintf(f, "%s=%ld (%5.1f%%) %c%d", "n", 1234567890123L, 99.25, 'x', 7);
  EXPECT_EQ(contents(f), "n=1234567890123 ( 99.2%) x7");
  fclose(f);
}

TEST_F(CsWrap, ConversionsOfOtherShapesArePrintedAsTheyStand) {
  no_converters();
  struct Case {
    const char* fmt;
    const char* want;  // printed with the argument 5, where one is taken
  } cases[] = {
      {"a%nb%d", "a%nb5"},      // no write through an argument
      {"%*d|%d", "%*d|5"},      // no width from the arguments
      {"%.*f|%d", "%.*f|5"},
      {"%1$d|%d", "%1$d|5"},    // no positional arguments
      {"%hd|%d", "%hd|5"},
      {"%lf|%d", "%lf|5"},      // l before anything but d i o u x X
      {"%lld|%d", "%lld|5"},
      {"%zu|%d", "%zu|5"},
      {"100%", "100%"},         // ends inside a conversion
      {"%5", "%5"},
      {"%5%|%d", "%|5"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(csfprintf(f, c.fmt, 5), 0) << c.fmt;
    EXPECT_EQ(contents(f), c.want) << c.fmt;
    fclose(f);
  }
}

TEST_F(CsWrap, StandardOutputForms) {
  os_utf8();
  fflush(stdout);
  std::string path = dir + "/stdout";
  int keep = dup(1);
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_GE(dup2(fd, 1), 0);
  close(fd);
  csprintf("%d %S %s|", 3, "\xc3\xa9", "\xc3\xa9");
  csprintfs("%s|", "\xc3\xa9");
  fflush(stdout);
  dup2(keep, 1);
  close(keep);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "3 \xe9 \xc3\xa9|\xe9|");
}

TEST_F(CsWrap, OperatingSystemPrintConvertsFormatAndStrings) {
  os_utf8();
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string want = by_iconv("UTF-8", "CP1252", "caf\xe9 na\xefve 3 2.5 7b 1234567890123 100%");
  EXPECT_EQ(osfprintf(f, "caf\xe9 %s %d %.1f %x %ld 100%%", "na\xefve", 3, 2.5, 123, 1234567890123L),
            static_cast<int>(want.size()));
  EXPECT_EQ(contents(f), want);
  fclose(f);
  // A string that cannot be converted fails the call before anything is printed.
  f = tmpfile();
  EXPECT_EQ(osfprintf(f, "x%sy%s", "ok", "bad\x81"), -1);
  EXPECT_EQ(contents(f), "");
  fclose(f);
  f = tmpfile();
  EXPECT_EQ(osfprintf(f, "bad\x81 %d", 1), -1);
  EXPECT_EQ(contents(f), "");
  fclose(f);
  // Shapes it does not pass arguments to are printed as they stand.
  f = tmpfile();
  EXPECT_EQ(osfprintf(f, "%n|%*d|%d", 9), 8);
  EXPECT_EQ(contents(f), "%n|%*d|9");
  fclose(f);
  // Without the converter it is the C library's vfprintf.
  no_converters();
  f = tmpfile();
  EXPECT_EQ(osfprintf(f, "caf\xe9 %s %05.1f", "x", 2.25), 12);
  EXPECT_EQ(contents(f), "caf\xe9 x 002.2");
  fclose(f);
  EXPECT_EQ(osfprintf(nullptr, "x"), -1);
}

TEST_F(CsWrap, RefusedAllocationsFailCleanly) {
  os_utf8();
  // Every allocation of a converting print refused in turn: the print
  // fails or falls back to the unconverted argument, and nothing leaks.
  for (long n = 1;; n++) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    int rc;
    bool failed;
    {
      auto guard = qvr::test::AllocFail::runtime(n);
      rc = csfprintfs(f, "%s:%d", "caf\xc3\xa9", 1);
      failed = guard.failed();
    }
    std::string out = contents(f);
    fclose(f);
    if (!failed) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(out, "caf\xe9:1");
      break;
    }
    if (rc == 0) {
      EXPECT_TRUE(out == "caf\xe9:1" || out == "caf\xc3\xa9:1") << n << " " << out;
    } else {
      EXPECT_EQ(rc, -1) << n;
      EXPECT_EQ(out, "") << n;
    }
  }
  for (long n = 1;; n++) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    int rc;
    bool failed;
    {
      auto guard = qvr::test::AllocFail::runtime(n);
      rc = osfprintf(f, "%s \xe9", "na\xefve");
      failed = guard.failed();
    }
    std::string out = contents(f);
    fclose(f);
    if (!failed) {
      EXPECT_EQ(out, "na\xc3\xafve \xc3\xa9");
      break;
    }
    EXPECT_EQ(rc, -1) << n;
    EXPECT_EQ(out, "") << n;
  }
}

TEST_F(CsWrap, PendingBytesBelongToTheThread) {
  // Each thread reads its own CP1252 file of euro signs and letters into
  // UTF-8: the bytes one thread has pending never reach the other.
  xnv_env.cv_fromos = to_utf8;
  xnv_env.nameloc = saved.locale;
  const std::string text[2] = {std::string(200, '\x80') + "a", "b" + std::string(200, '\x80')};
  std::string path[2] = {file_with(text[0]), file_with(text[1])};
  std::string got[2];
  auto reader = [&](int i) {
    ASSERT_NE(valstateget(), nullptr);
    FILE* f = fopen(path[i].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = csgetc(f)) >= 0;) got[i].push_back(static_cast<char>(c));
    fclose(f);
  };
  std::thread t0(reader, 0), t1(reader, 1);
  t0.join();
  t1.join();
  for (int i = 0; i < 2; i++) EXPECT_EQ(got[i], by_iconv("UTF-8", "CP1252", text[i])) << i;
}

}  // namespace
