// The signal emulation of the OS layer: a table of handlers that code written
// for Unix sets (the socket drivers set the handler of signal 16). Nothing on
// this platform raises a signal from the table; the process's real signal
// dispositions are never changed.
#include <errno.h>
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "oslib/oslib.h"
#include "runtime/core/cxlib.h"

namespace {
// Entries are set from any thread, so each is atomic.
std::atomic<ossighandler> sigtable[OS_NSIG];
}  // namespace

void ossig_default(int) {}
void ossig_ignore(int) {}

ossighandler ossignal(int sig, ossighandler handler) {
  if (sig < 0 || sig >= OS_NSIG) return reinterpret_cast<ossighandler>(static_cast<intptr_t>(-1));
  intptr_t v = reinterpret_cast<intptr_t>(handler);
  ossighandler stored = v == 0 ? &ossig_default : v == 1 ? &ossig_ignore : handler;
  return sigtable[sig].exchange(stored, std::memory_order_acq_rel);
}

namespace {
// The layer's message on the library's diagnostic stream: a fixed format,
// the text as a plain argument.
void layer_message(const char* text, int line) {
  cx_fprintf(static_cast<FILE*>(cx_iob(2)), "%s: w32ec=%d at %s:%d\n", text, *cx_errno(),
             "L:\\oslib\\nt_sig", line);
}
}  // namespace

int AddEntryForSigInfo() {
  layer_message("Warning: Dummy AddEntryForSigInfo called\n", 536);
  return 0;
}
int DelEntryForSigInfo() {
  layer_message("Warning: Dummy DelEntryForSigInfo called\n", 542);
  return 0;
}
int NT_SetSigFlag() {
  layer_message("Warning: Dummy NT_SetSigFlag called\n", 549);
  return 0;
}
void SetAlarm() { layer_message("Warning: Dummy SetAlarm called\n", 556); }

void osendthread() { pthread_exit(nullptr); }
