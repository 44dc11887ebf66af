// The DUZODIRAV protocol trace: every buffer a message stream sends or
// receives, written to a per-process file as a readable hex dump (mode 4) or
// as tagged binary records with time stamps (mode 8).
//
// Rule for callers: the trace holds what it is given in the clear. Only the
// message stream calls it, and the stream carries no login: the connect
// request with the password travels in the transport's connect request, never
// through the stream. Nothing that holds a password or key may be handed to
// tracesend or tracerecv.
#pragma once

#include <stdint.h>

struct OSTCB;
struct sqlstream;

// Trace modes.
enum : int16_t { TRACE_OFF = 0, TRACE_TEXT = 4, TRACE_BINARY = 8 };

// The current mode; read without the trace mutex.
int16_t tracemodeget();

// Reads DUZODIRAV from the process environment and opens the trace. Runs its
// work once per process; later calls do nothing.
void traceinit();

// Records a buffer sent on stream s by the thread whose runtime block is tcb.
// Nothing is recorded for a length of 0 or less, or when the trace mutex
// cannot be taken.
void tracesend(const unsigned char* data, int len, OSTCB* tcb, sqlstream* s);
// Records a buffer received; a length of 0 is recorded too.
void tracerecv(int len, const unsigned char* data, OSTCB* tcb, sqlstream* s);

namespace qvr {
// Test support: closes the trace files and forgets all trace state, so that
// the next traceinit starts afresh.
void tracereset();
}  // namespace qvr
