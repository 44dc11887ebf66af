// Thread storage, mutexes and clocks: the Linux stand-ins for the Win32 TLS
// slots, CreateMutex handles and millisecond timers that the runtime expects.
#pragma once

#include <pthread.h>
#include <stdint.h>

namespace qvr::plat {

// A thread-storage index. `valid` is false while the index is unset (what a
// failed TlsAlloc reports), so the owner can tell "not yet made" from "made".
struct TlsIndex {
  pthread_key_t key{};
  bool valid = false;
};

// Allocates a slot whose value `cleanup` receives at thread exit (when the
// value is not null). Returns false when the system has no slot left.
bool tls_alloc(TlsIndex& idx, void (*cleanup)(void*));
// Frees the slot; values still held by other threads are left alone.
void tls_free(TlsIndex& idx);
inline void* tls_get(const TlsIndex& idx) {
  return idx.valid ? pthread_getspecific(idx.key) : nullptr;
}
inline bool tls_set(const TlsIndex& idx, void* v) {
  return idx.valid && pthread_setspecific(idx.key, v) == 0;
}

// A recursive mutex handle: the owner may take it again. A handle that was
// never created (or was closed) fails every lock, as a null HANDLE would.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() { close(); }

  bool create();  // false when the system refuses a mutex
  void close();
  bool valid() const { return made_; }
  bool lock();    // false when the handle is not valid or the lock fails
  bool unlock();
  // Puts a mutex copied into a forked child back to the unlocked state.
  void reinit_after_fork();

 private:
  pthread_mutex_t m_{};
  bool made_ = false;
};

// Holds a Mutex for one scope; `ok()` says whether the lock was taken.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex& m) : m_(m), ok_(m.lock()) {}
  ~MutexGuard() {
    if (ok_) m_.unlock();
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  Mutex& m_;
  bool ok_;
};

// Milliseconds on the monotonic clock, for time budgets and pauses.
uint64_t monotonic_ms();
// Milliseconds since 1970-01-01 UTC.
uint64_t realtime_ms();
// Sleeps at least `ms` milliseconds, resuming after signals.
void sleep_ms(uint32_t ms);

}  // namespace qvr::plat
