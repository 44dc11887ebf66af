// Login entries, the password text form (worked out by hand from the
// scrambling rule), the protocol list and the locale information.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "qvrcfg.h"
#include "regcfg/internals.h"

namespace {

class Netrc : public RegistryDir {};

// Builds a record with every other byte zero, so unset fields read as empty strings. strcpy checks
// no lengths, so each argument must fit its field with the terminator; for the flag that means one
// character at most.
QorvNetrcRecord rec(const char* host, const char* user, const char* pw, const char* flag = "") {
  QorvNetrcRecord r;
  memset(&r, 0, sizeof r);
  strcpy(r.host, host);
  strcpy(r.user, user);
  strcpy(r.password, pw);
  strcpy(r.askpass, flag);
  return r;
}

// Completes a text to 18 fields by adding "  0" for each one not given. A field is three
// characters wide, so the full text is 2 + 18 * 3 = 56 characters: with 8 fields given, 26
// characters plus ten times three.
std::string pad_fields(const std::string& s, int fields_given) {
  std::string out = s;
  for (int i = fields_given; i < 18; ++i) out += "  0";
  return out;
}

// Mode 1 turns a password into text and mode 2 turns it back, with the user name as the mask in
// both. Each case checks the exact text first and then the way back, so an error that cancels
// itself out in a round trip still shows.
TEST(EnP, TextIsWorkedOutByHand) {
  struct Case {
    const char* user;
    const char* password;
    std::string text;
  } cases[] = {
      // s^a=18 e^l=9 c^i=10 r^c=17 e^e=0, then the tail against zeros.
      {"alice", "secret12", pad_fields("EP 18  9 10 17  0116 49 50", 8)},
      // The empty password stores the user name itself.
      {"alice", "", pad_fields("EP 97108105 99101", 5)},
      {"", "", pad_fields("EP", 0)},
      // A character equal to the user's at its position scrambles to 0.
      {"bob", "box", pad_fields("EP  0  0 26", 3)},
      // Bytes above 127 are kept as bytes: 0xE9 ^ 'a'(0x61) = 0x88 = 136.
      {"a", "\xe9", pad_fields("EP136", 1)},
  };
  for (const Case& c : cases) {
    char text[57];
    // Filling with 'x' means the length check passes only if EnP writes all 56 characters and the
    // terminator in the 57th byte.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(EnP(text, const_cast<char*>(c.password), c.user, 1), text);
    EXPECT_EQ(std::string(text), c.text) << c.user << "/" << c.password;
    EXPECT_EQ(strlen(text), 56u);
    char back[19];
    memset(back, 'x', sizeof back);
    EXPECT_EQ(EnP(text, back, c.user, 2), back);
    EXPECT_STREQ(back, c.password) << c.user;
  }
}

TEST(EnP, RoundTripsAndLimits) {
  // Every pair of a byte value and a mask byte round-trips.
  for (int p = 1; p < 256; ++p) {
    // Mask 0 makes the user name empty. Where mask and password byte are equal the first field is
    // 0, which must not be taken for the end of the password. The second password byte lies past
    // the one-character name, so it is masked with zero.
    for (int u : {0, 1, 0x61, 0x7f, 0x80, 0xff}) {
      char pw[3] = {static_cast<char>(p), static_cast<char>(p), 0};
      char user[3] = {static_cast<char>(u), 0, 0};
      char text[57], back[19];
      EnP(text, pw, user, 1);
      EnP(text, back, user, 2);
      ASSERT_STREQ(back, pw) << p << " " << u;
    }
  }
  char text[57], back[19];
  EnP(text, const_cast<char*>("abcdefghijklmnopqrst"), "u", 1);
  EnP(text, back, "u", 2);
  EXPECT_STREQ(back, "abcdefghijklmnopqr") << "cut to 18 characters";
  // Text shorter than 56 characters gives the empty password even when its leading fields are
  // complete. The last of these is 55 characters long, one short of a full text.
  for (const char* shorter : {"", "EP", "EP 18  9 10", "EP 18  9 10 17  0116 49 50  0  0  0  0  0  0  0  0  0  "}) {
    memset(back, 'x', sizeof back);
    EnP(const_cast<char*>(shorter), back, "alice", 2);
    EXPECT_STREQ(back, "") << shorter;
  }
  EXPECT_EQ(EnP(text, back, "u", 3), nullptr);
  EXPECT_EQ(EnP(nullptr, back, "u", 1), nullptr);
  EXPECT_EQ(EnP(text, nullptr, "u", 2), nullptr);
}

// Takes one entry through operation 2 (write), 1 (read) and 4 (delete), checking the hive text in
// between so that the stored form is tested apart from the read.
TEST_F(Netrc, WriteReadDelete) {
  QorvNetrcRecord r = rec("dbhost", "alice", "secret12");
  ASSERT_EQ(QorvRegNetrc(2, &r), 0);
  std::string text = read_file("HKCU.reg");
  EXPECT_EQ(text.find("secret12"), std::string::npos) << "never stored in the clear";
  std::string pass = "\"PASS\"=\"" + pad_fields("EP 18  9 10 17  0116 49 50", 8) + "\"";
  EXPECT_NE(text.find(pass), std::string::npos) << text;
  EXPECT_NE(text.find("[Software\\Quorvant\\netrc\\dbhost]\n@class=\"Quorvant Registry Info\""),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/HKCU.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The entry was written as "dbhost", so this read also shows that host names match without
  // regard to case.
  QorvNetrcRecord back = rec("DBHOST", "", "");
  // Leftover 'x' bytes would follow "secret12" if the read did not terminate the password.
  memset(back.password, 'x', 18);
  ASSERT_EQ(QorvRegNetrc(1, &back), 0);
  EXPECT_STREQ(back.user, "alice");
  EXPECT_STREQ(back.password, "secret12");
  EXPECT_STREQ(back.askpass, "");

  EXPECT_EQ(QorvRegNetrc(4, &r), 0);
  EXPECT_EQ(QorvRegNetrc(4, &r), 2) << "the delete's own result";
  // Reading an absent entry gives -2, unlike the 2 that the repeated delete returns.
  EXPECT_EQ(QorvRegNetrc(1, &r), -2);
}

// With any of these flags a write stores the scrambled empty password, which is the user name's
// own bytes, and a read returns an empty password.
TEST_F(Netrc, FlagsThatKeepNoPassword) {
  for (const char* flag : {"Y", "y", "N", "n"}) {
    QorvNetrcRecord r = rec("h", "alice", "secret12", flag);
    ASSERT_EQ(QorvRegNetrc(2, &r), 0);
    std::string pass = "\"PASS\"=\"" + pad_fields("EP 97108105 99101", 5) + "\"";
    EXPECT_NE(read_file("HKCU.reg").find(pass), std::string::npos) << flag;
    // The "zzz" placed here beforehand shows that the read clears the password field rather than
    // leaving it alone.
    QorvNetrcRecord back = rec("h", "", "zzz");
    ASSERT_EQ(QorvRegNetrc(1, &back), 0);
    EXPECT_STREQ(back.password, "") << flag;
    EXPECT_STREQ(back.askpass, flag);
  }
  // A stored password is not unscrambled when the flag keeps none.
  write_hive("HKCU.reg", "[Software\\Quorvant\\netrc\\h]\n\"AskPassword\"=\"Y\"\n\"USER\"=\"alice\"\n"
                         "\"PASS\"=\"" + pad_fields("EP 18  9 10 17  0116 49 50", 8) + "\"\n");
  QorvNetrcRecord back = rec("h", "", "zzz");
  ASSERT_EQ(QorvRegNetrc(1, &back), 0);
  EXPECT_STREQ(back.password, "");
  // A missing PASS value reads as the empty password.
  write_hive("HKCU.reg", "[Software\\Quorvant\\netrc\\h]\n\"USER\"=\"alice\"\n");
  ASSERT_EQ(QorvRegNetrc(1, &back), 0);
  EXPECT_STREQ(back.password, "");
  // A flag longer than its 2-byte field fails the read.
  write_hive("HKCU.reg", "[Software\\Quorvant\\netrc\\h]\n\"AskPassword\"=\"Yes\"\n");
  // "Yes" needs four bytes with its terminator, so the result is 234 and not a cut-off flag.
  EXPECT_EQ(QorvRegNetrc(1, &back), 234);
}

TEST_F(Netrc, BadArgumentsAndRefusedHive) {
  QorvNetrcRecord r = rec("h", "u", "p");
  EXPECT_EQ(QorvRegNetrc(3, &r), 87);
  EXPECT_EQ(QorvRegNetrc(1, nullptr), 87);
  // The host becomes one key name under netrc in a line-based hive: a backslash would add a level
  // to the path and a newline would split the key's line.
  for (const char* bad : {"", "a\\b", "nl\n"}) {
    QorvNetrcRecord b = rec(bad, "u", "p");
    EXPECT_EQ(QorvRegNetrc(2, &b), 87) << bad;
    EXPECT_EQ(QorvRegNetrc(4, &b), 87) << bad;
  }
  // A good write comes first so that the hive exists and chmod has a file to open up to others.
  ASSERT_EQ(QorvRegNetrc(2, &r), 0);
  chmod((dir_ + "/HKCU.reg").c_str(), 0666);
  EXPECT_EQ(QorvRegNetrc(1, &r), -2) << "a user hive writable by others is not used";
  EXPECT_EQ(QorvRegNetrc(2, &r), -2);
}

TEST_F(Netrc, HostList) {
  uint32_t len = 0, count = 0;
  char buf[32];
  // No entry has been written yet, so there is nothing to list and the call fails with -2 instead
  // of reporting an empty list.
  EXPECT_EQ(QorvRegNetrcEnum(buf, &len, &count), -2);
  for (const char* h : {"zed", "abc"}) {
    QorvNetrcRecord r = rec(h, "u", "p");
    ASSERT_EQ(QorvRegNetrc(2, &r), 0);
  }
  len = sizeof buf;
  ASSERT_EQ(QorvRegNetrcEnum(buf, &len, &count), 0);
  // Each name carries its terminator and one more zero ends the list: 4 + 4 + 1 = 9. The entries
  // were written as zed, then abc, but come back with abc first.
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(buf, 9), std::string("abc\0zed\0\0", 9));
  // A null buffer asks only for the size: the call succeeds and sets the length to 9, whereas a
  // buffer that is too small gives 234 and the same length.
  len = 0;
  EXPECT_EQ(QorvRegNetrcEnum(nullptr, &len, &count), 0);
  EXPECT_EQ(len, 9u);
  len = 6;
  EXPECT_EQ(QorvRegNetrcEnum(buf, &len, &count), 234);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(QorvRegNetrcEnum(buf, nullptr, &count), 87);
}

TEST_F(Netrc, ProtocolList) {
  char names[] = "tcp\0spx\0";
  // The literal's own terminator serves as the zero that ends the list, so sizeof names is 9.
  uint32_t len = sizeof names, count = 2;
  ASSERT_EQ(QorvRegProtocolEnum(2, names, &len, &count), 0);
  EXPECT_EQ(std::string(names, sizeof names), std::string("tcp\0spx\0\0", 9)) << "buffer unchanged";
  EXPECT_NE(read_file("HKCU.reg").find("\"PROTOCOLLIST\"=\"tcp;spx;\""), std::string::npos);
  char buf[32];
  memset(buf, 'x', sizeof buf);
  len = sizeof buf;
  count = 99;
  ASSERT_EQ(QorvRegProtocolEnum(1, buf, &len, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(std::string(buf, 9), std::string("tcp\0spx\0\0", 9));
  // The length passed in with a null buffer does not matter: 99 is replaced by the 9 bytes needed.
  len = 99;
  EXPECT_EQ(QorvRegProtocolEnum(1, nullptr, &len, &count), 0);
  EXPECT_EQ(len, 9u);
  len = 4;
  EXPECT_EQ(QorvRegProtocolEnum(1, buf, &len, &count), 234);
  EXPECT_EQ(len, 9u);
  // Names that run past the buffer or hold ';' are refused.
  len = sizeof names;
  count = 3;
  EXPECT_EQ(QorvRegProtocolEnum(2, names, &len, &count), 87);
  // The stored value ends each name with ';', so "a;b" would read back as two names.
  char semi[] = "a;b\0";
  len = sizeof semi;
  count = 1;
  EXPECT_EQ(QorvRegProtocolEnum(2, semi, &len, &count), 87);
  // An empty list deletes the value.
  char none[] = "";
  len = 1;
  count = 0;
  ASSERT_EQ(QorvRegProtocolEnum(2, none, &len, &count), 0);
  EXPECT_EQ(read_file("HKCU.reg").find("PROTOCOLLIST"), std::string::npos);
  EXPECT_EQ(QorvRegProtocolEnum(3, buf, &len, &count), 87);
  EXPECT_EQ(QorvRegProtocolEnum(1, buf, nullptr, &count), 87);
}

// A pattern is six characters, each field letter preceded by a separator. The first character is
// the separator passed in and the later ones come from the picture, as "dd/MM/yy" with '.' gives
// ".D/M/Y". Pictures with unlike separators, a missing field, no separators or a day name give an
// empty string.
TEST(LangInfo, DateOrderPatterns) {
  struct {
    const char* picture;
    char sep;
    const char* want;
  } cases[] = {
      {"M/d/yyyy", '/', "/M/D/Y"},   {"dd.MM.yyyy", '.', ".D.M.Y"},
      {"yyyy-MM-dd", '-', "-Y-M-D"}, {"d/M yyyy", '/', ""},
      {"MM/yy", '/', ""},            {"ddMMyy", '/', ""},
      {"dd/MM/yy", '.', ".D/M/Y"},  {"dddd, MMMM d, yyyy", ',', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvr::cfg::date_order(c.picture, c.sep), c.want) << c.picture;
  // strftime formats become pictures: %F and %D are expanded, %e gives a day without padding, and
  // the E and O modifiers are dropped.
  struct {
    const char* fmt;
    const char* want;
  } pics[] = {{"%d.%m.%Y", "dd.MM.yyyy"}, {"%m/%d/%y", "MM/dd/yy"}, {"%F", "yyyy-MM-dd"},
              {"%e-%b-%Y", "d-MMM-yyyy"}, {"%Od/%Om/%Ey", "dd/MM/yy"}, {"%D", "MM/dd/yy"}};
  for (const auto& p : pics) EXPECT_EQ(qvr::cfg::short_date_picture(p.fmt), p.want) << p.fmt;
  EXPECT_EQ(qvr::cfg::date_separator("dd.MM.yyyy"), '.');
  // A picture with no separator falls back to '/'.
  EXPECT_EQ(qvr::cfg::date_separator("yyyyMMdd"), '/');
}

// The pattern agrees with what the C library's own date format prints:
// 2001-02-03 shows its fields in the order the pattern gives.
TEST(LangInfo, AgreesWithTheCLibrary) {
  const char* saved = getenv("LC_ALL");
  // A copy is kept because the setenv calls below may invalidate the pointer from getenv;
  // afterwards that pointer is only tested for null.
  std::string keep = saved ? saved : "";
  for (const char* name : {"C", "C.UTF-8", "POSIX"}) {
    // QorvNlLanginfo takes no locale argument, so the name is passed through the environment,
    // while the C library side uses its own locale object.
    setenv("LC_ALL", name, 1);
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    ASSERT_NE(loc, static_cast<locale_t>(0)) << name;
    char printed[64];
    tm t{};
    // Years count from 1900 and months from 0, so this is 2001-02-03. Its day, month and year
    // print as 03, 02 and 01, which tells the fields apart by their digits.
    t.tm_year = 101;
    t.tm_mon = 1;
    t.tm_mday = 3;
    strftime_l(printed, sizeof printed, nl_langinfo_l(D_FMT, loc), &t, loc);
    freelocale(loc);
    std::string s = printed;
    std::string pattern = QorvNlLanginfo(1);
    ASSERT_EQ(pattern.size(), 6u) << name;
    size_t pos[3];
    const char* fields = "DMY";
    for (int i = 0; i < 3; ++i) {
      const char* digits = fields[i] == 'D' ? "03" : fields[i] == 'M' ? "02" : "01";
      pos[i] = s.find(digits);
    }
    // The letters at 1, 3 and 5 follow the printed order.
    std::string order;
    // Picks the unused field with the lowest position three times. For "02/03/01" the positions of
    // D, M and Y are 3, 0 and 6, which gives "MDY".
    for (int k = 0; k < 3; ++k) {
      int best = -1;
      for (int i = 0; i < 3; ++i)
        if (order.find(fields[i]) == std::string::npos && (best < 0 || pos[i] < pos[best])) best = i;
      order.push_back(fields[best]);
    }
    EXPECT_EQ(std::string() + pattern[1] + pattern[3] + pattern[5], order) << name << " " << s;
    // Index 2 of the printed date is its first separator, which holds only while the first field
    // printed is two digits wide.
    EXPECT_EQ(pattern[2], s[2]) << name;
    EXPECT_STREQ(QorvNlLanginfo(100), "ENU");
  }
  if (saved) setenv("LC_ALL", keep.c_str(), 1); else unsetenv("LC_ALL");
  EXPECT_EQ(QorvNlLanginfo(0), nullptr);
  EXPECT_EQ(QorvNlLanginfo(14), nullptr) << "CODESET is no item of this routine";
}

}  // namespace
