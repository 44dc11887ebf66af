// Locale object files: the header, counted strings and integer lists, the
// character-type and collation sections (with the ignorable and equivalent
// string lists), the time section with its eras, and damaged files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "locale/lcint.h"
#include "locale/locrec.h"
#include "locale/trie.h"
#include "loc_fixture.h"

namespace {

using loctest::LocTest;

// Opens a string as a read-only stdio stream, since the readers take a FILE*. The stream reads
// straight from the bytes of text, so the struct holds both and the destructor closes the stream
// before text is destroyed. f can be null, because fmemopen may refuse a size of zero, hence the
// test before fclose.
struct Mem {
  std::string text;
  FILE* f;
  explicit Mem(std::string t) : text(std::move(t)) { f = fmemopen(text.data(), text.size(), "r"); }
  ~Mem() {
    if (f) fclose(f);
  }
};

// A file that cannot be opened gives an empty string and no error here; the failure then shows in
// the test that tries to read that text. Binary mode keeps the bytes as stored.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

std::string object(const std::string& rel) { return loctest::dist() + "/xnv/lc11/" + rel; }

// Owns one locale record for the length of a test. The destructor also runs after a reader has
// failed half way, so xn_lc_free has to cope with a partly filled record.
struct Rec {
  xn_locrec* loc = nullptr;
  Rec() { EXPECT_EQ(xn_create_null_locale_4(&loc), 0); }
  ~Rec() { xn_lc_free(loc); }
};

// Reads a whole object text into an empty record: the reader's result.
int read_text(xn_locrec* loc, const std::string& text) {
  // The stream and its copy of the text are gone when this returns, so a loaded record must not
  // point into them. Finishing is tried only after a successful read; the first non-zero result is
  // the one returned.
  Mem m(text);
  int r = qvr::read_object(m.f, loc);
  if (r == 0) r = xn_lc_finish(loc);
  return r;
}

using LcoTest = LocTest;

// The number after the equals sign on the third line counts header lines from the top, whatever
// the word before it. The name is the first non-blank line after them: with N=7 the lines a to d
// are skipped, then the blank line, and " 8859-1" loses its leading space. N=2 is refused because
// the header itself takes three lines. A wrong version has its own error, 51, while the other
// refusals give 11. A name of 26 letters is not an error but is cut to its first 19.
TEST_F(LcoTest, HeaderChecks) {
  struct Case {
    const char* text;
    int ok;
    int err;
    const char* cs;
  } cases[] = {
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nHEADER_LENGTH=3\ncp1252\n", 1, 0, "cp1252"},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=7\na\nb\nc\nd\n  \n 8859-1\n", 1, 0, "8859-1"},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=12\nN=3\ncp1252\n", 0, 51, nullptr},
      {"FILE_TYPE=charmap_object\nCOMPILER_VERSION=11\nN=3\ncp1252\n", 0, 11, nullptr},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=2\ncp1252\n", 0, 11, nullptr},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nno number\ncp1252\n", 0, 11, nullptr},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=5\nonly one\n", 0, 11, nullptr},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=3\n", 0, 11, nullptr},
      {"FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=3\nabcdefghijklmnopqrstuvwxyz\n", 1, 0,
       "abcdefghijklmnopqrs"},
      {"", 0, 11, nullptr},
  };
  for (const Case& c : cases) {
    Mem m(c.text);
    // Starts with a non-empty value, so a success row matches only if the reader really wrote the
    // name.
    char cs[XN_CSNAME_LEN] = "unchanged";
    int err = 0;
    EXPECT_EQ(xn_lco_header(m.f, cs, &err), c.ok) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    // Refused headers have no expected name, so what the buffer holds after a failure is not
    // checked.
    if (c.cs) {
      EXPECT_STREQ(cs, c.cs) << c.text;
    }
  }
}

// A counted string is a decimal count, one white-space separator and two hex digits for each byte.
// White space after the digits is consumed too, so the next read starts on the next item. Negative
// counts act as zero. In "3 6162\n63" the third pair is the newline and the 6, which makes 0x06
// and leaves the last 3 in the stream. A separator that is not white space, or too few digits for
// the count, gives a null result and error 8; a huge count over a short text fails the same way.
TEST_F(LcoTest, CountedStrings) {
  struct Case {
    const char* text;
    const char* bytes;  // NULL: fails
    size_t len;
    int err;
    const char* rest;  // what the stream holds afterwards
  } cases[] = {
      {"1 2c\nX", ",", 1, 0, "X"},
      {"0\nX", "", 0, 0, "X"},
      {"  3 616263  Y", "abc", 3, 0, "Y"},
      {"3 6162\n63", "ab\x06", 3, 0, "3"},  // the newline reads as a digit 0
      {"-2 X", "", 0, 0, "X"},
      {"2x6162", nullptr, 0, 8, nullptr},
      {"2 61", nullptr, 0, 8, nullptr},
      {"", nullptr, 0, 8, nullptr},
      {"99999999 00", nullptr, 0, 8, nullptr},
  };
  for (const Case& c : cases) {
    Mem m(c.text);
    int err = 0;
    unsigned char* s = xn_lco_rdstring(m.f, &err);
    if (c.bytes == nullptr) {
      EXPECT_EQ(s, nullptr) << c.text;
      EXPECT_EQ(err, c.err) << c.text;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(memcmp(s, c.bytes, c.len), 0) << c.text;
    // The reader puts four zero bytes after the string, whatever its length. An empty string
    // therefore still has four readable bytes.
    EXPECT_EQ(memcmp(s + c.len, "\0\0\0\0", 4), 0) << c.text;
    // Zeroed so that the comparison below sees an empty string, not stray bytes, if fgets finds
    // nothing left.
    char rest[16] = {};
    fgets(rest, sizeof rest, m.f);
    EXPECT_STREQ(rest, c.rest) << c.text;
    // The string belongs to the caller, who frees it with xn_release.
    xn_release(s);
  }
}

// The count is stored in front of the numbers it covers, so "2 3 3" fills out[0] to out[2]. A
// count above 15 is cut to 15, in out[0] as well, which keeps the list within 16 slots; the call
// still returns 0.
TEST_F(LcoTest, IntegerLists) {
  struct Case {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"2 3 3\n", {2, 3, 3}},
      {"0\n", {0}},
      {"1 -1", {1, -1}},
      {"20 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 X", {15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    Mem m(c.text);
    int32_t out[XN_GROUPS];
    EXPECT_EQ(xn_lco_rdints(m.f, out), 0);
    // Only the expected entries are compared, because out is not initialised and slots past the
    // list may hold anything.
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << c.text << " at " << i;
  }
}

// A LC_CTYPE section for the characters a, b and A: classes, one case pair.
std::string small_ctype(const std::string& after_pairs) {
  // The text stops right after the last case pair, without a newline. after_pairs therefore
  // continues that same line and must bring the newline itself.
  return "1 1 0\n0000\n1 1\n"
         "41001001" "04\n" "61002001" "0404\n00000000\n"
         "41001001" "0105\n" "61002001" "01060106\n00000000\n"
         "0\n"
         "1 1 0\n0000\n1 1\n"
         "41001001" "04\n" "61001001" "04\n00000000\n"
         "41001001" "0001\n" "61001001" "0001\n00000000\n"
         "1\n00000041 00000061" +
         after_pairs;
}

// The case factor is optional and sits on the line of the last case pair. If the line ends at once
// the factor is 4.0; otherwise the number there is taken, fraction included.
TEST_F(LcoTest, CaseFactorFromTheRestOfTheLine) {
  struct Case {
    const char* rest;
    double factor;
  } cases[] = {{"\n", 4.0}, {" 1.5\n", 1.5}, {" 2\n", 2.0}};
  for (const Case& c : cases) {
    Rec r;
    Mem m(small_ctype(c.rest));
    ASSERT_EQ(xn_lco_rdctype(m.f, r.loc), 0) << c.rest;
    EXPECT_DOUBLE_EQ(r.loc->caseconv_factor, c.factor) << c.rest;
    EXPECT_EQ(xn_trie_maxlen(r.loc->ctype_trie), 1);
    ASSERT_NE(r.loc->case_pairs, nullptr);
    // Pairs are numbered from 1: the first pair in the file, 41 and 61 in hex, lands in slot 1 and
    // not in slot 0.
    EXPECT_EQ(r.loc->case_pairs[1].upper, 0x41u);
    EXPECT_EQ(r.loc->case_pairs[1].lower, 0x61u);
  }
}

// A refusal has to show both in the return value and in the record's error slot. Over-long keys
// give 21, the other rows 11. In the first row the second table refers to pair 2 while the section
// gives one pair.
TEST_F(LcoTest, CtypeRefusesOutOfRangeData) {
  struct Case {
    std::string text;
    int err;
  } cases[] = {
      // A case-pair number beyond the pairs the section gives.
      {"1 1 0\n0000\n1 1\n41001001" "04\n00000000\n41001001" "0001\n00000000\n0\n"
       "1 1 0\n0000\n1 1\n41001001" "04\n00000000\n41001001" "0002\n00000000\n1\n00000041 00000061\n",
       11},
      // A negative pair count.
      {"1 1 0\n0000\n1 1\n41001001" "04\n00000000\n41001001" "0001\n00000000\n0\n"
       "1 1 0\n0000\n0 0\n-1\n",
       11},
      // Keys longer than four bytes.
      {"5 1 0\n0000\n", 21},
      // A class list cut short.
      {"1 1 0\n0000\n1 1\n41001001" "04\n00000000\n41001001" "0001\n00000000\n2\n0 jkanji\n", 11},
      // A case factor that is not a size.
      {small_ctype(" -3\n"), 11},
  };
  for (const Case& c : cases) {
    Rec r;
    Mem m(c.text);
    EXPECT_NE(xn_lco_rdctype(m.f, r.loc), 0) << c.text;
    EXPECT_EQ(r.loc->errslot, c.err) << c.text;
  }
}

// A collation section over a, b, c, d, e: c is ignorable, a, b and e
// share their weights, d collates as the expansion "ae".
const char k_coll_trie[] =
    "1 1 0\n0000\n1 1\n"
    "61005001" "0404040404\n00000000\n"
    "61005001" "00010002000000030001\n00000000\n";

// After the trie, the first line gives the code-set-order flag, the highest row (3), the levels
// (2) and, fifth, the number of expansions (1). The flags line has four hex digits per level, so
// 00000002 sets 0 and 2. The expansion follows as a count and its codes, then one line of weights
// per row. Row 0 is c, row 1 a and e, row 2 b, row 3 d. Weight 1 on both levels makes c ignorable,
// and 4000 in hex names expansion 0.
TEST_F(LcoTest, CollationListsFromWeights) {
  Rec r;
  std::string text = std::string("as_specified\n") + k_coll_trie +
                     "0 3 2 0 1 9\n00000002\n"
                     " 2 00000061 00000065\n"
                     " 0001 0001\n 0005 0005\n 0005 0005\n 4000 4000\n";
  Mem m(text);
  ASSERT_EQ(xn_lco_rdcollate(m.f, r.loc), 0);
  EXPECT_EQ(r.loc->coll_kind, XN_COLL_TABLE);
  EXPECT_EQ(r.loc->coll_levels, 2);
  EXPECT_EQ(r.loc->coll_levelflags[1], 2);
  ASSERT_NE(r.loc->coll_ignorable, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(r.loc->coll_ignorable[0]), "c");
  EXPECT_EQ(r.loc->coll_ignorable[1], nullptr);
  ASSERT_NE(r.loc->coll_equivalents, nullptr);
  std::vector<std::pair<std::string, std::string>> got;
  for (xn_collpair* p = r.loc->coll_equivalents; p->string; ++p)
    got.emplace_back(reinterpret_cast<char*>(p->string), reinterpret_cast<char*>(p->representative));
  // The last member of a group stands for it, so a and b are both paired with e. The expansion
  // string "ae" is paired with d, the character that expands to it.
  std::vector<std::pair<std::string, std::string>> want = {{"a", "e"}, {"b", "e"}, {"ae", "d"}};
  EXPECT_EQ(got, want);
  // The byte tables point d at its expansion on both levels.
  ASSERT_NE(r.loc->coll_bytetabs[0], nullptr);
  EXPECT_EQ(r.loc->coll_bytetabs[0]['d'], &r.loc->coll_expansions[0]);
  // A byte without an expansion has a null entry. The table for level 2 is null as a whole,
  // because this section has only levels 0 and 1.
  EXPECT_EQ(r.loc->coll_bytetabs[1]['a'], nullptr);
  EXPECT_EQ(r.loc->coll_bytetabs[2], nullptr);
  EXPECT_EQ(r.loc->errslot, 0);
  unsigned char out[4];
  // Converting back to bytes relies on the characters of the trie: e is there and takes one byte,
  // z is not and gives -1. This comes after the check for a zero error slot, since the failing
  // call sets it.
  EXPECT_EQ(sl_wctomb(r.loc, out, 'e'), 1);
  EXPECT_EQ(out[0], 'e');
  EXPECT_EQ(sl_wctomb(r.loc, out, 'z'), -1);
  EXPECT_EQ(r.loc->errslot, XN_EILSEQ);
}

// Loading the collation rows takes work in proportion to n log n, whatever
// the rows hold: all different, all equal, or many equal groups.
TEST_F(LcoTest, CollationRowsLoadInNLogNSteps) {
  const int rows = 60000;
  struct Case {
    const char* name;
    std::function<std::pair<unsigned, unsigned>(int)> weights;
    size_t pairs;  // equivalent strings among the trie's a-e (rows 1, 2, 0, 3, 1)
  } cases[] = {
      {"all different", [](int r) { return std::make_pair(2u + r / 16000, 2u + r % 16000); }, 0},
      {"all equal", [](int) { return std::make_pair(5u, 5u); }, 4},
      {"pairs", [](int r) { return std::make_pair(2u + (r / 2) / 16000, 2u + (r / 2) % 16000); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The section gives the highest row, not the number of rows, hence rows - 1.
    std::string text = std::string("as_specified\n") + k_coll_trie + "0 " + std::to_string(rows - 1) +
                       " 2 0 0 16383\n00000000\n";
    // A formatted row takes 11 bytes: a space, four digits, a space, four digits and the newline.
    text.reserve(text.size() + static_cast<size_t>(rows) * 11);
    char buf[16];
    for (int r = 0; r < rows; ++r) {
      auto [w0, w1] = c.weights(r);
      snprintf(buf, sizeof buf, " %04x %04x\n", w0, w1);
      text += buf;
    }
    Rec rec;
    Mem m(text);
    // The step counter keeps running from one load to the next, so the cost of this load is the
    // difference between two readings.
    long before = qvr::collation_steps();
    ASSERT_EQ(xn_lco_rdcollate(m.f, rec.loc), 0);
    long steps = qvr::collation_steps() - before;
    // log2(60000) is under 16: a few dozen steps a row at most.
    EXPECT_LT(steps, 40L * rows);
    // The last row is checked to show that the whole table was read. For "all different", row
    // 59999 has 59999 % 16000 = 11999, so its second weight is 12001.
    EXPECT_EQ(rec.loc->coll_weights[1][rows - 1], c.weights(rows - 1).second);
    size_t pairs = 0;
    // The list pointer may be null when there are no equivalents, so it is tested before the walk
    // to the entry with a null string.
    if (rec.loc->coll_equivalents != nullptr)
      for (xn_collpair* p = rec.loc->coll_equivalents; p->string; ++p) ++pairs;
    EXPECT_EQ(pairs, c.pairs);
  }
}

// The rows have the same ignorable and shared weights as the lists test, but the leading flag is 1
// instead of 0, and that alone suppresses both lists. The weights themselves are still loaded, as
// the 6 in row 3 shows.
TEST_F(LcoTest, CodeSetOrderBuildsNoLists) {
  Rec r;
  std::string text = std::string("as_specified\n") + k_coll_trie + "1 3 1 0 0 9\n0000\n 0001\n 0005\n 0005\n 0006\n";
  Mem m(text);
  ASSERT_EQ(xn_lco_rdcollate(m.f, r.loc), 0);
  EXPECT_EQ(r.loc->coll_ignorable, nullptr);
  EXPECT_EQ(r.loc->coll_equivalents, nullptr);
  EXPECT_EQ(r.loc->coll_weights[0][3], 6);
}

// The first word picks the kind, which is set before the rest is read, so a damaged table section
// still reports XN_COLL_TABLE. The Thai kind needs nothing after its word. An unknown word fails
// without setting the error slot. Expansions have errors of their own: 3 for one with no codes, 1
// for a code not in the trie. Weight 4001 in hex asks for a second expansion, which is out of
// range when the section has none.
TEST_F(LcoTest, CollationKindsAndBadSections) {
  struct Case {
    std::string text;
    int rc_nonzero;
    int kind;
    int err;
  } cases[] = {
      {"thai_smo\nanything", 0, XN_COLL_THAI, 0},
      {"something_else\n", 1, XN_COLL_NONE, 0},
      // Nine levels.
      {std::string("as_specified\n") + k_coll_trie + "0 3 9 0 0 9\n", 1, XN_COLL_TABLE, 11},
      // A trie row beyond the highest row.
      {std::string("as_specified\n") + k_coll_trie + "0 2 1 0 0 9\n", 1, XN_COLL_TABLE, 11},
      // A weight naming an expansion that does not exist.
      {std::string("as_specified\n") + k_coll_trie + "0 3 1 0 0 9\n0000\n 0001\n 4001\n", 1, XN_COLL_TABLE, 11},
      // An expansion of no codes.
      {std::string("as_specified\n") + k_coll_trie + "0 3 1 0 1 9\n0000\n 0\n", 1, XN_COLL_TABLE, 3},
      // An expansion code the trie lacks.
      {std::string("as_specified\n") + k_coll_trie +
           "0 3 1 0 1 9\n0000\n 1 0000007a\n 0001\n 0005\n 0005\n 4000\n",
       1, XN_COLL_TABLE, 1},
      // Weights cut short.
      {std::string("as_specified\n") + k_coll_trie + "0 3 1 0 0 9\n0000\n 0001\n 00", 1, XN_COLL_TABLE, 11},
  };
  for (const Case& c : cases) {
    Rec r;
    Mem m(c.text);
    int rc = xn_lco_rdcollate(m.f, r.loc);
    // Only zero or non-zero is compared, so the exact failure value stays free; the error slot
    // carries the reason.
    EXPECT_EQ(rc != 0, c.rc_nonzero != 0) << c.text;
    EXPECT_EQ(r.loc->coll_kind, c.kind) << c.text;
    EXPECT_EQ(r.loc->errslot, c.err) << c.text;
  }
}

// Loads objects from the distribution tree through both reading and finishing. The rows cover
// single-byte and multibyte code sets, tables and the Thai kind, era lists, and a Hebrew calendar
// with 14 month names instead of 12.
TEST_F(LcoTest, GeneratedObjectsLoadWhole) {
  struct Case {
    const char* rel;
    int single;
    int calendar;
    int months;
    int eras;
    int coll_kind;
  } cases[] = {
      {"default.lco", 1, XN_CAL_GREGORIAN, 12, 0, XN_COLL_TABLE},
      {"en_us/04e4.lco", 1, XN_CAL_GREGORIAN, 12, 0, XN_COLL_TABLE},
      {"en_us/e01c.lco", 0, XN_CAL_GREGORIAN, 12, 0, XN_COLL_TABLE},
      {"ja_jp/13ba.lco", 0, XN_CAL_GREGORIAN, 12, 11, XN_COLL_TABLE},
      {"th_th/e01d.lco", 1, XN_CAL_GREGORIAN, 12, 1, XN_COLL_THAI},
      {"he_il/0394.lco", 1, XN_CAL_HEBREW, 14, 0, XN_COLL_TABLE},
  };
  for (const Case& c : cases) {
    Rec r;
    ASSERT_EQ(read_text(r.loc, slurp(object(c.rel))), 0) << c.rel << " error " << r.loc->errslot;
    EXPECT_EQ(r.loc->single_byte, c.single) << c.rel;
    EXPECT_EQ(r.loc->time.calendar, c.calendar) << c.rel;
    EXPECT_EQ(r.loc->time.mon_count, c.months) << c.rel;
    EXPECT_EQ(r.loc->time.abmon_count, c.months) << c.rel;
    EXPECT_EQ(r.loc->time.era_count, c.eras) << c.rel;
    EXPECT_EQ(r.loc->coll_kind, c.coll_kind) << c.rel;
    ASSERT_NE(r.loc->time.mon_w, nullptr) << c.rel;
    // The last month is looked at because a list that stops short would show there; the index
    // follows the calendar's own month count.
    EXPECT_NE(r.loc->time.mon_w[c.months - 1], nullptr) << c.rel;
    EXPECT_NE(r.loc->time.tries[XN_NT_MON], nullptr) << c.rel;
    EXPECT_NE(r.loc->mbstowcs_fn, nullptr) << c.rel;
    EXPECT_NE(r.loc->mbscoll_fn, nullptr) << c.rel;
    // The byte-indexed class table exists just for single-byte code sets. Code that uses it for
    // other locales would find a null pointer.
    EXPECT_EQ(r.loc->class_tab != nullptr, c.single != 0) << c.rel;
  }
}

TEST_F(LcoTest, WindowsLatinHasEveryByte) {
  // The five bytes glibc's CP1252 charmap leaves out are control
  // characters, so every byte of the runtime's default code set is one.
  Rec r;
  ASSERT_EQ(read_text(r.loc, slurp(object("en_us/04e4.lco"))), 0);
  for (int b = 0; b < 256; ++b) {
    // Lookup keys end in a zero byte. For b = 0 the key is two zero bytes, and the trie must find
    // that one as well.
    unsigned char key[2] = {static_cast<unsigned char>(b), 0};
    int len = 0;
    EXPECT_NE(xn_trie_lookup(key, r.loc->ctype_trie, &len, nullptr), nullptr) << b;
  }
  // These five must be control characters and nothing else, so the whole value is compared. The
  // euro sign below may carry further class bits, so there only the punctuation bits are tested.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(r.loc->class_tab[b], XN_CL_CNTRL) << b;
  EXPECT_EQ(r.loc->class_tab[0x80] & XN_CL_PUNCT, XN_CL_PUNCT);  // the euro sign
  EXPECT_EQ(r.loc->toupper_tab[0x9A], 0x8A);                     // s caron
  EXPECT_EQ(r.loc->tolower_tab['Q'], 'q');
}

// The object has 11 eras, so index 10 is the last and oldest.
TEST_F(LcoTest, JapaneseErasAndDigits) {
  Rec r;
  ASSERT_EQ(read_text(r.loc, slurp(object("ja_jp/13ba.lco"))), 0);
  const xn_timecat& t = r.loc->time;
  ASSERT_NE(t.eras, nullptr);
  // Glibc lists the newest era first; the fourth is Heisei's first year.
  const xn_erarec* e = t.eras[3];
  EXPECT_EQ(e->direction, 1);
  EXPECT_EQ(e->offset, 1);
  EXPECT_EQ(e->start_year, 1989);
  EXPECT_EQ(e->start_month, 1);
  EXPECT_EQ(e->start_day, 8);
  EXPECT_EQ(e->end_kind, 0);
  EXPECT_EQ(e->end_year, 1989);
  EXPECT_STREQ(reinterpret_cast<char*>(e->name2), "H");
  // end_kind tells how an era ends: 0 at a date, with end_year valid, 1 open towards the future
  // and -1 open towards the past.
  EXPECT_EQ(t.eras[0]->end_kind, 1);
  EXPECT_EQ(t.eras[10]->end_kind, -1);
  EXPECT_EQ(t.eras[10]->start_year, -1);
  EXPECT_EQ(t.alt_digits_count, 100);
  ASSERT_NE(t.era_joined, nullptr);
  ASSERT_NE(t.alt_digits_joined, nullptr);
  // Joined with newlines: one fewer than the entries.
  int lines = 0;
  // Adds one for each newline: 100 digit strings need 99 separators, with none after the last.
  for (const unsigned char* p = t.alt_digits_joined; *p; ++p) lines += *p == '\n';
  EXPECT_EQ(lines, 99);
}

// The fields are direction, offset, start date, end, name, second name and year format, separated
// by colons. The start year may be negative, and an end of +* or -* sets end_kind to 1 or -1 and
// leaves end_year 0. Empty names are kept as empty strings, but a missing field is refused with
// error 3. A malformed direction, number, date or end gives 49.
TEST_F(LcoTest, EraStringSyntax) {
  struct Case {
    const char* era;
    int rc;
    int err;
    int dir = 0, offset = 0, sy = 0, sm = 0, sd = 0, kind = 0, ey = 0;
    const char *name = nullptr, *name2 = nullptr, *fmt = nullptr;
  } cases[] = {
      {"+:1:1989/01/08:+*:Heisei:H:%EC%Ey", 0, 0, 1, 1, 1989, 1, 8, 1, 0, "Heisei", "H", "%EC%Ey"},
      {"-:-5:-10/2/3:1/12/31:A::", 0, 0, -1, -5, -10, 2, 3, 0, 1, "A", "", ""},
      {"+:1:1989/01/08:-*:N:M:y", 0, 0, 1, 1, 1989, 1, 8, -1, 0, "N", "M", "y"},
      // Refused: the fields past the result are not read.
      {"+:1:1989/01/08:+0:Heisei:H:%EC", -1, 49, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {"*:1:1989/01/08:+*:a:b:c", -1, 49, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {"+:x:1989/01/08:+*:a:b:c", -1, 49, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {"+:1:1989-01-08:+*:a:b:c", -1, 49, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {"+:1:1989/01/08:+*:Heisei", -1, 3, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
      {"+:1:1989/01/08:+*:Heisei:H", -1, 3, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Rec r;
    ASSERT_EQ(read_text(r.loc, slurp(object("en_us/0333.lco"))), 0);
    unsigned char* s = qvr::new_str4(c.era, strlen(c.era));
    unsigned char* list[1] = {s};
    // The record is lent a list that lives on this stack frame. The saved copy is put back before
    // the record is destroyed, so that xn_lc_free sees its own list again and not this one.
    xn_timecat saved = r.loc->time;
    r.loc->time.era_strings = list;
    r.loc->time.era_count = 1;
    xn_erarec e{};
    // Cleared so that the value checked afterwards can come only from the parser.
    r.loc->errslot = 0;
    EXPECT_EQ(xn_era_parse(r.loc, &e, 0), c.rc) << c.era;
    EXPECT_EQ(r.loc->errslot, c.err) << c.era;
    if (c.rc == 0) {
      EXPECT_EQ(e.direction, c.dir) << c.era;
      EXPECT_EQ(e.offset, c.offset) << c.era;
      EXPECT_EQ(e.start_year, c.sy) << c.era;
      EXPECT_EQ(e.start_month, c.sm) << c.era;
      EXPECT_EQ(e.start_day, c.sd) << c.era;
      EXPECT_EQ(e.end_kind, c.kind) << c.era;
      EXPECT_EQ(e.end_year, c.ey) << c.era;
      EXPECT_STREQ(reinterpret_cast<char*>(e.name), c.name) << c.era;
      EXPECT_STREQ(reinterpret_cast<char*>(e.name2), c.name2) << c.era;
      EXPECT_STREQ(reinterpret_cast<char*>(e.year_fmt), c.fmt) << c.era;
      // The parser hands over three separate strings, and the caller must release them.
      xn_release(e.name);
      xn_release(e.name2);
      xn_release(e.year_fmt);
    } else {
      // The record was zeroed first, so after a refusal the name is still null and there is
      // nothing to release, even when the text did contain a name.
      EXPECT_EQ(e.name, nullptr) << c.era;
    }
    r.loc->time = saved;
    xn_release(s);
  }
}

TEST_F(LcoTest, LconvBlockFromTheCategories) {
  Rec r;
  ASSERT_EQ(read_text(r.loc, slurp(object("en_us/04e4.lco"))), 0);
  // A reference into the record, so the rebuild further down shows through it without being
  // fetched again.
  const xn_lconv& lc = r.loc->lconv;
  EXPECT_STREQ(lc.decimal_point, ".");
  EXPECT_STREQ(lc.currency_symbol, "$");
  EXPECT_STREQ(lc.grouping, "\3\3");
  EXPECT_EQ(lc.frac_digits, 2);
  ASSERT_NE(lc.currency_symbol_w, nullptr);
  EXPECT_EQ(lc.currency_symbol_w[0], static_cast<xn_wcval>('$'));
  // A symbol of 300 bytes is not copied; -1 shows as 0xFF, unset as 127.
  xn_release(r.loc->currency_symbol);
  std::string big(300, 'x');
  r.loc->currency_symbol = qvr::new_str4(big.data(), big.size());
  r.loc->frac_digits = -1;
  r.loc->n_sign_posn = XN_MON_UNSET;
  xn_lconv_monbuild(r.loc);
  EXPECT_EQ(lc.currency_symbol, nullptr);
  // Cast to unsigned char because plain char may be signed or not, depending on the platform; -1
  // and 0xFF then compare alike.
  EXPECT_EQ(static_cast<unsigned char>(lc.frac_digits), 0xFF);
  EXPECT_EQ(lc.n_sign_posn, 127);
}

// The calendar word needs its newline and must be a known one, otherwise the error is 50. Once it
// is accepted, a string that cannot be read gives 3. That covers both a list that ends after one
// string and the bad separator, for which the string reader on its own reports 8.
TEST_F(LcoTest, TimeSectionFailures) {
  struct Case {
    const char* text;
    int err;
  } cases[] = {
      {"gregorian", 50},  // no newline at the end of the file
      {"julian\n", 50},
      {"gregorian\n3 53756e\n", 3},
      {"gregorian\n3x53756e\n", 3},
  };
  for (const Case& c : cases) {
    Rec r;
    Mem m(c.text);
    // This reader reports its error through the pointer, not through the record's error slot.
    int err = 0;
    EXPECT_EQ(xn_lco_rdtime(m.f, r.loc, &err), -1) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

TEST_F(LcoTest, DamagedObjectsFailCleanly) {
  // Every prefix of a real object, and the object with single bytes
  // changed, loads or fails without reading out of bounds (run under the
  // address sanitizer); prefixes cut before the last section fail.
  for (const char* rel : {"en_us/04e4.lco", "ja_jp/13ba.lco"}) {
    std::string text = slurp(object(rel));
    // Marks the start of the last section. Prefixes are cut before it, because one that ends
    // inside or after it might still load.
    size_t messages = text.find("### LC_MESSAGES");
    ASSERT_NE(messages, std::string::npos);
    // Trying each position would mean a full load per byte, so larger objects are sampled every 97
    // bytes and small ones every 13.
    size_t step = text.size() > 10000 ? 97 : 13;
    for (size_t n = 0; n < messages; n += step) {
      Rec r;
      EXPECT_NE(read_text(r.loc, text.substr(0, n)), 0) << rel << " cut at " << n;
      // A failed load must also leave a reason behind. The first prefix has length 0, so this
      // holds for an empty object too.
      EXPECT_NE(r.loc->errslot, 0) << rel << " cut at " << n;
    }
    for (size_t i = 0; i < text.size(); i += step) {
      std::string bad = text;
      // XOR with a non-zero value changes the byte whatever it was, so no round repeats the intact
      // object.
      bad[i] = static_cast<char>(bad[i] ^ 0x5A);
      Rec r;
      // The result is ignored, since a changed byte may still give a valid object. What counts is
      // that reading, finishing and then freeing the record stay within bounds.
      read_text(r.loc, bad);
    }
  }
}

}  // namespace
