// The library's entry routine: process attach fills the C-library table and
// sets up thread storage; thread exit frees the thread's record (through the
// storage slot's destructor); process detach, and the exit routine that slot
// 67 hands out, free the calling thread's record, the index and the mutexes.
#include "runtime/core/attach.h"

#include "runtime/core/cxlib.h"
#include "runtime/core/tls.h"

extern "C" void qvr_exit_routine() {
  tlsfree(tlspeek());
  tlsindexfree();
  tlsmtxclose();
}

namespace {

__attribute__((constructor)) void process_attach() {
  cx_init();
  // A failure here is retried by the first caller that needs thread state.
  tlsinit();
}

__attribute__((destructor)) void process_detach() { qvr_exit_routine(); }

}  // namespace
