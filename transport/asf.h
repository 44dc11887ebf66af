// The transport's request interface as the runtime sees it: the caller-owned
// control block, the request record with its type codes and parameter blocks,
// the buffer record, and the one internal entry through which the runtime
// reaches the transport. The entry is a replaceable function pointer so that
// a program can put a transport of its own in place (the tests install a
// scripted one).
#pragma once

#include <stdint.h>

#include "qvrrun/asf.h"

namespace qvr {

// The form of the transport entry: 0 when the request succeeded, -1 when it
// failed with the status in the control block.
using asf_call_fn = int (*)(asfctl* ctl, asfreq* req);

// Passes one request to the transport now installed: the built-in one
// (ASF_Call) unless a program put another in place.
int asf_call(asfctl* ctl, asfreq* req);

// Installs fn as the transport entry and returns the one it replaces; null
// puts the built-in entry back. Meant to be called while no request runs.
asf_call_fn asf_call_set(asf_call_fn fn);

// Clears a request and sets its type (every parameter word 0).
void asf_reqclear(asfreq* req, int32_t type);

}  // namespace qvr
