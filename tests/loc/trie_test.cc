// The byte-sequence trie: building and lookups against a std::map model, the
// stored tree and shared forms, and stored tries that are malformed or cut.
#include <random>
#include <set>

#include "locale/trie.h"
#include <vector>

#include "loc_fixture.h"

namespace {

// Sets len from the list and leaves the unused tail of bytes at zero. The array has four places,
// so callers list at most four bytes; a longer length has to be set by hand on a finished key.
xn_key key(std::initializer_list<int> bytes) {
  xn_key k{static_cast<int32_t>(bytes.size()), {0, 0, 0, 0}};
  int i = 0;
  for (int b : bytes) k.bytes[i++] = static_cast<unsigned char>(b);
  return k;
}

// Value reader of the tests: value-size bytes as two hexadecimal digits each.
int hex_reader(FILE* s, unsigned char* dst, int size) {
  // Digits are consumed two per byte, so a one-byte value stored as "05" becomes 5. The first pair
  // that is not hexadecimal ends the read with -1, the result a truncated value must give.
  for (int i = 0; i < size; ++i) {
    int v;
    if (!qvr::read_hex(s, 2, &v)) return -1;
    dst[i] = static_cast<unsigned char>(v);
  }
  return 0;
}

// Owns the trie of one load. rc starts as a failure because an ASSERT inside load_text only leaves
// that helper, not the test; the caller's check of rc then still stops it.
struct Loaded {
  xn_trie* t = nullptr;
  int rc = -1;
  ~Loaded() { xn_trie_free(t); }
};

// Returns void because the ASSERT macros need that. The outcome is left in l->rc, and the error
// code stays readable from l->t after a failed load. The default has 16 bytes to cover the largest
// value size that creation accepts.
void load_text(Loaded* l, const std::string& text, int value_size = 1) {
  unsigned char zero[16] = {};
  l->t = xn_trie_create(value_size, 0, zero);
  ASSERT_NE(l->t, nullptr);
  // The stream is opened for reading only, so the const_cast leads to no write into the text. An
  // empty text also comes through here, with size 0.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  ASSERT_NE(f, nullptr);
  l->rc = xn_trie_load(f, l->t, 4, &hex_reader);
  fclose(f);
}

class Trie : public loctest::LocTest {};

// A byte either ends a key or leads on to more bytes. With 41 stored, 41 42 would have to pass
// through a finished key; with 41 42 stored, 41 would have to end on a prefix. Both are refused
// with -1.
TEST_F(Trie, PrefixConflictsFailInEitherOrder) {
  unsigned char def = 0;
  xn_trie* t = xn_trie_create(1, 0, &def);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flags & 1, 1);
  xn_key a = key({0x41}), ab = key({0x41, 0x42});
  EXPECT_EQ(xn_trie_insert(t, &a, nullptr), 0);
  EXPECT_EQ(xn_trie_insert(t, &ab, nullptr), -1);
  xn_trie_free(t);
  // A fresh trie is needed for the second order, because the first one already holds 41.
  t = xn_trie_create(1, 0, &def);
  EXPECT_EQ(xn_trie_insert(t, &ab, nullptr), 0);
  EXPECT_EQ(xn_trie_insert(t, &a, nullptr), -1);
  xn_key bad = key({1, 2, 3, 4});
  // The array holds four bytes, so only the length is made too large; the insertion has to refuse
  // it from len alone.
  bad.len = 5;
  EXPECT_EQ(xn_trie_insert(t, &bad, nullptr), -1);
  // Both lengths stay 2, so the two refused keys left no trace: 41 would have lowered the minimum
  // to 1 and the bad key would have raised the maximum to 5.
  EXPECT_EQ(xn_trie_maxlen(t), 2);
  EXPECT_EQ(xn_trie_minlen(t), 2);
  xn_trie_free(t);
}

// The shift is the smallest s with 1 << s at least the value size. Size 5 does not fit in 4 bytes,
// so it takes 8 and the shift is 3; size 4 fits exactly and stays at 2.
TEST_F(Trie, SlotShiftIsThePowerOfTwoAtOrAboveTheValueSize) {
  struct Case {
    int size, shift;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}};
  for (const Case& c : cases) {
    xn_trie* t = xn_trie_create(c.size, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->shift, c.shift) << c.size;
    xn_trie_free(t);
  }
  // Sizes just outside 1 to 16 give no trie at all.
  EXPECT_EQ(xn_trie_create(0, 0, nullptr), nullptr);
  EXPECT_EQ(xn_trie_create(17, 0, nullptr), nullptr);
}

TEST_F(Trie, LookupsAndTheirErrors) {
  unsigned char def[2] = {0xDE, 0xAD};
  xn_trie* t = xn_trie_create(2, 0, def);
  unsigned char v1[2] = {1, 1}, v2[2] = {2, 2};
  xn_key k1 = key({0x41}), k2 = key({0x8E, 0xA1}), k3 = key({0x8E, 0xA2});
  ASSERT_EQ(xn_trie_insert(t, &k1, v1), 0);
  ASSERT_EQ(xn_trie_insert(t, &k2, v2), 0);
  ASSERT_EQ(xn_trie_insert(t, &k3, nullptr), 0);  // no value: the default
  int err = 0, len = -1;
  // The first two sequences end in a zero for the calls that take no count. The third has no
  // terminator and is looked up with its count of 2.
  const unsigned char a[] = {0x41, 0}, b[] = {0x8E, 0xA1, 0}, c[] = {0x8E, 0xA2}, z[] = {0x7A};
  EXPECT_EQ(xn_trie_lookup(a, t, &len, &err)[0], 1);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(xn_trie_find(b, t, &err)[0], 2);
  // A key inserted without a value is still a character: the lookup returns the default bytes,
  // where an unknown sequence returns null.
  EXPECT_EQ(memcmp(xn_trie_nfind(c, t, 2, &err), def, 2), 0);
  EXPECT_EQ(xn_trie_seqlen(b, t, &err), 2);
  EXPECT_EQ(err, 0);

  // The lone 8E starts a stored key, so more input could complete it: XN_EINVAL after 1 byte. No
  // key starts with 7A, so that is XN_EILSEQ. A count of zero or less examines nothing and reports
  // length 0.
  struct Case {
    const unsigned char* bytes;
    int count;
    int err;
    int len;
  } bad[] = {{b, 1, XN_EINVAL, 1}, {z, 1, XN_EILSEQ, 1}, {b, 0, XN_EINVAL, 0}, {b, -3, XN_EINVAL, 0}};
  for (const Case& cs : bad) {
    // Both outputs are reset to values no row expects, so a call that forgets to set one is
    // noticed.
    err = 0;
    len = -1;
    EXPECT_EQ(xn_trie_nlookup(cs.bytes, t, cs.count, &len, &err), nullptr);
    EXPECT_EQ(err, cs.err);
    EXPECT_EQ(len, cs.len);
  }
  err = 0;
  EXPECT_EQ(xn_trie_seqlen(z, t, &err), 0);
  EXPECT_EQ(err, XN_EILSEQ);

  // Wide values: 0x41 as one byte, 0x8EA1 walks 0x8E then 0xA1.
  EXPECT_EQ(xn_trie_wclookup(&err, 0x41, t)[0], 1);
  EXPECT_EQ(xn_trie_wclookup(&err, 0x8EA1, t)[0], 2);
  err = 0;
  EXPECT_EQ(xn_trie_wclookup(&err, 0x8E, t), nullptr);  // a prefix, not a character
  // As bytes, the same lone 8E gave XN_EINVAL because input could follow. A wide value is complete
  // as it stands, so here it is an illegal sequence.
  EXPECT_EQ(err, XN_EILSEQ);
  err = 0;
  // The top byte 41 is a whole key by itself, but three more bytes follow it, so the value must
  // not be taken for that key.
  EXPECT_EQ(xn_trie_wclookup(&err, 0x41424344, t), nullptr);
  EXPECT_EQ(err, XN_EILSEQ);
  xn_trie_free(t);
}

// The value 0x41 fits in one byte, yet the only key is 00 41. The lookup must find it through the
// leading zero byte instead of stopping when 41 alone is not a key.
TEST_F(Trie, WideValuesBelow256InATwoByteCodeSet) {
  xn_trie* t = xn_trie_create(1, 0, nullptr);
  unsigned char v = 9;
  xn_key k = key({0x00, 0x41});
  ASSERT_EQ(xn_trie_insert(t, &k, &v), 0);
  int err = 0;
  const unsigned char* r = xn_trie_wclookup(&err, 0x41, t);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r, 9);
  xn_trie_free(t);
}

TEST_F(Trie, TwoByteUnitsAreReadHighByteFirst) {
  // The default differs from the stored 7, so a hit and a fallback cannot be confused. Unlike the
  // other lookups, this one answers an unknown unit with the default and not with null.
  unsigned char def = 0xEE;
  xn_trie* t = xn_trie_create(1, 0, &def);
  unsigned char v = 7;
  xn_key k = key({0x30, 0x42});  // the unit 0x3042, stored in memory as 42 30
  ASSERT_EQ(xn_trie_insert(t, &k, &v), 0);
  int err = 0;
  // In the unit 42 30 the second byte, 30, selects the first level and 42 the entry below it. The
  // last array keeps the stored low byte 42, so wrongly following child 0 would return 7.
  const unsigned char unit[] = {0x42, 0x30}, other[] = {0x43, 0x30}, nochild[] = {0x42, 0x31};
  EXPECT_EQ(*xn_trie_unit2(unit, t, 2, &err), 7);
  EXPECT_EQ(*xn_trie_unit2(other, t, 2, &err), 0xEE);
  // A leading byte without a child is not taken as child 0.
  EXPECT_EQ(*xn_trie_unit2(nochild, t, 2, &err), 0xEE);
  // One byte is less than a unit, which is an error and not a case for the default.
  EXPECT_EQ(xn_trie_unit2(unit, t, 1, &err), nullptr);
  EXPECT_EQ(err, XN_EINVAL);
  xn_trie_free(t);
}

// Random keys of 1-4 bytes against a map: every key finds its value, every
// proper prefix is incomplete, other sequences are not characters.
TEST_F(Trie, AgreesWithAMapModel) {
  // The fixed seed makes every run use the same keys, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    unsigned char def[4] = {0, 0, 0, 0};
    xn_trie* t = xn_trie_create(4, 0, def);
    ASSERT_NE(t, nullptr);
    std::map<std::string, uint32_t> model;
    std::set<std::string> prefixes;
    for (int i = 0; i < 300; ++i) {
      int len = 1 + static_cast<int>(rng() % 4);
      std::string k;
      // Only six byte values are used, 80 to 85. That leaves 6 one-byte and 36 two-byte keys, so
      // 300 draws bring many duplicates and prefix conflicts.
      for (int j = 0; j < len; ++j) k += static_cast<char>(0x80 + rng() % 6);
      // A conflict has two directions: the new key is a proper prefix of a stored one, or a stored
      // key is a proper prefix of the new one. With 80 81 stored, both 80 and 80 81 82 conflict.
      bool conflict = prefixes.count(k) > 0;
      for (size_t p = 1; p < k.size(); ++p) conflict |= model.count(k.substr(0, p)) > 0;
      xn_key xk{len, {}};
      memcpy(xk.bytes, k.data(), k.size());
      uint32_t v = rng();
      int rc = xn_trie_insert(t, &xk, &v);
      bool dup = model.count(k) > 0;
      if (conflict) {
        EXPECT_EQ(rc, -1);
        continue;
      }
      // A duplicate is no conflict: inserting the same key again succeeds and the later value
      // replaces the earlier one, in the trie as in the map.
      ASSERT_EQ(rc, 0);
      (void)dup;
      model[k] = v;
      // Reached only for accepted keys. Prefixes of a refused key must stay out, or the model
      // would expect conflicts and incomplete sequences the trie does not have.
      for (size_t p = 1; p < k.size(); ++p) prefixes.insert(k.substr(0, p));
    }
    for (const auto& [k, v] : model) {
      int len = 0, err = 0;
      const unsigned char* r =
          xn_trie_nlookup(reinterpret_cast<const unsigned char*>(k.data()), t, static_cast<int>(k.size()), &len, &err);
      ASSERT_NE(r, nullptr);
      uint32_t got;
      // The value is a plain byte pointer, so it is copied out without relying on its alignment.
      memcpy(&got, r, 4);
      EXPECT_EQ(got, v);
      EXPECT_EQ(len, static_cast<int>(k.size()));
    }
    for (const std::string& p : prefixes) {
      int err = 0, len = 0;
      EXPECT_EQ(xn_trie_nlookup(reinterpret_cast<const unsigned char*>(p.data()), t, static_cast<int>(p.size()), &len, &err), nullptr);
      EXPECT_EQ(err, XN_EINVAL);
    }
    // 10 lies outside the range the keys are drawn from, so no key begins with it. The null length
    // pointer shows that this output is optional.
    const unsigned char none[] = {0x10};
    int err = 0;
    EXPECT_EQ(xn_trie_nlookup(none, t, 1, nullptr, &err), nullptr);
    EXPECT_EQ(err, XN_EILSEQ);
    xn_trie_free(t);
  }
}

TEST_F(Trie, FailedAllocationsLeaveNothingBehind) {
  int failed_inserts = 0;
  for (long n = 1; n < 40; ++n) {
    // The guard lives for the whole round, so the failure can fall into the creation or into one
    // of the insertions.
    auto fail = qvr::test::AllocFail::locale(n);
    xn_trie* t = xn_trie_create(2, 0, nullptr);
    if (t == nullptr) continue;
    std::vector<xn_key> in, out;
    for (int i = 0; i < 8; ++i) {
      // The second byte differs for every i while the first takes only three values, so keys share
      // first bytes without conflicting: i = 4 gives 82 44 30. A refused insertion can therefore
      // only come from the allocation failure.
      xn_key k = key({0x81 + i % 3, 0x40 + i, 0x30});
      unsigned char v[2] = {static_cast<unsigned char>(i), 0x5A};
      (xn_trie_insert(t, &k, v) == 0 ? in : out).push_back(k);
    }
    failed_inserts += static_cast<int>(out.size());
    // Every key whose insertion succeeded looks up with its own value; a key
    // whose insertion failed is no character (and the trie stays usable).
    for (const xn_key& k : in) {
      int err = 0;
      const unsigned char* v = xn_trie_nfind(k.bytes, t, 3, &err);
      ASSERT_NE(v, nullptr) << "allocation " << n;
      // The value's first byte is i, and the key's second byte is 40 + i, so the expected value
      // can be recovered from the key alone.
      EXPECT_EQ(v[0], k.bytes[1] - 0x40);
      EXPECT_EQ(v[1], 0x5A);
    }
    for (const xn_key& k : out) {
      int err = 0;
      EXPECT_EQ(xn_trie_nfind(k.bytes, t, 3, &err), nullptr) << "allocation " << n;
    }
    xn_trie_free(t);
  }
  EXPECT_GT(failed_inserts, 0);  // the failures did hit the insertions
}

TEST_F(Trie, RunListRepeatsItsItems) {
  Loaded l;
  // Root: characters 1-6; values from the record 01 002 003 with items 01 04.
  load_text(&l, "1 1 1\n00\n1 1\n0100100604\n00000000\n010020030104\n00000000\n");
  ASSERT_EQ(l.rc, 0) << xn_trie_loaderr(l.t);
  // The value record starts at 01 with two items repeated three times, which covers exactly the
  // six characters 1 to 6.
  int expect[] = {1, 4, 1, 4, 1, 4};
  for (int b = 1; b <= 6; ++b) {
    unsigned char in = static_cast<unsigned char>(b);
    int err = 0;
    const unsigned char* v = xn_trie_nfind(&in, l.t, 1, &err);
    ASSERT_NE(v, nullptr) << b;
    EXPECT_EQ(*v, expect[b - 1]) << b;
  }
  // 7 is the first byte behind the run, so a run expanded one place too far would show here.
  unsigned char seven = 7;
  int err = 0;
  EXPECT_EQ(xn_trie_nfind(&seven, l.t, 1, &err), nullptr);
}

// A two-level trie written once in tree form and once in shared form.
const char* kTree =
    "2 1 1\n00\n"
    "1 1\n"
    "4100100204\n8e00100101\n00000000\n"   // 41, 42 characters; 8e a prefix
    "410020010506\n00000000\n"              // values 41 -> 05, 42 -> 06
    "1 1\n"                                 // the child of 8e
    "a100100204\n00000000\n"
    "a10020010708\n00000000\n";
// In this form the lists come first: "2 2" announces two state lists and two value lists. Each
// node then names its lists by index, the root with 0 0 and the child of 8e with 1 1.
const char* kShared =
    "2 1 3\n00\n"
    "2 2\n"
    "4100100204\n8e00100101\n00000000\n"
    "a100100204\n00000000\n"
    "410020010506\n00000000\n"
    "a10020010708\n00000000\n"
    "1 1\n0 0\n"
    "1 1\n1 1\n";

TEST_F(Trie, TreeAndSharedFormsLoadTheSameTable) {
  for (const char* text : {kTree, kShared}) {
    Loaded l;
    load_text(&l, text);
    ASSERT_EQ(l.rc, 0) << text << " error " << xn_trie_loaderr(l.t);
    struct Case {
      std::vector<unsigned char> in;
      int value;
    } cases[] = {{{0x41}, 5}, {{0x42}, 6}, {{0x8E, 0xA1}, 7}, {{0x8E, 0xA2}, 8}};
    for (const Case& c : cases) {
      int err = 0;
      const unsigned char* v = xn_trie_nfind(c.in.data(), l.t, static_cast<int>(c.in.size()), &err);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, c.value);
    }
    EXPECT_EQ(xn_trie_maxlen(l.t), 2);
    EXPECT_EQ(xn_trie_minlen(l.t), 1);
    int err = 0;
    // The prefix state of 8e must survive the load: cut there, the sequence is incomplete and not
    // illegal.
    const unsigned char cut[] = {0x8E};
    EXPECT_EQ(xn_trie_nfind(cut, l.t, 1, &err), nullptr);
    EXPECT_EQ(err, XN_EINVAL);
  }
}

TEST_F(Trie, MalformedStoredTriesAreRejected) {
  // Each text breaks one rule. In "run past 256", f0 is 240 and 2 items times 9 add 18, which ends
  // at 258. A prefix at the last declared level is a bad file, but five levels under a declared
  // longest of 4 give XN_EKEYLEN.
  struct Case {
    const char* name;
    std::string text;
    int err;
  } cases[] = {
      {"longest 5", "5 1 1\n00\n0 0\n", XN_EKEYLEN},
      {"not a number", "x 1 1\n", XN_EBADFILE},
      {"negative longest", "-1 1 1\n00\n0 0\n", XN_EBADFILE},
      {"bad default", "1 1 1\nzz\n0 0\n", XN_EBADFILE},
      {"run past 256", "1 1 1\n00\n1 0\nf000200904\n", XN_EBADFILE},
      {"run longer than 256", "1 1 1\n00\n1 0\n0010100104\n", XN_EBADFILE},
      {"bad hex in run", "1 1 1\n00\n1 0\n00001001x4\n", XN_EBADFILE},
      {"key longer than declared", "1 1 1\n00\n1 0\n4100100101\n00000000\n0 0\n", XN_EBADFILE},
      {"keys longer than 4",
       "4 4 1\n00\n1 0\n0100100101\n00000000\n1 0\n0100100101\n00000000\n1 0\n0100100101\n00000000\n"
       "1 0\n0100100101\n00000000\n0 0\n",
       XN_EKEYLEN},
      {"state index out of range", "1 1 3\n00\n1 0\n0000100104\n00000000\n1 0\n1 -1\n", XN_EBADFILE},
      {"block index out of range", "1 1 3\n00\n1 1\n0000100104\n00000000\n0100100107\n00000000\n1 1\n0 1\n",
       XN_EBADFILE},
      {"negative index", "1 1 3\n00\n1 0\n0000100104\n00000000\n1 0\n-1 -1\n", XN_EBADFILE},
      {"huge table counts", "1 1 3\n00\n99999999 0\n", XN_EBADFILE},
      {"missing children", "2 1 1\n00\n1 0\n4100100101\n00000000\n", XN_EBADFILE},
      {"empty", "", XN_EBADFILE},
  };
  for (const Case& c : cases) {
    Loaded l;
    load_text(&l, c.text);
    EXPECT_EQ(l.rc, -1) << c.name;
    // The code is read from the trie whose load just failed, so that trie must remain valid until
    // Loaded frees it.
    EXPECT_EQ(xn_trie_loaderr(l.t), c.err) << c.name;
  }
}

TEST_F(Trie, EveryTruncationOfAStoredTrieFails) {
  for (const std::string& text : {std::string(kTree), std::string(kShared)}) {
    // The last node record ends in digits: a cut inside it may still parse
    // as a smaller number, which the index and state checks then reject or
    // which leaves a valid but shorter record; what matters is no crash and
    // that no cut before the last run list succeeds.
    size_t last_list = text.rfind("00000000");
    // The longest cut ends just before the last list terminator, the shortest is the empty text.
    // In the shared form the node records follow that terminator and are not cut.
    for (size_t n = 0; n < last_list; ++n) {
      Loaded l;
      load_text(&l, text.substr(0, n));
      EXPECT_EQ(l.rc, -1) << n;
    }
  }
}

TEST_F(Trie, LoadUnderFailingAllocationsReportsNoMemory) {
  for (const char* text : {kTree, kShared}) {
    bool saw_nomem = false;
    for (long n = 1; n < 30; ++n) {
      unsigned char zero = 0;
      xn_trie* t = xn_trie_create(1, 0, &zero);
      // The trie and the stream are made before the guard exists, so only allocations during the
      // load can fail.
      ASSERT_NE(t, nullptr);
      std::string s = text;
      FILE* f = fmemopen(s.data(), s.size(), "r");
      int rc;
      {
        auto fail = qvr::test::AllocFail::locale(n);
        rc = xn_trie_load(f, t, 4, &hex_reader);
      }
      fclose(f);
      // The text itself is well formed, so memory is the only permitted reason for a failure.
      // Success is allowed too, since a large n may lie beyond the last allocation of the load.
      if (rc != 0) {
        EXPECT_EQ(xn_trie_loaderr(t), XN_ENOMEM);
        saw_nomem = true;
      }
      xn_trie_free(t);
    }
    // Without this the test would also pass if no failure ever reached the loader.
    EXPECT_TRUE(saw_nomem);
  }
}

}  // namespace
