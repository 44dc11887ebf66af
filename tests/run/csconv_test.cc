// The csconv family against glibc's iconv (with the generated conversion
// objects of the installation tree), its argument, truncation, invalid-input
// and memory-failure contracts, bounded copies without a converter, the
// split of database names, and the converting file-name wrappers.
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/csconv.h"
#include "values/locenv/xnvenv.h"
#include "tests/support/alloc_fail.h"
#include "tests/support/codesets.h"

namespace {

using qvr::testing_support::by_iconv;
using qvr::testing_support::open_cvo;

// Runs the conversion functions both with a real pair of converters and with none, then the name
// splitter, has8bit and the file-name wrappers. For the converters, a null count means the source
// ends at its NUL, which is converted too; otherwise the count gives the bytes to take. Failed
// conversions return -1 and leave a code in the thread's error word: -23112 for arguments, -23102
// for memory, -23103 for input that cannot be converted. That word outlives a call, so it is
// cleared in SetUp and again between calls in the loop over bad input. Buffers the functions
// allocate go back through cx_free.
std::string dist() { return QVR_TEST_DIST; }

class Csconv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(valstateget(), nullptr);  // the thread's locale error word
    // The first half of the name stands for the source code set and the second for the target, so
    // the reverse converter has the halves swapped.
    to_utf8 = open_cvo("04e4e01c");
    from_utf8 = open_cvo("e01c04e4");
    ASSERT_NE(to_utf8, nullptr) << "conversion objects missing under " << dist();
    ASSERT_NE(from_utf8, nullptr);
    setlcerrno(0);
  }
  void TearDown() override {
    xn_cv_unload(to_utf8);
    xn_cv_unload(from_utf8);
  }
  xn_cvrec* to_utf8 = nullptr;    // CP1252 to UTF-8 (up to 3 bytes per byte)
  xn_cvrec* from_utf8 = nullptr;  // UTF-8 to CP1252
};

TEST_F(Csconv, AgreesWithIconvOnRandomText) {
  std::mt19937 rng(6141);
  // Bytes CP1252 leaves undefined are left out.
  std::vector<unsigned char> alphabet;
  for (int c = 1; c < 256; c++)
    if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) alphabet.push_back(static_cast<unsigned char>(c));
  for (int round = 0; round < 300; round++) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < n; i++) s.push_back(static_cast<char>(alphabet[rng() % alphabet.size()]));
    std::string want = by_iconv("UTF-8", "CP1252", s);
    char* out = nullptr;
    int count = static_cast<int>(s.size());
    // The call allocates the result and brings the count down to 0 once the whole source is
    // converted. With a count, the returned length covers the text alone, without a NUL.
    int len = csconvdup(to_utf8, s.data(), &count, &out);
    ASSERT_GE(len, 0) << s;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), want) << s;
    // And back through csconv into exactly the room it needs.
    std::vector<char> back(s.size() + 1, '\x55');
    int c2 = len;
    int trunc = 7;
    EXPECT_EQ(csconv(from_utf8, out, &c2, back.data(), static_cast<int>(s.size()), &trunc),
              static_cast<int>(s.size()));
    EXPECT_EQ(trunc, 0);
    EXPECT_EQ(std::string(back.data(), s.size()), s);
    EXPECT_EQ(back[s.size()], '\x55');  // nothing past the room
    cx_free(out);
  }
}

TEST_F(Csconv, TerminatedSourceConvertsItsNul) {
  char out[16];
  memset(out, 'x', sizeof out);
  int trunc = 1;
  // "a" e-acute: 'a', C3 A9, NUL.
  EXPECT_EQ(csconv(to_utf8, "a\xe9", nullptr, out, sizeof out, &trunc), 4);
  EXPECT_EQ(std::string(out, 4), std::string("a\xc3\xa9\0", 4));
  EXPECT_EQ(trunc, 0);
  EXPECT_EQ(csconvlen(to_utf8, "a\xe9", nullptr), 4);
  int count = 2;
  // The same text with a count: 'a' and the two bytes of e-acute make 3, where the null count
  // above gave 4 with the NUL.
  EXPECT_EQ(csconvlen(to_utf8, "a\xe9", &count), 3);
  EXPECT_EQ(count, 2);  // measuring leaves the count alone
}

TEST_F(Csconv, FullOutputKeepsWholeCharactersAndSetsTheFlag) {
  // Each e-acute becomes two bytes: room for 5 bytes takes two of them and
  // the 'a', never half of the third.
  const char src[] = "a\xe9\xe9\xe9";
  struct Case {
    // With room for 6, 'a' and two e-acutes take 5 bytes and the one left over cannot hold a
    // two-byte character, so 5 are written and the flag is set. The whole text fits only from room
    // 7 on.
    int room;
    int written;
  } cases[] = {{1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {7, 7}};
  for (const Case& c : cases) {
    std::vector<char> out(16, '\x55');
    int count = 4, trunc = 0;
    EXPECT_EQ(csconv(to_utf8, src, &count, out.data(), c.room, &trunc), c.written) << c.room;
    EXPECT_EQ(trunc, c.room < 7 ? 1 : 0) << c.room;
    EXPECT_EQ(out[static_cast<size_t>(c.room)], '\x55') << c.room;
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(c.written)),
              std::string("a\xc3\xa9\xc3\xa9\xc3\xa9").substr(0, static_cast<size_t>(c.written)));
  }
  int count = 10;
  char big[64];
  EXPECT_EQ(csconv(to_utf8, "0123456789", &count, big, sizeof big, nullptr), 10);
  EXPECT_EQ(count, 0);  // fully converted
}

TEST_F(Csconv, InvalidAndIncompleteInput) {
  // "\xc3" alone is incomplete, "\xff" and a lone continuation byte invalid,
  // "\xe2\x82" a cut three-byte character.
  const char* bad[] = {"\xc3", "ab\xff", "\x80", "x\xe2\x82"};
  for (const char* b : bad) {
    char out[32];
    int count = static_cast<int>(strlen(b));
    int trunc = 0;
    setlcerrno(0);
    EXPECT_EQ(csconv(from_utf8, b, &count, out, sizeof out, &trunc), -1) << b;
    EXPECT_EQ(getlcerrno(), -23103) << b;
    setlcerrno(0);
    // Not null at the start, so the check shows that a failed call stores null here rather than
    // leaving the pointer alone.
    char* dup = reinterpret_cast<char*>(1);
    count = static_cast<int>(strlen(b));
    EXPECT_EQ(csconvdup(from_utf8, b, &count, &dup), -1) << b;
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(getlcerrno(), -23103);
    setlcerrno(0);
    EXPECT_EQ(csconvlen(from_utf8, b, nullptr), -1);
    EXPECT_EQ(getlcerrno(), -23103);
    csconvbufrec rec{0, nullptr};
    setlcerrno(0);
    EXPECT_EQ(csconvbuf(from_utf8, b, nullptr, &rec), -1);
    EXPECT_EQ(getlcerrno(), -23103);
    cx_free(rec.data);
    std::string t(b);
    // Pads the text to the 40 bytes the call may keep; the count, not the padding, says where the
    // input ends.
    t.resize(40, '\0');
    count = static_cast<int>(strlen(b));
    setlcerrno(0);
    EXPECT_EQ(csconvinplace(from_utf8, t.data(), &count, 40, &trunc), -1);
    EXPECT_EQ(getlcerrno(), -23103);
  }
}

TEST_F(Csconv, BadArguments) {
  char out[8];
  int zero = 0, neg = -1, one = 1, trunc = 0;
  char* dup = nullptr;
  csconvbufrec rec{0, nullptr};
  char text[8] = "abc";
  // The calls run in table order while the array is being built. Rows with a null converter show
  // that a bad count is refused even where the text would only be copied.
  struct Case {
    const char* what;
    int rc;
  } cases[] = {
      {"csconv null source", csconv(to_utf8, nullptr, nullptr, out, 8, &trunc)},
      {"csconv no room", csconv(to_utf8, "a", nullptr, out, 0, &trunc)},
      {"csconv zero count", csconv(nullptr, "a", &zero, out, 8, &trunc)},
      {"csconv negative count", csconv(to_utf8, "a", &neg, out, 8, &trunc)},
      {"inplace null", csconvinplace(to_utf8, nullptr, &one, 8, &trunc)},
      {"inplace keep 0", csconvinplace(to_utf8, text, &one, 0, &trunc)},
      {"inplace count 0", csconvinplace(to_utf8, text, &zero, 8, &trunc)},
      {"dup null", csconvdup(to_utf8, nullptr, nullptr, &dup)},
      {"dup count 0", csconvdup(nullptr, "a", &zero, &dup)},
      {"buf null record", csconvbuf(to_utf8, "a", nullptr, nullptr)},
      {"buf null source", csconvbuf(to_utf8, nullptr, nullptr, &rec)},
      {"buf count -1", csconvbuf(nullptr, "a", &neg, &rec)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, -1) << c.what;
  EXPECT_EQ(getlcerrno(), -23112);
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(rec.data, nullptr);
}

TEST_F(Csconv, WithoutAConverterTheSourceIsCopiedWithinTheRoom) {
  char out[8];
  int trunc = 1;
  memset(out, 'x', sizeof out);
  // Without a converter success is 0, not a length. The null count makes it copy the NUL as well.
  EXPECT_EQ(csconv(nullptr, "abc", nullptr, out, sizeof out, &trunc), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(trunc, 0);
  memset(out, 'x', sizeof out);
  int count = 2;
  EXPECT_EQ(csconv(nullptr, "abc", &count, out, sizeof out, &trunc), 0);
  EXPECT_EQ(std::string(out, 3), "abx");  // exactly count bytes, nothing added
  EXPECT_EQ(count, 2);
  // A source longer than the room is cut to it and flagged, never written past.
  char small[5];
  char guard[4] = {'g', 'g', 'g', 'g'};
  memset(small, 'x', sizeof small);
  // Room for 4 takes "abcd" without a NUL; the fifth byte keeps its 'x'.
  EXPECT_EQ(csconv(nullptr, "abcdefgh", nullptr, small, 4, &trunc), 0);
  EXPECT_EQ(trunc, 1);
  EXPECT_EQ(std::string(small, 5), "abcdx");
  EXPECT_EQ(std::string(guard, 4), "gggg");
  // csconvlen: "abc" is 4; a count gives itself; a negative count -1.
  EXPECT_EQ(csconvlen(nullptr, "abc", nullptr), 4);
  int five = 5, minus5 = -5;
  // The count comes back as it is, even though the text with its NUL has only 4 bytes.
  EXPECT_EQ(csconvlen(nullptr, "abc", &five), 5);
  EXPECT_EQ(csconvlen(nullptr, "abc", &minus5), -1);
  // csconvdup copies and returns 0.
  char* dup = nullptr;
  EXPECT_EQ(csconvdup(nullptr, "xyz", nullptr, &dup), 0);
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "xyz");
  cx_free(dup);
  // csconvinplace leaves the text alone.
  char t[] = "\xe9t\xe9";
  int n = 3;
  // Keeping 2 of 3 bytes would cut the text, but with no converter the limit is not applied and
  // the flag is 0.
  EXPECT_EQ(csconvinplace(nullptr, t, &n, 2, &trunc), 0);
  EXPECT_STREQ(t, "\xe9t\xe9");
  EXPECT_EQ(trunc, 0);
}

TEST_F(Csconv, InPlaceKeepsAtMostTheGivenBytes) {
  struct Case {
    int keep;
    const char* want;
    int trunc;
  } cases[] = {
      {40, "caf\xc3\xa9 cr\xc3\xa8me", 0},
      {6, "caf\xc3\xa9 ", 1},
      {4, "caf", 1},  // the two bytes of e-acute do not fit in the fourth
      {1, "c", 1},
  };
  for (const Case& c : cases) {
    char text[64] = {0};
    strcpy(text, "caf\xe9 cr\xe8me");
    // The text is 10 bytes with its NUL at index 10; the '#' bytes after it are leftovers that
    // must not turn up in the result.
    memset(text + 11, '#', 40);
    int count = 10, trunc = 9;
    // The text can grow in place: 10 bytes become 12, since each accented letter takes one more,
    // so the array must have room beyond the original length.
    int n = csconvinplace(to_utf8, text, &count, c.keep, &trunc);
    EXPECT_EQ(n, static_cast<int>(strlen(c.want))) << c.keep;
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), c.want) << c.keep;
    EXPECT_EQ(trunc, c.trunc) << c.keep;
    EXPECT_EQ(count, 10);  // the caller's count is not changed
  }
}

TEST_F(Csconv, BufferGrowsAndKeepsItsDataWhenGrowingFails) {
  csconvbufrec rec{0, nullptr};
  EXPECT_EQ(csconvbuf(to_utf8, "\xe9\xe9", nullptr, &rec), 5);
  EXPECT_EQ(std::string(rec.data, 5), std::string("\xc3\xa9\xc3\xa9\0", 5));
  int cap = rec.capacity;
  EXPECT_GE(cap, 5);
  char* before = rec.data;
  // A shorter text reuses the buffer.
  EXPECT_EQ(csconvbuf(to_utf8, "x", nullptr, &rec), 2);
  EXPECT_EQ(rec.data, before);
  EXPECT_EQ(rec.capacity, cap);
  // Growing fails: -23102, and the old data and capacity stay.
  std::string longer(200, 'q');
  int rc, err;
  long calls;
  {
    // Refuses the first runtime allocation while it is in scope. The 201 bytes needed must exceed
    // the present capacity, or no allocation would be tried. The results are copied out and
    // checked after the scope ends.
    auto fail = qvr::test::AllocFail::runtime(1);
    rc = csconvbuf(to_utf8, longer.c_str(), nullptr, &rec);
    err = getlcerrno();
    calls = fail.calls();
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, -23102);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rec.data, before);
  EXPECT_EQ(rec.capacity, cap);
  EXPECT_EQ(rec.data[0], 'x');
  cx_free(rec.data);
}

TEST_F(Csconv, MemoryFailuresOfDupAndInPlace) {
  // Each call's first allocation fails.
  char* dup = reinterpret_cast<char*>(1);
  int rc1, e1;
  {
    auto fail = qvr::test::AllocFail::runtime(1);
    rc1 = csconvdup(to_utf8, "abc", nullptr, &dup);
    e1 = getlcerrno();
  }
  char text[] = "abc";
  int count = 3, trunc = 0;
  int rc2, e2;
  {
    auto fail = qvr::test::AllocFail::runtime(1);
    // Converting in place needs an allocation as well; when it is refused, the text keeps its old
    // bytes.
    rc2 = csconvinplace(to_utf8, text, &count, 8, &trunc);
    e2 = getlcerrno();
  }
  EXPECT_EQ(rc1, -1);
  EXPECT_EQ(e1, -23102);
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(rc2, -1);
  EXPECT_EQ(e2, -23102);
  EXPECT_STREQ(text, "abc");
}

// Covers the two ways of naming a server, database@server and //server/database, and plain names
// or paths without one. The first '@' divides the name, so a@b@c gives database a and server b@c.
// An empty server part or a part too long for its buffer fails, as does an empty name.
TEST(SplitDbName, Cases) {
  struct Case {
    const char* name;
    int rc;
    const char* server;
    const char* database;
    // 1 for a directory path such as /usr/db. After //srv1 the database keeps its slash, and that
    // slash alone does not make a path: /stores gives 0, /usr/stores gives 1.
    int ispath;
    // 1 when the name begins with two slashes; set even when the call fails.
    int slash;
  } cases[] = {
      {"stores@srv1", 0, "srv1", "stores", 0, 0},
      {"@srv1", 0, "srv1", "", 0, 0},
      {"stores@", -1, "", "stores", 0, 0},
      {"//srv1/stores", 0, "srv1", "/stores", 0, 1},
      {"//srv1", 0, "srv1", "", 0, 1},
      {"//srv1/usr/stores", 0, "srv1", "/usr/stores", 1, 1},
      {"///stores", -1, "", "", 0, 1},
      {"/usr/db/stores", 0, "", "/usr/db/stores", 1, 0},
      {"stores", 0, "", "stores", 0, 0},
      {"/usr/db@srv1", 0, "srv1", "/usr/db", 1, 0},
      {"a@b@c", 0, "b@c", "a", 0, 0},
      {"stores@srv456789012345678", 0, "srv456789012345678", "stores", 0, 0},   // 18 bytes
      {"stores@srv4567890123456789", -1, "", "stores", 0, 0},                   // 19 bytes
      {"", -1, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    // One byte more than the longest parts, 18 and 128, for the NUL.
    char server[19], database[129];
    memset(server, 'x', sizeof server);
    memset(database, 'x', sizeof database);
    int ispath = 9, slash = 9;
    EXPECT_EQ(splitdbname(c.name, server, sizeof server, database, sizeof database, &ispath, &slash), c.rc)
        << c.name;
    if (c.rc == 0) {
      EXPECT_STREQ(server, c.server) << c.name;
      EXPECT_STREQ(database, c.database) << c.name;
      EXPECT_EQ(ispath, c.ispath) << c.name;
    }
    EXPECT_EQ(slash, c.slash) << c.name;
  }
  char server[19], database[129];
  // A null name still leaves both strings empty, and the two flag pointers may be null.
  EXPECT_EQ(splitdbname(nullptr, server, 19, database, 129, nullptr, nullptr), -1);
  EXPECT_STREQ(server, "");
  EXPECT_STREQ(database, "");
  // Database parts of 128 bytes fit the 129-byte buffer, 129 do not.
  std::string db128(128, 'd'), db129(129, 'd');
  EXPECT_EQ(splitdbname(db128.c_str(), server, 19, database, 129, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(database), db128);
  EXPECT_EQ(splitdbname(db129.c_str(), server, 19, database, 129, nullptr, nullptr), -1);
  EXPECT_EQ(splitdbname((db129 + "@s").c_str(), server, 19, database, 129, nullptr, nullptr), -1);
  // The database part keeps its slash, so the 128 letters that fit above become 129 bytes and
  // fail.
  EXPECT_EQ(splitdbname(("//s" + std::string("/") + db128).c_str(), server, 19, database, 129, nullptr, nullptr), -1);
}

TEST(Has8bit, EveryByte) {
  // Starts at 1, since a NUL would end the text at that place.
  for (int c = 1; c < 256; c++) {
    char t[4] = {'a', static_cast<char>(c), 'b', 0};
    EXPECT_EQ(has8bit(t), c >= 128 ? 1 : 0) << c;
  }
  EXPECT_EQ(has8bit(""), 0);
  EXPECT_EQ(has8bit(nullptr), 0);
  EXPECT_EQ(has8bit("ab\0\xff"), 0);  // only before the NUL
}

TEST(FileNameWrappers, AccessAndChdirBoundTheirNames) {
  ASSERT_NE(valstateget(), nullptr);
  char tmpl[] = "/tmp/qvr_csconv_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  EXPECT_EQ(csaccess(dir.c_str(), F_OK), 0);
  EXPECT_EQ(csaccess((dir + "/missing").c_str(), F_OK), -1);
  EXPECT_EQ(csaccess(nullptr, F_OK), -1);
  // 127 bytes and a NUL fit the 128-byte name; 128 bytes are refused even
  // when the file exists.
  std::string name = dir + "/";
  name.append(127 - name.size(), 'n');
  FILE* f = fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(csaccess(name.c_str(), F_OK), 0);
  // A doubled slash names the same file in one byte more, so only the length can be the reason for
  // the refusal.
  std::string longer = dir + "//" + name.substr(dir.size() + 1);
  ASSERT_EQ(longer.size(), 128u);
  EXPECT_EQ(access(longer.c_str(), F_OK), 0);
  EXPECT_EQ(csaccess(longer.c_str(), F_OK), -1);
  char cwd[4096];
  // The working directory belongs to the whole process, so it is kept here and restored before the
  // test's directory is removed.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(cschdir(dir.c_str()), 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), dir);
  EXPECT_NE(cschdir((dir + "/missing").c_str()), 0);
  ASSERT_EQ(chdir(cwd), 0);
  unlink(name.c_str());
  rmdir(dir.c_str());
}

}  // namespace
