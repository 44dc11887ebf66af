// The by-reference convention: the thread's work buffers and the field moves.
#include "foreign/byref/eco.h"

#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"

namespace qvr::eco {

// Carries strings between the caller's fields and one lazily allocated set of thread buffers.
// Input is bounded and NUL-terminated before use, and output is padded or cut to its field.
// Repeated bufs calls return the same storage, so a later use overwrites an earlier one's text.
void no_context() noexcept { sqsetfallback(); }

ecobufs* bufs(sqlctx* ctx) {
  if (ctx == nullptr) return nullptr;
  if (ctx->ecobuf == nullptr) ctx->ecobuf = cx_zalloc(sizeof(ecobufs));
  return static_cast<ecobufs*>(ctx->ecobuf);
}

ecobufs* bufs() { return bufs(sqgetctx()); }

int ecoget(char* dst, const char* field, int len) {
  if (len < 0 || len > kFieldMax) return kFieldTooLong;
  if (len > 0 && field == nullptr) return kFieldTooLong;
  if (len > 0) memcpy(dst, field, static_cast<size_t>(len));
  dst[len] = '\0';
  return 0;
}

int ecotrimlen(const char* field, int len) {
  if (len <= 0 || field == nullptr || field[0] == '\0') return 0;
  while (len > 0 && field[len - 1] == ' ') --len;
  return len;
}

int ecoput(char* field, int len, const char* text) {
  size_t tl = text != nullptr ? strlen(text) : 0;
  // With no room, only a nonempty text counts as cut. Otherwise "abc\n" into 3 bytes stores "abc"
  // and still returns kFieldCut.
  if (len <= 0 || field == nullptr) return tl > 0 ? kFieldCut : 0;
  size_t n = tl < static_cast<size_t>(len) ? tl : static_cast<size_t>(len);
  if (n > 0) {
    memcpy(field, text, n);
    if (field[n - 1] == '\n') field[n - 1] = ' ';
  }
  memset(field + n, ' ', static_cast<size_t>(len) - n);
  return tl > n ? kFieldCut : 0;
}

}  // namespace qvr::eco
