// The thread's statement text buffer and host-variable list of the
// by-reference statement entries.
#include "foreign/byref/ecoarea.h"

#include <string.h>

#include <limits>

#include "qvrrun/types.h"
#include "runtime/core/cxlib.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"

namespace qvr::eco {

// Manages two growable blocks hung on the SQL context, reused from one statement entry to the
// next. Text goes through textcopy, which reserves space and overwrites the previous copy, so a
// pointer from an earlier call must not be kept. For lists, hvprepare must run before hvappend,
// and hvlist then hands out the array.
char* textreserve(sqlctx* ctx, size_t need) {
  if (ctx->ecotext != nullptr && ctx->ecotextcap >= need) return ctx->ecotext;
  if (need > std::numeric_limits<size_t>::max() - kTextStep) return nullptr;
  // Rounds up to whole steps: 257 becomes 512, while 256 stays 256. The check above keeps this sum
  // from wrapping.
  size_t cap = (need + kTextStep - 1) / kTextStep * kTextStep;
  if (cap == 0) cap = kTextStep;
  void* p = cx_realloc(ctx->ecotext, cap);
  if (p == nullptr) {
    cx_free(ctx->ecotext);
    ctx->ecotext = nullptr;
    ctx->ecotextcap = 0;
    return nullptr;
  }
  ctx->ecotext = static_cast<char*>(p);
  ctx->ecotextcap = cap;
  return ctx->ecotext;
}

char* textcopy(sqlctx* ctx, const char* field, size_t n) {
  char* buf = n < std::numeric_limits<size_t>::max() ? textreserve(ctx, n + 1) : nullptr;
  if (buf == nullptr) {
    sqsetcode(-406);
    return nullptr;
  }
  if (n > 0) memcpy(buf, field, n);
  buf[n] = '\0';
  return buf;
}

int hvprepare(sqlctx* ctx, int count) {
  // Zeroed before any failure return, so that a failed prepare leaves a list hvappend refuses to
  // fill.
  ctx->ecohvfill = 0;
  ctx->ecohvcount = 0;
  if (count < 0 || count > kListMax) {
    cx_free(ctx->ecohv);
    ctx->ecohv = nullptr;
    ctx->ecohvcap = 0;
    return -406;
  }
  if (ctx->ecohv == nullptr || ctx->ecohvcap < count) {
    void* p = cx_realloc(ctx->ecohv, (static_cast<size_t>(count) + 1) * sizeof(hostvar));
    if (p == nullptr) {
      cx_free(ctx->ecohv);
      ctx->ecohv = nullptr;
      ctx->ecohvcap = 0;
      return -406;
    }
    ctx->ecohv = static_cast<hostvar*>(p);
    ctx->ecohvcap = count;
  }
  // Clears the whole capacity, not just count: with capacity 10 and count 3, all 11 entries are
  // zeroed, so no old entry survives and the one after the last append ends the list.
  memset(ctx->ecohv, 0, (static_cast<size_t>(ctx->ecohvcap) + 1) * sizeof(hostvar));
  ctx->ecohvcount = count;
  return 0;
}

void hvappend(sqlctx* ctx, void* data, int16_t item, int16_t type, int16_t qual, int16_t length) {
  if (ctx->ecohv == nullptr || ctx->ecohvfill >= ctx->ecohvcount) return;
  hostvar& h = ctx->ecohv[ctx->ecohvfill++];
  h.hostvar = data;
  h.item = item;
  h.ctype = type;
  h.length = length;
  h.qual = type == CDTIMETYPE || type == CINVTYPE ? qual : 0;
}

hostvar* hvlist(sqlctx* ctx) { return ctx->ecohv; }

}  // namespace qvr::eco
