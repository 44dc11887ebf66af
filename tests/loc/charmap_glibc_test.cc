// The installed character-map objects against the glibc charmaps (Debian's
// locales package) they were made from: the charmap text is read here on
// its own, and every character must round trip between its bytes, its
// symbol and its wide value, one by one and as one string of the whole
// charmap.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "loc_fixture.h"
#include "qvrloc/charmap.h"

namespace {

// The name is kept without its angle brackets and with escapes resolved; the bytes are the raw
// encoded character.
struct GlibcChar {
  std::string name;
  std::string bytes;
};

// An empty chars vector stands for a charmap that could not be read, which the test asserts
// against.
struct GlibcMap {
  std::string codeset;
  std::vector<GlibcChar> chars;
};

// Reads a charmap's CHARMAP section: "<name> bytes" and "<a>..<b> bytes"
// (hexadecimal names) or "<a>...<b> bytes" (decimal names); the bytes of a
// range count up from the first.
GlibcMap read_glibc(const std::string& file) {
  GlibcMap m;
  std::string cmd = "gzip -dc '/usr/share/i18n/charmaps/" + file + ".gz'";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return m;
  // These defaults hold until the header names other characters. Header lines come before CHARMAP,
  // so both are settled by the time the first character line is parsed.
  char comment = '#', esc = '\\';
  bool in_map = false;
  char buf[1024];
  while (fgets(buf, sizeof buf, f) != nullptr) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (!in_map) {
      char v[256];
      if (sscanf(l.c_str(), "<code_set_name> %255s", v) == 1) m.codeset = v;
      if (sscanf(l.c_str(), "<comment_char> %255s", v) == 1) comment = v[0];
      if (sscanf(l.c_str(), "<escape_char> %255s", v) == 1) esc = v[0];
      in_map = l == "CHARMAP";
      continue;
    }
    if (l == "END CHARMAP") break;
    if (l.empty() || l[0] == comment) continue;
    size_t p = 0;
    // Reads one bracketed name at p and leaves p just after its '>'. An escape makes the next
    // character literal, so a name can itself contain '>'. Returns false when there is no '<' at p
    // or the closing bracket is missing.
    auto name = [&](std::string* out) {
      if (p >= l.size() || l[p] != '<') return false;
      for (++p; p < l.size() && l[p] != '>'; ++p) {
        if (l[p] == esc) ++p;
        *out += l[p];
      }
      return p++ < l.size();
    };
    std::string a, b;
    // A line that does not start with a name is passed over.
    if (!name(&a)) continue;
    size_t dots = 0;
    while (p < l.size() && l[p] == '.') ++p, ++dots;
    if (dots > 0 && !name(&b)) continue;
    while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
    std::string bytes;
    // Each byte is written as the escape character, an x and hexadecimal digits, four characters
    // in all, so p moves on by 4.
    while (p + 3 < l.size() + 1 && l[p] == esc && l[p + 1] == 'x') {
      bytes += static_cast<char>(strtol(l.substr(p + 2, 2).c_str(), nullptr, 16));
      p += 4;
    }
    if (dots == 0) {
      m.chars.push_back({a, bytes});
      continue;
    }
    // The numeric part starts at k, and its width is kept by zero padding: <U0041>..<U0043> has k
    // = 1 and width 4, and yields U0041, U0042 and U0043.
    int base = dots == 2 ? 16 : 10;
    size_t k = a.find_first_of(base == 16 ? "0123456789ABCDEFabcdef" : "0123456789", 1);
    unsigned long lo = strtoul(a.c_str() + k, nullptr, base), hi = strtoul(b.c_str() + k, nullptr, base);
    for (unsigned long v = lo; v <= hi; ++v) {
      char digits[32];
      snprintf(digits, sizeof digits, base == 16 ? "%0*lX" : "%0*lu", static_cast<int>(a.size() - k), v);
      std::string cb = bytes;
      unsigned long add = v - lo;
      // Adds the offset to the last byte and carries leftwards: bytes 30 FF plus 1 give 0x100 in
      // the last place, so 00 stays, 1 is carried and the result is 31 00.
      for (size_t i = cb.size(); i-- > 0 && add > 0;) {
        unsigned long s = static_cast<unsigned char>(cb[i]) + add;
        cb[i] = static_cast<char>(s & 0xFF);
        add = s >> 8;
      }
      m.chars.push_back({a.substr(0, k) + digits, cb});
    }
  }
  pclose(f);
  return m;
}

// Builds the symbol as the library writes it, with a backslash before '<', '>' and '\' whatever
// escape the charmap itself uses: the name a>b becomes <a\>b>.
std::string symbol(const std::string& name) {
  std::string s = "<";
  for (char c : name) {
    if (c == '<' || c == '>' || c == '\\') s += '\\';
    s += c;
  }
  return s + ">";
}

// The expected wide value is the character's bytes with the first one highest: 8E A1 becomes
// 0x8EA1.
xn_wcval packed(const std::string& b) {
  xn_wcval w = 0;
  for (unsigned char c : b) w = (w << 8) | c;
  return w;
}

// spec is what xn_cm_load is asked for; glibc is the charmap's file name without .gz, and also
// supplies the test's name.
struct Installed {
  const char* spec;
  const char* glibc;
};

class InstalledCharmap : public loctest::LocTest, public ::testing::WithParamInterface<Installed> {};

TEST_P(InstalledCharmap, EveryCharacterRoundTrips) {
  GlibcMap g = read_glibc(GetParam().glibc);
  ASSERT_FALSE(g.chars.empty()) << GetParam().glibc;
  xn_cmrec* cm = nullptr;
  ASSERT_EQ(xn_cm_load(&cm, GetParam().spec, nullptr, nullptr), 0) << *_xn_ext_errno(cm);
  // The object's codeset name is compared with at most the first 21 characters of glibc's.
  EXPECT_EQ(std::string(xn_cm_csname(cm)), g.codeset.substr(0, 21));
  EXPECT_EQ(xn_cm_cmpver(cm), 3);
  size_t lmin = 4, lmax = 0;
  for (const GlibcChar& c : g.chars) {
    lmin = std::min(lmin, c.bytes.size());
    lmax = std::max(lmax, c.bytes.size());
  }
  EXPECT_EQ(xn_mb_cm_min(cm), static_cast<int>(lmin));
  EXPECT_EQ(xn_mb_cm_max(cm), static_cast<int>(lmax));
  // Multibyte output ends with a terminator as long as the shortest character, so m is added to
  // the expected lengths below.
  const int m = xn_mb_cm_min(cm);

  std::string all_bytes, all_syms;
  std::vector<xn_wcval> all_wide;
  size_t bad = 0;
  for (const GlibcChar& c : g.chars) {
    const auto* b = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const int n = static_cast<int>(c.bytes.size());
    const std::string sym = symbol(c.name);
    all_bytes += c.bytes;
    all_syms += sym;
    all_wide.push_back(packed(c.bytes));
    char out[XN_CM_SLOT];
    const unsigned char* in = b;
    // The result counts the closing zero byte, hence sym.size() + 1, and in must end up just past
    // the character's n bytes.
    int rc = xn_mbstosyms(cm, out, sizeof out, &in, n);
    unsigned char mb[16];
    const char* sp = sym.c_str();
    int rb = xn_symstombs(cm, mb, sizeof mb, &sp);
    char list[XN_CM_SLOT * 2];
    // There is room for two symbols, so a second name for the same bytes would be counted; exactly
    // one is expected.
    int names = xn_mbtosymlist(cm, list, 2, b, n);
    bool ok = xn_cm_mblen(cm, b, n) == n && rc == static_cast<int>(sym.size()) + 1 && sym == out && in == b + n &&
              rb == n + m && memcmp(mb, b, static_cast<size_t>(n)) == 0 && names == 1 && sym == list;
    if (!ok && ++bad <= 10) ADD_FAILURE() << GetParam().glibc << ": " << c.name;
  }
  EXPECT_EQ(bad, 0u);

  // The whole charmap as one text, each way.
  std::vector<char> syms(all_syms.size() + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(all_bytes.data());
  // Run together, the characters must also be split at the right places. The length is passed
  // explicitly, because a zero byte in this text is a character and not its end.
  EXPECT_EQ(xn_mbstosyms(cm, syms.data(), static_cast<int>(syms.size()), &in, static_cast<int>(all_bytes.size())),
            static_cast<int>(syms.size()));
  // EXPECT_TRUE keeps a failure from printing the whole charmap.
  EXPECT_TRUE(all_syms == syms.data());
  std::vector<unsigned char> mb(all_bytes.size() + static_cast<size_t>(m));
  const char* sp = all_syms.c_str();
  EXPECT_EQ(xn_symstombs(cm, mb.data(), static_cast<int>(mb.size()), &sp), static_cast<int>(mb.size()));
  EXPECT_TRUE(memcmp(mb.data(), all_bytes.data(), all_bytes.size()) == 0);
  std::vector<xn_wcval> wide(all_wide.size() + 1);
  sp = all_syms.c_str();
  EXPECT_EQ(xn_symstowcs(cm, wide.data(), static_cast<int>(wide.size()), &sp), static_cast<int>(wide.size()));
  // The extra element held the terminator, which all_wide lacks, so it goes before the comparison.
  wide.pop_back();
  EXPECT_TRUE(wide == all_wide);
  const xn_wcval* wp = all_wide.data();
  // Wiped because the buffer still holds the same expected text from the first conversion, which
  // would hide one that wrote nothing.
  std::fill(syms.begin(), syms.end(), '\0');
  EXPECT_EQ(xn_wcstosyms(cm, syms.data(), static_cast<int>(syms.size()), &wp, static_cast<int>(all_wide.size())),
            static_cast<int>(syms.size()));
  EXPECT_TRUE(all_syms == syms.data());
  EXPECT_EQ(wp, all_wide.data() + all_wide.size());
  xn_cm_unload(cm);
}

INSTANTIATE_TEST_SUITE_P(Glibc, InstalledCharmap,
                         ::testing::Values(Installed{"en_us.8859-1", "ISO-8859-1"}, Installed{"cp1252", "CP1252"},
                                           Installed{"en_us.utf8", "UTF-8"}, Installed{"eucjp", "EUC-JP"},
                                           Installed{"ascii", "ANSI_X3.4-1968"}),
                         [](const ::testing::TestParamInfo<Installed>& i) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores:
                           // ANSI_X3.4-1968 becomes ANSI_X3_4_1968.
                           for (const char* p = i.param.glibc; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });

// A character that glibc's charmap lacks is not a character of the object.
using InstalledHoles = loctest::LocTest;

TEST_F(InstalledHoles, Cp1252HolesAreNoCharacters) {
  xn_cmrec* cm = nullptr;
  ASSERT_EQ(xn_cm_load(&cm, "cp1252", nullptr, nullptr), 0);
  // These five bytes have no character in CP1252. The error word is zeroed before each call, so
  // the XN_EILSEQ seen afterwards belongs to that byte and not to the one before.
  for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    *_xn_ext_errno(cm) = 0;
    EXPECT_EQ(xn_cm_mblen(cm, &b, 1), -1) << static_cast<int>(b);
    EXPECT_EQ(*_xn_ext_errno(cm), XN_EILSEQ);
  }
  xn_cm_unload(cm);
}

}  // namespace
