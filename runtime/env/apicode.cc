// DBAPICODE character maps. The map file is "crtc00" followed by a 256-byte
// map for data received from the server and one for data sent to it; it is
// found like a message file and read at the first translation of the
// process. A failed load is reported in the thread's status and tried again
// at the next translation.
#include "common/forklock.h"
#include "runtime/env/apicode.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "runtime/core/cxlib.h"
#include "runtime/env/env.h"
#include "runtime/env/msgfile.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "qvr/sqlerr.h"

namespace {

constexpr int kBufStep = 512;
unsigned char recvmap[256];
unsigned char sendmap[256];
// 0 until the file has been read successfully. Set with release order after
// the maps are filled, so a translation that sees 1 sees the maps.
std::atomic<int16_t> maploaded{0};
// Serialises loads, so two threads never fill the maps at once.
qvr::ProcessLock load_lock(qvr::kRankApicode);

// Closes a stream when the scope ends.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) cx_fclose(f);
  }
};

int fail(int code, sqlctx* ctx) {
  sqerrnodiag(code, ctx);
  return -1;
}

int load_locked(sqlctx* ctx) {
  const char* name = envget("DBAPICODE");
  if (name == nullptr || *name == '\0') return fail(qvr::sqlerr::kFileMissing, ctx);
  const char* path = rt_rmsgfname(name);
  if (path == nullptr) return fail(qvr::sqlerr::kFileMissing, ctx);
  FileCloser fc{cx_fopen(path, "rbe")};
  if (fc.f == nullptr) return fail(qvr::sqlerr::kApicodeOpen, ctx);
  char magic[6];
  if (cx_fread(magic, 1, 6, fc.f) != 6 || memcmp(magic, "crtc00", 6) != 0)
    return fail(qvr::sqlerr::kApicodeFormat, ctx);
  unsigned char r[256], s[256];
  // A file that ends inside the maps is not a map file either.
  if (cx_fread(r, 1, 256, fc.f) != 256 || cx_fread(s, 1, 256, fc.f) != 256)
    return fail(qvr::sqlerr::kApicodeFormat, ctx);
  memcpy(recvmap, r, 256);
  memcpy(sendmap, s, 256);
  maploaded.store(1, std::memory_order_release);
  return 0;
}

int apimapxlate(const unsigned char* map, const char* src, char* dst, int count) {
  if (src == nullptr || dst == nullptr || count < 0) return -1;
  if (maploaded.load(std::memory_order_acquire) == 0 && apimapload() != 0) return -1;
  for (int i = 0; i < count; i++) dst[i] = static_cast<char>(map[static_cast<unsigned char>(src[i])]);
  dst[count] = '\0';
  return 0;
}

}  // namespace

int apimapload() {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return -1;
  std::lock_guard<qvr::ProcessLock> g(load_lock);
  if (maploaded.load(std::memory_order_acquire) != 0) return 0;
  return load_locked(ctx);
}

int apimaprecv(const char* src, char* dst, int count) { return apimapxlate(recvmap, src, dst, count); }

int apimapsend(const char* src, char* dst, int count) { return apimapxlate(sendmap, src, dst, count); }

int apibufgrow(int needed, sqlctx* ctx) {
  if (ctx == nullptr || needed < 0) return -1;
  if (ctx->apibufsize >= needed && (ctx->apibuf != nullptr || needed == 0)) return 0;
  long long size = ctx->apibufsize < 0 ? 0 : ctx->apibufsize;
  while (size < needed) size += kBufStep;
  if (size > 0x7FFFFFFF) return -1;
  char* p = static_cast<char*>(ctx->apibuf == nullptr ? cx_malloc(static_cast<size_t>(size))
                                                      : cx_realloc(ctx->apibuf, static_cast<size_t>(size)));
  if (p == nullptr) return -1;
  ctx->apibuf = p;
  ctx->apibufsize = static_cast<int>(size);
  return 0;
}

void apimapunload() {
  std::lock_guard<qvr::ProcessLock> g(load_lock);
  maploaded.store(0, std::memory_order_release);
}
