// Per-host login entries under HKEY_CURRENT_USER\Software\Quorvant\netrc, the
// user's protocol list kept beside them, and the scrambled text form in which
// passwords are stored ("EP" and 18 three-character byte fields).
#include <stdio.h>
#include <string.h>

#include <string>

#include "regcfg/internals.h"
#include "regcfg/regkeys.h"
#include "common/export.h"

namespace qvr::cfg {
namespace {

constexpr int kFields = 18;
constexpr size_t kTextLen = 2 + 3 * kFields;  // 56

// Zeroes a buffer that held a password, in a way the compiler keeps.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// A buffer for a password or its scrambled text, zeroed however the scope
// is left.
template <size_t N>
struct SecretBuf {
  char b[N] = {0};
  ~SecretBuf() { explicit_bzero(b, N); }
};

void mask_of(const char* user, unsigned char m[kFields]) {
  memset(m, 0, kFields);
  if (user == nullptr) return;
  for (int i = 0; i < kFields && user[i] != '\0'; ++i) m[i] = static_cast<unsigned char>(user[i]);
}

// The value of one three-character field: blanks skipped, then digits, as
// atoi does within the field (never reading into the next field).
int field_value(const char* p) {
  int i = 0;
  while (i < 3 && (p[i] == ' ' || p[i] == '\t')) ++i;
  bool neg = false;
  if (i < 3 && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  int v = 0;
  while (i < 3 && p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i++] - '0');
  return neg ? -v : v;
}

bool keeps_no_password(const char* flag) {
  char c = flag[0];
  return c == 'N' || c == 'n' || c == 'Y' || c == 'y';
}

}  // namespace

// Scrambles password with user as mask into text (57 bytes).
void scramble(char* text, const char* password, const char* user) {
  unsigned char w[kFields] = {0};
  unsigned char m[kFields];
  if (password != nullptr)
    for (int i = 0; i < kFields && password[i] != '\0'; ++i) w[i] = static_cast<unsigned char>(password[i]);
  mask_of(user, m);
  char out[kTextLen + 1];
  out[0] = 'E';
  out[1] = 'P';
  for (int i = 0; i < kFields; ++i) snprintf(out + 2 + 3 * i, 4, "%3d", (w[i] ^ m[i]) & 0xff);
  memcpy(text, out, kTextLen + 1);
  wipe(out, sizeof out);
  wipe(w, sizeof w);
}

// Unscrambles text with user as mask into password (19 bytes); a text
// shorter than 56 characters gives the empty password.
void unscramble(const char* text, char* password, const char* user) {
  char w[kFields + 1] = {0};
  if (text != nullptr && strnlen(text, kTextLen) >= kTextLen) {
    unsigned char m[kFields];
    mask_of(user, m);
    for (int i = 0; i < kFields; ++i)
      w[i] = static_cast<char>((field_value(text + 2 + 3 * i) & 0xff) ^ m[i]);
  }
  size_t n = strnlen(w, kFields);
  memcpy(password, w, n);
  password[n] = '\0';
  wipe(w, sizeof w);
}

}  // namespace qvr::cfg

using namespace qvr::cfg;
namespace plat = qvr::plat;

// Mode 1 scrambles password (user name as mask) into text, which must hold
// 57 bytes; mode 2 unscrambles text into password, which must hold 19.
// Returns the output buffer, or NULL for another mode or a null output.
QVR_API char* EnP(char* text, char* password, const char* user, int mode) {
  try {
    if (mode == 1 && text != nullptr) {
      scramble(text, password, user);
      return text;
    }
    if (mode == 2 && password != nullptr) {
      unscramble(text, password, user);
      return password;
    }
  } catch (...) {
  }
  return nullptr;
}

// Reads (1), writes (2) or deletes (4) the login entry of rec's host.
// Returns 0, 87 for bad arguments or an unusable host name, -2 when a key
// cannot be opened or created, the delete's own result, or the first
// failing value.  The clear password never leaves the record.
QVR_API int QorvRegNetrc(int op, QorvNetrcRecord* rec) {
  return boundary([&]() -> int {
    if (rec == nullptr || (op != QVR_REG_READ && op != QVR_REG_WRITE && op != QVR_REG_DELETE))
      return plat::ERROR_INVALID_PARAMETER;
    if (!valid_entry_name(rec->host, sizeof rec->host)) return plat::ERROR_INVALID_PARAMETER;
    KeyGuard netrc;
    plat::REGSAM access = op == QVR_REG_READ ? plat::KEY_READ : plat::KEY_ALL_ACCESS;
    if (regkeyopen(QVR_HKEY_CURRENT_USER, kNetrc, access, netrc.out()) != 0) return kNoKey;
    if (op == QVR_REG_DELETE) return reg(plat::RegDeleteKeyA(netrc.get(), rec->host));
    KeyGuard entry;
    SecretBuf<kTextLen + 1> stored;
    char* text = stored.b;
    if (op == QVR_REG_WRITE) {
      DWORD disp = 0;
      if (reg(plat::RegCreateKeyExA(netrc.get(), rec->host, 0, kClassString, plat::REG_OPTION_NON_VOLATILE,
                                    plat::KEY_ALL_ACCESS, nullptr, entry.out(), &disp)) != 0)
        return kNoKey;
      std::string flag(rec->askpass, strnlen(rec->askpass, sizeof rec->askpass));
      LONG rc = regvalbyid(entry.get(), 2, kAskPassword, flag.data(), nullptr);
      if (rc != 0) return rc;
      std::string user(rec->user, strnlen(rec->user, sizeof rec->user));
      rc = regvalbyid(entry.get(), 2, kUser, user.data(), nullptr);
      if (rc != 0) return rc;
      SecretBuf<sizeof rec->password> pw;
      if (!keeps_no_password(rec->askpass))
        memcpy(pw.b, rec->password, strnlen(rec->password, sizeof rec->password - 1));
      scramble(text, pw.b, user.c_str());
      return regvalbyid(entry.get(), 2, kPass, text, nullptr);
    }
    if (reg(plat::RegOpenKeyExA(netrc.get(), rec->host, 0, plat::KEY_READ, entry.out())) != 0) return kNoKey;
    DWORD len = sizeof rec->askpass;
    LONG rc = regvalbyid(entry.get(), 1, kAskPassword, rec->askpass, &len);
    if (rc != 0) return rc;
    len = sizeof rec->user;
    rc = regvalbyid(entry.get(), 1, kUser, rec->user, &len);
    if (rc != 0) return rc;
    len = sizeof stored.b;
    rc = regvalbyid(entry.get(), 1, kPass, text, &len);
    if (rc != 0) return rc;
    if (keeps_no_password(rec->askpass))
      rec->password[0] = '\0';
    else
      unscramble(text, rec->password, rec->user);
    return 0;
  });
}

// Lists the hosts that have login entries as a name list.  *len out: the
// size of the whole list; *count: the hosts.  87 for a null length, -2
// without the key, 234 with the names that fit when the buffer is too small.
QVR_API int QorvRegNetrcEnum(char* buf, uint32_t* len, uint32_t* count) {
  return boundary([&]() -> int {
    if (len == nullptr) return plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    KeyGuard netrc;
    if (regkeyopen(QVR_HKEY_CURRENT_USER, kNetrc, plat::KEY_READ, netrc.out()) != 0) return kNoKey;
    NameList list{buf, *len};
    LONG visit = 0;
    for (DWORD i = 0;; ++i) {
      char name[19];
      DWORD nl = sizeof name;
      LONG rc = reg(plat::RegEnumKeyExA(netrc.get(), i, name, &nl, nullptr, nullptr, nullptr, nullptr));
      if (rc == plat::ERROR_NO_MORE_ITEMS) break;
      if (rc != 0) {
        visit = rc;
        break;
      }
      list.add(name);
    }
    return list.finish(visit, len, count);
  });
}

// Mode 1 reads PROTOCOLLIST as a name list (*count the names); mode 2 writes
// the *count names of buf (each with its NUL, one more NUL after them) as
// PROTOCOLLIST, an empty list deleting it.  87 for another mode, a null
// length or count, or (writing) names that run past *len or hold ';'.
QVR_API int QorvRegProtocolEnum(int mode, char* buf, uint32_t* len, uint32_t* count) {
  return boundary([&]() -> int {
    if ((mode != 1 && mode != 2) || len == nullptr || count == nullptr)
      return plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    KeyGuard netrc;
    plat::REGSAM access = mode == 1 ? plat::KEY_READ : plat::KEY_ALL_ACCESS;
    if (regkeyopen(QVR_HKEY_CURRENT_USER, kNetrc, access, netrc.out()) != 0) return kNoKey;
    if (mode == 1) {
      *count = 0;
      uint32_t cap = *len;
      LONG rc = regvalbyid(netrc.get(), 1, kProtocolList, buf, len);
      if (buf != nullptr && rc == 0) {
        for (uint32_t i = 0; i < cap && buf[i] != '\0'; ++i) {
          if (buf[i] == ';') {
            buf[i] = '\0';
            ++*count;
          }
        }
      }
      return rc;
    }
    std::string text;
    uint32_t pos = 0;
    for (uint32_t k = 0; k < *count; ++k) {
      uint32_t start = pos;
      while (pos < *len && buf[pos] != '\0') {
        if (buf[pos] == ';') return plat::ERROR_INVALID_PARAMETER;
        ++pos;
      }
      // A name may not run past the buffer, and an empty one is the end of
      // the list: fewer names than count.
      if (pos >= *len || pos == start) return plat::ERROR_INVALID_PARAMETER;
      text.append(buf + start, pos - start).push_back(';');
      ++pos;
    }
    return regvalbyid(netrc.get(), 2, kProtocolList, text.data(), nullptr);
  });
}
