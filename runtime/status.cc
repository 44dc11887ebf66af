// The SQL status core (first form: statement start and the plain setter).
#include "runtime/status.h"

#include <string.h>

namespace {
int fallback_code;
char fallback_state[6];
sqlca_t fallback_ca;
}  // namespace

int rt_sqclrca(sqlctx* ctx) {
  // A code left in bind_error becomes this statement's starting SQLCODE and is then cleared, so it
  // is reported once; sqputrow returns at once when the result is nonzero.
  ctx->sqlca->sqlcode = *ctx->sqlcode = ctx->bind_error;
  ctx->bind_error = 0;
  ctx->sqlca->sqlerrd[1] = 0;
  memset(&ctx->sqlca->sqlwarn, ' ', sizeof ctx->sqlca->sqlwarn);
  ctx->sqlca->sqlerrm[0] = '\0';
  memcpy(ctx->sqlstate, "00000", 6);
  return *ctx->sqlcode;
}

int sqsetcode(int code) {
  sqlctx* ctx = sqgetctx();
  if (ctx == nullptr) return 0;
  // Both copies of the code change together; SQLSTATE and sqlerrd keep their values.
  ctx->sqlca->sqlcode = *ctx->sqlcode = code;
  return code;
}

void sqsetfallback() {
  fallback_code = -406;
  memcpy(fallback_state, "S1001", 6);
  fallback_ca.sqlcode = -406;
}

void sqdiagfree(sqlctx*) {}
