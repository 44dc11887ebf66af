// Process-wide locks that fork() never leaves held in the child. Every such
// lock of the four libraries is a ProcessLock with a rank from the one lock
// order below; a fork handler takes them all in rank order before the fork and
// releases them (parent) or makes them new (child) afterwards, so the child
// never inherits a lock that a vanished thread held or data half-changed.
#pragma once

#include <pthread.h>

namespace qvr {

// The lock order of the whole system: a lock may be taken while holding only
// locks of a lower rank. The runtime calls into the configuration and locale
// libraries while holding its locks, so its ranks come first.
enum LockRank : int {
  kRankRuntime = 100,    // qvrrun's runtime core and environment: 100-199
  kRankTransport = 200,  // the association transport: 200-299
  kRankValues = 300,     // the value layer and locale environment: 300-399
  kRankOslib = 400,      // OS services: 400-449
  kRankConfig = 450,     // qvrcfg and the registry stand-in: 450-499
  kRankLocale = 500,     // qvrloc: 500-599
  kRankHooks = 600,      // qvrhook: 600-699
};

class ProcessLock {
 public:
  // A plain lock, or one its owner may take again (`recursive`). Usable
  // before its constructor has run: zeroed storage is an unlocked plain lock.
  explicit ProcessLock(int rank, bool recursive = false) noexcept;
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  void lock() noexcept { pthread_mutex_lock(&m_); }
  void unlock() noexcept { pthread_mutex_unlock(&m_); }
  bool try_lock() noexcept { return pthread_mutex_trylock(&m_) == 0; }
  int rank() const { return rank_; }

  // Used by the fork handlers.
  void reinit_in_child() noexcept;

 private:
  pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
  int rank_;
  bool recursive_;
  ProcessLock* next_ = nullptr;  // in rank order
  friend struct ProcessLockList;
};

// Runs `fn` with every ProcessLock held, as the fork handlers hold them
// (tests use it to check the lock order is honoured).
void with_all_process_locks(void (*fn)(void*), void* arg);

}  // namespace qvr
