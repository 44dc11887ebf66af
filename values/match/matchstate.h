// What the matchers keep per thread: hung on the thread's value state, made
// on first use and freed with it, so that the library's thread storage
// holds none of it.
#pragma once

struct valstate;

namespace qvr::match {

class SbPlan;
class RangeCache;

struct MatchState {
  SbPlan* plan = nullptr;      // the single-byte matcher's last plain pattern
  RangeCache* ranges = nullptr;  // recent collation range answers
  void* cache = nullptr;       // the operator's last compiled pattern
  void* areas = nullptr;       // the compiled matcher's work areas
};

// The calling thread's matcher state when its value state is made (the
// matcher state is made on first use), else null; makes no value state.
MatchState* thread_state();

// Free what MatchState::cache and MatchState::areas hold.
void cache_free(void* cache);
void areas_free(void* areas);

}  // namespace qvr::match

// Frees the matcher state of a thread's value state (tlsfree calls it).
void matchstatefree(valstate* vs);
