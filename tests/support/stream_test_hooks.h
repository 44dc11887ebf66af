// Test support: binds a message stream to the calling thread without
// CONNECT, so that tests can drive the stream, the statement writers and the
// reply loop over a transport of their own. Internal: not exported.
#pragma once

struct sqlconn;

namespace qvr {

// Makes a connection record with a zeroed stream whose control block names
// the association ascid, makes it the thread's current connection and resets
// the stream (sqstreaminit). A connection an earlier call left bound on this
// thread is unbound first. Returns the connection, or null when the thread
// has no context, has a current connection made some other way, or memory
// runs out. The stream's reset may have failed (see the stream's sndbuf).
sqlconn* stream_test_bind(void* ascid);

// Ends what stream_test_bind made on this thread: the thread has no current
// connection afterwards. The record and its stream are freed when they are
// still the thread's current connection; a connection dropped meanwhile (the
// protocol-error path frees it) is only forgotten.
void stream_test_unbind();

}  // namespace qvr
