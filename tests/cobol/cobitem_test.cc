// COBOL items against bytes worked out by hand: display items in every sign
// form, packed and binary items, in both directions, with the bad items and
// sizes each direction refuses.
#include <gtest/gtest.h>

#include "tests/cobol/cobfixture.h"
#include "tests/support/installation_tree.h"

namespace {

using cobtest::Bytes;
using cobtest::decval;
using cobtest::sz;

// One conversion from a value to an item. Packed, binary and display codes take size as sz(length,
// decimals), so sz(3, 2) is 0x0302, while the fixed-width codes take a plain byte count or 0. The
// length of bytes also tells checkout where the trailing guard must be.
struct OutCase {
  int code;
  int size;
  const char* value;
  Bytes bytes;
  int rc;
  // Indicator expected after the call. A display item that is too short reports the length the
  // value needed, separate sign included; -123 in a two-byte 205 item gives 4.
  short ind;
};

// Both sides of a comparison go through this, so a mismatch prints as readable bytes.
std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  // Two hex digits, the blank and the terminator fill it exactly.
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

// Each case writes into an item with a guard byte on both sides.
void checkout(const OutCase& c) {
  value_rec v = decval(c.value);
  unsigned char buf[40];
  // 0xAA does two jobs: it is the guard on both sides, and a case that expects 0xAA inside the
  // item says that the call left those bytes alone.
  memset(buf, 0xAA, sizeof buf);
  short ind = 0;
  int rc = valtocob(&v, buf + 1, c.code, c.size, &ind);
  SCOPED_TRACE("code " + std::to_string(c.code) + " size " + std::to_string(c.size) + " value " + c.value);
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(ind, c.ind);
  // Compares as many bytes as the case lists, not the declared size. A refused case listing a
  // single 0xAA therefore proves two untouched bytes: this one and the guard position checked
  // below.
  EXPECT_EQ(hex(buf + 1, c.bytes.size()), hex(c.bytes.data(), c.bytes.size()));
  EXPECT_EQ(buf[0], 0xAA);
  // The case's bytes plus both guards must fit in buf, so a case can list at most 38 bytes.
  EXPECT_EQ(buf[1 + c.bytes.size()], 0xAA);
}

// Codes 201 to 205 use EBCDIC digits, with 0x4E and 0x60 as separate signs. The others mark a
// minus inside a digit: 212 and 213 use letters (J is -1, N is -5, } is -0), 214 and 215 add 0x40
// ('1' becomes 'q'), 222 and 223 subtract 0x10 ('1' becomes '!'). Decimals fill up with zeros, so
// 1.5 with two decimals is 150. An unsigned item gets the digits without the minus; 201 and 221
// accept that, while 210 writes them and still returns -22283.
TEST(CobolDisplayOut, SignForms) {
  const OutCase cases[] = {
      {201, sz(3), "12", {0xF0, 0xF1, 0xF2}, 0, 0},
      {201, sz(3, 2), "1.5", {0xF1, 0xF5, 0xF0}, 0, 0},
      {201, sz(3), "-12", {0xF0, 0xF1, 0xF2}, 0, 0},
      {202, sz(2), "-12", {0xD1, 0xF2}, 0, 0},
      {202, sz(2), "12", {0xC1, 0xF2}, 0, 0},
      {203, sz(3), "-123", {0xF1, 0xF2, 0xD3}, 0, 0},
      {203, sz(3), "123", {0xF1, 0xF2, 0xC3}, 0, 0},
      {204, sz(4), "-12", {0x60, 0xF0, 0xF1, 0xF2}, 0, 0},
      {204, sz(3), "12", {0x4E, 0xF1, 0xF2}, 0, 0},
      {205, sz(3), "7", {0xF0, 0xF7, 0x4E}, 0, 0},
      {205, sz(3), "-7", {0xF0, 0xF7, 0x60}, 0, 0},
      {210, sz(3), "12", {0x00, 0x01, 0x02}, 0, 0},
      {210, sz(3), "-12", {0x00, 0x01, 0x02}, -22283, 0},
      {211, sz(3), "-12", {0x01, 0x02, 0x0D}, 0, 0},
      {211, sz(3), "12", {0x01, 0x02, 0x0C}, 0, 0},
      {212, sz(3), "-105", {'J', '0', '5'}, 0, 0},
      {212, sz(3), "105", {'A', '0', '5'}, 0, 0},
      {212, sz(1), "0", {'{'}, 0, 0},
      {213, sz(3), "-105", {'1', '0', 'N'}, 0, 0},
      {213, sz(3), "105", {'1', '0', 'E'}, 0, 0},
      {213, sz(2), "-10", {'1', '}'}, 0, 0},
      {214, sz(3), "-123", {'q', '2', '3'}, 0, 0},
      {214, sz(3), "123", {'1', '2', '3'}, 0, 0},
      {215, sz(3), "-123", {'1', '2', 's'}, 0, 0},
      {221, sz(4, 2), "12.5", {'1', '2', '5', '0'}, 0, 0},
      {221, sz(4), "-7", {'0', '0', '0', '7'}, 0, 0},
      {222, sz(2), "-12", {'!', '2'}, 0, 0},
      {223, sz(2), "-12", {'1', '"'}, 0, 0},
      {223, sz(2), "12", {'1', '2'}, 0, 0},
      {224, sz(3), "-5", {'-', '0', '5'}, 0, 0},
      {224, sz(3), "5", {'+', '0', '5'}, 0, 0},
      {225, sz(3), "5", {'0', '5', '+'}, 0, 0},
      {225, sz(3, 1), "-0.5", {'0', '5', '-'}, 0, 0},
  };
  for (const auto& c : cases) checkout(c);
}

// A separate sign keeps its byte and the digits share what is left: -1234 in three bytes of 224
// becomes -34 with indicator 5. An overpunched sign costs no byte, so -123 in two bytes of 213
// keeps 23, the 3 written as L, with indicator 3.
TEST(CobolDisplayOut, TooShortKeepsTheRightmostDigits) {
  const OutCase cases[] = {
      {201, sz(2), "12345", {0xF4, 0xF5}, -22283, 5},
      {205, sz(2), "-123", {0xF3, 0x60}, -22283, 4},
      {224, sz(3), "-1234", {'-', '3', '4'}, -22283, 5},
      {213, sz(2), "-123", {'2', 'L'}, -22283, 3},
      // No room for a digit beside a separate sign, or no item at all: the
      // bytes stay as they are.
      {204, sz(1), "5", {0xAA}, -22283, 2},
      {225, sz(1), "5", {0xAA}, -22283, 2},
      {201, sz(0), "5", {}, -22283, 1},
  };
  for (const auto& c : cases) checkout(c);
}

// Here the length in size counts bytes, not digits. With a sign nibble, n bytes hold 2n-1 digits;
// 208 has none and holds 2n. So -1.5 with two decimals in three bytes is 00150 and D, giving 00 15
// 0D. Lost digits return -22283 but leave the indicator at 0, unlike display items. Code 206 drops
// a minus, while 208 refuses it.
TEST(CobolPackedOut, SignNibbles) {
  const OutCase cases[] = {
      {207, sz(2), "123", {0x12, 0x3C}, 0, 0},
      {207, sz(2), "-123", {0x12, 0x3D}, 0, 0},
      {206, sz(2), "123", {0x12, 0x3F}, 0, 0},
      {206, sz(2), "-123", {0x12, 0x3F}, 0, 0},
      {208, sz(2), "1234", {0x12, 0x34}, 0, 0},
      {208, sz(3), "1234", {0x00, 0x12, 0x34}, 0, 0},
      {208, sz(2), "123", {0x01, 0x23}, 0, 0},
      {207, sz(3), "123", {0x00, 0x12, 0x3C}, 0, 0},
      {207, sz(2), "12", {0x01, 0x2C}, 0, 0},
      {207, sz(3, 2), "-1.5", {0x00, 0x15, 0x0D}, 0, 0},
      // The leading 0 of a fraction's digits goes.
      {207, sz(2, 2), "0.5", {0x05, 0x0C}, 0, 0},
      {207, sz(2), "0", {0x00, 0x0C}, 0, 0},
      // Too short: the leftmost digits go.
      {207, sz(1), "123", {0x3C}, -22283, 0},
      {207, sz(2), "-12345", {0x34, 0x5D}, -22283, 0},
      // Negative into the unsigned form leaves the item.
      {208, sz(2), "-12", {0xAA, 0xAA}, -22283, 0},
      {207, sz(0), "1", {}, -22283, 1},
  };
  for (const auto& c : cases) checkout(c);
}

// The length in size counts declared digits, and the byte count follows from it: seven digits take
// three bytes unsigned, but four signed, because 9999999 exceeds the signed three-byte limit of
// 8388607. The range checked is that of the bytes, so two digits still accept 255. Decimals are
// scaled in and rounded: 1.5 with two becomes 150 (0x96), and 1.25 with one becomes 13 (0x0D).
TEST(CobolBinaryOut, ByteCountsAndSigns) {
  // Codes 219, 220 and 238 store in the host's byte order, so their expected bytes depend on which
  // end of a 16-bit 1 comes first in memory.
  const bool le = [] {
    uint16_t x = 1;
    unsigned char b;
    memcpy(&b, &x, 1);
    return b == 1;
  }();
  Bytes fe_native = le ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  // 16909060 is 0x01020304, so a swapped byte order shows at once.
  Bytes four_native = le ? Bytes{0x04, 0x03, 0x02, 0x01} : Bytes{0x01, 0x02, 0x03, 0x04};
  // In the range cases, 256 in one unsigned byte leaves 0x00, but 2^64 no longer fits 64 bits and
  // leaves the item alone. -22282 is about the declaration, not the value: 19 digits, or more
  // decimals than digits.
  const OutCase cases[] = {
      {218, sz(3), "-2", {0xFF, 0xFE}, 0, 0},
      {217, sz(7), "1", {0x00, 0x00, 0x01}, 0, 0},
      {218, sz(7), "1", {0x00, 0x00, 0x00, 0x01}, 0, 0},
      {218, sz(4, 2), "1.5", {0x00, 0x96}, 0, 0},
      {218, sz(4, 2), "-1.5", {0xFF, 0x6A}, 0, 0},
      {218, sz(4, 1), "1.25", {0x00, 0x0D}, 0, 0},
      {217, sz(2), "255", {0xFF}, 0, 0},
      {218, sz(2), "127", {0x7F}, 0, 0},
      {218, sz(2), "-128", {0x80}, 0, 0},
      {217, sz(12), "1099511627775", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
      {218, sz(11), "-549755813888", {0x80, 0x00, 0x00, 0x00, 0x00}, 0, 0},
      {217, sz(18), "18446744073709551615", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
      {218, sz(18), "-9223372036854775808", {0x80, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {218, sz(18), "9223372036854775807", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
      {235, sz(3), "1", {0x00, 0x01}, 0, 0},
      {236, sz(5), "-1", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
      {220, sz(4), "-2", fe_native, 0, 0},
      {238, sz(4), "-2", fe_native, 0, 0},
      {219, sz(9), "16909060", four_native, 0, 0},
      // Out of range: a value that needs more bytes keeps its low bytes in
      // an unsigned item; a signed one beyond its range is left alone.
      {217, sz(2), "256", {0x00}, -22283, 0},
      {218, sz(2), "128", {0xAA}, -22283, 0},
      {218, sz(2), "-129", {0xAA}, -22283, 0},
      {218, sz(2), "-256", {0xAA}, -22283, 0},
      {217, sz(18), "18446744073709551616", {0xAA}, -22283, 0},
      {217, sz(4), "-1", {0xAA}, -22283, 0},
      {217, sz(19), "1", {0xAA}, -22282, 0},
      {218, sz(1, 2), "1", {0xAA}, -22282, 0},
      // No declared digits takes the first row: one byte.
      {218, sz(0), "1", {0x01}, 0, 0},
  };
  for (const auto& c : cases) checkout(c);
}

// Expected bytes in the host's own representation, which keeps the native cases valid on either
// byte order.
template <typename T>
Bytes native(T x) {
  Bytes b(sizeof x);
  memcpy(b.data(), &x, sizeof x);
  return b;
}

// Size is a plain byte count here, and 216 and 241 get 0 because their width is fixed. Codes 216
// and 229 to 232 are big-endian. Codes 227, 228, 231 and 232 store the magnitude: -300 becomes
// 0x012C in 232 but 0xFED4 in a two-byte 230. 40000 is above the 16-bit limit of 32767 and leaves
// the item untouched.
TEST(CobolFixedOut, WidthsAndOrders) {
  const OutCase cases[] = {
      {216, 0, "258", {0x00, 0x00, 0x01, 0x02}, 0, 0},
      {216, 0, "-2", {0xFF, 0xFF, 0xFF, 0xFE}, 0, 0},
      {229, 2, "-2", {0xFF, 0xFE}, 0, 0},
      {230, 4, "-2", {0xFF, 0xFF, 0xFF, 0xFE}, 0, 0},
      {230, 2, "-300", {0xFE, 0xD4}, 0, 0},
      {231, 2, "-2", {0x00, 0x02}, 0, 0},
      {232, 4, "-300", {0x00, 0x00, 0x01, 0x2C}, 0, 0},
      {230, 4, "100000", {0x00, 0x01, 0x86, 0xA0}, 0, 0},
      {227, 2, "-5", native<int16_t>(5), 0, 0},
      {228, 4, "-5", native<int32_t>(5), 0, 0},
      {242, 2, "300", native<int16_t>(300), 0, 0},
      {242, 4, "-1", native<int32_t>(-1), 0, 0},
      {241, 0, "1.5", native<double>(1.5), 0, 0},
      {242, 2, "40000", {0xAA, 0xAA}, -1214, 0},
      {229, 3, "1", {0xAA}, -22249, 0},
      {242, 8, "1", {0xAA}, -22249, 0},
  };
  for (const auto& c : cases) checkout(c);
}

// A null is a success that shows in the indicator alone; the number items keep their old bytes.
TEST(CobolOut, NullAndUnknownCodes) {
  value_rec v = decval("5");
  v.ind = -1;
  unsigned char item[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  for (int code : {201, 207, 218}) {
    // Reset for each code, so that the -1 must come from this call.
    short ind = 0;
    EXPECT_EQ(valtocob(&v, item, code, sz(4), &ind), 0);
    EXPECT_EQ(ind, -1);
  }
  EXPECT_EQ(item[0], 0xAA);
  value_rec t = decval("5");
  for (int code : {200, 209, 239, 243, -1}) {
    short ind = 0;
    EXPECT_EQ(valtocob(&t, item, code, sz(4), &ind), -22245) << code;
  }
}

TEST(CobolOut, ValueKindsAndSign) {
  // An INTEGER source, a text that is a number and a text that is not.
  unsigned char item[4];
  short ind = 0;
  value_rec i = cobtest::intval(-42);
  EXPECT_EQ(valtocob(&i, item, 224, sz(3), &ind), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), "-42");
  // The sign is state left by the last conversion, so it is read before the next valtocob call: 2
  // after -42, 3 after 17.
  EXPECT_EQ(qvr::cobsignget(), 2);
  char num[] = "17";
  value_rec c;
  // The length 2 leaves out the terminator of num.
  rcvarval(num, CFIXCHARTYPE, &c, 2, nullptr);
  EXPECT_EQ(valtocob(&c, item, 221, sz(3), &ind), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), "017");
  EXPECT_EQ(qvr::cobsignget(), 3);
  char bad[] = "ab";
  rcvarval(bad, CFIXCHARTYPE, &c, 2, nullptr);
  // Text that is no number must fail; which code comes back is left open.
  EXPECT_NE(valtocob(&c, item, 221, sz(3), &ind), 0);
  value_rec dt;
  // A zero indicator makes the record non-null, so the call has to refuse the type itself.
  memset(&dt, 0, sizeof dt);
  dt.type = SQLDTIME;
  EXPECT_EQ(valtocob(&dt, item, 221, sz(3), &ind), -22263);
}

// One conversion from an item to a value. When rc is not 0, value and places are not looked at.
struct InCase {
  int code;
  int size;
  Bytes bytes;
  int rc;
  const char* value;  // with the case's decimals
  int places;
};

void checkin(const InCase& c) {
  // The item is a heap block of exactly its size, so a read past it shows.
  std::vector<unsigned char> item(c.bytes);
  value_rec v;
  memset(&v, 0, sizeof v);
  // An empty vector may hand out a null pointer, so cases without bytes pass a valid address
  // instead. Their sizes must be refused before the item is read.
  int rc = cobtoval(item.empty() ? reinterpret_cast<const unsigned char*>("") : item.data(), c.code, &v, c.size,
                    nullptr);
  SCOPED_TRACE("code " + std::to_string(c.code) + " bytes " + hex(c.bytes.data(), c.bytes.size()));
  EXPECT_EQ(rc, c.rc);
  if (rc == 0) {
    EXPECT_EQ(cobtest::text(v, c.places), c.value);
  }
}

// Reading accepts more than writing produces: 202 takes F1 F2, a first digit without a sign zone,
// as +12. Decimals may exceed the digits, so 05- with three decimals is -0.005. Thirty-four nines
// rounded to 32 digits carry over into a 1 followed by 34 zeros.
TEST(CobolDisplayIn, SignForms) {
  const InCase cases[] = {
      {201, sz(3), {0xF0, 0xF1, 0xF2}, 0, "12", 0},
      {201, sz(3, 2), {0xF1, 0xF5, 0xF0}, 0, "1.50", 2},
      {202, sz(2), {0xD1, 0xF2}, 0, "-12", 0},
      {202, sz(2), {0xC1, 0xF2}, 0, "12", 0},
      {202, sz(2), {0xF1, 0xF2}, 0, "12", 0},
      {203, sz(2), {0xF1, 0xD2}, 0, "-12", 0},
      {204, sz(3), {0x60, 0xF1, 0xF2}, 0, "-12", 0},
      {204, sz(3), {0x4E, 0xF1, 0xF2}, 0, "12", 0},
      {205, sz(3), {0xF0, 0xF7, 0x4E}, 0, "7", 0},
      {205, sz(3), {0xF0, 0xF7, 0x60}, 0, "-7", 0},
      {210, sz(3), {0x00, 0x01, 0x02}, 0, "12", 0},
      {211, sz(3), {0x01, 0x02, 0x0D}, 0, "-12", 0},
      {211, sz(3), {0x01, 0x02, 0x0C}, 0, "12", 0},
      {212, sz(3), {'J', '0', '5'}, 0, "-105", 0},
      {212, sz(3), {'A', '0', '5'}, 0, "105", 0},
      {212, sz(1), {'{'}, 0, "0", 0},
      {212, sz(2), {'}', '5'}, 0, "-5", 0},
      {213, sz(3), {'1', '0', 'N'}, 0, "-105", 0},
      {213, sz(3), {'1', '0', 'E'}, 0, "105", 0},
      {213, sz(2), {'1', 'R'}, 0, "-19", 0},
      {214, sz(3), {'q', '2', '3'}, 0, "-123", 0},
      {215, sz(3), {'1', '2', 's'}, 0, "-123", 0},
      {215, sz(3), {'1', '2', '3'}, 0, "123", 0},
      {221, sz(4, 2), {'1', '2', '5', '0'}, 0, "12.50", 2},
      {222, sz(2), {'!', '2'}, 0, "-12", 0},
      {223, sz(2), {'1', '"'}, 0, "-12", 0},
      {224, sz(3), {'-', '0', '5'}, 0, "-5", 0},
      {225, sz(3), {'0', '5', '+'}, 0, "5", 0},
      {225, sz(3, 3), {'0', '5', '-'}, 0, "-0.005", 3},
      // 32 digits hold, more are rounded to 32 significant ones.
      {221, sz(34), Bytes(34, '9'), 0, "10000000000000000000000000000000000", 0},
  };
  for (const auto& c : cases) checkin(c);
}

// The two size limits sit side by side: 256 characters are refused for their length with -22246,
// while 255 pass that check and fail later as a number. The size -256 is a length of -1. A lone
// sign without a digit is a bad item, not zero.
TEST(CobolDisplayIn, BadItems) {
  const InCase cases[] = {
      {201, sz(2), {0xF1, 0xFA}, -22251, "", 0},
      {221, sz(2), {'1', '?'}, -22251, "", 0},
      {212, sz(2), {'Z', '1'}, -22251, "", 0},
      {224, sz(1), {'-'}, -22251, "", 0},
      {201, sz(256), Bytes(256, 0xF1), -22246, "", 0},
      {201, -256, {}, -22246, "", 0},
      // Too many digits before the point for a DECIMAL.
      {221, sz(255), Bytes(255, '9'), -22251, "", 0},
  };
  for (const auto& c : cases) checkin(c);
}

// D means minus, and C and F both mean plus for 207; 206 ignores the nibble and reads 12 3D as
// 123. Nibbles A to F in a digit position give -22252. A length of 128 bytes fails with -22250 and
// 300 with -22246, so two separate limits are at work.
TEST(CobolPackedIn, SignNibbles) {
  const InCase cases[] = {
      {207, sz(2), {0x12, 0x3D}, 0, "-123", 0},
      {207, sz(2), {0x12, 0x3C}, 0, "123", 0},
      {207, sz(2), {0x12, 0x3F}, 0, "123", 0},
      {206, sz(2), {0x12, 0x3F}, 0, "123", 0},
      {206, sz(2), {0x12, 0x3D}, 0, "123", 0},
      {208, sz(2), {0x12, 0x34}, 0, "1234", 0},
      {207, sz(2, 2), {0x12, 0x3D}, 0, "-1.23", 2},
      {207, sz(2, 3), {0x01, 0x2C}, 0, "0.012", 3},
      {207, sz(1), {0x0C}, 0, "0", 0},
      {207, sz(2), {0x1A, 0x3C}, -22252, "", 0},
      {208, sz(1), {0x1F}, -22252, "", 0},
      {207, sz(128), Bytes(128, 0x11), -22250, "", 0},
      {207, sz(300), {}, -22246, "", 0},
  };
  for (const auto& c : cases) checkin(c);
}

// The same bytes are read under both sign rules: FF FE is -2 for 218 and 65534 for 217. A wrong
// sign extension would show in 80 00 00 00, which must stay 2147483648 when unsigned.
TEST(CobolBinaryIn, ByteCountsAndSigns) {
  const bool le = [] {
    uint16_t x = 1;
    unsigned char b;
    memcpy(&b, &x, 1);
    return b == 1;
  }();
  Bytes fe_native = le ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  const InCase cases[] = {
      {218, sz(3), {0xFF, 0xFE}, 0, "-2", 0},
      {217, sz(3), {0xFF, 0xFE}, 0, "65534", 0},
      {218, sz(4, 2), {0x00, 0x96}, 0, "1.50", 2},
      {218, sz(4, 2), {0xFF, 0x6A}, 0, "-1.50", 2},
      {217, sz(2), {0xFF}, 0, "255", 0},
      {218, sz(2), {0x80}, 0, "-128", 0},
      {217, sz(18), Bytes(8, 0xFF), 0, "18446744073709551615", 0},
      {218, sz(18), {0x80, 0, 0, 0, 0, 0, 0, 0}, 0, "-9223372036854775808", 0},
      {218, sz(18), Bytes(8, 0xFF), 0, "-1", 0},
      {217, sz(9), {0x80, 0x00, 0x00, 0x00}, 0, "2147483648", 0},
      {220, sz(4), fe_native, 0, "-2", 0},
      {236, sz(5), {0xFF, 0xFF, 0xFF, 0xFF}, 0, "-1", 0},
      {217, sz(19), Bytes(8, 0), -22282, "", 0},
      {218, sz(2, 3), {0x01}, -22282, "", 0},
  };
  for (const auto& c : cases) checkin(c);
}

// The magnitude codes drop the sign on the way in too: FF FE in 231 is -2 and reads as 2. That is
// why 0x8000, or -32768, is refused: 32768 does not fit 16 bits. Bad widths return -22260 here,
// against -22249 when writing.
TEST(CobolFixedIn, WidthsAndOrders) {
  const InCase cases[] = {
      {216, 0, {0x00, 0x00, 0x01, 0x02}, 0, "258", 0},
      {216, 0, {0xFF, 0xFF, 0xFF, 0xFE}, 0, "-2", 0},
      {229, 2, {0xFF, 0xFE}, 0, "-2", 0},
      {230, 4, {0xFF, 0xFF, 0xFF, 0xFE}, 0, "-2", 0},
      {231, 2, {0xFF, 0xFE}, 0, "2", 0},
      {232, 4, {0xFF, 0xFF, 0xFE, 0xD4}, 0, "300", 0},
      {227, 2, native<int16_t>(-5), 0, "5", 0},
      {228, 4, native<int32_t>(-70000), 0, "70000", 0},
      {242, 4, native<int32_t>(-1), 0, "-1", 0},
      {242, 2, native<int16_t>(-300), 0, "-300", 0},
      {241, 0, native<double>(-2.25), 0, "-2.25", 2},
      {229, 3, {0, 0, 0}, -22260, "", 0},
      {242, 8, Bytes(8, 0), -22260, "", 0},
      // No positive form of the smallest numbers.
      {231, 2, {0x80, 0x00}, -22257, "", 0},
      {232, 4, {0x80, 0x00, 0x00, 0x00}, -22259, "", 0},
      {228, 4, native<int32_t>(INT32_MIN), -22258, "", 0},
  };
  for (const auto& c : cases) checkin(c);
}

TEST(CobolBinaryIn, SmallIntegersAreInteger) {
  unsigned char item[2] = {0xFF, 0xFE};
  value_rec v;
  ASSERT_EQ(cobtoval(item, 218, &v, sz(3), nullptr), 0);
  // The mask takes the base type without the flag bits above it.
  EXPECT_EQ(v.type & 0x1F, SQLINT);
  EXPECT_EQ(v.v.ival, -2);
  ASSERT_EQ(cobtoval(item, 218, &v, sz(4, 2), nullptr), 0);
  EXPECT_EQ(v.type & 0x1F, SQLDECIMAL);
  // Precision is packed like sz(4, 2): 4 digits in the high byte, 2 decimals in the low one.
  EXPECT_EQ(v.prec, 0x0402);
}

// The indicator must be looked at before size and item: sz(2) is 512, not a width 229 takes, and
// 241 would need eight bytes where item has two.
TEST(CobolIn, NullIndicatorAndUnknownCodes) {
  unsigned char item[2] = {0x12, 0x3C};
  for (int code : {201, 207, 218, 216, 229, 241, 226, 233, 240}) {
    value_rec v;
    short ind = -1;
    EXPECT_EQ(cobtoval(item, code, &v, sz(2), &ind), 0);
    EXPECT_LT(v.ind, 0);
  }
  for (int code : {200, 209, 239, 243}) {
    value_rec v;
    EXPECT_EQ(cobtoval(item, code, &v, sz(2), nullptr), -22247) << code;
  }
}

// Every digit code takes back what it wrote.
TEST(CobolItems, RoundTrip) {
  const int codes[] = {201, 202, 203, 204, 205, 206, 207, 208, 210, 211, 212, 213, 214, 215,
                       217, 218, 219, 220, 221, 222, 223, 224, 225, 235, 236, 237, 238};
  const char* values[] = {"0", "7", "-7", "12.34", "-12.34", "999999.99", "-999999.99", "0.05"};
  for (int code : codes) {
    // Codes without a sign cannot give a minus back, so the loop skips negative values for them.
    bool unsig = code == 201 || code == 206 || code == 208 || code == 210 || code == 217 ||
                 code == 219 || code == 221 || code == 235 || code == 237;
    // The largest value, 999999.99, needs eight digits at two decimals. Binary codes declare eight
    // or nine digits; the others get ten bytes, which leaves room for a separate sign and fills
    // item exactly.
    int size = code >= 217 && code <= 220 ? sz(8, 2) : code >= 235 ? sz(9, 2) : sz(10, 2);
    for (const char* t : values) {
      if (unsig && t[0] == '-') continue;
      value_rec v = decval(t);
      unsigned char item[10];
      short ind = 0;
      ASSERT_EQ(valtocob(&v, item, code, size, &ind), 0) << code << " " << t;
      value_rec back;
      ASSERT_EQ(cobtoval(item, code, &back, size, nullptr), 0) << code << " " << t;
      // Both sides are printed with two decimals, so 7 and 7.00 compare equal.
      EXPECT_EQ(cobtest::text(back, 2), cobtest::text(v, 2)) << code << " " << t;
    }
  }
}

}  // namespace

namespace {

value_rec charval(const char* t) {
  value_rec v;
  rcvarval(const_cast<char*>(t), CFIXCHARTYPE, &v, static_cast<int>(strlen(t)), nullptr);
  return v;
}

// One text or date conversion. The item string is longer than len by its guard byte, except that
// the guard stands alone when len is 0.
struct TextOut {
  int code;
  int len;
  value_rec value;
  std::string item;  // what the item holds after, guard bytes '#' included
  short ind;
};

// Code 234 drops trailing blanks, then pads on the left or keeps the right end: abcdef in three
// bytes is def. Code 233 keeps the left end. A cut still returns 0, and the indicator holds the
// full length. Null fills these items with blanks, unlike number items, but a blank text leaves a
// 234 item untouched. A date writes ten characters and does not pad a longer item.
TEST(CobolTextOut, PaddingAndJustification) {
  value_rec null = charval("x");
  null.ind = -1;
  const TextOut cases[] = {
      {234, 5, charval("ab  "), "   ab#", 0},
      {234, 3, charval("abcdef"), "def#", 6},
      {234, 3, charval("   "), "###", 0},
      {233, 4, charval("ab"), "ab  #", 0},
      {233, 2, charval("abc"), "ab#", 3},
      {240, 4, charval("ab"), "ab  #", 0},
      {233, 3, null, "   #", -1},
      {234, 3, null, "   #", -1},
      {233, 0, charval("ab"), "#", 2},
      {233, 5, cobtest::intval(42), "42   #", 0},
      {234, 5, cobtest::intval(42), "   42#", 0},
      // 2024-01-15 is day 45305.
      {226, 10, cobtest::intval(45305), "01/15/2024#", 0},
      {226, 12, cobtest::intval(45305), "01/15/2024###", 0},
      {226, 8, cobtest::intval(45305), "01/15/20#", 10},
  };
  for (const auto& c : cases) {
    char buf[24];
    memset(buf, '#', sizeof buf);
    short ind = 0;
    EXPECT_EQ(valtocob(&c.value, buf, c.code, c.len, &ind), 0) << c.code << " " << c.item;
    EXPECT_EQ(std::string(buf, c.item.size()), c.item) << c.code;
    EXPECT_EQ(ind, c.ind) << c.code << " " << c.item;
  }
}

// One text item to read. It is a std::string so that it can hold a zero byte; type and text count
// only when rc is 0.
struct TextIn {
  int code;
  std::string item;
  int rc;
  int type;
  std::string text;
};

// Code 240 trims trailing blanks, and having trimmed makes the result SQLVCHAR; a blank item keeps
// one blank. A leading zero byte gives a one-byte text whatever follows. The length limit applies
// after trimming: 258 characters ending in two blanks pass as 256. Code 233 keeps its blanks, and
// 234 strips both ends.
TEST(CobolTextIn, TrimmingAndKinds) {
  const TextIn cases[] = {
      {240, "ab   ", 0, SQLVCHAR, "ab"},
      {240, "     ", 0, SQLVCHAR, " "},
      {240, std::string("\0bcde", 5), 0, SQLCHAR, std::string("\0", 1)},
      {240, "abcde", 0, SQLCHAR, "abcde"},
      {240, std::string(290, 'a') + std::string(10, ' '), -1279, 0, ""},
      {240, std::string(256, 'a') + "  ", 0, SQLVCHAR, std::string(256, 'a')},
      {233, "ab ", 0, SQLCHAR, "ab "},
      {233, std::string("\0b", 2), 0, SQLCHAR, std::string("\0", 1)},
      {234, "  ab  ", 0, SQLCHAR, "ab"},
      {234, "    ", 0, SQLCHAR, ""},
  };
  for (const auto& c : cases) {
    std::vector<char> item(c.item.begin(), c.item.end());
    value_rec v;
    memset(&v, 0, sizeof v);
    int rc = cobtoval(item.data(), c.code, &v, static_cast<int>(item.size()), nullptr);
    ASSERT_EQ(rc, c.rc) << c.code << " [" << c.item << "]";
    if (rc != 0) continue;
    EXPECT_EQ(v.type & 0x1F, c.type) << c.code << " [" << c.item << "]";
    // Even the empty text from a blank 234 item is a value, not a null.
    EXPECT_EQ(v.ind, 0) << c.code << " [" << c.item << "]";
    // Built from textlen, since the text may itself be a zero byte.
    EXPECT_EQ(std::string(v.v.s.text, static_cast<size_t>(v.v.s.textlen)), c.text) << c.code << " [" << c.item << "]";
  }
}

// Days count from 12/31/1899, which is day 0. A year with a fifth digit gives -22254, while an
// impossible date or letters in the picture give -22255.
TEST(CobolDateIn, Picture) {
  const struct {
    std::string item;
    int rc;
    int32_t day;
  } cases[] = {
      {"01/15/2024", 0, 45305},
      {"12/31/1899", 0, 0},
      {"13/45/2024", -22255, 0},
      {"01/15/20245", -22254, 0},
      {"ab/cd/efgh", -22255, 0},
  };
  for (const auto& c : cases) {
    // The copy has no terminator, so the size passed is what bounds the read.
    std::vector<char> item(c.item.begin(), c.item.end());
    value_rec v;
    int rc = cobtoval(item.data(), 226, &v, static_cast<int>(item.size()), nullptr);
    EXPECT_EQ(rc, c.rc) << c.item;
    if (rc == 0) {
      EXPECT_EQ(v.type & 0x1F, SQLINT) << c.item;
      EXPECT_EQ(v.v.ival, c.day) << c.item;
    }
  }
}

}  // namespace
