// Tests of the locale queries: which field each langinfo item returns, the
// month-index and calendar rules, the version strings; and, for every
// generated locale object, the langinfo items and the localeconv block
// against glibc's nl_langinfo_l and localeconv for the same locale source,
// item by item, leaving aside the items that the locale's overlay file
// replaces.
#include <langinfo.h>
#include <locale.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mb_fixture.h"

using namespace mbtest;

namespace {

// The casts let string literals stand in the record's non-const fields; nothing may write through
// or release these pointers.
unsigned char* S(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }
const char* C(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

// A record whose string fields point at test-owned strings; they are taken
// off the record (not released) before it is freed.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(xn_create_null_locale_4(&loc_), 0); }
  void TearDown() override {
    // The loop relies on the numbers of all categories that fill() touches lying in this range. It
    // must run before xn_lc_free, which would otherwise meet literals and fixture arrays.
    for (int cat = XN_CAT_NUMERIC; cat <= XN_CAT_MESSAGES; ++cat) xn_make_null_category(loc_, cat);
    xn_lc_free(loc_);
  }
  xn_locrec* loc_ = nullptr;
  // fill() stores the addresses of these arrays in the record, so they must live as long as loc_
  // is in use. They have thirteen places for calendars with a thirteenth month.
  unsigned char* mon_[13] = {};
  unsigned char* abmon_[13] = {};
  xn_wcval* mon_w_[13] = {};
  char names_[13][8] = {};
  // Each wide name is one letter; the zero initialisation supplies its terminator.
  xn_wcval wnames_[13][2] = {};

  // Gives the string fields texts that all differ, so a query that reads the wrong field is
  // noticed. Nothing here is allocated, which is why TearDown detaches the fields.
  void fill() {
    xn_timecat& t = loc_->time;
    static const char* days[7] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6"};
    static const char* abdays[7] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (int i = 0; i < 7; ++i) {
      t.day[i] = S(days[i]);
      t.abday[i] = S(abdays[i]);
    }
    // All thirteen names are set although the counts below say 12, so a test can raise mon_count
    // to 13 without filling again.
    for (int i = 0; i < 13; ++i) {
      snprintf(names_[i], sizeof names_[i], "m%d", i);
      mon_[i] = S(names_[i]);
      // The short name shares the long name's buffer, starting one character later: for i = 12,
      // "m12" gives "12".
      abmon_[i] = S(names_[i]) + 1;
      wnames_[i][0] = static_cast<xn_wcval>('A' + i);
      mon_w_[i] = wnames_[i];
    }
    t.mon = mon_;
    t.mon_w = mon_w_;
    t.abmon = abmon_;
    t.mon_count = 12;
    t.abmon_count = 12;
    t.d_t_fmt = S("dtf");
    t.d_fmt = S("df");
    t.t_fmt = S("tf");
    t.t_fmt_ampm = S("tfa");
    t.am_str = S("am");
    t.pm_str = S("pm");
    t.era_joined = S("eras");
    t.era_d_fmt = S("edf");
    t.era_d_t_fmt = S("edtf");
    t.era_t_fmt = S("etf");
    t.alt_digits_joined = S("alt");
    t.calendar = XN_CAL_GREGORIAN;
    loc_->decimal_point = S(".");
    loc_->thousands_sep = S(",");
    loc_->yesstr = S("yes");
    loc_->nostr = S("no");
    loc_->currency_symbol = S("$");
    loc_->yesexpr = S("^[yY]");
    loc_->noexpr = S("^[nN]");
    // This text is copied into an array inside the record, so no pointer has to be detached. The
    // tests read it back as codeset_name[2], so the index expression must come to 2.
    snprintf(loc_->codeset_name[XN_CATIX(XN_CAT_NUMERIC)], XN_CSNAME_LEN, "%s", "cp1252");
  }
};

TEST_F(QueryTest, EachItemReturnsItsField) {
  fill();
  const xn_timecat& t = loc_->time;
  // Lists both ends of each numbered run and every single item. Months start at 15 and short
  // months at 35, so item 26 is mon_[26 - 15] = mon_[11] and item 46 is abmon_[11].
  const struct {
    int item;
    const unsigned char* field;
  } items[] = {
      {0, t.d_t_fmt},          {1, t.day[0]},       {7, t.day[6]},       {8, t.abday[0]},
      {14, t.abday[6]},        {15, mon_[0]},       {26, mon_[11]},      {35, abmon_[0]},
      {46, abmon_[11]},        {55, loc_->decimal_point}, {56, loc_->thousands_sep}, {57, loc_->yesstr},
      {58, loc_->nostr},       {59, loc_->currency_symbol},
      {60, reinterpret_cast<unsigned char*>(loc_->codeset_name[2])},
      {61, t.d_fmt},           {62, t.t_fmt},       {63, t.t_fmt_ampm},  {64, t.am_str},
      {65, t.pm_str},          {66, t.era_joined},  {67, t.era_d_fmt},   {68, t.era_d_t_fmt},
      {69, t.era_t_fmt},       {70, t.alt_digits_joined}, {71, loc_->yesexpr}, {72, loc_->noexpr},
  };
  // Compares addresses, not text: the query must hand out the record's own pointer, and an equal
  // copy would fail.
  for (const auto& it : items) EXPECT_EQ(xn_nl_langinfo(loc_, it.item), it.field) << it.item;
  EXPECT_STREQ(C(xn_nl_langinfo(loc_, 60)), "cp1252");
  // Item 73 is compared by text because the record holds only a calendar number, not a string for
  // it.
  EXPECT_STREQ(C(xn_nl_langinfo(loc_, 73)), "gregorian\n");
  EXPECT_EQ(xn_wc_nl_langinfo(loc_, 15), mon_w_[0]);
  EXPECT_EQ(xn_wc_nl_langinfo(loc_, 60), loc_->codeset_name_w[2]);
  const xn_wcval* cal = xn_wc_nl_langinfo(loc_, 73);
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(cal[0], xn_wcval('g'));
  // "gregorian" fills places 0 to 8, so the newline is at 9 and the terminator at 10.
  EXPECT_EQ(cal[9], xn_wcval('\n'));
  EXPECT_EQ(cal[10], 0u);
  EXPECT_EQ(xn_localeconv(loc_), &loc_->lconv);
}

TEST_F(QueryTest, MonthIndexAndRangeRules) {
  fill();
  // Twelve months: item 27 (the thirteenth) fails with 9.
  loc_->errslot = 0;
  // 27 - 15 = 12 is not below mon_count, although mon_[12] is filled: the count decides, not the
  // pointer.
  EXPECT_EQ(xn_nl_langinfo(loc_, 27), nullptr);
  EXPECT_EQ(loc_->errslot, 9);
  loc_->errslot = 0;
  // The same limit for short months, from abmon_count: 47 - 35 = 12. The slot is cleared before
  // each call so that an earlier 9 cannot satisfy the check.
  EXPECT_EQ(xn_nl_langinfo(loc_, 47), nullptr);
  EXPECT_EQ(loc_->errslot, 9);
  loc_->errslot = 0;
  EXPECT_EQ(xn_wc_nl_langinfo(loc_, 27), nullptr);
  EXPECT_EQ(loc_->errslot, 9);
  // Thirteen months.
  loc_->time.mon_count = 13;
  loc_->time.calendar = XN_CAL_HEBREW;
  loc_->errslot = 0;
  // With mon_count at 13 the same item is in range and gives the thirteenth name, with no error
  // number set.
  EXPECT_EQ(xn_nl_langinfo(loc_, 27), mon_[12]);
  EXPECT_EQ(loc_->errslot, 0);
  EXPECT_STREQ(C(xn_nl_langinfo(loc_, 73)), "hebrew\n");
  // Items outside 0..73 give null and leave the error slot alone.
  for (int item : {74, -1, 1000, -100000}) {
    // A nonzero marker is used because a 0 here would not reveal a call that clears the slot.
    loc_->errslot = 42;
    EXPECT_EQ(xn_nl_langinfo(loc_, item), nullptr) << item;
    EXPECT_EQ(xn_wc_nl_langinfo(loc_, item), nullptr) << item;
    EXPECT_EQ(loc_->errslot, 42);
  }
  // A calendar number outside the table.
  loc_->time.calendar = 9;
  loc_->errslot = 0;
  // Unlike a month out of range, an unknown calendar gives null without setting an error number.
  EXPECT_EQ(xn_nl_langinfo(loc_, 73), nullptr);
  EXPECT_EQ(loc_->errslot, 0);
}

// Uses the record as SetUp made it, without fill(). Month items and the calendar line must give
// null here too, in both forms.
TEST_F(QueryTest, EmptyRecordHasNoItems) {
  for (int item = 0; item < 74; ++item) {
    if (item == 60) continue;  // the code-set name is an array of the record
    loc_->errslot = 0;
    EXPECT_EQ(xn_nl_langinfo(loc_, item), nullptr) << item;
    EXPECT_EQ(xn_wc_nl_langinfo(loc_, item), nullptr) << item;
  }
  EXPECT_STREQ(C(xn_nl_langinfo(loc_, 60)), "");
  // A null record is accepted: the pointer queries give null and the maximum length is 0.
  EXPECT_EQ(xn_nl_langinfo(nullptr, 1), nullptr);
  EXPECT_EQ(xn_localeconv(nullptr), nullptr);
  EXPECT_EQ(xn_mb_loc_max(nullptr), 0);
}

TEST(QueryVersions, Strings) {
  EXPECT_STREQ(xn_version(), "xnvlib-3.03.TC1");
  EXPECT_STREQ(xn_cm_version(), "3");
  EXPECT_STREQ(xn_lc_version(), "11");
  EXPECT_STREQ(xn_cv_version(), "9");
}

// ---- generated locale objects against glibc ----

struct Generated {
  // Passed to generated_locale, which turns it into a file name unless it already ends in ".lco".
  const char* spec;
  // Path below dist/xnv/lc11, used to check that the object is installed.
  const char* file;
  // Directory name of the compiled glibc locale; it also supplies the name of the test case.
  const char* glibc;
  const char* overlay;
};

// The keys of an overlay file (first word of each line that is not a
// comment).
std::set<std::string> overlay_keys(const std::string& name) {
  // A file that cannot be opened leaves the set empty, so no item would be left aside.
  std::set<std::string> keys;
  std::ifstream in(std::string(QVR_TEST_SRC) + "/data/locales/" + name);
  std::string line;
  while (std::getline(in, line)) {
    // Only a '#' in the first column marks a comment; an indented one would be taken as a key.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string k;
    ls >> k;
    keys.insert(k);
  }
  return keys;
}

// Splits glibc's list of n strings kept one after another, each ended by a
// zero byte.
std::vector<std::string> split_nul(const char* p, size_t n) {
  std::vector<std::string> v;
  for (size_t i = 0; i < n && p != nullptr; ++i) {
    v.emplace_back(p);
    p += v.back().size() + 1;
  }
  return v;
}
// Null and "" both give an empty list, and a newline at the very end adds no empty last piece.
std::vector<std::string> split_nl(const unsigned char* p) {
  std::vector<std::string> v;
  if (p == nullptr) return v;
  std::string s = C(p), cur;
  std::istringstream in(s);
  while (std::getline(in, cur)) v.push_back(cur);
  return v;
}

// Makes a null pointer printable and comparable, and keeps it distinct from an empty string.
std::string str(const unsigned char* p) { return p ? C(p) : "(null)"; }
std::string str(const char* p) { return p ? p : "(null)"; }

class QueryGlibc : public ::testing::TestWithParam<Generated> {};

// Works through the items, wide forms, eras, digits, calendar and localeconv in turn. The overlay
// keys are consulted before comparing with glibc, since a replaced value has no counterpart there.
TEST_P(QueryGlibc, LanginfoAndLocaleconvEqualGlibc) {
  const Generated& g = GetParam();
  LocHolder loc(generated_locale(g.spec, g.file));
  ASSERT_NE(loc.loc, nullptr) << "locale object " << g.file << " is not generated";
  locale_t gl = glibc_locale(g.glibc);
  ASSERT_NE(gl, static_cast<locale_t>(0));
  std::set<std::string> ovl = overlay_keys(g.overlay);

  // Items that map one to one onto glibc's.
  struct Map {
    int item;
    nl_item gitem;
    const char* key;  // overlay key that replaces it
  };
  std::vector<Map> maps = {{0, D_T_FMT, "d_t_fmt"},   {55, RADIXCHAR, "decimal_point"},
                           {56, THOUSEP, "thousands_sep"}, {57, YESSTR, "yesstr"},
                           {58, NOSTR, "nostr"},      {61, D_FMT, "d_fmt"},
                           {62, T_FMT, "t_fmt"},      {63, T_FMT_AMPM, "t_fmt_ampm"},
                           {64, AM_STR, "am_str"},    {65, PM_STR, "pm_str"},
                           {67, ERA_D_FMT, "era_d_fmt"}, {68, ERA_D_T_FMT, "era_d_t_fmt"},
                           {69, ERA_T_FMT, "era_t_fmt"}, {71, YESEXPR, "yesexpr"},
                           {72, NOEXPR, "noexpr"}};
  // The seven names share one overlay key, so a "day" line in the overlay leaves out all seven;
  // "abday" does the same for the short names.
  for (int i = 0; i < 7; ++i) {
    maps.push_back({1 + i, static_cast<nl_item>(DAY_1 + i), "day"});
    maps.push_back({8 + i, static_cast<nl_item>(ABDAY_1 + i), "abday"});
  }
  // glibc numbers twelve months only, so items 27 and 47 have nothing to be compared with.
  for (int i = 0; i < 12; ++i) {
    maps.push_back({15 + i, static_cast<nl_item>(MON_1 + i), "mon"});
    maps.push_back({35 + i, static_cast<nl_item>(ABMON_1 + i), "abmon"});
  }
  int compared = 0;
  for (const Map& m : maps) {
    if (ovl.count(m.key)) continue;
    // A copy is taken because the text may be rewritten below before it is compared.
    std::string want = nl_langinfo_l(m.gitem, gl);
    const unsigned char* got = xn_nl_langinfo(loc, m.item);
    // glibc gives "" for an item its source leaves empty; the object then
    // holds no string.
    if (want.empty() && got == nullptr) continue;
    // The library has no %P (lower-case am/pm): the generator writes %p.
    for (size_t at = want.find("%P"); at != std::string::npos; at = want.find("%P", at)) want[at + 1] = 'p';
    EXPECT_EQ(str(got), want) << "item " << m.item;
    ++compared;
  }
  // Guards against a run that skips nearly everything: the table has 15 + 14 + 24 = 53 rows, and
  // at least 25 must really be compared.
  EXPECT_GE(compared, 25);

  // Every wide item is the wide form of its multibyte item.
  for (int item = 0; item < 74; ++item) {
    const unsigned char* mb = xn_nl_langinfo(loc, item);
    const xn_wcval* wc = xn_wc_nl_langinfo(loc, item);
    if (mb == nullptr) {
      EXPECT_EQ(wc, nullptr) << "item " << item;
      continue;
    }
    ASSERT_NE(wc, nullptr) << "item " << item;
    // A text has no more characters than bytes, so its byte count plus one leaves room for the
    // terminator.
    std::vector<xn_wcval> want(strlen(C(mb)) + 1);
    int n = loc->mbstowcs_fn(loc, want.data(), mb, static_cast<int>(want.size()));
    ASSERT_GE(n, 0) << "item " << item;
    // The count returned excludes the terminator, so one more place is kept. Six bytes holding two
    // characters start with room for 7 and end with 3 values, the last being 0.
    want.resize(static_cast<size_t>(n) + 1);
    EXPECT_EQ(std::vector<xn_wcval>(wc, wc + xn_wcslen(wc) + 1), want) << "item " << item;
  }

  // Eras: glibc's six fields; the object's second era name (field six) is
  // overlay data.
  if (!ovl.count("era")) {
    const char* ge = nl_langinfo_l(ERA, gl);
    std::vector<std::string> ours = split_nl(xn_nl_langinfo(loc, 66));
    // glibc's list has no count, so the number of our eras says how many strings to split off.
    std::vector<std::string> theirs = split_nul(ge, ours.size());
    if (ge[0] == '\0') {
      EXPECT_TRUE(ours.empty());
    }
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
      std::string o = ours[i];
      if (ovl.count("era_name2")) {
        // drop field six
        size_t pos = 0;
        // Stops at the fifth colon, the one before field six. In "+:1:2:3:n:m:f" pos becomes 9 and
        // end 11; erasing those two characters leaves "+:1:2:3:n:f".
        for (int f = 0; f < 5 && pos != std::string::npos; ++f) pos = o.find(':', pos + 1);
        // The test for npos matters: npos + 1 wraps to 0 and would find the first colon.
        size_t end = pos == std::string::npos ? pos : o.find(':', pos + 1);
        if (pos != std::string::npos && end != std::string::npos) o.erase(pos, end - pos);
      }
      EXPECT_EQ(o, theirs[i]) << "era " << i;
    }
  }
  // Alternative digits: glibc keeps them one after another; ours are joined
  // by newlines, and only in a locale with eras.
  {
    const char* ga = nl_langinfo_l(ALT_DIGITS, gl);
    std::vector<std::string> ours = split_nl(xn_nl_langinfo(loc, 70));
    // A full set of 100 is demanded only where glibc has both digits and eras. Otherwise our list
    // may be empty, and the comparison below is then between two empty lists.
    if (ga[0] != '\0' && nl_langinfo_l(ERA, gl)[0] != '\0') {
      EXPECT_EQ(ours.size(), 100u);
    }
    EXPECT_EQ(ours, split_nul(ga, ours.size()));
  }
  // Calendar line.
  if (!ovl.count("calendar")) {
    EXPECT_STREQ(C(xn_nl_langinfo(loc, 73)), "gregorian\n");
  }

  // localeconv.
  locale_t old = uselocale(gl);
  const struct lconv* lc = localeconv();
  const xn_lconv* ol = xn_localeconv(loc);
  ASSERT_NE(ol, nullptr);
  const struct {
    const char* name;
    const char* ours;
    const char* theirs;
  } strs[] = {
      {"decimal_point", ol->decimal_point, lc->decimal_point},
      {"thousands_sep", ol->thousands_sep, lc->thousands_sep},
      {"grouping", ol->grouping, lc->grouping},
      {"int_curr_symbol", ol->int_curr_symbol, lc->int_curr_symbol},
      {"currency_symbol", ol->currency_symbol, lc->currency_symbol},
      {"mon_decimal_point", ol->mon_decimal_point, lc->mon_decimal_point},
      {"mon_thousands_sep", ol->mon_thousands_sep, lc->mon_thousands_sep},
      {"mon_grouping", ol->mon_grouping, lc->mon_grouping},
      {"positive_sign", ol->positive_sign, lc->positive_sign},
      {"negative_sign", ol->negative_sign, lc->negative_sign},
  };
  for (const auto& s : strs) {
    if (ovl.count(s.name)) continue;
    // An empty string in glibc may be a null pointer in the object; any other difference counts.
    if (s.theirs[0] == '\0' && s.ours == nullptr) continue;
    EXPECT_EQ(str(s.ours), str(s.theirs)) << s.name;
  }
  const struct {
    const char* name;
    char ours, theirs;
  } chars[] = {
      {"int_frac_digits", ol->int_frac_digits, lc->int_frac_digits},
      {"frac_digits", ol->frac_digits, lc->frac_digits},
      {"p_cs_precedes", ol->p_cs_precedes, lc->p_cs_precedes},
      {"p_sep_by_space", ol->p_sep_by_space, lc->p_sep_by_space},
      {"n_cs_precedes", ol->n_cs_precedes, lc->n_cs_precedes},
      {"n_sep_by_space", ol->n_sep_by_space, lc->n_sep_by_space},
      {"p_sign_posn", ol->p_sign_posn, lc->p_sign_posn},
      {"n_sign_posn", ol->n_sign_posn, lc->n_sign_posn},
  };
  for (const auto& c : chars) {
    if (ovl.count(c.name)) continue;
    // The conversion to int makes a failure print numbers instead of unreadable characters.
    EXPECT_EQ(int(c.ours), int(c.theirs)) << c.name;
  }
  // The old locale must be back before gl is freed, because a locale in use may not be released.
  uselocale(old);
  // Item 59 is the local currency symbol, as localeconv gives it.
  if (!ovl.count("currency_symbol")) {
    EXPECT_EQ(str(xn_nl_langinfo(loc, 59)), str(ol->currency_symbol));
  }
  freelocale(gl);
}

// The glibc names must stay different after the generator below replaces punctuation, since test
// names have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Generated, QueryGlibc,
    ::testing::Values(Generated{"default.lco", "default.lco", "POSIX.ISO-8859-1", "default.ovl"},
                      Generated{"en_US.1252", "en_us/04e4.lco", "en_US.CP1252", "en_US_1252.ovl"},
                      Generated{"en_US.8859-1", "en_us/0333.lco", "en_US.ISO-8859-1", "en_US.ovl"},
                      Generated{"en_US.utf8", "en_us/e01c.lco", "en_US.UTF-8", "en_US.ovl"},
                      Generated{"de_DE.8859-1", "de_de/0333.lco", "de_DE.ISO-8859-1", "de_DE.ovl"},
                      Generated{"ja_JP.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP", "ja_JP.ovl"},
                      Generated{"th_TH.thai620", "th_th/e01d.lco", "th_TH.TIS-620", "th_TH.ovl"},
                      Generated{"he_IL.8859-8", "he_il/0394.lco", "he_IL.ISO-8859-8", "he_IL.ovl"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores: "en_US.CP1252" becomes
      // "en_US_CP1252".
      std::string n = info.param.glibc;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
