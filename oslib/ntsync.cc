// Threads, events and semaphores behind handles (see ntsync.h).
#include "oslib/ntsync.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "common/forklock.h"
#include "platform/thread.h"
#include "runtime/core/cxlib.h"

namespace {

// Keeps threads, events and semaphores as reference-counted objects, each with its own mutex and
// condition variable, and names them by handles into one growing table. A create call makes the
// object and stores it in a slot; later calls turn the handle back into the object, hold a
// reference while they work and drop it at the end. Closing a handle empties its slot at once, but
// the object lives until its last user lets go. Where both locks are held, table_lock is taken
// before the object's mutex; the reverse order could deadlock.
enum class Kind { Thread, Event, Semaphore };

// One waitable object. It lives while a handle or its running thread holds
// a reference.
struct SyncObj {
  Kind kind;
  pthread_mutex_t m;
  pthread_cond_t cv;
  // Counts table slots, calls in progress and a running thread; changed under m once the object is
  // shared.
  int refs;
  // For an event, that it is set; for a thread, that its function has returned. Semaphores use
  // count instead.
  bool signalled;
  // A manual event stays set until it is reset; otherwise one successful wait clears it.
  bool manual;
  // The count stays between 0 and max.
  int32_t count, max;
  char name[64];
  uint32_t (*fn)(void*);
  void* arg;
  uint32_t tid;   // thread objects: the thread's id once it runs
  bool started;
};

struct Entry {
  SyncObj* obj;
  // Starts at 1 and changes at each close, so a handle to an earlier use of the slot no longer
  // matches.
  uint32_t gen;
};

// Guards table, ntable and the slots. Growth may move the table, so no pointer into it may be kept
// after unlocking.
qvr::ProcessLock table_lock{qvr::kRankOslib + 20, false};
Entry* table = nullptr;
uint32_t ntable = 0;

void unref(SyncObj* o) {
  pthread_mutex_lock(&o->m);
  bool last = --o->refs == 0;
  // The mutex must be unlocked before it is destroyed. Nobody can find the object by then, because
  // a filled slot would still hold a reference.
  pthread_mutex_unlock(&o->m);
  if (last) {
    pthread_cond_destroy(&o->cv);
    pthread_mutex_destroy(&o->m);
    cx_free(o);
  }
}

// Returns a zeroed object with one reference, which passes to the slot in add_handle. If
// add_handle fails, the caller still owns that reference and must drop it.
SyncObj* new_obj(Kind k) {
  auto* o = static_cast<SyncObj*>(cx_calloc(1, sizeof(SyncObj)));
  if (o == nullptr) return nullptr;
  o->kind = k;
  pthread_mutex_init(&o->m, nullptr);
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  // Must be the clock nt_waitforobject reads for its deadline, or timeouts would be measured
  // against another time base.
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&o->cv, &a);
  pthread_condattr_destroy(&a);
  o->refs = 1;
  return o;
}

// Adds a handle for o (taking one reference): the handle, or null.
void* add_handle(SyncObj* o) {
  std::lock_guard<qvr::ProcessLock> g(table_lock);
  uint32_t i = 0;
  while (i < ntable && table[i].obj != nullptr) ++i;
  if (i == ntable) {
    uint32_t n = ntable == 0 ? 16 : ntable * 2;
    auto* t = static_cast<Entry*>(cx_realloc(table, n * sizeof(Entry)));
    // A failed cx_realloc leaves the old table in place, so table is replaced only after this
    // check.
    if (t == nullptr) return nullptr;
    for (uint32_t k = ntable; k < n; ++k) t[k] = Entry{nullptr, 1};
    table = t;
    ntable = n;
  }
  table[i].obj = o;
  // The generation goes in the upper 32 bits and the slot plus one in the lower: slot 2 with
  // generation 3 gives 0x300000003. The plus one keeps the lower half from being 0.
  return reinterpret_cast<void*>((static_cast<uintptr_t>(table[i].gen) << 32) | (i + 1));
}

// The object a handle names with one more reference, or null.
SyncObj* get(void* h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xffffffffu);
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  std::lock_guard<qvr::ProcessLock> g(table_lock);
  if (low == 0 || low - 1 >= ntable) return nullptr;
  Entry& e = table[low - 1];
  if (e.obj == nullptr || e.gen != gen) return nullptr;
  // The reference is added while table_lock is still held; otherwise nt_closehandle could free the
  // object between finding it and counting it.
  pthread_mutex_lock(&e.obj->m);
  ++e.obj->refs;
  pthread_mutex_unlock(&e.obj->m);
  return e.obj;
}

// The caller must hold table_lock. The result carries no reference of its own.
SyncObj* find_named(const char* name) {
  for (uint32_t i = 0; i < ntable; ++i)
    if (table[i].obj != nullptr && table[i].obj->kind == Kind::Event && strcmp(table[i].obj->name, name) == 0)
      return table[i].obj;
  return nullptr;
}

void* thread_main(void* p) {
  auto* o = static_cast<SyncObj*>(p);
  pthread_mutex_lock(&o->m);
  o->tid = nt_currentthreadid();
  o->started = true;
  // Wakes nt_createthread, which waits for the thread id.
  pthread_cond_broadcast(&o->cv);
  pthread_mutex_unlock(&o->m);
  o->fn(o->arg);
  pthread_mutex_lock(&o->m);
  o->signalled = true;
  // Wakes everyone waiting for the thread to end. The signal stays on, so later waits succeed at
  // once.
  pthread_cond_broadcast(&o->cv);
  pthread_mutex_unlock(&o->m);
  unref(o);
  return nullptr;
}

}  // namespace

void* nt_createthread(uint32_t (*fn)(void*), void* arg, uint32_t* tid) {
  if (fn == nullptr) return nullptr;
  SyncObj* o = new_obj(Kind::Thread);
  if (o == nullptr) return nullptr;
  o->fn = fn;
  o->arg = arg;
  void* h = add_handle(o);
  if (h == nullptr) {
    unref(o);
    return nullptr;
  }
  // Set before the thread starts, as a short fn could finish and drop its reference before
  // pthread_create returns here.
  o->refs = 2;  // the handle and the thread
  pthread_t t;
  if (pthread_create(&t, nullptr, thread_main, o) != 0) {
    // No thread will run, so both references are dropped here: the handle's by closing, the
    // thread's by unref.
    nt_closehandle(h);
    unref(o);
    return nullptr;
  }
  // Nobody joins the thread; its end is seen through the object.
  pthread_detach(t);
  pthread_mutex_lock(&o->m);
  while (!o->started) pthread_cond_wait(&o->cv, &o->m);
  if (tid != nullptr) *tid = o->tid;
  pthread_mutex_unlock(&o->m);
  return h;
}

void* nt_createevent(int manual, int initial, const char* name) {
  // A name of 64 bytes or more is refused, not cut, as two long names could become equal when cut.
  if (name != nullptr && strlen(name) >= sizeof(SyncObj{}.name)) return nullptr;
  SyncObj* o = new_obj(Kind::Event);
  if (o == nullptr) return nullptr;
  o->manual = manual != 0;
  o->signalled = initial != 0;
  if (name != nullptr) {
    std::lock_guard<qvr::ProcessLock> g(table_lock);
    // A name already in use makes the call fail; nt_openevent is the way to share an event.
    if (find_named(name) != nullptr) {
      unref(o);
      return nullptr;
    }
    snprintf(o->name, sizeof o->name, "%s", name);
  }
  void* h = add_handle(o);
  if (h == nullptr) unref(o);
  return h;
}

void* nt_openevent(const char* name) {
  SyncObj* o = nullptr;
  if (name != nullptr) {
    std::lock_guard<qvr::ProcessLock> g(table_lock);
    o = find_named(name);
    if (o != nullptr) {
      pthread_mutex_lock(&o->m);
      ++o->refs;
      pthread_mutex_unlock(&o->m);
    }
  }
  if (o == nullptr) {
    printf("%s: w32ec=%d at %s:%d\n", "OpenEventA", 2, "L:\\oslib\\nt_api", 304);
    fflush(stdout);
    return nullptr;
  }
  // The new handle names the same object through a slot of its own, so each handle has to be
  // closed separately.
  void* h = add_handle(o);
  if (h == nullptr) unref(o);
  return h;
}

static int set_event(void* h, bool on) {
  SyncObj* o = get(h);
  if (o == nullptr) return 0;
  int rc = 0;
  if (o->kind == Kind::Event) {
    pthread_mutex_lock(&o->m);
    o->signalled = on;
    // All waiters wake, but for an event that is not manual the first to get the mutex clears it
    // and the others wait on.
    if (on) pthread_cond_broadcast(&o->cv);
    pthread_mutex_unlock(&o->m);
    rc = 1;
  }
  unref(o);
  return rc;
}

int nt_setevent(void* h) { return set_event(h, true); }
int nt_resetevent(void* h) { return set_event(h, false); }

void* nt_createsemaphore(int32_t initial, int32_t max) {
  if (max < 1 || initial < 0 || initial > max) return nullptr;
  SyncObj* o = new_obj(Kind::Semaphore);
  if (o == nullptr) return nullptr;
  o->count = initial;
  o->max = max;
  void* h = add_handle(o);
  if (h == nullptr) unref(o);
  return h;
}

int nt_releasesemaphore(void* h, int32_t n, int32_t* prev) {
  SyncObj* o = get(h);
  if (o == nullptr) return 0;
  int rc = 0;
  if (o->kind == Kind::Semaphore && n > 0) {
    pthread_mutex_lock(&o->m);
    // Written as a subtraction so that count + n cannot overflow. With max 5, count 3 and n 3, 3
    // <= 2 fails: nothing is added and prev is not written.
    if (o->count <= o->max - n) {
      if (prev != nullptr) *prev = o->count;
      o->count += n;
      pthread_cond_broadcast(&o->cv);
      rc = 1;
    }
    pthread_mutex_unlock(&o->m);
  }
  unref(o);
  return rc;
}

uint32_t nt_waitforobject(void* h, uint32_t ms) {
  SyncObj* o = get(h);
  if (o == nullptr) return NT_WAIT_FAILED;
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  // The deadline is fixed once, so wake-ups without success do not lengthen the wait. At 0.9 s,
  // 1250 ms gives 1 s and 1150000000 ns, carried over to 2 s and 150000000 ns.
  if (ms != NT_INFINITE) {
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
  }
  uint32_t rc = NT_WAIT_TIMEOUT;
  pthread_mutex_lock(&o->m);
  for (;;) {
    bool ready = o->kind == Kind::Semaphore ? o->count > 0 : o->signalled;
    if (ready) {
      if (o->kind == Kind::Semaphore) --o->count;
      else if (o->kind == Kind::Event && !o->manual) o->signalled = false;
      rc = NT_WAIT_OBJECT_0;
      break;
    }
    // A wait of 0 tests the object once and never blocks.
    if (ms == 0) break;
    int e = ms == NT_INFINITE ? pthread_cond_wait(&o->cv, &o->m) : pthread_cond_timedwait(&o->cv, &o->m, &until);
    if (e == ETIMEDOUT) {
      // The object may have become ready just as the time ran out; the loop then goes round once
      // more and takes it.
      ready = o->kind == Kind::Semaphore ? o->count > 0 : o->signalled;
      if (!ready) break;
    }
  }
  pthread_mutex_unlock(&o->m);
  unref(o);
  return rc;
}

int nt_closehandle(void* h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xffffffffu);
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  SyncObj* o = nullptr;
  {
    std::lock_guard<qvr::ProcessLock> g(table_lock);
    if (low == 0 || low - 1 >= ntable) return 0;
    Entry& e = table[low - 1];
    if (e.obj == nullptr || e.gen != gen) return 0;
    o = e.obj;
    e.obj = nullptr;
    // Makes the closed handle and its copies stale. The count skips 0 when it wraps, so a small
    // integer passed as a handle never matches.
    e.gen = e.gen + 1 == 0 ? 1 : e.gen + 1;
  }
  // A waiter or running thread keeps its own reference, so closing neither ends the wait nor stops
  // the thread.
  unref(o);
  return 1;
}

int32_t nt_interlockedinc(volatile int32_t* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t nt_interlockeddec(volatile int32_t* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
void nt_sleep(uint32_t ms) { qvr::plat::sleep_ms(ms); }
// The kernel's thread id, the same number thread_main stores for nt_createthread.
uint32_t nt_currentthreadid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
