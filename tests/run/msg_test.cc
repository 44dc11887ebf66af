// Message files: the file layout worked out by hand, the index search in
// both entry forms, the block cache, truncation, the fallback texts, the
// candidate directories, malformed files, and the files the build installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "envmsg_fixture.h"
#include "qvrloc.h"
#include "qvrrun/msg.h"
#include "values/locenv/xnvenv.h"
#include "qvr/sqlerr.h"

using namespace qvr::testing;

namespace {

class MsgFile : public ::testing::Test {
 protected:
  void SetUp() override { reset_msgstate(); }
  void TearDown() override { reset_msgstate(); }

  // Points the thread at a fixture file.
  std::string use(const std::string& rel, const std::string& bytes) {
    std::string p = dir_.write(rel, bytes);
    EXPECT_EQ(rt_setmsgfile(p.c_str()), 0);
    return p;
  }
  std::string text(int number, int size = 512, int* rc = nullptr, int* len = nullptr) {
    std::vector<char> buf(static_cast<size_t>(std::max(size, 1)), '\x7f');
    int l = -99;
    int r = msgtext(number, buf.data(), static_cast<int16_t>(size), &l, nullptr);
    if (rc != nullptr) *rc = r;
    if (len != nullptr) *len = l;
    return std::string(buf.data());
  }

  ScratchDir dir_;
  EnvScope env_;
};

// A file assembled byte by byte from the layout: magic 0xFE68, two entries
// {-5, 3 bytes at 20} and {7, 2 bytes at 23}, then the texts.
TEST_F(MsgFile, ReadsTheNarrowLayoutWorkedOutByHand) {
  const char bytes[] =
      "\xFE\x68\x00\x02"
      "\xFF\xFB\x00\x03\x00\x00\x00\x14"
      "\x00\x07\x00\x02\x00\x00\x00\x17"
      "abcde";
  use("hand8.qrm", std::string(bytes, sizeof bytes - 1));
  int rc, len;
  EXPECT_EQ(text(-5, 512, &rc, &len), "abc");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(text(7, 512, &rc, &len), "de");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(len, 2);
}

// The wide form: 0xFE69, {-40000, 4 bytes at 14}, then {40000, 1 byte at 18}.
TEST_F(MsgFile, ReadsTheWideLayoutWorkedOutByHand) {
  const char bytes[] =
      "\xFE\x69\x00\x02"
      "\xFF\xFF\x63\xC0\x00\x04\x00\x00\x00\x18"
      "\x00\x00\x9C\x40\x00\x01\x00\x00\x00\x1C"
      "wxyzQ";
  use("hand10.qrm", std::string(bytes, sizeof bytes - 1));
  int rc;
  EXPECT_EQ(text(-40000, 512, &rc), "wxyz");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text(40000, 512, &rc), "Q");
  EXPECT_EQ(rc, 0);
  // -40000 and 40000 share their low 16 bits with -25536 and -25536: no match.
  EXPECT_EQ(text(-25536, 512, &rc), "Unknown error message number '-25536'\n");
  EXPECT_EQ(rc, qvr::sqlerr::kMsgNotFound);
}

// Every number of a file of n entries is found and every gap reports -1228,
// for sizes around the 8-entry block and both entry forms.
TEST_F(MsgFile, SearchFindsEveryEntryAndNoGap) {
  for (bool wide : {false, true}) {
    for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 64, 200}) {
      std::vector<MsgEntry> es;
      for (int i = 0; i < n; i++) {
        int num = (wide ? -70000 : -3000) + i * 3;
        es.push_back({num, "text " + std::to_string(num)});
      }
      reset_msgstate();
      use("search-" + std::to_string(wide) + "-" + std::to_string(n) + ".qrm", qrm_image(es, wide));
      for (const MsgEntry& e : es) {
        int rc;
        ASSERT_EQ(text(e.number, 512, &rc), e.text) << n << " wide " << wide;
        ASSERT_EQ(rc, 0);
        for (int gap : {e.number - 1, e.number + 1}) {
          text(gap, 512, &rc);
          ASSERT_EQ(rc, qvr::sqlerr::kMsgNotFound) << gap << " in " << n << " wide " << wide;
        }
      }
    }
  }
}

TEST_F(MsgFile, NumbersOutsideTheIndexGiveTheUnknownNumberText) {
  use("range.qrm", qrm_image({{-10, "minus ten"}, {0, "zero"}, {10, "ten"}}, false));
  int rc;
  EXPECT_EQ(text(-11, 512, &rc), "Unknown error message number '-11'\n");
  EXPECT_EQ(rc, qvr::sqlerr::kMsgNotFound);
  EXPECT_EQ(text(11, 512, &rc), "Unknown error message number '11'\n");
  EXPECT_EQ(rc, qvr::sqlerr::kMsgNotFound);
  // The fallback asked for itself has no fallback.
  char buf[32] = "untouched";
  EXPECT_EQ(msgtext(32766, buf, sizeof buf, nullptr, nullptr), -1);
  EXPECT_STREQ(buf, "");
}

TEST_F(MsgFile, TruncatesIntoSmallBuffers) {
  std::string t40(40, 'x');
  for (size_t i = 0; i < t40.size(); i++) t40[i] = static_cast<char>('a' + i % 26);
  use("cut.qrm", qrm_image({{1, t40}}, false));
  struct Case {
    int size;
    int rc;
    size_t kept;
  };
  for (Case c : {Case{1, qvr::sqlerr::kMsgTextCut, 0}, Case{2, qvr::sqlerr::kMsgTextCut, 1}, Case{10, qvr::sqlerr::kMsgTextCut, 9},
                 Case{40, qvr::sqlerr::kMsgTextCut, 39}, Case{41, 0, 40}, Case{512, 0, 40}}) {
    int rc, len;
    EXPECT_EQ(text(1, c.size, &rc, &len), t40.substr(0, c.kept)) << c.size;
    EXPECT_EQ(rc, c.rc) << c.size;
    EXPECT_EQ(len, 40) << c.size;
  }
}

TEST_F(MsgFile, NeighboursInOneBlockReadTheIndexOnce) {
  std::vector<MsgEntry> es;
  for (int i = 0; i < 40; i++) es.push_back({100 + i, "m" + std::to_string(i)});
  use("block.qrm", qrm_image(es, false));
  EXPECT_EQ(text(120), "m20");  // opens the file and fills the block cache
  int r1, r2, r3;
  {
    IoCounter io;
    EXPECT_EQ(text(121), "m21");
    r1 = IoCounter::reads;
    EXPECT_EQ(text(122), "m22");
    r2 = IoCounter::reads - r1;
    EXPECT_EQ(IoCounter::opens, 0);
  }
  EXPECT_EQ(r1, 1);  // the text only: the number was in the cached block
  EXPECT_EQ(r2, 1);
  {
    IoCounter io;
    EXPECT_EQ(text(100), "m0");  // another block: index reads, then the text
    r3 = IoCounter::reads;
  }
  EXPECT_GE(r3, 2);
}

TEST_F(MsgFile, MmsgtextRereadsOnlyForANewNumber) {
  use("mm.qrm", qrm_image({{0, "zero"}, {5, "five"}, {6, "six"}}, false));
  EXPECT_STREQ(rt_mmsgtext(5), "five");
  {
    IoCounter io;
    EXPECT_STREQ(rt_mmsgtext(5), "five");
    EXPECT_EQ(IoCounter::reads, 0);
    EXPECT_STREQ(rt_mmsgtext(6), "six");
    EXPECT_GE(IoCounter::reads, 1);
    int before = IoCounter::reads;
    EXPECT_STREQ(rt_mmsgtext(0), "zero");
    EXPECT_STREQ(rt_mmsgtext(0), "zero");  // 0 is always read again
    EXPECT_GE(IoCounter::reads, before + 2);
  }
}

TEST_F(MsgFile, RseekmsgLeavesTheStreamAtTheText) {
  use("seek.qrm", qrm_image({{3, "three"}, {4, "four!"}}, true));
  FILE* f = nullptr;
  ASSERT_EQ(rt_rseekmsg(4, &f), 0);
  ASSERT_NE(f, nullptr);
  char b[6] = {};
  ASSERT_EQ(fread(b, 1, 5, f), 5u);
  EXPECT_STREQ(b, "four!");
  FILE* g = reinterpret_cast<FILE*>(0x1);
  EXPECT_EQ(rt_rseekmsg(9, &g), qvr::sqlerr::kMsgNotFound);
  EXPECT_EQ(g, reinterpret_cast<FILE*>(0x1));
}

// Malformed files: each gives its code, a fallback text and no read outside
// the file (the ASan build checks the last part).
TEST_F(MsgFile, MalformedFilesGiveTheirCodes) {
  std::string good = qrm_image({{1, "one"}, {2, "two"}}, false);
  std::string past_count = good;
  past_count[3] = 50;  // 50 entries announced, 2 present
  std::string past_text = good;
  past_text[11] = static_cast<char>(0xF0);  // entry 1's offset points past the end
  std::string long_text = good;
  long_text[7] = 100;  // entry 1's length runs past the end
  std::string neg_off = good;
  neg_off[8] = static_cast<char>(0x80);
  std::string neg_count = good;
  neg_count[2] = static_cast<char>(0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
  } cases[] = {
      {"empty", "", qvr::sqlerr::kMsgFileFormat},
      {"short-header", "\xFE\x68", qvr::sqlerr::kMsgFileFormat},
      {"wrong-magic", "\xFE\x67" + good.substr(2), qvr::sqlerr::kMsgFileFormat},
      {"byte-swapped-magic", "\x68\xFE" + good.substr(2), qvr::sqlerr::kMsgFileFormat},
      {"count-past-end", past_count.substr(0, 4 + 16), qvr::sqlerr::kMsgFileRead},
      {"offset-past-end", past_text, qvr::sqlerr::kMsgFileRead},
      {"text-past-end", long_text, qvr::sqlerr::kMsgFileRead},
      {"negative-offset", neg_off, qvr::sqlerr::kMsgFileRead},
      {"negative-count", neg_count, qvr::sqlerr::kMsgNotFound},
      {"header-only", good.substr(0, 4), qvr::sqlerr::kMsgFileRead},
  };
  for (const Case& c : cases) {
    reset_msgstate();
    use(std::string("bad-") + c.name + ".qrm", c.bytes);
    int rc;
    std::string t = text(1, 512, &rc);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(t, "Unknown error message number '1'\n") << c.name;
  }
}

TEST_F(MsgFile, MissingFileGivesTheCannotOpenText) {
  std::string p = dir_.path() + "/absent.qrm";
  ASSERT_EQ(rt_setmsgfile(p.c_str()), 0);
  int rc;
  EXPECT_EQ(text(1, 512, &rc), "Cannot open file '" + p + "'\n");
  EXPECT_EQ(rc, qvr::sqlerr::kMsgFileOpen);
  // Cut to the buffer like any text.
  EXPECT_EQ(text(1, 8, &rc), "Cannot ");
  char buf[16] = "untouched";
  EXPECT_EQ(msgtext(32765, buf, sizeof buf, nullptr, nullptr), -1);
}

// A fallback text from a file is data: only its one %d takes the number.
TEST_F(MsgFile, FallbackTextsAreNeverFormats) {
  use("fmt.qrm", qrm_image({{32766, "n=%d %s %n %x %% %d%"}}, false));
  int rc;
  EXPECT_EQ(text(77, 512, &rc), "n=77 %s %n %x % %d%");
  EXPECT_EQ(rc, qvr::sqlerr::kMsgNotFound);
}

TEST_F(MsgFile, SetmsgfileRefusesLongPaths) {
  std::string p127(127, 'p'), p128(128, 'p');
  p127[0] = p128[0] = '/';
  EXPECT_EQ(rt_setmsgfile(p127.c_str()), 0);
  EXPECT_EQ(rt_setmsgfile(p128.c_str()), -1);
  valstate* vs = valstateget();
  EXPECT_EQ(std::string(vs->msgpath), p127);  // unchanged by the refused call
  EXPECT_EQ(rt_setmsgfile(nullptr), 0);
  EXPECT_EQ(vs->msgpath[0], '\0');
}

TEST_F(MsgFile, LocaleStartUpFailureGivesTheBuiltInText) {
  int16_t mode = xnv_env.mode;
  xnv_env.mode = 3;  // no such mode: the set-up fails with -23111
  int rc, len;
  std::string t = text(-206, 512, &rc, &len);
  std::string cut = text(-206, 9, nullptr, nullptr);
  xnv_env.mode = mode;
  EXPECT_EQ(rc, -23111);
  EXPECT_EQ(t, "Internal error.  Illegal argument for locale initialization.");
  EXPECT_EQ(len, static_cast<int>(t.size()));
  EXPECT_EQ(cut, "Internal");  // size - 1 characters
}

TEST(MsgFileTable, FilesByAbsoluteNumber) {
  struct Case {
    int number;
    const char* file;
  } cases[] = {{-206, "sql.qrm"}, {206, "sql.qrm"},   {-99, "os.qrm"},       {-1000, "os.qrm"},
               {-1227, "values.qrm"}, {-1803, "conn.qrm"}, {-23101, "locale.qrm"}, {-25540, "net.qrm"},
               {-27001, "net.qrm"}, {-33501, "os.qrm"},  {32766, "os.qrm"},     {-2147483647 - 1, "os.qrm"}};
  for (const Case& c : cases) EXPECT_STREQ(msgfilename(c.number), c.file) << c.number;
}

// The candidate directories below QUORVANTDIR, in their order.
class MsgPath : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_msgstate();
    env_.set("QUORVANTDIR=" + dir_.path());
    env_.set("DBLANG=");
    env_.set("DBNLS=");
    env_.set("LANG=");
    valstateget()->qvrdir = nullptr;  // read again from the store
  }
  void TearDown() override {
    rt_qvr_putenv("DBLANG=");
    reset_msgstate();
    valstateget()->qvrdir = nullptr;
  }
  std::string found(const char* name) {
    const char* p = rt_rmsgfname(name);
    return p == nullptr ? "<null>" : p;
  }
  ScratchDir dir_;
  EnvScope env_;
};

// The locale library maps locale names to message directories from the
// code-set registry of the installation tree, which it finds through its
// own getenv hook (the process environment).
bool locale_names_map() {
  char out[11];
  return xn_lc_spec2msg_dname(nullptr, "de_DE.8859-1", out, nullptr, nullptr) == 0;
}

TEST_F(MsgPath, CandidatesInOrder) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);  // for the locale library only
  bool mapped = locale_names_map();
  env_.set("DBLANG=fr");
  env_.set("CLIENT_LOCALE=de_DE.8859-1");
  const std::string b = dir_.path() + "/";
  // Created from the last candidate to the first; after each, the newest
  // file is the one found. "fr" names no locale, so it has no message
  // directory of its own.
  std::vector<std::string> rels = {"msg/english/f.qrm", "msg/f.qrm", "msg/en_US.1252/f.qrm",
                                   "msg/en_us/04E4/f.qrm", "msg/de_DE.8859-1/f.qrm"};
  if (mapped) rels.push_back("msg/de_de/0333/f.qrm");
  rels.push_back("fr/f.qrm");
  rels.push_back("msg/fr/f.qrm");
  EXPECT_EQ(found("f.qrm"), "");
  for (const std::string& rel : rels) {
    dir_.write(rel, "x");
    EXPECT_EQ(found("f.qrm"), b + rel);
  }
  unsetenv("QUORVANTDIR");
}

TEST_F(MsgPath, MessageDirectoryOfTheLanguage) {
  setenv("QUORVANTDIR", QVR_TEST_DIST, 1);
  bool mapped = locale_names_map();
  env_.set("DBLANG=en_US.1252");
  dir_.write("msg/g.qrm", "x");
  dir_.write("msg/en_us/04e4/g.qrm", "x");
  std::string got = found("g.qrm");
  unsetenv("QUORVANTDIR");
  if (!mapped) GTEST_SKIP() << "the locale library maps no locale name here";
  EXPECT_EQ(got, dir_.path() + "/msg/en_us/04e4/g.qrm");
}

TEST_F(MsgPath, LangStandsInForDblangUnderDbnls) {
  env_.set("LANG=it");
  dir_.write("msg/it/g.qrm", "x");
  dir_.write("msg/g.qrm", "x");
  EXPECT_EQ(found("g.qrm"), dir_.path() + "/msg/g.qrm");  // DBNLS unset: LANG is not used
  env_.set("DBNLS=1");
  EXPECT_EQ(found("g.qrm"), dir_.path() + "/msg/it/g.qrm");
  env_.set("DBNLS=");
}

TEST_F(MsgPath, TrailingSlashIsNotDoubled) {
  env_.set("QUORVANTDIR=" + dir_.path() + "/");
  dir_.write("msg/h.qrm", "x");
  EXPECT_EQ(found("h.qrm"), dir_.path() + "/msg/h.qrm");
}

TEST_F(MsgPath, PathsThatCannotFit) {
  // 128 - len(dir) - 6 - len(name) must stay above 20.
  std::string dirname = dir_.path();
  std::string name(128 - dirname.size() - 6 - 20, 'n');
  EXPECT_EQ(found(name.c_str()), "<null>");
  name.pop_back();
  EXPECT_EQ(found(name.c_str()), "");  // fits the rule, exists nowhere
  EXPECT_EQ(found(nullptr), "<null>");
  // A QUORVANTDIR too long for any message path: -1230, and the fallback
  // text, which cannot be found either, is the built-in one.
  env_.set("QUORVANTDIR=/" + std::string(110, 'd'));
  char buf[64];
  EXPECT_EQ(msgtext(-206, buf, sizeof buf, nullptr, nullptr), qvr::sqlerr::kMsgPathTooLong);
  EXPECT_STREQ(buf, "Unknown error message number '-206'\n");
}

TEST_F(MsgPath, NegativeNumbersUseTheFileOfTheirAbsoluteValue) {
  dir_.write("msg/sql.qrm", qrm_image({{-206, "negative"}, {206, "positive"}}, false));
  char buf[64];
  EXPECT_EQ(msgtext(-206, buf, sizeof buf, nullptr, nullptr), 0);
  EXPECT_STREQ(buf, "negative");
  EXPECT_EQ(msgtext(206, buf, sizeof buf, nullptr, nullptr), 0);
  EXPECT_STREQ(buf, "positive");
}

// The files the build installs into dist/msg.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_msgstate();
    env_.set(std::string("QUORVANTDIR=") + QVR_TEST_DIST);
    env_.set("DBLANG=");
    env_.set("CLIENT_LOCALE=");
    valstateget()->qvrdir = nullptr;
  }
  void TearDown() override {
    reset_msgstate();
    valstateget()->qvrdir = nullptr;
  }
  EnvScope env_;
};

TEST_F(Installed, EverySourceLineIsFoundThroughTheExports) {
  std::string srcdir = std::string(QVR_TEST_SRC) + "/data/msg/";
  int checked = 0;
  for (const char* f : {"sql", "values", "conn", "nls", "foreign", "locale", "net", "os"}) {
    std::ifstream in(srcdir + f + ".txt");
    ASSERT_TRUE(in) << f;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      int n = std::stoi(line);
      std::string want = line.substr(line.find(' ') + 1);
      for (size_t p; (p = want.find("\\n")) != std::string::npos;) want.replace(p, 2, "\n");
      // The file each number lives in is the one the search picks for it.
      EXPECT_EQ(std::string(msgfilename(n)), std::string(f) + ".qrm") << n;
      char buf[512];
      int32_t len = -1;
      ASSERT_EQ(rgetlmsg(n, buf, sizeof buf, &len), 0) << n;
      EXPECT_EQ(std::string(buf), want) << n;
      EXPECT_EQ(len, static_cast<int32_t>(want.size()));
      checked++;
    }
  }
  EXPECT_GT(checked, 200);
}

TEST_F(Installed, ExportedEntries) {
  char a[128];
  EXPECT_EQ(rgetmsg(-206, a, sizeof a), 0);
  EXPECT_STREQ(a, "The table %s is not in the database.");
  EXPECT_STREQ(mmsgtext(-1803), "The connection does not exist.");
  std::string pam = std::string(QVR_TEST_DIST) + "/msg/qvrxmsg.pam";
  EXPECT_EQ(std::string(rmsgfname("qvrxmsg.pam")), pam);
  EXPECT_STREQ(rmsgfname("no-such-file.qrm"), "");
  // A missing number in an installed file: the installed 32766 text.
  char c[128];
  EXPECT_EQ(rgetmsg(-1299, c, sizeof c), qvr::sqlerr::kMsgNotFound);
  EXPECT_STREQ(c, "Unknown error message number '-1299'\n");
}

// The SQLSTATE table the build installs, read here with its layout: magic,
// count, 13-byte records sorted by code, highest first, one per code.
TEST_F(Installed, SqlstateTableLayout) {
  std::ifstream in(std::string(QVR_TEST_DIST) + "/msg/qvrxmsg.pam", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(s.size(), 10u);
  EXPECT_EQ(s.substr(0, 6), "qvrx00");
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto be32at = [&](size_t i) {
    return static_cast<int32_t>((uint32_t{u(i)} << 24) | (uint32_t{u(i + 1)} << 16) | (uint32_t{u(i + 2)} << 8) | u(i + 3));
  };
  int32_t count = be32at(6);
  ASSERT_EQ(s.size(), 10u + 13u * static_cast<size_t>(count));
  std::set<int32_t> seen;
  int32_t prev = INT32_MAX;
  bool have206 = false;
  for (int32_t i = 0; i < count; i++) {
    size_t r = 10 + 13 * static_cast<size_t>(i);
    int32_t code = be32at(r);
    EXPECT_LT(code, prev);
    prev = code;
    std::string state = s.substr(r + 8, 5);
    for (char ch : state) EXPECT_TRUE(isdigit(static_cast<unsigned char>(ch)) || isupper(static_cast<unsigned char>(ch))) << state;
    if (code == -206) {
      have206 = true;
      EXPECT_EQ(state, "42S02");
      EXPECT_EQ(be32at(r + 4), -206);
    }
    if (code == 100) {
      EXPECT_EQ(state, "02000");
    }
    EXPECT_TRUE(seen.insert(code).second);
  }
  EXPECT_TRUE(have206);
}

// Each thread keeps its own open message file: a file another thread opens
// does not replace this thread's.
TEST_F(Installed, ThreadsKeepTheirOwnOpenFiles) {
  char buf[64];
  ASSERT_EQ(msgtext(-206, buf, sizeof buf, nullptr, nullptr), 0);  // opens dist's sql.qrm
  ScratchDir other;
  other.write("msg/sql.qrm", qrm_image({{-206, "from the other tree"}}, false));
  std::string seen;
  rt_qvr_putenv(("QUORVANTDIR=" + other.path()).c_str());
  std::thread t([&] {
    char b[64] = "";
    msgtext(-206, b, sizeof b, nullptr, nullptr);
    seen = b;
    msgstatefree(valstateget());
  });
  t.join();
  EXPECT_EQ(seen, "from the other tree");
  ASSERT_EQ(msgtext(-206, buf, sizeof buf, nullptr, nullptr), 0);
  EXPECT_STREQ(buf, "The table %s is not in the database.");
  rt_qvr_putenv((std::string("QUORVANTDIR=") + QVR_TEST_DIST).c_str());
}

}  // namespace

// The data compilers: byte layouts of small outputs worked out by hand, and
// sources they must refuse, naming the file and line.
namespace {

struct ToolRun {
  int status;
  std::string output;  // what the tool printed
  std::string bytes;   // what it wrote
};

ToolRun run_tool(const char* tool, const std::string& source) {
  ScratchDir d;
  std::string src = d.write("in.txt", source);
  std::string out = d.path() + "/out.bin";
  std::string cmd = std::string(QVR_TEST_BIN) + "/bin/" + tool + " " + src + " " + out + " 2>&1";
  ToolRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  r.status = p != nullptr ? pclose(p) : -1;
  std::ifstream in(out, std::ios::binary);
  r.bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The output names the source as given; compare without the directory.
  for (size_t at; (at = r.output.find(src)) != std::string::npos;) r.output.replace(at, src.size(), "in.txt");
  return r;
}

TEST(DataCompilers, LayoutsWorkedOutByHand) {
  // Sorted by number: -1 "c" at 20, 5 "ab" at 21.
  ToolRun m = run_tool("msgc", "# comment\n5 ab\n\n-1 c\n");
  EXPECT_EQ(m.status, 0) << m.output;
  EXPECT_EQ(m.bytes, std::string("\xFE\x68\x00\x02"
                                 "\xFF\xFF\x00\x01\x00\x00\x00\x14"
                                 "\x00\x05\x00\x02\x00\x00\x00\x15"
                                 "cab",
                                 23));
  // A number beyond 16 bits makes every entry 10 bytes; "\n" is a newline.
  ToolRun w = run_tool("msgc", "70000 x\\n\n");
  EXPECT_EQ(w.bytes, std::string("\xFE\x69\x00\x01"
                                 "\x00\x01\x11\x70\x00\x02\x00\x00\x00\x0E"
                                 "x\n",
                                 16));
  // Highest code first: 100 then -206.
  ToolRun s = run_tool("pamc", "-206 42S02 -206\n100 02000\n");
  EXPECT_EQ(s.status, 0) << s.output;
  EXPECT_EQ(s.bytes, std::string("qvrx00\x00\x00\x00\x02"
                                 "\x00\x00\x00\x64\x00\x00\x00\x00" "02000"
                                 "\xFF\xFF\xFF\x32\xFF\xFF\xFF\x32" "42S02",
                                 36));
  ToolRun a = run_tool("apimapc", "recv 41 61\nboth ff 00\n");
  EXPECT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(a.bytes.size(), 518u);
  EXPECT_EQ(a.bytes.substr(0, 6), "crtc00");
  for (int i = 0; i < 256; i++) {
    int r = i == 0x41 ? 0x61 : i == 0xFF ? 0 : i;
    int snd = i == 0xFF ? 0 : i;
    EXPECT_EQ(static_cast<unsigned char>(a.bytes[6 + i]), r) << i;
    EXPECT_EQ(static_cast<unsigned char>(a.bytes[262 + i]), snd) << i;
  }
}

TEST(DataCompilers, RefuseBadSources) {
  struct Case {
    const char* tool;
    const char* source;
    const char* message;  // start of the expected output
  } cases[] = {
      {"msgc", "1 a\n1 b\n", "in.txt:2: message 1 appears twice"},
      {"msgc", "x1 a\n", "in.txt:1: bad message number"},
      {"msgc", "3000000000 a\n", "in.txt:1: bad message number"},
      {"msgc", "2 a\\q\n", "in.txt:1: unknown escape"},
      {"msgc", "32765 Cannot open %d\n", "in.txt:1: message 32765 must hold exactly one %s"},
      {"msgc", "32766 Unknown %d %s\n", "in.txt:1: message 32766 must hold exactly one %d"},
      {"pamc", "-206 42S0\n", "in.txt:1: an SQLSTATE has five characters"},
      {"pamc", "-206 42s02\n", "in.txt:1: SQLSTATE '42s02'"},
      {"pamc", "1 00000\n1 00000\n", "in.txt:2: sqlcode 1 appears twice"},
      {"pamc", "1 00000 x\n", "in.txt:1: bad message number"},
      {"apimapc", "recv 4 61\n", "in.txt:1: expected two 2-digit"},
      {"apimapc", "swap 41 61\n", "in.txt:1: a line starts with recv, send or both"},
      {"apimapc", "both 41 61 62\n", "in.txt:1: unexpected text"},
  };
  for (const Case& c : cases) {
    ToolRun r = run_tool(c.tool, c.source);
    EXPECT_NE(r.status, 0) << c.tool << " " << c.source;
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << c.tool << ": " << r.output;
    EXPECT_TRUE(r.bytes.empty()) << c.tool << " left an output behind";
  }
}

}  // namespace
