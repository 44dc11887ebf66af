// Alarm timers and thread message queues of the signal layer. Timers run on
// threads of their own, as the system's multimedia timers do; the queues and
// the timer records live to the end of the process, so a timer that fires
// while the process ends touches nothing already destroyed.
#include "oslib/ntalarm.h"

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct Message {
  unsigned msg;
  uintptr_t wparam;
  intptr_t lparam;
};

struct Queue {
  std::deque<Message> messages;
  std::condition_variable arrived;
};

// The queues by thread id, never destroyed.
struct Queues {
  std::mutex lock;
  std::map<int32_t, Queue*> byid;
};
Queues& queues() {
  static Queues* q = new Queues;
  return *q;
}

std::atomic<int32_t> alarm_thread{0};
std::atomic<unsigned> next_timer{1};

// Removes the thread's queue when the thread ends, so that a later thread
// given the same id starts without one.
struct QueueOwner {
  int32_t tid = 0;
  ~QueueOwner() {
    if (tid == 0) return;
    Queues& q = queues();
    std::lock_guard<std::mutex> g(q.lock);
    auto it = q.byid.find(tid);
    if (it == q.byid.end()) return;
    delete it->second;
    q.byid.erase(it);
  }
};
thread_local QueueOwner owner;

// The calling thread's queue, made on first use; the caller holds the lock.
Queue& own_queue(Queues& q) {
  int32_t tid = osthreadid();
  Queue*& slot = q.byid[tid];
  if (slot == nullptr) {
    slot = new Queue;
    owner.tid = tid;
  }
  return *slot;
}

int take(Queue& mine, unsigned* msg, uintptr_t* wparam, intptr_t* lparam) {
  if (mine.messages.empty()) return 0;
  Message m = mine.messages.front();
  mine.messages.pop_front();
  if (msg != nullptr) *msg = m.msg;
  if (wparam != nullptr) *wparam = m.wparam;
  if (lparam != nullptr) *lparam = m.lparam;
  return 1;
}

// Starts a timer thread: after delay ms, and then every delay ms when
// periodic, the callback posts to the thread that target() names.
template <typename Target>
int start_timer(int delay, bool periodic, Target target) {
  if (delay < 0) return 0;
  unsigned id = next_timer.fetch_add(1);
  try {
    std::thread([=] {
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        osalarmcallback(id, OS_WM_USER, target());
      } while (periodic);
    }).detach();
  } catch (...) {
    return 0;  // no thread for the timer
  }
  return 1;
}

}  // namespace

int32_t osthreadid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

int ospostmessage(int32_t tid, unsigned msg, uintptr_t wparam, intptr_t lparam) {
  Queues& q = queues();
  std::lock_guard<std::mutex> g(q.lock);
  auto it = q.byid.find(tid);
  if (it == q.byid.end()) return 0;
  it->second->messages.push_back({msg, wparam, lparam});
  it->second->arrived.notify_all();
  return 1;
}

int ospeekmessage(unsigned* msg, uintptr_t* wparam, intptr_t* lparam) {
  Queues& q = queues();
  std::lock_guard<std::mutex> g(q.lock);
  return take(own_queue(q), msg, wparam, lparam);
}

int osgetmessage(unsigned* msg, uintptr_t* wparam, intptr_t* lparam, int ms) {
  Queues& q = queues();
  std::unique_lock<std::mutex> g(q.lock);
  Queue& mine = own_queue(q);
  auto ready = [&] { return !mine.messages.empty(); };
  if (ms < 0)
    mine.arrived.wait(g, ready);
  else
    mine.arrived.wait_for(g, std::chrono::milliseconds(ms), ready);
  return take(mine, msg, wparam, lparam);
}

int osalarmcallback(unsigned, unsigned, int32_t tid) {
  if (ospostmessage(tid, OS_WM_USER, OS_ALARM_WPARAM, 0) == 0) {
    errno = 3;
    return -1;
  }
  return 0;
}

int osalarm(int seconds) {
  if (seconds < 0 || seconds > INT32_MAX / 1500) return 0;
  int32_t me = osthreadid();
  return start_timer(seconds * 1500, false, [me] { return me; });
}

int ostimer(int ms) {
  if (ms <= 0) return 0;
  return start_timer(ms, true, [] { return alarm_thread.load(); });
}

void osalarmthread(int32_t tid) { alarm_thread.store(tid); }
