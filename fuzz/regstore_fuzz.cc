// Fuzzes the registry's load, cache and import path.  The input is a hive
// file, optionally followed by a line "%%" and a hive text to import into
// it.  The file is read through the registry calls (every key walked, every
// value read, with the cached tree and again from a fresh copy of the same
// file); the import must leave a hive that parses, whose export reads the
// same whether it comes from the cache or from the file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "fuzz/regscratch.h"
#include "platform/registry.h"

using namespace qvr::plat;

namespace {

// Walks every key below k (to the depth the registry allows), reading every
// value and the key's counts; a value whose size the key's information does
// not cover is a fault.
void walk(HKEY k, int depth) {
  DWORD subkeys = 0, maxsub = 0, values = 0, maxname = 0, maxvalue = 0;
  if (RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, &maxsub, nullptr, &values, &maxname,
                       &maxvalue, nullptr, nullptr) != 0)
    return;
  std::vector<char> name(maxname + 1);
  std::vector<BYTE> data(maxvalue);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nl = static_cast<DWORD>(name.size()), dl = static_cast<DWORD>(data.size()), type = 0;
    LONG rc = RegEnumValueA(k, i, name.data(), &nl, nullptr, &type, data.empty() ? nullptr : data.data(), &dl);
    if (rc != 0) abort();
    DWORD ql = 0;
    if (RegQueryValueExA(k, name.data(), nullptr, nullptr, nullptr, &ql) != 0 || ql != dl) abort();
  }
  if (depth >= 70) abort();  // deeper than any hive may be
  for (DWORD i = 0; i < subkeys; ++i) {
    char sub[256];
    DWORD sl = sizeof sub;
    if (RegEnumKeyExA(k, i, sub, &sl, nullptr, nullptr, nullptr, nullptr) != 0) abort();
    if (sl > maxsub) abort();
    HKEY s = nullptr;
    if (RegOpenKeyExA(k, sub, 0, KEY_READ, &s) != 0) abort();
    walk(s, depth + 1);
    RegCloseKey(s);
  }
}

std::string file_text() { return qvr::test::read_file(fuzzreg::dir() + "/HKCU.reg").value_or(""); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzzreg::make_dir("regstore")) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view hive = in, import;
  size_t sep = in.find("\n%%\n");
  if (sep != in.npos) {
    hive = in.substr(0, sep + 1);
    import = in.substr(sep + 4);
  }
  if (!fuzzreg::put_file("HKCU.reg", hive)) return 0;
  std::string err;
  LONG parsed = RegParseCheck(hive, "f", &err);

  HKEY top = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &top);
  if ((parsed == 0) != (rc == 0)) abort();  // the loader and the parser disagree
  if (rc != 0 && rc != ERROR_BADDB) abort();
  std::string cached, fresh;
  if (rc == 0) {
    walk(top, 0);
    if (RegExportText(top, true, &cached) != 0) abort();
    // The same text in a new file: read without the cache.
    if (!fuzzreg::put_file("HKCU.reg", hive)) abort();
    if (RegExportText(top, true, &fresh) != 0 || fresh != cached) abort();
    RegCloseKey(top);
  }
  if (import.empty()) return 0;
  if (rc != 0) {
    // Import into a hive that does not parse fails and leaves it alone.
    if (RegImportText(HKEY_CURRENT_USER, import, "in", &err) == 0) abort();
    if (file_text() != hive) abort();
    return 0;
  }
  LONG irc = RegImportText(HKEY_CURRENT_USER, import, "in", &err);
  std::string after = file_text();
  if (RegParseCheck(after, "after", &err) != 0) abort();  // a hive the registry cannot read back
  if (irc == 0) {
    if (RegParseCheck(import, "in", &err) != 0) abort();
  } else if (after != hive) {
    abort();  // a failed import changed the hive
  }
  if (RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &top) != 0) abort();
  walk(top, 0);
  if (RegExportText(top, true, &cached) != 0) abort();
  if (!fuzzreg::put_file("HKCU.reg", after)) abort();
  if (RegExportText(top, true, &fresh) != 0 || fresh != cached) abort();
  RegCloseKey(top);
  return 0;
}
