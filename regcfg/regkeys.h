// The library's string table and the primitives every operation is built on:
// opening Software\Quorvant\<key> under a root, and reading or writing one
// REG_SZ value by string id or by name.
#pragma once

#include <stdint.h>
#include <string.h>

#include <new>

#include "platform/registry.h"
#include "qvrcfg.h"

namespace qvr::cfg {

using plat::DWORD;
using plat::HKEY;
using plat::LONG;

// String ids of the values and keys the operations use.
enum StringId : int {
  kSoftware = 1, kQuorvant = 2, kQuorvantDir = 3, kQuorvantServer = 4, kEnvironment = 5,
  kDbAnsiWarn = 9, kDbDate = 10, kDbLang = 11, kDbMoney = 12, kDbPath = 13, kDbTemp = 14,
  kDbLocale = 15, kClientLocale = 16, kConRetry = 17, kConTime = 18, kHost = 20, kUser = 21,
  kPass = 22, kService = 23, kProtocol = 24, kProtocolList = 25, kDelimIdent = 26,
  kAskPassword = 27, kDbNls = 30, kCollChar = 31, kLang = 32, kLcCollate = 33, kLcCtype = 34,
  kLcMonetary = 35, kLcNumeric = 36, kLcTime = 37, kDbTime = 38, kSqlHostsSetting = 39,
  kSqlHosts = 40, kNetrc = 41, kOptions = 42, kFetBuffSize = 43, kCc8BitLevel = 44,
  kEsqlMf = 45, kOsaHosts = 46, kXnDate = 47, kXnDatetime = 48, kDbAlsBc = 51,
  kDbApiCode = 52, kDbAsciiBc = 53, kDbCentury = 54, kDbCodeset = 55, kDbConnect = 56,
  kDbCsConv = 57, kDbCsOverride = 58, kDbCsWidth = 59, kDbFltMsk = 60, kDbMoneyScale = 61,
  kDbSs2 = 62, kDbSs3 = 63, kOptOfc = 64, kOptMsg = 65, kAutoFree = 66, kDeferredPrepare = 67,
  kNoDefDac = 68,
};

inline constexpr const char* kClassString = "Quorvant Registry Info";
inline constexpr LONG kMissingString = -1;
inline constexpr LONG kNoKey = -2;
inline constexpr LONG kOutOfMemoryHr = static_cast<LONG>(0x8007000Eu);  // E_OUTOFMEMORY

// The text of a string id, or NULL when the table has no such id.
const char* string_text(int id);

// Opens Software\Quorvant\<text of keyid> under root: with KEY_READ it only
// opens, with any other access it creates what is missing.  Returns the
// Win32 result, or -1 when a string id is missing.
LONG regkeyopen(HKEY root, int keyid, plat::REGSAM access, HKEY* out);

// Mode 1 reads the value into data (*len in: its size; out: the size the
// value needs); a missing value reads as the empty text (size 0) with result
// 0; on any other failure data becomes the empty text (when *len was not 0)
// and the failure is returned.  Mode 2 writes data (the length is ignored);
// a null or empty text deletes the value, an absent value counting as
// deleted.  Another mode: -1.
LONG regvalbyname(HKEY key, int mode, const char* name, char* data, DWORD* len);
// The same with the value name given by string id (-1 when it is missing).
LONG regvalbyid(HKEY key, int mode, int id, char* data, DWORD* len);

// Closes a key when the guard goes out of scope (a root closes as a no-op).
class KeyGuard {
 public:
  KeyGuard() = default;
  ~KeyGuard() { reset(); }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  HKEY* out() {
    reset();
    return &key_;
  }
  HKEY get() const { return key_; }
  void reset() {
    if (key_ != nullptr) plat::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// True when name can name a subkey: 1 to 18 characters, no '\', no control
// characters (names come from 19-byte record fields).
bool valid_entry_name(const char* field, size_t size);

// Collects the names of a name list (each with its NUL, one more NUL after
// them): appends name when it fits, tracks the size of the whole list.
struct NameList {
  char* buf;
  uint32_t cap;
  uint64_t need = 0;
  uint32_t count = 0;
  bool overflow = false;

  void add(const char* name) {
    size_t n = strlen(name) + 1;
    if (!overflow && buf != nullptr && need + n <= cap) {
      memcpy(buf + need, name, n);
    } else {
      overflow = true;
    }
    need += n;
    ++count;
  }
  // Ends the list and applies the size rule: 234 with a buffer (0 for a size
  // query) when the list does not fit, else visit_rc.
  LONG finish(LONG visit_rc, uint32_t* len, uint32_t* out_count) {
    need += 1;
    if (!overflow && buf != nullptr && need <= cap) buf[need - 1] = '\0';
    *len = static_cast<uint32_t>(need);
    if (out_count != nullptr) *out_count = count;
    if (need > cap) return buf != nullptr ? plat::ERROR_MORE_DATA : 0;
    return visit_rc;
  }
};

// Passes a registry result on, except that the registry's out-of-memory
// result becomes std::bad_alloc: the export's boundary then reports it as
// such, instead of the operation taking it for a missing key or value.
inline LONG reg(LONG rc) {
  if (rc == plat::ERROR_OUTOFMEMORY) throw std::bad_alloc();
  return rc;
}

// Runs f, turning any escaping exception into a result code (14, out of
// memory).
template <class F>
int boundary(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return plat::ERROR_OUTOFMEMORY;
  }
}

}  // namespace qvr::cfg
