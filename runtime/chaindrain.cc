// Draining the replies that OPTMSG message chaining left queued on the
// thread's current connection, before a new status is recorded. The
// connection records and the reply loop live with the connection and reply
// layers; this file is where they plug in.
#include "runtime/status.h"

// Returns 1 when queued chained messages were sent and their replies read,
// 0 when there was nothing to drain. A thread has no current connection
// until the connection statements exist, so nothing is ever queued yet.
int sqchaindrain(sqlctx* ctx) {
  if (ctx == nullptr || ctx->curconn == nullptr) return 0;
  return 0;
}
