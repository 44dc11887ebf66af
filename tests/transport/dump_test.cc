// The transport debug dump: the QUORVANTASFDBG setting, the dump file's
// header and safe creation, and the exact lines of each record kind.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "fixture.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

// Initialises the transport under various QUORVANTASFDBG values and checks the parsed categories
// and options, the dump file and the text on stderr. The record tests then either put a memory
// stream into the transport's globals or hand one straight to the formatter, and compare the
// output with expected text. The environment variable and the globals behind asf_globals() are
// shared by the whole process, so each setting needs its own init_with, followed by term before
// the next one.
std::string slurp(const std::string& path) { return qvr::test::read_file(path).value_or(""); }

// Runs an initialise request with the setting in force: its ASF_Call result,
// leaving the transport initialised (or not) for the test to inspect.
class Dump : public ::testing::Test {
 protected:
  void TearDown() override {
    term();
    if (!file_.empty()) unlink(file_.c_str());
  }
  // The result of the terminate request is ignored on purpose: a rejected setting leaves no
  // globals to terminate, one test never initialises, and TearDown calls this again after tests
  // that have already called it.
  void term() {
    asfctl c{};
    c.flags = ASF_SYNC;
    asfreq r;
    asf_reqsize(ASF_TERM, &r);
    ASF_Call(&c, &r);
    unsetenv("QUORVANTASFDBG");
  }
  // A null setting removes the variable, which is a different case from an empty string. The
  // control block is copied to out on failure too, since that is where the tests read asfcode.
  int init_with(const char* setting, asfctl* out) {
    if (setting != nullptr) setenv("QUORVANTASFDBG", setting, 1);
    else unsetenv("QUORVANTASFDBG");
    asfctl c{};
    c.flags = ASF_SYNC;
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    asfproto all{};
    r.u.init.flags = ASF_INIT_GLOBAL;
    r.u.init.nproto = 1;
    r.u.init.protos = &all;
    int rc = ASF_Call(&c, &r);
    *out = c;
    return rc;
  }
  // Returns a name that does not exist: mkstemp picks it and the file is removed again, because
  // the transport refuses to open a dump file that is already there. The name is kept in file_ so
  // that TearDown deletes whatever the transport creates.
  std::string temp_name() {
    char t[] = "/tmp/qvrdumpXXXXXX";
    int fd = mkstemp(t);
    close(fd);
    unlink(t);
    file_ = t;
    return file_;
  }
  std::string file_;
};

// Category letters are combined as bits: E is 0x01, O is 0x04 and C with S is 0x12, so A, at 0x17,
// is the union of them. Lowercase letters after the category are options, l and t together giving
// 0x06. A lowercase c in the category position is rejected, and a colon with no name after it
// leaves dbgfile null.
TEST_F(Dump, Settings) {
  struct Case {
    const char* setting;
    int rc;
    int32_t cats, opts;
  } cases[] = {
      {nullptr, 0, 0, 0}, {"CS:", 0, 0x12, 0}, {"A", 0, 0x17, 0}, {"Elt", 0, 0x01, 0x06},
      {"O", 0, 0x04, 0},  {"Ax", -1, 0, 0},    {"c", -1, 0, 0},
  };
  for (const Case& k : cases) {
    asfctl c;
    // Capturing starts before the initialise request because a bad setting is reported on stderr
    // while that request runs.
    testing::internal::CaptureStderr();
    int rc = init_with(k.setting, &c);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, k.rc) << (k.setting ? k.setting : "unset");
    if (k.rc == 0) {
      ASSERT_NE(asf_globals(), nullptr);
      EXPECT_EQ(asf_globals()->dbgcats, k.cats) << k.setting;
      EXPECT_EQ(asf_globals()->dbgopts, k.opts) << k.setting;
      EXPECT_EQ(asf_globals()->dbgfile, nullptr);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(c.asfcode, ASFERR_DEBUGSET) << k.setting;
      EXPECT_EQ(asf_globals(), nullptr);
      // Both failing settings end in the offending character, so the last one is expected in the
      // message: "Ax" reports x and "c" reports c.
      std::string bad(1, k.setting[strlen(k.setting) - 1]);
      EXPECT_EQ(err, "Error: invalid option or category - " + bad + " \n");
    }
    // The next case needs a fresh initialisation to have its setting read, and TearDown runs only
    // once, after the whole loop.
    term();
  }
}

TEST_F(Dump, NamedFileGetsTheHeaderAndIsCreatedPrivately) {
  std::string name = temp_name();
  std::string setting = "At:" + name;
  asfctl c;
  ASSERT_EQ(init_with(setting.c_str(), &c), 0) << c.asfcode;
  EXPECT_EQ(asf_globals()->dbgcats, 0x17);
  EXPECT_EQ(asf_globals()->dbgopts, 4);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is read while the transport is still initialised, so the header must already have
  // reached it when the initialise request returns.
  std::string text = slurp(name);
  const std::string head = "ASF Debug Dump  version 6.0\nDump created on: ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // ctime's text: "Www Mmm dd hh:mm:ss yyyy\n", then the setting line.
  std::string rest = text.substr(head.size());
  // The date takes 24 characters and a newline, so the newline sits at index 24 and the setting
  // line starts at 25.
  ASSERT_GE(rest.size(), 25u);
  EXPECT_EQ(rest[24], '\n');
  EXPECT_EQ(rest.substr(25), "QUORVANTASFDBG = " + setting + "\n\n");
}

TEST_F(Dump, ExistingFilesAndLinksAreNeverWrittenThrough) {
  std::string name = temp_name();
  int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(fd, "keep", 4), 4);
  close(fd);
  std::string link = name + ".lnk";
  ASSERT_EQ(symlink(name.c_str(), link.c_str()), 0);
  // The link leads to the existing file, so opening through it would reach the same contents. Both
  // names must fail alike, and "keep" must survive.
  for (const std::string& target : {name, link}) {
    std::string setting = "C:" + target;
    asfctl c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_with(setting.c_str(), &c), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: can't open file - " + target + "\n");
    EXPECT_EQ(c.asfcode, ASFERR_DEBUGSET);
    term();
  }
  EXPECT_EQ(slurp(name), "keep");
  // TearDown removes only file_, so the link has to be deleted here.
  unlink(link.c_str());
}

TEST_F(Dump, RecordLines) {
  asfctl c;
  ASSERT_EQ(init_with("Cl", &c), 0);
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  // The test owns this stream. The pointer is cleared before each fclose so that the terminate
  // request in TearDown does not find a closed stream in the globals.
  asf_globals()->dbgfile = f;

  // Seventeen bytes are one more than a row of sixteen, so the last, 0x10, must wrap onto a second
  // row.
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
  rscbufctl b{};
  b.p = b.buff = bytes;
  b.size = 17;
  b.lbuff = 17;
  // Not enabled (category O): nothing is written.
  EXPECT_EQ(asfdbg_trace(DBG_O, nullptr, 1, REC_BUFFER, &b, "x.cc", 1), 0);
  // The direction argument 1 is printed as O; further down 0 gives I, 2 gives N/A and 5 gives a
  // question mark.
  EXPECT_EQ(asfdbg_trace(DBG_C, reinterpret_cast<void*>(0x10), 1, REC_BUFFER, &b, "asf.cc", 42), 0);
  // A memory stream brings text and len up to date only on a flush or close, so they can't be read
  // before this.
  fflush(f);
  char line1[200], line2[200], line3[200], line4[200];
  snprintf(line1, sizeof line1, "file: %-24s    line#: %-10d\n", "asf.cc", 42);
  snprintf(line2, sizeof line2, "ascid: 0x%-8lx    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10d\n", 0x10ul, "O",
           "C", "buffer", 17);
  snprintf(line3, sizeof line3, "rscbufctl: 0x%-8lx   p: 0x%-8lx    size: %-6d    type: %-4d    next: 0x%-8lx\n",
           reinterpret_cast<unsigned long>(&b), reinterpret_cast<unsigned long>(bytes), 17, 0, 0ul);
  snprintf(line4, sizeof line4, "                      buff: 0x%-8lx    lbuff: %-6d    p_offset: %-4d\n",
           reinterpret_cast<unsigned long>(bytes), 17, 0);
  std::string want = std::string(line1) + line2 + line3 + line4 +
                     "Entire rscbufctl buffer is data.\nrscbufctl buffer data:\n"
                     "   0   1   2   3   4   5   6   7   8   9   a   b   c   d   e   f\n"
                     "  10\n\n";
  EXPECT_EQ(std::string(text, len), want);

  // A control block, an error pair and a comment, each line as the
  // record formats give it.
  asf_globals()->dbgfile = nullptr;
  fclose(f);
  free(text);
  text = nullptr;
  len = 0;
  f = open_memstream(&text, &len);
  asf_globals()->dbgfile = f;
  // With the l option cleared, the records that follow lose their leading "file: ... line#:" line.
  asf_globals()->dbgopts = 0;
  asfctl shown{};
  shown.asfcode = -908;
  shown.oserr = 61;
  shown.flags = 1;
  shown.timeout = -1;
  // Only category C is enabled, yet the record is written: one matching category is enough, and
  // the cat column still names both as CO.
  EXPECT_EQ(asfdbg_trace(DBG_C | DBG_O, nullptr, 2, REC_CTL, &shown, "f", 7), 0);
  int32_t pair[2] = {-25580, 54};
  EXPECT_EQ(asfdbg_trace(DBG_C, nullptr, 0, REC_ERROR, pair, "f", 8), 0);
  EXPECT_EQ(asfdbg_trace(DBG_C, nullptr, 5, REC_COMMENT, "hello", "f", 9), 0);
  fflush(f);
  const char* rec = "ascid: 0x%-8lx    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10d\n";
  char l[8][200];
  snprintf(l[0], 200, rec, 0ul, "N/A", "CO", "svcexec", 292);
  snprintf(l[1], 200, "  asfcode: %-10d    oserr: %-10d      errstr: %s\n", -908, 61, "null");
  snprintf(l[2], 200, "  ascid: 0x%-8lx      flags: %-10d      timeout: %-10d\n", 0ul, 1, -1);
  snprintf(l[3], 200, "  asyncfunc: 0x%-8lx  asyncid: 0x%-8lx\n", 0ul, 0ul);
  snprintf(l[4], 200, rec, 0ul, "I", "C", "error", 8);
  snprintf(l[5], 200, "  asfcode: %-10d    oserr: %-10d\n", -25580, 54);
  // The length of a comment counts its terminator: "hello" gives 6. The error pair above gives 8
  // for two 32-bit values.
  snprintf(l[6], 200, rec, 0ul, "?", "C", "comment", 6);
  snprintf(l[7], 200, "  %s\n", "hello");
  std::string want2 = std::string(l[0]) + l[1] + l[2] + l[3] + "\n" + l[4] + l[5] + "\n" + l[6] + l[7] + "\n";
  EXPECT_EQ(std::string(text, len), want2);
  asf_globals()->dbgfile = nullptr;
  fclose(f);
  free(text);
}

TEST_F(Dump, BufferWithAHeaderShowsItFirst) {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  unsigned char bytes[8] = {0xA0, 0xA1, 0xA2, 1, 2, 3, 4, 5};
  rscbufctl b{};
  b.buff = bytes;
  // With p three bytes past buff, a0 a1 a2 print as the header. A size of 2 then limits the data
  // to 1 and 2, and the last three bytes are not shown.
  b.p = bytes + 3;
  b.size = 2;
  b.lbuff = 8;
  b.p_offset = 3;
  asfdbg_bufctl(f, &b);
  asfdbg_bufctl(f, nullptr);
  fflush(f);
  std::string got(text, len);
  // Searches for the tail instead of comparing everything, since the lines before it contain
  // addresses. The "(null)" comes from the second call, which passes no buffer.
  EXPECT_NE(got.find("rscbufctl buffer header:\n  a0  a1  a2\nrscbufctl buffer data:\n   1   2\n(null)\n"),
            std::string::npos)
      << got;
  fclose(f);
  free(text);
}

}  // namespace
}  // namespace qvr::test
