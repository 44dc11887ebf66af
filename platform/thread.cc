// Thread storage, recursive mutexes and clocks over pthreads and clock_gettime.
#include "platform/thread.h"

#include <errno.h>
#include <time.h>

namespace qvr::plat {

bool tls_alloc(TlsIndex& idx, void (*cleanup)(void*)) {
  if (idx.valid) return true;
  if (pthread_key_create(&idx.key, cleanup) != 0) return false;
  idx.valid = true;
  return true;
}

void tls_free(TlsIndex& idx) {
  if (!idx.valid) return;
  pthread_key_delete(idx.key);
  idx.valid = false;
}

bool Mutex::create() {
  if (made_) return true;
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) return false;
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  // An owner that dies leaves the mutex abandoned, not locked for ever.
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  bool ok = pthread_mutex_init(&m_, &a) == 0;
  pthread_mutexattr_destroy(&a);
  made_ = ok;
  return ok;
}

void Mutex::close() {
  if (!made_) return;
  made_ = false;
  pthread_mutex_destroy(&m_);
}

bool Mutex::lock() {
  if (!made_) return false;
  int rc = pthread_mutex_lock(&m_);
  if (rc == EOWNERDEAD) {
    // Abandoned by a thread that died holding it: we own it now.
    pthread_mutex_consistent(&m_);
    return true;
  }
  return rc == 0;
}

bool Mutex::unlock() {
  if (!made_) return false;
  return pthread_mutex_unlock(&m_) == 0;
}

void Mutex::reinit_after_fork() {
  if (!made_) return;
  made_ = false;
  create();
}

static uint64_t clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }
uint64_t realtime_ms() { return clock_ms(CLOCK_REALTIME); }

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace qvr::plat
