// The code-set registry (file, cache, built-in table) and the builders of
// locale-object, converter and message-directory names.
#include "loc_fixture.h"

namespace {

// Checks how code-set names become numbers, and how those numbers go into locale-object, converter
// and message-directory names. CodeSet gives each test a temporary directory, and reg() writes
// small registry files there. Tests either load such a file with xn_cache_registry, after which
// lookups with a null path use the cache or the built-in table, or pass a path so that the lookup
// reads the file itself. The load must therefore come before the null-path lookups that depend on
// it. Names derives from CodeSet and loads a path that does not exist, so its cases resolve
// against the built-in table.
class CodeSet : public loctest::LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    dir = loctest::temp_dir();
  }
  // The path is in single quotes so that the shell takes it as one word. A nonzero status from rm
  // fails the test.
  void TearDown() override {
    LocTest::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  // Each call writes a new file (registry0, registry1, ...), so a loop over several texts never
  // reuses a path. The file stays until TearDown removes the directory.
  std::string reg(const std::string& text) {
    std::string p = dir + "/registry" + std::to_string(n++);
    loctest::write_text(p, text);
    return p;
  }
  std::string dir;
  int n = 0;
};

TEST_F(CodeSet, CachedRegistryNamesAndNumbers) {
  // The text covers a comment line, leading blanks, a tab before the number and words after it.
  // 65537 is 0x10001, of which the low 16 bits remain, so "big" is expected to give 1.
  std::string p = reg("# comment line\n8859-1 819\n  CP1252\t1252 further words here\nbig 65537\n");
  int err = 0;
  xn_cache_registry(&err, p.c_str());
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(qvr::registry_cached());
  struct Case {
    const char* name;
    xn_csnum num;
    int err;
  } cases[] = {
      {"8859-1", 819, 0}, {"cp1252", 1252, 0}, {"Cp1252", 1252, 0}, {"big", 1, 0},
      {"1252", 1252, 0},        // not in the file, but a number
      {"70000", XN_NOCS, 7},    // a number above 65535
      {"cp1250", XN_NOCS, 7},   // the built-in table is not consulted while a cache exists
      {"", XN_NOCS, 7},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a 7 from one case cannot show up in the next.
    err = 0;
    EXPECT_EQ(xn_cs_name2cs_num(&err, c.name, nullptr), c.num) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
  // A null name has its own error, while the empty name above gives 7.
  err = 0;
  EXPECT_EQ(xn_cs_name2cs_num(&err, nullptr, nullptr), XN_NOCS);
  EXPECT_EQ(err, XN_ENULLSTR);
}

TEST_F(CodeSet, MalformedRegistriesSwitchToTheBuiltInTable) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"number ends the file", "8859-1 819\ncp1252 1252"},
      {"name of 22 characters", "abcdefghijklmnopqrstuv 5\n"},
      {"no number", "8859-1 \n"},
      {"name at the end", "8859-1 819\nlonely"},
      {"letters for a number", "8859-1 abc\n"},
  };
  for (const Case& c : cases) {
    int err = 0;
    xn_cache_registry(&err, reg(c.text).c_str());
    EXPECT_EQ(err, XN_EBADFILE) << c.name;
    EXPECT_FALSE(qvr::registry_cached()) << c.name;
    EXPECT_TRUE(qvr::registry_builtin()) << c.name;
    // None of these texts contains cp1250, so 1250 can come only from the built-in table. With a
    // cache in place the same name fails.
    EXPECT_EQ(xn_cs_name2cs_num(&err, "cp1250", nullptr), 1250) << c.name;
  }
  // 21 characters is the limit, not an error.
  int err = 0;
  xn_cache_registry(&err, reg("abcdefghijklmnopqrstu 5\n").c_str());
  EXPECT_EQ(err, 0);
  EXPECT_EQ(xn_cs_name2cs_num(&err, "ABCDEFGHIJKLMNOPQRSTU", nullptr), 5);
  // A name is cut to 21 characters before the lookup.
  EXPECT_EQ(xn_cs_name2cs_num(&err, "abcdefghijklmnopqrstuvwxyz", nullptr), 5);
}

TEST_F(CodeSet, MissingRegistryGivesError15AndTheBuiltInTable) {
  // The load reports an error and still leaves lookups working, so the numbers are checked after
  // the failure.
  int err = 0;
  xn_cache_registry(&err, (dir + "/none").c_str());
  EXPECT_EQ(err, XN_ENOREG);
  EXPECT_TRUE(qvr::registry_builtin());
  struct Case {
    const char* name;
    xn_csnum num;
  } cases[] = {{"cp1252", 1252}, {"C", 819}, {"posix", 819}, {"utf8", 0xe01c}, {"eucjp", 5050},
               {"csid933", 933}, {"ccsid28709", 29709}, {"unicode", 0xe005}, {"qa-unix-big5", 0xe02b},
               {"greek", 737}, {"819", 819}};
  for (const Case& c : cases) EXPECT_EQ(xn_cs_name2cs_num(&err, c.name, nullptr), c.num) << c.name;
  // Pins the size of the built-in table; adding or removing a row means changing this count.
  EXPECT_EQ(qvr::builtin_codeset_rows(), 123);
}

TEST_F(CodeSet, WithoutACacheTheFileItselfIsRead) {
  // The final line has no line end on purpose. Lookups that match an earlier line return before
  // reaching it, and those that get as far as it fail.
  std::string p = reg("8859-1 819\n#x\ncp1252 1252\nlast 7");
  int err = 0;
  EXPECT_EQ(xn_cs_name2cs_num(&err, "cp1252", p.c_str()), 1252);
  EXPECT_EQ(xn_cs_name2cs_num(&err, "8859-1", p.c_str()), 819);
  EXPECT_EQ(err, 0);
  // Reaching the last line (which has no line end) while skipping: error 11.
  EXPECT_EQ(xn_cs_name2cs_num(&err, "absent", p.c_str()), XN_NOCS);
  EXPECT_EQ(err, XN_EBADFILE);
  // The matched entry's number must be followed by a character.
  err = 0;
  EXPECT_EQ(xn_cs_name2cs_num(&err, "last", p.c_str()), XN_NOCS);
  EXPECT_EQ(err, XN_EBADFILE);
  // No file at all: 15, even for a number.
  err = 0;
  EXPECT_EQ(xn_cs_name2cs_num(&err, "1252", (dir + "/none").c_str()), XN_NOCS);
  EXPECT_EQ(err, XN_ENOREG);
  // A file that ends properly lets numbers through.
  std::string q = reg("8859-1 819\n");
  // "1252" is not an entry of this file, so it is taken as a number once the whole file has been
  // read. err was not reset after the failure above, so only the returned number is checked.
  EXPECT_EQ(xn_cs_name2cs_num(&err, "1252", q.c_str()), 1252);
}

TEST_F(CodeSet, InstalledRegistryIsFoundByTheSearch) {
  int err = 0;
  xn_cache_registry(&err, nullptr);
  EXPECT_EQ(err, 0);
  // Stops the test if no file was cached, since the built-in table knows some of these names too
  // and could hide a failed search.
  ASSERT_TRUE(qvr::registry_cached());
  EXPECT_EQ(xn_cs_name2cs_num(&err, "UTF-8", nullptr), 0xe01c);
  EXPECT_EQ(xn_cs_name2cs_num(&err, "windows-1252", nullptr), 1252);
  EXPECT_EQ(xn_cs_name2cs_num(&err, "8859-1", nullptr), 819);
  EXPECT_EQ(xn_cs_name2cs_num(&err, "ccsid28709", nullptr), 29709);
}

class Names : public CodeSet {
 protected:
  void SetUp() override {
    CodeSet::SetUp();
    int err = 0;
    // Needs dir, so CodeSet::SetUp has to run first. The load is expected to fail, and err is
    // dropped.
    xn_cache_registry(&err, (dir + "/none").c_str());  // built-in table
  }
};

// The code-set number appears as four hex digits: 819 is 0x0333, 1252 is 0x04e4 and 5050 is
// 0x13ba. A modifier follows the digits directly, and letters are folded to lower case. In a
// category list the code sets must agree, no category may repeat, and the separator is exactly " ;
// ", optional at the end.
TEST_F(Names, LocaleObjectNames) {
  struct Case {
    const char* spec;
    // Put before each name of a category list, with the byte 0xff between; a single locale's
    // specification ignores it.
    const char* dir;
    const char* out;  // NULL: error 7
  } cases[] = {
      {"En_Us.8859-1@eur", nullptr, "en_us\\0333eur.lco"},
      {"en_us.819", nullptr, "en_us\\0333.lco"},
      {"en_us.cp1252", "ignored", "en_us\\04e4.lco"},
      {"ja_jp.eucjp", nullptr, "ja_jp\\13ba.lco"},
      {"en_us.8859-1@toolong", nullptr, nullptr},
      {"en_us.8859-1@", nullptr, nullptr},
      {"en_us.nosuchcodeset", nullptr, nullptr},
      {"en_us.", nullptr, nullptr},
      {"enus.819", nullptr, nullptr},
      {"e1_us.819", nullptr, nullptr},
      {"en_us.819 trailing", nullptr, nullptr},
      {"en_us.abcdefghijklmnopqrstuv", nullptr, nullptr},
      {"en_us.#819", nullptr, nullptr},
      {"XN_CTYPE = en_us.819 ; XN_COLLATE = fr_fr.819 ; ", nullptr,
       "XN_CTYPE = en_us\\0333.lco ; XN_COLLATE = fr_fr\\0333.lco ; "},
      {"XN_CTYPE = en_us.819 ; XN_TIME = de_de.8859-1", "/d/x",
       "XN_CTYPE = /d/x\xff" "en_us\\0333.lco ; XN_TIME = /d/x\xff" "de_de\\0333.lco"},
      {"XN_CTYPE = en_us.819 ; XN_COLLATE = fr_fr.1252", nullptr, nullptr},
      {"XN_CTYPE = en_us.819 ; XN_CTYPE = en_us.819", nullptr, nullptr},
      {"XN_CTYPE = en_us.819 ;XN_TIME = en_us.819", nullptr, nullptr},
      {"XN_BOGUS = en_us.819", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char out[512] = "unchanged";
    int err = 0;
    int rc = xn_lc_spec2lc_fname(&err, c.spec, out, nullptr, c.dir);
    if (c.out) {
      EXPECT_EQ(rc, 0) << c.spec;
      EXPECT_STREQ(out, c.out) << c.spec;
    } else {
      EXPECT_EQ(rc, -1) << c.spec;
      EXPECT_EQ(err, XN_EINVAL) << c.spec;
    }
  }
}

// Unlike the locale-object names, a category list here must end with " ; ": the same two
// categories give 819 with it and XN_NOCS without it. A bare code-set name or number is accepted
// as well.
TEST_F(Names, SpecificationToCodeSetNumber) {
  struct Case {
    const char* spec;
    xn_csnum num;
  } cases[] = {
      {"en_us.819", 819},
      {"8859-1", 819},
      {"819", 819},
      {"en_us.utf8@x", 0xe01c},
      {"XN_CTYPE = en_us.819 ; XN_COLLATE = fr_fr.819 ; ", 819},
      {"XN_CTYPE = en_us.819 ; XN_COLLATE = fr_fr.1252 ; ", XN_NOCS},
      {"XN_CTYPE = en_us.819 ; XN_CTYPE = en_us.819 ; ", XN_NOCS},
      {"XN_CTYPE = en_us.819 ; XN_COLLATE = fr_fr.819", XN_NOCS},
      {"XN_CTYPE = en_us.819 ; junk", XN_NOCS},
      {"en_us.bogus", XN_NOCS},
      {"70000", XN_NOCS},
  };
  for (const Case& c : cases) {
    int err = 0;
    EXPECT_EQ(xn_lc_spec2cs_num(&err, c.spec, nullptr), c.num) << c.spec;
    EXPECT_EQ(err, c.num == XN_NOCS ? XN_EINVAL : 0) << c.spec;
  }
}

TEST_F(Names, MessageDirectories) {
  // Exactly large enough: five characters of locale, the backslash, four hex digits and the
  // terminator make 11.
  char out[11];
  int err = 0;
  ASSERT_EQ(xn_lc_spec2msg_dname(&err, "en_us.819", out, nullptr, nullptr), 0);
  EXPECT_STREQ(out, "en_us\\0333");
  // The XN_MESSAGES entry decides the result, not the XN_CTYPE entry before it.
  ASSERT_EQ(xn_lc_spec2msg_dname(&err, "XN_CTYPE = en_us.819 ; XN_MESSAGES = de_de.819 ; ", out, nullptr, nullptr), 0);
  EXPECT_STREQ(out, "de_de\\0333");
  // With a directory the message directory is still the locale's own.
  ASSERT_EQ(xn_lc_spec2msg_dname(&err, "XN_MESSAGES = fr_fr.1252", out, nullptr, "/some/dir"), 0);
  EXPECT_STREQ(out, "fr_fr\\04e4");
  // A category list without XN_MESSAGES has no message directory to name.
  EXPECT_EQ(xn_lc_spec2msg_dname(&err, "XN_CTYPE = en_us.819", out, nullptr, nullptr), -1);
  EXPECT_EQ(err, XN_EINVAL);
  // Reset so that the next check cannot pass on the XN_EINVAL left by the call above.
  err = 0;
  EXPECT_EQ(xn_lc_spec2msg_dname(&err, "en_us.819@toolong", out, nullptr, nullptr), -1);
  EXPECT_EQ(err, XN_EINVAL);
}

// The two numbers are written in argument order, four lower-case hex digits each, so 819 and 1252
// give 033304e4.
TEST_F(Names, ConverterNames) {
  char out[64];
  xn_cs_nums2cv_fname(nullptr, 819, 1252, out, "d:\\x");
  // The literal is split after \xff because a hex escape would otherwise take in the digits that
  // follow.
  EXPECT_STREQ(out, "d:\\x\xff" "033304e4.cvo");
  xn_cs_nums2cv_fname(nullptr, 819, 1252, out, nullptr);
  EXPECT_STREQ(out, "033304e4.cvo");
  // An empty directory counts as none, just as a null one does, so no 0xff is written.
  xn_cs_nums2cv_fname(nullptr, 0xE01C, 0x13BA, out, "");
  EXPECT_STREQ(out, "e01c13ba.cvo");
}

TEST_F(Names, PiecesAndFileNames) {
  char out[32];
  int err = 0;
  // The code set is cut to five characters and the modifier to four. On failure out holds what was
  // written before the bad piece: "8z9" stops at the z and leaves "de_DE.8".
  struct Spec {
    const char* lt;
    const char* cs;
    const char* mod;
    int rc;
    const char* out;
  } specs[] = {
      {"en_US", "819", "", 0, "en_US.819"},
      {"en_US", "819", nullptr, 0, "en_US.819"},
      {"de_DE", "e01c", "euro", 0, "de_DE.e01c@euro"},
      {"de_DE", "1234567", "", 0, "de_DE.12345"},
      {"de_DE", "123", "abcdef", 0, "de_DE.123@abcd"},
      {"deDE", "819", "", -1, ""},
      {"de_DE", "", "", -1, "de_DE."},
      {"de_DE", "8z9", "", -1, "de_DE.8"},
  };
  for (const Spec& s : specs) {
    err = 0;
    EXPECT_EQ(xn_lc_pieces2lc_spec(&err, s.lt, s.cs, s.mod, out), s.rc) << s.lt << " " << s.cs;
    EXPECT_STREQ(out, s.out);
    EXPECT_EQ(err, s.rc ? XN_EINVAL : 0);
  }
  // A null error pointer is accepted; the return value alone reports the failure.
  EXPECT_EQ(xn_lc_pieces2lc_spec(nullptr, "bad", "819", "", out), -1);

  // The reverse direction: e01c becomes decimal 57372, the territory is put in upper case, and
  // either slash may separate the parts. The ".lco" ending is optional, and a modifier is cut to
  // four characters. A wrong separator returns -1 with err still 0.
  struct Piece {
    const char* fname;
    int rc;
    int err;
    const char* lt;
    const char* cs;
    const char* mod;
  } pieces[] = {
      {"en_us\\0333.lco", 0, 0, "en_US", "819", ""},
      {"EN_us/04e4euro.lco", 0, 0, "en_US", "1252", "euro"},
      {"ja_jp\\e01cab", 0, 0, "ja_JP", "57372", "ab"},
      {"en_us\\0333abcdefg.lco", 0, 0, "en_US", "819", "abcd"},
      {"en_usX0333.lco", -1, 0, "en_US", "", ""},
      {"e1_us\\0333.lco", -1, XN_EINVAL, "", "", ""},
      {"en_us\\z333.lco", -1, XN_EINVAL, "en_US", "", ""},
  };
  for (const Piece& p : pieces) {
    char lt[8], cs[8], mod[8];
    err = 0;
    EXPECT_EQ(xn_lc_fname2lc_pieces(&err, p.fname, lt, cs, mod), p.rc) << p.fname;
    EXPECT_EQ(err, p.err) << p.fname;
    // A failing call may already have stored the locale, which is compared where the row gives
    // one. An empty lt in a failing row means its contents are not checked.
    if (p.rc == 0 || p.lt[0]) {
      EXPECT_STREQ(lt, p.lt) << p.fname;
    }
    // The buffers start uninitialised, so the code set and modifier are compared only after
    // success.
    if (p.rc == 0) {
      EXPECT_STREQ(cs, p.cs) << p.fname;
      EXPECT_STREQ(mod, p.mod) << p.fname;
    }
  }
}

}  // namespace
