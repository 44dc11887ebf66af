// The registry stand-in: the Win32 registry calls the libraries use, over two
// hives kept as text files (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER) and the
// HKEY_LOCAL_MACHINE hives of named machines.  Results are the Win32 codes.
//
// Where the hives live: the setting QVR_REGISTRY names a directory holding
// HKLM.reg and HKCU.reg; without it HKCU.reg is under $XDG_CONFIG_HOME/quorvant
// (or $HOME/.config/quorvant) and HKLM.reg under /etc/quorvant.  A set-id
// process ignores those three settings: HKCU.reg is under the real user's
// home directory from the password database, HKLM.reg under /etc/quorvant.  A named
// machine is the directory machines/NAME beside the local HKLM.reg.
//
// The hive text, one item a line (blank lines and ';' comments skipped):
//   Quorvant Registry 1                 first line
//   [Software\Quorvant\SqlHosts\srv1]   a key (parents exist implicitly)
//   @class="Quorvant Registry Info"     the key's class
//   "HOST"="127.0.0.1"                  a REG_SZ value; \\ \" \xHH escapes
//   @="text"                            the key's default (unnamed) value
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "qvrcfg.h"

namespace qvr::plat {

using LONG = int32_t;
using DWORD = uint32_t;
using REGSAM = uint32_t;
using BYTE = unsigned char;
using HKEY = QvrHKEY;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_BAD_NETPATH = 53;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG RPC_S_SERVER_UNAVAILABLE = 1722;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every call that reads a hive fails with 5 when the hive file or its
// directory is not owned by root or the effective user, is writable by group
// or others, or the file is a symbolic link or not a regular file.
//
// Opens root\sub (sub may hold several '\'-separated names; NULL or "" opens
// root again).  Returns 0 and a new handle in *out, 2 when a key is absent, 6
// for a bad handle, 5 for a hive that may not be read, 1009 for a hive that
// does not parse.  Never creates anything.
LONG RegOpenKeyExA(HKEY root, const char* sub, DWORD options, REGSAM sam, HKEY* out);
// Opens root\sub, creating every missing key with the class cls (NULL: none).
// *disposition (may be NULL) tells whether the last key was created.  Fails
// with 5 through a read-only handle, 87 for a name over 255 characters or
// holding a control character, or for a key more than 64 levels deep.
LONG RegCreateKeyExA(HKEY root, const char* sub, DWORD reserved, const char* cls,
                     DWORD options, REGSAM sam, void* security, HKEY* out,
                     DWORD* disposition);
// Closes a handle: 0, or 6 when it is not open.  Closing a root is a no-op.
LONG RegCloseKey(HKEY key);
// Reads a value.  *len in: the buffer's size; out: the size the value needs.
// data NULL: only the size.  2 absent, 234 when the buffer is too small.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* len);
// Stores a REG_SZ value: the text up to its first NUL (or len bytes), always
// stored with its NUL.  Other types: 87.
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD len);
// Removes a value: 0, or 2 when it is absent.
LONG RegDeleteValueA(HKEY key, const char* name);
// Removes the subkey sub: 2 when absent, 5 when it has subkeys of its own.
LONG RegDeleteKeyA(HKEY key, const char* sub);
// Removes sub with everything below it: 2 when absent.
LONG RegDeleteTreeA(HKEY key, const char* sub);
// The index-th subkey in case-insensitive name order.  *namelen in: the
// buffer's size with room for the NUL; out: the name's length.  234 when the
// name does not fit, 259 past the last subkey.  cls/clslen may be NULL.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* namelen, DWORD* reserved,
                   char* cls, DWORD* clslen, void* lastwrite);
// The index-th value in stored order, with the same rules for name and data.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* namelen, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* datalen);
// Counts and longest lengths of a key (names without their NUL, data in
// bytes).  Every pointer may be NULL.
LONG RegQueryInfoKeyA(HKEY key, char* cls, DWORD* clslen, DWORD* reserved, DWORD* subkeys,
                      DWORD* maxsubkeylen, DWORD* maxclasslen, DWORD* values,
                      DWORD* maxvaluenamelen, DWORD* maxvaluelen, DWORD* secdesc,
                      void* lastwrite);
// The HKEY_LOCAL_MACHINE of a named machine (NULL, "" or this machine's own
// name: the local one).  123 for a name that cannot name a machine, 53 for an
// unknown machine, 1722 for a machine whose hive is not there, 87 for a root
// other than HKEY_LOCAL_MACHINE.
LONG RegConnectRegistryA(const char* machine, HKEY root, HKEY* out);

// ---- for the qvrreg tool and the tests ----

// The hive file a handle reads, or "" for a bad handle.
std::string RegHivePath(HKEY key);
// A message naming the file (and line) of this thread's last hive failure.
std::string RegLastError();
// Writes key and everything below it in the hive text form (with the header
// line).  secrets false leaves values named PASS out.  Returns 0 or an error.
LONG RegExportText(HKEY key, bool secrets, std::string* out);
// Merges hive text into the hive of root, in one write.  On a parse failure
// returns 1009 and *err names source and line.
LONG RegImportText(HKEY root, std::string_view text, const std::string& source, std::string* err);

// Parses hive text: 0, or 1009 with *err set to "source:line: what".
// For the fuzz target and the tests.
LONG RegParseCheck(std::string_view text, const std::string& source, std::string* err);

// True when a hive tree kept in the process-wide cache holds a value text
// containing needle.  For the tests.
bool RegCacheHoldsText(std::string_view needle);

// The number of handles open now (roots not counted).  For the tests.
size_t RegOpenHandleCount();

}  // namespace qvr::plat
