// The runtime's way into the transport: one replaceable entry, so that the
// message stream and the connection code never name the transport directly.
#include <atomic>

#include "runtime/core/cxlib.h"
#include "transport/asf.h"

namespace qvr {
namespace {

// The entry used while no transport is installed: every request fails as a
// request on an association that does not exist.
int asf_call_none(asfctl* ctl, asfreq* req) {
  if (ctl == nullptr) return -1;
  ctl->oserr = 0;
  ctl->errstr[0] = '\0';
  ctl->asfcode = req == nullptr ? ASFERR_BADPARAM : ASFERR_NOASSOC;
  return -1;
}

std::atomic<asf_call_fn> current_entry{asf_call_none};

}  // namespace

int asf_call(asfctl* ctl, asfreq* req) {
  return current_entry.load(std::memory_order_acquire)(ctl, req);
}

asf_call_fn asf_call_set(asf_call_fn fn) {
  return current_entry.exchange(fn != nullptr ? fn : asf_call_none, std::memory_order_acq_rel);
}

void asf_reqclear(asfreq* req, int32_t type) {
  cx_memset(req, 0, sizeof *req);
  req->type = type;
}

}  // namespace qvr
