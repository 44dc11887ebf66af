// Records and helpers of the number and money tests: wide strings from
// ASCII, a hand-made record with the numeric and monetary conventions a test
// chooses, the generated locale objects beside the glibc locales compiled
// from the same sources, and a random source with a printed seed.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "locale/numfmt.h"
#include "mb_fixture.h"

namespace nftest {

using WStr = std::vector<xn_wcval>;

// Wide string of a byte string (one value per byte), terminated.
inline WStr W(const std::string& s) {
  WStr w;
  for (unsigned char c : s) w.push_back(c);
  w.push_back(0);
  return w;
}

// Bytes of a wide string whose values are all bytes.
inline std::string N(const xn_wcval* w) {
  std::string s;
  for (; w != nullptr && *w != 0; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
inline const char* C(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

// A single-byte record whose numeric and monetary fields point at strings
// the fixture owns; they are taken off the record before it is freed.
class HandRecord {
 public:
  HandRecord() : loc_(mbtest::single_byte_locale()) {}
  ~HandRecord() {
    if (loc_ == nullptr) return;
    xn_make_null_category(loc_, XN_CAT_NUMERIC);
    xn_make_null_category(loc_, XN_CAT_MONETARY);
    xn_lc_free(loc_);
  }
  HandRecord(const HandRecord&) = delete;
  HandRecord& operator=(const HandRecord&) = delete;
  xn_locrec* get() const { return loc_; }
  xn_locrec* operator->() const { return loc_; }
  operator xn_locrec*() const { return loc_; }

  // Numeric conventions: decimal point, separator, grouping sizes, signs.
  void numeric(const std::string& point, const std::string& sep, std::vector<int> groups,
               const std::string& plus = "+", const std::string& minus = "-") {
    set(&loc_->decimal_point, &loc_->decimal_point_w, point);
    set(&loc_->thousands_sep, &loc_->thousands_sep_w, sep);
    set(&loc_->num_positive_sign, &loc_->num_positive_sign_w, plus);
    set(&loc_->num_negative_sign, &loc_->num_negative_sign_w, minus);
    fill_groups(loc_->grouping, groups);
  }
  // The monetary record of the money examples: "$", "USD ", '.', ',', {3},
  // signs "" and "-", 2 fraction digits, symbol first, no space, sign first.
  void dollars() {
    set(&loc_->currency_symbol, &loc_->currency_symbol_w, "$");
    set(&loc_->int_curr_symbol, &loc_->int_curr_symbol_w, "USD ");
    set(&loc_->mon_decimal_point, &loc_->mon_decimal_point_w, ".");
    set(&loc_->mon_thousands_sep, &loc_->mon_thousands_sep_w, ",");
    set(&loc_->positive_sign, &loc_->positive_sign_w, "");
    set(&loc_->negative_sign, &loc_->negative_sign_w, "-");
    fill_groups(loc_->mon_grouping, {3});
    loc_->int_frac_digits = loc_->frac_digits = 2;
    loc_->p_cs_precedes = loc_->n_cs_precedes = 1;
    loc_->p_sep_by_space = loc_->n_sep_by_space = 0;
    loc_->p_sign_posn = loc_->n_sign_posn = 1;
  }
  void currency(const std::string& sym) { set(&loc_->currency_symbol, &loc_->currency_symbol_w, sym); }
  void signs(const std::string& plus, const std::string& minus) {
    set(&loc_->positive_sign, &loc_->positive_sign_w, plus);
    set(&loc_->negative_sign, &loc_->negative_sign_w, minus);
  }

 private:
  static void fill_groups(int32_t* g, const std::vector<int>& groups) {
    memset(g, 0, sizeof(int32_t) * XN_GROUPS);
    g[0] = static_cast<int32_t>(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) g[i + 1] = groups[i];
  }
  void set(unsigned char** mb, xn_wcval** w, const std::string& s) {
    bytes_.emplace_back(s.begin(), s.end());
    bytes_.back().insert(bytes_.back().end(), 4, 0);
    wides_.push_back(W(s));
    *mb = bytes_.back().data();
    *w = wides_.back().data();
  }
  xn_locrec* loc_;
  std::deque<std::vector<unsigned char>> bytes_;
  std::deque<WStr> wides_;
};

// A generated locale object and the glibc locale compiled from the same
// source and charmap.
struct LocalePair {
  const char* spec;
  const char* file;
  const char* glibc;
};
inline const std::vector<LocalePair>& oracle_locales() {
  static const std::vector<LocalePair> v = {
      {"en_us.8859-1", "en_us/0333.lco", "en_US.ISO-8859-1"},
      {"de_de.8859-1", "de_de/0333.lco", "de_DE.ISO-8859-1"},
      {"ja_jp.eucjp", "ja_jp/13ba.lco", "ja_JP.EUC-JP"},
      {"th_th.thai620", "th_th/e01d.lco", "th_TH.TIS-620"},
  };
  return v;
}

// Owns a generated record and its glibc twin.
struct Loaded {
  xn_locrec* loc = nullptr;
  locale_t glibc = static_cast<locale_t>(0);
  explicit Loaded(const LocalePair& p) {
    loc = mbtest::generated_locale(p.spec, p.file);
    glibc = mbtest::glibc_locale(p.glibc);
  }
  ~Loaded() {
    if (loc != nullptr) xn_lc_free(loc);
    if (glibc != static_cast<locale_t>(0)) freelocale(glibc);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  bool ok() const { return loc != nullptr && glibc != static_cast<locale_t>(0); }
};

// A random engine whose seed is printed with every failure of the test.
inline std::mt19937_64& rng() {
  static std::mt19937_64 r([] {
    const char* s = getenv("QVR_TEST_SEED");
    return s ? strtoull(s, nullptr, 10) : 20261227ULL;
  }());
  return r;
}

}  // namespace nftest
