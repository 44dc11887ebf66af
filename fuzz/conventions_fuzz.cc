// Reads the conventions' texts from outside bytes: the first byte picks a
// DBDATE code, a DBMONEY value, money or numeric text for the routines
// between them, or a list of names for a name trie; the rest is the text.
// Every result must stay within its field: formats of at most 32
// characters, symbols of at most 28 bytes, outputs within their room.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_home.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"
#include "values/locenv/datefmt.h"
#include "values/locenv/monconv.h"

namespace {

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  qvr::fuzz::use_build_objects();
  valstateget();
  rmoninit();
}

void freetrie(nametrie* n) {
  std::vector<nametrie*> stack{n};
  while (!stack.empty()) {
    nametrie* t = stack.back();
    stack.pop_back();
    if (t == nullptr) continue;
    stack.push_back(t->child);
    stack.push_back(t->sibling);
    cx_free(t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  if (size < 1) return 0;
  int mode = data[0] % 4;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* s = text.c_str();  // cut at the first NUL, as an environment value is
  switch (mode) {
    case 0: {
      char* fmt = nullptr;
      int32_t kind = -1, order[3];
      int rc = dbdateparse(s, &fmt, &kind, order);
      if (rc != 0 && rc != -1212) abort();
      if (rc == 0) {
        if (fmt == nullptr || strlen(fmt) > 32 || kind < 0 || kind > 3) abort();
        for (int32_t o : order)
          if (o < 0 || o > 3) abort();
        cx_free(fmt);
      }
      break;
    }
    case 1: {
      monconv_rec rec{};
      strcpy(rec.decsep, ".");
      strcpy(rec.mondecpt, ".");
      mondbmoney(&rec, s);
      if (strlen(rec.frontsym) > MON_SYMLEN || strlen(rec.backsym) > MON_SYMLEN) abort();
      if (strnlen(rec.decsep, MON_SEPSIZE) >= MON_SEPSIZE || strnlen(rec.mondecpt, MON_SEPSIZE) >= MON_SEPSIZE)
        abort();
      break;
    }
    case 2: {
      int len = static_cast<int>(strlen(s));
      size_t room = 1 + (size > 1 ? data[1] % 64 : 0);
      std::vector<char> out(room);
      monstrip(s, len, out.data(), room);
      if (strnlen(out.data(), room) >= room) abort();
      std::vector<char> dst(static_cast<size_t>(len) + 1);
      gDecstrtoANSI(s, dst.data(), len);
      std::vector<char> buf(s, s + len);
      buf.push_back('\0');
      rdecstr(buf.data(), static_cast<int>(room < buf.size() ? room : buf.size()));
      std::vector<char> money(room);
      if (monaddsyms(s, money.data(), room) == 0 && strnlen(money.data(), room) >= room) abort();
      break;
    }
    default: {
      nametrie* root = static_cast<nametrie*>(cx_malloc(sizeof(nametrie)));
      if (root == nullptr) return 0;
      *root = nametrie{0, 0, nullptr, nullptr};
      std::map<std::string, int> want;
      size_t start = 0;
      int value = 1;
      for (size_t i = 0; i <= text.size() && value < 200; i++) {
        if (i < text.size() && text[i] != '\n') continue;
        std::string name = text.substr(start, i - start);
        start = i + 1;
        if (name.empty() || name.find('\0') != std::string::npos) continue;
        if (trieadd(root, name.c_str(), value) != 0) abort();
        want[name] = value++;
      }
      for (const auto& w : want)
        if (triefind(root, w.first.c_str()) != w.second) abort();
      freetrie(root);
      break;
    }
  }
  return 0;
}
