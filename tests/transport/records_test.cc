// Association records, handles, buffer slots, the driver work area and the
// marshalling buffer, with byte layouts worked out by hand.
#include <errno.h>
#include <string.h>

#include <initializer_list>

#include "fixture.h"
#include "runtime/core/cxlib.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

TEST(Marshal, ReserveAlignsToFourBytesUnlessAskedNotTo) {
  alignas(4) unsigned char mem[32];
  struct Case {
    int32_t flags;
    int32_t n;
    int32_t used_after;
  } cases[] = {{0, 5, 8}, {1, 5, 5}, {0, 4, 4}, {0, 1, 4}, {1, 1, 1}, {0, 32, 32}};
  for (const Case& k : cases) {
    marbuf* m = mar_new(k.flags, 0, mem, 32);
    ASSERT_NE(m, nullptr);
    int32_t off = 99;
    EXPECT_EQ(mar_reserve(m, k.n, &off), mem) << k.n;
    EXPECT_EQ(off, 0);
    EXPECT_EQ(m->used, k.used_after) << k.flags << "/" << k.n;
    mar_free(m);
  }
  // A base off a 4-byte boundary is refused unless alignment is off.
  EXPECT_EQ(mar_new(0, 0, mem + 1, 16), nullptr);
  marbuf* m = mar_new(1, 0, mem + 1, 16);
  EXPECT_NE(m, nullptr);
  mar_free(m);
  EXPECT_EQ(mar_free(nullptr), -1);
}

TEST(Marshal, ReserveBeyondTheEndFailsAndKeepsTheUsedSize) {
  alignas(4) unsigned char mem[16];
  marbuf* m = mar_new(0, 0, mem, 16);
  int32_t off;
  ASSERT_NE(mar_reserve(m, 10, &off), nullptr);
  EXPECT_EQ(m->used, 12);
  errno = 0;
  EXPECT_EQ(mar_reserve(m, 5, &off), nullptr);
  EXPECT_EQ(off, -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(m->used, 12);
  EXPECT_EQ(mar_reserve(m, 0, &off), nullptr);
  EXPECT_EQ(mar_reserve(m, -3, &off), nullptr);
  EXPECT_EQ(mar_reserve(nullptr, 4, &off), nullptr);
  EXPECT_EQ(off, -1);
  // Padding never runs past the end: 3 bytes of the last 4 leave used 16.
  ASSERT_NE(mar_reserve(m, 3, &off), nullptr);
  EXPECT_EQ(m->used, 16);
  int32_t used;
  EXPECT_EQ(mar_pos(m, &used), nullptr);
  EXPECT_EQ(used, 16);
  mar_free(m);
}

TEST(Marshal, StringsAndRefsHaveTheirStoredForm) {
  alignas(4) unsigned char mem[64];
  memset(mem, 0xEE, sizeof mem);
  marbuf* m = mar_new(0, 0, mem, 64);
  int32_t off, len;
  char* s = mar_putstr(m, "ab", &off, &len);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(len, 2);
  // Length 3 (with the NUL) as a little-endian word, the bytes, one pad byte.
  const unsigned char want[] = {3, 0, 0, 0, 'a', 'b', 0};
  EXPECT_EQ(memcmp(mem, want, sizeof want), 0);
  EXPECT_EQ(m->used, 8);
  // A null string is the length word 0 alone.
  EXPECT_EQ(mar_putstr(m, nullptr, &off, &len), nullptr);
  EXPECT_EQ(off, 8);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(m->used, 12);
  int32_t roff;
  EXPECT_EQ(mar_putref(m, "xyz", &roff), 0);
  EXPECT_EQ(roff, 12);

  char* back = mar_getstr(m, 0, &len, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "ab");
  EXPECT_EQ(len, 2);
  cx_free(back);
  EXPECT_EQ(mar_getstr(m, 8, &len, 0), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(mar_getstr(m, -1, &len, 0), nullptr);
  EXPECT_EQ(len, 0);
  char* ref = nullptr;
  EXPECT_EQ(mar_getref(m, 12, &ref), 0);
  EXPECT_STREQ(ref, "xyz");
  cx_free(ref);
  EXPECT_EQ(mar_getref(m, -1, &ref), 0);
  EXPECT_EQ(ref, nullptr);
  mar_free(m);
}

TEST(Marshal, ReadingAdvancesPastEachString) {
  alignas(4) unsigned char mem[32] = {2, 0, 0, 0, 'q', 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
  marbuf* m = mar_new(0, 0, mem, 32);
  int32_t len;
  char* a = mar_getstr(m, 0, &len, 1);
  EXPECT_STREQ(a, "q");
  EXPECT_EQ(m->used, 8);
  char* b = mar_getstr(m, 8, &len, 1);
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(m->used, 16);
  cx_free(a);
  cx_free(b);
  mar_free(m);
}

TEST(Marshal, MalformedStoredStringsAreRefused) {
  struct Case {
    const char* name;
    unsigned char bytes[16];
    int32_t offset;
  } cases[] = {
      {"length past the end", {200, 0, 0, 0, 'a', 0}, 0},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"no terminator", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}, 0},
      {"offset past the end", {1, 0, 0, 0, 0}, 14},
      {"negative offset", {1, 0, 0, 0, 0}, -8},
      {"huge length", {0xF0, 0xFF, 0xFF, 0x7F}, 0},
  };
  for (const Case& k : cases) {
    alignas(4) unsigned char mem[16];
    memcpy(mem, k.bytes, 16);
    marbuf* m = mar_new(0, 0, mem, 16);
    m->used = 16;
    int32_t len = 0;
    EXPECT_EQ(mar_getstr(m, k.offset, &len, 0), nullptr) << k.name;
    EXPECT_EQ(len, -2) << k.name;
    char* t = reinterpret_cast<char*>(1);
    EXPECT_EQ(mar_getref(m, k.offset, &t), -1) << k.name;
    mar_free(m);
  }
}

TEST(Records, HandlesNameLiveRecordsOnly) {
  asfctl c{};
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(asf_lookup(r->handle), r);
  EXPECT_NE(r->handle, static_cast<void*>(r));  // a handle is not an address
  EXPECT_EQ(asf_hovsize(r), 2056);
  unsigned char* area = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(asf_kind(r, &area), KIND_CLIENT);
  EXPECT_EQ(area, nullptr);
  void* h = r->handle;
  EXPECT_EQ(asf_freerec(r), 0);
  EXPECT_EQ(asf_lookup(h), nullptr);
  // A new record in the same table entry gets a different handle.
  ascrec* r2 = asf_newrec(&c, KIND_SERVER, nullptr);
  EXPECT_NE(r2->handle, h);
  EXPECT_EQ(asf_lookup(h), nullptr);
  // A record whose first magic word is cleared is not freed.
  r2->magic1 = 0;
  EXPECT_EQ(asf_freerec(r2), -1);
  EXPECT_EQ(asf_lookup(r2->handle), nullptr);
  r2->magic1 = kMagicFirst;
  EXPECT_EQ(asf_freerec(r2), 0);
  EXPECT_EQ(asf_freerec(nullptr), -1);
}

TEST(Records, BufferSlots) {
  asfctl c{};
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  unsigned char mem[20];
  rscbufctl b{};
  b.buff = mem;
  b.lbuff = 20;
  b.p_offset = 6;
  b.p = mem + 9;
  b.size = 2;
  EXPECT_EQ(asf_setbuf(r, 0, &b), -1);
  EXPECT_EQ(asf_setbuf(r, BUF_SEND, &b), 0);
  EXPECT_EQ(b.p, mem + 6);
  EXPECT_EQ(b.size, 14);
  // Into an occupied slot: refused, but the record has been reset.
  rscbufctl b2 = b;
  b2.p = mem + 10;
  b2.size = 1;
  EXPECT_EQ(asf_setbuf(r, BUF_SEND, &b2), -1);
  EXPECT_EQ(b2.p, mem + 6);
  EXPECT_EQ(b2.size, 14);
  rscbufctl* out = nullptr;
  EXPECT_EQ(asf_getbuf(r, BUF_SEND | BUF_PEEK, &out), 0);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(asf_getbuf(r, BUF_SEND, &out), 0);
  EXPECT_EQ(asf_getbuf(r, BUF_SEND, &out), -1);
  EXPECT_EQ(asf_getbuf(r, BUF_RECV | BUF_URGENT, &out), -1);
  // The receive side keeps the record as it is.
  b.p = mem + 3;
  b.size = 1;
  EXPECT_EQ(asf_setbuf(r, BUF_RECV | BUF_URGENT, &b), 0);
  EXPECT_EQ(b.p, mem + 3);
  EXPECT_EQ(asf_getbuf(r, BUF_RECV | BUF_URGENT, &out), 0);
  EXPECT_EQ(out, &b);
  asf_freerec(r);
}

TEST(Records, DriverWorkAreaAttachAndReplace) {
  asfctl c{};
  ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
  c.ascid = r->handle;
  ASSERT_EQ(asf_attachdrv(&c, 0, "vt", "soctcp"), 0);
  EXPECT_EQ(r->drvflag, 16);
  EXPECT_EQ(r->hdroff, 6);
  EXPECT_EQ(memcmp(r->kindkey, "vt\0\0\0\0\0\0", 8), 0);
  drvwork* w = r->work;
  w->pfrec[0] = 0x5A;
  unsigned char mem[8];
  rscbufctl b{};
  b.buff = mem;
  b.lbuff = 8;
  asf_setbuf(r, BUF_SEND, &b);
  // Without replacing: refused with -1.
  EXPECT_EQ(asf_attachdrv(&c, 0, "vt", "soctcp"), -1);
  EXPECT_EQ(c.asfcode, -1);
  // Same keys: the area and its contents stay, the slots are emptied.
  EXPECT_EQ(asf_attachdrv(&c, 1, "vt", "soctcp"), 0);
  EXPECT_EQ(r->work, w);
  EXPECT_EQ(w->pfrec[0], 0x5A);
  EXPECT_EQ(r->sndbuf, nullptr);
  // Other keys: a new area; the transport key keeps at most 7 characters.
  EXPECT_EQ(asf_attachdrv(&c, 1, "longkind", "ipcpipxx"), 0);
  EXPECT_EQ(memcmp(r->kindkey, "longkind", 8), 0);
  EXPECT_EQ(memcmp(r->transport, "ipcpipx\0", 8), 0);
  EXPECT_EQ(r->work->pfrec[0], 0);
  EXPECT_EQ(asf_detachdrv(r), 0);
  EXPECT_EQ(r->drvflag, 0);
  EXPECT_EQ(asf_detachdrv(r), -1);
  asf_freerec(r);
  // A control block that names no record.
  asfctl none{};
  EXPECT_EQ(asf_attachdrv(&none, 1, "vt", "soctcp"), -1);
  EXPECT_EQ(none.asfcode, ASFERR_NOASSOC);
}

}  // namespace
}  // namespace qvr::test

namespace qvr::test {
namespace {

using namespace qvr::asf;

// Driver hand-over records as they arrive from another process: 28 bytes of
// little-endian words (flags, state, protocol row, instance flags, protocol
// number, buffer size, has-handle) and, for a socket, its 20-byte record.
TEST(HandOver, MalformedDriverRecordsAreRefused) {
  auto le = [](std::initializer_list<int32_t> words) {
    Bytes b;
    for (int32_t w : words)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int rc;
    int32_t code;
  } cases[] = {
      {"short record", Bytes(20, 0), -1, -1},
      {"protocol row out of range", le({2, 6, 7, 1, 1, 4096, 0}), -1, ASF_NOPROTO},
      {"negative protocol row", le({2, 6, -1, 1, 1, 4096, 0}), -1, ASF_NOPROTO},
      {"zero buffer size", le({2, 6, 1, 1, 1, 0, 0}), -1, ASF_NOPROTO},
      {"huge buffer size", le({2, 6, 1, 1, 1, 0x7fffffff, 0}), -1, ASF_NOPROTO},
      {"socket record missing", le({2, 6, 1, 1, 1, 4096, 1}), -1, -1},
      {"descriptor that is no socket", le({2, 6, 1, 1, 1, 4096, 1, 987654, 0, 0, 15, 1}), -1, -1},
      {"no handle", le({2, 6, 1, 1, 1, 4096, 0}), 0, 0},
  };
  for (const Case& k : cases) {
    asfctl c{};
    ascrec* r = asf_newrec(&c, KIND_CLIENT, nullptr);
    c.ascid = r->handle;
    ASSERT_EQ(asf_attachdrv(&c, 1, "", "soctcp"), 0);
    std::vector<uint32_t> words(k.bytes.size() / 4 + 1);
    memcpy(words.data(), k.bytes.data(), k.bytes.size());
    marbuf* m = mar_new(0, 0, words.data(), static_cast<int32_t>(k.bytes.size()));
    c.asfcode = 0;
    EXPECT_EQ(drv_import(&c, m), k.rc) << k.name;
    EXPECT_EQ(c.asfcode, k.code) << k.name;
    EXPECT_EQ(r->drv->inst.handle, nullptr) << k.name;
    mar_free(m);
    asf_freerec(r);
  }
}

}  // namespace
}  // namespace qvr::test
