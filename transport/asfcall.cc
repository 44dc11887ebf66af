// The runtime's way into the transport: one replaceable entry, so that the
// message stream and the connection code never name the transport directly.
#include <atomic>

#include "runtime/core/cxlib.h"
#include "transport/asf.h"

namespace qvr {
namespace {

int builtin_entry(asfctl* ctl, asfreq* req) { return ASF_Call(ctl, req); }

std::atomic<asf_call_fn> current_entry{builtin_entry};

}  // namespace

int asf_call(asfctl* ctl, asfreq* req) {
  return current_entry.load(std::memory_order_acquire)(ctl, req);
}

asf_call_fn asf_call_set(asf_call_fn fn) {
  return current_entry.exchange(fn != nullptr ? fn : builtin_entry, std::memory_order_acq_rel);
}

void asf_reqclear(asfreq* req, int32_t type) {
  cx_memset(req, 0, sizeof *req);
  req->type = type;
}

}  // namespace qvr
