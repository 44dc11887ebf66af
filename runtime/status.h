// The SQL status core: statement start, the status setters and the
// per-thread status areas with their fallbacks for threads without a context.
#pragma once

#include "runtime/tls.h"

struct sqlcurs;

// Statement start: clears the status areas; returns the resulting SQLCODE.
int rt_sqclrca(sqlctx* ctx);
// The status setter; returns the SQLCODE now in force (0 without a context).
int sqsetcode(int code);
// The status setter with a message parameter and a secondary code.
void sqseterrtext(int code, int code2, const char* text);
// Records a secondary code as one more diagnostics record; returns SQLCODE.
int sqsetsecond(int code2, sqlctx* ctx);
// Sets sqlcode and SQLCODE to code and SQLSTATE to "IX000", no diagnostics record.
void sqerrnodiag(int code, sqlctx* ctx);
// Puts the fallback status (-406, "S1001") in place for a thread without a context.
void sqsetfallback();
// Frees the thread's diagnostics records (thread clean-up).
void sqdiagfree(sqlctx* ctx);
