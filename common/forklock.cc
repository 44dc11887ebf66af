// The list of process-wide locks and the fork handlers that hold them across
// fork(). Each shared library carries its own list and registers its handlers
// when it is loaded; libraries load dependencies first and prepare handlers run
// in reverse order of registration, so the runtime's locks are taken before the
// locks of the libraries it calls, as the lock order says.
#include "common/forklock.h"

namespace qvr {

struct ProcessLockList {
  // Guards the list itself; never held while a ProcessLock is taken by user code.
  static pthread_mutex_t& guard() {
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    return m;
  }
  static ProcessLock*& head() {
    static ProcessLock* h = nullptr;
    return h;
  }
  static void add(ProcessLock* p) {
    pthread_mutex_lock(&guard());
    static bool registered = false;
    if (!registered) {
      registered = pthread_atfork(prepare, parent, child) == 0;
    }
    ProcessLock** at = &head();
    while (*at && (*at)->rank_ <= p->rank_) at = &(*at)->next_;
    p->next_ = *at;
    *at = p;
    pthread_mutex_unlock(&guard());
  }
  static void remove(ProcessLock* p) {
    pthread_mutex_lock(&guard());
    for (ProcessLock** at = &head(); *at; at = &(*at)->next_) {
      if (*at == p) {
        *at = p->next_;
        break;
      }
    }
    pthread_mutex_unlock(&guard());
  }
  static void release_reverse(ProcessLock* p, bool in_child) {
    if (!p) return;
    release_reverse(p->next_, in_child);
    if (in_child) {
      p->reinit_in_child();
    } else {
      p->unlock();
    }
  }
  static void prepare() {
    pthread_mutex_lock(&guard());
    for (ProcessLock* p = head(); p; p = p->next_) p->lock();
  }
  static void parent() {
    release_reverse(head(), false);
    pthread_mutex_unlock(&guard());
  }
  static void child() {
    release_reverse(head(), true);
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    guard() = fresh;
  }
};

namespace {

void init_recursive(pthread_mutex_t& m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &a);
  pthread_mutexattr_destroy(&a);
}

}  // namespace

ProcessLock::ProcessLock(int rank, bool recursive) noexcept : rank_(rank), recursive_(recursive) {
  if (recursive_) init_recursive(m_);
  ProcessLockList::add(this);
}

ProcessLock::~ProcessLock() { ProcessLockList::remove(this); }

void ProcessLock::reinit_in_child() noexcept {
  // The only thread of the child cannot own the copy (its thread id changed),
  // so the lock is made anew rather than unlocked.
  if (recursive_) {
    init_recursive(m_);
  } else {
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    m_ = fresh;
  }
}

void with_all_process_locks(void (*fn)(void*), void* arg) {
  ProcessLockList::prepare();
  fn(arg);
  ProcessLockList::parent();
}

}  // namespace qvr
