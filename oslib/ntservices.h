// The service wrappers of the OS layer that nothing in the runtime calls:
// the Win32 error map, line-end conversion, system message texts, the
// server configuration copy, thread times, interlocked counters and a few
// small wrappers, each with its Linux stand-in.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The C library's error number for a Win32 error code: 2, 3, 20, 55, 161,
// 267 give ENOENT; 5, 32, 33, 65 EACCES; 6 EBADF; 8, 14, 1453, 1454 ENOMEM;
// 38 ENXIO; 54, 148 EBUSY; 110, 995, 996, 1117 EIO; 111 ENAMETOOLONG; 183
// EEXIST; 997 EINPROGRESS; 1455 E2BIG; 1784 EFAULT; any other 0.
int nt_maperror(int w32);

// Puts a carriage return before every line feed of the NUL-terminated text
// in a buffer of size bytes: the text is first cut to size - 1 bytes, the
// result is cut to size - 1 bytes and ended with NUL. Returns the new
// length, or -1 for a null text, a size below 1 or no memory (text
// unchanged).
int nt_crlf(char* text, int size);

// The system's text of an error number, framed for a log line: with a user
// name that is not empty, writes "<prefix>User:<user>,Command:<command>.
// <suffix><system text>" into out (size bytes) when all of it and 20 more
// bytes fit, else the fallback text (cut to fit); returns 1. An empty or
// null user, a null out or size below 1: 0 and nothing written. Null texts
// count as empty.
int nt_sysmsgtext(const char* user, int msgid, char* out, const char* command, int size,
                  const char* prefix, const char* fallback, const char* suffix);

// Copies the server information file QUORVANTDIR/etc/<server> over
// QUORVANTDIR/etc/.conf.<server>, both names from the process environment
// (QUORVANTDIR and QUORVANTSERVER). The server name must be one path
// component (no '/', not starting with '.'). The copy replaces the target
// in one step (a new file renamed over it, mode 0644) and never follows a
// link at either end. Returns 1 on success, 0 when a setting is unset or
// unusable or the copy fails.
int nt_confcopy();

// The calling thread's user and kernel processor times in 1/60-second
// ticks (out[0] user, out[1] kernel). Returns 0, or -1 when they cannot be
// read.
int nt_threadtimes(int32_t out[2]);

// Adds one to or takes one from *p atomically; returns the new value.
int32_t nt_increment(int32_t* p);
int32_t nt_decrement(int32_t* p);

// Sleeps for ms milliseconds (nothing for ms <= 0).
void nt_sleepms(int ms);
// The calling thread's last error number (errno).
int nt_lasterror();
// Stores 0 at p (when not null) and returns p.
int32_t* nt_clear(int32_t* p);
// The two stubs of the layer: each returns 0.
int nt_stub1();
int nt_stub2();
// Memory through the C-library table.
void* nt_alloc(size_t n);
void nt_free(void* p);
// This process's user name into buf (size bytes): its length, or 0 when it
// cannot be read or does not fit.
int nt_username(char* buf, int size);
// The directory for temporary files, with a trailing '/': TMPDIR when it is
// an absolute path, else "/tmp/". Its length when it fits size bytes with
// its NUL, else the size it needs and buf untouched.
int nt_temppath(char* buf, int size);
// The current directory into buf (size bytes): its length, or 0 when it
// cannot be read or does not fit.
int nt_curdir(char* buf, int size);
// Runs the exit hook of the OS layer, flushes every stream and ends the
// process with code (the libraries' detach steps run as at any exit).
[[noreturn]] void nt_exitprocess(int code);

// A directory search, the stand-in of the find-first/find-next calls: the
// entries of one directory whose names match a pattern ('*' and '?', as the
// shell matches them), in the order the directory gives them.
struct nt_finddata {
  char name[256];  // the entry's name
  int isdir;       // 1 for a directory
};
struct nt_findhandle;
// Starts a search for path, a directory and a pattern ("dir/*.qrm"; a path
// without '/' searches the current directory): the handle with the first
// match in *out, or null (errno ENOENT when nothing matches, or the
// directory's error).
nt_findhandle* nt_findfirst(const char* path, nt_finddata* out);
// The next match: 1, or 0 when there is none (errno ENOENT).
int nt_findnext(nt_findhandle* h, nt_finddata* out);
// Ends a search; nothing for null.
void nt_findclose(nt_findhandle* h);
