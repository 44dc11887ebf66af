// BYTE and TEXT values end to end against the stand-in server over loopback
// TCP: values inserted with EXECUTE USING and PUT through every locator kind
// (memory, named file, open descriptor, the application's routines) and
// through file-name host variables come back byte for byte through FETCH,
// one row at a time and through a fetch array; TEXT between a CP1252 client
// and a UTF-8 database reaches the database as glibc's iconv encodes it, with
// multibyte characters across every chunk border. Failures of a locator
// leave the connection usable and no descriptor open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qvrloc.h"
#include "qvrrun/cursor.h"
#include "qvrrun/stmt.h"
#include "qvrrun/values.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "tests/conn/connfixture.h"
#include "tests/support/codesets.h"
#include "values/locenv/xnvenv.h"

// The tests set the fetch array size by assigning through this pointer: 10 before an array fetch,
// 0 to go back to single rows.
extern "C" int16_t* fnFetArrSize();

namespace qvr::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse the call, even behind a
// defined() on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The first four values equal the numbers stored in loc_rec's kind field. kFileVar is no locator
// kind: Side builds a CFILETYPE item for it and leaves the locator unused.
enum Kind { kMemory = 1, kNamed = 2, kDescriptor = 3, kRoutines = 4, kFileVar = 116 };

const char* kindname(int k) {
  switch (k) {
    case kMemory: return "memory";
    case kNamed: return "named file";
    case kDescriptor: return "descriptor";
    case kRoutines: return "routines";
    default: return "file-name variable";
  }
}

// The seed alone fixes the bytes, so a failure repeats with the same data. Text stays within 0x20
// to 0x7E (0x20 + 94), printable ASCII, which reads the same in CP1252 and UTF-8; other data takes
// all 256 values, NUL included.
std::string randombytes(size_t n, unsigned seed, bool text) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(text ? 0x20 + g() % 95 : g() % 256);
  return s;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, so the data is flushed and the
// file closed before a caller opens it again.
void spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A locator of kind 4 over a string: the routines find their state through
// the locator's address (the record comes first).
struct Routines {
  // Must stay the first member: of() turns the locator's address straight into the address of the
  // whole record.
  loc_rec loc{};
  std::string data;
  size_t pos = 0;
  int opens = 0, closes = 0;

  static Routines* of(loc_rec* l) { return reinterpret_cast<Routines*>(l); }
  // Mode 2 starts a transfer into the string and empties it first, so an earlier value cannot run
  // into the new one. Any other mode keeps the data and only rewinds pos, so that reading starts
  // at the first byte.
  static int open(loc_rec* l, int mode, int, int) {
    Routines* r = of(l);
    r->opens++;
    r->pos = 0;
    if (mode == 2) r->data.clear();
    return 0;
  }
  static int close(loc_rec* l) {
    of(l)->closes++;
    return 0;
  }
  // Hands out the rest of the string piece by piece and returns 0 at its end. With 1025 bytes and
  // requests of 1024, the calls return 1024, then 1, then 0.
  static int read(loc_rec* l, char* buf, int n) {
    Routines* r = of(l);
    size_t k = std::min(static_cast<size_t>(n), r->data.size() - r->pos);
    memcpy(buf, r->data.data() + r->pos, k);
    r->pos += k;
    return static_cast<int>(k);
  }
  static int write(loc_rec* l, char* d, int n) {
    of(l)->data.append(d, static_cast<size_t>(n));
    return n;
  }
  // Fills in only the kind and the four routines. For sending, source() adds the size and the SQL
  // type.
  void arm() {
    loc.kind = 4;
    loc.openfn = open;
    loc.closefn = close;
    loc.readfn = read;
    loc.writefn = write;
  }
};

static_assert(offsetof(Routines, loc) == 0, "the routines reach their state through the locator");

// One side of a transfer: where a value comes from or goes to, for a kind.
struct Side {
  int kind;
  std::string path;
  // Serves the memory, named-file and descriptor kinds; the routines kind uses the locator inside
  // rt instead.
  loc_rec mem{};
  Routines rt;
  int fd = -1;
  // Items and locators point at this buffer rather than at path, so the name stays valid as long
  // as the Side does.
  char name[160] = "";

  Side(int k, const std::string& file) : kind(k), path(file) {}
  // Bit 1 of memflags marks a buffer the library allocated, which the receiver has to free. A
  // sending memory locator borrows the bytes of the caller's string and must not free them.
  ~Side() {
    if (fd >= 0) ::close(fd);
    if (kind == kMemory && (mem.u3.memflags & 1)) free(mem.membuf);
  }
  // The host item for sending value (type: SQL BYTE or TEXT).
  sqlitem_t source(const std::string& value, int type) {
    // The item points into this Side, and for the memory kind the locator points into value itself
    // without a copy. Both must outlive the call that uses the item.
    sqlitem_t it{};
    it.sqltype = CLOCATORTYPE;
    it.sqllen = sizeof(loc_rec);
    if (kind == kMemory) {
      mem.kind = 1;
      mem.membuf = const_cast<char*>(value.data());
      mem.u1.memsize = static_cast<int32_t>(value.size());
      mem.size = static_cast<int32_t>(value.size());
      mem.sqltype = type;
      it.sqldata = reinterpret_cast<char*>(&mem);
    } else if (kind == kRoutines) {
      rt.data = value;
      rt.arm();
      // A size of -1 leaves the length open, so the transfer runs until the routine has no more
      // data. Afterwards the field holds the number of bytes moved, which roundtrip() checks.
      rt.loc.size = -1;
      rt.loc.sqltype = type;
      it.sqldata = reinterpret_cast<char*>(&rt.loc);
    } else {
      // The three file kinds all send from a file, so the value is written out first.
      spit(path, value);
      if (kind == kFileVar) {
        snprintf(name, sizeof name, "%s", path.c_str());
        it.sqltype = CFILETYPE;
        it.sqllen = static_cast<int16_t>(strlen(name));
        it.sqldata = name;
        // A file-name variable has no locator, so the SQL type in the type argument goes nowhere
        // for this kind.
        return it;
      }
      mem.sqltype = type;
      mem.size = -1;
      if (kind == kNamed) {
        mem.kind = 2;
        snprintf(name, sizeof name, "%s", path.c_str());
        mem.u1.filename = name;
      } else {
        mem.kind = 3;
        // A fresh open puts the offset at 0, so the whole file is sent. The destructor closes the
        // descriptor.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        mem.u2.filedesc = fd;
      }
      it.sqldata = reinterpret_cast<char*>(&mem);
    }
    return it;
  }
  // The host item receiving a value.
  sqlitem_t target() {
    sqlitem_t it{};
    it.sqltype = CLOCATORTYPE;
    it.sqllen = sizeof(loc_rec);
    if (kind == kMemory) {
      mem.kind = 1;
      // With -1 the library allocates a buffer to fit the value; the destructor frees it.
      mem.u1.memsize = -1;
      it.sqldata = reinterpret_cast<char*>(&mem);
    } else if (kind == kRoutines) {
      rt.arm();
      it.sqldata = reinterpret_cast<char*>(&rt.loc);
    } else if (kind == kFileVar) {
      snprintf(name, sizeof name, "%s", path.c_str());
      it.sqltype = CFILETYPE;
      it.sqllen = static_cast<int16_t>(strlen(name));
      it.sqldata = name;
    } else if (kind == kNamed) {
      mem.kind = 2;
      snprintf(name, sizeof name, "%s", path.c_str());
      mem.u1.filename = name;
      it.sqldata = reinterpret_cast<char*>(&mem);
    } else {
      // O_TRUNC drops whatever an earlier transfer left under the same name, so a shorter value
      // cannot keep an old tail.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      mem.kind = 3;
      mem.u2.filedesc = fd;
      it.sqldata = reinterpret_cast<char*>(&mem);
    }
    return it;
  }
  // What arrived.
  std::string received() {
    // The length is the distance from membuf to memcur, so zero bytes inside a BYTE value count
    // like any others. A null membuf gives an empty string.
    if (kind == kMemory) return mem.membuf == nullptr ? std::string() : std::string(mem.membuf, mem.u2.memcur - mem.membuf);
    if (kind == kRoutines) return rt.data;
    // The file is read back by name through a second open, so the offset the transfer left in fd
    // does not matter.
    if (kind == kDescriptor && fd >= 0) fsync(fd);
    return slurp(path);
  }
};

// Each test starts with a new table b on an open connection. The fixture owns every cursor record
// it hands out, so a test may stop at a failed ASSERT without losing one.
class BlobE2E : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("blob");
    ASSERT_EQ(connect("blob@srv1", "c1"), 0);
    ASSERT_EQ(exec("create table b (id integer, v byte, t text)"), 0);
  }
  void TearDown() override {
    // The records are released before the base class takes down its own state.
    for (sqlcurs* c : recs_) {
      sqcursfree(c, sqgetctx());
      delete c;
    }
    *fnFetArrSize() = 0;
    ConnWorld::TearDown();
  }
  // Records start zeroed and live until TearDown, even when the cursor was closed long before.
  sqlcurs* record() {
    recs_.push_back(new sqlcurs{});
    return recs_.back();
  }
  std::string file(const std::string& leaf) { return data_ + "/" + leaf; }

  // INSERT of (id, v, t) with EXECUTE USING.
  int insert(int32_t id, sqlitem_t v, sqlitem_t t) {
    // Prepares and executes in one go and returns the first error code. The parameter id is a
    // local copy whose address goes into the item, which works because the execute finishes before
    // the function returns.
    sqlcurs* rec = record();
    if (_iqprepare(rec, const_cast<char*>("insert into b values (?, ?, ?)")) != 0) return code();
    sqlitem_t items[3] = {};
    items[0].sqltype = CLONGTYPE;
    items[0].sqllen = 4;
    items[0].sqldata = reinterpret_cast<char*>(&id);
    items[1] = v;
    items[2] = t;
    sqlda_t da{};
    da.sqld = 3;
    da.sqlvar = items;
    return _iqexecute(rec, &da, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  }
  // SELECT v, t of row id into the two items; ind receives the indicators.
  int select(int32_t id, sqlitem_t v, sqlitem_t t, int16_t ind[2]) {
    // Opens a cursor, fetches one row and closes it. An early return leaves the record to
    // TearDown.
    sqlcurs* c = record();
    char* text[] = {const_cast<char*>("select v, t from b where id = ?"), nullptr};
    if (_iqcdcl(c, nullptr, text, 0, nullptr, 0, nullptr, 0) != 0) return code();
    sqlitem_t in{};
    in.sqltype = CLONGTYPE;
    in.sqllen = 4;
    in.sqldata = reinterpret_cast<char*>(&id);
    sqlda_t ida{};
    ida.sqld = 1;
    ida.sqlvar = &in;
    if (_iqdcopen(c, &ida, nullptr, nullptr, 0, 0) != 0) return code();
    sqlitem_t out[2] = {v, t};
    out[0].sqlind = &ind[0];
    out[1].sqlind = &ind[1];
    // The fetch result is kept across the close and returned, so a locator error such as -461
    // reaches the caller whatever the close yields.
    int rc = _iqnftch(c, 2, out, nullptr, QVR_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
    _iqclose(c);
    return rc;
  }
  // One round trip of a BYTE and a TEXT value of n bytes through kinds
  // send and recv.
  void roundtrip(int id, size_t n, int send, int recv) {
    // An ASSERT in here leaves only this function, so the calling loop goes on with the next size
    // or kind. The id is part of each file name and each seed, so no two trips share a file.
    SCOPED_TRACE(std::string(kindname(send)) + " -> " + kindname(recv) + ", " + std::to_string(n) + " bytes");
    std::string bv = randombytes(n, static_cast<unsigned>(id), false);
    std::string tv = randombytes(n, static_cast<unsigned>(id) + 7, true);
    Side sb(send, file("sb" + std::to_string(id))), st(send, file("st" + std::to_string(id)));
    ASSERT_EQ(insert(id, sb.source(bv, SQLBYTES), st.source(tv, SQLTEXT)), 0) << ca()->sqlerrm;
    // A file-name variable has no locator in which a byte count could come back.
    if (send != kFileVar) {
      EXPECT_EQ(sb.kind == kRoutines ? sb.rt.loc.size : sb.mem.size, static_cast<int32_t>(n)) << "bytes moved";
    }
    Side rb(recv, file("rb" + std::to_string(id))), rt(recv, file("rt" + std::to_string(id)));
    // The 7 is a value the fetch does not report, so reading 0 afterwards shows that the
    // indicators were really written.
    int16_t ind[2] = {7, 7};
    ASSERT_EQ(select(id, rb.target(), rt.target(), ind), 0) << ca()->sqlerrm;
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(ind[1], 0);
    std::string gb = rb.received(), gt = rt.received();
    EXPECT_EQ(gb.size(), n);
    // Compared as a bool so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(gb == bv) << "BYTE differs";
    EXPECT_EQ(gt.size(), n);
    EXPECT_TRUE(gt == tv) << "TEXT differs";
    if (recv == kMemory && n > 0) {
      EXPECT_EQ(rb.mem.u3.memflags & 1, 1) << "the library allocated the buffer";
    }
  }
  std::vector<sqlcurs*> recs_;
};

TEST_F(BlobE2E, EverySizeThroughEveryKindComesBackByteForByte) {
  // Empty, one byte, exactly one chunk of 1024, one byte more than a chunk, and 1 MiB, which spans
  // 1024 chunks.
  const size_t sizes[] = {0, 1, 1024, 1025, 1 << 20};
  const int kinds[] = {kMemory, kNamed, kDescriptor, kRoutines, kFileVar};
  // Counted with the connection already open. Each Side closes its own descriptor when roundtrip()
  // returns, so a higher count at the end means one was left behind by a transfer.
  int fds = open_fds();
  int id = 1;
  for (int k : kinds)
    for (size_t n : sizes) roundtrip(id++, n, k, k);
  // Across kinds: what one kind sent another receives.
  roundtrip(id++, 3000, kMemory, kNamed);
  // The loops used ids 1 to 25 (five kinds times five sizes), so these mixed trips have ids 26 to
  // 28.
  roundtrip(id++, 3000, kRoutines, kDescriptor);
  roundtrip(id++, 3000, kFileVar, kMemory);
  EXPECT_EQ(open_fds(), fds) << "no descriptor left open";
}

// 100 MB through each kind (8 MB in sanitizer builds, where the copying
// costs tens of times more).
TEST_F(BlobE2E, HundredMegabytesThroughEachKind) {
  // 8 << 20 is 8,388,608 bytes and 100 << 20 is 104,857,600.
  const size_t n = kSanitized ? (8u << 20) : (100u << 20);
  std::string value = randombytes(n, 99, false);
  int id = 1000;
  for (int k : {kMemory, kNamed, kDescriptor, kRoutines}) {
    SCOPED_TRACE(kindname(k));
    Side s(k, file("big-in")), r(k, file("big-out"));
    // The unnamed Side and its empty string live until the end of the full expression, so the TEXT
    // item is still valid while insert() runs.
    ASSERT_EQ(insert(id, s.source(value, SQLBYTES), Side(kMemory, "").source("", SQLTEXT)), 0) << ca()->sqlerrm;
    int16_t ind[2];
    Side none(kMemory, "");
    ASSERT_EQ(select(id, r.target(), none.target(), ind), 0) << ca()->sqlerrm;
    std::string got = r.received();
    EXPECT_EQ(got.size(), n);
    EXPECT_TRUE(got == value);
    ++id;
  }
}

TEST_F(BlobE2E, NullValuesAndNullLocators) {
  loc_rec nb{};
  nb.kind = 1;
  nb.indicator = -1;  // a null locator
  // Neither locator has a buffer or an SQL type; the indicator alone makes the value null.
  loc_rec nt = nb;
  sqlitem_t v{}, t{};
  v.sqltype = t.sqltype = CLOCATORTYPE;
  v.sqllen = t.sqllen = sizeof(loc_rec);
  v.sqldata = reinterpret_cast<char*>(&nb);
  t.sqldata = reinterpret_cast<char*>(&nt);
  ASSERT_EQ(insert(1, v, t), 0) << ca()->sqlerrm;
  // Fetched into a named file: an empty file and indicator -1.
  std::string path = file("nullfile");
  // The old contents prove that fetching a null empties the file instead of leaving it alone.
  spit(path, "old contents");
  Side rb(kNamed, path), rt(kMemory, "");
  int16_t ind[2] = {0, 0};
  ASSERT_EQ(select(1, rb.target(), rt.target(), ind), 0) << ca()->sqlerrm;
  EXPECT_EQ(ind[0], -1);
  EXPECT_EQ(ind[1], -1);
  // A null shows in two places: the item's indicator and the locator's own.
  EXPECT_EQ(rb.mem.indicator, -1);
  EXPECT_EQ(slurp(path), "");
  // A null fetched without an indicator where one is required.
  sqlcurs* c = record();
  char* text[] = {const_cast<char*>("select v from b where id = 1"), nullptr};
  ASSERT_EQ(_iqcdcl(c, nullptr, text, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(c, nullptr, nullptr, nullptr, 0, 0), 0);
  loc_rec m{};
  m.kind = 1;
  m.u1.memsize = -1;
  sqlitem_t out{};
  out.sqltype = CLOCATORTYPE;
  out.sqllen = sizeof(loc_rec);
  out.sqldata = reinterpret_cast<char*>(&m);
  // The last argument, 1 here and 0 in select(), makes a null without an indicator an error. The
  // item's sqlind was never set, hence -467.
  EXPECT_EQ(_iqnftch(c, 1, &out, nullptr, QVR_FETCH_NEXT, 0, 0, nullptr, nullptr, 1), -467);
  _iqclose(c);
}

TEST_F(BlobE2E, PutRowsCarryTheirValues) {
  sqlcurs* ins = record();
  char* itext[] = {const_cast<char*>("insert into b values (?, ?, ?)"), nullptr};
  ASSERT_EQ(_iqcdcl(ins, "ins", itext, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(ins, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  std::vector<std::string> bv, tv;
  for (int i = 0; i < 6; ++i) {
    // BYTE sizes run 0, 900, 1800 up to 4500 and TEXT sizes 1, 701, 1401 up to 3501, so the rows
    // hold an empty value, values below one chunk and values of several chunks.
    bv.push_back(randombytes(static_cast<size_t>(i) * 900, static_cast<unsigned>(i), false));
    tv.push_back(randombytes(static_cast<size_t>(i) * 700 + 1, static_cast<unsigned>(i) + 50, true));
    int32_t id = i + 1;
    // The kinds alternate by row: BYTE comes from memory in even rows and from a named file in odd
    // ones, TEXT from a file-name variable in rows 0 and 3 and from routines in the others.
    Side sb(i % 2 ? kNamed : kMemory, file("pb" + std::to_string(i)));
    Side st(i % 3 ? kRoutines : kFileVar, file("pt" + std::to_string(i)));
    sqlitem_t items[3] = {};
    items[0].sqltype = CLONGTYPE;
    items[0].sqllen = 4;
    items[0].sqldata = reinterpret_cast<char*>(&id);
    items[1] = sb.source(bv.back(), SQLBYTES);
    items[2] = st.source(tv.back(), SQLTEXT);
    sqlda_t da{};
    da.sqld = 3;
    da.sqlvar = items;
    // The id, the items and both Sides end with this loop pass, before the cursor is closed. The
    // rows read back later therefore also show that a put does not depend on its sources
    // afterwards.
    ASSERT_EQ(_iqcput(ins, &da, nullptr), 0) << i << ": " << ca()->sqlerrm;
  }
  ASSERT_EQ(_iqclose(ins), 0) << ca()->sqlerrm;
  for (int i = 0; i < 6; ++i) {
    Side rb(kMemory, ""), rt(kMemory, "");
    int16_t ind[2];
    ASSERT_EQ(select(i + 1, rb.target(), rt.target(), ind), 0) << ca()->sqlerrm;
    EXPECT_TRUE(rb.received() == bv[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(rt.received() == tv[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(BlobE2E, ArrayFetchFillsOneLocatorPerRow) {
  const int kN = 7;
  std::vector<std::string> bv;
  for (int i = 0; i < kN; ++i) {
    // The sizes are 5, 1005, 2005, then 3000 for row 3, then 4005, 5005 and 6005.
    bv.push_back(randombytes(static_cast<size_t>(i) * 1000 + (i == 3 ? 0 : 5), static_cast<unsigned>(i), false));
    Side s(kMemory, ""), t(kMemory, "");
    sqlitem_t tv = t.source("", SQLTEXT);
    // Has to come after source(), which filled in the locator the item points at.
    if (i == 4) reinterpret_cast<loc_rec*>(tv.sqldata)->indicator = -1;  // one null TEXT
    ASSERT_EQ(insert(i + 1, s.source(bv.back(), SQLBYTES), tv), 0) << ca()->sqlerrm;
  }
  *fnFetArrSize() = 10;
  sqlcurs* c = record();
  char* text[] = {const_cast<char*>("select id, v, t from b order by id"), nullptr};
  ASSERT_EQ(_iqcdcl(c, nullptr, text, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(c, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  int32_t ids[10] = {};
  // With an array size of 10, each item points at the first of ten elements, and row i lands in
  // element i. The arrays must hold at least as many elements as the array size says.
  loc_rec vl[10] = {}, tl[10] = {};
  int16_t vind[10], tind[10];
  for (int i = 0; i < 10; ++i) {
    vl[i].kind = tl[i].kind = 1;
    // Every locator asks for its own allocated buffer, so the rows do not overwrite one another.
    vl[i].u1.memsize = tl[i].u1.memsize = -1;
  }
  sqlitem_t out[3] = {};
  out[0].sqltype = CLONGTYPE;
  out[0].sqllen = 4;
  out[0].sqldata = reinterpret_cast<char*>(ids);
  out[1].sqltype = out[2].sqltype = CLOCATORTYPE;
  out[1].sqllen = out[2].sqllen = sizeof(loc_rec);
  out[1].sqldata = reinterpret_cast<char*>(vl);
  out[2].sqldata = reinterpret_cast<char*>(tl);
  out[1].sqlind = vind;
  out[2].sqlind = tind;
  ASSERT_EQ(_iqnftch(c, 3, out, nullptr, QVR_FETCH_NEXT, 0, 0, nullptr, nullptr, 0), 0) << ca()->sqlerrm;
  // Only seven rows exist for ten places: the fetch still succeeds and reports the number it
  // filled.
  EXPECT_EQ(ca()->sqlerrd[2], kN);
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(vind[i], 0) << i;
    std::string got = vl[i].membuf == nullptr ? "" : std::string(vl[i].membuf, static_cast<size_t>(vl[i].size));
    EXPECT_TRUE(got == bv[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(tind[i], i == 4 ? -1 : 0) << i;
    // These locators belong to no Side, so the test frees the buffers itself. Freeing a null
    // pointer does nothing, so rows without a buffer need no special case.
    free(vl[i].membuf);
    free(tl[i].membuf);
  }
  _iqclose(c);
  // A file-name variable cannot take an array of values.
  sqlcurs* c2 = record();
  ASSERT_EQ(_iqcdcl(c2, nullptr, text, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(c2, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  char name[64] = "x";
  // Only the BYTE item changes; the array size is still 10, which is what makes the file-name
  // variable unacceptable here.
  out[1].sqltype = CFILETYPE;
  out[1].sqllen = 1;
  out[1].sqldata = name;
  EXPECT_EQ(_iqnftch(c2, 3, out, nullptr, QVR_FETCH_NEXT, 0, 0, nullptr, nullptr, 0), -999);
  _iqclose(c2);
  *fnFetArrSize() = 0;
  EXPECT_EQ(exec("delete from b"), 0) << "the connection is still usable";
}

TEST_F(BlobE2E, LocatorFailuresLeaveTheConnectionUsable) {
  int fds = open_fds();
  struct Case {
    const char* what;
    int kind;         // of the sending locator
    const char* name; // kind 2
    // Expected both as the statement's result and in the locator's status field.
    int want;
  } cases[] = {
      {"unknown kind", 7, nullptr, -450},
      {"missing file", 2, "/nonexistent/dir/file", -461},
      {"empty name", 2, "   ", -461},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loc_rec l{};
    l.kind = static_cast<int16_t>(c.kind);
    l.u1.filename = const_cast<char*>(c.name);
    l.sqltype = SQLBYTES;
    l.size = -1;
    sqlitem_t v{};
    v.sqltype = CLOCATORTYPE;
    v.sqllen = sizeof(loc_rec);
    v.sqldata = reinterpret_cast<char*>(&l);
    Side t(kMemory, "");
    // The TEXT value beside the bad locator is a good one, so the error can only come from the
    // BYTE column. The statement after it shows that the failed insert did not leave the
    // connection stuck halfway.
    EXPECT_EQ(insert(id, v, t.source("abc", SQLTEXT)), c.want);
    EXPECT_EQ(l.status, c.want);
    EXPECT_EQ(exec("select count(*) from b"), 0) << "the connection still works";
    ++id;
  }
  // A routine that hands over more than it was asked for.
  Routines r;
  r.arm();
  // Replaces the reader that arm() installed. A lambda without captures converts to the plain
  // function pointer the locator needs. It claims n + 1 bytes without touching the buffer.
  r.loc.readfn = [](loc_rec*, char*, int n) { return n + 1; };
  r.loc.sqltype = SQLBYTES;
  r.loc.size = -1;
  sqlitem_t v{};
  v.sqltype = CLOCATORTYPE;
  v.sqllen = sizeof(loc_rec);
  v.sqldata = reinterpret_cast<char*>(&r.loc);
  Side t(kMemory, "");
  EXPECT_EQ(insert(50, v, t.source("abc", SQLTEXT)), -454);
  EXPECT_EQ(exec("select count(*) from b"), 0);
  // A fetch into a file that cannot be made.
  Side s(kMemory, ""), s2(kMemory, "");
  ASSERT_EQ(insert(60, s.source("xyz", SQLBYTES), s2.source("abc", SQLTEXT)), 0) << ca()->sqlerrm;
  loc_rec bad{};
  bad.kind = 2;
  bad.u1.filename = const_cast<char*>("/nonexistent/dir/out");
  sqlitem_t bv{};
  bv.sqltype = CLOCATORTYPE;
  bv.sqllen = sizeof(loc_rec);
  bv.sqldata = reinterpret_cast<char*>(&bad);
  Side rt(kMemory, "");
  int16_t ind[2];
  EXPECT_EQ(select(60, bv, rt.target(), ind), -461);
  EXPECT_EQ(exec("select count(*) from b"), 0);
  // A memory buffer too small for the value fetched: -451, the size needed.
  char small[2];
  loc_rec sm{};
  sm.kind = 1;
  sm.membuf = small;
  // The stored value "xyz" has 3 bytes and the buffer 2, so the fetch fails and the locator's
  // indicator reports 3.
  sm.u1.memsize = 2;
  sqlitem_t smi = bv;
  smi.sqldata = reinterpret_cast<char*>(&sm);
  EXPECT_EQ(select(60, smi, rt.target(), ind), -451);
  EXPECT_EQ(sm.indicator, 3);
  EXPECT_EQ(exec("select count(*) from b"), 0);
  EXPECT_EQ(open_fds(), fds);
}

// The stored bytes of a TEXT column of the test database, read by Python's
// sqlite3 module.
std::string dbtext(const std::string& db, int id) {
  // The bytes travel as hex through a side file, which keeps them intact whatever code set Python
  // uses for its output. This reads the database without the library, so a conversion error cannot
  // cancel itself out on the way back.
  std::string out = db + ".hex";
  std::string cmd = "python3 -c \"import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute("
                    "'select t from b where id=" + std::to_string(id) +
                    "').fetchone()[0]; open(sys.argv[2],'w').write((r if isinstance(r,bytes) else "
                    "r.encode('latin-1')).hex())\" '" + db + "' '" + out + "'";
  // This marker cannot equal any text the tests store, so a failed command shows up as a mismatch.
  if (system(cmd.c_str()) != 0) return "<python failed>";
  std::string hex = slurp(out);
  std::string bin;
  // Two hex digits make one byte: "c3a9" becomes 0xC3 0xA9. The bound i + 1 skips a lone last
  // digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bin.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bin;
}

class BlobCodeSets : public BlobE2E {
 protected:
  // The base class connects and creates the table first; the converters are swapped in afterwards,
  // and only once both have loaded.
  void SetUp() override {
    BlobE2E::SetUp();
    todb_ = qvr::testing_support::open_cvo("04e4e01c");
    ASSERT_NE(todb_, nullptr);
    fromdb_ = qvr::testing_support::open_cvo("e01c04e4");
    ASSERT_NE(fromdb_, nullptr);
    saved_ = xnv_env.cv_fromdb;
    savedto_ = xnv_env.cv_todb;
    xnv_env.cv_fromdb = fromdb_;
    xnv_env.cv_todb = todb_;
  }
  void TearDown() override {
    // The saved converters go back before the test's own are unloaded, so xnv_env does not point
    // at released records while the base class cleans up.
    xnv_env.cv_fromdb = saved_;
    xnv_env.cv_todb = savedto_;
    xn_cv_unload(todb_);
    xn_cv_unload(fromdb_);
    BlobE2E::TearDown();
  }
  xn_cvrec* todb_ = nullptr;
  xn_cvrec* fromdb_ = nullptr;
  xn_cvrec* saved_ = nullptr;
  xn_cvrec* savedto_ = nullptr;
};

// CP1252 text whose UTF-8 form has a character of two or three bytes across
// every border of 1024 bytes (the server sends chunks of 1024).
std::string straddling(size_t utf8len) {
  // CP1252 bytes and the length of their UTF-8 forms.
  struct Multi {
    char c;
    size_t w;
  };
  static const Multi kOne[] = {{'\xE9', 2}, {'\x80', 3}, {'\xFC', 2}, {'\x93', 3}, {'\x8A', 2}};
  // Two bytes before a border only a three-byte character crosses it, since a two-byte one would
  // end exactly there. One byte before it, either width crosses, so kOne mixes both.
  static const Multi kTwo[] = {{'\x80', 3}, {'\x93', 3}, {'\x99', 3}};
  std::string s;
  // Counts bytes of the UTF-8 form, not of s, because the borders lie in the converted text.
  size_t pos = 0;
  int k = 0;
  while (pos < utf8len) {
    // At pos 1022 this gives 1024 - 1022 = 2, and a three-byte character then covers bytes 1022 to
    // 1024, across the border. At pos 1024 it gives 1024, the way to the next one.
    size_t dist = (pos / 1024 + 1) * 1024 - pos;  // bytes before the next border
    if (dist <= 2) {
      const Multi& m = dist == 1 ? kOne[k % 5] : kTwo[k % 3];
      s += m.c;
      pos += m.w;
      ++k;
    } else if (pos % 7 == 3) {
      // Here dist is at least 3, so two bytes leave at least one before the border. No step can
      // end exactly on a border, which is what guarantees the straddling.
      s += '\xE0';  // a two-byte character away from the borders
      pos += 2;
    } else {
      s += static_cast<char>('a' + pos % 26);
      pos += 1;
    }
  }
  // The UTF-8 form may run a byte or two past utf8len when the last character is a wide one.
  return s;
}

TEST_F(BlobCodeSets, TextIsConvertedBothWaysAcrossChunkBorders) {
  std::string text = straddling(20000);
  // The expected bytes come from iconv, not from the converters under test, so a wrong conversion
  // table cannot confirm itself.
  std::string utf8 = qvr::testing_support::by_iconv("UTF-8", "CP1252", text);
  ASSERT_NE(utf8, "<fail>");
  // Every border of 1024 falls inside a character.
  for (size_t b = 1024; b < utf8.size(); b += 1024)
    EXPECT_EQ(static_cast<unsigned char>(utf8[b]) & 0xC0, 0x80) << "border " << b;
  int id = 1;
  for (int k : {kMemory, kNamed, kRoutines, kFileVar}) {
    SCOPED_TRACE(kindname(k));
    Side sb(k, file("cb")), st(k, file("ct"));
    std::string bytes = text;  // BYTE is never converted
    // A file-name variable sends its file unconverted (as BYTE): the file
    // holds the database's code set.
    ASSERT_EQ(insert(id, sb.source(bytes, SQLBYTES), st.source(k == kFileVar ? utf8 : text, SQLTEXT)), 0)
        << ca()->sqlerrm;
    // Checked before fetching, because two conversions that are wrong in matching ways would still
    // return the original text.
    std::string stored = dbtext(data_ + "/blob.db", id);
    EXPECT_TRUE(stored == utf8) << "the database holds UTF-8 (" << stored.size() << " bytes, want " << utf8.size()
                                << ")";
    // A file-name variable would receive the UTF-8 bytes as they are, so that round reads back
    // through memory locators, where the text is converted to CP1252 and can be compared with the
    // original.
    Side rb(k == kFileVar ? kMemory : k, file("cbo")), rt(k == kFileVar ? kMemory : k, file("cto"));
    int16_t ind[2];
    ASSERT_EQ(select(id, rb.target(), rt.target(), ind), 0) << ca()->sqlerrm;
    EXPECT_TRUE(rb.received() == bytes);
    EXPECT_TRUE(rt.received() == text) << rt.received().size() << " bytes back";
    ++id;
  }
}

}  // namespace
}  // namespace qvr::test
