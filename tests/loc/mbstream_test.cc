// Character streams through replaced file hooks: a scripted file whose end
// shows as end of file, as an error or as neither, and whose writes can be
// cut short; byte callbacks; and a round trip through a real temporary
// file with the default hooks.
#include <algorithm>
#include <random>

#include "mb_fixture.h"
#include "mbstr_fixture.h"
#include "locale/mbstr.h"
#include "locale/mbstream.h"

namespace {

using namespace mbstrtest;

// Characters of the test EUC locale, two and three bytes long. The wide rows below give their
// values as the bytes packed first byte highest: 0xA3C1 for A and 0x8FB0A1 for K3.
const std::string A = "\xA3\xC1";
const std::string K3 = "\x8F\xB0\xA1";

// A file of the hooks below: FILE* values handed to the library point here.
struct FakeFile {
  // Chooses which indicator the fgetc hook raises when the input runs out; the hook returns EOF
  // for each of them. With kNeither both indicators stay clear, and the tables expect 16 from the
  // byte reader but 17 from the wide one.
  enum End { kEof, kError, kNeither };
  std::string in;
  End end = kEof;
  size_t pos = 0;
  // Both start clear and are raised only by a read past the end. As in stdio, fetching the last
  // byte does not raise them.
  bool eof = false, err = false;
  std::string out;
  // The default is the largest size_t, so a file has no practical limit unless a row sets one.
  size_t room = static_cast<size_t>(-1);  // bytes the fwrite hook still takes
  // The result is only an opaque handle. It may reach the fake hooks but not a real stdio
  // function, which would treat the memory as a FILE.
  FILE* f() { return reinterpret_cast<FILE*>(this); }
};
FakeFile* ff(FILE* f) { return reinterpret_cast<FakeFile*>(f); }
// Bytes are widened through unsigned char so that 0xFF is returned as 255 and stays distinct from
// EOF. pos moves only when a byte is delivered, which lets the tests read it as the count of
// consumed bytes.
int fake_fgetc(FILE* f) {
  FakeFile* x = ff(f);
  if (x->pos < x->in.size()) return static_cast<unsigned char>(x->in[x->pos++]);
  if (x->end == FakeFile::kEof) x->eof = true;
  if (x->end == FakeFile::kError) x->err = true;
  return EOF;
}
// Returns a nonzero value other than 1, as stdio permits, so code comparing the result with 1
// would fail here. The ferror hook does the same with 0x20.
int fake_feof(FILE* f) { return ff(f)->eof ? 0x10 : 0; }
int fake_ferror(FILE* f) { return ff(f)->err ? 0x20 : 0; }
// Stores as many bytes as room allows but reports whole items, as fwrite does. With room 1, two
// items of size 1 store one byte and return 1, while one item of size 2 stores one byte and
// returns 0. The size test avoids a division by zero.
size_t fake_fwrite(const void* d, size_t size, size_t n, FILE* f) {
  FakeFile* x = ff(f);
  size_t k = std::min(size * n, x->room);
  x->out.append(static_cast<const char*>(d), k);
  x->room -= k;
  return size == 0 ? 0 : k / size;
}

class MbStream : public ::testing::Test {
 protected:
  // The locales are built once and shared by the tests of this fixture. Their errslot therefore
  // carries over from call to call, and each case has to reset it first.
  static void SetUpTestSuite() {
    euc = mbtest::euc_locale();
    sb = mbtest::single_byte_locale();
    two = mbtest::two_byte_locale();
  }
  static void TearDownTestSuite() {
    xn_lc_free(euc);
    xn_lc_free(sb);
    xn_lc_free(two);
  }
  // The casts to xn_extfunc hide the signatures from the compiler, so each hook must keep the
  // parameters and return type of the stdio function it replaces.
  void SetUp() override {
    xn_setextfunc(nullptr, XN_EXT_FGETC, reinterpret_cast<xn_extfunc>(&fake_fgetc));
    xn_setextfunc(nullptr, XN_EXT_FEOF, reinterpret_cast<xn_extfunc>(&fake_feof));
    xn_setextfunc(nullptr, XN_EXT_FERROR, reinterpret_cast<xn_extfunc>(&fake_ferror));
    xn_setextfunc(nullptr, XN_EXT_FWRITE, reinterpret_cast<xn_extfunc>(&fake_fwrite));
  }
  // Clears the whole slot range rather than just the four set above. A hook left behind would
  // receive the real FILE* of the round trip test and misread it as a FakeFile.
  void TearDown() override {
    for (int s = 0; s < XN_EXT_SLOTS; ++s) set_ext_funcptr(s, nullptr);
  }
  static xn_locrec* euc;
  static xn_locrec* sb;
  static xn_locrec* two;
};
xn_locrec* MbStream::euc = nullptr;
xn_locrec* MbStream::sb = nullptr;
xn_locrec* MbStream::two = nullptr;

// One character from a file: its length (xn_full_fgetmb) or value
// (xn_full_fgetwc), the error number, and the bytes consumed.
TEST_F(MbStream, OneCharacterFromAFile) {
  // This value is put in errslot before each call, so a row expecting u asserts that a successful
  // call leaves the slot alone.
  const int u = kUntouched;
  // The two readers report failure differently: -1 from the byte reader, 0xFFFFFFFF from the wide
  // one. The table holds both kinds of result in one long.
  const long fail = -1, wfail = 0xFFFFFFFFL;
  struct Case {
    const char* what;
    bool wide;
    std::string in;
    FakeFile::End end;
    long want;
    // Across these tables 1 goes with an illegal character, 7 with an incomplete one, 13 with a
    // stream or sink failure, 14 with a full buffer and 16 with the end of input.
    int err;
    // A byte that makes a character illegal counts as consumed and is not pushed back: for A3 41
    // 62 the reader stops after 41, so the count is 2 and 62 is next.
    size_t consumed;
  } cases[] = {
      {"one byte", false, "a", FakeFile::kEof, 1, u, 1},
      {"two bytes", false, A + "b", FakeFile::kEof, 2, u, 2},
      {"three bytes", false, K3, FakeFile::kEof, 3, u, 3},
      {"end of file", false, "", FakeFile::kEof, fail, 16, 0},
      {"error indicator", false, "", FakeFile::kError, fail, 13, 0},
      {"end without a flag", false, "", FakeFile::kNeither, fail, 16, 0},
      {"end of file inside a character", false, "\xA3", FakeFile::kEof, fail, 7, 1},
      {"error inside a character", false, "\xA3", FakeFile::kError, fail, 13, 1},
      {"illegal byte", false, "\xFF" "a", FakeFile::kEof, fail, 1, 1},
      {"illegal second byte", false, "\xA3" "Ab", FakeFile::kEof, fail, 1, 2},
      {"wide: two bytes", true, A, FakeFile::kEof, 0xA3C1, u, 2},
      {"wide: three bytes", true, K3, FakeFile::kEof, 0x8FB0A1, u, 3},
      {"wide: end of file", true, "", FakeFile::kEof, wfail, 16, 0},
      {"wide: error indicator", true, "", FakeFile::kError, wfail, 13, 0},
      {"wide: end without a flag", true, "", FakeFile::kNeither, wfail, 17, 0},
      {"wide: end of file inside", true, "\x8F\xB0", FakeFile::kEof, wfail, 7, 2},
      {"wide: error inside", true, "\xA3", FakeFile::kError, wfail, 13, 1},
      {"wide: end inside without a flag", true, "\xA3", FakeFile::kNeither, wfail, 17, 1},
      {"wide: illegal", true, "\x8E\x41", FakeFile::kEof, wfail, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.in = c.in;
    file.end = c.end;
    euc->errslot = u;
    unsigned char out[4];
    long got = c.wide ? static_cast<long>(xn_full_fgetwc(euc, file.f())) : xn_full_fgetmb(euc, out, file.f());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(euc->errslot, c.err);
    EXPECT_EQ(file.pos, c.consumed);
    // The wide reader does not fill out, and after a failure there is no length to compare, so the
    // bytes are checked only for a successful byte read.
    if (!c.wide && got > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(got)), c.in.substr(0, static_cast<size_t>(got)));
    }
  }
}

TEST_F(MbStream, LinesOfMultibyteText) {
  const int u = kUntouched;
  struct Case {
    const char* what;
    xn_locrec* loc;
    std::string in;
    // The size is in bytes and includes the terminator, which is as wide as the locale's
    // characters. The line abc with its newline needs 5 bytes, so 4 fails with 14; the two-byte
    // row has 4 bytes of text and needs 6, so 5 fails.
    int size;
    std::vector<std::string> lines;  // each returned line (with newline and terminator)
    int err;                         // of the call after them (u: none made)
    // Characters are stored whole or not at all. With size 2, the letter a leaves one byte, too
    // few for the two of A, so only a is in the buffer.
    std::string left;                // buffer head after that failing call
  } cases[] = {
      {"two lines", euc, "a" + A + "\ncd\n", 8, {"a" + A + "\n\0"s, "cd\n\0"s}, 16, ""},
      {"last line without a newline", euc, "ab\nxy", 8, {"ab\n\0"s}, 16, "xy"},
      {"room for all but the terminator", euc, "abc\n", 4, {}, 14, "abc\n"},
      {"room for everything", euc, "abc\n", 5, {"abc\n\0"s}, 16, ""},
      {"character does not fit", euc, "a" + A + "\n", 2, {}, 14, "a"},
      {"illegal character in a line", euc, "a\xFF\n", 8, {}, 1, "a"},
      {"incomplete character at the end", euc, "a\xA3", 8, {}, 7, "a"},
      {"single-byte 0xFF is a character", sb, "\xFF\xFF\n\xFF", 8, {"\xFF\xFF\n\0"s}, 16, "\xFF"},
      {"two-byte newline", two, "\x00\x61\x00\x0A"s, 8, {"\x00\x61\x00\x0A\x00\x00"s}, 16, ""},
      {"two-byte terminator does not fit", two, "\x00\x61\x00\x0A"s, 5, {}, 14, "\x00\x61\x00\x0A"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.in = c.in;
    // The calls share one file, so each goes on where the last one stopped. After the listed
    // lines, one further call must fail.
    for (const std::string& line : c.lines) {
      // The 0xEE fill makes sure that a terminator found in the buffer was written by the call,
      // not left from zeroed memory.
      Exact buf(std::string(static_cast<size_t>(c.size), '\xEE'));
      c.loc->errslot = u;
      ASSERT_EQ(xn_fgetmbs(c.loc, buf, c.size, file.f()), buf.p());
      EXPECT_EQ(c.loc->errslot, u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.p()), line.size()), line);
    }
    // A fresh buffer, so what is found in it after the failure comes from this call and not from
    // an earlier line.
    Exact buf(std::string(static_cast<size_t>(c.size), '\xEE'));
    c.loc->errslot = u;
    EXPECT_EQ(xn_fgetmbs(c.loc, buf, c.size, file.f()), nullptr);
    EXPECT_EQ(c.loc->errslot, c.err);
    // Only the head is compared; an empty left checks nothing about the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.p()), c.left.size()), c.left);
  }
}

TEST_F(MbStream, LinesOfWideValues) {
  const int u = kUntouched;
  struct Case {
    const char* what;
    xn_locrec* loc;
    std::string in;
    // Counts values, not bytes, with the final 0 included. A, K3 and a newline take 6 bytes in the
    // file but only 4 places with the 0, so n of 4 is enough.
    int n;
    std::vector<xn_wcval> line;  // empty: the call fails
    int err;
  } cases[] = {
      {"n - 2 values, newline and 0", euc, "ab\n", 4, {'a', 'b', '\n', 0}, u},
      {"n - 1 values and a newline", euc, "abc\n", 4, {}, 14},
      {"n values", euc, "abcd\n", 4, {}, 14},
      {"wide characters", euc, A + K3 + "\n", 4, {0xA3C1, 0x8FB0A1, '\n', 0}, u},
      {"end of file", euc, "ab", 8, {}, 16},
      {"incomplete at the end", euc, "a\x8F", 8, {}, 7},
      {"single-byte end of file", sb, "\xE9", 8, {}, 16},
      {"single-byte", sb, "\xE9\xFF\n", 8, {0xE9, 0xFF, '\n', 0}, u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.in = c.in;
    ExactW buf(std::vector<xn_wcval>(static_cast<size_t>(c.n), 0xEEEEEEEE));
    c.loc->errslot = u;
    xn_wcval* r = xn_fgetwcs(c.loc, buf, c.n, file.f());
    EXPECT_EQ(c.loc->errslot, c.err);
    if (c.line.empty()) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    // This must stop the test on a mismatch, because the loop below reads through r.
    ASSERT_EQ(r, buf.p());
    for (size_t i = 0; i < c.line.size(); ++i) EXPECT_EQ(r[i], c.line[i]) << i;
  }
}

// A source of the bytes of a string, and a sink that fails after a count.
struct Src {
  std::string bytes;
  size_t pos = 0;
  // Yields 0 to 255 for a byte and -1 at the end, so the byte 0xFF is not taken for the end.
  static int next(void* u) {
    Src* s = static_cast<Src*>(u);
    return s->pos < s->bytes.size() ? static_cast<unsigned char>(s->bytes[s->pos++]) : -1;
  }
};
struct Sink {
  std::string out;
  size_t room = static_cast<size_t>(-1);
  // Room is tested before the byte is stored: with room 1 the first byte is kept and the second
  // call returns -1.
  static int put(int b, void* u) {
    Sink* s = static_cast<Sink*>(u);
    if (s->room == 0) return -1;
    --s->room;
    s->out += static_cast<char>(b);
    return 0;
  }
};

TEST_F(MbStream, ByteCallbacks) {
  const int u = kUntouched;
  struct Get {
    std::string in;
    // The return value is only 0 or -1; the length comes back through len. On failure len still
    // counts the bytes fetched, including the offending one: 8F B0 41 gives 3.
    int want, err, len;
  } gets[] = {{A, 0, u, 2}, {"a", 0, u, 1}, {"\xA3", -1, 7, 1}, {"", -1, 16, 0}, {"\xFF", -1, 1, 1}, {"\x8F\xB0" "A", -1, 1, 3}};
  for (const Get& g : gets) {
    SCOPED_TRACE(g.in);
    Src src{g.in};
    unsigned char out[4];
    // No row expects -5, so a call that fails to set len is noticed.
    int len = -5;
    euc->errslot = u;
    EXPECT_EQ(xn_getmb(euc, out, &Src::next, &src, &len), g.want);
    EXPECT_EQ(euc->errslot, g.err);
    EXPECT_EQ(len, g.len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), g.in.substr(0, static_cast<size_t>(len)));
  }
  struct Put {
    const char* what;
    xn_locrec* loc;
    std::string ch;
    int n;
    // Selects _qvr_xn_putmb, which differs in these rows by writing a NUL character and counting
    // its bytes: 1 in the EUC and single-byte locales, 2 in the two-byte one. xn_putmb returns 0
    // for NUL but writes nothing.
    bool counted;
    size_t room;
    // Here len is the number of bytes the sink accepted. K3 with room 1 fails with 13 and len 1,
    // whereas an illegal or incomplete character is rejected before any byte goes out, giving len
    // 0.
    int want, err, len;
    std::string out;
  } puts[] = {
      {"two bytes", euc, A, -1, false, 9, 0, u, 2, A},
      {"NUL writes nothing", euc, "\0"s, -1, false, 9, 0, u, 0, ""},
      {"counted NUL is written", euc, "\0"s, -1, true, 9, 0, u, 1, "\0"s},
      {"incomplete within n", euc, A, 1, false, 9, -1, 7, 0, ""},
      {"illegal", euc, "\xFF"s, 4, false, 9, -1, 1, 0, ""},
      {"sink fails at the second byte", euc, K3, 3, false, 1, -1, 13, 1, "\x8F"},
      {"single-byte with no bytes", sb, "a", 0, false, 9, -1, 7, 0, ""},
      {"single-byte zero byte", sb, "\0"s, 1, false, 9, 0, u, 0, ""},
      {"single-byte counted zero byte", sb, "\0"s, 1, true, 9, 0, u, 1, "\0"s},
      {"two-byte NUL counted", two, "\x00\x00"s, 2, true, 9, 0, u, 2, "\x00\x00"s},
  };
  for (const Put& p : puts) {
    SCOPED_TRACE(p.what);
    Exact ch(p.ch);
    Sink sink;
    sink.room = p.room;
    int len = -5;
    p.loc->errslot = u;
    int r = p.counted ? _qvr_xn_putmb(p.loc, ch, p.n, &Sink::put, &sink, &len)
                      : xn_putmb(p.loc, ch, p.n, &Sink::put, &sink, &len);
    EXPECT_EQ(r, p.want);
    EXPECT_EQ(p.loc->errslot, p.err);
    EXPECT_EQ(len, p.len);
    EXPECT_EQ(sink.out, p.out);
  }
}

TEST_F(MbStream, WritesThroughTheFwriteHook) {
  const int u = kUntouched;
  const xn_wcval wfail = 0xFFFFFFFF;
  struct Case {
    const char* what;
    xn_locrec* loc;
    // The writers signal success in different ways: xn_fputmb returns its argument pointer,
    // xn_fputwc the value, and the two string writers 0. Each lambda reduces that to one bool.
    std::function<bool(xn_locrec*, FILE*)> call;  // true: the call succeeded
    // 9 is more than any row writes, so only the rows with a smaller room are cut short.
    size_t room;
    bool ok;
    int err;
    // The string writers differ on bad input. xn_fputmbs writes nothing if the string holds an
    // illegal character, even after a good a, while xn_fputwcs has already written the a when it
    // meets 0xA3.
    std::string out;
  } cases[] = {
      {"fputmb", euc, [](xn_locrec* l, FILE* f) { Exact c(A + "x"); return xn_fputmb(l, c, f) == c.p(); }, 9, true, u, A},
      {"fputmb cut short", euc, [](xn_locrec* l, FILE* f) { Exact c(A); return xn_fputmb(l, c, f) != nullptr; }, 1, false, 13, "\xA3"},
      {"fputmb illegal", euc, [](xn_locrec* l, FILE* f) { Exact c("\xFF\0"s); return xn_fputmb(l, c, f) != nullptr; }, 9, false, 1, ""},
      {"fputwc", euc, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0x8FB0A1, f) == 0x8FB0A1; }, 9, true, u, K3},
      {"fputwc of 0 writes nothing", euc, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0, f) == 0; }, 9, true, u, ""},
      {"fputwc of a lead byte alone", euc, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0xA3, f) != wfail; }, 9, false, 1, ""},
      {"fputwc single-byte", sb, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0xE9, f) == 0xE9; }, 9, true, u, "\xE9"},
      {"fputwc single-byte above 255", sb, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0x141, f) != wfail; }, 9, false, 1, ""},
      {"fputwc two-byte", two, [=](xn_locrec* l, FILE* f) { return xn_fputwc(l, 0x41, f) == 0x41; }, 9, true, u, "\x00\x41"s},
      {"fputmbs", euc, [](xn_locrec* l, FILE* f) { Exact s("a" + A + "\0"s); return xn_fputmbs(l, s, f) == 0; }, 9, true, u, "a" + A},
      {"fputmbs empty", euc, [](xn_locrec* l, FILE* f) { Exact s("\0"s); return xn_fputmbs(l, s, f) == 0; }, 9, true, u, ""},
      {"fputmbs cut short", euc, [](xn_locrec* l, FILE* f) { Exact s("a" + A + "\0"s); return xn_fputmbs(l, s, f) == 0; }, 2, false, 13, "a\xA3"},
      {"fputmbs illegal writes nothing", euc, [](xn_locrec* l, FILE* f) { Exact s("a\xA3\0"s); return xn_fputmbs(l, s, f) == 0; }, 9, false, 1, ""},
      {"fputwcs", euc, [](xn_locrec* l, FILE* f) { ExactW w({'a', 0xA3C1, '\n', 0}); return xn_fputwcs(l, w, f) == 0; }, 9, true, u, "a" + A + "\n"},
      {"fputwcs stops at a bad value", euc, [](xn_locrec* l, FILE* f) { ExactW w({'a', 0xA3, 'b', 0}); return xn_fputwcs(l, w, f) == 0; }, 9, false, 1, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.room = c.room;
    c.loc->errslot = u;
    EXPECT_EQ(c.call(c.loc, file.f()), c.ok);
    EXPECT_EQ(c.loc->errslot, c.err);
    EXPECT_EQ(file.out, c.out);
  }
}

// Random lines written with the wide and multibyte writers into a real
// file and read back line by line with the default hooks.
TEST(MbStreamFile, RoundTripThroughATemporaryFile) {
  // A plain TEST, outside the fixture, so the fake hooks are not installed here and the real FILE*
  // is handled by the defaults.
  mbtest::LocHolder euc(mbtest::euc_locale());
  // Mixes characters of one, two and three bytes. None may contain a newline or a zero byte, since
  // lines are split at the newline and compared up to the terminator.
  const std::vector<std::string> alphabet = {"a", "Z", A, K3, "\x8E\xB1", "\xA1\xA1", " "};
  // The fixed seed gives the same lines on each run. The generator's sequence is set by the C++
  // standard, and taking remainders avoids the library distributions, whose results may vary.
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    std::string l;
    // Draws 0 to 11 characters, so a line may be just a newline and is at most 11 * 3 + 1 = 34
    // bytes. With the terminator that fits the 64-element buffers below; a longer limit would need
    // larger ones.
    for (unsigned k = rng() % 12; k > 0; --k) l += alphabet[rng() % alphabet.size()];
    lines.push_back(l + "\n");
  }
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    Exact s(lines[i] + "\0"s);
    if (i % 2 == 0) {
      ASSERT_EQ(xn_fputmbs(euc, s, f), 0);
    } else {
      // A character takes at least one byte, so one value per byte plus the final 0 is always
      // enough.
      std::vector<xn_wcval> w(lines[i].size() + 1);
      ASSERT_GE(im_mbstowcs(euc, w.data(), s, static_cast<int>(w.size())), 0);
      ASSERT_EQ(xn_fputwcs(euc, w.data(), f), 0);
    }
  }
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  rewind(f);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Uses the same parity as the writing loop, so each reader gets the lines of its matching
    // writer, and both kinds take turns on one stream position.
    if (i % 2 == 0) {
      unsigned char buf[64];
      ASSERT_NE(xn_fgetmbs(euc, buf, sizeof buf, f), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), lines[i]);
    } else {
      xn_wcval buf[64];
      ASSERT_NE(xn_fgetwcs(euc, buf, 64, f), nullptr);
      unsigned char back[128];
      ASSERT_GE(xn_full_wcstombs(euc, back, buf, sizeof back), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), lines[i]);
    }
  }
  // The slot is cleared so that the 16 must come from the next call. That call also shows that the
  // 200 reads used up the file exactly.
  euc->errslot = 0;
  unsigned char one[4];
  EXPECT_EQ(xn_full_fgetmb(euc, one, f), -1);
  EXPECT_EQ(euc->errslot, 16);
  fclose(f);
}

}  // namespace
