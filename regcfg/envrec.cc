// The client environment in Software\Quorvant\ENVIRONMENT: the fixed-layout
// environment record read and written as a whole, single values by name, a
// list of settings written at once, and the list of all values.
#include <string.h>

#include <string>
#include <vector>

#include "regcfg/regkeys.h"
#include "common/export.h"

namespace qvr::cfg {
namespace {

struct Field {
  int id;
  uint32_t off;
  uint32_t size;
};

// Step one of the reading order, up to QUORVANTDIR (the two flags are read
// through their own small buffers).
constexpr int kFlagAnsiWarn = -9;
constexpr int kFlagDelimIdent = -26;
constexpr Field kFirst[] = {
    {kQuorvantServer, QVR_REGENV_SERVER, QVR_REGENV_SERVER_LEN},
    {kDbPath, QVR_REGENV_DBPATH, QVR_REGENV_DBPATH_LEN},
    {kDbDate, QVR_REGENV_DBDATE, QVR_REGENV_DBDATE_LEN},
    {kDbMoney, QVR_REGENV_DBMONEY, QVR_REGENV_DBMONEY_LEN},
    {kDbTemp, QVR_REGENV_DBTEMP, QVR_REGENV_DBTEMP_LEN},
    {kDbTime, QVR_REGENV_DBTIME, QVR_REGENV_DBTIME_LEN},
    {kDbLang, QVR_REGENV_DBLANG, QVR_REGENV_DBLANG_LEN},
    {kFlagAnsiWarn, QVR_REGENV_DBANSIWARN, 2},
    {kFlagDelimIdent, QVR_REGENV_DELIMIDENT, 5},
    {kXnDate, QVR_REGENV_XN_DATE, QVR_REGENV_XN_DATE_LEN},
    {kXnDatetime, QVR_REGENV_XN_DATETIME, QVR_REGENV_XN_DATETIME_LEN},
    {kQuorvantDir, QVR_REGENV_QUORVANTDIR, QVR_REGENV_QUORVANTDIR_LEN},
};

// The reading order after the two locale names.
constexpr Field kSecond[] = {
    {kDbNls, QVR_REGENV_DBNLS, QVR_REGENV_DBNLS_LEN},
    {kCollChar, QVR_REGENV_COLLCHAR, QVR_REGENV_COLLCHAR_LEN},
    {kLcCollate, QVR_REGENV_LC_COLLATE, QVR_REGENV_LC_COLLATE_LEN},
    {kLang, QVR_REGENV_LANG, QVR_REGENV_LANG_LEN},
    {kLcCtype, QVR_REGENV_LC_CTYPE, QVR_REGENV_LC_CTYPE_LEN},
    {kLcMonetary, QVR_REGENV_LC_MONETARY, QVR_REGENV_LC_MONETARY_LEN},
    {kLcNumeric, QVR_REGENV_LC_NUMERIC, QVR_REGENV_LC_NUMERIC_LEN},
    {kLcTime, QVR_REGENV_LC_TIME, QVR_REGENV_LC_TIME_LEN},
    {kConRetry, QVR_REGENV_CONRETRY, QVR_REGENV_CONRETRY_LEN},
    {kConTime, QVR_REGENV_CONTIME, QVR_REGENV_CONTIME_LEN},
    {kSqlHostsSetting, QVR_REGENV_QUORVANTSQLHOSTS, QVR_REGENV_QUORVANTSQLHOSTS_LEN},
    {kFetBuffSize, QVR_REGENV_FET_BUFF_SIZE, QVR_REGENV_FET_BUFF_SIZE_LEN},
    {kCc8BitLevel, QVR_REGENV_CC8BITLEVEL, QVR_REGENV_CC8BITLEVEL_LEN},
    {kEsqlMf, QVR_REGENV_ESQLMF, QVR_REGENV_ESQLMF_LEN},
    {kDbAlsBc, QVR_REGENV_DBALSBC, QVR_REGENV_DBALSBC_LEN},
    {kDbApiCode, QVR_REGENV_DBAPICODE, QVR_REGENV_DBAPICODE_LEN},
    {kDbAsciiBc, QVR_REGENV_DBASCIIBC, QVR_REGENV_DBASCIIBC_LEN},
    {kDbCentury, QVR_REGENV_DBCENTURY, QVR_REGENV_DBCENTURY_LEN},
    {kDbCodeset, QVR_REGENV_DBCODESET, QVR_REGENV_DBCODESET_LEN},
    {kDbConnect, QVR_REGENV_DBCONNECT, QVR_REGENV_DBCONNECT_LEN},
    {kDbCsConv, QVR_REGENV_DBCSCONV, QVR_REGENV_DBCSCONV_LEN},
    {kDbCsOverride, QVR_REGENV_DBCSOVERRIDE, QVR_REGENV_DBCSOVERRIDE_LEN},
    {kDbCsWidth, QVR_REGENV_DBCSWIDTH, QVR_REGENV_DBCSWIDTH_LEN},
    {kDbFltMsk, QVR_REGENV_DBFLTMSK, QVR_REGENV_DBFLTMSK_LEN},
    {kDbMoneyScale, QVR_REGENV_DBMONEYSCALE, QVR_REGENV_DBMONEYSCALE_LEN},
    {kDbSs2, QVR_REGENV_DBSS2, QVR_REGENV_DBSS2_LEN},
    {kDbSs3, QVR_REGENV_DBSS3, QVR_REGENV_DBSS3_LEN},
    {kOptOfc, QVR_REGENV_OPTOFC, QVR_REGENV_OPTOFC_LEN},
    {kOptMsg, QVR_REGENV_OPTMSG, QVR_REGENV_OPTMSG_LEN},
    {kAutoFree, QVR_REGENV_QVR_AUTOFREE, QVR_REGENV_QVR_AUTOFREE_LEN},
    {kDeferredPrepare, QVR_REGENV_QVR_DEFERRED_PREPARE, QVR_REGENV_QVR_DEFERRED_PREPARE_LEN},
    {kNoDefDac, QVR_REGENV_NODEFDAC, QVR_REGENV_NODEFDAC_LEN},
};

constexpr uint32_t kWin32Fields[] = {
    QVR_REGENV_WIN32HOST,    QVR_REGENV_WIN32USER,     QVR_REGENV_WIN32PASS,
    QVR_REGENV_WIN32ASKPASSATCONNECT, QVR_REGENV_WIN32SERVICE, QVR_REGENV_WIN32PROTOCOL,
    QVR_REGENV_WIN32OPTIONS,
};

void store_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t load_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

char lower_c(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads one field of the first group (or a flag) into the block.
LONG read_field(HKEY key, unsigned char* b, const Field& f) {
  if (f.id == kFlagAnsiWarn || f.id == kFlagDelimIdent) {
    char tmp[5] = {0};
    DWORD len = f.size;
    LONG rc = regvalbyid(key, 1, -f.id, tmp, &len);
    if (f.id == kFlagAnsiWarn) {
      b[f.off] = static_cast<unsigned char>(tmp[0]);
    } else {
      // Copied with its NUL from 1120: a 4-character value's NUL lands on the
      // first byte of WIN32HOST, which every read clears afterwards.
      memcpy(b + f.off, tmp, strnlen(tmp, sizeof tmp - 1) + 1);
    }
    return rc;
  }
  DWORD len = f.size;
  return regvalbyid(key, 1, f.id, reinterpret_cast<char*>(b + f.off), &len);
}

LONG write_text(HKEY key, int id, const unsigned char* p, size_t size) {
  std::string t(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
  return regvalbyid(key, 2, id, t.data(), nullptr);
}

LONG write_field(HKEY key, const unsigned char* b, const Field& f) {
  if (f.id == kFlagAnsiWarn || f.id == kFlagDelimIdent) {
    char t[2] = {lower_c(static_cast<char>(b[f.off])), '\0'};
    return regvalbyid(key, 2, -f.id, t, nullptr);
  }
  return write_text(key, f.id, b + f.off, f.size);
}

LONG read_block(HKEY root, void** block, QorvRegGrowFn grow) {
  void* g = grow(*block, QVR_REGENV_SIZE);
  if (g == nullptr) return plat::ERROR_OUTOFMEMORY;
  *block = g;
  KeyGuard key;
  if (regkeyopen(root, kEnvironment, plat::KEY_READ, key.out()) != 0) return kNoKey;
  auto* b = static_cast<unsigned char*>(*block);
  LONG rc = 0;
  for (const Field& f : kFirst) {
    rc = read_field(key.get(), b, f);
    if (rc != 0) break;
  }
  if (rc == 0) {
    DWORD nc = 0, nd = 0;
    rc = regvalbyid(key.get(), 1, kClientLocale, nullptr, &nc);
    if (rc == 0) rc = regvalbyid(key.get(), 1, kDbLocale, nullptr, &nd);
    if (rc == 0 && (nc != 0 || nd != 0)) {
      g = grow(*block, QVR_REGENV_SIZE + 2 + nc + nd);
      if (g == nullptr) return plat::ERROR_OUTOFMEMORY;
      *block = g;
      b = static_cast<unsigned char*>(*block);
    }
    if (rc == 0) {
      store_le32(b + QVR_REGENV_CLIENT_LOCALE, 0);
      store_le32(b + QVR_REGENV_DB_LOCALE, 0);
      if (nc != 0) {
        DWORD len = nc;
        rc = regvalbyid(key.get(), 1, kClientLocale, reinterpret_cast<char*>(b + QVR_REGENV_SIZE), &len);
        if (rc == 0 && len != 0) store_le32(b + QVR_REGENV_CLIENT_LOCALE, QVR_REGENV_SIZE);
      }
      if (rc == 0 && nd != 0) {
        uint32_t off = QVR_REGENV_SIZE + 1 + nc;
        DWORD len = nd;
        rc = regvalbyid(key.get(), 1, kDbLocale, reinterpret_cast<char*>(b + off), &len);
        if (rc == 0 && len != 0) store_le32(b + QVR_REGENV_DB_LOCALE, off);
      }
    }
  }
  if (rc == 0) {
    for (const Field& f : kSecond) {
      rc = read_field(key.get(), b, f);
      if (rc != 0) break;
    }
  }
  key.reset();
  for (uint32_t off : kWin32Fields) b[off] = 0;
  return rc;
}

LONG write_block(HKEY root, const unsigned char* b) {
  KeyGuard key;
  if (regkeyopen(root, kEnvironment, plat::KEY_ALL_ACCESS, key.out()) != 0) return kNoKey;
  for (const Field& f : kFirst) {
    LONG rc = write_field(key.get(), b, f);
    if (rc != 0) return rc;
  }
  const struct {
    int id;
    uint32_t at;
  } locales[] = {{kClientLocale, QVR_REGENV_CLIENT_LOCALE}, {kDbLocale, QVR_REGENV_DB_LOCALE}};
  for (const auto& l : locales) {
    uint32_t off = load_le32(b + l.at);
    const char* text = off == 0 ? "" : reinterpret_cast<const char*>(b + off);
    std::string t(text);
    LONG rc = regvalbyid(key.get(), 2, l.id, t.data(), nullptr);
    if (rc != 0) return rc;
  }
  for (const Field& f : kSecond) {
    LONG rc = write_field(key.get(), b, f);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace qvr::cfg

using namespace qvr::cfg;

// Reads (mode 1) or writes (mode 2) the whole environment record.  Reading
// grows the block through grow (14 when it returns NULL), -2 when the key
// cannot be opened, else the result of the last value read; writing returns
// the first failing write.  87 for another mode or a null block pointer.
QVR_API int QorvRegEnv(QvrHKEY root, int mode, void** block, QorvRegGrowFn grow) {
  return boundary([&]() -> int {
    if (block == nullptr || (mode != 1 && mode != 2)) return qvr::plat::ERROR_INVALID_PARAMETER;
    if (mode == 1) {
      if (grow == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
      return read_block(root, block, grow);
    }
    if (*block == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    return write_block(root, static_cast<const unsigned char*>(*block));
  });
}

// Reads one ENVIRONMENT value by name into buf (*len in: its size; out: the
// size needed).  A null buf asks for the size only.  A missing value reads as
// the empty text with 0.  87 for a null name or length, -2 without the key.
QVR_API int QorvRegGetEnv(QvrHKEY root, const char* name, char* buf, uint32_t* len) {
  return boundary([&]() -> int {
    if (name == nullptr || len == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    KeyGuard key;
    if (regkeyopen(root, kEnvironment, qvr::plat::KEY_READ, key.out()) != 0) return kNoKey;
    return regvalbyname(key.get(), 1, name, buf, len);
  });
}

// Writes count settings NAME=value (consecutive NUL-terminated texts); an
// empty value deletes.  Returns 0, -2 without the key, -1 at a text without
// '=' (the texts before it are written), or the first failing write.  The
// caller's texts are left as they are.
QVR_API int QorvRegSetEnv(QvrHKEY root, const char* settings, int count) {
  return boundary([&]() -> int {
    if (count == 0) return 0;
    if (count < 0 || settings == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    KeyGuard key;
    if (regkeyopen(root, kEnvironment, qvr::plat::KEY_ALL_ACCESS, key.out()) != 0) return kNoKey;
    const char* p = settings;
    for (int i = 0; i < count; ++i) {
      std::string s(p);
      p += s.size() + 1;
      size_t eq = s.find('=');
      if (eq == std::string::npos) return kMissingString;
      std::string name = s.substr(0, eq);
      std::string value = s.substr(eq + 1);
      LONG rc = regvalbyname(key.get(), 2, name.c_str(), value.data(), nullptr);
      if (rc != 0) return rc;
    }
    return 0;
  });
}

// Lists every ENVIRONMENT value as NAME=value texts followed by one more NUL.
// *len out: the size of the whole list; *count: the number of values.  A null
// buf asks for the size (result 0); a buffer too small gets the texts that
// fit and 234.  87 for a null length, -2 without the key.
QVR_API int QorvRegGetEnvEnum(QvrHKEY root, char* buf, uint32_t* len, uint32_t* count) {
  try {
    if (len == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    uint32_t cap = *len;
    KeyGuard key;
    if (regkeyopen(root, kEnvironment, qvr::plat::KEY_READ, key.out()) != 0) return kNoKey;
    std::vector<char> cls(256);
    DWORD clslen = 256, nvalues = 0, maxname = 0, maxvalue = 0;
    LONG rc = reg(qvr::plat::RegQueryInfoKeyA(key.get(), cls.data(), &clslen, nullptr, nullptr, nullptr,
                                              nullptr, &nvalues, &maxname, &maxvalue, nullptr, nullptr));
    if (rc != 0) return rc;
    std::vector<char> name(maxname + 1);
    std::vector<char> data(maxvalue + 1);
    uint64_t need = 0;
    uint32_t n = 0;
    bool overflow = false;
    for (DWORD i = 0;; ++i) {
      DWORD nl = static_cast<DWORD>(name.size());
      DWORD dl = static_cast<DWORD>(data.size());
      DWORD type = 0;
      rc = reg(qvr::plat::RegEnumValueA(key.get(), i, name.data(), &nl, nullptr, &type,
                                        reinterpret_cast<qvr::plat::BYTE*>(data.data()), &dl));
      if (rc == qvr::plat::ERROR_NO_MORE_ITEMS) {
        rc = 0;
        break;
      }
      if (rc != 0) break;
      std::string text = std::string(name.data(), nl) + "=" + std::string(data.data());
      if (!overflow && buf != nullptr && need + text.size() + 1 <= cap) {
        memcpy(buf + need, text.c_str(), text.size() + 1);
      } else {
        overflow = true;
      }
      need += text.size() + 1;
      ++n;
    }
    need += 1;
    if (!overflow && buf != nullptr && need <= cap) buf[need - 1] = '\0';
    *len = static_cast<uint32_t>(need);
    if (count != nullptr) *count = n;
    if (need > cap) return buf != nullptr ? qvr::plat::ERROR_MORE_DATA : 0;
    return rc;
  } catch (...) {
    return kOutOfMemoryHr;
  }
}
