// Feeds outside patterns and subjects to MATCHES and LIKE. The first byte
// chooses MATCHES or LIKE, the program locale (single-byte en_US.1252 or
// en_US.utf8, or none, where ranges compare by byte value), the escape
// character and whether the comparison goes through a collation with
// ignorable and equivalent strings (lists set on the loaded UTF-8 locale);
// the second splits the rest into a pattern and a subject. Every engine must finish in bounded time without
// a fault, and on short inputs give what the plain recursive walk of the
// pattern rules gives: the single-byte matcher and rwildmatch in the
// single-byte locale, the compiled matcher (by its nodes) on ASCII text in
// the UTF-8 locale.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "locale/locrec.h"
#include "qvrrun/match.h"
#include "runtime/core/tls.h"
#include "tests/support/match_ref.h"
#include "values/locenv/xnvenv.h"
#include "values/match/match.h"

namespace {

xn_locrec* program = nullptr;
xn_locrec* utf8 = nullptr;
xn_locrec* aware = nullptr;  // UTF-8 with '-' ignorable, "ss" = sharp s, "ae" = a-umlaut

unsigned char* ignorable[] = {reinterpret_cast<unsigned char*>(const_cast<char*>("-")), nullptr};
xn_collpair pairs[] = {
    {reinterpret_cast<unsigned char*>(const_cast<char*>("ss")), reinterpret_cast<unsigned char*>(const_cast<char*>("\xc3\x9f"))},
    {reinterpret_cast<unsigned char*>(const_cast<char*>("ae")), reinterpret_cast<unsigned char*>(const_cast<char*>("\xc3\xa4"))},
    {nullptr, nullptr}};

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string x = std::string(QVR_TEST_DIST) + "/xnv/";
  std::string path = x + "lc11;" + x + "cv9;" + x + "cm3";
  setenv("XN_PATH", path.c_str(), 0);
  if (valstateget() == nullptr || xnv_envinit(XNV_CLIENT) != 0) abort();
  program = xnv_env.locale;
  int32_t flags[XNV_NCATS];
  if (xnv_loadlocale(&utf8, "en_US.utf8", flags) != 0) abort();
  if (xnv_loadlocale(&aware, "en_US.utf8", flags) != 0) abort();
  aware->coll_ignorable = ignorable;
  aware->coll_equivalents = pairs;
}

void check(bool ok) {
  if (!ok) abort();
}

bool ascii(const std::string& t) {
  for (unsigned char c : t)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

std::vector<uint32_t> codes(const std::string& t) {
  std::vector<uint32_t> v;
  for (unsigned char c : t) {
    if (c == 0) break;
    v.push_back(c);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 2) return 0;
  const bool like = (data[0] & 1) != 0;
  const bool wide_locale = (data[0] & 2) != 0;
  static const char escapes[] = {'\\', '!', '*', '['};
  const char esc = escapes[(data[0] >> 2) & 3];
  const int any = like ? '%' : '*', one = like ? '_' : '?';
  size_t rest = size - 2;
  size_t plen = rest == 0 ? 0 : data[1] % (rest + 1);
  std::string pattern(reinterpret_cast<const char*>(data + 2), plen);
  std::string subject(reinterpret_cast<const char*>(data + 2 + plen), rest - plen);
  const bool shortcase = pattern.size() <= 12 && subject.size() <= 12;

  if ((data[0] & 16) != 0) {
    // Through the collation: no fault, a result and at most -202.
    xnv_env.locale = aware;
    settoerrno(0);
    int c = matchtext(subject.data(), static_cast<int>(subject.size()), pattern.data(),
                      static_cast<int>(pattern.size()), any, one, esc, 1);
    check(c == 0 || c == 1);
    int ce = gettoerrno();
    check(ce == 0 || ce == -202);
    xnv_env.locale = program;
    settoerrno(0);
    return 0;
  }
  // No program locale: the single-byte matcher with ranges by byte value.
  const bool no_locale = !wide_locale && (data[0] & 32) != 0;
  xnv_env.locale = wide_locale ? utf8 : no_locale ? nullptr : program;
  const bool bycode = no_locale || xn_lochead_of(program)->codeset_order != 0;
  settoerrno(0);
  int r = matchtext(subject.data(), static_cast<int>(subject.size()), pattern.data(),
                    static_cast<int>(pattern.size()), any, one, esc, 0);
  check(r == 0 || r == 1);
  int e = gettoerrno();
  check(e == 0 || e == -202);

  std::string s0(subject.c_str()), p0(pattern.c_str());
  int w = rwildmatch(s0.c_str(), p0.c_str(), any, one);
  check(w >= -1 && w <= 1);

  if (!wide_locale) {
    int sb = sbmatch(subject.data(), static_cast<int>(subject.size()), pattern.data(),
                     static_cast<int>(pattern.size()), any, one, esc);
    // Again, through what the first call kept of the pattern.
    check(sbmatch(subject.data(), static_cast<int>(subject.size()), pattern.data(),
                  static_cast<int>(pattern.size()), any, one, esc) == sb);
    if (shortcase) {
      qvr::testing_support::RefWalk ref{codes(subject), {}, static_cast<uint32_t>(any),
                                        static_cast<uint32_t>(one), static_cast<uint32_t>(static_cast<unsigned char>(esc)),
                                        bycode};
      for (unsigned char c : pattern) ref.p.push_back(c);
      int want = ref.walk(0, 0);
      if (!ref.capped) check(sb == want);
      if (esc == '\\') {
        qvr::testing_support::RefWalk wref{codes(s0), codes(p0), static_cast<uint32_t>(any),
                                           static_cast<uint32_t>(one), '\\', bycode};
        int wwant = wref.walk(0, 0);
        // -1: a byte the code set does not define.
        if (!wref.capped && w != -1) check(w == wwant);
      }
    }
  } else if (shortcase && ascii(pattern) && ascii(subject)) {
    std::vector<xn_wcval> wp;
    for (unsigned char c : pattern) wp.push_back(c);
    wp.push_back(0);
    patcomp* pc = patcompile(wp.data(), any, one, static_cast<unsigned char>(esc), 0);
    check(pc != nullptr);
    qvr::testing_support::RefNodes ref;
    for (const patnode* k = patnodes(pc); k != nullptr; k = k->next) ref.nodes.push_back(k);
    ref.s = codes(subject);
    ref.loc = utf8;
    int want = ref.walk(0, 0);
    int got = patmatch(subject.data(), static_cast<int>(subject.size()), pc, 0);
    if (!ref.capped) check(got == want);
    patfree(pc);
  }
  xnv_env.locale = program;
  settoerrno(0);
  return 0;
}
