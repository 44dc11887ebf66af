// The alarm timers of the signal layer, which nothing in the runtime calls:
// timers that post a message to a thread, and the per-thread message queues
// that stand in for the system's thread messages.
#pragma once

#include <stdint.h>

// The message an alarm posts, with its first parameter.
inline constexpr unsigned OS_WM_USER = 0x0400;
inline constexpr uintptr_t OS_ALARM_WPARAM = 4;

// The calling thread's id (the system's thread id).
int32_t osthreadid();

// A thread's message queue comes into being with its first call of
// osgetmessage or ospeekmessage, as a thread's queue does with its first
// message call, and ends with the thread. Posting to a thread without a
// queue fails: 0, else 1.
int ospostmessage(int32_t tid, unsigned msg, uintptr_t wparam, intptr_t lparam);
// Takes the oldest message of the calling thread's queue: 1 with *msg,
// *wparam and *lparam set, or 0 when the queue is empty (never waits).
int ospeekmessage(unsigned* msg, uintptr_t* wparam, intptr_t* lparam);
// As ospeekmessage, waiting up to ms milliseconds (a negative ms waits
// without limit) for a message to arrive.
int osgetmessage(unsigned* msg, uintptr_t* wparam, intptr_t* lparam, int ms);

// One-shot alarm: after seconds x 1500 ms (the layer's own scale) the alarm
// callback posts OS_WM_USER with wParam 4 and lParam 0 to the calling
// thread. 1 when the timer was made, else 0.
int osalarm(int seconds);
// Periodic timer: every ms milliseconds the alarm callback posts to the
// thread named by the alarm thread id. 1 when the timer was made, else 0.
int ostimer(int ms);
// The thread the periodic timer posts to (0 until set).
void osalarmthread(int32_t tid);
// The alarm callback: posts OS_WM_USER (wParam 4, lParam 0) to the thread
// tid; 0, or -1 with errno 3 when the thread has no message queue.
int osalarmcallback(unsigned timerid, unsigned msg, int32_t tid);
