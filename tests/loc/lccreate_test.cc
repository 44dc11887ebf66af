// Locale records: empty records and categories, creation from
// "default.lco", setlocale with file names and specifications, the setting
// text, shared locales, category copies, and failure records.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "locale/lcint.h"
#include "locale/locrec.h"
#include "locale/trie.h"
#include "loc_fixture.h"

namespace {

using loctest::LocTest;

// Takes locale records through their life and checks fields and error slot on the way: an empty
// record is made, filled by xn_setlocale_4 or xn_copy_cat from the object files under dist, and
// released. Rec owns such a record, set makes one call and returns its setting text, and composite
// builds the text expected when all categories carry one name. How a record is released depends on
// how it was filled: xn_lc_unload serves loaded and shared ones, while xn_free_nonshared_loc
// serves those made of category copies, which hold pointers into their sources.
std::string object(const std::string& rel) { return loctest::dist() + "/xnv/lc11/" + rel; }

// A file that cannot be read gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) { return qvr::test::read_file(path).value_or(""); }

// Copies the file src to dst and returns its text.
std::string slurp_to(const std::string& dst, const std::string& src) {
  // Callers use the returned text to cut damaged variants out of a good file; binary mode below
  // keeps the copy byte for byte.
  std::string text = slurp(src);
  FILE* f = fopen(dst.c_str(), "wb");
  if (f != nullptr) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return text;
}

// A record from xn_create_null_locale_4, released with xn_lc_unload.
struct Rec {
  xn_locrec* loc = nullptr;
  // EXPECT, because a fatal assertion returns and cannot be used in a constructor. If creation
  // fails, loc is the static no-memory record, which the destructor may pass to xn_lc_unload as
  // well.
  Rec() { EXPECT_EQ(xn_create_null_locale_4(&loc), 0); }
  ~Rec() { xn_lc_unload(loc); }
};

// The setting string of a call, released; "(null)" for none.
std::string set(xn_locrec* loc, int cat, const char* spec) {
  // The string belongs to the caller, so its text is copied before it is released; a failed call
  // gives null and leaves nothing to release.
  char* s = xn_setlocale_4(loc, cat, spec);
  if (s == nullptr) return "(null)";
  std::string r = s;
  xn_destroystring(s);
  return r;
}

// The text is compared whole, so the order of the six categories and the closing " ; " both count.
// An empty name leaves two spaces: "XN_CTYPE =  ; XN_COLLATE =  ; " and so on.
std::string composite(const char* name) {
  std::string s;
  for (const char* k : {"XN_CTYPE", "XN_COLLATE", "XN_NUMERIC", "XN_MONETARY", "XN_TIME", "XN_MESSAGES"})
    s += std::string(k) + " = " + name + " ; ";
  return s;
}

using LcCreateTest = LocTest;

TEST_F(LcCreateTest, EmptyRecord) {
  Rec r;
  xn_locrec* l = r.loc;
  EXPECT_EQ(l->errslot, 0);
  EXPECT_DOUBLE_EQ(l->caseconv_factor, 1.0);
  EXPECT_DOUBLE_EQ(l->max_expansion, 4.0);
  EXPECT_EQ(l->mbscoll_fn, nullptr);
  EXPECT_EQ(l->mbstowcs_fn, nullptr);
  EXPECT_EQ(l->toupper_tab, nullptr);
  EXPECT_NE(l->ctype_trie, nullptr);
  EXPECT_NE(l->coll_trie, nullptr);
  // Unset monetary numbers hold a marker of their own, since 0 is a meaningful value for these
  // fields in C's lconv.
  for (int32_t v : {l->int_frac_digits, l->frac_digits, l->p_cs_precedes, l->p_sep_by_space, l->n_cs_precedes,
                    l->n_sep_by_space, l->p_sign_posn, l->n_sign_posn})
    EXPECT_EQ(v, XN_MON_UNSET);
  for (int i = 0; i < XN_NCATS; ++i) {
    EXPECT_STREQ(l->codeset_name[i], "");
    EXPECT_STREQ(l->locale_name[i], "");
  }
  // Numbers outside 2 to 7 change nothing.
  xn_trie* t = l->ctype_trie;
  for (int c : {0, 1, 8, -1}) {
    xn_free_category(l, c);
    xn_make_null_category(l, c);
  }
  EXPECT_EQ(l->ctype_trie, t);
  EXPECT_EQ(set(l, XN_CAT_ALL, nullptr), composite(""));
}

TEST_F(LcCreateTest, NoMemoryGivesTheStaticRecord) {
  xn_locrec* l = nullptr;
  {
    // With the very first allocation failing there is no record to hold the error, so the caller
    // is given the address of a static one.
    auto fail = qvr::test::AllocFail::locale(1);
    EXPECT_EQ(xn_create_null_locale_4(&l), -1);
  }
  EXPECT_EQ(l, &xn_nomem_locale);
  EXPECT_EQ(l->errslot, XN_ENOMEM);
  EXPECT_EQ(l->mbscoll_fn, nullptr);
  // Each of the three release calls has to leave the static record alone: it is not heap memory,
  // and the next failure hands it out again with its error still set.
  xn_lc_unload(l);
  xn_free_nonshared_loc(l);
  xn_lc_free(l);
  EXPECT_EQ(xn_nomem_locale.errslot, XN_ENOMEM);
  // Failing later allocations while loading leaves a record to release.
  for (long n = 2; n < 400; n += 7) {
    xn_locrec* p = nullptr;
    int rc;
    {
      // The guard ends with this block, so the release below runs with allocation working again. n
      // goes 2, 9, 16 and on to 394.
      auto fail = qvr::test::AllocFail::locale(n);
      rc = xn_createlocale_4(&p);
    }
    // A load that succeeds needs no check, and the static record was checked above. What remains
    // is a partly loaded record, which must carry an error number and still be fit to unload.
    if (rc != 0 && p != &xn_nomem_locale) {
      EXPECT_NE(p->errslot, 0) << n;
    }
    xn_lc_unload(p);
  }
}

TEST_F(LcCreateTest, CreateFromDefault) {
  xn_locrec* l = nullptr;
  ASSERT_EQ(xn_createlocale_4(&l), 0);
  EXPECT_EQ(l->errslot, 0);
  EXPECT_EQ(set(l, XN_CAT_ALL, nullptr), composite("default.lco"));
  EXPECT_STREQ(l->codeset_name[XN_CATIX(XN_CAT_TIME)], "8859-1");
  // The name is kept in wide characters too; index 0 is the character type category.
  EXPECT_EQ(l->locale_name_w[0][0], static_cast<xn_wcval>('d'));
  EXPECT_EQ(l->single_byte, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(l->decimal_point), ".");
  xn_lc_unload(l);

  // A directory without the file falls back to the search.
  std::string dir = loctest::temp_dir() + "/";
  ASSERT_EQ(xn_createlocale2_4(&l, dir.c_str()), 0);
  xn_lc_unload(l);
  // A directory with its own default.lco is read first.
  std::string own = slurp_to(dir + "default.lco", object("ja_jp/13ba.lco"));
  ASSERT_EQ(xn_createlocale2_4(&l, dir.c_str()), 0);
  // The code set tells which file was read: the installed default has 8859-1, the Japanese copy
  // eucjp.
  EXPECT_STREQ(l->codeset_name[0], "eucjp");
  xn_lc_unload(l);
  unlink((dir + "default.lco").c_str());
  rmdir(dir.c_str());

  // No default.lco anywhere.
  loctest::env()["QUORVANTDIR"] = "/nonexistent";
  EXPECT_EQ(xn_createlocale_4(&l), -1);
  // As with no memory, a static record carries the error, so l can be read and unloaded like an
  // ordinary one.
  EXPECT_EQ(l, &xn_nofile_locale);
  EXPECT_EQ(l->errslot, XN_ENOFILE);
  xn_lc_unload(l);
}

TEST_F(LcCreateTest, SetFromFileNamesAndSpecifications) {
  struct Case {
    int cat;
    std::string spec;
    // Left empty where the text is not compared, as for the file given by its full path.
    std::string setting;
    const char* ctype_cs;
    // Can be nonzero although the call succeeds: XN_EMIXEDCS comes along with a valid setting.
    int err;
  } cases[] = {
      {XN_CAT_ALL, "en_us\\04e4.lco", composite("en_us\\04e4.lco"), "cp1252", 0},
      {XN_CAT_ALL, object("de_de/0333.lco"), "", "8859-1", 0},
      {XN_CAT_ALL, "native", composite("native"), "8859-1", 0},
      {XN_CAT_ALL, composite("ja_jp\\13ba.lco"), composite("ja_jp\\13ba.lco"), "eucjp", 0},
      // The other categories stay empty, so their code sets differ.
      {XN_CAT_CTYPE, "XN_CTYPE = en_us\\e01c.lco ; XN_TIME = x", "en_us\\e01c.lco", "utf8", XN_EMIXEDCS},
      {XN_CAT_ALL, "", composite("default.lco"), "8859-1", 0},
  };
  // The XN_CTYPE case asks for one category out of a text naming two: just its own part is used,
  // and the setting comes back as the bare name, without "XN_CTYPE = ".
  for (const Case& c : cases) {
    Rec r;
    std::string got = set(r.loc, c.cat, c.spec.c_str());
    ASSERT_NE(got, "(null)") << c.spec << " error " << r.loc->errslot;
    if (!c.setting.empty()) {
      EXPECT_EQ(got, c.setting) << c.spec;
    }
    EXPECT_EQ(r.loc->errslot, c.err) << c.spec;
    EXPECT_STREQ(r.loc->codeset_name[0], c.ctype_cs) << c.spec;
    // The query gives the same text again.
    EXPECT_EQ(set(r.loc, c.cat, nullptr), got) << c.spec;
  }
}

TEST_F(LcCreateTest, EnvironmentNamesPerCategory) {
  // An empty specification takes names from the environment. Just the time category has one here,
  // so the others fall back to default.lco.
  loctest::env()["XN_TIME"] = "he_il\\0394.lco";
  Rec r;
  // The time file's code set differs from the default's LC_CTYPE.
  EXPECT_EQ(set(r.loc, XN_CAT_ALL, ""), "(null)");
  EXPECT_EQ(r.loc->errslot, XN_ECATCS);
  // The refused category is emptied while numeric keeps default.lco, so a call for all categories
  // that fails can still have changed the record.
  EXPECT_EQ(r.loc->time.calendar, 0);
  EXPECT_STREQ(r.loc->locale_name[XN_CATIX(XN_CAT_NUMERIC)], "default.lco");

  // 0333 is the 8859-1 file, the code set of default.lco, so this time category is accepted beside
  // the others.
  loctest::env()["XN_TIME"] = "en_us\\0333.lco";
  std::string got = set(r.loc, XN_CAT_ALL, "");
  EXPECT_NE(got.find("XN_TIME = en_us\\0333.lco ; "), std::string::npos) << got;
  EXPECT_NE(got.find("XN_CTYPE = default.lco ; "), std::string::npos) << got;
  // XN_TIME is still set, and the result shows that XN_ALL overrides it.
  loctest::env()["XN_ALL"] = "en_us\\04e4.lco";
  EXPECT_EQ(set(r.loc, XN_CAT_ALL, ""), composite("en_us\\04e4.lco"));
  // Names from the environment stay inside the object tree.
  for (const char* bad : {"/etc/passwd", "../lc11/default.lco", "en_us\\..\\..\\x.lco"}) {
    // An absolute path, a leading "..", and a ".." between backslashes, which separate directories
    // in these names just as slashes do.
    loctest::env()["XN_ALL"] = bad;
    EXPECT_EQ(set(r.loc, XN_CAT_NUMERIC, ""), "(null)") << bad;
    EXPECT_EQ(r.loc->errslot, XN_ENOFILE) << bad;
    EXPECT_STREQ(reinterpret_cast<char*>(r.loc->decimal_point), ".");
  }
}

TEST_F(LcCreateTest, SettingErrors) {
  Rec r;
  // Loading first gives the failing calls something to keep, and it puts 8859-1 in the character
  // type category, which the Hebrew time file then clashes with.
  ASSERT_NE(set(r.loc, XN_CAT_ALL, "en_us\\0333.lco"), "(null)");
  struct Case {
    int cat;
    std::string spec;
    int err;
  } cases[] = {
      {8, "en_us\\0333.lco", XN_EINDEX},
      {0, "en_us\\0333.lco", XN_EINDEX},
      {XN_CAT_ALL, std::string(312, 'x'), XN_EINDEX},
      {XN_CAT_NUMERIC, "no_such\\file.lco", XN_ENOFILE},
      {XN_CAT_MONETARY, "XN_NUMERIC = en_us\\0333.lco", XN_ENOFILE},
      {XN_CAT_TIME, "he_il\\0394.lco", XN_ECATCS},
  };
  // The 312-character text gets the error of a bad category number, not that of a missing file. A
  // text that names only XN_NUMERIC has no part for the monetary category, and that does count as
  // a missing file.
  for (const Case& c : cases) {
    EXPECT_EQ(set(r.loc, c.cat, c.spec.c_str()), "(null)") << c.spec;
    EXPECT_EQ(r.loc->errslot, c.err) << c.spec;
  }
  // A file that did not open kept the numeric data; the refused time
  // category was emptied.
  EXPECT_STREQ(reinterpret_cast<char*>(r.loc->decimal_point), ".");
  EXPECT_EQ(r.loc->time.calendar, 0);
  EXPECT_STREQ(r.loc->locale_name[XN_CATIX(XN_CAT_TIME)], "");
  EXPECT_STREQ(r.loc->locale_name[XN_CATIX(XN_CAT_NUMERIC)], "en_us\\0333.lco");
}

TEST_F(LcCreateTest, BadFilesGiveTheirErrors) {
  std::string dir = loctest::temp_dir();
  std::string good = slurp_to(dir + "/good.lco", object("en_us/0333.lco"));
  struct Case {
    const char* name;
    std::string text;
    int err;
  } cases[] = {
      {"v12.lco", "FILE_TYPE=locale_object\nCOMPILER_VERSION=12\nN=3\n8859-1\n", 51},
      {"type.lco", "FILE_TYPE=other\n", XN_EBADFILE},
      {"nosect.lco", "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nN=3\n8859-1\n", XN_EBADFILE},
      {"cut.lco", good.substr(0, good.find("### LC_TIME") + 40), XN_ENOMEM},
      {"nocoll.lco", good.substr(0, good.find("as_specified")) + "bogus\n", 55},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name;
    loctest::write_text(path, c.text);
    Rec r;
    EXPECT_EQ(set(r.loc, XN_CAT_ALL, path.c_str()), "(null)") << c.name;
    EXPECT_EQ(r.loc->errslot, c.err) << c.name;
    unlink(path.c_str());
  }
  unlink((dir + "/good.lco").c_str());
  rmdir(dir.c_str());
}

TEST_F(LcCreateTest, SharedLocalesCountedAndFreedAtTheLastUnload) {
  std::string dir = loctest::temp_dir();
  std::string log = dir + "/xnv.log";
  loctest::env()["XNVLOG"] = "on";
  loctest::env()["XNVLOGFILE"] = log;
  // Called after the log settings change, here and again once XNVLOG is erased, so that the new
  // values take effect.
  qvr::debug_reset();
  xn_locrec* a = nullptr;
  xn_locrec* b = nullptr;
  xn_locrec* c = nullptr;
  ASSERT_EQ(xn_lc_load(&a, "en_US.1252", nullptr, nullptr), 0);
  // Letter case and the short form of the code set do not matter: both names lead to one shared
  // record, and this load adds a second use of it.
  ASSERT_EQ(xn_lc_load(&b, "en_us.cp1252", nullptr, nullptr), 0);
  EXPECT_EQ(a, b);
  ASSERT_EQ(xn_lc_load(&c, "en_us.8859-1", nullptr, nullptr), 0);
  EXPECT_NE(a, c);
  EXPECT_STREQ(a->codeset_name[0], "cp1252");
  xn_lc_unload(a);
  xn_lc_unload(c);
  char want[64];
  // The record is still alive through b, so its address can be put in the form the log uses.
  snprintf(want, sizeof want, "freeing locale 0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a)));
  std::string text = slurp(log);
  EXPECT_EQ(text.find(want), std::string::npos) << text;
  // The second unload for two loads is the one that frees. The log has to show it, since the
  // record itself cannot be looked at afterwards.
  xn_lc_unload(b);
  text = slurp(log);
  EXPECT_NE(text.find(want), std::string::npos) << text;
  // A failed load leaves an unshared record for the caller.
  xn_locrec* d = nullptr;
  EXPECT_EQ(xn_lc_load(&d, "zz_zz.8859-1", nullptr, nullptr), -1);
  EXPECT_NE(d->errslot, 0);
  xn_lc_unload(d);
  loctest::env().erase("XNVLOG");
  qvr::debug_reset();
  unlink(log.c_str());
  rmdir(dir.c_str());
}

TEST_F(LcCreateTest, CategoryCopies) {
  Rec src, he;
  ASSERT_NE(set(src.loc, XN_CAT_ALL, "en_us\\0333.lco"), "(null)");
  ASSERT_NE(set(he.loc, XN_CAT_ALL, "he_il\\0394.lco"), "(null)");
  xn_locrec* dst = nullptr;
  ASSERT_EQ(xn_create_null_locale_4(&dst), 0);
  // An empty source category: 18; a loaded target category: 19.
  Rec empty;
  EXPECT_EQ(xn_copy_cat(dst, empty.loc, XN_CAT_NUMERIC), -1);
  EXPECT_EQ(dst->errslot, XN_ENOCAT);
  ASSERT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_CTYPE), 0);
  // A copied category shares its tries and strings with the source, hence equal pointers, but gets
  // its own byte tables and lconv texts, hence the unequal ones.
  EXPECT_EQ(dst->ctype_trie, src.loc->ctype_trie);
  EXPECT_NE(dst->class_tab, nullptr);
  EXPECT_NE(dst->class_tab, src.loc->class_tab);
  ASSERT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_NUMERIC), 0);
  EXPECT_EQ(dst->decimal_point, src.loc->decimal_point);
  EXPECT_NE(dst->lconv.decimal_point, src.loc->lconv.decimal_point);
  EXPECT_STREQ(dst->lconv.decimal_point, ".");
  EXPECT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_NUMERIC), -1);
  EXPECT_EQ(dst->errslot, XN_EHAVECAT);
  // Character type and numeric are already loaded, so asking for all six is refused just as the
  // single copy was.
  EXPECT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_ALL), -1);
  EXPECT_EQ(dst->errslot, XN_EHAVECAT);
  // Messages in another code set are not flagged; a time category is.
  ASSERT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_COLLATE), 0);
  ASSERT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_MONETARY), 0);
  ASSERT_EQ(xn_copy_cat(dst, src.loc, XN_CAT_TIME), 0);
  // Cleared so that a number left by an earlier call is not taken for one from the messages copy.
  dst->errslot = 0;
  ASSERT_EQ(xn_copy_cat(dst, he.loc, XN_CAT_MESSAGES), 0);
  EXPECT_EQ(dst->errslot, 0);
  EXPECT_EQ(dst->yesexpr, he.loc->yesexpr);
  xn_free_nonshared_loc(dst);
  ASSERT_EQ(xn_create_null_locale_4(&dst), 0);
  for (int c : {XN_CAT_CTYPE, XN_CAT_COLLATE, XN_CAT_NUMERIC, XN_CAT_MONETARY, XN_CAT_MESSAGES})
    ASSERT_EQ(xn_copy_cat(dst, src.loc, c), 0) << c;
  // Copying is more lenient than xn_setlocale_4: a time category in another code set is taken and
  // flagged XN_EMIXEDCS, where setting it from a file fails with XN_ECATCS.
  ASSERT_EQ(xn_copy_cat(dst, he.loc, XN_CAT_TIME), 0);
  EXPECT_EQ(dst->errslot, XN_EMIXEDCS);
  EXPECT_EQ(dst->time.mon, he.loc->time.mon);
  EXPECT_EQ(dst->time.mon_count, 14);
  xn_free_nonshared_loc(dst);
  // The sources are intact.
  EXPECT_STREQ(reinterpret_cast<char*>(src.loc->decimal_point), ".");
  EXPECT_EQ(he.loc->time.mon_count, 14);

  // All six at once, with the eras of a copied time category.
  Rec ja;
  ASSERT_NE(set(ja.loc, XN_CAT_ALL, "ja_jp\\13ba.lco"), "(null)");
  ASSERT_EQ(xn_create_null_locale_4(&dst), 0);
  ASSERT_EQ(xn_copy_cat(dst, ja.loc, XN_CAT_ALL), 0);
  EXPECT_EQ(dst->time.era_count, 11);
  ASSERT_NE(dst->time.eras, nullptr);
  // The copy has an era array of its own, which goes with dst while ja keeps its own. The fourth
  // era starts in 1989, the first year of Heisei.
  EXPECT_NE(dst->time.eras, ja.loc->time.eras);
  EXPECT_EQ(dst->time.eras[3]->start_year, 1989);
  EXPECT_EQ(set(dst, XN_CAT_ALL, nullptr), composite("ja_jp\\13ba.lco"));
  xn_free_nonshared_loc(dst);
}

TEST_F(LcCreateTest, ReloadedCtypeRebuildsByteTables) {
  Rec r;
  ASSERT_NE(set(r.loc, XN_CAT_ALL, "en_us\\0333.lco"), "(null)");
  EXPECT_EQ(r.loc->toupper_tab[0xE9], 0xC9);  // e acute in Latin-1
  // Changing the character type under loaded categories succeeds and is only flagged, unlike
  // loading a time category that does not match it.
  ASSERT_NE(set(r.loc, XN_CAT_CTYPE, "he_il\\0394.lco"), "(null)");
  // Hebrew's 8859-8 has no case at 0xE9; the new tables come from the new
  // tries, and the other categories now differ in code set.
  EXPECT_EQ(r.loc->toupper_tab[0xE9], 0xE9);
  EXPECT_EQ(r.loc->errslot, XN_EMIXEDCS);
}

TEST_F(LcCreateTest, ThousandLoadUnloadCycles) {
  for (int i = 0; i < 1000; ++i) {
    xn_locrec* l = nullptr;
    ASSERT_EQ(xn_create_null_locale_4(&l), 0);
    // Gives 250 rounds each of Japanese and Hebrew and 500 of cp1252, so eras, other calendars and
    // plain tables are all built and released many times.
    const char* spec = i % 4 == 0 ? "ja_jp\\13ba.lco" : i % 4 == 1 ? "he_il\\0394.lco" : "en_us\\04e4.lco";
    char* s = xn_setlocale_4(l, XN_CAT_ALL, spec);
    ASSERT_NE(s, nullptr) << i;
    xn_destroystring(s);
    xn_lc_unload(l);
    xn_locrec* sh = nullptr;
    // Its one use ends within the round, so the next round has to load the shared record afresh
    // instead of finding it.
    ASSERT_EQ(xn_lc_load(&sh, "en_us.1252", nullptr, nullptr), 0);
    xn_lc_unload(sh);
  }
}

}  // namespace
