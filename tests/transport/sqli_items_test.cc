// Connection option items: every item written byte-exact against layouts
// worked out by hand, read back, and the reader against malformed,
// duplicate and unknown items.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qvrrun/asf.h"
#include "transport/sqli_items.h"

namespace qvr::sqli {
namespace {

using Bytes = std::vector<unsigned char>;

// The left operand is taken by value, so a chain such as k + t + kEnd appends to copies and leaves
// the named layouts unchanged for later cases.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The end tag. The reader stops in front of it without consuming it, which is why the tests expect
// a stop offset two bytes short of the input's end.
const Bytes kEnd = {0x00, 0x7F};

// Writes the items into a buffer of `limit` bytes; returns the result and
// the bytes written. Bytes beyond the new count must stay untouched.
int write(const connarg* arg, const loginenv* env, const cliinfo* ci, Bytes* out, int32_t limit = 4096,
          asfctl* ctlp = nullptr) {
  asfctl ctl{};
  // Eight guard bytes lie beyond the limit given to the writer. With the 0xEE fill, a store past
  // the limit or past the reported count shows up.
  Bytes buf(static_cast<size_t>(limit) + 8, 0xEE);
  unsigned char* pos = buf.data();
  int32_t count = 0, lim = limit;
  // The interface takes pointers to pointers because reading stores new records through them.
  // Writing only looks at the records, so the constness is cast away here.
  connarg* a = const_cast<connarg*>(arg);
  loginenv* e = const_cast<loginenv*>(env);
  int rc = pfu_items(ctlp != nullptr ? ctlp : &ctl, kItemsWrite, &pos, &count, &lim, &a, &e, const_cast<cliinfo*>(ci));
  // In write mode the position stays at the buffer's start, and progress is reported through count
  // alone.
  EXPECT_EQ(pos, buf.data());
  // After a success the check starts at count. After a failure a partly written item may remain
  // inside the limit, so only the guard bytes from limit onwards are checked.
  for (size_t i = static_cast<size_t>(rc == 0 ? count : 0); i < buf.size(); i++)
    if (rc == 0 || i >= static_cast<size_t>(limit)) {
      EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " written";
    }
  out->assign(buf.begin(), buf.begin() + count);
  return rc;
}

// Runs the reader once in the constructor and keeps every result for the test to inspect. The
// destructor frees the records whether the read succeeded or failed, so a record left after an
// error must be in a state that can be freed.
struct Read {
  int rc = 0;
  asfctl ctl{};
  // The impossible address 1 shows that the reader sets both pointers itself, even when no item is
  // found. If it left them alone, the null checks would fail and the destructor would free address
  // 1.
  connarg* arg = reinterpret_cast<connarg*>(1);
  loginenv* env = reinterpret_cast<loginenv*>(1);
  cliinfo ci{};
  int64_t stop = -1;  // offset of the position on return
  int32_t left = -1;
  // An owned copy, because pos points into it and the argument is often a temporary.
  Bytes buf;
  explicit Read(const Bytes& in, bool with_ci = true, int32_t preset = 0) : buf(in) {
    // Set before the call, so a test can see whether a failing read keeps a code that is already
    // there.
    ctl.asfcode = preset;
    unsigned char* pos = buf.data();
    left = static_cast<int32_t>(buf.size());
    // Reading needs no limit. The remaining size goes in through left and comes back reduced by
    // the bytes consumed.
    rc = pfu_items(&ctl, kItemsRead, &pos, &left, nullptr, &arg, &env, with_ci ? &ci : nullptr);
    stop = pos - buf.data();
  }
  ~Read() {
    free_connarg(arg);
    free_loginenv(env);
    free_cliinfo(&ci);
  }
};

TEST(SqliItems, NothingGivenWritesNoItem) {
  Bytes out;
  EXPECT_EQ(write(nullptr, nullptr, nullptr, &out), 0);
  EXPECT_TRUE(out.empty());
  // An argument of kind 7 is not an error. It produces no item, and neither does an environment
  // with a count of 0.
  connarg other{7, reinterpret_cast<void*>(&out)};
  loginenv empty{0, nullptr, nullptr};
  EXPECT_EQ(write(&other, &empty, nullptr, &out), 0);
  EXPECT_TRUE(out.empty());
  Read r(kEnd);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.arg, nullptr);
  EXPECT_EQ(r.env, nullptr);
  EXPECT_EQ(r.stop, 0);
  EXPECT_EQ(r.left, 2);
  // Read zeroes ci before the call, so these -1 values are stored by the reader as the mark for
  // fields no item supplied.
  EXPECT_EQ(r.ci.pid, -1);
  EXPECT_EQ(r.ci.spare, -1);
  EXPECT_EQ(r.ci.uid, -1);
  EXPECT_EQ(r.ci.gid, -1);
  EXPECT_EQ(r.ci.reserved, 0);
}

TEST(SqliItems, ClientInformationAndUidItems) {
  char host[] = "ab", cwd[] = "/";
  cliinfo ci{0, 0x01020304, -1, host, nullptr, cwd, 1234, 0};
  // A counted string's length includes its NUL, so "ab" is sent as 00 03 'a' 'b' 00. The null
  // computer name is sent as length 00 00 with no bytes behind it.
  Bytes k = {0x00, 0x6B, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF,
             0x00, 0x03, 'a', 'b', 0, 0x00, 0x00, 0x00, 0x02, '/', 0};
  // Unlike the 6B item, this one carries its own length, 8, covering two 4-byte numbers: 1234 is
  // 0x04D2, followed by the group 0.
  Bytes t = {0x00, 0x74, 0x00, 0x08, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x00, 0x00, 0x00};
  Bytes out;
  ASSERT_EQ(write(nullptr, nullptr, &ci, &out), 0);
  EXPECT_EQ(out, k + t);
  // The byte 0x55 behind the end tag must not be touched. Three bytes are left, two of the tag and
  // this one.
  Read r(out + kEnd + Bytes{0x55});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.stop, static_cast<int64_t>(out.size()));
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.ci.pid, 0x01020304);
  EXPECT_EQ(r.ci.spare, -1);
  EXPECT_STREQ(r.ci.host, "ab");
  EXPECT_EQ(r.ci.computer, nullptr);
  EXPECT_STREQ(r.ci.cwd, "/");
  EXPECT_EQ(r.ci.uid, 1234);
  EXPECT_EQ(r.ci.gid, 0);
}

TEST(SqliItems, DatabaseOpenItem) {
  char server[] = "s", db[] = "db";
  dbopenrec d{1, 3, server, db, nullptr, nullptr, nullptr, nullptr};
  connarg a{kArgDbopen, &d};
  Bytes out;
  ASSERT_EQ(write(&a, nullptr, nullptr, &out), 0);
  // The kind takes two bytes and the flags four. The four null strings at the end shrink to a zero
  // length each, giving the eight closing zero bytes.
  EXPECT_EQ(out, (Bytes{0x00, 0x68, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 's', 0, 0x00, 0x03, 'd', 'b', 0,
                        0, 0, 0, 0, 0, 0, 0, 0}));
  Read r(out + kEnd);
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(r.arg, nullptr);
  ASSERT_EQ(r.arg->kind, kArgDbopen);
  const dbopenrec* got = static_cast<const dbopenrec*>(r.arg->ptr);
  EXPECT_EQ(got->kind, 1);
  EXPECT_EQ(got->flags, 3);
  EXPECT_STREQ(got->server, "s");
  EXPECT_STREQ(got->database, "db");
  EXPECT_EQ(got->options, nullptr);
  EXPECT_EQ(got->grpname, nullptr);
}

TEST(SqliItems, StatusReplyItem) {
  char xy[] = {'x', 'y'};
  // The second message has a length but no bytes and the third has bytes but a negative length.
  // Both are sent with length 0, yet keep their codes and their place in the count.
  replymsg msgs[] = {{7, 2, reinterpret_cast<unsigned char*>(xy)}, {8, 5, nullptr}, {9, -3, reinterpret_cast<unsigned char*>(xy)}};
  replyrec rec{};
  rec.kind = kReplyStatus;
  memcpy(rec.state, "IX000", 6);
  // Sent as a 16-bit two's complement number: 65536 - 329 = 65207 = 0xFEB7. The reader must extend
  // the sign to get -329 back.
  rec.error = -329;
  rec.detail = 5;
  rec.done = 1;
  rec.nmsg = 3;
  rec.msgs = msgs;
  connarg a{kArgReply, &rec};
  Bytes out;
  ASSERT_EQ(write(&a, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out, (Bytes{0x00, 0x66, 'I', 'X', '0', '0', '0', 0, 0xFE, 0xB7, 0x00, 0x05, 0x00, 0x01, 0x00, 0x03,
                        0x00, 0x07, 0x00, 0x02, 'x', 'y', 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00}));
  Read r(out + kEnd);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.arg->kind, kArgReply);
  const replyrec* got = static_cast<const replyrec*>(r.arg->ptr);
  ASSERT_EQ(got->kind, kReplyStatus);
  EXPECT_EQ(memcmp(got->state, "IX000", 6), 0);
  EXPECT_EQ(got->error, -329);
  EXPECT_EQ(got->detail, 5);
  EXPECT_EQ(got->done, 1);
  ASSERT_EQ(got->nmsg, 3);
  EXPECT_EQ(got->msgs[0].code, 7);
  ASSERT_EQ(got->msgs[0].len, 2);
  EXPECT_EQ(memcmp(got->msgs[0].bytes, "xy", 2), 0);
  EXPECT_EQ(got->msgs[1].len, 0);
  EXPECT_EQ(got->msgs[1].bytes, nullptr);
  EXPECT_EQ(got->msgs[2].code, 9);
}

// Entries past the 120th are dropped without an error, and the count on the wire is the reduced
// one: 121 texts give a count byte of 0x78 and 120 strings.
TEST(SqliItems, StringListItemSendsAtMost120) {
  struct Case {
    int32_t count;
    int32_t sent;
  } cases[] = {{0, 0}, {1, 1}, {120, 120}, {121, 120}};
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    std::vector<char*> items;
    for (int32_t i = 0; i < c.count; i++) texts.push_back(std::to_string(i));
    // The pointers are taken only after texts is complete. Growing the vector moves the strings,
    // and a short string keeps its characters inside the object, so earlier pointers would dangle.
    for (auto& s : texts) items.push_back(s.data());
    strlist l{c.count, items.data()};
    replyrec rec{};
    rec.kind = kReplyList;
    rec.list = &l;
    connarg a{kArgReply, &rec};
    Bytes expect = {0x00, 0x67, 0x00, static_cast<unsigned char>(c.sent)};
    for (int32_t i = 0; i < c.sent; i++) {
      expect.push_back(0);
      // One length byte is enough here, as the longest text sent is "119", which makes 4 with its
      // NUL.
      expect.push_back(static_cast<unsigned char>(texts[i].size() + 1));
      expect.insert(expect.end(), texts[i].begin(), texts[i].end());
      expect.push_back(0);
    }
    Bytes out;
    ASSERT_EQ(write(&a, nullptr, nullptr, &out), 0) << c.count;
    EXPECT_EQ(out, expect) << c.count;
    Read r(out + kEnd);
    ASSERT_EQ(r.rc, 0);
    const replyrec* got = static_cast<const replyrec*>(r.arg->ptr);
    ASSERT_EQ(got->kind, kReplyList);
    ASSERT_EQ(got->list->count, c.sent);
    for (int32_t i = 0; i < c.sent; i++) EXPECT_EQ(got->list->items[i], texts[i]);
  }
}

TEST(SqliItems, RawBytesAndEnvironmentItems) {
  unsigned char raw[] = {1, 2, 3};
  rawbytes rb{raw, 3};
  connarg a{kArgRaw, &rb};
  char n0[] = "A", v0[] = "1", v1[] = "";
  char* names[] = {n0, nullptr};
  char* values[] = {v0, v1};
  loginenv env{2, names, values};
  Bytes out;
  ASSERT_EQ(write(&a, &env, nullptr, &out), 0);
  // Raw bytes are counted without a NUL. In the environment a null name is length 0, while the
  // empty value is length 1 with a single NUL, so null and empty stay distinct on reading.
  EXPECT_EQ(out, (Bytes{0x00, 0x69, 0x00, 0x03, 1, 2, 3, 0x00, 0x6A, 0x00, 0x02, 0x00, 0x02, 'A', 0, 0x00, 0x02, '1', 0,
                        0x00, 0x00, 0x00, 0x01, 0}));
  Read r(out + kEnd);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.arg->kind, kArgRaw);
  const rawbytes* got = static_cast<const rawbytes*>(r.arg->ptr);
  ASSERT_EQ(got->len, 3);
  EXPECT_EQ(memcmp(got->bytes, raw, 3), 0);
  ASSERT_NE(r.env, nullptr);
  ASSERT_EQ(r.env->count, 2);
  EXPECT_STREQ(r.env->names[0], "A");
  EXPECT_STREQ(r.env->values[0], "1");
  EXPECT_EQ(r.env->names[1], nullptr);
  EXPECT_STREQ(r.env->values[1], "");
}

TEST(SqliItems, WriterNeedsOneByteToSpareAfterEveryField) {
  char host[] = "h";
  cliinfo ci{0, 1, 2, host, nullptr, nullptr, 3, 4};
  Bytes full;
  ASSERT_EQ(write(nullptr, nullptr, &ci, &full), 0);
  int32_t need = static_cast<int32_t>(full.size());
  // The items take 22 + 12 = 34 bytes, so limit 34 still fails and 35 is the first that works.
  // Trying each smaller limit makes the writer run out in every field once.
  for (int32_t limit = 0; limit <= need + 1; limit++) {
    Bytes out;
    asfctl ctl{};
    int rc = write(nullptr, nullptr, &ci, &out, limit, &ctl);
    if (limit > need) {
      EXPECT_EQ(rc, 0) << limit;
      EXPECT_EQ(out, full);
    } else {
      EXPECT_EQ(rc, -1) << limit;
      EXPECT_EQ(ctl.asfcode, -408) << limit;
    }
  }
}

TEST(SqliItems, WriterRefusesWhatTheReaderCouldNotTakeBack) {
  // 0x7FFF characters and the NUL make 0x8000. A length with the high bit set means a missing text
  // to the reader, so the writer has to refuse it.
  std::string big(0x7FFF, 'x');  // with its NUL one over the largest counted string
  dbopenrec d{1, 2, big.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
  connarg a{kArgDbopen, &d};
  Bytes out;
  // With a limit of 70000 there is room enough, so the refusal comes from the length alone.
  EXPECT_EQ(write(&a, nullptr, nullptr, &out, 70000), -1);
  // Now 0x7FFE characters and the NUL make 0x7FFF, the largest length allowed.
  big.pop_back();
  d.server = big.data();
  EXPECT_EQ(write(&a, nullptr, nullptr, &out, 70000), 0);
  std::vector<unsigned char> huge(0x10000, 1);
  // 65536 is one more than the 16-bit length field can hold.
  rawbytes rb{huge.data(), 0x10000};
  connarg r{kArgRaw, &rb};
  EXPECT_EQ(write(&r, nullptr, nullptr, &out, 70000), -1);
}

TEST(SqliItems, ReaderSkipsUnknownAndOverlongItems) {
  struct Case {
    const char* what;
    Bytes in;
    int32_t uid;
  } cases[] = {
      {"unknown tag of 3 bytes", Bytes{0x00, 0x41, 0x00, 0x03, 9, 9, 9, 0x00, 0x74, 0x00, 0x08, 0, 0, 0, 5, 0, 0, 0, 6} + kEnd, 5},
      {"unknown tag of 0 bytes", Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x74, 0x00, 0x08, 0, 0, 0, 5, 0, 0, 0, 6} + kEnd, 5},
      {"t of 12 bytes", Bytes{0x00, 0x74, 0x00, 0x0C, 0, 0, 0, 7, 0, 0, 0, 6, 1, 2, 3, 4} + kEnd, 7},
      {"unknown length read unsigned", Bytes{0x00, 0x41, 0x80, 0x00} + Bytes(0x8000, 0) + kEnd, -1},
  };
  // Skipping must land exactly on the next tag. In the 12-byte case the first number is still
  // used, giving uid 7, and the four surplus bytes are passed over. Length 0x8000 would be
  // negative if read as signed.
  for (const Case& c : cases) {
    Read r(c.in);
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(r.ci.uid, c.uid) << c.what;
    EXPECT_EQ(r.stop, static_cast<int64_t>(c.in.size()) - 2) << c.what;
  }
}

TEST(SqliItems, ReaderRefusesMalformedAndDuplicateItems) {
  // A complete 20-byte item with six missing strings, so the cases built from it fail for their
  // framing or repetition and not for its content.
  Bytes h = {0x00, 0x68, 0x00, 0x01, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes j = {0x00, 0x6A, 0x00, 0x01, 0x00, 0x02, 'A', 0, 0x00, 0x00};
  // A list and a status share the single argument slot, so this empty list is enough to make a
  // following status item a duplicate.
  Bytes g = {0x00, 0x67, 0x00, 0x00};
  struct Case {
    const char* what;
    Bytes in;
  } cases[] = {
      {"no end tag", h},
      {"ends at a tag", h + Bytes{0x00, 0x6B}},
      {"empty buffer", {}},
      {"half a tag", {0x00}},
      {"second argument item", h + h + kEnd},
      {"status after list", g + Bytes{0x00, 0x66, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0} + kEnd},
      {"second environment item", j + j + kEnd},
      {"string longer than the buffer", Bytes{0x00, 0x6A, 0x00, 0x01, 0x00, 0x40, 'A', 0} + kEnd},
      {"skip longer than the buffer", Bytes{0x00, 0x41, 0x00, 0x09, 1, 2} + kEnd},
      {"t shorter than 8", Bytes{0x00, 0x74, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 1} + kEnd},
      {"t cut short", Bytes{0x00, 0x74, 0x00, 0x08, 0, 0, 0, 1} + kEnd},
      {"list count beyond the buffer", Bytes{0x00, 0x67, 0x7F, 0xFF, 0x00, 0x00} + kEnd},
      {"message count beyond the buffer", Bytes{0x00, 0x66, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0x10, 0x00} + kEnd},
      {"message longer than the buffer", Bytes{0x00, 0x66, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 1, 0, 4, 0x00, 0x20, 1} + kEnd},
      {"raw bytes cut short", Bytes{0x00, 0x69, 0x00, 0x05, 1, 2, 3} + kEnd},
      {"k cut short", Bytes{0x00, 0x6B, 0, 0, 0, 1} + kEnd},
  };
  for (const Case& c : cases) {
    // Leaving the loop body also frees whatever was read before the error, so each case exercises
    // cleanup of a partial result as well.
    Read r(c.in);
    EXPECT_EQ(r.rc, -1) << c.what;
    EXPECT_EQ(r.ctl.asfcode, -408) << c.what;
  }
}

TEST(SqliItems, ReaderEdgeValues) {
  // A negative list count gives an empty list; a string length with the
  // high bit set is a missing text and takes no bytes.
  Read neg(Bytes{0x00, 0x67, 0xFF, 0xFF} + kEnd);
  ASSERT_EQ(neg.rc, 0);
  EXPECT_EQ(static_cast<const replyrec*>(neg.arg->ptr)->list->count, 0);
  Read high(Bytes{0x00, 0x6A, 0x00, 0x01, 0x80, 0x01, 0x00, 0x02, 'v', 0} + kEnd);
  ASSERT_EQ(high.rc, 0);
  EXPECT_EQ(high.env->names[0], nullptr);
  EXPECT_STREQ(high.env->values[0], "v");
  // The last byte of a counted string is forced to NUL.
  Read nul(Bytes{0x00, 0x6A, 0x00, 0x01, 0x00, 0x02, 'A', 'B', 0x00, 0x01, 'C'} + kEnd);
  ASSERT_EQ(nul.rc, 0);
  // The two bytes 'A' 'B' become "A", and the one-byte string 'C' becomes empty. The final byte is
  // lost even when the sender put no NUL there.
  EXPECT_STREQ(nul.env->names[0], "A");
  EXPECT_STREQ(nul.env->values[0], "");
  // A repeated client information item replaces the first one's texts.
  Bytes k1 = {0x00, 0x6B, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0x00, 0x02, 'a', 0, 0, 0, 0, 0};
  Bytes k2 = {0x00, 0x6B, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0x00, 0x02, 'b', 0, 0, 0, 0, 0};
  Read twice(k1 + k2 + kEnd);
  ASSERT_EQ(twice.rc, 0);
  EXPECT_EQ(twice.ci.pid, 3);
  EXPECT_STREQ(twice.ci.host, "b");
}

TEST(SqliItems, ReaderCodes) {
  // The input is well formed, but without a place for the client information the read fails with a
  // code of its own.
  Read none(kEnd, false);
  EXPECT_EQ(none.rc, -1);
  EXPECT_EQ(none.ctl.asfcode, -27003);
  // The input ends inside an item, which would give -408, but a code already in the control block
  // takes precedence.
  Read kept(Bytes{0x00, 0x74}, true, -999);
  EXPECT_EQ(kept.rc, -1);
  EXPECT_EQ(kept.ctl.asfcode, -999);
  // Records read before the failure stay attached.
  Read partial(Bytes{0x00, 0x69, 0x00, 0x01, 7, 0x00, 0x6A, 0x00, 0x01, 0x00, 0x02, 'A', 0, 0x00, 0x09} + kEnd);
  EXPECT_EQ(partial.rc, -1);
  ASSERT_NE(partial.arg, nullptr);
  EXPECT_EQ(static_cast<const rawbytes*>(partial.arg->ptr)->len, 1);
  // The only value announces 9 bytes while two are left. The half-read environment is attached all
  // the same, so the caller has to free it after a failure.
  ASSERT_NE(partial.env, nullptr);
}

}  // namespace
}  // namespace qvr::sqli
