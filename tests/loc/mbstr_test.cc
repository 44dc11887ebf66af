// The multibyte and wide string functions: a table per family (terminated,
// counted, wide), the pair rule of two lengths, searches that find nothing,
// strings with illegal or incomplete characters through every multibyte
// function, and random strings against reference functions on lists of
// characters.
#include <algorithm>
#include <random>

#include "mb_fixture.h"
#include "mbstr_fixture.h"
#include "tests/support/alloc_fail.h"
#include "locale/mbstr.h"
#include "locale/mbstream.h"
#include "locale/width.h"

namespace {

using namespace mbstrtest;
using mbtest::LocHolder;

// Characters of the EUC fixture.
const std::string A = "\xA3\xC1";      // full-width A
// Same lead byte as A, different second byte, so telling the two apart requires comparing the
// whole character and not its first byte.
const std::string Lo = "\xA3\xE1";     // full-width a
// One character of three bytes, so a count of characters and a count of bytes disagree by two for
// it. Rows that mix it with one-byte and two-byte characters fail if a function confuses the two
// units.
const std::string K3 = "\x8F\xB0\xA1";  // three bytes
const std::string H = "\x8E\xB1";      // half-width kana

// Shares three locale records across the suite, one per kind of code set. The tests write to the
// error slot of these records, so whatever checks an error number must first put kUntouched there;
// run_rows does this before each row, the other tests do it by hand.
class MbStr : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the records are not rebuilt for each test.
  // Tables that name euc, sb or two have to be built inside a test body, because the pointers are
  // still null during static initialisation.
  static void SetUpTestSuite() {
    euc = mbtest::euc_locale();
    sb = mbtest::single_byte_locale();
    two = mbtest::two_byte_locale();
  }
  // The suite owns the three records and frees each one here after the last test. A test must not
  // free them or keep a pointer into them beyond the suite.
  static void TearDownTestSuite() {
    xn_lc_free(euc);
    xn_lc_free(sb);
    xn_lc_free(two);
  }
  // Static because the suite-level setup and teardown are static functions and have no fixture
  // object to store into.
  static xn_locrec* euc;
  static xn_locrec* sb;
  static xn_locrec* two;
};
xn_locrec* MbStr::euc = nullptr;
xn_locrec* MbStr::sb = nullptr;
xn_locrec* MbStr::two = nullptr;

using U = unsigned char*;

// The forms that return a pointer to the destination, or null on failure. The off helper turns
// that into 0 for success and -1 for null, so one Row type serves both these and the functions
// that return counts.
TEST_F(MbStr, CopyAndConcatenationTerminated) {
  // Expected error value of a successful call: the slot must still hold the 99 put there before
  // the call, so a success that stores 0 would fail the row.
  const int u = kUntouched;
  // The last field compares only as many bytes as it holds, so a trailing EE in it is what proves
  // that nothing was written past the result. The limit n counts characters: one character of A
  // followed by b copies the two bytes of A and then a terminator. Bad source text is noticed
  // before anything is written, which is why the row with the cut lead still expects EE EE. The s
  // suffix on the literals keeps their embedded zero bytes; a plain literal would end at the first
  // one.
  std::vector<Row> rows = {
      {"mbscpy", "", [](xn_locrec* l, U d) { Exact s("a" + A + "\0"s); return off(xn_full_mbscpy(l, d, s), d); },
       0, u, "a" + A + "\0"s},
      {"mbscpy null src", "", [](xn_locrec* l, U d) { return off(xn_full_mbscpy(l, d, nullptr), d); }, -1, 2, ""},
      {"mbscpy null dst", "",
       [](xn_locrec* l, U) { Exact s("a\0"s); return xn_full_mbscpy(l, nullptr, s) == nullptr ? 0L : 1L; }, 0, 2, ""},
      {"mbscpy lead cut by the terminator", "",
       [](xn_locrec* l, U d) { Exact s("a\xA3\0"s); return off(xn_full_mbscpy(l, d, s), d); }, -1, 1, "\xEE\xEE"},
      {"mbscat", "x\0"s, [](xn_locrec* l, U d) { Exact s(A + "\0"s); return off(xn_full_mbscat(l, d, s), d); }, 0, u,
       "x" + A + "\0"s},
      {"mbscat illegal dst", "\xFF\0"s,
       [](xn_locrec* l, U d) { Exact s("b\0"s); return off(xn_full_mbscat(l, d, s), d); }, -1, 1, "\xFF\0\xEE"s},
      {"mbsncpy one of two", "",
       [](xn_locrec* l, U d) { Exact s(A + "b\0"s); return off(xn_mbsncpy(l, d, s, 1), d); }, 0, u, A + "\0"s},
      {"mbsncpy more than there are", "",
       [](xn_locrec* l, U d) { Exact s(A + "b\0"s); return off(xn_mbsncpy(l, d, s, 9), d); }, 0, u,
       A + "b\0\xEE"s},
      {"mbsncpy empty src", "", [](xn_locrec* l, U d) { Exact s("\0"s); return off(xn_mbsncpy(l, d, s, 3), d); }, 0,
       u, "\0\xEE"s},
      {"mbsncpy negative n", "", [](xn_locrec* l, U d) { Exact s("a\0"s); return off(xn_mbsncpy(l, d, s, -1), d); },
       -1, 4, "\xEE"},
      {"mbsncat", "x\0"s,
       [](xn_locrec* l, U d) { Exact s(K3 + "yz\0"s); return off(xn_mbsncat(l, d, s, 2), d); }, 0, u,
       "x" + K3 + "y\0\xEE"s},
      {"mbsncat negative n", "x\0"s,
       [](xn_locrec* l, U d) { Exact s("y\0"s); return off(xn_mbsncat(l, d, s, -3), d); }, -1, 4, "x\0\xEE"s},
  };
  // Each row gets a fresh 64-byte area filled with EE, with the row's starting bytes copied to its
  // front, so no row depends on the one before it.
  run_rows(euc, rows);
}

// The forms with explicit lengths return a number of bytes, or -1 on failure. A length of -1 means
// the string is terminated; a length of 0 or more is an exact byte count, and then no terminator
// is written.
TEST_F(MbStr, CopyAndConcatenationCounted) {
  const int u = kUntouched;
  // Two differences between the functions are fixed here. With -1, mbscpy and mbscat include the
  // terminator in their result (a, A and the zero byte give 4), while mbsncpy and mbsncat write it
  // but leave it out (A alone gives 2). On bad text, mbscpy and mbscat have already written the
  // bytes when they return -1, so the area holds them; mbsncpy and mbsncat refuse a bad source
  // with the area unchanged. The join is judged as a whole: A3 followed by b is illegal, error 1,
  // and a trailing A3 is incomplete, error 7.
  std::vector<Row> rows = {
      {"mbscpy -1 counts the terminator", "",
       [](xn_locrec* l, U d) { Exact s("a" + A + "\0"s); return (long)_qvr_xn_mbscpy(l, d, s, -1); }, 4, u,
       "a" + A + "\0"s},
      {"mbscpy counted writes no terminator", "",
       [](xn_locrec* l, U d) { Exact s(A + A); return (long)_qvr_xn_mbscpy(l, d, s, 4); }, 4, u, A + A + "\xEE"},
      {"mbscpy length cuts a character", "",
       [](xn_locrec* l, U d) { Exact s(A + "\xA3"); return (long)_qvr_xn_mbscpy(l, d, s, 3); }, -1, 7, A + "\xA3"},
      {"mbscpy illegal byte", "", [](xn_locrec* l, U d) { Exact s("\xFF"); return (long)_qvr_xn_mbscpy(l, d, s, 1); },
       -1, 1, "\xFF"},
      {"mbscpy length -2", "", [](xn_locrec* l, U d) { Exact s("a"); return (long)_qvr_xn_mbscpy(l, d, s, -2); }, -1,
       9, "\xEE"},
      {"mbscat both -1", "ab\0"s,
       [](xn_locrec* l, U d) { Exact s(A + "\0"s); return (long)_qvr_xn_mbscat(l, d, -1, s, -1); }, 5, u,
       "ab" + A + "\0"s},
      {"mbscat counted", "ab",
       [](xn_locrec* l, U d) { Exact s(A); return (long)_qvr_xn_mbscat(l, d, 2, s, 2); }, 4, u, "ab" + A + "\xEE"},
      {"mbscat result illegal across the join", "\xA3",
       [](xn_locrec* l, U d) { Exact s("b"); return (long)_qvr_xn_mbscat(l, d, 1, s, 1); }, -1, 1, "\xA3" "b"},
      {"mbscat result incomplete", "a",
       [](xn_locrec* l, U d) { Exact s("\xA3"); return (long)_qvr_xn_mbscat(l, d, 1, s, 1); }, -1, 7, "a\xA3"},
      {"mbscat nothing to nothing", "",
       [](xn_locrec* l, U d) { Exact s(""); return (long)_qvr_xn_mbscat(l, d, 0, s, 0); }, 0, u, "\xEE"},
      {"mbsncpy counted", "",
       [](xn_locrec* l, U d) { Exact s(A + H + "z"); return (long)_qvr_xn_mbsncpy(l, d, s, 5, 2); }, 4, u,
       A + H + "\xEE"},
      {"mbsncpy counted ends with slen", "",
       [](xn_locrec* l, U d) { Exact s(A + H); return (long)_qvr_xn_mbsncpy(l, d, s, 2, 5); }, 2, u, A + "\xEE"},
      {"mbsncpy counted incomplete", "",
       [](xn_locrec* l, U d) { Exact s(A + "\xA3"); return (long)_qvr_xn_mbsncpy(l, d, s, 3, 5); }, -1, 7, "\xEE"},
      {"mbsncpy terminated", "",
       [](xn_locrec* l, U d) { Exact s(A + "z\0"s); return (long)_qvr_xn_mbsncpy(l, d, s, -1, 1); }, 2, u,
       A + "\0"s},
      {"mbsncpy negative n", "",
       [](xn_locrec* l, U d) { Exact s("a"); return (long)_qvr_xn_mbsncpy(l, d, s, 1, -1); }, -1, 4, "\xEE"},
      {"mbsncat counted", "a",
       [](xn_locrec* l, U d) { Exact s(A + "b"); return (long)_qvr_xn_mbsncat(l, d, 1, s, 3, 1); }, 3, u,
       "a" + A + "\xEE"},
      {"mbsncat both -1", "a\0"s,
       [](xn_locrec* l, U d) { Exact s(A + "b\0"s); return (long)_qvr_xn_mbsncat(l, d, -1, s, -1, 5); }, 4, u,
       "a" + A + "b\0"s},
      {"mbsncat counted source incomplete", "a",
       [](xn_locrec* l, U d) { Exact s("\xA3"); return (long)_qvr_xn_mbsncat(l, d, 1, s, 1, 1); }, -1, 7, "a\xEE"},
      {"mbsncat counted result incomplete", "a\xA3",
       [](xn_locrec* l, U d) { Exact s(""); return (long)_qvr_xn_mbsncat(l, d, 2, s, 0, 1); }, -1, 7, "a\xA3"},
  };
  run_rows(euc, rows);
}

// Pointer results are compared as byte offsets from the start of the string, the span functions as
// numbers of characters. A search that finds nothing returns null with error 0, which is how a
// caller tells it from a failure with a nonzero error.
TEST_F(MbStr, SearchesTerminatedAndCounted) {
  const int u = kUntouched;
  // a A b A: offsets 0, 1, 3, 4; the terminator at 6.
  const std::string s = "a" + A + "b" + A;
  // Makes a new heap block for each row. The string is captured by value, and the block is
  // returned directly because Exact holds a unique_ptr and cannot be copied.
  auto S = [s] { return Exact(s + "\0"s); };
  // A successful search does not always leave the slot alone: the terminated mbsrchr, mbspbrk and
  // mbsmbs rows expect 0 on a hit, while mbschr and the counted mbsrchr expect it untouched.
  // Matches count only at character boundaries: in A3 C1 A3 C2 the bytes C1 A3 stand at offset 1,
  // inside the first character, so they are not found. A NUL character is found only by the
  // counted forms, since in the terminated ones it ends the string. An empty set gives a span of 0
  // for mbsspn and the whole string for mbscspn.
  std::vector<Row> rows = {
      {"mbschr", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c(A + "\0"s); return off(xn_full_mbschr(l, t, c), t.p()); }, 1, u, ""},
      {"mbsrchr", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c(A + "\0"s); return off(xn_full_mbsrchr(l, t, c), t.p()); }, 4, 0, ""},
      {"mbschr absent", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c(Lo + "\0"s); return off(xn_full_mbschr(l, t, c), t.p()); }, -1, 0, ""},
      {"mbschr of the NUL character", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c("\0"s); return off(xn_full_mbschr(l, t, c), t.p()); }, -1, 0, ""},
      {"mbschr illegal ch", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c("\xFF\0"s); return off(xn_full_mbschr(l, t, c), t.p()); }, -1, 1, ""},
      {"mbschr across a character boundary", "", [](xn_locrec* l, U) { Exact t(A + "\xA3\xC2\0"s); Exact c("\xC1\xA3\0"s); return off(xn_full_mbschr(l, t, c), t.p()); }, -1, 0, ""},
      {"counted mbschr", "", [&](xn_locrec* l, U) { Exact t(s); Exact c(A); return off(_qvr_xn_mbschr(l, t, 3, c, 2), t.p()); }, 1, u, ""},
      {"counted mbsrchr", "", [&](xn_locrec* l, U) { Exact t(s); Exact c(A); return off(_qvr_xn_mbsrchr(l, t, t.n(), c, 2), t.p()); }, 4, u, ""},
      {"counted mbschr outside slen", "", [&](xn_locrec* l, U) { Exact t(s); Exact c(A); return off(_qvr_xn_mbschr(l, t, 1, c, 2), t.p()); }, -1, 0, ""},
      {"counted mbschr, ch incomplete within chlen", "", [&](xn_locrec* l, U) { Exact t(s); Exact c(A); return off(_qvr_xn_mbschr(l, t, 3, c, 1), t.p()); }, -1, 7, ""},
      {"counted mbschr, s cut within slen", "", [&](xn_locrec* l, U) { Exact t("a\xA3"); Exact c("z"); return off(_qvr_xn_mbschr(l, t, 2, c, 1), t.p()); }, -1, 7, ""},
      {"counted mbschr finds a NUL character", "", [](xn_locrec* l, U) { Exact t("a\0b"s); Exact c("\0"s); return off(_qvr_xn_mbschr(l, t, 3, c, 1), t.p()); }, 1, u, ""},
      {"counted mbschr slen -2", "", [&](xn_locrec* l, U) { Exact t(s); Exact c(A); return off(_qvr_xn_mbschr(l, t, -2, c, 2), t.p()); }, -1, 9, ""},
      {"counted mbschr on a terminated s", "", [&](xn_locrec* l, U) { Exact t = S(); Exact c(A); return off(_qvr_xn_mbsrchr(l, t, -1, c, 2), t.p()); }, 4, u, ""},
      {"mbsspn", "", [](xn_locrec* l, U) { Exact t(A + A + "ab\0"s); Exact c(A + "\0"s); return (long)xn_full_mbsspn(l, t, c); }, 2, u, ""},
      {"mbscspn", "", [](xn_locrec* l, U) { Exact t(A + A + "ab\0"s); Exact c("b\0"s); return (long)xn_full_mbscspn(l, t, c); }, 3, u, ""},
      {"mbscspn empty set", "", [](xn_locrec* l, U) { Exact t(A + A + "ab\0"s); Exact c("\0"s); return (long)xn_full_mbscspn(l, t, c); }, 4, u, ""},
      {"mbsspn empty set", "", [](xn_locrec* l, U) { Exact t(A + "\0"s); Exact c("\0"s); return (long)xn_full_mbsspn(l, t, c); }, 0, u, ""},
      {"mbspbrk", "", [](xn_locrec* l, U) { Exact t(A + A + "ab\0"s); Exact c("ba\0"s); return off(xn_full_mbspbrk(l, t, c), t.p()); }, 4, 0, ""},
      {"mbspbrk absent", "", [](xn_locrec* l, U) { Exact t(A + "ab\0"s); Exact c(H + "\0"s); return off(xn_full_mbspbrk(l, t, c), t.p()); }, -1, 0, ""},
      {"mbsspn illegal in set", "", [](xn_locrec* l, U) { Exact t("ab\0"s); Exact c("a\xA3\0"s); return (long)xn_full_mbsspn(l, t, c); }, -1, 1, ""},
      {"counted mbsspn", "", [](xn_locrec* l, U) { Exact t(A + A + "a"); Exact c(A); return (long)_qvr_xn_mbsspn(l, t, 4, c, 2); }, 2, u, ""},
      {"counted mbscspn", "", [](xn_locrec* l, U) { Exact t("ab" + A); Exact c(A); return (long)_qvr_xn_mbscspn(l, t, 4, c, 2); }, 2, u, ""},
      {"counted mbscspn empty set", "", [](xn_locrec* l, U) { Exact t("ab" + A); Exact c(""); return (long)_qvr_xn_mbscspn(l, t, 4, c, 0); }, 3, u, ""},
      {"counted mbsspn NUL character in both", "", [](xn_locrec* l, U) { Exact t("\0\0a"s); Exact c("\0"s); return (long)_qvr_xn_mbsspn(l, t, 3, c, 1); }, 2, u, ""},
      {"counted mbspbrk absent", "", [](xn_locrec* l, U) { Exact t("ab"); Exact c(A); return off(_qvr_xn_mbspbrk(l, t, 2, c, 2), t.p()); }, -1, 0, ""},
      {"counted mbspbrk s incomplete", "", [](xn_locrec* l, U) { Exact t("a\xA3"); Exact c("z"); return off(_qvr_xn_mbspbrk(l, t, 2, c, 1), t.p()); }, -1, 7, ""},
      {"counted mbsspn set incomplete", "", [](xn_locrec* l, U) { Exact t("a"); Exact c("\xA3"); return (long)_qvr_xn_mbsspn(l, t, 1, c, 1); }, -1, 1, ""},
      {"mbsmbs", "", [&](xn_locrec* l, U) { Exact t = S(); Exact b(A + "b\0"s); return off(xn_full_mbsmbs(l, t, b), t.p()); }, 1, 0, ""},
      {"mbsmbs only at a character boundary", "", [](xn_locrec* l, U) { Exact t(A + "\xA3\xC2\0"s); Exact b("\xC1\xA3\0"s); return off(xn_full_mbsmbs(l, t, b), t.p()); }, -1, 0, ""},
      {"mbsmbs longer than s", "", [](xn_locrec* l, U) { Exact t("a\0"s); Exact b("a" + A + A + "\0"s); return off(xn_full_mbsmbs(l, t, b), t.p()); }, -1, 0, ""},
      {"mbsmbs illegal sub", "", [&](xn_locrec* l, U) { Exact t = S(); Exact b("\xC1" "b\0"s); return off(xn_full_mbsmbs(l, t, b), t.p()); }, -1, 1, ""},
      {"counted mbsmbs", "", [&](xn_locrec* l, U) { Exact t(s); Exact b(A); return off(_qvr_xn_mbsmbs(l, t, 3, b, 2), t.p()); }, 1, 0, ""},
      {"counted mbsmbs must lie within slen", "", [&](xn_locrec* l, U) { Exact t(s); Exact b("b" + A); return off(_qvr_xn_mbsmbs(l, t, 4, b, 3), t.p()); }, -1, 0, ""},
      {"counted mbsmbs, s cut within slen", "", [&](xn_locrec* l, U) { Exact t(s); Exact b("z"); return off(_qvr_xn_mbsmbs(l, t, 2, b, 1), t.p()); }, -1, 7, ""},
      {"counted mbsmbs sub not whole characters", "", [&](xn_locrec* l, U) { Exact t(s); Exact b(A); return off(_qvr_xn_mbsmbs(l, t, 3, b, 1), t.p()); }, -1, 7, ""},
  };
  // The lambdas above capture locals by reference, which holds because the rows are run here,
  // while those locals still exist.
  run_rows(euc, rows);
}

// Indexes are in characters and results in byte offsets. The two functions differ at the end of
// the string: getmbsi may point at the terminator, putmbsi may not replace it.
TEST_F(MbStr, CharacterIndexAndReplacement) {
  const int u = kUntouched;
  const std::string s = "a" + A + K3 + "z\0"s;  // characters at 0, 1, 3, 6; terminator at 7
  std::vector<Row> rows;
  // Expected byte offset for each index 0 to 4. The steps of 1, 2, 3 and 1 are the lengths of a,
  // A, K3 and z, so index 4 lands on the terminator at offset 7.
  const long at[] = {0, 1, 3, 6, 7};
  // The index is captured by value because the stored lambda runs only after the loop has ended.
  for (int i = 0; i < 5; ++i)
    rows.push_back({"getmbsi " + std::to_string(i), "",
                    [s, i](xn_locrec* l, U) { Exact t(s); return off(xn_full_getmbsi(l, t, i), t.p()); }, at[i], u, ""});
  // One step beyond the terminator is error 9, out of range, and the exact-size block would expose
  // a read that went on to look for another character.
  rows.push_back({"getmbsi past the terminator", "",
                  [s](xn_locrec* l, U) { Exact t(s); return off(xn_full_getmbsi(l, t, 5), t.p()); }, -1, 9, ""});
  // A negative index has its own number, 4, the same as a negative n in the copy functions, and is
  // not treated as an index past the end.
  rows.push_back({"getmbsi negative", "",
                  [s](xn_locrec* l, U) { Exact t(s); return off(xn_full_getmbsi(l, t, -1), t.p()); }, -1, 4, ""});
  // The cast gives the template a pointer type; a bare nullptr as the second argument would leave
  // T undeducible.
  rows.push_back({"getmbsi null", "", [](xn_locrec* l, U) { return off(xn_full_getmbsi(l, nullptr, 0), (U) nullptr); }, -1, 2, ""});
  // Replacing the two-byte A by b shortens the string by one byte, so the tail, terminator
  // included, must move down: K3 now starts at offset 2 and the terminator is at 6.
  rows.push_back({"putmbsi shorter", s, [](xn_locrec* l, U d) { Exact c("b\0"s); return off(xn_full_putmbsi(l, d, 1, c), d); },
                  1, u, "ab" + K3 + "z\0"s});
  // Replacing the one-byte a by K3 lengthens the string by two bytes, so the tail has to move up
  // before or without being overwritten. The caller must provide that room; here the 64-byte area
  // does.
  rows.push_back({"putmbsi longer", s, [](xn_locrec* l, U d) { Exact c(K3 + "\0"s); return off(xn_full_putmbsi(l, d, 0, c), d); },
                  0, u, K3 + A + K3 + "z\0"s});
  // Index 4 is the terminator. The call is refused with error 9 and the string stays as it was, so
  // putmbsi cannot be used to append.
  rows.push_back({"putmbsi on the terminator", s,
                  [](xn_locrec* l, U d) { Exact c("b\0"s); return off(xn_full_putmbsi(l, d, 4, c), d); }, -1, 9, s});
  // The replacement is checked before the string is touched: a lead byte cut by the terminator
  // gives error 1, and the destination compares equal to its starting bytes.
  rows.push_back({"putmbsi illegal ch", s,
                  [](xn_locrec* l, U d) { Exact c("\xA3\0"s); return off(xn_full_putmbsi(l, d, 0, c), d); }, -1, 1, s});
  run_rows(euc, rows);
}

// The same functions in a code set whose characters are two bytes long:
// terminators of two zero bytes, and the NUL character 00 00.
TEST_F(MbStr, TwoByteCodeSet) {
  const int u = kUntouched;
  // These need the s suffix: three of the four begin with a zero byte and would be empty strings
  // without it. The first byte of a and b is also zero, so code that stops at a single zero byte
  // would see nothing at all.
  const std::string a = "\x00\x61"s, b = "\x00\x62"s, k = "\x30\x41"s, T = "\x00\x00"s;
  // A terminator is two zero bytes at an even offset, so results move in steps of two: b is at
  // offset 4, yet mbscspn returns 2 because it counts characters. The bytes 61 30 do occur at
  // offset 1 of 00 61 30 41, but as a character to look for they are illegal, hence error 1. A
  // count of 3 cuts the second character after its first byte: error 7, with the three bytes
  // already copied.
  std::vector<Row> rows = {
      {"mbscpy", "", [&](xn_locrec* l, U d) { Exact s(a + k + T); return off(xn_full_mbscpy(l, d, s), d); }, 0, u, a + k + T},
      {"mbscat", a + T, [&](xn_locrec* l, U d) { Exact s(k + T); return off(xn_full_mbscat(l, d, s), d); }, 0, u, a + k + T},
      {"mbsncpy", "", [&](xn_locrec* l, U d) { Exact s(a + k + b + T); return off(xn_mbsncpy(l, d, s, 2), d); }, 0, u, a + k + T},
      {"mbschr", "", [&](xn_locrec* l, U) { Exact s(a + k + b + T); Exact c(b + T); return off(xn_full_mbschr(l, s, c), s.p()); }, 4, u, ""},
      {"mbschr misaligned bytes", "", [&](xn_locrec* l, U) { Exact s(a + k + T); Exact c("\x61\x30"s + T); return off(xn_full_mbschr(l, s, c), s.p()); }, -1, 1, ""},
      {"counted mbscpy odd length", "", [&](xn_locrec* l, U d) { Exact s(a + k); return (long)_qvr_xn_mbscpy(l, d, s, 3); }, -1, 7, a + "\x30"},
      {"mbsmbs", "", [&](xn_locrec* l, U) { Exact s(a + k + b + T); Exact c(k + b + T); return off(xn_full_mbsmbs(l, s, c), s.p()); }, 2, 0, ""},
      {"getmbsi", "", [&](xn_locrec* l, U) { Exact s(a + k + T); return off(xn_full_getmbsi(l, s, 2), s.p()); }, 4, u, ""},
      {"mbscspn", "", [&](xn_locrec* l, U) { Exact s(a + k + b + T); Exact c(b + T); return (long)xn_full_mbscspn(l, s, c); }, 2, u, ""},
  };
  run_rows(two, rows);
}

// Single-byte code sets step one byte at a time; the zero byte is the
// terminator and never found.
TEST_F(MbStr, SingleByteCodeSet) {
  const int u = kUntouched;
  // Bytes such as FF, which is illegal in the EUC fixture, are ordinary characters here. The zero
  // byte is out of reach only for the terminated search; the counted one finds it at offset 1 of a
  // 00 b. The literal with FE is split in two because the following a would otherwise be read as
  // another hex digit of the escape.
  std::vector<Row> rows = {
      {"mbscpy", "", [](xn_locrec* l, U d) { Exact s("\xE9t\xE9\0"s); return off(xn_full_mbscpy(l, d, s), d); }, 0, u, "\xE9t\xE9\0"s},
      {"mbsrchr", "", [](xn_locrec* l, U) { Exact s("\xE9t\xE9\0"s); Exact c("\xE9\0"s); return off(xn_full_mbsrchr(l, s, c), s.p()); }, 2, 0, ""},
      {"mbschr zero byte", "", [](xn_locrec* l, U) { Exact s("ab\0"s); Exact c("\0"s); return off(xn_full_mbschr(l, s, c), s.p()); }, -1, 0, ""},
      {"counted mbschr zero byte", "", [](xn_locrec* l, U) { Exact s("a\0b"s); Exact c("\0"s); return off(_qvr_xn_mbschr(l, s, 3, c, 1), s.p()); }, 1, u, ""},
      {"mbsspn high bytes", "", [](xn_locrec* l, U) { Exact s("\xFF\xFE" "a\0"s); Exact c("\xFE\xFF\0"s); return (long)xn_full_mbsspn(l, s, c); }, 2, u, ""},
      {"mbsncat", "x\0"s, [](xn_locrec* l, U d) { Exact s("\x80yz\0"s); return off(xn_mbsncat(l, d, s, 2), d); }, 0, u, "x\x80y\0"s},
      {"getmbsi", "", [](xn_locrec* l, U) { Exact s("abc\0"s); return off(xn_full_getmbsi(l, s, 3), s.p()); }, 3, u, ""},
      {"getmbsi past the end", "", [](xn_locrec* l, U) { Exact s("abc\0"s); return off(xn_full_getmbsi(l, s, 4), s.p()); }, -1, 9, ""},
  };
  run_rows(sb, rows);
}

// Every function that takes two lengths: both -1 or neither (error 56), no
// other negative length (error 9); nothing is written on a refused call.
TEST_F(MbStr, PairRuleOfLengths) {
  using Call = std::function<long(xn_locrec*, int, int)>;
  // Destinations shared by all calls through reference captures, and refilled before each refused
  // pair so that a stray write shows up.
  unsigned char d[32];
  xn_wcval wd[8];
  const xn_wcval ws[] = {0x61, 0x62, 0};
  const unsigned char s[] = "ab\0";
  // Wraps twelve functions behind one signature that takes just the two lengths. Those that return
  // a pointer are mapped to 0 or -1, so a refusal looks the same for all of them. A new function
  // with two lengths belongs in this list.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"_qvr_xn_mbscat", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_mbscat(l, d, a, s, b); }},
      {"_qvr_xn_mbsncat", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_mbsncat(l, d, a, s, b, 1); }},
      {"_qvr_xn_mbsspn", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_mbsspn(l, s, a, s, b); }},
      {"_qvr_xn_mbscspn", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_mbscspn(l, s, a, s, b); }},
      {"_qvr_xn_mbspbrk", [&](xn_locrec* l, int a, int b) { return _qvr_xn_mbspbrk(l, s, a, s, b) ? 0L : -1L; }},
      {"_qvr_xn_mbsmbs", [&](xn_locrec* l, int a, int b) { return _qvr_xn_mbsmbs(l, s, a, s, b) ? 0L : -1L; }},
      {"_qvr_xn_wcscat", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_wcscat(l, wd, a, ws, b); }},
      {"_qvr_xn_wcsncat", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_wcsncat(l, wd, a, ws, b, 1); }},
      {"_qvr_xn_wcsspn", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_wcsspn(l, ws, a, ws, b); }},
      {"_qvr_xn_wcscspn", [&](xn_locrec* l, int a, int b) { return (long)_qvr_xn_wcscspn(l, ws, a, ws, b); }},
      {"_qvr_xn_wcspbrk", [&](xn_locrec* l, int a, int b) { return _qvr_xn_wcspbrk(l, ws, a, ws, b) ? 0L : -1L; }},
      {"_qvr_xn_wcswcs", [&](xn_locrec* l, int a, int b) { return _qvr_xn_wcswcs(l, ws, a, ws, b) ? 0L : -1L; }},
  };
  // The last two pairs fix the order of the checks: -2 with -1 breaks both rules, since only one
  // side is -1, and must report the invalid length, 9, rather than the mismatch, 56.
  const struct {
    int a, b, err;
  } pairs[] = {{-1, 2, 56}, {2, -1, 56}, {-2, 2, 9}, {2, -2, 9}, {-2, -1, 9}, {-1, -7, 9}};
  for (const auto& [name, call] : calls) {
    for (const auto& p : pairs) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(p.a) + " " + std::to_string(p.b));
      memset(d, 0xEE, sizeof d);
      memset(wd, 0xEE, sizeof wd);
      // Makes both destinations empty terminated strings, so a first length of -1 has an end to
      // find at once. An append that went ahead regardless would then put its second element at
      // index 1, which the checks below watch.
      d[0] = 0;
      wd[0] = 0;
      // One slot serves both families: the wide functions are handed the same record as their
      // error object, and their number is expected in errslot as well.
      euc->errslot = kUntouched;
      EXPECT_EQ(call(euc, p.a, p.b), -1);
      EXPECT_EQ(euc->errslot, p.err);
      EXPECT_EQ(d[1], 0xEE);
      // The fill is bytewise, so an untouched wide element reads as four EE bytes.
      EXPECT_EQ(wd[1], 0xEEEEEEEEu);
    }
    // Both -1 and both counted are accepted.
    for (int both : {-1, 2}) {
      d[0] = 0;
      wd[0] = 0;
      euc->errslot = kUntouched;
      call(euc, both, both);
      EXPECT_NE(euc->errslot, 56) << name;
      EXPECT_NE(euc->errslot, 9) << name;
    }
  }
}

// Wide values: the error object is a plain word here (the default errno
// hook stores into the object's first word).
TEST(WideStr, CopyConcatAndSearch) {
  // E is the fill of untouched elements, the wide counterpart of the EE bytes in the multibyte
  // tables. A1 lies above the one-byte range, so a function that narrowed its values would not
  // find it.
  const xn_wcval E = 0xEEEEEEEE, A1 = 0xA3C1;
  // A separate row type is needed because the area holds wide elements and the call receives an
  // error word in place of a locale record.
  struct WRow {
    const char* what;
    std::vector<xn_wcval> before;
    std::function<long(int*, xn_wcval*)> run;
    long want;
    int err;
    std::vector<xn_wcval> after;
  };
  auto src = [] { return ExactW({0x41, 0xA3C1, 0}); };
  auto S = [] { return ExactW({0x41, 0xA3C1, 0x42, 0xA3C1, 0}); };
  const int u = kUntouched;
  // Several results differ from the multibyte forms. With -1, the counted wcscpy and wcscat return
  // the length without the terminator: 0x41 and A1 give 2. The wcsncpy forms fill up to n with
  // zeros when the source ends early, so n = 5 writes three zeros but still returns 2. Searching
  // for 0 finds the terminator at index 4, and with a count of 4 it lies outside and is absent.
  // The plain copies take no error object, which is why a null source leaves the word untouched.
  std::vector<WRow> rows = {
      {"wcscpy", {}, [&](int*, xn_wcval* d) { ExactW s = src(); return off(xn_wcscpy(d, s), d); }, 0, u, {0x41, A1, 0, E}},
      {"wcscpy null", {}, [&](int*, xn_wcval* d) { return off(xn_wcscpy(d, nullptr), d); }, -1, u, {E}},
      {"wcscat", {0x61, 0}, [&](int*, xn_wcval* d) { ExactW s = src(); return off(xn_wcscat(d, s), d); }, 0, u, {0x61, 0x41, A1, 0, E}},
      {"counted wcscpy -1", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscpy(o, d, s, -1); }, 2, u, {0x41, A1, 0, E}},
      {"counted wcscpy 1", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscpy(o, d, s, 1); }, 1, u, {0x41, E}},
      {"counted wcscpy -2", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscpy(o, d, s, -2); }, -1, 9, {E}},
      {"counted wcscat both -1", {7, 0}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscat(o, d, -1, s, -1); }, 3, u, {7, 0x41, A1, 0, E}},
      {"counted wcscat", {7}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscat(o, d, 1, s, 1); }, 2, u, {7, 0x41, E}},
      {"counted wcscat 0 and 0", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcscat(o, d, 0, s, 0); }, 0, u, {E}},
      {"wcsncpy fills", {}, [&](int*, xn_wcval* d) { ExactW s = src(); return off(xn_wcsncpy(d, s, 4), d); }, 0, u, {0x41, A1, 0, 0, E}},
      {"counted wcsncpy terminated fills", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcsncpy(o, d, s, -1, 5); }, 2, u, {0x41, A1, 0, 0, 0, E}},
      {"counted wcsncpy", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcsncpy(o, d, s, 2, 1); }, 1, u, {0x41, E}},
      {"counted wcsncpy negative n", {}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcsncpy(o, d, s, 2, -1); }, -1, 4, {E}},
      {"wcsncat", {7, 0}, [&](int*, xn_wcval* d) { ExactW s = src(); return off(xn_wcsncat(d, s, 1), d); }, 0, u, {7, 0x41, 0, E}},
      {"counted wcsncat both -1", {7, 0}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcsncat(o, d, -1, s, -1, 5); }, 3, u, {7, 0x41, A1, 0, E}},
      {"counted wcsncat", {7}, [&](int* o, xn_wcval* d) { ExactW s = src(); return (long)_qvr_xn_wcsncat(o, d, 1, s, 2, 1); }, 2, u, {7, 0x41, E}},
      {"counted wcsncat nothing to append", {7, 8, 0}, [&](int* o, xn_wcval* d) { ExactW s({0}); return (long)_qvr_xn_wcsncat(o, d, -1, s, -1, 3); }, 2, u, {7, 8, 0, E}},
      {"wcschr", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(xn_wcschr(o, s, A1), s.p()); }, 1, u, {}},
      {"wcsrchr", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(xn_wcsrchr(o, s, A1), s.p()); }, 3, u, {}},
      {"wcschr of 0", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(xn_wcschr(o, s, 0), s.p()); }, 4, u, {}},
      {"wcsrchr of 0", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(xn_wcsrchr(o, s, 0), s.p()); }, 4, u, {}},
      {"wcschr absent", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(xn_wcschr(o, s, 0x99), s.p()); }, -1, 0, {}},
      {"counted wcschr of 0 outside", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(_qvr_xn_wcschr(o, s, 4, 0), s.p()); }, -1, 0, {}},
      {"counted wcschr of 0 inside", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(_qvr_xn_wcschr(o, s, 5, 0), s.p()); }, 4, u, {}},
      {"counted wcsrchr", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(_qvr_xn_wcsrchr(o, s, 3, A1), s.p()); }, 1, u, {}},
      {"counted wcschr -2", {}, [&](int* o, xn_wcval*) { ExactW s = S(); return off(_qvr_xn_wcschr(o, s, -2, A1), s.p()); }, -1, 9, {}},
      {"wcsspn", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x41, A1, 0}); return (long)xn_wcsspn(o, s, c); }, 2, u, {}},
      {"wcscspn", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x42, 0}); return (long)xn_wcscspn(o, s, c); }, 2, u, {}},
      {"wcscspn empty set", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0}); return (long)xn_wcscspn(o, s, c); }, 4, u, {}},
      {"wcspbrk", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x42, 0}); return off(xn_wcspbrk(o, s, c), s.p()); }, 2, u, {}},
      {"wcspbrk absent", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x99, 0}); return off(xn_wcspbrk(o, s, c), s.p()); }, -1, 0, {}},
      {"counted wcsspn", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x41}); return (long)_qvr_xn_wcsspn(o, s, 2, c, 1); }, 1, u, {}},
      {"counted wcspbrk outside slen", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW c({0x42}); return off(_qvr_xn_wcspbrk(o, s, 2, c, 1), s.p()); }, -1, 0, {}},
      {"wcswcs", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({0x42, A1, 0}); return off(xn_wcswcs(o, s, b), s.p()); }, 2, u, {}},
      {"wcswcs empty", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({0}); return off(xn_wcswcs(o, s, b), s.p()); }, 0, u, {}},
      {"wcswcs absent", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({A1, 0x41, 0}); return off(xn_wcswcs(o, s, b), s.p()); }, -1, 0, {}},
      {"wcswcs longer than s", {}, [&](int* o, xn_wcval*) { ExactW s({0x41, 0}); ExactW b({0x41, 0x41, 0x41, 0}); return off(xn_wcswcs(o, s, b), s.p()); }, -1, 0, {}},
      {"counted wcswcs within slen", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({0x42, A1}); return off(_qvr_xn_wcswcs(o, s, 3, b, 2), s.p()); }, -1, 0, {}},
      {"counted wcswcs", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({0x42, A1}); return off(_qvr_xn_wcswcs(o, s, 4, b, 2), s.p()); }, 2, u, {}},
      {"counted wcswcs empty sub", {}, [&](int* o, xn_wcval*) { ExactW s = S(); ExactW b({}); return off(_qvr_xn_wcswcs(o, s, 4, b, 0), s.p()); }, 0, u, {}},
      {"null object: the error is only returned", {}, [&](int*, xn_wcval* d) { return (long)_qvr_xn_wcscpy(nullptr, d, nullptr, -1); }, -1, u, {E}},
  };
  for (const WRow& r : rows) {
    SCOPED_TRACE(r.what);
    xn_wcval d[16];
    // Filled element by element with E, so the expected contents can end in E to show where
    // writing stopped.
    for (xn_wcval& v : d) v = E;
    for (size_t i = 0; i < r.before.size(); ++i) d[i] = r.before[i];
    // Stands in for the error object; a fresh one per row means an error from one call cannot
    // satisfy the next row.
    int word = kUntouched;
    EXPECT_EQ(r.run(&word, d), r.want);
    EXPECT_EQ(word, r.err);
    // Compares just the elements listed. Search rows list none, since they do not use the area.
    for (size_t i = 0; i < r.after.size(); ++i) EXPECT_EQ(d[i], r.after[i]) << i;
  }
}

// Illegal and incomplete characters, each in a block of exactly its size:
// every terminated function fails with 1 (a character is illegal or cut by
// the terminator), every counted one with the error of the length walk
// (7 when the character does not end within the count).
TEST_F(MbStr, MalformedInputEveryFunction) {
  // One bad text with the record it is bad for. The terminated error is not stored because it is 1
  // in all cases; only the counted one varies, 7 for a character that runs out of bytes and 1 for
  // bytes that can never form one.
  struct Bad {
    const char* what;
    xn_locrec* loc;
    std::string text;  // without its terminator
    int counted_err;
  };
  const std::string T2 = "\x00\x00"s;
  const Bad bads[] = {
      {"lead then end", euc, "ab\xA3", 7},
      {"byte that starts nothing", euc, "a\xFF" "b", 1},
      {"lead then a byte that cannot follow", euc, "\xA3" "A", 1},
      {"three-byte character cut after two", euc, "a\x8F\xB0", 7},
      {"two-byte code set, lead then end", two, "\x00\x61\x30"s, 7},
      {"two-byte code set, no lead", two, "\x00\x61\x61\x61"s, 1},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.what);
    xn_locrec* l = b.loc;
    // The smallest character size of the code set, 1 or 2 here, which is also the length of its
    // terminator. Building the terminator from it lets one body serve both code sets.
    const int m = xn_mb_loc_min(l);
    const std::string term(static_cast<size_t>(m), '\0');
    Exact t(b.text + term);
    // A valid character that appears in none of the bad texts. Were it present before the bad
    // character, a search could stop there and succeed without reaching the malformed part.
    Exact c(m == 1 ? "z\0"s : "\x00z"s + term);
    const int n = static_cast<int>(b.text.size());
    unsigned char d[64];
    // Zeroed so that d is an empty terminated string in either code set when it is used as a
    // destination.
    memset(d, 0, sizeof d);
    using F = std::function<bool()>;  // true when the call reported failure
    // The arguments are chosen so that each call has to reach the bad character: limits and
    // indexes of 9, 5 and 99 lie beyond the text, and mbsspn gets the text as its own set. The
    // append calls clear two bytes of d first because an earlier call may have written there and
    // the two-byte terminator needs both. putmbsi works in place, so it gets a fresh copy
    // including the terminator.
    const std::vector<std::pair<const char*, F>> terminated = {
        {"mbscpy", [&] { return xn_full_mbscpy(l, d, t) == nullptr; }},
        {"mbscat", [&] { d[0] = d[1] = 0; return xn_full_mbscat(l, d, t) == nullptr; }},
        {"mbsncpy", [&] { return xn_mbsncpy(l, d, t, 9) == nullptr; }},
        {"mbsncat", [&] { d[0] = d[1] = 0; return xn_mbsncat(l, d, t, 9) == nullptr; }},
        {"mbschr", [&] { return xn_full_mbschr(l, t, c) == nullptr; }},
        {"mbsrchr", [&] { return xn_full_mbsrchr(l, t, c) == nullptr; }},
        {"mbsspn", [&] { return xn_full_mbsspn(l, t, t) == -1; }},
        {"mbscspn", [&] { return xn_full_mbscspn(l, t, c) == -1; }},
        {"mbspbrk", [&] { return xn_full_mbspbrk(l, t, c) == nullptr; }},
        {"mbsmbs", [&] { return xn_full_mbsmbs(l, t, c) == nullptr; }},
        {"mbsmbs as sub", [&] { return xn_full_mbsmbs(l, c, t) == nullptr; }},
        {"getmbsi", [&] { return xn_full_getmbsi(l, t, 9) == nullptr; }},
        {"putmbsi", [&] { memcpy(d, t.p(), static_cast<size_t>(n + m)); return xn_full_putmbsi(l, d, 5, c) == nullptr; }},
        {"mbsntslen", [&] { return xn_mbsntslen(l, t) == -1; }},
        {"mbsntsbytes", [&] { return xn_mbsntsbytes(l, t) == -1; }},
        {"mbsntstrunc", [&] { return xn_mbsntstrunc(l, t) == nullptr; }},
        {"mbswidth", [&] { return xn_mbswidth(l, t, 99) == -1; }},
        {"mbspwidth", [&] { return xn_mbspwidth(l, t, t.p() + n + m) == -1; }},
        {"fputmbs", [&] { return xn_fputmbs(l, t, stdout) == -1; }},
    };
    for (const auto& [name, call] : terminated) {
      // Reset for each function, otherwise the error 1 left by the previous one would satisfy the
      // check below.
      l->errslot = kUntouched;
      EXPECT_TRUE(call()) << name;
      EXPECT_EQ(l->errslot, 1) << name;
    }
    // No terminator follows in this block, so a counted function that looks beyond n reads outside
    // the allocation.
    Exact raw(b.text);
    // The appends start from a destination length of 0, so the joined result is exactly the bad
    // text. In mbsmbs it is passed as the string to look for, with a single valid character as the
    // one searched.
    const std::vector<std::pair<const char*, F>> counted = {
        {"mbscpy", [&] { return _qvr_xn_mbscpy(l, d, raw, n) == -1; }},
        {"mbscat", [&] { return _qvr_xn_mbscat(l, d, 0, raw, n) == -1; }},
        {"mbsncpy", [&] { return _qvr_xn_mbsncpy(l, d, raw, n, 9) == -1; }},
        {"mbsncat", [&] { return _qvr_xn_mbsncat(l, d, 0, raw, n, 9) == -1; }},
        {"mbschr", [&] { return _qvr_xn_mbschr(l, raw, n, c, m) == nullptr; }},
        {"mbsrchr", [&] { return _qvr_xn_mbsrchr(l, raw, n, c, m) == nullptr; }},
        {"mbsspn", [&] { return _qvr_xn_mbsspn(l, raw, n, raw, n) == -1; }},
        {"mbscspn", [&] { return _qvr_xn_mbscspn(l, raw, n, c, m) == -1; }},
        {"mbspbrk", [&] { return _qvr_xn_mbspbrk(l, raw, n, c, m) == nullptr; }},
        {"mbsmbs", [&] { return _qvr_xn_mbsmbs(l, c, m, raw, n) == nullptr; }},
        {"mbsntslen", [&] { return _qvr_xn_mbsntslen(l, raw, n) == -1; }},
        {"mbsntsbytes", [&] { return _qvr_xn_mbsntsbytes(l, raw, n) == -1; }},
    };
    for (const auto& [name, call] : counted) {
      l->errslot = kUntouched;
      EXPECT_TRUE(call()) << "counted " << name;
      // The set functions read s value by value, where a character cut by
      // the end is reported by the conversion as illegal.
      EXPECT_TRUE(l->errslot == b.counted_err || l->errslot == 1) << "counted " << name << " " << l->errslot;
      // The prefix matches mbsspn alone among these names; together with the two comparisons it
      // exempts the three set functions. The others must give the exact error of the table row.
      if (strncmp(name, "mbss", 4) != 0 && strcmp(name, "mbscspn") != 0 && strcmp(name, "mbspbrk") != 0) {
        EXPECT_EQ(l->errslot, b.counted_err) << "counted " << name;
      }
    }
  }
}

// Every allocation of the set searches (the list grows by doubling) and of
// the replacement's work copy may fail: the call then reports error 3 and
// leaves nothing allocated (the leak checker of sanitizer builds sees it).
TEST_F(MbStr, AllocationFailuresReportError3) {
  // Five bytes of text, four characters: a, b, A and c. All but c are in the set below, so the
  // span is 3.
  Exact s("ab" + A + "c\0"s);
  // Seven characters in ten bytes, of one, two and three bytes each. The set must be long enough
  // to make its list grow, so that a failure while enlarging it is tried as well as one on the
  // first allocation.
  Exact set("x" + A + "yzb" + K3 + "a\0"s);
  // Each call returns ok on success and -1 on failure, with pointer results reduced to those two
  // values, so a single check of the return code works for all of them.
  const struct {
    const char* what;
    std::function<int()> call;
    int ok;
  } ops[] = {
      {"mbsspn", [&] { return xn_full_mbsspn(euc, s, set); }, 3},
      {"mbscspn", [&] { return xn_full_mbscspn(euc, s, set); }, 0},
      {"mbspbrk", [&] { return off(xn_full_mbspbrk(euc, s, set), s.p()) >= 0 ? 0 : -1; }, 0},
      {"counted mbsspn", [&] { return _qvr_xn_mbsspn(euc, s, 5, set, 10); }, 3},
      {"putmbsi", [&] {
         // A new copy for each attempt, since a successful replacement changes the string. The six
         // bytes are the text and its terminator; replacing b by the three-byte K3 makes it eight,
         // which fits in 16.
         unsigned char d[16];
         memcpy(d, s.p(), 6);
         Exact ch(K3 + "\0"s);
         return xn_full_putmbsi(euc, d, 1, ch) == d + 1 ? 0 : -1;
       }, 0},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    long refused = qvr::test::sweep_alloc_failures(
        &qvr::test::AllocFail::locale,
        [&] {
          // Done inside the repeated call, so the 3 checked after a refusal comes from that
          // attempt and not from an earlier one.
          euc->errslot = kUntouched;
          return op.call();
        },
        [&](long n, int rc) {
          EXPECT_EQ(rc, -1) << n;
          EXPECT_EQ(euc->errslot, 3) << n;
        });
    // Guards the test itself: if no allocation was refused, the checks in the callback never ran
    // and the sweep proved nothing.
    EXPECT_GE(refused, 1);
    euc->errslot = kUntouched;
    // Once allocations work again the same arguments must give the normal result, so a refused
    // call may not leave state behind that spoils later ones.
    EXPECT_EQ(op.call(), op.ok);
  }
}

// Random strings over a few characters of each length against reference
// functions on lists of characters.
TEST_F(MbStr, RandomStringsAgainstReference) {
  // Chosen for false matches: A and Lo share a lead byte, and K3 ends in A1. In K3 followed by A1
  // A1 the bytes are 8F B0 A1 A1 A1, where a byte search for A1 A1 hits offset 2 but the character
  // starts at 3.
  const std::vector<std::string> alphabet = {"a", "b", A, Lo, K3, H, "\xA1\xA1"};
  // A fixed seed makes each run draw the same strings, so the iteration number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(20261227);
  // Draws 0 to max characters, both ends included, so empty strings, sets and substrings turn up
  // too.
  auto pick = [&](int max) {
    std::vector<std::string> v(static_cast<size_t>(rng() % static_cast<unsigned>(max + 1)));
    for (auto& c : v) c = alphabet[rng() % alphabet.size()];
    return v;
  };
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& c : v) s += c;
    return s;
  };
  // Turns a character index into the byte offset that the multibyte functions return: for A, K3, b
  // and index 2 it gives 2 + 3 = 5. With i equal to the number of characters it is the offset of
  // the terminator.
  auto bytes_before = [](const std::vector<std::string>& v, size_t i) {
    long b = 0;
    for (size_t k = 0; k < i; ++k) b += static_cast<long>(v[k].size());
    return b;
  };
  for (int iter = 0; iter < 2000; ++iter) {
    // Short strings over a small alphabet keep hits and misses both frequent. Eight characters are
    // at most 24 bytes.
    auto s = pick(8), set = pick(3), sub = pick(2);
    std::string sj = join(s), setj = join(set), subj = join(sub);
    // Two blocks per string: names ending in t include the terminator and go to the terminated
    // functions, names ending in r end with the text and go to the counted ones.
    Exact st(sj + "\0"s), sr(sj), et(setj + "\0"s), er(setj), bt(subj + "\0"s), br(subj);
    const int sl = static_cast<int>(sj.size());
    SCOPED_TRACE(iter);
    auto in_set = [&](const std::string& c) { return std::find(set.begin(), set.end(), c) != set.end(); };
    size_t spn = 0, cspn = 0;
    while (spn < s.size() && in_set(s[spn])) ++spn;
    while (cspn < s.size() && !in_set(s[cspn])) ++cspn;
    EXPECT_EQ(xn_full_mbsspn(euc, st, et), (int)spn);
    EXPECT_EQ(_qvr_xn_mbsspn(euc, sr, sl, er, er.n()), (int)spn);
    EXPECT_EQ(xn_full_mbscspn(euc, st, et), (int)cspn);
    EXPECT_EQ(_qvr_xn_mbscspn(euc, sr, sl, er, er.n()), (int)cspn);
    // The first character from the set is the one that ends the complement span, so mbspbrk must
    // agree with mbscspn; a span over the whole string means there is no such character.
    long brk = cspn < s.size() ? bytes_before(s, cspn) : -1;
    EXPECT_EQ(off(xn_full_mbspbrk(euc, st, et), st.p()), brk);
    EXPECT_EQ(off(_qvr_xn_mbspbrk(euc, sr, sl, er, er.n()), sr.p()), brk);
    // The sought character is taken from the set, so an empty set has none to offer.
    if (!set.empty()) {
      Exact ch(set[0] + "\0"s);
      auto first = std::find(s.begin(), s.end(), set[0]);
      auto last = std::find(s.rbegin(), s.rend(), set[0]);
      long f = first == s.end() ? -1 : bytes_before(s, static_cast<size_t>(first - s.begin()));
      // The distance from rbegin counts backwards from the last character: with five characters
      // and a match at index 3 the distance is 1, and 5 - 1 - 1 gives 3 again.
      long r = last == s.rend() ? -1 : bytes_before(s, s.size() - 1 - static_cast<size_t>(last - s.rbegin()));
      EXPECT_EQ(off(xn_full_mbschr(euc, st, ch), st.p()), f);
      EXPECT_EQ(off(xn_full_mbsrchr(euc, st, ch), st.p()), r);
      // The length of 4 is an upper limit on where the character may end, not its size. The block
      // of a one-byte character holds just two bytes, so reading all four would leave it; only the
      // first character may be read.
      EXPECT_EQ(off(_qvr_xn_mbschr(euc, sr, sl, ch, 4), sr.p()), f);
      EXPECT_EQ(off(_qvr_xn_mbsrchr(euc, sr, sl, ch, 4), sr.p()), r);
    }
    // Reference by comparing lists of characters, which cannot match across a boundary. The size
    // test comes first so that the comparison never runs past the end of s. An empty sub matches
    // at 0 when s has characters, but when s is empty the loop does not run and the expected
    // result is null.
    long sub_at = -1;
    for (size_t i = 0; i < s.size() && sub_at < 0; ++i)
      if (i + sub.size() <= s.size() && std::equal(sub.begin(), sub.end(), s.begin() + static_cast<long>(i)))
        sub_at = bytes_before(s, i);
    EXPECT_EQ(off(xn_full_mbsmbs(euc, st, bt), st.p()), sub_at);
    EXPECT_EQ(off(_qvr_xn_mbsmbs(euc, sr, sl, br, br.n()), sr.p()), sub_at);
    // The wide forms on the converted strings agree with the same reference.
    std::vector<xn_wcval> ws(s.size() + 1), wset(set.size() + 1), wsub(sub.size() + 1);
    // Conversion gives one value per character, and the count returned leaves out the terminator
    // for which the extra element is reserved. The checks stop the test on failure, because the
    // searches below would otherwise run on unconverted arrays.
    ASSERT_EQ(im_mbstowcs(euc, ws.data(), st, (int)ws.size()), (int)s.size());
    ASSERT_EQ(im_mbstowcs(euc, wset.data(), et, (int)wset.size()), (int)set.size());
    ASSERT_EQ(im_mbstowcs(euc, wsub.data(), bt, (int)wsub.size()), (int)sub.size());
    int word = 0;
    EXPECT_EQ(xn_wcsspn(&word, ws.data(), wset.data()), (int)spn);
    EXPECT_EQ(xn_wcscspn(&word, ws.data(), wset.data()), (int)cspn);
    // The counted form gets the number of characters, so the terminators in both arrays lie
    // outside the lengths and must not take part.
    EXPECT_EQ(_qvr_xn_wcscspn(&word, ws.data(), (int)s.size(), wset.data(), (int)set.size()), (int)cspn);
    // Wide results are element indexes, so the position is kept as it is and not converted to
    // bytes.
    long wsub_at = -1;
    for (size_t i = 0; i < s.size() && wsub_at < 0; ++i)
      if (i + sub.size() <= s.size() && std::equal(sub.begin(), sub.end(), s.begin() + static_cast<long>(i)))
        wsub_at = static_cast<long>(i);
    // The wide search returns the start of the string for an empty sub even when the string itself
    // is empty, where the multibyte search returns null.
    if (sub.empty()) wsub_at = 0;
    EXPECT_EQ(off(xn_wcswcs(&word, ws.data(), wsub.data()), ws.data()), wsub_at);
    // Index and copy of the first k characters.
    size_t k = rng() % (s.size() + 1);
    EXPECT_EQ(off(xn_full_getmbsi(euc, st, (int)k), st.p()), bytes_before(s, k));
    unsigned char d[64];
    // Copying k characters must return the bytes they occupy, which is also the offset of
    // character k. Only this count is compared here; the 64-byte buffer holds the longest string,
    // 24 bytes.
    EXPECT_EQ(_qvr_xn_mbsncpy(euc, d, sr, sl, (int)k), bytes_before(s, k));
  }
}

}  // namespace
