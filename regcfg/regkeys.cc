// The string table of key and value names, the key opener, the value
// primitives, and the exports that hand keys to callers.
#include "regcfg/regkeys.h"

#include <string.h>

#include <string>

#include "common/export.h"

namespace qvr::cfg {
namespace {

struct StringEntry {
  int id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
    {1, "Software"}, {2, "Quorvant"}, {3, "QUORVANTDIR"}, {4, "QUORVANTSERVER"},
    {5, "ENVIRONMENT"}, {9, "DBANSIWARN"}, {10, "DBDATE"}, {11, "DBLANG"}, {12, "DBMONEY"},
    {13, "DBPATH"}, {14, "DBTEMP"}, {15, "DB_LOCALE"}, {16, "CLIENT_LOCALE"}, {17, "CONRETRY"},
    {18, "CONTIME"}, {19, "QUORVANTSERVERLIST"}, {20, "HOST"}, {21, "USER"}, {22, "PASS"},
    {23, "SERVICE"}, {24, "PROTOCOL"}, {25, "PROTOCOLLIST"}, {26, "DELIMIDENT"},
    {27, "AskPassword"}, {30, "DBNLS"}, {31, "COLLCHAR"}, {32, "LANG"}, {33, "LC_COLLATE"},
    {34, "LC_CTYPE"}, {35, "LC_MONETARY"}, {36, "LC_NUMERIC"}, {37, "LC_TIME"}, {38, "DBTIME"},
    {39, "QUORVANTSQLHOSTS"}, {40, "SqlHosts"}, {41, "netrc"}, {42, "OPTIONS"},
    {43, "FET_BUFF_SIZE"}, {44, "CC8BITLEVEL"}, {45, "ESQLMF"}, {46, "OSAHosts"},
    {47, "XN_DATE"}, {48, "XN_DATETIME"}, {51, "DBALSBC"}, {52, "DBAPICODE"},
    {53, "DBASCIIBC"}, {54, "DBCENTURY"}, {55, "DBCODESET"}, {56, "DBCONNECT"},
    {57, "DBCSCONV"}, {58, "DBCSOVERRIDE"}, {59, "DBCSWIDTH"}, {60, "DBFLTMSK"},
    {61, "DBMONEYSCALE"}, {62, "DBSS2"}, {63, "DBSS3"}, {64, "OPTOFC"}, {65, "OPTMSG"},
    {66, "QVR_AUTOFREE"}, {67, "QVR_DEFERRED_PREPARE"}, {68, "NODEFDAC"},
    {70, "Control Panel"}, {71, "International"}, {72, "sShortDate"}, {73, "sDate"},
    {74, "sLanguage"}, {75, "intl"}, {91, "Size"}, {92, "NumOfServers"}, {93, "NumOfHosts"},
    {94, "NumOfProtocols"}, {95, "NLSInfo"}, {96, "Lists"}, {97, "HostList"},
    {98, "ServerSize"}, {99, "HostSize"}, {100, "ProtoSize"}, {101, "Qvrlink32"},
    {102, "Format"}, {103, "TD1"}, {104, "NumOfOSAHosts"}, {105, "NumOfSqlHosts"},
    {106, "SQLHostSize"}, {107, "OSAHostSize"}, {108, "SqlHostList"}, {109, "OSAHostList"},
    {110, "HostList"},
};

}  // namespace

const char* string_text(int id) {
  for (const StringEntry& e : kStrings)
    if (e.id == id) return e.text;
  return nullptr;
}

LONG regkeyopen(HKEY root, int keyid, plat::REGSAM access, HKEY* out) {
  const char* a = string_text(kSoftware);
  const char* b = string_text(kQuorvant);
  const char* k = string_text(keyid);
  if (a == nullptr || b == nullptr || k == nullptr) return kMissingString;
  std::string path = std::string(a) + "\\" + b + "\\" + k;
  if (access == plat::KEY_READ) return reg(plat::RegOpenKeyExA(root, path.c_str(), 0, access, out));
  DWORD disposition = 0;
  return reg(plat::RegCreateKeyExA(root, path.c_str(), 0, kClassString, plat::REG_OPTION_NON_VOLATILE,
                                   access, nullptr, out, &disposition));
}

LONG regvalbyname(HKEY key, int mode, const char* name, char* data, DWORD* len) {
  if (mode == 1) {
    DWORD given = len != nullptr ? *len : 0;
    DWORD type = 0;
    LONG rc = reg(plat::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<plat::BYTE*>(data), len));
    if (rc == 0) return 0;
    if (data != nullptr && given != 0) data[0] = '\0';
    if (rc == plat::ERROR_FILE_NOT_FOUND || rc == plat::ERROR_BADKEY) {
      if (len != nullptr) *len = 0;
      return 0;
    }
    return rc;
  }
  if (mode == 2) {
    if (data == nullptr || *data == '\0') {
      LONG rc = reg(plat::RegDeleteValueA(key, name));
      return rc == plat::ERROR_FILE_NOT_FOUND ? 0 : rc;
    }
    return reg(plat::RegSetValueExA(key, name, 0, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(data),
                                    static_cast<DWORD>(strlen(data) + 1)));
  }
  return -1;
}

LONG regvalbyid(HKEY key, int mode, int id, char* data, DWORD* len) {
  const char* name = string_text(id);
  if (name == nullptr) return kMissingString;
  return regvalbyname(key, mode, name, data, len);
}

bool valid_entry_name(const char* field, size_t size) {
  if (field == nullptr) return false;
  size_t n = strnlen(field, size);
  if (n == 0 || n >= size) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  return true;
}

}  // namespace qvr::cfg

using namespace qvr::cfg;

// Opens Software\Quorvant\<key id> under root, for reading (mode 1) or
// created for writing (any other mode).  Returns 0 and the key in *out, the
// Win32 error, -1 for an unknown key id, 87 for a null out.
QVR_API int QorvOpenRegSubHive(QvrHKEY root, int keyid, int mode, QvrHKEY* out) {
  return boundary([&]() -> int {
    if (out == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    return regkeyopen(root, keyid, mode == 1 ? qvr::plat::KEY_READ : qvr::plat::KEY_ALL_ACCESS, out);
  });
}

// The root for server-directory operations: the local HKEY_LOCAL_MACHINE for
// a null or empty machine name or when the named machine's registry is
// unavailable (1722); the named machine's otherwise.  Returns 0, or the
// failure of the connection (53 unknown machine, 123 bad name, ...).
QVR_API int OpenSqlHosts(const char* machine, QvrHKEY* out) {
  return boundary([&]() -> int {
    if (out == nullptr) return qvr::plat::ERROR_INVALID_PARAMETER;
    if (machine == nullptr || *machine == '\0') {
      *out = QVR_HKEY_LOCAL_MACHINE;
      return 0;
    }
    HKEY k = nullptr;
    LONG rc = reg(qvr::plat::RegConnectRegistryA(machine, QVR_HKEY_LOCAL_MACHINE, &k));
    if (rc == qvr::plat::RPC_S_SERVER_UNAVAILABLE) {
      *out = QVR_HKEY_LOCAL_MACHINE;
      return 0;
    }
    if (rc != 0) return rc;
    *out = k;
    return 0;
  });
}

// Closes a key obtained from this library: 0, or 6 when it is not open.
QVR_API int QvrRegCloseKey(QvrHKEY key) {
  return boundary([&]() -> int { return qvr::plat::RegCloseKey(key); });
}
