// The thread's current connection and the state that follows it: the
// reply-pending flag, the XA-open word and the list of suspended XA
// branches are the thread's while a connection is current and are kept in
// the connection while it is not.
#pragma once

struct sqlconn;
struct sqlctx;

// Makes conn (null: none) the current connection of the thread whose
// context is ctx. The outgoing connection receives the thread's
// reply-pending flag, XA-open word and branch list; the incoming one gives
// them back and its stream is bound to the thread (its connection, the
// thread's reply-pending flag and runtime block). Nothing happens when conn
// is current already.
void sqsetcurconn(sqlconn* conn, sqlctx* ctx);

namespace qvr {

// The thread's XA-open word: set by the XA open of a resource, cleared by
// its close. While it is set the connection statements are refused (-701).
bool xa_isopen(const sqlctx* ctx);
void xa_setopen(sqlctx* ctx, bool open);

}  // namespace qvr
