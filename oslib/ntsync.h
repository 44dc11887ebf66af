// Threads, events and semaphores of the OS layer, in the shape of the Win32
// calls the layer wraps: objects are named by handles, a thread handle is
// signalled when its thread ends, and one wait serves all three kinds.
// Handles are table entries with a generation, so a closed handle is refused
// rather than followed.
#pragma once

#include <stdint.h>

inline constexpr uint32_t NT_INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t NT_WAIT_OBJECT_0 = 0;
inline constexpr uint32_t NT_WAIT_TIMEOUT = 258;
inline constexpr uint32_t NT_WAIT_FAILED = 0xFFFFFFFFu;

// Starts fn(arg) on a new thread: its handle, or null when no thread can be
// made; *tid (when given) receives the thread's id.
void* nt_createthread(uint32_t (*fn)(void*), void* arg, uint32_t* tid);
// An event, manual-reset or automatic, initially set or not. A named event
// that exists already gives null (as its creation is refused); so does a
// shortage of memory.
void* nt_createevent(int manual, int initial, const char* name);
// Another handle of a named event, or null (with the layer's message on
// standard output) when there is none of that name.
void* nt_openevent(const char* name);
int nt_setevent(void* h);    // 1, or 0 for a handle that is no event
int nt_resetevent(void* h);
// A semaphore with its initial and largest count (0 <= initial <= max,
// max >= 1), or null.
void* nt_createsemaphore(int32_t initial, int32_t max);
// Raises the count by n (> 0): 1 with the count before in *prev, or 0 when
// that would pass the largest count (nothing changes).
int nt_releasesemaphore(void* h, int32_t n, int32_t* prev);
// Waits until the object is signalled or ms milliseconds pass (NT_INFINITE:
// no limit): NT_WAIT_OBJECT_0, NT_WAIT_TIMEOUT or NT_WAIT_FAILED for a bad
// handle. A wait on an automatic event or a semaphore takes it.
uint32_t nt_waitforobject(void* h, uint32_t ms);
// Closes a handle: 1, or 0 for a handle that names nothing. A thread keeps
// running when its handle is closed.
int nt_closehandle(void* h);
int32_t nt_interlockedinc(volatile int32_t* v);  // the new value
int32_t nt_interlockeddec(volatile int32_t* v);
void nt_sleep(uint32_t ms);
uint32_t nt_currentthreadid();
