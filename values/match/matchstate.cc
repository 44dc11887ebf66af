// The matchers' per-thread state on the thread's value state.
#include "values/match/matchstate.h"

#include <new>

#include "runtime/core/tls.h"
#include "values/match/rangecache.h"
#include "values/match/sbplan.h"

namespace qvr::match {

// Hangs the matchers' state on the thread's value state at first use, and later frees it along
// with what its four pointers hold.
MatchState* thread_state() {
  valstate* vs = valstatemade();
  if (vs == nullptr) {
    tlsrec* rec = tlspeek();
    vs = rec != nullptr ? rec->vs : nullptr;
  }
  if (vs == nullptr) return nullptr;
  // A failed allocation leaves the field null, so this call returns null and the next one tries
  // again.
  if (vs->matchstate == nullptr) vs->matchstate = new (std::nothrow) MatchState;
  return static_cast<MatchState*>(vs->matchstate);
}

}  // namespace qvr::match

void matchstatefree(valstate* vs) {
  if (vs == nullptr || vs->matchstate == nullptr) return;
  auto* ms = static_cast<qvr::match::MatchState*>(vs->matchstate);
  vs->matchstate = nullptr;
  delete ms->plan;
  delete ms->ranges;
  // The last two are void pointers, which delete cannot destroy without their real type.
  qvr::match::cache_free(ms->cache);
  qvr::match::areas_free(ms->areas);
  delete ms;
}
