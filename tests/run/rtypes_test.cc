// Type codes, null forms, type names, sizes and alignments, and the layout
// of the value records as the public header gives them to applications.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "qvrrun.h"
#include "values/number/rtypes.h"

namespace {

// Applications compile these offsets in, so a moved field breaks programs already built. The
// numbers fit together: the digits of dec_rec fill bytes 6 to 21, and the 56-byte blob after the
// 8-byte header makes up the 64 bytes of value_rec.
TEST(RtypesTest, PublicRecordLayout) {
  EXPECT_EQ(sizeof(dec_rec), 22u);
  EXPECT_EQ(offsetof(dec_rec, pos), 2u);
  EXPECT_EQ(offsetof(dec_rec, ndgts), 4u);
  EXPECT_EQ(offsetof(dec_rec, dgts), 6u);
  EXPECT_EQ(sizeof(value_rec), 64u);
  EXPECT_EQ(offsetof(value_rec, ind), 2u);
  EXPECT_EQ(offsetof(value_rec, prec), 4u);
  EXPECT_EQ(offsetof(value_rec, v), 8u);
  EXPECT_EQ(sizeof(value_blob), 56u);
  EXPECT_EQ(offsetof(value_blob, s), 32u);
  // The record stays uninitialised because only addresses inside it are compared. The text length
  // lies 10 bytes into the union, so 18 from the start of the record.
  value_rec r;
  EXPECT_EQ(reinterpret_cast<char*>(&r.v.s.textlen) - reinterpret_cast<char*>(&r.v), 10);
  // The locator with 64-bit pointers.
  EXPECT_EQ(offsetof(loc_rec, indicator), 36u);
  EXPECT_EQ(offsetof(loc_rec, openfn), 64u);
  EXPECT_EQ(sizeof(loc_rec), 104u);
}

// The two maps are not inverses: 6 becomes 103, and 103 goes back to 2. For an input with no
// counterpart rtosqltype gives -1, while rtoctype hands the input back, as with 17; code 9 is the
// exception and gives -1. Flag bits are not stripped here, so 258 is unknown to both.
TEST(RtypesTest, CodeMaps) {
  struct Case { int in, sql, c; };
  // rtosqltype and rtoctype of the same input.
  const Case cases[] = {
      {0, 0, 100},     {1, 1, 101},     {2, 2, 103},     {3, 3, 105},     {4, 4, 104},
      {5, 5, 107},     {6, 6, 103},     {7, 7, 110},     {8, 8, 111},     {9, 9, -1},
      {10, 10, 112},   {11, 11, 113},   {12, 12, 113},   {13, 13, 114},   {14, 14, 115},
      {15, 15, 100},   {16, 16, 114},   {100, 0, 100},   {101, 1, 101},   {102, 2, 103},
      {103, 2, 103},   {104, 4, 104},   {105, 3, 105},   {106, -1, 106},  {107, 5, 107},
      {108, 0, 108},   {109, 0, 109},   {110, 7, 110},   {111, 8, 111},   {112, 10, 112},
      {113, 11, 113},  {114, 13, 114},  {115, 14, 115},  {116, 11, 116},  {17, -1, 17},
      {99, -1, 99},    {117, -1, 117},  {200, -1, 200},  {-1, -1, -1},    {258, -1, 258},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtosqltype(c.in), c.sql) << c.in;
    EXPECT_EQ(rtoctype(c.in), c.c) << c.in;
  }
}

// Unlike the code maps, rtypname ignores the higher bits of the word: 258 is 0x100 + 2 and reads
// as "integer", 32 + 5 as "decimal". A code without a name must give an empty string and not a
// null pointer, which EXPECT_STREQ would reject.
TEST(RtypesTest, Names) {
  struct Case { int word; const char* name; };
  const Case cases[] = {
      {0, "char"},         {1, "smallint"}, {2, "integer"},  {3, "float"},     {4, "smallfloat"},
      {5, "decimal"},      {6, "serial"},   {7, "date"},     {8, "money"},     {9, ""},
      {10, "datetime"},    {11, "byte"},    {12, "text"},    {13, "varchar"},  {14, "interval"},
      {15, "nchar"},       {16, "nvarchar"}, {17, ""},       {31, ""},         {258, "integer"},
      {0x100 | 12, "text"}, {0x700 | 13, "varchar"}, {32 + 5, "decimal"},      {0x109, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(rtypname(c.word), c.name) << c.word;
}

// The length n counts for character types alone; the 9s and 0s beside fixed-size types are
// ignored. Most character codes add a byte for the terminator (10 gives 11), but 108 does not (20
// stays 20). For 13 and 114 only the low byte of n is the length: 300 is 0x12C, so 0x2C = 44, plus
// 1 gives 45. Flagged words such as 261 give 0.
TEST(RtypesTest, MemorySizes) {
  struct Case { int code, n, size; };
  const int loc = static_cast<int>(sizeof(loc_rec));
  const Case cases[] = {
      {0, 10, 11},  {15, 10, 11}, {1, 9, 2},     {2, 9, 4},     {3, 9, 8},    {4, 9, 4},
      {5, 9, 22},   {6, 9, 4},    {7, 9, 4},     {8, 9, 22},    {9, 9, 0},    {10, 9, 24},
      {11, 9, loc}, {12, 9, loc}, {13, 300, 45}, {16, 255, 256}, {14, 9, 24}, {100, 20, 21},
      {101, 0, 2},  {102, 0, 4},  {103, 0, 4},   {104, 0, 4},   {105, 0, 8},  {106, 5, 0},
      {107, 0, 22}, {108, 20, 20}, {109, 20, 21}, {110, 0, 4},  {111, 0, 22}, {112, 0, 24},
      {113, 0, loc}, {114, 300, 45}, {115, 0, 24}, {116, 7, 8},  {261, 9, 0},  {0x100, 5, 0},
      {17, 5, 0},   {-1, 5, 0},   {117, 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rtypmsize(c.code, c.n), c.size) << c.code << " n=" << c.n;
}

// Offsets are rounded up to the type's alignment: 5 becomes 6 for two-byte alignment and 8 for
// four or eight. Codes without a requirement leave the offset alone. Near the top of int, where
// the next multiple would overflow, the offset also comes back unchanged, as 2147483646 does for
// code 2.
TEST(RtypesTest, Alignment) {
  struct Case { int offset, code, want; };
  const int la = static_cast<int>(alignof(loc_rec));
  const Case cases[] = {
      {5, 105, 8},   {5, 100, 5},   {5, 3, 8},     {8, 3, 8},    {0, 105, 0},   {5, 1, 6},
      {5, 5, 6},     {5, 8, 6},     {5, 10, 6},    {5, 14, 6},   {5, 101, 6},   {5, 107, 6},
      {5, 111, 6},   {5, 112, 6},   {5, 115, 6},   {5, 2, 8},    {5, 4, 8},     {5, 6, 8},
      {5, 7, 8},     {6, 102, 8},   {6, 103, 8},   {6, 104, 8},  {6, 110, 8},   {6, 116, 8},
      {1, 11, la},   {1, 12, la},   {1, 113, la},  {7, 0, 7},    {7, 13, 7},    {7, 108, 7},
      {7, 9, 7},     {7, 106, 7},   {7, 999, 7},   {-3, 105, 0}, {2147483647, 105, 2147483647},
      {2147483640, 105, 2147483640}, {2147483646, 2, 2147483646},
  };
  for (const Case& c : cases) EXPECT_EQ(rtypalign(c.offset, c.code), c.want) << c.offset << " " << c.code;
}

// rsetnull writes exactly the bytes of the null form; risnull sees them.
TEST(RtypesTest, NullForms) {
  struct Case {
    int code;
    std::vector<int> bytes;  // -1: byte left as it was; else its value after rsetnull
  };
  // The sign word at bytes 2 and 3 becomes -1, the exponent and digit count become 0, and the
  // digits are not touched.
  const std::vector<int> dec = {0, 0, 0xFF, 0xFF, 0, 0, -1, -1};
  // The same decimal form starts two bytes in; the two bytes before it must survive.
  const std::vector<int> dt = {-1, -1, 0, 0, 0xFF, 0xFF, 0, 0, -1};
  std::vector<int> locbytes(sizeof(loc_rec), -1);
  for (int i = 0; i < 4; i++) locbytes[offsetof(loc_rec, indicator) + i] = 0xFF;
  const Case cases[] = {
      {100, {0, -1, -1}},
      {101, {0x00, 0x80, -1}},
      {102, {0, 0, 0, 0x80, -1}},
      {103, {0, 0, 0, 0x80, -1}},
      {104, {0xFF, 0xFF, 0xFF, 0xFF, -1}},
      {105, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, -1}},
      {107, dec},
      {108, {0, -1}},
      {109, {0, -1}},
      {110, {0, 0, 0, 0x80, -1}},
      {111, dec},
      {112, dt},
      {113, locbytes},
      {114, {0, -1}},
      {115, dt},
      {116, {0, -1}},
      // SQL codes are taken as their C type.
      {0, {0, -1}},
      {1, {0x00, 0x80, -1}},
      {2, {0, 0, 0, 0x80, -1}},
      {3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, -1}},
      {5, dec},
      {7, {0, 0, 0, 0x80, -1}},
      {10, dt},
      {12, locbytes},
      // Codes with no null form write nothing.
      {106, {-1, -1, -1, -1}},
      {9, {-1, -1, -1, -1}},
      {99, {-1, -1, -1, -1}},
      {117, {-1, -1, -1, -1}},
      {261, {-1, -1, -1, -1}},
  };
  // The trailing -1 in a row guards the byte just past the null form, so a routine that writes too
  // much fails here.
  for (const Case& c : cases) {
    // One byte off alignment, so that no routine may cast the pointer.
    unsigned char store[sizeof(loc_rec) + 16];
    // The fill 0xAA matches no null form in the table, so risnull must answer 0 before rsetnull
    // runs.
    memset(store, 0xAA, sizeof store);
    unsigned char* p = store + 1;
    EXPECT_EQ(risnull(c.code, p), 0) << c.code;
    EXPECT_EQ(rsetnull(c.code, p), 0) << c.code;
    for (size_t i = 0; i < c.bytes.size(); i++) {
      int want = c.bytes[i] < 0 ? 0xAA : c.bytes[i];
      EXPECT_EQ(p[i], want) << "code " << c.code << " byte " << i;
    }
    // A row of nothing but -1 means the code has no null form, and then risnull must still answer
    // 0 after rsetnull.
    bool hasform = false;
    for (int b : c.bytes) hasform = hasform || b >= 0;
    EXPECT_EQ(risnull(c.code, p), hasform ? 1 : 0) << c.code;
  }
  EXPECT_EQ(rsetnull(107, nullptr), 0);
  EXPECT_EQ(risnull(107, nullptr), 0);
}

TEST(RtypesTest, NullTestsLookOnlyAtTheNullForm) {
  // A NaN whose bits are not all ones is a value.
  float f = nanf("");
  EXPECT_EQ(risnull(104, &f), 0);
  // In little-endian order this is 0xFEFFFFFF, an ordinary finite number one bit away from the
  // null form. The double below likewise differs from its null form in the sign bit alone.
  unsigned char fb[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(risnull(104, fb), 0);
  unsigned char db[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(risnull(105, db), 0);
  // One above -32768, the value that stands for null; the 32-bit case below does the same.
  int16_t s = -32767;
  EXPECT_EQ(risnull(101, &s), 0);
  int32_t l = -2147483647;
  EXPECT_EQ(risnull(103, &l), 0);
  // A DECIMAL is null by its sign word alone.
  dec_rec d = {};
  d.pos = -1;
  d.exp = 5;
  d.ndgts = 3;
  EXPECT_EQ(risnull(107, &d), 1);
  d.pos = 0;
  EXPECT_EQ(risnull(111, &d), 0);
  loc_rec loc = {};
  loc.indicator = -1;
  EXPECT_EQ(risnull(113, &loc), 1);
  loc.indicator = -2;
  EXPECT_EQ(risnull(113, &loc), 0);
}

// The flag bits of the type word must not reach the stored type: 12 | 0x100 is stored as 12. The
// 0x5A fill makes any byte that nullblobval fails to set visible.
TEST(RtypesTest, NullBlobValue) {
  value_rec v;
  memset(&v, 0x5A, sizeof v);
  nullblobval(&v, 12 | 0x100);
  EXPECT_EQ(v.type, 12);
  EXPECT_EQ(v.ind, -1);
  EXPECT_EQ(v.prec, 0);
  EXPECT_EQ(v.v.blob.s[3], 1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
  for (size_t i = 8; i < sizeof v; i++) {
    // Byte 8 + 32 + 6 = 46 is the low byte of s[3], already checked to be 1; the rest of the union
    // must be zero.
    if (i == 8 + offsetof(value_blob, s) + 6) continue;
    EXPECT_EQ(p[i], 0) << i;
  }
  nullblobval(&v, 11 | 0x600);
  EXPECT_EQ(v.type, 11);
  nullblobval(nullptr, 11);
}

}  // namespace
