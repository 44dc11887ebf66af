// Fuzzes qvrcfg's readers of registry values with hives built from the
// input: the environment record (its fields, the two locale texts placed
// after it and the DELIMIDENT copy), single values and the list of all
// values, the name lists (server directory, groups, login entries, protocol
// list), group members and the unscrambling of stored passwords.  Every
// buffer is exactly as large as the caller says, so a write past it is seen.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/regscratch.h"
#include "qvrcfg.h"

namespace {

// Each input is turned into the text of two registry hives, one per user (cu) and one per machine
// (lm), which are written to files before a reader is called. The names put into the hives are
// kept in hosts and servers, so that the later lookups ask for entries that exist. One
// FuzzedDataProvider supplies the hive contents, the buffer sizes and the lookup names in turn, so
// a draw added in the middle changes what saved inputs mean. Readers may refuse an input; a result
// that breaks a size, terminator or count rule aborts.
const char* const kEnvNames[] = {
    "QUORVANTSERVER", "DBPATH", "DBDATE", "DBMONEY", "DBTEMP", "DBTIME", "DBLANG", "DBANSIWARN",
    "DELIMIDENT", "XN_DATE", "XN_DATETIME", "QUORVANTDIR", "CLIENT_LOCALE", "DB_LOCALE", "DBNLS",
    "COLLCHAR", "LC_COLLATE", "LANG", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME",
    "CONRETRY", "CONTIME", "QUORVANTSQLHOSTS", "FET_BUFF_SIZE", "CC8BITLEVEL", "ESQLMF",
    "DBALSBC", "DBAPICODE", "DBASCIIBC", "DBCENTURY", "DBCODESET", "DBCONNECT", "DBCSCONV",
    "DBCSOVERRIDE", "DBCSWIDTH", "DBFLTMSK", "DBMONEYSCALE", "DBSS2", "DBSS3", "OPTOFC", "OPTMSG",
    "QVR_AUTOFREE", "QVR_DEFERRED_PREPARE", "NODEFDAC"};

// A name list of a call that succeeded must end inside the size it reported.
void check_list(int rc, const char* buf, uint32_t cap, uint32_t len, uint32_t count) {
  // A refused call or a size query with a null buffer promises nothing about the bytes, so there
  // is nothing to walk.
  if (rc != 0 || buf == nullptr) return;
  // The size tests come first because buf[len - 1] is only in range once len is between 1 and cap.
  if (len > cap || len == 0 || buf[len - 1] != '\0') abort();
  uint32_t n = 0, at = 0;
  // The last byte closes the list and is not a name. For "a\0bc\0\0", len is 6: at goes 0, 2, 5
  // and stops with n at 2. An empty list is one zero byte and counts 0.
  while (at < len - 1) {
    size_t l = strnlen(buf + at, len - 1 - at);
    if (at + l >= len) abort();
    at += static_cast<uint32_t>(l) + 1;
    ++n;
  }
  if (n != count) abort();
}

// Calls a list export with a buffer of the fuzzed size, then with the size
// the first call asked for.
template <class F>
void list_call(FuzzedDataProvider& in, F&& call) {
  uint32_t cap = in.ConsumeIntegralInRange<uint32_t>(0, 400);
  std::vector<char> buf(cap);
  uint32_t len = cap, count = 0;
  int rc = call(cap ? buf.data() : nullptr, &len, &count);
  check_list(rc, cap ? buf.data() : nullptr, cap, len, count);
  // Only a size query leads to the second call. The upper limit of 1 MiB keeps a wild reported
  // size from becoming a huge allocation.
  if (rc == 0 && cap == 0 && len > 0 && len < (1u << 20)) {
    std::vector<char> exact(len);
    uint32_t l2 = len, c2 = 0;
    rc = call(exact.data(), &l2, &c2);
    check_list(rc, exact.data(), len, l2, c2);
  }
}

std::string text(FuzzedDataProvider& in, size_t max) { return in.ConsumeRandomLengthString(max); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzzreg::make_dir("cfgread")) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Once the input is used up, draws give the lowest value, false or an empty text, so short
  // inputs still run on through the readers.
  FuzzedDataProvider in(data, size);
  std::string cu = "Quorvant Registry 1\n[Software\\Quorvant\\ENVIRONMENT]\n";
  int nenv = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < nenv; ++i) {
    // Random bytes would rarely spell a known variable, so about half the names come from the
    // table. The same name can be drawn twice, which leaves duplicate values in the key.
    std::string name = in.ConsumeBool() ? kEnvNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kEnvNames) - 1)]
                                        : fuzzreg::key_name(text(in, 20));
    fuzzreg::quote(&cu, name);
    cu += "=";
    fuzzreg::quote(&cu, text(in, 300));
    cu += "\n";
  }
  std::vector<std::string> hosts;
  cu += "[Software\\Quorvant\\netrc]\n\"PROTOCOLLIST\"=";
  // This value belongs to the netrc key itself, so it has to be written before the first host's
  // section header.
  fuzzreg::quote(&cu, text(in, 80));
  cu += "\n";
  int nnet = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < nnet; ++i) {
    hosts.push_back(fuzzreg::key_name(text(in, 24)));
    cu += "[Software\\Quorvant\\netrc\\" + hosts.back() + "]\n";
    for (const char* v : {"USER", "AskPassword", "PASS"}) {
      if (!in.ConsumeBool()) continue;
      fuzzreg::quote(&cu, v);
      cu += "=";
      std::string t = text(in, 70);
      // EP is how EnP starts a scrambled text, as the last check below shows. With it the value
      // can reach 72 bytes, more than the 56 characters scrambling produces.
      if (strcmp(v, "PASS") == 0 && in.ConsumeBool()) t = "EP" + t;
      fuzzreg::quote(&cu, t);
      cu += "\n";
    }
  }

  std::string lm = "Quorvant Registry 1\n";
  std::vector<std::string> servers;
  int nsrv = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < nsrv; ++i) {
    const char* dirkey = in.ConsumeBool() ? "SqlHosts" : "OSAHosts";
    // The directory is not remembered with the name, so a later lookup in the other directory may
    // miss; that is an accepted outcome.
    servers.push_back(fuzzreg::key_name(text(in, 24)));
    std::string key = std::string("Software\\Quorvant\\") + dirkey + "\\" + servers.back();
    lm += "[" + key + "]\n";
    for (const char* v : {"HOST", "SERVICE", "PROTOCOL", "OPTIONS"}) {
      if (!in.ConsumeBool()) continue;
      fuzzreg::quote(&lm, v);
      lm += "=";
      std::string t = text(in, 300);
      // The group routines need entries marked this way, which random text would hardly ever
      // produce.
      if (strcmp(v, "PROTOCOL") == 0 && in.ConsumeBool()) t = "group";
      fuzzreg::quote(&lm, t);
      lm += "\n";
    }
    int members = in.ConsumeIntegralInRange(0, 4);
    // Members are subkeys of the entry and are added whether or not it is marked as a group.
    for (int m = 0; m < members; ++m) lm += "[" + key + "\\" + fuzzreg::key_name(text(in, 24)) + "]\n";
  }
  if (!fuzzreg::put_file("HKCU.reg", cu) || !fuzzreg::put_file("HKLM.reg", lm, 0644)) return 0;

  // The environment record.
  void* block = nullptr;
  // block_size is shared state that outlives an input; a stale size would spoil the bounds checks
  // below.
  fuzzreg::block_size = 0;
  int rc = QorvRegEnv(QVR_HKEY_CURRENT_USER, 1, &block, fuzzreg::grow_block);
  // A block can be left behind by a failed read too, so it is checked and freed whatever rc says.
  // It is released with free, so grow_block has to allocate to match.
  if (block != nullptr) {
    auto* b = static_cast<unsigned char*>(block);
    if (fuzzreg::block_size < QVR_REGENV_SIZE) abort();
    for (uint32_t at : {uint32_t{QVR_REGENV_CLIENT_LOCALE}, uint32_t{QVR_REGENV_DB_LOCALE}}) {
      // The field holds a distance from the start of the block, with 0 for no text. The text has
      // to start after the fixed record and end inside the block.
      uint32_t off = fuzzreg::le32(b + at);
      if (off == 0) continue;
      if (off < QVR_REGENV_SIZE || off >= fuzzreg::block_size) abort();
      if (memchr(b + off, '\0', fuzzreg::block_size - off) == nullptr) abort();
    }
    if (rc == 0 && b[QVR_REGENV_WIN32HOST] != 0) abort();
    // What was read writes back (to the other hive, which it leaves
    // readable).
    if (rc == 0 && in.ConsumeBool()) {
      void* p = block;
      QorvRegEnv(QVR_HKEY_LOCAL_MACHINE, 2, &p, fuzzreg::grow_block);
    }
    free(block);
  }
  {
    // Unlike the names in the hive, a random name is passed here without key_name, so the lookup
    // also sees names that no key could hold.
    std::string name = in.ConsumeBool() ? kEnvNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kEnvNames) - 1)]
                                        : text(in, 20);
    uint32_t cap = in.ConsumeIntegralInRange<uint32_t>(0, 400);
    std::vector<char> buf(cap);
    uint32_t len = cap;
    rc = QorvRegGetEnv(QVR_HKEY_CURRENT_USER, name.c_str(), cap ? buf.data() : nullptr, &len);
    if (rc == 0 && cap != 0 && (len > cap || memchr(buf.data(), '\0', cap) == nullptr)) abort();
  }
  list_call(in, [](char* b, uint32_t* l, uint32_t* c) { return QorvRegGetEnvEnum(QVR_HKEY_CURRENT_USER, b, l, c); });
  list_call(in, [](char* b, uint32_t* l, uint32_t* c) { return QorvRegSqlHostsEnum(nullptr, QVR_KEY_SQLHOSTS, b, l, c); });
  list_call(in, [](char* b, uint32_t* l, uint32_t* c) { return QorvRegSqlHostsEnum(nullptr, QVR_KEY_OSAHOSTS, b, l, c); });
  list_call(in, [](char* b, uint32_t* l, uint32_t* c) { return QorvRegGroupsEnum(nullptr, b, l, c); });
  list_call(in, [](char* b, uint32_t* l, uint32_t* c) { return QorvRegNetrcEnum(b, l, c); });
  {
    uint32_t cap = in.ConsumeIntegralInRange<uint32_t>(0, 100);
    std::vector<char> buf(cap);
    uint32_t len = cap, count = 0;
    rc = QorvRegProtocolEnum(1, cap ? buf.data() : nullptr, &len, &count);
    if (rc == 0 && cap != 0 && len > cap) abort();
  }
  uint32_t groups = 0;
  QorvRegNoGroups(nullptr, &groups);

  // Entries, groups and their members, login entries.
  QvrHKEY dir = nullptr;
  bool have_dir = QorvOpenRegSubHive(QVR_HKEY_LOCAL_MACHINE, QVR_KEY_SQLHOSTS, 1, &dir) == 0;
  for (const std::string& s : servers) {
    QorvSqlHostsExRecord ex;
    // The filler is not zero, so a terminator found afterwards in a result field was put there by
    // the reader. The server name is closed by hand because strncpy leaves a full field open.
    memset(&ex, 0x5a, sizeof ex);
    strncpy(ex.server, s.c_str(), sizeof ex.server - 1);
    ex.server[sizeof ex.server - 1] = '\0';
    if (QorvRegSqlHostsEx(nullptr, QVR_REG_READ, QVR_KEY_SQLHOSTS, 1, &ex) == 0) {
      if (memchr(ex.host, 0, sizeof ex.host) == nullptr || memchr(ex.options, 0, sizeof ex.options) == nullptr)
        abort();
    }
    QorvSqlHostsRecord r;
    memset(&r, 0x5a, sizeof r);
    strncpy(r.server, s.c_str(), sizeof r.server - 1);
    r.server[sizeof r.server - 1] = '\0';
    // The record was filled with 0x5a, so this fails unless the reader has also written the
    // record's very last byte.
    if (QorvRegSqlHosts(nullptr, QVR_REG_READ, QVR_KEY_OSAHOSTS, 1, &r) == 0 &&
        reinterpret_cast<unsigned char*>(&r)[sizeof r - 1] != 0)
      abort();
    if (have_dir) {
      int n = QorvRegGetNoGroupMembers(dir, s.c_str());
      // An entry that is no group, or is missing from this directory, still has to give a count of
      // zero or more, not a negative code.
      if (n < 0) abort();
      // Up to 5 records against at most 4 members drawn per entry, so the room can be too small,
      // exact or larger than needed.
      uint32_t cap = in.ConsumeIntegralInRange<uint32_t>(0, 5);
      std::vector<QorvSqlHostsRecord> recs(cap);
      uint32_t count = cap;
      QorvRegGetGroupMembers(dir, s.c_str(), cap ? recs.data() : nullptr, &count);
      // This is checked even when the call failed, because the loop below trusts count as an index
      // limit into recs.
      if (count > cap) abort();
      for (uint32_t i = 0; i < count; ++i)
        if (memchr(&recs[i], 0, sizeof recs[i]) == nullptr || recs[i].options[sizeof recs[i].options - 1] != 0)
          abort();
    }
  }
  if (have_dir) QvrRegCloseKey(dir);
  for (const std::string& h : hosts) {
    QorvNetrcRecord r;
    memset(&r, 0x5a, sizeof r);
    strncpy(r.host, h.c_str(), sizeof r.host - 1);
    r.host[sizeof r.host - 1] = '\0';
    if (QorvRegNetrc(QVR_REG_READ, &r) == 0) {
      if (memchr(r.password, 0, sizeof r.password) == nullptr || memchr(r.user, 0, sizeof r.user) == nullptr)
        abort();
    }
  }
  // Unscrambling any text, and scrambling what it gave back.
  {
    // EnP takes the scrambled text first and the plain one second in both directions; the last
    // argument picks 2 to unscramble or 1 to scramble.
    std::string t = text(in, 80);
    std::string user = text(in, 30);
    char pw[19];
    memset(pw, 0x5a, sizeof pw);
    EnP(t.data(), pw, user.c_str(), 2);
    // This has to come before the second call, which reads pw as a terminated string of at most 18
    // characters.
    if (memchr(pw, 0, sizeof pw) == nullptr) abort();
    char back[57];
    EnP(back, pw, user.c_str(), 1);
    // The scrambled length does not depend on the password: even an empty one must give 56
    // characters, which with the terminator fill back exactly.
    if (strlen(back) != 56 || back[0] != 'E' || back[1] != 'P') abort();
  }
  return 0;
}
