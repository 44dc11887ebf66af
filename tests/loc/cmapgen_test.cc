// The charmap-object generator over charmaps of its own: the charmap forms
// that the installed glibc charmaps do not use (decimal ranges, other
// escape and comment characters, decimal and octal bytes, a charmap found
// by an alias), and charmaps it must refuse.
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "loc_fixture.h"
#include "qvrloc/charmap.h"

namespace {

// Runs the generator as a separate program on small charmaps and judges it by its exit status and
// by the objects it leaves. Each test first writes gzipped charmaps into maps, then runs the
// generator over a code-set list, and only then loads objects from out/cm3 through the charmap
// library. Every test has its own scratch directory, so no object from another test can satisfy a
// check.
class Cmapgen : public loctest::LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    dir_ = loctest::temp_dir();
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/maps' '" + dir_ + "/out'").c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    LocTest::TearDown();
  }
  void charmap(const std::string& file, const std::string& text) {
    loctest::write_text(dir_ + "/maps/" + file, text);
    // The -f lets a test write the same charmap name again: gzip would otherwise not replace the
    // .gz file left by the previous round.
    ASSERT_EQ(system(("gzip -f '" + dir_ + "/maps/" + file + "'").c_str()), 0);
  }
  // Runs the generator over a code-set list; its exit status.
  int run(const std::string& codesets) {
    loctest::write_text(dir_ + "/codesets.txt", codesets);
    std::string cmd = std::string("'") + QVR_TEST_BIN + "/bin/cmapgen' '" + dir_ + "/codesets.txt' '" + dir_ +
                      "/maps' '" + dir_ + "/out' >/dev/null 2>&1";
    int st = system(cmd.c_str());
    // -1 stands for a command that did not exit normally, which no exit status can equal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // symbol text of the bytes in the object NNNN.cmo
  std::string syms(const char* file, const std::string& bytes) {
    xn_cmrec* cm = nullptr;
    std::string d = dir_ + "/out/cm3";
    std::string r;
    if (xn_cm_load(&cm, file, nullptr, d.c_str()) == 0) {
      char out[256];
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      // A successful result counts the terminator, so it is above 0 even for no symbols. A failed
      // load or conversion leaves r empty. The bytes must not be empty, because a length of 0
      // means terminated text.
      if (xn_mbstosyms(cm, out, sizeof out, &p, static_cast<int>(bytes.size())) > 0) r = out;
    }
    xn_cm_unload(cm);
    return r;
  }
  std::string dir_;
};

// Decimal 066 is 0x42 and octal 103 is 0x43, so A to D are consecutive bytes. The three-dot range
// counts its names in decimal, the two-dot range in hexadecimal: U00FE, U00FF, U0100, U0101 on
// bytes c0 to c3.
const char kForms[] =
    "<code_set_name> FORMS-1\n"
    "<comment_char> #\n"
    "<escape_char> \\\n"
    "% alias NOT-A-COMMENT-HERE\n"
    "CHARMAP\n"
    "# a comment line\n"
    "<A>          \\x41     LETTER A\n"
    "<B>          \\d066    LETTER B, decimal\n"
    "<C>          \\o103    LETTER C, octal\n"
    "<a\\>b>      \\x44     name with an escaped '>'\n"
    "<j0101>...<j0103> \\x8e\\xa1\n"
    "<U00FE>..<U0101>  \\xc0\n"
    "END CHARMAP\n"
    "<Z> \\x5a after the end\n";

TEST_F(Cmapgen, CharmapForms) {
  charmap("FORMS-1", kForms);
  charmap("OTHER-NAME", "<code_set_name> SOMETHING\n<escape_char> /\n% alias FORMS-ALIAS\nCHARMAP\n<X> /x58\nEND CHARMAP\n");
  // The second entry can be met only through the alias line inside OTHER-NAME, as no file bears
  // that name.
  ASSERT_EQ(run("0abc FORMS-1 bytes\n0abd FORMS-ALIAS bytes x\ne005 UCS-2LE ucs2le\n"), 0);
  struct {
    const char* file;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"0abc.cmo", "ABCD", "<A><B><C><a\\>b>"},
      {"0abc.cmo", "\x8e\xa1\x8e\xa2\x8e\xa3", "<j0101><j0102><j0103>"},
      {"0abc.cmo", "\xc0\xc1\xc2\xc3", "<U00FE><U00FF><U0100><U0101>"},
      {"0abc.cmo", "Z", ""},  // after END CHARMAP
      {"0abd.cmo", "X", "<X>"},
  };
  for (const auto& c : cases) EXPECT_EQ(syms(c.file, c.bytes), c.want) << c.want;
  xn_cmrec* cm = nullptr;
  std::string d = dir_ + "/out/cm3";
  ASSERT_EQ(xn_cm_load(&cm, "0abc.cmo", nullptr, d.c_str()), 0);
  EXPECT_STREQ(xn_cm_csname(cm), "FORMS-1");
  xn_cm_unload(cm);
  // The ucs2le entry is accepted, yet yields no object.
  EXPECT_NE(access((dir_ + "/out/cm3/e005.cmo").c_str(), F_OK), 0);
}

TEST_F(Cmapgen, RefusedCharmaps) {
  // Each body is placed between CHARMAP and END CHARMAP with '/' as escape. The range j01 to j09
  // needs nine keys, but one byte starting at fe has only fe and ff.
  struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"five bytes", "<A> /x41/x42/x43/x44/x45\n"},
      {"no bytes", "<A>\n"},
      {"unterminated name", "<A /x41\n"},
      {"range past its bytes", "<j01>...<j09> /xfe\n"},
      {"range names that differ", "<j01>...<k09> /x41\n"},
      {"name too long", "<" + std::string(71, 'n') + "> /x41\n"},
      {"name with a blank", "<a b> /x41\n"},
      {"bad byte form", "<A> /q41\n"},
      {"keys that nest", "<A> /x41\n<AB> /x41/x42\n"},
      {"no characters", ""},
  };
  for (const auto& c : cases) {
    charmap("BAD", "<code_set_name> BAD\n<escape_char> /\n<comment_char> %\nCHARMAP\n" + c.body + "END CHARMAP\n");
    EXPECT_NE(run("0abc BAD bytes\n"), 0) << c.what;
  }
  EXPECT_NE(run("0abc MISSING bytes\n"), 0);
}

}  // namespace
