// The SQL status core: statement start, the status setters and the
// per-thread status areas with their fallbacks for threads without a context.
#pragma once

#include <stddef.h>

#include "runtime/core/tls.h"

struct sqlcurs;

// Statement start: takes over the deferred bind error, clears sqlerrd[1],
// sqlwarn and sqlerrm, resets the diagnostics and reports -439 while a reply
// is pending. Returns the resulting SQLCODE (0 when the statement may run).
int rt_sqclrca(sqlctx* ctx);
// The status setter: sqlcode, SQLCODE, a diagnostics record and SQLSTATE.
// Returns the SQLCODE now in force (the error of chained replies when they
// failed); code itself when the thread has no context.
int sqsetcode(int code);
// The status setter with a message parameter (first 71 bytes of text, when
// given) and a secondary code (sqlerrd[1] as a signed 16-bit value, a second
// record with the whole value). Nothing without a thread context.
void sqseterrtext(int code, int code2, const char* text);
// Records a nonzero secondary code as one more diagnostics record without
// changing SQLCODE; returns SQLCODE (0 without a context).
int sqsetsecond(int code2, sqlctx* ctx);
// Sets sqlcode and SQLCODE to code and SQLSTATE to "IX000" without touching
// the diagnostics records; nothing for a null ctx.
void sqerrnodiag(int code, sqlctx* ctx);
// rt_sqseterr(n): sqsetcode(n - 400).
int rt_sqseterr(int n);
// First-use set-up of a statement record; returns its type (-1 for null).
int rt_sqsetup(sqlcurs* rec);
// Releases old (when not null) and returns a new block of n bytes from the
// C-library table, or null.
void* bufrenew(void* old, size_t n);
// Puts the fallback status (-406, "S1001") in place for a thread without a context.
void sqsetfallback();
// Frees the thread's diagnostics records (thread clean-up).
void sqdiagfree(sqlctx* ctx);

namespace qvr {
// Sets the release-statements flag of the thread's current connection (no
// callers in the runtime).
void release_statements_set(int v);
}  // namespace qvr

