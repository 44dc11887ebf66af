// Draining the replies that OPTMSG message chaining left queued on the
// thread's current connection, before a new status is recorded: the queued
// messages are sent and their answers read by the reply loop, with chaining
// switched off meanwhile so that the errors it reports are not drained again.
#include <string.h>

#include "runtime/cxlib.h"
#include "runtime/reply.h"
#include "runtime/sqlconn.h"
#include "runtime/sqlcurs.h"
#include "runtime/status.h"
#include "runtime/stream.h"

// Returns 1 when queued chained messages were sent and their replies read,
// 0 when there was nothing to drain (no current connection, chaining off, a
// reply pending or nothing unsent). Whatever the replies report is in the
// thread's status afterwards.
int sqchaindrain(sqlctx* ctx) {
  if (ctx == nullptr) return 0;
  sqlconn* c = ctx->curconn;
  if (c == nullptr || c->optmsg == 0 || ctx->reply_pending != 0) return 0;
  if (c->stream == nullptr || sqpending(c->stream) <= 0) return 0;
  sqlcurs scratch;
  memset(&scratch, 0, sizeof scratch);
  c->optmsg = 0;
  sqreplyloop(&scratch, 0, ctx);
  // A protocol error drops (and frees) the connection; only a connection
  // that is still current gets its chaining back.
  if (ctx->curconn == c) c->optmsg = 1;
  // Whatever a reply described into the scratch record goes with it.
  cx_free(scratch.coldesc);
  cx_free(scratch.colnames);
  cx_free(scratch.fetchbuf);
  cx_free(scratch.cnames);
  return 1;
}
