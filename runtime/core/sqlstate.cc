// The SQLSTATE table file "qvrxmsg.pam": its bounded reader, the one-time
// load of the process-wide table and the lookup of a code. File layout (all
// integers big-endian): the magic "qvrx00", a 4-byte record count, then
// 13-byte records {4-byte signed sqlcode, 4-byte message number, five
// SQLSTATE characters}, sorted by sqlcode, descending.
#include "common/forklock.h"
#include "runtime/wire/endian.h"
#include "runtime/core/sqlstate.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/core/cxlib.h"
#include "runtime/core/diag.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "qvr/sqlerr.h"

namespace qvr {
namespace {

constexpr char kMagic[6] = {'q', 'v', 'r', 'x', '0', '0'};
constexpr size_t kHeaderSize = 10;
constexpr size_t kRecordSize = 13;
constexpr char kFileName[] = "qvrxmsg.pam";

// The process-wide table. `loaded` is published after `table` is complete
// and read without the lock on the lookup path.
sqlstate_table table;
std::atomic<bool> loaded{false};
qvr::ProcessLock load_lock(kRankSqlstate);
using LockGuard = std::lock_guard<qvr::ProcessLock>;

// Closes a stream and frees a buffer when the scope ends.
struct FileGuard {
  FILE* f = nullptr;
  ~FileGuard() {
    if (f != nullptr) cx_fclose(f);
  }
};
struct BufferGuard {
  unsigned char* p = nullptr;
  ~BufferGuard() { cx_free(p); }
};

// Reads up to `want` bytes of f into buf; returns the number read.
size_t read_upto(FILE* f, unsigned char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    size_t r = cx_fread(buf + got, 1, want - got, f);
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Loads the file into table: 0, or the code to report.
int load_file() {
  const char* path = rt_rmsgfname(kFileName);
  if (path == nullptr || path[0] == '\0') return qvr::sqlerr::kFileMissing;
  FileGuard file;
  file.f = cx_fopen(path, "rb");
  if (file.f == nullptr) return qvr::sqlerr::kFileMissing;

  unsigned char header[kHeaderSize];
  size_t got = read_upto(file.f, header, kHeaderSize);
  if (got < sizeof kMagic || memcmp(header, kMagic, sizeof kMagic) != 0) return qvr::sqlerr::kSqlstateFile;
  if (got < kHeaderSize) return qvr::sqlerr::kSqlstateFile;
  uint32_t count = load_be32(header + sizeof kMagic);
  if (count > kSqlstateMaxCount) return qvr::sqlerr::kSqlstateFile;

  // The header and at most count records; anything behind them is not read.
  size_t want = kHeaderSize + size_t{count} * kRecordSize;
  BufferGuard buf;
  buf.p = static_cast<unsigned char*>(cx_malloc(want));
  if (buf.p == nullptr) return qvr::sqlerr::kNoMemory;
  memcpy(buf.p, header, kHeaderSize);
  got = kHeaderSize + read_upto(file.f, buf.p + kHeaderSize, want - kHeaderSize);

  sqlstate_table t{};
  int rc = sqlstate_parse(buf.p, got, &t);
  if (rc != 0) return rc;
  table = t;
  return 0;
}

}  // namespace

int sqlstate_parse(const unsigned char* data, size_t n, sqlstate_table* out) {
  out->entries = nullptr;
  out->count = 0;
  if (data == nullptr || n < sizeof kMagic || memcmp(data, kMagic, sizeof kMagic) != 0)
    return qvr::sqlerr::kSqlstateFile;
  if (n < kHeaderSize) return qvr::sqlerr::kSqlstateFile;
  uint32_t count = load_be32(data + sizeof kMagic);
  if (count > kSqlstateMaxCount) return qvr::sqlerr::kSqlstateFile;
  size_t present = (n - kHeaderSize) / kRecordSize;
  size_t keep = present < count ? present : count;

  // At least one entry, so that an empty table is still an allocation.
  size_t bytes = (keep > 0 ? keep : 1) * sizeof(sqlstate_entry);
  auto* e = static_cast<sqlstate_entry*>(cx_zalloc(bytes));
  if (e == nullptr) return qvr::sqlerr::kNoMemory;
  const unsigned char* p = data + kHeaderSize;
  for (size_t i = 0; i < keep; i++, p += kRecordSize) {
    e[i].sqlcode = static_cast<int32_t>(load_be32(p));
    e[i].msgno = static_cast<int32_t>(load_be32(p + 4));
    memcpy(e[i].state, p + 8, 5);
    e[i].state[5] = '\0';
  }
  out->entries = e;
  out->count = static_cast<int>(keep);
  return 0;
}

void sqlstate_tablefree(sqlstate_table* t) {
  cx_free(t->entries);
  t->entries = nullptr;
  t->count = 0;
}

int sqlstate_search(const sqlstate_table& t, int32_t code) {
  if (t.entries == nullptr || t.count < 1) return -1;
  // Larger codes come first.
  const sqlstate_entry* end = t.entries + t.count;
  const sqlstate_entry* e = std::lower_bound(
      static_cast<const sqlstate_entry*>(t.entries), end, code, [](const sqlstate_entry& x, int32_t c) { return x.sqlcode > c; });
  return e != end && e->sqlcode == code ? static_cast<int>(e - t.entries) : -1;
}

void sqlstatereset() {
  LockGuard g(load_lock);
  loaded.store(false, std::memory_order_release);
  sqlstate_tablefree(&table);
}

}  // namespace qvr

int sqlstateload() {
  if (qvr::loaded.load(std::memory_order_acquire)) return 0;
  int rc;
  {
    std::lock_guard<qvr::ProcessLock> g(qvr::load_lock);
    if (qvr::loaded.load(std::memory_order_relaxed)) return 0;
    rc = qvr::load_file();
    if (rc == 0) qvr::loaded.store(true, std::memory_order_release);
  }
  if (rc == 0) return 0;
  sqerrnodiag(rc, sqgetctx());
  return -1;
}

namespace qvr {

int sqlstate_lookup(char* out, int code, const char* state, int* msgno) {
  if (sqlstateload() != 0) return -1;
  int i = sqlstate_search(table, code);
  if (i < 0) {
    memcpy(out, "IX000", 6);
    *msgno = 0;
    return 0;
  }
  if (code == 0 && state != nullptr && state[0] != '\0') {
    size_t k = strnlen(state, 5);
    memmove(out, state, k);
    out[k] = '\0';
    *msgno = warnmsgno(state);
    return 0;
  }
  memcpy(out, table.entries[i].state, 6);
  *msgno = table.entries[i].msgno;
  return 0;
}

}  // namespace qvr

int sqlstatefind(char* out, int code, const char* state) {
  int msgno = 0;
  if (qvr::sqlstate_lookup(out, code, state, &msgno) != 0) return -1;
  return msgno;
}
