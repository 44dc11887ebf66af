// The by-reference calling convention shared by every ECO_* entry: each
// argument is an address, each string a blank-padded field with the address
// of its length. The entries return nothing; results travel through the
// arguments and the thread's status.
//
// Each thread has its own three text work buffers (A, B and C, 256 bytes and
// a NUL each), kept with its SQL context and freed with it (`ecobuf`).
#pragma once

#include <stdint.h>
#include <string.h>

#include "runtime/core/guard.h"
#include "runtime/core/tls.h"

namespace qvr::eco {

constexpr int kFieldMax = 256;

// Error numbers of the convention.
constexpr int kFieldTooLong = -22275;   // an input field over kFieldMax
constexpr int kFieldCut = -22234;       // an output field too short for the text
constexpr int kNoContext = -406;

// Puts -406 in the process-wide fallback SQLCODE word (a thread without a
// context). Never throws.
void no_context() noexcept;

// Sets byref_mode to 1 for one scope and puts the previous value back.
class ModeGuard {
 public:
  explicit ModeGuard(sqlctx* ctx) noexcept : ctx_(ctx), old_(ctx->byref_mode) {
    ctx_->byref_mode = 1;
  }
  ~ModeGuard() { ctx_->byref_mode = old_; }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

 private:
  sqlctx* ctx_;
  int old_;
};

// Runs body(sqlctx*) as a by-reference entry: without a thread SQL context
// sets the fallback SQLCODE word to -406 and returns; else byref_mode is 1
// around the body (restored also when the body returns early or throws), and
// no exception escapes (one that would is recorded as -406 in the thread's
// status).
template <class F>
void entry(F&& body) noexcept {
  try {
    sqlctx* ctx = sqgetctx();
    if (ctx == nullptr) {
      no_context();
      return;
    }
    ModeGuard mode(ctx);
    body(ctx);
  } catch (...) {
    entry_memory_status();
  }
}

struct ecobufs {
  char a[kFieldMax + 1], b[kFieldMax + 1], c[kFieldMax + 1];
};

// The calling thread's work buffers, made on first use (null only when no
// memory or no context).
ecobufs* bufs();
ecobufs* bufs(sqlctx* ctx);

// Copies len bytes of field into dst and ends them with NUL; 0. A length
// below 0 or over kFieldMax gives -22275 and leaves dst unchanged.
int ecoget(char* dst, const char* field, int len);
// The field's length without its trailing blanks; 0 when len <= 0 or the
// field's first byte is NUL.
int ecotrimlen(const char* field, int len);
// Copies min(strlen(text), len) bytes of text into field; a last copied
// newline becomes a blank; the rest of the field is filled with blanks.
// -22234 when the text was cut, else 0. len <= 0 writes nothing.
int ecoput(char* field, int len, const char* text);

// 4-byte and 2-byte argument words, read and written byte by byte (the
// caller's items need not be aligned).
inline int32_t ld4(const void* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void st4(void* p, int32_t v) { memcpy(p, &v, sizeof v); }
inline int16_t ld2(const void* p) {
  int16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void st2(void* p, int16_t v) { memcpy(p, &v, sizeof v); }
// An int argument; 0 for a null address.
inline int arg(const void* p) { return p != nullptr ? ld4(p) : 0; }
// Stores an int result; nothing for a null address.
inline void put(void* p, int v) {
  if (p != nullptr) st4(p, v);
}

}  // namespace qvr::eco
