// The server directory: one subkey per server under Software\Quorvant\SqlHosts
// (or OSAHosts) of the local machine or of a named one, with the values HOST,
// SERVICE, PROTOCOL and OPTIONS; groups are entries whose PROTOCOL is "group"
// and whose own subkeys name their members.
#include <stddef.h>
#include <string.h>

#include <string>

#include "regcfg/regkeys.h"
#include "common/export.h"

namespace qvr::cfg {
namespace {

constexpr DWORD kNameBuf = 19;

// Opens the directory key under the root chosen for machine, retrying once
// on the local HKEY_LOCAL_MACHINE when the key cannot be opened there.
// Returns 0 with both guards set, or -2.
LONG open_directory(const char* machine, int keyid, plat::REGSAM access, KeyGuard* root,
                    KeyGuard* dir) {
  HKEY r = nullptr;
  if (reg(OpenSqlHosts(machine, &r)) != 0) return kNoKey;
  *root->out() = r;
  if (regkeyopen(r, keyid, access, dir->out()) == 0) return 0;
  root->reset();
  *root->out() = QVR_HKEY_LOCAL_MACHINE;
  if (regkeyopen(QVR_HKEY_LOCAL_MACHINE, keyid, access, dir->out()) == 0) return 0;
  return kNoKey;
}

bool valid_keyid(int keyid) { return keyid == kSqlHosts || keyid == kOsaHosts; }

struct EntryField {
  int id;
  size_t off;
  DWORD size;
};

constexpr EntryField kExFields[] = {
    {kHost, offsetof(QorvSqlHostsExRecord, host), 19},
    {kService, offsetof(QorvSqlHostsExRecord, service), 19},
    {kProtocol, offsetof(QorvSqlHostsExRecord, protocol), 19},
    {kOptions, offsetof(QorvSqlHostsExRecord, options), 256},
};

LONG do_entry(HKEY dir, int op, QorvSqlHostsExRecord* rec) {
  if (!valid_entry_name(rec->server, sizeof rec->server)) return plat::ERROR_INVALID_PARAMETER;
  auto* base = reinterpret_cast<char*>(rec);
  if (op == QVR_REG_DELETE) {
    // The whole entry goes, member subkeys of a group included; an entry that
    // is not there counts as deleted.
    LONG rc = reg(plat::RegDeleteTreeA(dir, rec->server));
    return rc == plat::ERROR_FILE_NOT_FOUND ? 0 : rc;
  }
  KeyGuard entry;
  if (op == QVR_REG_WRITE) {
    DWORD disp = 0;
    LONG rc = reg(plat::RegCreateKeyExA(dir, rec->server, 0, kClassString, plat::REG_OPTION_NON_VOLATILE,
                                        plat::KEY_ALL_ACCESS, nullptr, entry.out(), &disp));
    if (rc != 0) return rc;
    for (const EntryField& f : kExFields) {
      std::string t(base + f.off, strnlen(base + f.off, f.size));
      rc = regvalbyid(entry.get(), 2, f.id, t.data(), nullptr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  LONG rc = reg(plat::RegOpenKeyExA(dir, rec->server, 0, plat::KEY_READ, entry.out()));
  if (rc != 0) return rc;
  for (const EntryField& f : kExFields) {
    DWORD len = f.size;
    rc = regvalbyid(entry.get(), 1, f.id, base + f.off, &len);
    if (rc != 0) return rc;
  }
  return 0;
}

// Visits the group entries under dir: PROTOCOL read directly by name into a
// zeroed 19-byte buffer.  Calls on_group for each group; returns 0 at the end
// of the entries or the first error.
template <class F>
LONG visit_groups(HKEY dir, F&& on_group) {
  for (DWORD i = 0;; ++i) {
    char name[kNameBuf];
    DWORD nl = kNameBuf;
    LONG rc = reg(plat::RegEnumKeyExA(dir, i, name, &nl, nullptr, nullptr, nullptr, nullptr));
    if (rc == plat::ERROR_NO_MORE_ITEMS) return 0;
    if (rc != 0) return rc;
    KeyGuard entry;
    rc = reg(plat::RegOpenKeyExA(dir, name, 0, plat::KEY_READ, entry.out()));
    if (rc != 0) return rc;
    char proto[kNameBuf] = {0};
    DWORD pl = kNameBuf;
    DWORD type = 0;
    rc = reg(plat::RegQueryValueExA(entry.get(), string_text(kProtocol), nullptr, &type,
                                    reinterpret_cast<plat::BYTE*>(proto), &pl));
    if (rc != 0) return rc;
    if (strcmp(proto, "group") == 0) on_group(name);
  }
}

int regisgroup(HKEY dir, const char* name) {
  if (!valid_entry_name(name, kNameBuf)) return 0;  // one subkey name, never a path
  KeyGuard entry;
  if (reg(plat::RegOpenKeyExA(dir, name, 0, plat::KEY_READ, entry.out())) != 0) return 0;
  char proto[kNameBuf] = {0};
  DWORD len = kNameBuf;
  if (regvalbyid(entry.get(), 1, kProtocol, proto, &len) != 0) return 0;
  return strcmp(proto, "group") == 0 ? 1 : 0;
}

}  // namespace
}  // namespace qvr::cfg

using namespace qvr::cfg;
namespace plat = qvr::plat;

// Reads (1), writes (2) or deletes (4) count consecutive 332-byte entries of
// the directory key keyid (40 or 46) of machine.  Returns 0, 87 for bad
// arguments or an unusable server name, -2 when the directory cannot be
// opened, or the first failure (the records before it are done).
QVR_API int QorvRegSqlHostsEx(const char* machine, int op, int keyid, int count,
                              QorvSqlHostsExRecord* recs) {
  return boundary([&]() -> int {
    if ((op != QVR_REG_READ && op != QVR_REG_WRITE && op != QVR_REG_DELETE) || !valid_keyid(keyid) ||
        count < 1 || recs == nullptr)
      return plat::ERROR_INVALID_PARAMETER;
    KeyGuard root, dir;
    plat::REGSAM access = op == QVR_REG_READ ? plat::KEY_READ : plat::KEY_ALL_ACCESS;
    if (open_directory(machine, keyid, access, &root, &dir) != 0) return kNoKey;
    for (int i = 0; i < count; ++i) {
      LONG rc = do_entry(dir.get(), op, &recs[i]);
      if (rc != 0) return rc;
    }
    return 0;
  });
}

// The same for one 96-byte record (count must be 1): options written are at
// most 19 characters, options read are cut to 19.
QVR_API int QorvRegSqlHosts(const char* machine, int op, int keyid, int count,
                            QorvSqlHostsRecord* rec) {
  return boundary([&]() -> int {
    if (count != 1 || rec == nullptr) return plat::ERROR_INVALID_PARAMETER;
    QorvSqlHostsExRecord work;
    memset(&work, 0, sizeof work);
    memcpy(&work, rec, sizeof *rec);
    reinterpret_cast<char*>(&work)[sizeof *rec - 1] = '\0';
    int rc = QorvRegSqlHostsEx(machine, op, keyid, 1, &work);
    if (rc == 0) {
      memcpy(rec, &work, sizeof *rec);
      reinterpret_cast<char*>(rec)[sizeof *rec - 1] = '\0';
    }
    return rc;
  });
}

// Lists the entry names of key 40 or 46 as a name list.  *len out: the size
// of the whole list; *count: the names.  A name over 18 characters ends the
// list (234 unless it is a size query).
QVR_API int QorvRegSqlHostsEnum(const char* machine, int keyid, char* buf, uint32_t* len,
                                uint32_t* count) {
  return boundary([&]() -> int {
    if (!valid_keyid(keyid) || len == nullptr) return plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    KeyGuard root, dir;
    if (open_directory(machine, keyid, plat::KEY_READ, &root, &dir) != 0) return kNoKey;
    NameList list{buf, *len};
    LONG visit = 0;
    for (DWORD i = 0;; ++i) {
      char name[19];
      DWORD nl = sizeof name;
      LONG rc = reg(plat::RegEnumKeyExA(dir.get(), i, name, &nl, nullptr, nullptr, nullptr, nullptr));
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

// Counts the group entries under SqlHosts of machine.  An entry that cannot
// be opened or has no PROTOCOL ends the count with that error.
QVR_API int QorvRegNoGroups(const char* machine, uint32_t* count) {
  return boundary([&]() -> int {
    if (count == nullptr) return plat::ERROR_INVALID_PARAMETER;
    *count = 0;
    KeyGuard root, dir;
    if (open_directory(machine, kSqlHosts, plat::KEY_READ, &root, &dir) != 0) return kNoKey;
    return visit_groups(dir.get(), [&](const char*) { ++*count; });
  });
}

// Lists the group entries under SqlHosts as a name list (rules of
// QorvRegSqlHostsEnum).
QVR_API int QorvRegGroupsEnum(const char* machine, char* buf, uint32_t* len, uint32_t* count) {
  return boundary([&]() -> int {
    if (len == nullptr) return plat::ERROR_INVALID_PARAMETER;
    if (buf == nullptr) *len = 0;
    KeyGuard root, dir;
    if (open_directory(machine, kSqlHosts, plat::KEY_READ, &root, &dir) != 0) return kNoKey;
    NameList list{buf, *len};
    LONG visit = visit_groups(dir.get(), [&](const char* name) { list.add(name); });
    return list.finish(visit, len, count);
  });
}

// The number of members of a group under the open directory key, or 0 when
// it is not a group, its key cannot be opened or memory runs out.
QVR_API int QorvRegGetNoGroupMembers(QvrHKEY dirkey, const char* group) {
  // The result is a count: running out of memory gives 0, as any other
  // failure does.
  try {
    if (group == nullptr || !regisgroup(dirkey, group)) return 0;
    KeyGuard g;
    if (reg(plat::RegOpenKeyExA(dirkey, group, 0, plat::KEY_READ, g.out())) != 0) return 0;
    DWORD subkeys = 0;
    if (reg(plat::RegQueryInfoKeyA(g.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr)) != 0)
      return 0;
    return static_cast<int>(subkeys);
  } catch (...) {
    return 0;
  }
}

// Fills up to *count records with the group's members (entries directly under
// the directory key; members without an entry are skipped) and sets *count
// to the number filled.  Returns 0 when members were read, -1 when none was,
// or the error of a failing value read.
QVR_API int QorvRegGetGroupMembers(QvrHKEY dirkey, const char* group, QorvSqlHostsRecord* recs,
                                   uint32_t* count) {
  return boundary([&]() -> int {
    if (group == nullptr || count == nullptr || (recs == nullptr && *count != 0))
      return plat::ERROR_INVALID_PARAMETER;
    uint32_t cap = *count;
    uint32_t filled = 0;
    LONG result = -1;
    KeyGuard g;
    if (regisgroup(dirkey, group) &&
        reg(plat::RegOpenKeyExA(dirkey, group, 0, plat::KEY_READ, g.out())) == 0) {
      static const struct {
        int id;
        size_t off;
        DWORD size;
      } fields[] = {
          {kHost, offsetof(QorvSqlHostsRecord, host), 19},
          {kService, offsetof(QorvSqlHostsRecord, service), 19},
          {kProtocol, offsetof(QorvSqlHostsRecord, protocol), 19},
          {kOptions, offsetof(QorvSqlHostsRecord, options), 20},
      };
      bool stop = false;
      for (DWORD i = 0; !stop && filled < cap; ++i) {
        char name[19];
        DWORD nl = sizeof name;
        if (reg(plat::RegEnumKeyExA(g.get(), i, name, &nl, nullptr, nullptr, nullptr, nullptr)) != 0) break;
        KeyGuard member;
        if (reg(plat::RegOpenKeyExA(dirkey, name, 0, plat::KEY_READ, member.out())) != 0) continue;
        QorvSqlHostsRecord* r = &recs[filled];
        memset(r, 0, sizeof *r);
        memcpy(r->server, name, nl + 1);
        for (const auto& f : fields) {
          DWORD len = f.size;
          result = regvalbyid(member.get(), 1, f.id, reinterpret_cast<char*>(r) + f.off, &len);
          if (result != 0) {
            stop = true;
            break;
          }
        }
        if (!stop) ++filled;
      }
    }
    *count = filled;
    return result;
  });
}
