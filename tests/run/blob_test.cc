// Large-object locators and BYTE/TEXT transfer over the scripted transport:
// the chunk sequences sent and the requests written, against bytes worked out
// by hand; every locator error with its code, indicator and secondary code;
// what a malformed or oversized server answer does; the safe handling of
// file names and temporary files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrrun/env.h"
#include "qvrrun/hostvar.h"
#include "qvrrun/stmt.h"
#include "qvrrun/values.h"
#include "runtime/blob/locator.h"
#include "runtime/blob/transfer.h"
#include "runtime/core/cxlib.h"
#include "runtime/env/apicode.h"
#include "runtime/wire/sqreq.h"
#include "runtime/sql/bind.h"
#include "stmt_fixture.h"
#include "tests/support/alloc_fail.h"
#include "values/locenv/xnvenv.h"

using qvr::test::Bytes;
using qvr::stmttest::Wire;
namespace blob = qvr::blob;

namespace {

// A scratch directory removed with its files.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char t[] = "/tmp/qvrblobXXXXXX";
    dir = mkdtemp(t) != nullptr ? t : "/tmp";
  }
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const std::string& leaf) const { return dir + "/" + leaf; }
};

// ASSERT macros return from the enclosing function and so need a void one. A failure here ends
// only this helper, is recorded against the running test, and the caller goes on. O_TRUNC replaces
// what a file of that name held before.
void writefile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

// A file that cannot be opened reads as "<missing>" and an empty one as "". The tests depend on
// the difference: a null value must leave an empty file, while a refused receive must leave no
// file at all.
std::string readfile(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// The chunk sequence of data as the stream carries it: chunks of at most
// 1024 bytes (39, length, bytes, a pad when odd), then 39 0.
Bytes chunks(const std::string& data, size_t step = 1024) {
  // Wire::s appends a 16-bit number, high byte first, so 39 goes out as 00 27. The length counts
  // the data without its pad byte. Empty data skips the loop and leaves only the four bytes of 39
  // 0.
  Wire w;
  for (size_t i = 0; i < data.size(); i += step) {
    std::string piece = data.substr(i, step);
    w.s(39).s(static_cast<int>(piece.size())).pad(piece);
  }
  w.s(39).s(0);
  return w.b;
}

// A blob descriptor in transfer form: size at 12, flags at 38.
Bytes desc(int32_t size, int flags = 0, int handle = 5) {
  // Bytes that are not set stay zero. The handle at offset 4 lets a test give each descriptor its
  // own number, so a request that mixes up their order would show.
  Bytes d(56, 0);
  auto put32 = [&](size_t at, int32_t v) {
    // Big-endian, so 300 becomes 00 00 01 2C. The cast to unsigned keeps the shift well defined
    // for the negative size -5, which goes out as FF FF FF FB.
    for (int k = 0; k < 4; ++k) d[at + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * k));
  };
  put32(4, handle);
  put32(12, size);
  // The flags are one 16-bit number across bytes 38 and 39. The receive tests use 1 for a null
  // value and 16 for the bit that turns up as 0x20 in the locator's modeflags; 17 carries both.
  d[38] = static_cast<uint8_t>(flags >> 8);
  d[39] = static_cast<uint8_t>(flags);
  return d;
}

int sqlcode() { return *sqgetctx()->sqlcode; }
// The second element of sqlerrd holds what the application's own routine returned, next to the
// general code in sqlcode.
int secondary() { return sqgetctx()->sqlca->sqlerrd[1]; }

// ---- the locator operations ----

class Locator : public ::testing::Test {
 protected:
  // The table directory is static, so it is built once for the process and only selected again by
  // each test. The reset of the error area keeps a code from an earlier test from being taken for
  // this one's.
  void SetUp() override {
    static const qvr::test::StandardTableDir dir;
    dir.use();
    rt_sqclrca(sqgetctx());
  }
  Scratch tmp;
};

// A null buf with size -1 asks the library to allocate; a real buf needs its true capacity. The
// member size stays 0 from the value initialization, and callers that send set it themselves, to a
// length or to -1.
loc_rec memloc(char* buf, int32_t size) {
  loc_rec l{};
  l.kind = 1;
  l.membuf = buf;
  l.u1.memsize = size;
  return l;
}

// The failing routines return different negative numbers, so the secondary code shows which of
// them was called.
int cbfail_open(loc_rec*, int, int, int) { return -3; }
int cbfail_close(loc_rec*) { return -2; }
int cbfail_read(loc_rec*, char*, int) { return -7; }
int cbfail_write(loc_rec*, char*, int) { return -5; }
// Claims one byte more than it was asked for: for 10 it answers 11, and that impossible count is
// what the secondary code must report.
int cbgreedy_read(loc_rec*, char*, int n) { return n + 1; }
// Accepts one byte less than offered: for 2 it answers 1. A short write counts as a failure, and
// the secondary code is the count taken.
int cbshort_write(loc_rec*, char*, int n) { return n - 1; }
int cbok_open(loc_rec*, int, int, int) { return 0; }

// Table-driven. For each case make builds a new locator and op runs one call on it by reference,
// so the status left in the locator can be compared with the return value and the global code
// afterwards.
TEST_F(Locator, EveryOperationFailureHasItsCode) {
  char buf[100];
  struct Case {
    const char* what;
    std::function<int(loc_rec&)> op;
    std::function<loc_rec()> make;
    int code;
    int second;  // secondary code of a failed routine, 0 when none
  };
  // The name is never created on disk. It lives in a std::string outside the table because the
  // locator holds only a pointer to the characters, which must stay valid while the cases run.
  std::string missing = tmp.path("missing");
  std::string ro = tmp.path("ro");
  writefile(ro, "abc");
  std::vector<Case> cases = {
      {"kind 0", [](loc_rec& l) { return blob::locopen(0, &l, blob::kSend, 0); }, [] { return loc_rec{}; }, -450, 0},
      {"kind 5 close", [](loc_rec& l) { return blob::locclose(&l); },
       [] { loc_rec l{}; l.kind = 5; return l; }, -450, 0},
      {"memory smaller than the value to send",
       [](loc_rec& l) { return blob::locopen(0, &l, blob::kSend, 0); },
       [&] { loc_rec l = memloc(buf, 100); l.size = 101; return l; }, -451, 0},
      {"memory smaller than the value received",
       [](loc_rec& l) { return blob::locopen(0, &l, blob::kReceive, 150); },
       [&] { return memloc(buf, 100); }, -451, 0},
      {"write past the allowance", [](loc_rec& l) {
         // The buffer has room for 100 bytes and the open succeeds. Lowering size to 3 afterwards
         // makes the allowance the tighter limit, so the write of 4 bytes is refused by it and not
         // by the end of the buffer.
         blob::locopen(0, &l, blob::kReceive, 10);
         l.size = 3;
         return blob::locwrite(&l, "abcd", 4);
       }, [&] { return memloc(buf, 100); }, -451, 0},
      {"open routine", [](loc_rec& l) { return blob::locopen(0, &l, blob::kReceive, 10); },
       [] { loc_rec l{}; l.kind = 4; l.openfn = cbfail_open; return l; }, -452, -3},
      {"close routine", [](loc_rec& l) { return blob::locclose(&l); },
       [] { loc_rec l{}; l.kind = 4; l.closefn = cbfail_close; return l; }, -453, -2},
      {"read routine", [](loc_rec& l) { int g; return blob::locread(&l, nullptr, 10, &g); },
       [] { loc_rec l{}; l.kind = 4; l.size = -1; l.readfn = cbfail_read; return l; }, -454, -7},
      {"read routine claims more than asked", [&](loc_rec& l) { int g; return blob::locread(&l, buf, 10, &g); },
       [] { loc_rec l{}; l.kind = 4; l.size = -1; l.readfn = cbgreedy_read; return l; }, -454, 11},
      {"write routine", [](loc_rec& l) { return blob::locwrite(&l, "ab", 2); },
       [] { loc_rec l{}; l.kind = 4; l.size = -1; l.writefn = cbfail_write; return l; }, -455, -5},
      {"write routine takes less", [](loc_rec& l) { return blob::locwrite(&l, "ab", 2); },
       [] { loc_rec l{}; l.kind = 4; l.size = -1; l.writefn = cbshort_write; return l; }, -455, 1},
      {"missing file to send", [](loc_rec& l) { return blob::locopen(0, &l, blob::kSend, 0); },
       [&] { loc_rec l{}; l.kind = 2; l.u1.filename = missing.data(); return l; }, -461, 0},
      {"no file name", [](loc_rec& l) { return blob::locopen(0, &l, blob::kSend, 0); },
       [] { loc_rec l{}; l.kind = 2; return l; }, -461, 0},
      {"close of a named file not open", [](loc_rec& l) { return blob::locclose(&l); },
       [] { loc_rec l{}; l.kind = 2; l.u2.filedesc = -1; return l; }, -462, 0},
      {"read of a descriptor open for writing", [&](loc_rec& l) {
         int g;
         // The result is kept in r so that the descriptor opened by make can be closed before
         // returning. The library did not open this one, so the case closes it.
         int r = blob::locread(&l, buf, 10, &g);
         close(l.u2.filedesc);
         return r;
       }, [&] { loc_rec l{}; l.kind = 3; l.size = -1; l.u2.filedesc = open(ro.c_str(), O_WRONLY | O_CLOEXEC); return l; },
       -463, 0},
      {"write to a descriptor open for reading", [&](loc_rec& l) {
         int r = blob::locwrite(&l, "x", 1);
         close(l.u2.filedesc);
         return r;
       }, [&] { loc_rec l{}; l.kind = 3; l.size = -1; l.u2.filedesc = open(ro.c_str(), O_RDONLY | O_CLOEXEC); return l; },
       -464, 0},
  };
  for (Case& c : cases) {
    rt_sqclrca(sqgetctx());
    loc_rec l = c.make();
    EXPECT_EQ(c.op(l), -1) << c.what;
    EXPECT_EQ(l.status, c.code) << c.what;
    EXPECT_EQ(sqlcode(), c.code) << c.what;
    // A second of 0 means the failure comes from no application routine, and then the secondary
    // code is left unchecked.
    if (c.second != 0) {
      EXPECT_EQ(secondary(), c.second) << c.what;
    }
  }
  EXPECT_EQ(readfile(ro), "abc") << "a file opened to be read is never changed";
}

TEST_F(Locator, MemorySizedForTheValue) {
  char app[100];
  struct Case {
    const char* what;
    int32_t memsize;
    bool appbuf;
    int64_t need;
    int rc;
    // When the value does not fit, the indicator reports the size needed, as in the 150 for a
    // buffer of 100. It stays 0 when the open succeeds.
    int32_t indicator;   // after the open
    int32_t memsize_after;
    bool allocated;
  } cases[] = {
      {"allocated to the size", -1, false, 300, 0, 0, 300, true},
      {"nothing for an empty value", -1, false, 0, 0, 0, 0, false},
      {"application buffer large enough", 100, true, 100, 0, 0, 100, false},
      {"application buffer too small", 100, true, 150, -1, 150, 100, false},
  };
  for (const Case& c : cases) {
    loc_rec l = memloc(c.appbuf ? app : nullptr, c.memsize);
    EXPECT_EQ(blob::locopen(0, &l, blob::kReceive, c.need), c.rc) << c.what;
    EXPECT_EQ(l.indicator, c.indicator) << c.what;
    EXPECT_EQ(l.u1.memsize, c.memsize_after) << c.what;
    // Bit 1 of memflags records that the library allocated the buffer. It is what separates a
    // buffer that may be replaced from one that belongs to the application.
    EXPECT_EQ((l.u3.memflags & 1) != 0, c.allocated) << c.what;
    if (c.need == 0 && !c.appbuf) {
      EXPECT_EQ(l.membuf, nullptr) << c.what;
    }
    // A buffer the library allocated passes to the caller, who releases it with cx_free. The array
    // app is on the stack and must not be freed.
    if (c.allocated) cx_free(l.membuf);
  }
  // A buffer the library allocated is replaced when too small, kept when not.
  loc_rec l = memloc(nullptr, -1);
  ASSERT_EQ(blob::locopen(0, &l, blob::kReceive, 10), 0);
  l.size = -1;  // no allowance: only the buffer bounds the writes
  char* first = l.membuf;
  // Ten bytes fill the buffer exactly, so the single byte written next is the first one past its
  // end.
  ASSERT_EQ(blob::locwrite(&l, "0123456789", 10), 0);
  EXPECT_EQ(blob::locwrite(&l, "x", 1), -1) << "never past the end of the buffer";
  ASSERT_EQ(blob::locclose(&l), 0);
  EXPECT_EQ(l.size, 10) << "size becomes the bytes moved";
  // The locator is reused with its old buffer and flags. A need of 5 fits the 10 bytes already
  // there, so the pointer must stay the same; the need of 4000 below does not fit.
  ASSERT_EQ(blob::locopen(0, &l, blob::kReceive, 5), 0);
  EXPECT_EQ(l.membuf, first);
  ASSERT_EQ(blob::locopen(0, &l, blob::kReceive, 4000), 0);
  EXPECT_EQ(l.u1.memsize, 4000);
  cx_free(l.membuf);
  // No memory for the buffer.
  loc_rec m = memloc(nullptr, -1);
  {
    // The guard makes allocation fail only inside this block, so the checks after it run with
    // allocation working again.
    auto guard = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(blob::locopen(0, &m, blob::kReceive, 64), -1);
  }
  EXPECT_EQ(m.status, -465);
  EXPECT_EQ(m.membuf, nullptr);
}

TEST_F(Locator, FileNamesAndLinks) {
  // The slash belongs to base, so base.size() counts the whole prefix. A directory such as
  // /tmp/qvrblob plus six characters gives 19, which leaves 109 letters to reach 128.
  std::string base = tmp.dir + "/";
  // A name of exactly 128 characters (with trailing blanks) opens; 129 do not.
  std::string longest = base + std::string(128 - base.size(), 'n');
  ASSERT_EQ(longest.size(), 128u);
  writefile(longest, "x");
  // Three blanks bring the string to 131 characters, yet it must open the 128-character file:
  // trailing blanks are dropped before the length is judged.
  std::string padded = longest + "   ";
  loc_rec l{};
  l.kind = 2;
  l.u1.filename = padded.data();
  EXPECT_EQ(blob::locopen(0, &l, blob::kSend, 0), 0);
  EXPECT_EQ(blob::locclose(&l), 0);
  // A closed locator has -1 as its descriptor, so a stale number cannot be used again by a later
  // call.
  EXPECT_EQ(l.u2.filedesc, -1);
  std::string toolong = longest + "m";
  l.u1.filename = toolong.data();
  EXPECT_EQ(blob::locopen(0, &l, blob::kSend, 0), -1);
  EXPECT_EQ(l.status, -461);
  // File-name host variables: -466 for a bad name, -461 when it cannot open.
  struct Case {
    std::string name;
    // With 0 the name runs to its terminator, otherwise len characters are taken. The same
    // overlong name is tried both ways and must give -466 each time.
    int len;
    bool reading;
    int code;
  } cases[] = {{"", 0, true, -466},
               {"    ", 4, false, -466},
               {toolong, 0, true, -466},
               {toolong, 129, false, -466},
               {base + "none/x", 0, false, -461},
               {base + "missing", 0, true, -461}};
  for (const Case& c : cases) {
    rt_sqclrca(sqgetctx());
    EXPECT_EQ(blob::blobfopen(c.name.c_str(), c.len, c.reading), -1) << c.name;
    EXPECT_EQ(sqlcode(), c.code) << c.name;
  }
  EXPECT_EQ(readfile(base + "missing"), "<missing>") << "a file to read is never created";
  // A received value never goes through a symbolic link.
  std::string target = base + "target";
  writefile(target, "precious");
  std::string link = base + "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link is tried by three routes that write: a plain receive, an appending receive and a
  // file-name host variable. The target is read back only after the last of them, so a change made
  // through any route would show.
  loc_rec r{};
  r.kind = 2;
  r.u1.filename = link.data();
  EXPECT_EQ(blob::locopen(0, &r, blob::kReceive, 0), -1);
  EXPECT_EQ(r.status, -461);
  r.modeflags = blob::kModeAppend;
  EXPECT_EQ(blob::locopen(0, &r, blob::kReceive, 0), -1);
  EXPECT_EQ(blob::blobfopen(link.c_str(), 0, false), -1);
  EXPECT_EQ(readfile(target), "precious");
  // Appending keeps what the file holds and notes where writing began.
  loc_rec a{};
  a.kind = 2;
  a.u1.filename = target.data();
  a.modeflags = blob::kModeAppend;
  // With -1 there is no allowance on the bytes written, so only the file itself limits them.
  a.size = -1;
  ASSERT_EQ(blob::locopen(0, &a, blob::kReceive, 3), 0);
  // The file held the 8 characters of "precious", so writing starts at offset 8.
  EXPECT_EQ(a.u3.filepos, 8);
  // The open puts the direction into the low two bits of modeflags. The mask leaves out the append
  // bit, which shares the field.
  EXPECT_EQ(a.modeflags & 3, blob::kReceive);
  ASSERT_EQ(blob::locwrite(&a, "!!!", 3), 0);
  ASSERT_EQ(blob::locclose(&a), 0);
  EXPECT_EQ(readfile(target), "precious!!!");
  struct stat st;
  std::string fresh = base + "fresh";
  loc_rec f{};
  f.kind = 2;
  f.u1.filename = fresh.data();
  ASSERT_EQ(blob::locopen(0, &f, blob::kReceive, 0), 0);
  ASSERT_EQ(blob::locclose(&f), 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // No file of this name existed, so the mode comes from the library's own create call: read and
  // write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Locator, InitlocatorFillsOneLocatorPerLargeObjectItem) {
  sqlitem_t items[4] = {};
  items[0].sqltype = SQLINT;
  // The extra bit 0x100 has to be ignored when deciding whether the item is a large object, but
  // copied unchanged into the locator's sqltype.
  items[1].sqltype = SQLTEXT | 0x100;
  items[2].sqltype = SQLCHAR;
  items[3].sqltype = SQLBYTES;
  sqlda_t da{};
  da.sqld = 4;
  da.sqlvar = items;
  loc_rec locs[3];
  // The pattern makes untouched memory visible. A field left unset in the first two locators would
  // hold 0x5A bytes, and the third must still read 0x5A5A when the count is 2.
  memset(locs, 0x5A, sizeof locs);
  EXPECT_EQ(initlocator(locs, 2, &da), 2);
  EXPECT_EQ(locs[0].sqltype, SQLTEXT | 0x100);
  EXPECT_EQ(locs[1].sqltype, SQLBYTES);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(locs[i].kind, 2);
    EXPECT_EQ(locs[i].u1.filename, nullptr);
    EXPECT_EQ(locs[i].indicator, 0);
    EXPECT_EQ(locs[i].size, -1);
    EXPECT_EQ(locs[i].modeflags, 3);
  }
  EXPECT_EQ(locs[2].kind, 0x5A5A) << "nothing past the count";
  EXPECT_EQ(initlocator(locs, 3, &da), 2) << "the items run out first";
}

TEST_F(Locator, TemporaryFilesAreNewPrivateAndRemoved) {
  ASSERT_EQ(qvr_putenv(("DBTEMP=" + tmp.dir).c_str()), 0);
  loc_rec locs[3] = {};
  // Each locator gets a slot of 129 characters: the longest name of 128 and its terminator. The
  // locators point into this array and own no copy, so it must outlive them.
  char names[3 * 129];
  ASSERT_EQ(loctmpcreate(locs, 3, names), 0);
  for (int i = 0; i < 3; ++i) {
    std::string n = locs[i].u1.filename;
    EXPECT_EQ(locs[i].u1.filename, names + i * 129);
    // The 12 characters after the directory are "/tmp", three lower-case letters and five digits.
    ASSERT_EQ(n.size(), tmp.dir.size() + 12) << n;
    EXPECT_EQ(n.substr(0, tmp.dir.size() + 4), tmp.dir + "/tmp");
    for (size_t k = tmp.dir.size() + 4; k < tmp.dir.size() + 7; ++k) EXPECT_TRUE(islower(n[k])) << n;
    for (size_t k = tmp.dir.size() + 7; k < n.size(); ++k) EXPECT_TRUE(isdigit(n[k])) << n;
    struct stat st;
    // lstat does not follow links, so a symbolic link under this name would fail the regular-file
    // check instead of passing as its target.
    ASSERT_EQ(lstat(n.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int j = 0; j < i; ++j) EXPECT_NE(n, std::string(locs[j].u1.filename));
  }
  remloctmp(3, locs);
  for (int i = 0; i < 3; ++i) EXPECT_NE(access(locs[i].u1.filename, F_OK), 0);
  ASSERT_EQ(qvr_putenv("DBTEMP=/nonexistent-dir"), 0);
  EXPECT_EQ(loctmpcreate(locs, 1, names), -1);
  // Puts a usable directory back, so that the nonexistent one is not left for tests that run
  // later.
  ASSERT_EQ(qvr_putenv("DBTEMP=/tmp"), 0);
}

// ---- sending ----

class BlobWire : public qvr::stmttest::StmtTest {
 protected:
  Scratch tmp;
};

// The read slot of the C-library table failing from its nth call on.
ssize_t (*real_read)(int, void*, size_t) = nullptr;
// read_fail_at counts from 1, because the counter is raised before the comparison. A test must set
// both before it installs failing_read; left at 0, the limit would fail even the first call.
int read_calls = 0, read_fail_at = 0;
ssize_t failing_read(int fd, void* p, size_t n) {
  if (++read_calls >= read_fail_at) {
    // Sets errno as a real failed read would, so the caller sees an ordinary I/O error.
    errno = EIO;
    return -1;
  }
  return real_read(fd, p, n);
}

TEST_F(BlobWire, ChunkSequencesAsSent) {
  std::string v2500(2500, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero included, so a sender that stopped at
  // a zero byte or altered high bytes would be noticed.
  for (size_t i = 0; i < v2500.size(); ++i) v2500[i] = static_cast<char>(i * 7);
  std::string path = tmp.path("v2500");
  writefile(path, v2500);

  // An empty value: one chunk of length 0.
  loc_rec e = memloc(nullptr, 0);
  e.size = 0;
  e.sqltype = SQLBYTES;
  ASSERT_EQ(blob::blobsendloc(0, &e, ctx), 0);
  // Short output stays in the stream's buffer. The flush moves it to the transport, and without it
  // t->sent() would not yet show the bytes.
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x27, 0x00, 0x00}));

  // Three bytes: padded to even.
  t->clear_sent();
  char abc[] = "abc";
  loc_rec m = memloc(abc, 3);
  // With size -1 the length is taken from memsize, here 3.
  m.size = -1;
  m.sqltype = SQLBYTES;
  ASSERT_EQ(blob::blobsendloc(0, &m, ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x27, 0x00, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x27, 0x00, 0x00}));
  EXPECT_EQ(m.size, 3) << "after the close: the bytes moved";

  // 2500 bytes from a file: 1024, 1024, 452, 0, a flush after each full chunk.
  t->clear_sent();
  // Remembers how many sends came before, so that only those made by the next call are compared.
  size_t sends = t->send_sizes().size();
  loc_rec f{};
  f.kind = 2;
  f.u1.filename = path.data();
  f.size = -1;
  f.sqltype = SQLBYTES;
  ASSERT_EQ(blob::blobsendloc(0, &f, ctx), 0);
  // Taken before the explicit flush, so it holds only what blobsendloc sent by itself. Each full
  // chunk is 2 + 2 + 1024 = 1028 bytes; the 452-byte chunk and the closing 39 0 are still in the
  // buffer.
  std::vector<int32_t> all = t->send_sizes();
  std::vector<int32_t> during(all.begin() + static_cast<long>(sends), all.end());
  EXPECT_EQ(during, (std::vector<int32_t>{1028, 1028}));
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), chunks(v2500));
  EXPECT_EQ(f.u2.filedesc, -1);
  EXPECT_EQ(f.size, 2500);

  // The same through a file-name host variable.
  t->clear_sent();
  ASSERT_EQ(blob::blobsendfile(path.c_str(), 0, SQLBYTES, ctx), 0);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), chunks(v2500));
}

TEST_F(BlobWire, FailureMidValueEndsWithCode40) {
  std::string v(3000, 'q');
  std::string path = tmp.path("v");
  writefile(path, v);
  Bytes first = chunks(v.substr(0, 1024));
  // Cuts the closing 39 0, four bytes. What remains is one full chunk of 1028 bytes, and code 40
  // (00 28) then takes the place where the next chunk would begin.
  first.resize(first.size() - 4);  // without the terminating chunk
  Bytes want = first;
  want.push_back(0x00);
  want.push_back(0x28);
  struct Routine {
    static int read(loc_rec* l, char* buf, int n) {
      // moved counts the bytes transferred so far, so the routine delivers the first 1024 and
      // fails on the call after that.
      if (l->moved >= 1024) return -7;
      memset(buf, 'q', static_cast<size_t>(n));
      return n;
    }
    static int greedy(loc_rec* l, char* buf, int n) {
      // The next request is for 1024 bytes, so the answer is 1029, the secondary code expected in
      // the table.
      if (l->moved >= 1024) return n + 5;
      memset(buf, 'q', static_cast<size_t>(n));
      return n;
    }
  };
  struct Case {
    const char* what;
    int (*readfn)(loc_rec*, char*, int);
    bool file;
    int code;
    int second;
  } cases[] = {
      {"read routine returns -7", Routine::read, false, -454, -7},
      {"read routine returns more than asked", Routine::greedy, false, -454, 1029},
      {"file read fails", nullptr, true, -463, 0},
  };
  for (const Case& c : cases) {
    rt_sqclrca(ctx);
    t->clear_sent();
    loc_rec l{};
    l.sqltype = SQLBYTES;
    l.size = -1;
    if (c.file) {
      l.kind = 2;
      l.u1.filename = path.data();
      // The real function is saved because failing_read calls it, and because the slot has to be
      // restored after the send.
      real_read = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(cx_table[CX_READ]);
      read_calls = 0;
      // The first read supplies the full first chunk and the second fails, which matches the point
      // where the two routines fail.
      read_fail_at = 2;
      rt_qorvcexp(CX_READ, reinterpret_cast<void*>(failing_read), 0);
    } else {
      l.kind = 4;
      l.openfn = cbok_open;
      l.readfn = c.readfn;
    }
    int rc = blob::blobsendloc(0, &l, ctx);
    // The slot is restored before anything is checked, so no later file access in the process goes
    // through failing_read.
    if (c.file) rt_qorvcexp(CX_READ, reinterpret_cast<void*>(real_read), 0);
    EXPECT_EQ(rc, -1) << c.what;
    sqflush(conn->stream);
    EXPECT_EQ(t->sent(), want) << c.what;
    EXPECT_EQ(sqlcode(), c.code) << c.what;
    if (c.second != 0) {
      EXPECT_EQ(secondary(), c.second) << c.what;
    }
    if (c.file) {
      EXPECT_EQ(l.u2.filedesc, -1) << "the file is closed";
    }
  }
  // A source that cannot be opened: code 40 alone.
  rt_sqclrca(ctx);
  t->clear_sent();
  loc_rec bad{};
  bad.kind = 9;
  EXPECT_EQ(blob::blobsendloc(0, &bad, ctx), -1);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x28}));
  EXPECT_EQ(sqlcode(), -450);
}

TEST_F(BlobWire, BindValuesThenMessage41) {
  char data[] = "hello";
  loc_rec b = memloc(data, 5);
  b.size = 5;
  b.sqltype = SQLBYTES;
  // Shares the five bytes of data but declares only 2, so "he" must go out. This shows that the
  // locator's own size is used and not the length of the string.
  loc_rec tx = memloc(data, 2);
  tx.size = 2;
  tx.sqltype = SQLTEXT;
  tx.modeflags = 0x20;
  loc_rec nul{};
  // sqltype stays 0, and the item is still expected as type 11. Only the indicator -1 makes it
  // null; it has no buffer to read from.
  nul.kind = 1;
  nul.indicator = -1;
  sqlitem_t items[3] = {};
  items[0].sqltype = CLOCATORTYPE;
  items[0].sqllen = sizeof(loc_rec);
  items[0].sqldata = reinterpret_cast<char*>(&b);
  items[1] = items[0];
  items[1].sqldata = reinterpret_cast<char*>(&tx);
  items[2] = items[0];
  items[2].sqldata = reinterpret_cast<char*>(&nul);
  sqlda_t da{};
  da.sqld = 3;
  da.sqlvar = items;
  ASSERT_EQ(sqwbind(5, &da, nullptr, ctx), 0) << ca()->sqlerrm;
  // Two and not three: the null item has no data to follow, so it is left out of this count and of
  // the count after message 41.
  EXPECT_EQ(ctx->blobs_in_binds, 2);
  sqflush(conn->stream);
  Bytes zero(56, 0);
  Bytes flag16 = zero;
  flag16[39] = 16;
  Wire w;
  w.s(5).s(3);
  w.s(11).s(0).s(0).raw(zero);    // BYTE, indicator 0, precision 0, descriptor
  w.s(12).s(0).s(0).raw(flag16);  // the locator's TEXT type; its flag 16
  w.s(11).s(-1).s(0);             // null: nothing follows
  // The data comes after the whole row of descriptors, in the order of the binds. The receiver can
  // match values to items only by that order, skipping the null.
  w.s(41).s(2);
  w.raw(chunks("hello")).raw(chunks("he"));
  EXPECT_EQ(t->sent(), w.b);
}

TEST_F(BlobWire, ValueRecordsFromLocatorsCarryTheirData) {
  char data[] = "xyz";
  loc_rec b = memloc(data, 3);
  b.size = 3;
  b.sqltype = SQLTEXT;
  value_rec v[2];
  int16_t zero = 0, minus = -1;
  ASSERT_EQ(rcvarval(&b, CLOCATORTYPE, &v[0], sizeof b, &zero), 0);
  // Both records are made from the same locator; the indicator passed here is what makes the
  // second one null, although the locator holds data.
  ASSERT_EQ(rcvarval(&b, CLOCATORTYPE, &v[1], sizeof b, &minus), 0);
  sqlda_t da{};
  da.sqld = 2;
  // With value records passed, the descriptor supplies only the count; its sqlvar stays null.
  ASSERT_EQ(sqwbind(5, &da, v, ctx), 0) << ca()->sqlerrm;
  EXPECT_EQ(ctx->blobs_in_binds, 1);
  sqflush(conn->stream);
  Wire w;
  w.s(5).s(2);
  w.s(v[0].type).s(0).s(v[0].prec).raw(Bytes(56, 0));
  w.s(v[1].type).s(-1).s(v[1].prec);
  w.s(41).s(1).raw(chunks("xyz"));
  EXPECT_EQ(t->sent(), w.b);
}

TEST_F(BlobWire, TextIsConvertedOnTheWayOut) {
  std::string dir = std::string(QVR_TEST_DIST) + "/xnv/cv9/";
  xn_cvrec* cp2utf = nullptr;
  xn_cvrec* utf2cp = nullptr;
  ASSERT_EQ(xn_iconv_open1(&cp2utf, (dir + "04e4e01c.cvo").c_str()), 0);
  ASSERT_EQ(xn_iconv_open1(&utf2cp, (dir + "e01c04e4.cvo").c_str()), 0);
  // The converters are process-wide. The old one is kept and put back before the test's own are
  // unloaded, so that xnv_env never points at an unloaded converter.
  xn_cvrec* keep = xnv_env.cv_todb;
  // CP1252 client, UTF-8 database: the euro sign becomes E2 82 AC; BYTE
  // stays as it is.
  xnv_env.cv_todb = cp2utf;
  // The literal is split because "\x80a" would be read as a single hexadecimal escape.
  char euro[] = "\x80" "a";
  loc_rec l = memloc(euro, 2);
  l.size = 2;
  l.sqltype = SQLTEXT;
  ASSERT_EQ(blob::blobsendloc(0, &l, ctx), 0);
  loc_rec by = memloc(euro, 2);
  by.size = 2;
  by.sqltype = SQLBYTES;
  ASSERT_EQ(blob::blobsendloc(0, &by, ctx), 0);
  sqflush(conn->stream);
  // The chunk length counts converted bytes: the two input bytes become four for TEXT, while the
  // BYTE value keeps its length of 2.
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x27, 0x00, 0x04, 0xE2, 0x82, 0xAC, 'a', 0x00, 0x27, 0x00, 0x00,
                              0x00, 0x27, 0x00, 0x02, 0x80, 'a', 0x00, 0x27, 0x00, 0x00}));
  // A UTF-8 client whose value ends inside a character: the value is not
  // sent short, it fails.
  t->clear_sent();
  rt_sqclrca(ctx);
  xnv_env.cv_todb = utf2cp;
  // C3 opens a two-byte UTF-8 character whose second byte is absent. The whole characters "ab"
  // still go out as a chunk, and code 40 follows in place of the terminator.
  char cut[] = "ab\xC3";
  loc_rec c = memloc(cut, 3);
  c.size = 3;
  c.sqltype = SQLTEXT;
  EXPECT_EQ(blob::blobsendloc(0, &c, ctx), -1);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x27, 0x00, 0x02, 'a', 'b', 0x00, 0x28}));
  EXPECT_EQ(sqlcode(), -23103);
  xnv_env.cv_todb = keep;
  xn_cv_unload(cp2utf);
  xn_cv_unload(utf2cp);
}

// With a DBAPICODE map active TEXT goes through the map both ways, BYTE
// never (the installed test map swaps a and b and reverses the upper half).
TEST_F(BlobWire, ApiCodeMapsTextOnly) {
  ASSERT_EQ(qvr_putenv("QUORVANTDIR=" QVR_TEST_DIST), 0);
  ASSERT_EQ(qvr_putenv("DBAPICODE=testmap.map"), 0);
  // Drops a map loaded earlier, so that the one just named is used. The same call at the end
  // removes the test map again.
  apimapunload();
  int keep = qvr::apimap_active;
  qvr::apimap_active = 1;
  char v[] = "ab\x80";
  loc_rec tx = memloc(v, 3);
  tx.size = 3;
  tx.sqltype = SQLTEXT;
  loc_rec by = tx;
  by.sqltype = SQLBYTES;
  EXPECT_EQ(blob::blobsendloc(0, &tx, ctx), 0) << ca()->sqlerrm;
  EXPECT_EQ(blob::blobsendloc(0, &by, ctx), 0);
  sqflush(conn->stream);
  // In the TEXT value a and b change places and 80, the first of the upper half, becomes FF, the
  // last. The BYTE value is unchanged.
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x27, 0x00, 0x03, 'b', 'a', 0xFF, 0x00, 0x00, 0x27, 0x00, 0x00,
                              0x00, 0x27, 0x00, 0x03, 'a', 'b', 0x80, 0x00, 0x00, 0x27, 0x00, 0x00}));
  sqlcurs cur{};
  cur.id = 7;
  for (int type : {SQLTEXT, SQLBYTES}) {
    // The answer holds the mapped form of the value sent above, so receiving it as TEXT must give
    // the original back, while BYTE must deliver it as it came.
    answer(Wire().s(39).s(3).pad(std::string("ba\xFF")).s(39).s(0).end());
    loc_rec m = memloc(nullptr, -1);
    int ind = 0;
    ASSERT_EQ(blob::blobrecvloc(0, desc(3).data(), type, 56, &m, &ind, ctx, &cur), 0) << ca()->sqlerrm;
    EXPECT_EQ(std::string(m.membuf, 3), type == SQLTEXT ? std::string("ab\x80") : std::string("ba\xFF")) << type;
    cx_free(m.membuf);
  }
  qvr::apimap_active = keep;
  apimapunload();
  ASSERT_EQ(qvr_putenv("DBAPICODE="), 0);
}

// ---- receiving ----

class BlobRecv : public BlobWire {
 protected:
  // The base fixture has to run first. Tests that call TearDown and SetUp themselves come through
  // here too, and so get the statement number 7 again.
  void SetUp() override {
    BlobWire::SetUp();
    cur.id = 7;
  }
  // The request for descriptor d of statement 7.
  static Bytes request(const Bytes& d) { return Wire().s(4).s(7).s(38).raw(d).s(12).b; }
  int recv(const Bytes& d, loc_rec* l, int* ind, int sqltype = SQLBYTES) {
    return blob::blobrecvloc(0, d.data(), sqltype, 56, l, ind, ctx, &cur);
  }
  sqlcurs cur{};
};

TEST_F(BlobRecv, OneValueIntoAllocatedMemory) {
  std::string v(300, 'z');
  Bytes d = desc(300);
  answer(Wire().raw(chunks(v)).s(10).end());
  loc_rec l = memloc(nullptr, -1);
  // A value the library would not produce here, so the 0 checked below must have been written by
  // the call.
  int ind = 5;
  ASSERT_EQ(recv(d, &l, &ind), 0) << ca()->sqlerrm;
  EXPECT_EQ(t->sent(), request(d));
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(l.u1.memsize, 300);
  EXPECT_EQ(l.u3.memflags & 1, 1);
  EXPECT_EQ(l.size, 300);
  EXPECT_EQ(std::string(l.membuf, 300), v);
  EXPECT_EQ(cur.flags2 & 0x02, 0x02) << "code 10 marks the cursor closed by the server";
  EXPECT_EQ(ctx->reply_pending, 0);
  EXPECT_TRUE(t->recv_done());
  cx_free(l.membuf);
}

TEST_F(BlobRecv, TheExportedEntryFetchesOneValue) {
  Bytes d = desc(4);
  answer(Wire().raw(chunks("wxyz")).end());
  loc_rec l = memloc(nullptr, -1);
  int ind = 9;
  ASSERT_EQ(_sqg_blob(d.data(), SQLTEXT, 56, &l, &ind, &cur), 0) << ca()->sqlerrm;
  EXPECT_EQ(t->sent(), request(d));
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(l.sqltype, SQLTEXT);
  EXPECT_EQ(std::string(l.membuf, 4), "wxyz");
  cx_free(l.membuf);
  // Its errors come back as codes.
  loc_rec bad{};
  bad.kind = 6;
  // This entry returns the code itself, where blobrecvloc returns -1 and leaves the code in the
  // error area. No answer is queued: the bad kind is refused before a request goes out.
  EXPECT_EQ(_sqg_blob(d.data(), SQLTEXT, 56, &bad, &ind, &cur), -450);
  EXPECT_EQ(_sqg_blob(d.data(), SQLTEXT, 56, nullptr, &ind, &cur), -402);
}

TEST_F(BlobRecv, NullAndSmallBuffersNeedNoRequest) {
  // A null value into a named file: an empty file, indicator -1.
  std::string path = tmp.path("null");
  // The old content shows that a null value empties an existing file and does not merely leave it
  // alone.
  writefile(path, "old");
  loc_rec f{};
  f.kind = 2;
  f.u1.filename = path.data();
  int ind = 0;
  ASSERT_EQ(recv(desc(0, 1), &f, &ind, SQLTEXT), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(f.indicator, -1);
  EXPECT_EQ(readfile(path), "");
  // A value too large for the application's buffer fails at the open.
  char buf[100];
  loc_rec m = memloc(buf, 100);
  EXPECT_EQ(recv(desc(300), &m, &ind), -1);
  EXPECT_EQ(m.status, -451);
  // The indicator holds the size the value needs, so the application can come back with a larger
  // buffer.
  EXPECT_EQ(m.indicator, 300);
  EXPECT_TRUE(t->sent().empty());
  // The flag 16 of a descriptor reaches the locator's mode.
  loc_rec g{};
  g.kind = 1;
  g.u1.memsize = -1;
  EXPECT_EQ(recv(desc(0, 17), &g, &ind), 0);
  EXPECT_EQ(g.modeflags & 0x20, 0x20);
}

TEST_F(BlobRecv, NoMemoryForTheTransferBuffers) {
  // The thread's buffers are made on first need; without memory the value
  // is not asked for and the locator not opened.
  cx_free(ctx->blobchunk);
  cx_free(ctx->blobconv);
  // Clearing the pointers makes the library see buffers that do not exist yet; otherwise it would
  // go on using memory already freed.
  ctx->blobchunk = ctx->blobconv = nullptr;
  std::string path = tmp.path("never");
  loc_rec f{};
  f.kind = 2;
  f.u1.filename = path.data();
  int ind = 0;
  {
    auto guard = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(recv(desc(10), &f, &ind), -1);
  }
  EXPECT_EQ(sqlcode(), -406);
  EXPECT_TRUE(t->sent().empty());
  // Opening the locator for receiving would have created the file, so its absence proves that the
  // buffers are obtained first.
  EXPECT_EQ(readfile(path), "<missing>");
  // The send side: code 40 in place of the value.
  rt_sqclrca(ctx);
  cx_free(ctx->blobchunk);
  ctx->blobchunk = nullptr;
  char abc[] = "abc";
  loc_rec m = memloc(abc, 3);
  m.size = 3;
  {
    auto guard = qvr::test::AllocFail::runtime(1);
    EXPECT_EQ(blob::blobsendloc(0, &m, ctx), -1);
  }
  EXPECT_EQ(sqlcode(), -406);
  sqflush(conn->stream);
  EXPECT_EQ(t->sent(), (Bytes{0x00, 0x28}));
}

TEST_F(BlobRecv, MalformedAnswers) {
  struct Case {
    const char* what;
    int32_t declared;
    Bytes reply;
    int code;
    // True where the answer broke the protocol and the position in the stream is no longer known.
    // A proper error message from the server leaves the connection usable.
    bool dropped;
  } cases[] = {
      {"more than declared", 10, Wire().raw(chunks(std::string(11, 'a'))).end().b, -408, true},
      {"more than declared in a second chunk", 1030, Wire().raw(chunks(std::string(1031, 'a'))).end().b, -408, true},
      {"negative chunk length", 10, Wire().s(39).s(-2).end().b, -408, true},
      {"a row where a chunk belongs", 10, Wire().s(14).end().b, -408, true},
      {"no end after the value", 3, Wire().raw(chunks("abc")).s(15).b, -408, true},
      {"an error in place of the value", 10, Wire().error(-608, "gone").end().b, -608, false},
  };
  for (const Case& c : cases) {
    // A case may have dropped the connection or left bytes unread, so each one starts on a new
    // one.
    TearDown();
    SetUp();
    t->recv_bytes(c.reply);
    loc_rec l = memloc(nullptr, -1);
    int ind = 0;
    // In the second case 1024 of the 1030 declared bytes arrive first, leaving 6; the following
    // chunk of 7 is one too many. The limit is therefore kept across chunks and not per chunk.
    EXPECT_EQ(recv(desc(c.declared), &l, &ind), -1) << c.what;
    EXPECT_EQ(sqlcode(), c.code) << c.what;
    EXPECT_EQ(dropped(), c.dropped) << c.what;
    EXPECT_EQ(ctx->reply_pending, 0) << c.what;
    cx_free(l.membuf);
  }
  // Sizes that no value has.
  TearDown();
  SetUp();
  loc_rec l = memloc(nullptr, -1);
  int ind = 0;
  EXPECT_EQ(recv(desc(-5), &l, &ind), -1);
  EXPECT_EQ(sqlcode(), -408);
  TearDown();
  SetUp();
  // The descriptor is well formed, but its stated length is 54 instead of 56, and that alone is
  // refused.
  EXPECT_EQ(blob::blobrecvloc(0, desc(5).data(), SQLBYTES, 54, &l, &ind, ctx, &cur), -1);
  EXPECT_EQ(sqlcode(), -408);
}

TEST_F(BlobRecv, FailedWriteSkipsTheRestAndKeepsTheStreamInStep) {
  struct W {
    // Takes the first 1024 bytes and then fails. Of the five chunks (four of 1024 and one of 904)
    // the remaining 3976 bytes must still be read and thrown away, or the next reply would start
    // in the middle of this one.
    static int write(loc_rec* l, char*, int n) { return l->moved >= 1024 ? -5 : n; }
  };
  std::string v(5000, 'w');
  answer(Wire().raw(chunks(v)).end());
  loc_rec l{};
  l.kind = 4;
  l.openfn = cbok_open;
  l.writefn = W::write;
  int ind = 0;
  EXPECT_EQ(recv(desc(5000), &l, &ind), -1);
  EXPECT_EQ(sqlcode(), -455);
  EXPECT_EQ(secondary(), -5);
  EXPECT_TRUE(t->recv_done()) << "the whole answer was read";
  EXPECT_FALSE(dropped());
  EXPECT_EQ(ctx->reply_pending, 0);
  // The next exchange works.
  rt_sqclrca(ctx);
  answer(Wire().raw(chunks("ok")).end());
  loc_rec m = memloc(nullptr, -1);
  ASSERT_EQ(recv(desc(2), &m, &ind), 0);
  EXPECT_EQ(std::string(m.membuf, 2), "ok");
  cx_free(m.membuf);
}

TEST_F(BlobRecv, CharactersSplitAcrossPiecesArriveWhole) {
  std::string dir = std::string(QVR_TEST_DIST) + "/xnv/cv9/";
  xn_cvrec* utf2cp = nullptr;
  ASSERT_EQ(xn_iconv_open1(&utf2cp, (dir + "e01c04e4.cvo").c_str()), 0);
  xn_cvrec* keep = xnv_env.cv_fromdb;
  xnv_env.cv_fromdb = utf2cp;
  // A chunk of 1030 bytes is read in pieces of 1028 and 2: the e-acute
  // (C3 A9) at 1027 is split between them; the euro sign (E2 82 AC) lies
  // across the border of the first and second chunk.
  std::string a(1027, 'a');
  std::string c1 = a + "\xC3\xA9" + "b";  // 1030 bytes
  std::string c2 = std::string("\xE2");
  std::string c3 = std::string("\x82\xAC") + "z";
  Wire w;
  // Written by hand because chunks() cuts at 1024, and this length of 1030 is what makes the
  // receiver read one chunk in two pieces.
  w.s(39).s(static_cast<int>(c1.size())).pad(c1);
  w.s(39).s(1).pad(c2);
  w.s(39).s(3).pad(c3);
  w.s(39).s(0).end();
  answer(w);
  loc_rec l = memloc(nullptr, -1);
  int ind = 0;
  // The declared size counts the bytes before conversion: 1030 + 1 + 3 = 1034. The locator's size
  // afterwards counts converted ones, 1027 + 4 = 1031, since the two split characters shrink to
  // one byte each.
  ASSERT_EQ(recv(desc(1034), &l, &ind, SQLTEXT), 0) << ca()->sqlerrm;
  EXPECT_EQ(std::string(l.membuf, static_cast<size_t>(l.size)), a + "\xE9" "b" "\x80" "z");
  cx_free(l.membuf);
  // A value that ends inside a character fails.
  rt_sqclrca(ctx);
  answer(Wire().s(39).s(3).pad(std::string("ab\xC3")).s(39).s(0).end());
  loc_rec m = memloc(nullptr, -1);
  EXPECT_EQ(recv(desc(3), &m, &ind, SQLTEXT), -1);
  EXPECT_EQ(sqlcode(), -23103);
  // The incomplete character is a fault of the value, not of the protocol: the answer was read to
  // its end and the connection stays.
  EXPECT_FALSE(dropped());
  cx_free(m.membuf);
  xnv_env.cv_fromdb = keep;
  xn_cv_unload(utf2cp);
}

TEST_F(BlobRecv, ArrayRequestsAndAnswers) {
  // Two rows of (BYTE, TEXT); the TEXT of row 1 is null.
  sqlcoldesc cols[2] = {};
  // The descriptors of a row lie side by side: BYTE at offset 0 and TEXT at 56, which makes the
  // row size 112.
  cols[0] = {0, 0, SQLBYTES, 56, 1};
  cols[1] = {0, 56, SQLTEXT, 56, 1};
  cur.coldesc = cols;
  cur.ncols = 2;
  cur.rowsize = 112;
  Bytes rows;
  Bytes d00 = desc(3, 0, 1), d01 = desc(2, 0, 2), d10 = desc(1, 0, 3), d11 = desc(0, 1, 4);
  // Rows follow each other without gaps, and within a row the columns do, so the value for row r
  // and column c starts at r * 112 + c * 56.
  for (const Bytes* d : {&d00, &d01, &d10, &d11}) rows.insert(rows.end(), d->begin(), d->end());
  answer(Wire().raw(chunks("abc")).raw(chunks("de")).raw(chunks("f")).end());
  loc_rec vl[2] = {memloc(nullptr, -1), memloc(nullptr, -1)};
  loc_rec tl[2] = {memloc(nullptr, -1), memloc(nullptr, -1)};
  int16_t vind[2] = {9, 9}, tind[2] = {9, 9};
  sqlitem_t items[2] = {};
  items[0].sqltype = CLOCATORTYPE;
  items[0].sqldata = reinterpret_cast<char*>(vl);
  items[0].sqlind = vind;
  items[1].sqltype = CLOCATORTYPE;
  items[1].sqldata = reinterpret_cast<char*>(tl);
  items[1].sqlind = tind;
  ASSERT_EQ(blob::blobarray(&cur, rows.data(), 2, items, 2, 0, ctx), 0) << ca()->sqlerrm;
  Wire want;
  // One request covers the whole array: 92 with the count 3, then statement 7 and the descriptors
  // row by row. The null is neither counted nor asked for, and the answers come back in the same
  // order.
  want.s(92).s(3).s(4).s(7).s(38).raw(d00).s(38).raw(d01).s(38).raw(d10).s(12);
  EXPECT_EQ(t->sent(), want.b);
  EXPECT_EQ(std::string(vl[0].membuf, 3), "abc");
  EXPECT_EQ(std::string(tl[0].membuf, 2), "de");
  EXPECT_EQ(std::string(vl[1].membuf, 1), "f");
  EXPECT_EQ(tind[1], -1);
  EXPECT_EQ(tl[1].indicator, -1);
  EXPECT_EQ(vind[0] + vind[1] + tind[0], 0);
  EXPECT_TRUE(t->recv_done());
  // tl[1] is left out because its null value was given no buffer.
  for (loc_rec* l : {&vl[0], &vl[1], &tl[0]}) cx_free(l->membuf);
  // Host variables that cannot take the values, before anything is sent.
  t->clear_sent();
  struct Case {
    int type;
    bool data;
    int code;
  } cases[] = {{CLOCATORTYPE, false, -402}, {CFILETYPE, true, -999}, {CINTTYPE, true, -608}};
  for (const Case& c : cases) {
    rt_sqclrca(ctx);
    // Copies the working items and spoils only the first, so the code can come from nothing else.
    sqlitem_t bad[2] = {items[0], items[1]};
    bad[0].sqltype = static_cast<int16_t>(c.type);
    if (!c.data) bad[0].sqldata = nullptr;
    EXPECT_EQ(blob::blobarray(&cur, rows.data(), 2, bad, 2, 0, ctx), -1) << c.type;
    EXPECT_EQ(sqlcode(), c.code) << c.type;
  }
  EXPECT_TRUE(t->sent().empty());
  // A null without an indicator variable where one is required.
  rt_sqclrca(ctx);
  // The buffers were freed above but the locators still point to them. New locators that ask for
  // allocation keep the library from writing into released memory.
  vl[0] = vl[1] = tl[0] = tl[1] = memloc(nullptr, -1);
  answer(Wire().raw(chunks("abc")).raw(chunks("de")).raw(chunks("f")).end());
  sqlitem_t noind[2] = {items[0], items[1]};
  noind[1].sqlind = nullptr;
  // The argument before ctx is 1 here and was 0 in the first call; it makes an indicator
  // compulsory for a null. Row 1 of the TEXT column is null and its sqlind was just cleared, hence
  // -467.
  EXPECT_EQ(blob::blobarray(&cur, rows.data(), 2, noind, 2, 1, ctx), -1);
  EXPECT_EQ(sqlcode(), -467);
  // The call failed, but the three values that are not null still have buffers, and these belong
  // to the caller.
  for (loc_rec* l : {&vl[0], &vl[1], &tl[0]}) cx_free(l->membuf);
}

}  // namespace
