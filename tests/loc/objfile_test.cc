// Object-file search order, the debug log and the token readers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "loc_fixture.h"

namespace {

using loctest::env;
using loctest::opened;

// Drives the object-file opener, the debug log, the token readers and a few small helpers, on a
// fixture that holds a temporary directory and installs a recording fopen hook. A search test
// creates files with mk, puts settings in env(), calls xn_objopen and compares opened(), the paths
// the hook saw in order, so failed attempts are checked as well as the final hit. A log test calls
// qvr::debug_reset when its settings change and before it reads the log back. Reader tests run
// through rest_after, which shows both the value and how far the stream was consumed.
class ObjFile : public loctest::LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    dir = loctest::temp_dir();
    // Paths in the tests are built on dir, and an empty one would root them at "/". A fatal
    // failure here makes the framework skip the test body.
    ASSERT_FALSE(dir.empty());
    xn_setextfunc(nullptr, XN_EXT_FOPEN, reinterpret_cast<xn_extfunc>(&loctest::recording_fopen));
  }
  void TearDown() override {
    LocTest::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // The double quotes around $(dirname ...) keep the parent path one shell word. A failed ASSERT
  // leaves mk but not the calling test, which runs on without the file.
  void mk(const std::string& rel) {
    std::string cmd = "mkdir -p \"$(dirname '" + dir + "/" + rel + "')\"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    loctest::write_text(dir + "/" + rel, "x\n");
  }
  std::string dir;
};

TEST_F(ObjFile, XnPathElementsInOrderEmptyOnesSkipped) {
  mk("b/N.cvo");
  // The doubled semicolon makes an empty element between a and b. Trying it would add a third path
  // to opened().
  env()["XN_PATH"] = dir + "/a;;" + dir + "/b";
  int err = 0;
  FILE* f = xn_objopen(&err, "N.cvo", "cv", "9", 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_EQ(opened()[0], dir + "/a/N.cvo");
  EXPECT_EQ(opened()[1], dir + "/b/N.cvo");
  // The failed attempt in a leaves no error behind once b succeeds.
  EXPECT_EQ(err, 0);
}

// The file does exist under the base directory, so a fallback would return a stream here instead
// of null.
TEST_F(ObjFile, XnPathFailureDoesNotFallBackToTheBase) {
  mk("xnv/cv9/N.cvo");
  env()["QUORVANTDIR"] = dir;
  env()["XN_PATH"] = dir + "/nowhere";
  int err = 0;
  EXPECT_EQ(xn_objopen(&err, "N.cvo", "cv", "9", 0), nullptr);
  EXPECT_EQ(err, XN_ENOFILE);
  EXPECT_EQ(opened(), std::vector<std::string>{dir + "/nowhere/N.cvo"});
}

TEST_F(ObjFile, EmptyXnPathIsUnsetAndQuorvantDirIsTheBase) {
  mk("xnv/cv/N.cvo");
  env()["XN_PATH"] = "";
  env()["QUORVANTDIR"] = dir;
  FILE* f = xn_objopen(nullptr, "N.cvo", "cv", "9", 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The kind and version are joined for the first try (cv + 9 gives cv9), and the directory
  // without the version comes second.
  EXPECT_EQ(opened(), (std::vector<std::string>{dir + "/xnv/cv9/N.cvo", dir + "/xnv/cv/N.cvo"}));
}

TEST_F(ObjFile, NeitherSettingUsesTheInstallPrefix) {
  env().clear();
  int err = 0;
  // The name is one no installation should hold, so both directories under the prefix are tried
  // and recorded.
  EXPECT_EQ(xn_objopen(&err, "qvr-no-such.cvo", "cv", "9", 0), nullptr);
  EXPECT_EQ(err, XN_ENOFILE);
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_EQ(opened()[0], std::string(qvr::install_prefix()) + "/xnv/cv9/qvr-no-such.cvo");
  EXPECT_EQ(opened()[1], std::string(qvr::install_prefix()) + "/xnv/cv/qvr-no-such.cvo");
}

TEST_F(ObjFile, SubdirectoryNamesUseBackslashes) {
  mk("xnv/lc11/en_us/0333.lco");
  env()["QUORVANTDIR"] = dir;
  FILE* f = xn_objopen(nullptr, "en_us\\0333.lco", "lc", "11", 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The backslash in the name reaches fopen as a slash.
  EXPECT_EQ(opened()[0], dir + "/xnv/lc11/en_us/0333.lco");
}

TEST_F(ObjFile, AbsoluteNamesAreOpenedWithoutSearch) {
  mk("x.cvo");
  env()["XN_PATH"] = dir + "/elsewhere";
  FILE* f = xn_objopen(nullptr, (dir + "/x.cvo").c_str(), "cv", "9", 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(opened(), std::vector<std::string>{dir + "/x.cvo"});
  // Emptied so that the next comparison sees the paths of one call.
  opened().clear();
  // c:/x.cvo counts as absolute (opened as it stands); x:y does not.
  EXPECT_EQ(xn_objopen(nullptr, "c:/x.cvo", "cv", "9", 0), nullptr);
  EXPECT_EQ(opened(), std::vector<std::string>{"c:/x.cvo"});
  opened().clear();
  EXPECT_EQ(xn_objopen(nullptr, "x:y", "cv", "9", 0), nullptr);
  // Without a slash after the colon the name is relative and goes through XN_PATH.
  EXPECT_EQ(opened(), std::vector<std::string>{dir + "/elsewhere/x:y"});
}

TEST_F(ObjFile, MarkedNamesOpenDirectly) {
  mk("dir/en_us/0333.lco");
  env()["XN_PATH"] = dir + "/elsewhere";
  // The 0xff byte marks the name and turns into a slash, as does the backslash. The literal is
  // split after "\xff" because the "e" of en_us is a hex digit and would be taken into the escape.
  std::string name = dir + "/dir" + "\xff" + "en_us\\0333.lco";
  FILE* f = xn_objopen(nullptr, name.c_str(), "lc", "11", 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(opened(), std::vector<std::string>{dir + "/dir/en_us/0333.lco"});
  int err = 0;
  EXPECT_EQ(xn_openmarked(&err, (dir + "\xffnothing").c_str()), nullptr);
  EXPECT_EQ(err, XN_ENOFILE);
}

TEST_F(ObjFile, MarkedNameCopyFailsWithError3) {
  auto fail = qvr::test::AllocFail::locale(1);
  int err = 0;
  EXPECT_EQ(xn_openmarked(&err, "a\xff" "b"), nullptr);
  // The refused allocation is reported as such, distinct from the XN_ENOFILE of a file that is not
  // there.
  EXPECT_EQ(err, XN_ENOMEM);
}

TEST_F(ObjFile, OverlongPathsAreNotTruncated) {
  std::string longname(1100, 'n');
  env()["XN_PATH"] = dir;
  int err = 0;
  EXPECT_EQ(xn_objopen(&err, longname.c_str(), "cv", "9", 0), nullptr);
  EXPECT_EQ(err, XN_ENOFILE);
  // Nothing reaches fopen: a path cut to fit could name a different file.
  EXPECT_TRUE(opened().empty());
}

TEST_F(ObjFile, CLibraryFlagBypassesTheFopenHook) {
  mk("xnv/cm3/registry");
  env()["QUORVANTDIR"] = dir;
  FILE* f = xn_objopen(nullptr, "registry", "cm", "3", 1);
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The last argument of 1 opens the file past the hook, hence a valid stream with nothing
  // recorded.
  EXPECT_TRUE(opened().empty());
}

// A missing file reads as empty text, so a log that was not written fails the text checks.
std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The setting counts as on when it begins with "on" in either case: "ONWARDS" switches the log on,
// "o" and "off" do not.
TEST_F(ObjFile, DebugLogSettingValues) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"On", true}, {"oN", true}, {"on", true}, {"ONWARDS", true}, {"o", false}, {"off", false}, {"", false}};
  int i = 0;
  for (const Case& c : cases) {
    qvr::debug_reset();
    // Each case needs a new name, since the log refuses a file that already exists.
    std::string log = dir + "/log" + std::to_string(i++);
    env()["XNVLOG"] = c.value;
    env()["XNVLOGFILE"] = log;
    xn_dbglog("hello");
    qvr::debug_reset();
    bool exists = access(log.c_str(), F_OK) == 0;
    EXPECT_EQ(exists, c.on) << c.value;
    if (exists) {
      std::string text = slurp(log);
      // rfind with position 0 matches at the start alone, so this is a prefix test.
      EXPECT_EQ(text.rfind("----\nXNV log started ", 0), 0u) << text;
      EXPECT_NE(text.find("----\nhello\n"), std::string::npos) << text;
      struct stat st;
      ASSERT_EQ(stat(log.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(ObjFile, DebugLogRecordsSearchAttempts) {
  std::string log = dir + "/search.log";
  env()["XNVLOG"] = "on";
  env()["XNVLOGFILE"] = log;
  env()["XN_PATH"] = dir + "/a";
  xn_objopen(nullptr, "N.cvo", "cv", "9", 0);
  qvr::debug_reset();
  std::string text = slurp(log);
  EXPECT_NE(text.find("Could not open: " + dir + "/a/N.cvo\n"), std::string::npos) << text;
  // This cannot match the line checked above, where the directory stands between the colon and the
  // name.
  EXPECT_NE(text.find("Could not open: N.cvo\n"), std::string::npos) << text;
}

TEST_F(ObjFile, DebugLogNeverReusesOrFollowsAnExistingFile) {
  std::string existing = dir + "/existing";
  loctest::write_text(existing, "keep\n");
  std::string target = dir + "/target";
  loctest::write_text(target, "victim\n");
  std::string link = dir + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Writing through the link would alter target, so both contents are compared after the loop.
  for (const std::string& p : {existing, link}) {
    qvr::debug_reset();
    env()["XNVLOG"] = "on";
    env()["XNVLOGFILE"] = p;
    xn_dbglog("must not appear");
  }
  qvr::debug_reset();
  EXPECT_EQ(slurp(existing), "keep\n");
  EXPECT_EQ(slurp(target), "victim\n");
}

// Count of this process's open descriptors.
int open_fds() {
  int n = 0;
  // The count takes in ".", ".." and the descriptor opendir itself holds, so compare two results
  // rather than use one alone.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(ObjFile, DebugLogNeedsAFileSetting) {
  // Switched on with no file named, the log opens nothing: no descriptor
  // is kept, and no file appears in the working directory (where a fixed
  // relative name such as "c:\xnv.log" would land).
  std::string dir = loctest::temp_dir();
  char here[4096];
  // The old directory is kept because the test must step out of the temporary one before removing
  // it.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int before = open_fds();
  env()["XNVLOG"] = "on";
  xn_dbglog("nowhere to go");
  // A second message shows that repeated calls do not pile up descriptors either.
  xn_dbglog("still nowhere");
  EXPECT_EQ(open_fds(), before);
  int entries = 0;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
  }
  EXPECT_EQ(entries, 0);
  // The same settings with a file named do open the log.
  qvr::debug_reset();
  env()["XNVLOGFILE"] = dir + "/named.log";
  xn_dbglog("now logged");
  // An open log holds exactly one descriptor between messages.
  EXPECT_EQ(open_fds(), before + 1);
  qvr::debug_reset();
  EXPECT_EQ(chdir(here), 0);
  // rmdir takes an empty directory only, so the log goes first. The fixture's TearDown does not
  // know this local directory.
  unlink((dir + "/named.log").c_str());
  rmdir(dir.c_str());
}

TEST_F(ObjFile, PopupsBecomeStandardErrorLinesWhenAsked) {
  env()["XNVDEBUG"] = "On";
  testing::internal::CaptureStderr();
  xn_dbglog("popup text");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "XNV: popup text\n");
  // Without the reset the changed XNVDEBUG value might not be picked up.
  qvr::debug_reset();
  env()["XNVDEBUG"] = "no";
  testing::internal::CaptureStderr();
  xn_dbglog("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Runs a reader over text; returns what it produced and the rest of the stream.
template <typename F>
std::string rest_after(const std::string& text, F read) {
  // Casting const away is sound because mode "r" does not write to the buffer.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  read(f);
  std::string rest;
  // c is an int so that a 0xff byte, as in the "7\xff" case, stays distinct from EOF.
  for (int c; (c = fgetc(f)) != EOF;) rest += static_cast<char>(c);
  fclose(f);
  return rest;
}

// The reader skips leading white space, and the character after the digits stays in the stream.
// With no number it yields 0 and still consumes a character: "abc" leaves "bc". A value too large
// is clamped to 2147483647 with its remaining digits consumed.
TEST_F(ObjFile, IntegerReader) {
  struct Case {
    const char* text;
    int value;
    const char* rest;
  } cases[] = {
      {"   -42x", -42, "x"}, {"abc", 0, "bc"}, {"\n\t+17 9", 17, " 9"}, {"0", 0, ""},
      {"12345678901234567890123456789012345678901234567890;", 2147483647, ";"},
      {"", 0, ""}, {"-", 0, ""}, {"7\xff", 7, "\xff"},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a result that was not stored shows up.
    int v = -99;
    std::string rest = rest_after(c.text, [&](FILE* f) { v = xn_rdint(f); });
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

// xn_rdhexn takes exactly the given count of characters, and one that is no hex digit counts as 0:
// " 1" read as two gives 0 * 16 + 1 = 1.
TEST_F(ObjFile, HexAndFloatAndWordReaders) {
  int v = 0;
  EXPECT_EQ(rest_after("0Ff!", [&](FILE* f) { v = xn_rdhexn(f, 3); }), "!");
  EXPECT_EQ(v, 255);
  EXPECT_EQ(rest_after("DEADBEEF9", [&](FILE* f) { v = xn_rdhexn(f, 8); }), "9");
  // The top bit is set, so the int is negative and is compared as unsigned.
  EXPECT_EQ(static_cast<unsigned>(v), 0xDEADBEEFu);
  EXPECT_EQ(rest_after(" 1", [&](FILE* f) { v = xn_rdhexn(f, 2); }), "");  // skips nothing
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rest_after("a7z", [&](FILE* f) { v = xn_rdhex2(f); }), "z");
  EXPECT_EQ(v, 0xa7);
  EXPECT_EQ(rest_after("g", [&](FILE* f) { v = xn_rdhexdigit(f); }), "");
  EXPECT_EQ(v, 0);
  double d = 0;
  EXPECT_EQ(rest_after("  1.5e2,", [&](FILE* f) { d = xn_rdfloat(f); }), ",");
  EXPECT_DOUBLE_EQ(d, 150.0);
  char w[4];
  // The buffer holds three characters and the terminator. The rest of the word, "def", is read and
  // dropped, so the stream stands at the blank.
  EXPECT_EQ(rest_after("abcdef ghi", [&](FILE* f) { xn_rdword(w, sizeof w, f); }), " ghi");
  EXPECT_STREQ(w, "abc");
  EXPECT_EQ(rest_after("end", [&](FILE* f) { xn_rdword(w, sizeof w, f); }), "");
  EXPECT_STREQ(w, "end");
  EXPECT_EQ(rest_after("  \n x", [](FILE* f) { xn_rdskip(f); }), "x");
}

// Unlike xn_rdint, the strict readers return false for a missing, short or out-of-range number,
// and read_int leaves "abc" unconsumed.
TEST_F(ObjFile, StrictReadersRejectWhatIsNotThere) {
  int v;
  double d;
  EXPECT_EQ(rest_after("abc", [&](FILE* f) { EXPECT_FALSE(qvr::read_int(f, &v)); }), "abc");
  // The text has 12 characters, so this asks just that something was consumed, not how much.
  EXPECT_EQ(rest_after("99999999999 ", [&](FILE* f) { EXPECT_FALSE(qvr::read_int(f, &v)); }).size() < 12, true);
  rest_after("0g", [&](FILE* f) { EXPECT_FALSE(qvr::read_hex(f, 2, &v)); });
  rest_after("0", [&](FILE* f) { EXPECT_FALSE(qvr::read_hex(f, 2, &v)); });
  rest_after("1e999", [&](FILE* f) { EXPECT_FALSE(qvr::read_float(f, &d)); });
  rest_after("--", [&](FILE* f) { EXPECT_FALSE(qvr::read_float(f, &d)); });
  rest_after(" -12 ", [&](FILE* f) {
    EXPECT_TRUE(qvr::read_int(f, &v));
    EXPECT_EQ(v, -12);
  });
}

// A negative number counts as one digit in xn_ndigits (-500 gives 1), as does 0. In base 16, 255
// is ff with two digits and 256 is 100 with three.
TEST_F(ObjFile, SmallHelpers) {
  struct Case {
    int32_t v;
    int base;
    int n;
  } cases[] = {{0, 10, 1}, {9, 10, 1}, {10, 10, 2}, {-500, 10, 1}, {2147483647, 10, 10}, {255, 16, 2}, {256, 16, 3}, {5, 2, 3}};
  for (const Case& c : cases) EXPECT_EQ(xn_ndigits(c.v, c.base), c.n) << c.v << " base " << c.base;
  EXPECT_EQ(xn_undigits(4294967295u, 10), 10);
  EXPECT_EQ(xn_undigits(0, 10), 1);
  EXPECT_EQ(xn_undigits(65535, 16), 4);
  EXPECT_EQ(xn_alloc(0), nullptr);
  xn_release(nullptr);
  void* p = xn_alloc(4);
  ASSERT_NE(p, nullptr);
  xn_destroystring(p);
  env()["EMPTY"] = "";
  env()["FULL"] = "v";
  // An empty variable gives null just like one that is not set, so callers need a single check.
  EXPECT_EQ(xn_getenvnz("EMPTY"), nullptr);
  EXPECT_EQ(xn_getenvnz("UNSET"), nullptr);
  EXPECT_STREQ(xn_getenvnz("FULL"), "v");
}

}  // namespace
