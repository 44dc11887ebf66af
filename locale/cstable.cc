// The built-in code-set table: the names that stand in when the code-set
// registry file could not be read. Lookups are exact and the first row that
// matches wins. Two rows are kept exactly as the table has always had them:
// "csid933" (its neighbours are spelled ccsidNNN) and "ccsid28709", which
// names 29709, not 28709.
#include "locale/codeset.h"

#include <string.h>

namespace {

// Maps lower-case code-set names to numbers through one constant array, which is read in two ways:
// a linear search by name, and a row count with an indexed getter that lets a caller list the
// rows. The array is never written, so calls share no changing state and may come in any order.
struct Row {
  const char* name;
  xn_csnum num;
};

// Several names may share a number, as "c", "posix" and "latin-1" all give 819, so a number does
// not lead back to a single name. "greek" stands twice with 737: a search stops at the first, but
// both count as rows and shift the indexes after them.
const Row kRows[] = {
    {"ebcdic", 37}, {"ebcdic-us", 37}, {"ascii", 364}, {"unitedstates", 437}, {"cp437", 437},
    {"greek", 737}, {"greek", 737}, {"8859-7", 813}, {"latin-greek", 813},
    {"c", 819}, {"posix", 819}, {"8859-1", 819}, {"latin-1", 819},
    {"korhstextsbcs", 833}, {"ccsid833", 833}, {"korhstdbcs", 834}, {"ccsid834", 834},
    {"tchhstdbcs", 835}, {"ccsid835", 835}, {"schhstextsbcs", 836}, {"ccsid836", 836},
    {"schhstdbcs", 837}, {"ccsid837", 837}, {"pc-latin-1", 850}, {"pc-latin-2", 852},
    {"pc-data-hebrew", 856}, {"pc-hebrew-saa", 856},
    {"pc-cyrillic", 866}, {"cis-1", 866}, {"pc866", 866},
    {"8859-2", 912}, {"latin-2", 912}, {"cyrillic-8bit", 915}, {"8859-5", 915}, {"latin-cyrillic", 915},
    {"8859-8", 916}, {"latin-hebrew", 916}, {"8859-9", 920}, {"latin-5", 920},
    {"ccsid932", 932}, {"sjis-s", 932}, {"pc-sjis", 932},
    {"korhstmxexsbcs", 933}, {"csid933", 933}, {"schmxexsbcs", 935}, {"ccsid935", 935},
    {"tchhstmxexsbcs", 937}, {"ccsid937", 937}, {"iso-7-german", 1011}, {"646de", 1011},
    {"iso-7-danish", 1017}, {"pc1046", 1046}, {"arabic-pc", 1046}, {"8859-6", 1089}, {"latin-arabic", 1089},
    {"east-europe", 1250}, {"cp1250", 1250}, {"pc-slavic", 1251}, {"cp1251", 1251},
    {"west-europe", 1252}, {"cp1252", 1252}, {"pc-greek", 1253}, {"cp1253", 1253},
    {"pc-latin5", 1254}, {"cp1254", 1254}, {"pc-turkish", 1254}, {"pc-hebrew", 1255}, {"cp1255", 1255},
    {"pc-arabic", 1256}, {"cp1256", 1256}, {"eucjp", 5050}, {"tchhstexsbcs", 28709},
    {"ccsid28709", 29709},
    {"8859-3", 0xe002}, {"latin-3", 0xe002}, {"8859-4", 0xe003}, {"latin-4", 0xe003},
    {"unicode", 0xe005}, {"sjis", 0xe006}, {"shift-jis", 0xe006}, {"ujis", 0xe007},
    {"big5", 0xe008}, {"big-5", 0xe008}, {"sbig5", 0xe009}, {"shift-big-5", 0xe009},
    {"ccdc", 0xe00a}, {"cccii", 0xe00b}, {"ksc", 0xe00c}, {"ks5601", 0xe00c}, {"cp949", 0xe00c},
    {"gb", 0xe00d}, {"gb2312-80", 0xe00d}, {"guobiao2312", 0xe00d}, {"chngcase", 0xe00e},
    {"banga", 0xe00f}, {"shift1", 0xe010}, {"rot13", 0xe011}, {"swap0to9", 0xe012}, {"pcwin", 0xe013},
    {"qacvtest", 0xe015}, {"swap09-nl", 0xe016}, {"qa-unix-client", 0xe017}, {"qa-unix-server", 0xe018},
    {"qa-win-client", 0xe019}, {"mik", 0xe01a}, {"utf8", 0xe01c}, {"thai", 0xe01d}, {"thai620", 0xe01d},
    {"sopstw", 0xe01e}, {"euctw", 0xe01f}, {"cns", 0xe01f}, {"tst", 0xe020}, {"qa-win-950", 0xe021},
    {"cns-extended", 0xe022}, {"eucxtw", 0xe022}, {"qa-win-932", 0xe023}, {"koi-8", 0xe026},
    {"csk", 0xe027}, {"mazovia", 0xe028}, {"maz", 0xe028}, {"roman8", 0xe029},
    {"qa-win-unicode", 0xe02a}, {"qa-unix-big5", 0xe02b},
};

}  // namespace

namespace qvr {

// The argument must be non-null, terminated and already lower-cased, because strcmp does not fold
// case: "latin-1" gives 819, while "Latin-1" matches no row and gives XN_NOCS.
xn_csnum builtin_codeset(const char* lowered) {
  for (const Row& r : kRows)
    if (strcmp(r.name, lowered) == 0) return r.num;
  return XN_NOCS;
}

// Taken from the array's size, so the count follows when rows are added or removed; duplicate
// names are counted too.
int builtin_codeset_rows() { return static_cast<int>(sizeof kRows / sizeof kRows[0]); }

}  // namespace qvr

namespace qvr {

// Valid indexes run from 0 to builtin_codeset_rows() - 1. The name handed out is a string literal
// that lives as long as the program, so the caller must not free it.
bool builtin_codeset_row(int i, const char** name, xn_csnum* num) {
  // Returns before either output is written, so after false the caller's variables keep their old
  // values.
  if (i < 0 || i >= builtin_codeset_rows()) return false;
  *name = kRows[i].name;
  *num = kRows[i].num;
  return true;
}

}  // namespace qvr
