// Feeds outside text to the name routines: the first byte chooses whether
// DELIMIDENT is set; the rest is a cursor name, an identifier to quote and
// a word to look up. The name check must copy at most 18 bytes and accept
// only what it may; a quoted identifier must fit the room quoteident_room
// gives and unquote to the identifier (or be the identifier itself).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/support/fuzz_home.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "values/text/ident.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  if (valstateget() == nullptr) abort();
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 1) return 0;
  const bool delim = (data[0] & 1) != 0;
  check(rt_qvr_putenv(delim ? "DELIMIDENT=y" : "DELIMIDENT=") == 0);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* s = text.c_str();  // cut at the first NUL, as a C caller's text is
  size_t n = strlen(s);

  // Name check: the output holds at most 18 bytes and a NUL, and a name
  // it accepts is the input without trailing blanks.
  std::vector<char> out(IDENT_MAX + 2, '\x55');
  if (chkident(s, delim ? "y" : nullptr, out.data()) == 0) {
    check(n >= 1 && n <= IDENT_MAX);
    check(out[IDENT_MAX + 1] == '\x55');
    size_t m = strlen(out.data());
    check(m <= n && text.compare(0, m, out.data()) == 0);
    for (size_t i = m; i < n; i++) check(s[i] == ' ');
    if (!delim) check(m > 0 && s[0] != ' ');
  }

  // Quoting: never past its room; the result is the identifier, its cut
  // copy, or a quoted form of the cut copy.
  size_t room = static_cast<size_t>(quoteident_room(static_cast<int>(n)));
  std::vector<char> q(room + 1, '\x55');
  quoteident(s, q.data());
  check(q[room] == '\x55');
  std::string r = q.data();
  size_t cut = n;
  while (cut > 0 && s[cut - 1] == ' ') cut--;
  std::string base = text.substr(0, cut);
  if (r != text.substr(0, n) && r != base) {
    check(delim && r.size() >= 2 && r.front() == '"' && r.back() == '"');
    std::string back;
    for (size_t i = 1; i + 1 < r.size(); i++) {
      if (r[i] == '"') {
        check(i + 2 < r.size() && r[i + 1] == '"');
        i++;
      }
      back += r[i];
    }
    check(back == base);
  }

  // Reserved words: a row found holds the word in lower case.
  int32_t flag = -7;
  int row = rsvwordfind(s, &flag);
  if (row >= 0) {
    const char* w = rsvwordat(row);
    check(w != nullptr && strlen(w) == n && strcasecmp(w, s) == 0 && (flag == 0 || flag == 1));
  } else {
    check(flag == (n > IDENT_MAX ? -7 : 0));
  }
  return 0;
}
